// Entry points of KirnRasterCvrt.dll: the class object, unloading and
// registration (machine-wide or for the current user).
#include "kirn_raster_cvrt.h"

#include <module_utils/module_category.h>

#include <platform/modules.h>
#include <platform/registrar.h>
#include <platform/registry.h>
#include <platform/strings.h>
#include <platform/typelib.h>
#include <shared/diagsink.h>

#include <atomic>
#include <string>

namespace {

// Gives COM its way into the DLL: a class factory for a single class, the unload check, and
// registration through resource scripts and the type library. DllMain stores the module handle
// that the path lookup and the scripts rely on. Diagnostics start with the first class request and
// stop when the module may unload.
constexpr WORD kAppIdScript = 101;
constexpr WORD kClassScript = 103;

std::atomic<bool> g_diagnosticsRunning{false};
HMODULE g_instance = nullptr;

std::wstring ModulePath() {
    wchar_t path[MAX_PATH + 1];
    const DWORD length = g_instance ? GetModuleFileNameW(g_instance, path, MAX_PATH + 1) : 0;
    // A path too long for the buffer makes the call return the buffer size, MAX_PATH + 1, so a
    // cut-off path is turned into an empty string.
    if (length == 0 || length > MAX_PATH) return {};
    return std::wstring(path, length);
}

HRESULT RunScript(WORD id, bool doRegister) {
    const std::wstring module = ModulePath();
    if (module.empty()) return HRESULT_FROM_WIN32(ERROR_MOD_NOT_FOUND);
    return platform::RegistrarRunResource(g_instance, id, doRegister,
                                          {{L"APPID", L"{123FA345-73D5-466D-815D-5BB512B4E289}"}, {L"MODULE", module}});
}

// The module's type library (its TYPELIB resource), under its path.
HRESULT RegisterTypeLibrary(bool doRegister) {
    const std::wstring module = ModulePath();
    if (module.empty()) return HRESULT_FROM_WIN32(ERROR_MOD_NOT_FOUND);
    return PlatformRegisterTypeLibOf(module.c_str(), doRegister);
}

// Stops at the first failing step; the category is added only after both scripts and the type
// library have succeeded.
HRESULT RegisterServer() {
    HRESULT hr = RunScript(kAppIdScript, true);
    if (SUCCEEDED(hr)) hr = RunScript(kClassScript, true);
    if (SUCCEEDED(hr)) hr = RegisterTypeLibrary(true);
    if (FAILED(hr)) return hr;
    RegisterPipelineModuleCategory(CLSID_KirnRasterCvrt);
    return S_OK;
}

// Runs every step even after a failure, so as much as possible is removed, and returns the first
// error met.
HRESULT UnregisterServer() {
    HRESULT hr = RunScript(kClassScript, false);
    HRESULT lib = RegisterTypeLibrary(false);
    if (SUCCEEDED(hr)) hr = lib;
    HRESULT app = RunScript(kAppIdScript, false);
    UnregisterPipelineModuleCategory(CLSID_KirnRasterCvrt);
    return FAILED(hr) ? hr : app;
}

}  // namespace

BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID) {
    if (reason == DLL_PROCESS_ATTACH) g_instance = instance;
    return TRUE;
}
PLATFORM_DLL_ENTRY(DllMain)

extern "C" {

DECLSPEC_EXPORT HRESULT STDAPICALLTYPE DllGetClassObject(REFCLSID rclsid, REFIID riid, void** ppv) {
    // exchange returns the old value, so of several threads arriving together only one starts
    // diagnostics.
    if (!g_diagnosticsRunning.exchange(true)) StartDiagnostics(L"Lumeran", L"KirnRasterCvrt");
    if (!ppv) return E_POINTER;
    *ppv = nullptr;
    if (rclsid != CLSID_KirnRasterCvrt) return CLASS_E_CLASSNOTAVAILABLE;
    auto factory = platform::AggregatingClassFactory<CKirnRasterCvrt>::make();
    if (!factory) return E_OUTOFMEMORY;
    return factory->QueryInterface(riid, ppv);
}

DECLSPEC_EXPORT HRESULT STDAPICALLTYPE DllCanUnloadNow() {
    if (platform::ModuleLock::can_unload_now() != S_OK) return S_FALSE;
    // Clearing the flag lets a later class request start diagnostics again if the DLL stays
    // loaded.
    if (g_diagnosticsRunning.exchange(false)) StopDiagnostics();
    return S_OK;
}

DECLSPEC_EXPORT HRESULT STDAPICALLTYPE DllRegisterServer() { return RegisterServer(); }

DECLSPEC_EXPORT HRESULT STDAPICALLTYPE DllUnregisterServer() { return UnregisterServer(); }

DECLSPEC_EXPORT HRESULT STDAPICALLTYPE DllInstall(BOOL bInstall, LPCWSTR pszCmdLine) {
    // Lives to the end of the function, so registration and the clean-up after a failure both run
    // under the same choice of root. A null command line does not select the user.
    platform::PerUserClassesRoot perUser(pszCmdLine && _wcsicmp(pszCmdLine, L"user") == 0);
    if (!bInstall) return UnregisterServer();
    HRESULT hr = RegisterServer();
    // Removes whatever was registered before the failure; the caller still gets the original
    // error.
    if (FAILED(hr)) UnregisterServer();
    return hr;
}

}  // extern "C"
