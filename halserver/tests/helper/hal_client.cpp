// A HAL client in a process of its own for the service's tests: it binds to
// a HAL class by class id and runs one command per input line, answering
// with one line. With --as-nobody it first becomes the unprivileged account,
// as an ordinary user's program calls the service that runs as root.
//
//   bind {CLSID}              -> "hr 0x%08X"
//   lock PID|self TIMEOUT     -> "hr 0x%08X status N"
//   unlock                    -> "hr 0x%08X status N"
//   control CODE [UI4]        -> "hr 0x%08X out TEXT"  (pvBufIn VT_UI4 when given)
//   release                   -> "released"
//   pid                       -> the process id
#include <KirnHAL.h>

#include <platform/utf.h>
#include <platform/windows.h>

#include <grp.h>
#include <unistd.h>

#include <cstdio>
#include <iostream>
#include <sstream>
#include <string>

void RegisterClientProxies();

namespace {

std::string Hex(HRESULT hr) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%08X", unsigned(hr));
    return text;
}

bool BecomeNobody() {
    constexpr uid_t kNobody = 65534;
    constexpr gid_t kNogroup = 65534;
    return setgroups(0, nullptr) == 0 && setresgid(kNogroup, kNogroup, kNogroup) == 0 &&
           setresuid(kNobody, kNobody, kNobody) == 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc > 1 && std::string(argv[1]) == "--as-nobody" && !BecomeNobody()) return 4;
    RegisterClientProxies();
    if (FAILED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED))) return 2;
    platform::ComPtr<IKirnHAL> hal;
    std::string line;
    while (std::getline(std::cin, line)) {
        std::istringstream words(line);
        std::string command;
        words >> command;
        std::string answer;
        if (command == "bind") {
            std::string text;
            words >> text;
            CLSID clsid{};
            HRESULT hr = CLSIDFromString(platform::from_utf8(text).c_str(), &clsid);
            if (SUCCEEDED(hr)) hr = CoCreateInstance(clsid, nullptr, CLSCTX_LOCAL_SERVER, IID_PPV_ARGS(&hal));
            answer = "hr " + Hex(hr);
        } else if (command == "lock" || command == "unlock") {
            LONG status = -1;
            HRESULT hr = E_POINTER;
            if (command == "lock") {
                std::string pid;
                DWORD timeout = 0;
                words >> pid >> timeout;
                const LONG claimed = pid == "self" ? LONG(GetCurrentProcessId()) : LONG(std::stol(pid));
                if (hal) hr = hal->LockScanner(claimed, &status, timeout);
            } else if (hal) {
                hr = hal->UnlockScanner(&status);
            }
            answer = "hr " + Hex(hr) + " status " + std::to_string(status);
        } else if (command == "control") {
            long code = 0;
            words >> code;
            VARIANT in, out;
            VariantInit(&in);
            VariantInit(&out);
            unsigned long value = 0;
            if (words >> value) {
                V_VT(&in) = VT_UI4;
                V_UI4(&in) = ULONG(value);
            }
            BSTR text = nullptr;
            const HRESULT hr = hal ? hal->Control(LONG(code), nullptr, &text, &in, &out) : E_POINTER;
            answer = "hr " + Hex(hr) + " out " + (text ? platform::to_utf8(text) : std::string());
            SysFreeString(text);
            VariantClear(&out);
        } else if (command == "release") {
            hal.Reset();
            answer = "released";
        } else if (command == "pid") {
            answer = std::to_string(GetCurrentProcessId());
        } else {
            answer = "unknown";
        }
        std::cout << answer << std::endl;
    }
    hal.Reset();
    CoUninitialize();
    return 0;
}
