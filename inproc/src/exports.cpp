// Entry points of the in-process HAL library: the class object, unloading,
// registration (machine-wide or for the current user) and DllMain.
#include "inproc_class.h"
#include "inproc_marshal.h"

#include <KirnHALClasses.h>
#include <module_utils/module_category.h>

#include <platform/modules.h>
#include <platform/registrar.h>
#include <platform/registry.h>
#include <platform/strings.h>
#include <platform/winnls.h>
#include <shared/diagsink.h>
#include <shared/win32utils.h>

#include <atomic>
#include <string>

namespace {

// The library looks itself up by this name, so loading it under another file name makes
// module_path return an empty string and registration fail.
constexpr const wchar_t* kModuleFileName = L"PX4820IP.dll";
constexpr WORD kAppIdScript = 101;
constexpr WORD kClassScript = 104;

// Set by the first class object request and cleared when the library may unload, so diagnostics
// start and stop in pairs.
std::atomic<bool> g_diagnosticsRunning{false};

// The full path of this library as loaded under its install name.
std::wstring module_path() {
    HMODULE self = GetModuleHandleW(kModuleFileName);
    wchar_t path[MAX_PATH + 1];
    // A path that does not fit is cut and reported as the full buffer size. The buffer holds
    // MAX_PATH + 1 = 261 characters, so 260 is the longest whole path and 261 means truncated.
    // That case and a missing module both give an empty string.
    DWORD length = self ? GetModuleFileNameW(self, path, MAX_PATH + 1) : 0;
    if (length == 0 || length > MAX_PATH) return {};
    return std::wstring(path, length);
}

// Registering and unregistering use the same replacement values, so removal finds the keys that
// registration wrote. The path is checked first to keep an empty module name out of the registry.
HRESULT run_script(WORD id, bool do_register) {
    std::wstring module = module_path();
    if (module.empty()) return HRESULT_FROM_WIN32(ERROR_MOD_NOT_FOUND);
    platform::RegistrarReplacements values{
        {L"APPID", L"{2E8524D4-3DC3-4125-B616-00E13643BDCC}"},
        {L"PD_INPROC_NAME", L"PX4820IP"},
        {L"SHORT_NAME", L"PX4820"},
        {L"HAL_CLSID", kKirnHALInProcClsidText},
        {L"TLB_ID", L"{88609783-7A06-4452-BBB7-12BC07A9725D}"},
        {L"KIRN_MODULE_CATEGORY_ID", L"{8457C2BA-C251-4067-96A9-020BBA31B91B}"},
        {L"MODULE", module},
    };
    return platform::RegistrarRunResource(GetModuleHandleW(kModuleFileName), id, do_register, values);
}

// The library's own type library (its TYPELIB resource), under its path.
HRESULT register_type_library(bool do_register) {
    const std::wstring module = module_path();
    if (module.empty()) return HRESULT_FROM_WIN32(ERROR_MOD_NOT_FOUND);
    return PlatformRegisterTypeLibOf(module.c_str(), do_register);
}

// Registration writes the same entries whoever runs it: the thread takes
// the system's locale for the duration.
HRESULT register_server() {
    // Each step runs only if the one before succeeded, and the first error is returned. Nothing is
    // undone here; DllInstall does that for its callers.
    platform::SystemLocaleScope systemLocale;
    HRESULT hr = run_script(kAppIdScript, true);
    if (SUCCEEDED(hr)) hr = run_script(kClassScript, true);
    // The category's description as well as the class's mark.
    if (SUCCEEDED(hr)) hr = RegisterPipelineModuleCategory(CLSID_KirnHALPX4820InProc);
    if (SUCCEEDED(hr)) hr = register_type_library(true);
    if (SUCCEEDED(hr)) {
        const std::wstring module = module_path();
        hr = module.empty() ? HRESULT_FROM_WIN32(ERROR_MOD_NOT_FOUND) : inproc_marshal::Register(module);
    }
    return hr;
}

HRESULT unregister_server() {
    // Unlike registration, this runs every step even after a failure, so one missing entry does
    // not leave the others behind. The app id script, written first, is removed after the class
    // and the type library.
    platform::SystemLocaleScope systemLocale;
    UnregisterPipelineModuleCategory(CLSID_KirnHALPX4820InProc);
    HRESULT hr = run_script(kClassScript, false);
    HRESULT lib = register_type_library(false);
    if (SUCCEEDED(hr)) hr = lib;
    HRESULT app = run_script(kAppIdScript, false);
    // Written once more first, so that entries missing before are no failure.
    const std::wstring module = module_path();
    HRESULT marshal = module.empty() ? HRESULT_FROM_WIN32(ERROR_MOD_NOT_FOUND) : inproc_marshal::Register(module);
    if (SUCCEEDED(marshal)) marshal = inproc_marshal::Unregister();
    // The earliest failure wins: class script, then type library, then app id, then marshalling.
    // The category's removal does not affect the result.
    return FAILED(hr) ? hr : FAILED(app) ? app : marshal;
}

}  // namespace

BOOL WINAPI DllMain(HINSTANCE, DWORD reason, LPVOID) {
    // Only process attach does any work. Returning FALSE there would make loading the library
    // fail.
    if (reason == DLL_PROCESS_ATTACH) AddCommonFilesToPath(L"Lumeran2010");
    return TRUE;
}
PLATFORM_DLL_ENTRY(DllMain)

extern "C" {

DECLSPEC_EXPORT HRESULT STDAPICALLTYPE DllGetClassObject(REFCLSID rclsid, REFIID riid, void** ppv) {
    // exchange returns the former value, so when several threads arrive together only one starts
    // the diagnostics.
    if (!g_diagnosticsRunning.exchange(true)) StartDiagnostics(L"Lumeran", L"PX4820IPHAL");
    if (!ppv) return E_POINTER;
    *ppv = nullptr;
    HRESULT marshal = E_FAIL;
    // The marshalling class id is tried first. The result in marshal counts only when the call
    // returns true; otherwise the request goes on to the HAL class.
    if (inproc_marshal::GetClassObject(rclsid, riid, ppv, &marshal)) return marshal;
    if (rclsid != CLSID_KirnHALPX4820InProc) return CLASS_E_CLASSNOTAVAILABLE;
    auto factory = platform::AggregatingClassFactory<CKirnHALPX4820InProc>::make();
    if (!factory) return E_OUTOFMEMORY;
    // The caller gets its own reference through QueryInterface. If riid is not supported, the
    // local pointer frees the factory on return.
    return factory->QueryInterface(riid, ppv);
}

DECLSPEC_EXPORT HRESULT STDAPICALLTYPE DllCanUnloadNow() {
    if (platform::ModuleLock::can_unload_now() != S_OK) return S_FALSE;
    // Diagnostics stop only after the module lock reports nothing in use, and a later class object
    // request starts them again.
    if (g_diagnosticsRunning.exchange(false)) StopDiagnostics();
    return S_OK;
}

DECLSPEC_EXPORT HRESULT STDAPICALLTYPE DllRegisterServer() { return register_server(); }

DECLSPEC_EXPORT HRESULT STDAPICALLTYPE DllUnregisterServer() { return unregister_server(); }

DECLSPEC_EXPORT HRESULT STDAPICALLTYPE DllInstall(BOOL bInstall, LPCWSTR pszCmdLine) {
    // Lives until the function returns, so the rollback below works on the same registry root as
    // the registration. A null command line means machine-wide, and "USER" matches as well as
    // "user".
    platform::PerUserClassesRoot perUser(pszCmdLine && _wcsicmp(pszCmdLine, L"user") == 0);
    if (!bInstall) return unregister_server();
    HRESULT hr = register_server();
    // Takes back whatever a partly failed registration wrote, while the caller still gets the
    // original error.
    if (FAILED(hr)) unregister_server();
    return hr;
}

}  // extern "C"
