// PX4820HS: the HAL server of one scanner instance. The installer gives each
// copy a file name that carries the instance key and the class digit; the
// copy registers itself by switch, or runs as the instance's service or as a
// local server.
#include "hal_class.h"
#include "instance_identity.h"
#include "registration.h"
#include "service_module.h"

#include <KirnHALps.h>

#include <shared/diagsink.h>
#include <shared/win32utils.h>

#include <platform/utf.h>
#include <platform/windows.h>

#include <cwctype>
#include <string>

using namespace kirnhal;

namespace {

enum class Switch { kNone, kUnregServer, kRegServer, kUnregServerPerUser, kRegServerPerUser, kService };

bool SameWord(const std::wstring& a, const wchar_t* b) {
    if (a.size() != wcslen(b)) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (towlower(a[i]) != towlower(b[i])) return false;
    return true;
}

// The first registration switch of the command line; other words (such as
// the -Embedding a client's activation adds) leave the run-mode choice.
Switch FindSwitch(int argc, char** argv) {
    static const std::pair<const wchar_t*, Switch> kSwitches[] = {
        {L"UnregServer", Switch::kUnregServer},
        {L"RegServer", Switch::kRegServer},
        {L"UnregServerPerUser", Switch::kUnregServerPerUser},
        {L"RegServerPerUser", Switch::kRegServerPerUser},
        {L"Service", Switch::kService},
    };
    for (int i = 1; i < argc; ++i) {
        const std::wstring arg = platform::from_utf8(argv[i]);
        if (arg.size() < 2 || (arg[0] != L'-' && arg[0] != L'/')) continue;
        for (const auto& [word, which] : kSwitches)
            if (SameWord(arg.substr(1), word)) return which;
    }
    return Switch::kNone;
}

int RunSwitch(Switch which, const CInstanceIdentity& identity) {
    // A per-user registration writes the same keys into the user's classes.
    HKEY userClasses = nullptr;
    if (which == Switch::kUnregServerPerUser || which == Switch::kRegServerPerUser) {
        LSTATUS rc = RegCreateKeyExW(HKEY_CURRENT_USER, L"Software\\Classes", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr,
                                     &userClasses, nullptr);
        if (rc == ERROR_SUCCESS) rc = RegOverridePredefKey(HKEY_CLASSES_ROOT, userClasses);
        if (rc != ERROR_SUCCESS) return int(HRESULT_FROM_WIN32(DWORD(rc)));
    }
    CServiceRegistration registration(identity);
    HRESULT hr = S_OK;
    switch (which) {
        case Switch::kUnregServer:
        case Switch::kUnregServerPerUser:
            hr = registration.UnregisterServer();
            if (SUCCEEDED(hr)) hr = registration.UnregisterAppId();
            break;
        case Switch::kRegServer:
        case Switch::kRegServerPerUser:
            hr = registration.RegisterAppId(false);
            if (SUCCEEDED(hr)) hr = registration.RegisterServer();
            break;
        case Switch::kService:
            hr = registration.RegisterAppId(true);
            if (SUCCEEDED(hr)) hr = registration.RegisterServer();
            break;
        case Switch::kNone:
            break;
    }
    if (userClasses) {
        RegOverridePredefKey(HKEY_CLASSES_ROOT, nullptr);
        RegCloseKey(userClasses);
    }
    return int(hr);
}

}  // namespace

int main(int argc, char** argv) {
    AddCommonFilesToPath(L"Lumeran2010");
    CInstanceIdentity identity;
    wchar_t path[MAX_PATH] = {};
    GetModuleFileNameW(nullptr, path, MAX_PATH);
    const bool identified = identity.Derive(path);
    StartDiagnostics(L"Lumeran", L"PX4820HAL");
    if (!identified) {
        StopDiagnostics();
        return -1;
    }
    identity.ReadDeviceValues();
    // Client calls reach the class objects through the IKirnHAL stub.
    KirnHALRegisterProxyStub();

    int result = 0;
    const Switch which = FindSwitch(argc, argv);
    if (which != Switch::kNone) {
        result = RunSwitch(which, identity);
    } else {
        CKirnHALServiceModuleT<CKirnHALScanner> module(identity);
        result = module.Run();
    }
    StopDiagnostics();
    return result;
}
