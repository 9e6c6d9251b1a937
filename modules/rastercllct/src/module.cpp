// The collector's COM server: class object, unloading, and registration of
// the class, its AppID and type library and its pipeline-module category.
#include "CKirnRasterCllct.h"

#include <module_utils/module_category.h>
#include <platform/registrar.h>
#include <platform/winnls.h>
#include <shared/diagsink.h>

#include <atomic>
#include <cwctype>

namespace {

// Set by the first class-object request and cleared when the server agrees to unload; the atomic
// exchange at both ends pairs each start of diagnostics with a single stop, even if several
// threads call in at once.
std::atomic<bool> g_diagnosticsStarted{false};
// DllInstall "user" moves registration under the user's classes for the
// rest of the process.
std::atomic<bool> g_perUser{false};

// Finds the server's own file by asking which module contains this function's address; a null
// module name would give the host process's executable instead. The handle is borrowed: the
// reference count stays unchanged, so there is nothing to free.
std::wstring ModulePath() {
    HMODULE self = nullptr;
    GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                       reinterpret_cast<LPCWSTR>(&ModulePath), &self);
    wchar_t path[MAX_PATH * 4];
    DWORD n = GetModuleFileNameW(self, path, MAX_PATH * 4);
    // The returned count sets the string's length, so a failed call, which returns 0, gives an
    // empty path and the uninitialised buffer is not read.
    return std::wstring(path, n);
}

// Wraps the body in the HKCR root block. The same text serves both directions, with doRegister
// choosing between writing the entries and removing them, so the two cannot drift apart.
HRESULT RunScript(const wchar_t* body, bool doRegister, const platform::RegistrarReplacements& replacements) {
    return platform::RegistrarRun(std::wstring(L"HKCR\n{\n") + body + L"}\n", doRegister, replacements);
}

// The AppID of the server and the name that leads to it.
const wchar_t kAppIdScript[] =
    L"NoRemove AppID\n{\n"
    L"  '%APPID%' = s 'KirnRasterCllct'\n"
    L"  'KirnRasterCllct.DLL'\n  {\n    val AppID = s '%APPID%'\n  }\n"
    L"}\n";

// The class with its ProgIDs, server and type library.
const wchar_t kClassScript[] =
    L"'KirnRasterCllct.KirnRasterCllct.1' = s 'KirnRasterCllct Class'\n{\n  CLSID = s '%CLSID%'\n}\n"
    L"'KirnRasterCllct.KirnRasterCllct' = s 'KirnRasterCllct Class'\n{\n  CLSID = s '%CLSID%'\n"
    L"  CurVer = s 'KirnRasterCllct.KirnRasterCllct.1'\n}\n"
    L"NoRemove CLSID\n{\n"
    L"  ForceRemove '%CLSID%' = s 'KirnRasterCllct Class'\n  {\n"
    L"    ProgID = s 'KirnRasterCllct.KirnRasterCllct.1'\n"
    L"    VersionIndependentProgID = s 'KirnRasterCllct.KirnRasterCllct'\n"
    L"    ForceRemove Programmable\n"
    L"    InprocServer32 = s '%MODULE%'\n    {\n      val ThreadingModel = s 'Both'\n    }\n"
    L"    TypeLib = s '%LIBID%'\n"
    L"  }\n"
    L"}\n";

// What registering the type library writes: the library and the one
// interface it declares, marshalled by the automation marshaller.
const wchar_t kTypeLibScript[] =
    L"NoRemove TypeLib\n{\n"
    L"  ForceRemove '%LIBID%'\n  {\n"
    L"    '1.0' = s 'KirnRasterCllct 1.0 Type Library'\n    {\n"
    L"      '0'\n      {\n        %PLATFORM% = s '%MODULE%'\n      }\n"
    L"      FLAGS = s '0'\n"
    L"      HELPDIR = s '%MODULEDIR%'\n"
    L"    }\n"
    L"  }\n"
    L"}\n"
    L"NoRemove Interface\n{\n"
    L"  ForceRemove '%IID%' = s 'IKirnRasterCllct'\n  {\n"
    L"    ProxyStubClsid32 = s '{00020424-0000-0000-C000-000000000046}'\n"
    L"    TypeLib = s '%LIBID%'\n    {\n      val Version = s '1.0'\n    }\n"
    L"  }\n"
    L"}\n";

// Values for the %NAME% placeholders in the three scripts, built afresh on each call from where
// the module lies now. A module at C:\Kirn\a.dll gives MODULEDIR C:\Kirn; a path without a
// separator gives an empty one.
platform::RegistrarReplacements Replacements() {
    std::wstring module = ModulePath();
    size_t slash = module.find_last_of(L"\\/");
    return {{L"APPID", kKirnRasterCllctAppIdText},
            {L"CLSID", kKirnRasterCllctClsidText},
            {L"LIBID", kKirnRasterCllctLibIdText},
            {L"IID", L"{2940CDAD-181F-414E-95DD-EE4B03372DCC}"},
            {L"MODULE", module},
            // The platform key of this copy's bitness, as RegisterTypeLib writes it.
            {L"PLATFORM", sizeof(void*) == 8 ? L"win64" : L"win32"},
            {L"MODULEDIR", slash == std::wstring::npos ? std::wstring() : module.substr(0, slash)}};
}

}  // namespace

extern "C" {

DECLSPEC_EXPORT HRESULT STDAPICALLTYPE DllGetClassObject(REFCLSID rclsid, REFIID riid, void** ppv) {
    // Runs ahead of the argument checks, so even a request that is then refused starts
    // diagnostics.
    if (!g_diagnosticsStarted.exchange(true)) StartDiagnostics(L"Lumeran", L"KirnRasterCllct");
    if (!ppv) return E_POINTER;
    *ppv = nullptr;
    if (rclsid != CLSID_KirnRasterCllct) return CLASS_E_CLASSNOTAVAILABLE;
    auto factory = platform::AggregatingClassFactory<CKirnRasterCllct>::make();
    if (!factory) return E_OUTOFMEMORY;
    // The requested interface is left to the factory to accept or refuse; its answer goes back to
    // the caller unchanged.
    return factory->QueryInterface(riid, ppv);
}

DECLSPEC_EXPORT HRESULT STDAPICALLTYPE DllCanUnloadNow() {
    // While the module lock reports use, diagnostics stay up along with the server.
    if (platform::ModuleLock::can_unload_now() != S_OK) return S_FALSE;
    // A class-object request after this point finds the flag false and starts diagnostics again.
    if (g_diagnosticsStarted.exchange(false)) StopDiagnostics();
    return S_OK;
}

// Both directions run in the system's locale, whoever registers.
DECLSPEC_EXPORT HRESULT STDAPICALLTYPE DllRegisterServer() {
    // Both scope objects last until the function returns, so they cover the scripts and the
    // category call alike.
    platform::SystemLocaleScope systemLocale;
    platform::PerUserClassesRoot root(g_perUser);
    const auto replacements = Replacements();
    // The first failure skips the remaining scripts, and whatever was already written stays;
    // DllInstall is the caller that cleans up after it.
    HRESULT hr = RunScript(kAppIdScript, true, replacements);
    if (SUCCEEDED(hr)) hr = RunScript(kClassScript, true, replacements);
    if (SUCCEEDED(hr)) hr = RunScript(kTypeLibScript, true, replacements);
    if (FAILED(hr)) return hr;
    // Reached once all three scripts have succeeded; its outcome does not affect the returned
    // result.
    RegisterPipelineModuleCategory(CLSID_KirnRasterCllct);
    return S_OK;
}

DECLSPEC_EXPORT HRESULT STDAPICALLTYPE DllUnregisterServer() {
    platform::SystemLocaleScope systemLocale;
    platform::PerUserClassesRoot root(g_perUser);
    const auto replacements = Replacements();
    // Unlike registration, each step runs whatever the earlier ones returned, so a partly
    // registered server is still removed as far as possible. The class's error is reported first,
    // then the type library's, then the AppID's.
    HRESULT hr = RunScript(kClassScript, false, replacements);
    HRESULT typeLib = RunScript(kTypeLibScript, false, replacements);
    HRESULT appId = RunScript(kAppIdScript, false, replacements);
    UnregisterPipelineModuleCategory(CLSID_KirnRasterCllct);
    if (FAILED(hr)) return hr;
    return FAILED(typeLib) ? typeLib : appId;
}

DECLSPEC_EXPORT HRESULT STDAPICALLTYPE DllInstall(BOOL install, LPCWSTR commandLine) {
    // Set before the direction is chosen, so removal looks under the same root as registration.
    // The whole text must match, in any case: "USER" counts, "user x" does not.
    if (commandLine && _wcsicmp(commandLine, L"user") == 0) g_perUser = true;
    if (!install) return DllUnregisterServer();
    HRESULT hr = DllRegisterServer();
    // Takes back a partial registration. The result of the removal is dropped so that the caller
    // sees why registering failed.
    if (FAILED(hr)) DllUnregisterServer();
    return hr;
}
}
