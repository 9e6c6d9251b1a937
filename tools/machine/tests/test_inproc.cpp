// A minimal in-process server for the install tests: its registration writes
// its own module path under HKLM\SOFTWARE\MachineToolTest\Inproc, and fails
// when the test has set FailRegistration there.
#include <platform/windows.h>

namespace {

const wchar_t kKey[] = L"SOFTWARE\\MachineToolTest";

bool asked_to_fail() {
    DWORD value = 0, size = sizeof value;
    return RegGetValueW(HKEY_LOCAL_MACHINE, kKey, L"FailRegistration", RRF_RT_REG_DWORD, nullptr, &value, &size) ==
               ERROR_SUCCESS &&
           value != 0;
}

}  // namespace

extern "C" {

DECLSPEC_EXPORT HRESULT STDAPICALLTYPE DllRegisterServer() {
    if (asked_to_fail()) return SELFREG_E_CLASS;
    HMODULE self = nullptr;
    GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                       reinterpret_cast<LPCWSTR>(&asked_to_fail), &self);
    wchar_t path[MAX_PATH * 4];
    DWORD n = GetModuleFileNameW(self, path, MAX_PATH * 4);
    if (n == 0) return E_FAIL;
    LSTATUS rc = RegSetKeyValueW(HKEY_LOCAL_MACHINE, L"SOFTWARE\\MachineToolTest\\Inproc", L"Module", REG_SZ, path,
                                 (n + 1) * sizeof(wchar_t));
    return rc == ERROR_SUCCESS ? S_OK : HRESULT_FROM_WIN32(rc);
}

DECLSPEC_EXPORT HRESULT STDAPICALLTYPE DllUnregisterServer() {
    if (asked_to_fail()) return SELFREG_E_CLASS;
    RegDeleteTreeW(HKEY_LOCAL_MACHINE, L"SOFTWARE\\MachineToolTest\\Inproc");
    return S_OK;
}

}  // extern "C"
