// A HAL client as a third party writes one: it links nothing but the
// platform and knows IKirnHAL only by its declaration. It finds the scanner
// among the still-image devices, reads HAL_CLSID from the device's class
// key, creates the HAL server's object across processes (the proxy comes
// from the library the registry names for the interface), connects, locks,
// reads the device list and the scanner information, and unlocks. One line
// per step on standard output: "STEP 0xHRESULT [TEXT]". Exit code 0 when every
// step succeeded. With --as-nobody it first becomes the unprivileged account.
#include <KirnHAL.h>

#include <platform/devicebus.h>
#include <platform/setupapi.h>
#include <platform/utf.h>
#include <platform/windows.h>

#include <grp.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>

namespace {

bool become_nobody() {
    constexpr uid_t kNobody = 65534;
    constexpr gid_t kNogroup = 65534;
    return setgroups(0, nullptr) == 0 && setresgid(kNogroup, kNogroup, kNogroup) == 0 &&
           setresuid(kNobody, kNobody, kNobody) == 0;
}

bool failed = false;

void report(const char* step, HRESULT hr, const std::wstring& text = {}) {
    if (FAILED(hr)) failed = true;
    std::string line = platform::to_utf8(text);
    for (char& c : line)
        if (c == '\n' || c == '\r') c = ' ';
    std::printf("%s 0x%08X%s%s\n", step, unsigned(hr), line.empty() ? "" : " ", line.c_str());
    std::fflush(stdout);
}

// HAL_CLSID of the first still-image device whose class key names one.
std::wstring hal_clsid_of_first_scanner() {
    HDEVINFO set = SetupDiGetClassDevsW(&platform::kStillImageClassGuid, nullptr, nullptr, DIGCF_DEVICEINTERFACE);
    if (set == INVALID_HANDLE_VALUE) return {};
    std::wstring found;
    SP_DEVINFO_DATA device{};
    device.cbSize = sizeof device;
    for (DWORD i = 0; found.empty() && SetupDiEnumDeviceInfo(set, i, &device); ++i) {
        WCHAR driver[200] = {};
        if (!SetupDiGetDeviceRegistryPropertyW(set, &device, SPDRP_DRIVER, nullptr, reinterpret_cast<BYTE*>(driver),
                                               sizeof driver - sizeof(WCHAR), nullptr))
            continue;
        const std::wstring key = std::wstring(L"SYSTEM\\CurrentControlSet\\Control\\Class\\") + driver;
        WCHAR value[64] = {};
        DWORD size = sizeof value;
        if (RegGetValueW(HKEY_LOCAL_MACHINE, key.c_str(), L"HAL_CLSID", RRF_RT_REG_SZ, nullptr, value, &size) ==
            ERROR_SUCCESS)
            found = value;
    }
    SetupDiDestroyDeviceInfoList(set);
    return found;
}

HRESULT control(IKirnHAL* hal, LONG code, std::wstring* text) {
    BSTR out = nullptr;
    VARIANT in, buf;
    VariantInit(&in);
    VariantInit(&buf);
    HRESULT hr = hal->Control(code, nullptr, &out, &in, &buf);
    if (text) *text = out ? std::wstring(out, SysStringLen(out)).substr(0, 120) : L"<null>";
    SysFreeString(out);
    VariantClear(&in);
    VariantClear(&buf);
    return hr;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc > 1 && std::strcmp(argv[1], "--as-nobody") == 0 && !become_nobody()) return 4;
    if (FAILED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED))) return 3;
    int code = 0;
    {
        const std::wstring clsid_text = hal_clsid_of_first_scanner();
        CLSID clsid{};
        HRESULT hr = clsid_text.empty() ? REGDB_E_KEYMISSING : CLSIDFromString(clsid_text.c_str(), &clsid);
        report("clsid", hr, clsid_text);
        platform::ComPtr<IKirnHAL> hal;
        if (SUCCEEDED(hr)) {
            hr = CoCreateInstance(clsid, nullptr, CLSCTX_LOCAL_SERVER, IID_IKirnHAL,
                                  reinterpret_cast<void**>(hal.GetAddressOf()));
            report("create", hr);
        }
        if (SUCCEEDED(hr)) {
            std::wstring text;
            report("connect", control(hal.Get(), KIRNHAL_CC_CONNECT, &text));
            LONG status = -1;
            hr = hal->LockScanner(LONG(getpid()), &status, 10000);
            report("lock", hr, std::to_wstring(status));
            report("scanners", control(hal.Get(), KIRNHAL_CC_GET_SCANNERS, &text), text);
            report("info", control(hal.Get(), KIRNHAL_CC_INFO, &text), text);
            status = -1;
            hr = hal->UnlockScanner(&status);
            report("unlock", hr, std::to_wstring(status));
        }
        code = failed ? 1 : 0;
    }
    CoUninitialize();
    return code;
}
