// Starting a program for the session launcher's caller.
#include "launcher_object.h"

#include <platform/comhelpers.h>
#include <platform/rpc.h>
#include <platform/windows.h>

#include <cstdio>
#include <cwctype>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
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

bool Unset(const wchar_t* name) {
    wchar_t value[8];
    return GetEnvironmentVariableW(name, value, DWORD(std::size(value))) == 0;
}

// The environment a started program gets: the launcher's own, and where the
// session has no display (neither an X nor a Wayland one), Qt told to draw
// off screen, so that a program with windows (the calibrator) runs and does
// its work instead of aborting because it can reach no display. A choice
// already made in the environment stays.
std::vector<wchar_t> ProgramEnvironment() {
    std::vector<wchar_t> block;
    wchar_t* own = GetEnvironmentStringsW();
    if (own) {
        const wchar_t* end = own;
        while (*end) end += wcslen(end) + 1;
        block.assign(static_cast<const wchar_t*>(own), end);
        FreeEnvironmentStringsW(own);
    }
    if (Unset(L"DISPLAY") && Unset(L"WAYLAND_DISPLAY") && Unset(L"QT_QPA_PLATFORM")) {
        const wchar_t offscreen[] = L"QT_QPA_PLATFORM=offscreen";
        block.insert(block.end(), offscreen, offscreen + std::size(offscreen));  // with its terminator
    }
    block.push_back(L'\0');
    return block;
}

// How long a started program is watched: one that ends badly within this
// time most likely could not run at all, and the log says so with its last
// words.
constexpr DWORD kWatchMs = 60000;
constexpr long kWordsKept = 2048;

// The last words a program wrote to its error output (kept in `errors`),
// its lines joined by " | ": a program that fails to start often says why
// over several lines, the reason first.
std::wstring LastWords(FILE* errors) {
    if (!errors) return L"";
    fflush(errors);
    const int fd = fileno(errors);
    const off_t size = lseek(fd, 0, SEEK_END);
    if (size <= 0) return L"";
    const off_t from = size > kWordsKept ? size - kWordsKept : 0;
    std::string text(size_t(size - from), '\0');
    const ssize_t got = pread(fd, text.data(), text.size(), from);
    text.resize(got > 0 ? size_t(got) : 0);
    // The log's line has room for several hundred characters of it.
    if (text.size() > 700) text.erase(0, text.size() - 700);
    std::wstring wide;
    bool line_ended = false;
    for (unsigned char c : text) {
        if (c == '\n' || c == '\r') {
            line_ended = !wide.empty();
            continue;
        }
        if (line_ended) wide += L" | ";
        line_ended = false;
        wide += (c >= 0x20 && c < 0x7F) ? wchar_t(c) : L'?';
    }
    return wide;
}

// Watches a started program for its first minute and logs an end with a
// failure code, with the last line it wrote to its error output. The
// launcher stays up while it watches.
void WatchStart(HANDLE process, unsigned id, std::wstring line, FILE* errors) {
    platform::ModuleLock::lock();
    std::thread([process, id, line = std::move(line), errors] {
        const DWORD begin = GetTickCount();
        if (WaitForSingleObject(process, kWatchMs) == WAIT_OBJECT_0) {
            DWORD code = 0;
            GetExitCodeProcess(process, &code);
            if (code != 0) {
                const double seconds = double(GetTickCount() - begin) / 1000;
                std::wstring words = LastWords(errors);
                wchar_t detail[160];
                swprintf(detail, 160, L" ended %.1f s after its start with exit code %u (0x%X)%ls", seconds,
                         unsigned(code), unsigned(code), words.empty() ? L"" : L": ");
                std::wstring text = line;
                text += L"\" (process ";
                text += std::to_wstring(id);
                text += L")";
                text += detail;
                text += words;
                LauncherLog(L"Program \"%s", text, 0);
            }
        }
        if (errors) fclose(errors);
        CloseHandle(process);
        platform::ModuleLock::unlock();
    }).detach();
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
    std::vector<wchar_t> environment = ProgramEnvironment();
    // The program's error output goes to a file of the launcher's own (no
    // name, gone once both have closed it), from which the log takes its
    // last words should it end badly. It takes the place of the launcher's
    // own error output only while the program starts: calls come one at a
    // time on this thread, and the launcher writes nothing there itself.
    FILE* errors = tmpfile();
    const int saved = errors ? fcntl(2, F_DUPFD_CLOEXEC, 3) : -1;
    const bool redirected = saved >= 0 && dup2(fileno(errors), 2) == 2;
    const BOOL started = CreateProcessW(nullptr, writable.data(), nullptr, nullptr, FALSE, CREATE_UNICODE_ENVIRONMENT,
                                        environment.data(), nullptr, &si, &pi);
    const DWORD error = started ? 0 : GetLastError();
    if (redirected) dup2(saved, 2);
    if (saved >= 0) close(saved);
    if (!started) {
        if (errors) fclose(errors);
        wchar_t words[256] = L"";
        FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, error, 0, words,
                       DWORD(std::size(words)), nullptr);
        std::wstring text = words;
        while (!text.empty() && (text.back() == L'\n' || text.back() == L'\r' || text.back() == L' ')) text.pop_back();
        // The failure's words after its number: what was wrong with the start.
        LauncherLog(L"Failed to start \"%s", line + L"\": error " + std::to_wstring(error) + L" (" + text + L")", 0);
        *plError = LONG(error);
        return HRESULT_FROM_WIN32(error);
    }
    LauncherLog(L"Started \"%s\" as process %u", line, unsigned(pi.dwProcessId));
    *plProcessId = LONG(pi.dwProcessId);
    CloseHandle(pi.hThread);
    WatchStart(pi.hProcess, unsigned(pi.dwProcessId), line, redirected ? errors : nullptr);
    if (!redirected && errors) fclose(errors);
    return S_OK;
}
