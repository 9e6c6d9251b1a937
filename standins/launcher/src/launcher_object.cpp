// Starting a program for the session launcher's caller.
#include "launcher_object.h"

#include <platform/rpc.h>
#include <platform/windows.h>

#include <cstdio>
#include <cwctype>
#include <string>
#include <unistd.h>

void LauncherLog(const wchar_t* format, const std::wstring& commandLine, unsigned number) {
    CreateDirectoryW(L"C:\\Log", nullptr);
    FILE* f = _wfopen(kSessionLauncherLog, L"a");
    if (!f) return;
    SYSTEMTIME t{};
    GetLocalTime(&t);
    wchar_t text[64];
    swprintf(text, 64, L"%04u-%02u-%02u %02u:%02u:%02u ", t.wYear, t.wMonth, t.wDay, t.wHour, t.wMinute,
             t.wSecond);
    std::wstring line = text;
    wchar_t detail[1200];
    swprintf(detail, 1200, format, commandLine.c_str(), number);
    line += detail;
    line += L"\n";
    fputws(line.c_str(), f);
    fclose(f);
}

namespace {

// The program part of a command line, as CreateProcessW will take it: quoted,
// or up to the first blank.
std::wstring ProgramOf(const std::wstring& line) {
    if (!line.empty() && line[0] == L'"') {
        const size_t end = line.find(L'"', 1);
        return line.substr(1, end == std::wstring::npos ? std::wstring::npos : end - 1);
    }
    return line.substr(0, line.find_first_of(L" \t"));
}

// Programs come from the machine's own drives ("C:\..."), never from
// wherever a caller points on the host.
bool OnAMachineDrive(const std::wstring& program) {
    return program.size() > 3 && iswalpha(program[0]) && program[1] == L':' && program[2] == L'\\';
}

}  // namespace

HRESULT SessionLauncherObject::StartProcess(BSTR bstrCommandLine, LONG lFlags, LONG* plProcessId, LONG* plError) {
    if (!plProcessId || !plError) return E_POINTER;
    *plProcessId = 0;
    *plError = 0;
    const std::wstring line = bstrCommandLine ? bstrCommandLine : L"";
    // A launcher in a user's session acts for that user: only the services
    // (root) and the user's own programs may have it start something.
    const DWORD caller = platform::RpcGetCallerUserId();
    if (caller != DWORD(-1) && caller != 0 && caller != DWORD(geteuid())) {
        LauncherLog(L"Refused \"%s\" for account %u", line, unsigned(caller));
        *plError = LONG(ERROR_ACCESS_DENIED);
        return E_ACCESSDENIED;
    }
    if (lFlags != 0 || line.empty() || !OnAMachineDrive(ProgramOf(line))) {
        LauncherLog(L"Refused \"%s\" (flags %u)", line, unsigned(lFlags));
        *plError = LONG(ERROR_INVALID_PARAMETER);
        return E_INVALIDARG;
    }
    std::wstring writable = line;
    STARTUPINFOW si{};
    si.cb = sizeof si;
    PROCESS_INFORMATION pi{};
    if (!CreateProcessW(nullptr, writable.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi)) {
        const DWORD error = GetLastError();
        LauncherLog(L"Failed to start \"%s\": error %u", line, unsigned(error));
        *plError = LONG(error);
        return HRESULT_FROM_WIN32(error);
    }
    LauncherLog(L"Started \"%s\" as process %u", line, unsigned(pi.dwProcessId));
    *plProcessId = LONG(pi.dwProcessId);
    CloseHandle(pi.hThread);
    CloseHandle(pi.hProcess);
    return S_OK;
}
