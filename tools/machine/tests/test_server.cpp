// A program standing in for a local server or service in the install tests:
// it appends the switch it was started with to the value Switches under
// HKLM\SOFTWARE\MachineToolTest\Server and exits 0, or exits 5 when the test
// has set FailRegistration.
#include <platform/windows.h>
#include <platform/utf.h>

#include <string>

int main(int argc, char** argv) {
    const wchar_t key[] = L"SOFTWARE\\MachineToolTest";
    DWORD fail = 0, size = sizeof fail;
    if (RegGetValueW(HKEY_LOCAL_MACHINE, key, L"FailRegistration", RRF_RT_REG_DWORD, nullptr, &fail, &size) ==
            ERROR_SUCCESS &&
        fail != 0)
        return 5;
    std::wstring switches;
    wchar_t buf[1024];
    size = sizeof buf;
    if (RegGetValueW(HKEY_LOCAL_MACHINE, L"SOFTWARE\\MachineToolTest\\Server", L"Switches", RRF_RT_REG_SZ, nullptr,
                     buf, &size) == ERROR_SUCCESS)
        switches = buf;
    for (int i = 1; i < argc; ++i) switches += (switches.empty() ? L"" : L" ") + platform::from_utf8(argv[i]);
    LSTATUS rc = RegSetKeyValueW(HKEY_LOCAL_MACHINE, L"SOFTWARE\\MachineToolTest\\Server", L"Switches", REG_SZ,
                                 switches.c_str(), static_cast<DWORD>((switches.size() + 1) * sizeof(wchar_t)));
    return rc == ERROR_SUCCESS ? 0 : 6;
}
