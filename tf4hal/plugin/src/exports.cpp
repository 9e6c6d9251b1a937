// Entry points of the one-button plug-in library: the class object,
// unloading, and registration machine-wide or for the current user.
#include "px4820_scanner.h"

#include <platform/modules.h>
#include <platform/registrar.h>
#include <platform/registry.h>
#include <platform/strings.h>
#include <platform/winnls.h>

#include <string>

namespace {

constexpr WORD kAppIdScript = 101;
constexpr WORD kClassScript = 102;
constexpr WORD kTypeLibScript = 103;

// The full path of this library as loaded under its install name: the class
// key names the file the application will load.
std::wstring module_path() {
    HMODULE self = GetModuleHandleW(kTF4HALModuleName);
    wchar_t path[MAX_PATH + 1];
    DWORD length = self ? GetModuleFileNameW(self, path, MAX_PATH + 1) : 0;
    if (length == 0 || length > MAX_PATH) return {};
    return std::wstring(path, length);
}

HRESULT run_script(WORD id, bool do_register) {
    const std::wstring module = module_path();
    if (module.empty()) return HRESULT_FROM_WIN32(ERROR_MOD_NOT_FOUND);
    platform::RegistrarReplacements values{
        {L"APPID", kTFPX4820AppIdText},
        {L"PD_TF4HAL_NAME", L"TFPX4820"},
        {L"SHORT_NAME", L"PX4820"},
        {L"TF4HAL_CLSID", kScannerPX4820ClsidText},
        {L"TLB_ID", kPX4820TF4HALLibText},
        {L"TLB_HELP", L"PX4820TF4HAL 1.0 Type Library"},
        // The library is registered for the platform of this copy, as
        // RegisterTypeLib registers it.
        {L"TLB_PLATFORM", sizeof(void*) == 8 ? L"win64" : L"win32"},
        {L"MODULE", module},
        {L"MODULE_DIR", module.substr(0, module.find_last_of(L"\\/"))},
        {L"TF4_MODULE_CATEGORY_ID", kTF4HardwareCategoryText},
    };
    return platform::RegistrarRunResource(GetModuleHandleW(kTF4HALModuleName), id, do_register, values);
}

// Both directions run in the system's locale, whoever registers.
HRESULT register_server() {
    platform::SystemLocaleScope systemLocale;
    HRESULT hr = run_script(kAppIdScript, true);
    if (SUCCEEDED(hr)) hr = run_script(kTypeLibScript, true);
    if (SUCCEEDED(hr)) hr = run_script(kClassScript, true);
    return hr;
}

HRESULT unregister_server() {
    platform::SystemLocaleScope systemLocale;
    HRESULT hr = run_script(kClassScript, false);
    HRESULT lib = run_script(kTypeLibScript, false);
    HRESULT app = run_script(kAppIdScript, false);
    return FAILED(hr) ? hr : FAILED(lib) ? lib : app;
}

}  // namespace

extern "C" {

DECLSPEC_EXPORT HRESULT STDAPICALLTYPE DllGetClassObject(REFCLSID rclsid, REFIID riid, void** ppv) {
    if (!ppv) return E_POINTER;
    *ppv = nullptr;
    if (rclsid != CLSID_Scanner_PX4820) return CLASS_E_CLASSNOTAVAILABLE;
    auto factory = platform::ClassFactory<CPX4820_Scanner>::make();
    if (!factory) return E_OUTOFMEMORY;
    return factory->QueryInterface(riid, ppv);
}

DECLSPEC_EXPORT HRESULT STDAPICALLTYPE DllCanUnloadNow() { return platform::ModuleLock::can_unload_now(); }

DECLSPEC_EXPORT HRESULT STDAPICALLTYPE DllRegisterServer() { return register_server(); }

DECLSPEC_EXPORT HRESULT STDAPICALLTYPE DllUnregisterServer() { return unregister_server(); }

DECLSPEC_EXPORT HRESULT STDAPICALLTYPE DllInstall(BOOL bInstall, LPCWSTR pszCmdLine) {
    platform::PerUserClassesRoot perUser(pszCmdLine && _wcsicmp(pszCmdLine, L"user") == 0);
    if (!bInstall) return unregister_server();
    HRESULT hr = register_server();
    if (FAILED(hr)) unregister_server();
    return hr;
}

}  // extern "C"
