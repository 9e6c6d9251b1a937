// A HAL client as a third party writes one: it links nothing but the
// platform and knows IKirnHAL only by its declaration. It finds the scanner
// among the still-image devices, reads HAL_CLSID from the device's class
// key, creates the HAL server's object across processes (the proxy comes
// from the library the registry names for the interface), connects, locks,
// reads the device list and the scanner information, and unlocks; then the
// same by name through IDispatch (steps prefixed "by-name"), whose answers
// come from the type library the registry names for IKirnHAL, and its type
// information from the server, walked down to IUnknown; and the
// connection point for IKirnHALEvents (steps prefixed "events"): found
// through the container, a sink of this program advised, listed back as this
// program's own object, and unadvised with no reference to it left. One line
// per step on standard output: "STEP 0xHRESULT [TEXT]". Exit code 0 when every
// step succeeded. With --as-nobody it first becomes the unprivileged account.
#include <KirnHAL.h>

#include <platform/devicebus.h>
#include <platform/setupapi.h>
#include <platform/utf.h>
#include <platform/windows.h>

#include <grp.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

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

// A call by name through the object's dispatch half; arguments in order.
HRESULT invoke(IDispatch* d, const wchar_t* name, std::vector<VARIANT> args, DISPID* id_out = nullptr) {
    DISPID id = DISPID_UNKNOWN;
    LPOLESTR names[] = {const_cast<LPOLESTR>(name)};
    HRESULT hr = d->GetIDsOfNames(IID_NULL, names, 1, 0, &id);
    if (id_out) *id_out = id;
    if (FAILED(hr)) return hr;
    std::vector<VARIANT> reversed(args.rbegin(), args.rend());
    DISPPARAMS params{reversed.data(), nullptr, UINT(reversed.size()), 0};
    EXCEPINFO excep{};
    UINT arg_err = 0;
    hr = d->Invoke(id, IID_NULL, 0, DISPATCH_METHOD, &params, nullptr, &excep, &arg_err);
    SysFreeString(excep.bstrSource);
    SysFreeString(excep.bstrDescription);
    SysFreeString(excep.bstrHelpFile);
    // A method's own failure comes back as DISP_E_EXCEPTION with it inside.
    return hr == DISP_E_EXCEPTION ? excep.scode : hr;
}

VARIANT long_arg(LONG v) {
    VARIANT a;
    VariantInit(&a);
    a.vt = VT_I4;
    a.lVal = v;
    return a;
}
VARIANT ref_arg(VARTYPE vt, void* p) {
    VARIANT a;
    VariantInit(&a);
    a.vt = VARTYPE(VT_BYREF | vt);
    a.byref = p;
    return a;
}

HRESULT control_by_name(IDispatch* d, LONG code, std::wstring* text) {
    BSTR out = nullptr;
    VARIANT in, buf;
    VariantInit(&in);
    VariantInit(&buf);
    VARIANT none;
    VariantInit(&none);
    none.vt = VT_BSTR;
    none.bstrVal = nullptr;
    HRESULT hr = invoke(d, L"control", {long_arg(code), none, ref_arg(VT_BSTR, &out), ref_arg(VT_VARIANT, &in),
                                        ref_arg(VT_VARIANT, &buf)});
    if (text) *text = out ? std::wstring(out, SysStringLen(out)).substr(0, 120) : L"<null>";
    SysFreeString(out);
    VariantClear(&in);
    VariantClear(&buf);
    return hr;
}

// Dispatch's own errors are expected answers here, not failures.
void expect(const char* step, HRESULT got, HRESULT want) {
    if (got != want) failed = true;
    std::printf("%s 0x%08X\n", step, unsigned(got));
    std::fflush(stdout);
}

// A sink of IKirnHALEvents; nothing fires it, so its dispatch half has
// nothing to answer.
class EventsSink final : public IKirnHALEvents {
public:
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override {
        if (!ppv) return E_POINTER;
        *ppv = nullptr;
        if (riid != IID_IUnknown && riid != IID_IDispatch && riid != IID_IKirnHALEvents) return E_NOINTERFACE;
        *ppv = static_cast<IKirnHALEvents*>(this);
        AddRef();
        return S_OK;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return ++refs_; }
    ULONG STDMETHODCALLTYPE Release() override { return --refs_; }  // lives on the stack
    HRESULT STDMETHODCALLTYPE GetTypeInfoCount(UINT* n) override {
        if (n) *n = 0;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetTypeInfo(UINT, LCID, ITypeInfo** info) override {
        if (info) *info = nullptr;
        return DISP_E_BADINDEX;
    }
    HRESULT STDMETHODCALLTYPE GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override {
        return DISP_E_UNKNOWNNAME;
    }
    HRESULT STDMETHODCALLTYPE Invoke(DISPID, REFIID, LCID, WORD, DISPPARAMS*, VARIANT*, EXCEPINFO*, UINT*) override {
        return DISP_E_MEMBERNOTFOUND;
    }
    // References others hold besides the program's own one.
    ULONG held_elsewhere() const { return refs_ - 1; }

private:
    std::atomic<ULONG> refs_{1};
};

void connection_point_steps(IKirnHAL* hal) {
    platform::ComPtr<IConnectionPointContainer> container;
    HRESULT hr = hal->QueryInterface(IID_IConnectionPointContainer, reinterpret_cast<void**>(container.GetAddressOf()));
    report("events-container", hr);
    if (FAILED(hr)) return;
    platform::ComPtr<IConnectionPoint> other;
    expect("events-unknown-point", container->FindConnectionPoint(IID_IKirnHAL, other.GetAddressOf()),
           CONNECT_E_NOCONNECTION);
    platform::ComPtr<IConnectionPoint> point;
    hr = container->FindConnectionPoint(IID_IKirnHALEvents, point.GetAddressOf());
    IID iid{};
    if (SUCCEEDED(hr)) hr = point->GetConnectionInterface(&iid);
    report("events-point", SUCCEEDED(hr) && iid != IID_IKirnHALEvents ? E_UNEXPECTED : hr);
    if (FAILED(hr)) return;
    EventsSink sink;
    DWORD cookie = 0;
    hr = point->Advise(&sink, &cookie);
    report("events-advise", hr, sink.held_elsewhere() ? L"held" : L"not-held");
    if (FAILED(hr)) return;
    platform::ComPtr<IEnumConnections> connections;
    hr = point->EnumConnections(connections.GetAddressOf());
    CONNECTDATA data[2] = {};
    ULONG fetched = 0;
    if (SUCCEEDED(hr)) hr = connections->Next(2, data, &fetched);
    // One connection, this program's own sink under the cookie Advise gave.
    IUnknown* own = nullptr;
    sink.QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&own));
    const bool same = fetched == 1 && data[0].pUnk == own && data[0].dwCookie == cookie;
    if (own) own->Release();
    for (ULONG i = 0; i < fetched && i < 2; ++i) data[i].pUnk->Release();
    connections.Reset();
    report("events-connections", hr == S_FALSE && same ? S_OK : FAILED(hr) ? hr : E_UNEXPECTED,
           std::to_wstring(fetched));
    expect("events-unadvise-unknown", point->Unadvise(cookie + 1000), CONNECT_E_NOCONNECTION);
    hr = point->Unadvise(cookie);
    report("events-unadvise", SUCCEEDED(hr) && sink.held_elsewhere() ? E_UNEXPECTED : hr,
           L"held=" + std::to_wstring(sink.held_elsewhere()));
}

// The server's type information through the proxy: the interface's own,
// walked down its bases to IUnknown ("by-name-typeinfo-bases" lists the
// names), and an index past the one type refused.
void type_info_steps(IDispatch* d) {
    platform::ComPtr<ITypeInfo> info;
    HRESULT hr = d->GetTypeInfo(0, 0, info.GetAddressOf());
    TYPEATTR* attr = nullptr;
    if (SUCCEEDED(hr)) hr = info->GetTypeAttr(&attr);
    if (SUCCEEDED(hr)) {
        if (attr->guid != IID_IKirnHAL) hr = E_UNEXPECTED;
        info->ReleaseTypeAttr(attr);
    }
    report("by-name-typeinfo-get", hr);
    std::wstring names;
    while (SUCCEEDED(hr) && info) {
        BSTR name = nullptr;
        hr = info->GetDocumentation(MEMBERID_NIL, &name, nullptr, nullptr, nullptr);
        if (SUCCEEDED(hr)) names += (names.empty() ? L"" : L" ") + std::wstring(name ? name : L"");
        SysFreeString(name);
        if (SUCCEEDED(hr)) hr = info->GetTypeAttr(&attr);
        if (FAILED(hr)) break;
        const WORD bases = attr->cImplTypes;
        info->ReleaseTypeAttr(attr);
        if (!bases) break;
        HREFTYPE ref = 0;
        platform::ComPtr<ITypeInfo> base;
        hr = info->GetRefTypeOfImplType(0, &ref);
        if (SUCCEEDED(hr)) hr = info->GetRefTypeInfo(ref, base.GetAddressOf());
        info = base;
    }
    report("by-name-typeinfo-bases", hr, names);
    ITypeInfo* none = reinterpret_cast<ITypeInfo*>(1);
    hr = d->GetTypeInfo(1, 0, &none);
    expect("by-name-typeinfo-bad", none ? E_UNEXPECTED : hr, DISP_E_BADINDEX);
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
            connection_point_steps(hal.Get());

            platform::ComPtr<IDispatch> d;
            hr = hal->QueryInterface(IID_IDispatch, reinterpret_cast<void**>(d.GetAddressOf()));
            UINT count = 0;
            if (SUCCEEDED(hr)) hr = d->GetTypeInfoCount(&count);
            report("by-name-typeinfo", hr, std::to_wstring(count));
            if (SUCCEEDED(hr)) type_info_steps(d.Get());
            if (SUCCEEDED(hr)) {
                status = -1;
                DISPID id = 0;
                hr = invoke(d.Get(), L"LockScanner",
                            {long_arg(LONG(getpid())), ref_arg(VT_I4, &status), long_arg(10000)}, &id);
                report("by-name-lock", hr, std::to_wstring(status) + L" id=" + std::to_wstring(id));
                report("by-name-scanners", control_by_name(d.Get(), KIRNHAL_CC_GET_SCANNERS, &text), text);
                report("by-name-info", control_by_name(d.Get(), KIRNHAL_CC_INFO, &text), text);
                status = -1;
                hr = invoke(d.Get(), L"UNLOCKSCANNER", {ref_arg(VT_I4, &status)});
                report("by-name-unlock", hr, std::to_wstring(status));
                expect("by-name-unknown", invoke(d.Get(), L"Scan", {}), DISP_E_UNKNOWNNAME);
                expect("by-name-count", invoke(d.Get(), L"UnlockScanner", {}), DISP_E_BADPARAMCOUNT);
                // Text that is no number where the level is a LONG.
                BSTR word = SysAllocString(L"page");
                VARIANT level;
                VariantInit(&level);
                level.vt = VT_BSTR;
                level.bstrVal = word;
                expect("by-name-type", invoke(d.Get(), L"Read", {level, level, level}), DISP_E_TYPEMISMATCH);
                SysFreeString(word);
                // Member ids the interface does not have, past either end.
                for (DISPID id : {DISPID(0), DISPID(5), DISPID(0x7FFFFFFF), DISPID(-1000)}) {
                    DISPPARAMS none{};
                    VARIANT result;
                    VariantInit(&result);
                    const HRESULT got = d->Invoke(id, IID_NULL, 0, DISPATCH_METHOD, &none, &result, nullptr, nullptr);
                    if (got != DISP_E_MEMBERNOTFOUND) {
                        std::printf("by-id-%ld 0x%08X\n", long(id), unsigned(got));
                        failed = true;
                    }
                    VariantClear(&result);
                }
                expect("by-id", DISP_E_MEMBERNOTFOUND, DISP_E_MEMBERNOTFOUND);
                // After every refusal the server still serves.
                status = -1;
                hr = hal->LockScanner(LONG(getpid()), &status, 10000);
                report("after-faults-lock", hr, std::to_wstring(status));
                status = -1;
                hr = hal->UnlockScanner(&status);
                report("after-faults-unlock", hr, std::to_wstring(status));
            }
        }
        code = failed ? 1 : 0;
    }
    CoUninitialize();
    return code;
}
