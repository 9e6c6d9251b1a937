// The plug-in's Win32 helpers: the calibrator run with a live message queue,
// the WOW64 question and the maker's folders.
#include "win32_utils.h"

#include <shared/win32utils.h>

#include <QCoreApplication>
#include <QThread>

#include <algorithm>
#include <memory>
#include <new>

namespace {

const wchar_t kMakerFolder[] = L"Lumeran\\";

// The known folder with a trailing backslash, or false when it cannot be had.
bool KnownFolderWithSlash(int csidl, std::wstring& folder) {
    std::unique_ptr<wchar_t[]> buffer(new (std::nothrow) wchar_t[MAX_PATH]());
    if (!buffer) return false;
    if (FAILED(SHGetFolderPathW(nullptr, csidl, nullptr, 0, buffer.get()))) return false;
    folder = buffer.get();
    if (folder.empty() || folder.back() != L'\\') folder += L'\\';
    return true;
}

// How long the Qt application's thread waits for the program before it
// serves Qt's events again.
constexpr DWORD kQtTurnMs = 10;

// Waits while the thread's window messages flow. On the Qt application's
// thread Qt's own events (paint, input, timers) do not travel as window
// messages, and nothing wakes one wait for both: the wait serves them in
// short turns, so the host's windows stay live while the program runs.
DWORD WaitServingWindows(HANDLE process, DWORD milliseconds) {
    QCoreApplication* app = QCoreApplication::instance();
    if (!app || QThread::currentThread() != app->thread()) return WaitWithMessagePump(process, milliseconds);
    const DWORD start = GetTickCount();
    for (;;) {
        DWORD turn = kQtTurnMs;
        if (milliseconds != INFINITE) {
            const DWORD elapsed = GetTickCount() - start;
            turn = elapsed >= milliseconds ? 0 : std::min(kQtTurnMs, milliseconds - elapsed);
        }
        const DWORD result = WaitWithMessagePump(process, turn);
        if (result != WAIT_TIMEOUT) return result;
        QCoreApplication::processEvents(QEventLoop::AllEvents);
        if (milliseconds != INFINITE && GetTickCount() - start >= milliseconds) return WAIT_TIMEOUT;
    }
}

}  // namespace

DWORD RunProcessAndWait(std::wstring applicationPath, std::wstring workingFolder, std::wstring arguments,
                        DWORD creationFlags, int timeoutSeconds) {
    if (!arguments.empty() && arguments.front() != L' ') arguments.insert(arguments.begin(), L' ');
    size_t slash = applicationPath.rfind(L'\\');
    std::wstring commandLine =
        (slash == std::wstring::npos ? applicationPath : applicationPath.substr(slash + 1)) + arguments;

    // CreateProcessW may write into its command line, so it gets a copy of its own.
    std::unique_ptr<wchar_t[]> buffer(new (std::nothrow) wchar_t[commandLine.size() + 1]);
    if (!buffer) return 1;
    wmemcpy(buffer.get(), commandLine.c_str(), commandLine.size() + 1);

    STARTUPINFOW startup{};
    startup.cb = sizeof(startup);
    PROCESS_INFORMATION process{};
    if (!CreateProcessW(applicationPath.c_str(), buffer.get(), nullptr, nullptr, FALSE, creationFlags, nullptr,
                        workingFolder.empty() ? nullptr : workingFolder.c_str(), &startup, &process)) {
        return GetLastError();
    }
    DWORD milliseconds = timeoutSeconds == -1 ? INFINITE : static_cast<DWORD>(timeoutSeconds) * 1000u;
    DWORD result = WaitServingWindows(process.hProcess, milliseconds);
    DWORD exitCode = 0;
    if (GetExitCodeProcess(process.hProcess, &exitCode)) result = exitCode;
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    return result;
}

namespace {
bool g_wow64QueryOverridden = false;
Wow64DirectoryQuery g_wow64Query = nullptr;
}  // namespace

void OverrideWow64DirectoryQuery(bool active, Wow64DirectoryQuery query) {
    g_wow64QueryOverridden = active;
    g_wow64Query = query;
}

bool IsWow64() {
    Wow64DirectoryQuery getWow64Dir = g_wow64Query;
    if (!g_wow64QueryOverridden) {
        HMODULE kernel = GetModuleHandleW(L"kernel32.dll");
        if (!kernel) return false;
        getWow64Dir = reinterpret_cast<Wow64DirectoryQuery>(GetProcAddress(kernel, "GetSystemWow64DirectoryW"));
    }
    if (!getWow64Dir) return false;
    wchar_t folder[MAX_PATH];
    if (getWow64Dir(folder, MAX_PATH) != 0) return true;
    // 32-bit Windows has no such folder and says the call is not implemented.
    return GetLastError() != ERROR_CALL_NOT_IMPLEMENTED;
}

bool GetCommonFilesPath(std::wstring& path) {
    std::wstring folder;
    if (!KnownFolderWithSlash(CSIDL_PROGRAM_FILES_COMMON, folder)) return false;
    path = folder + kMakerFolder;
    return true;
}

bool GetProgramFilesPath(const wchar_t* subFolder, std::wstring& path) {
    std::wstring folder;
    if (!KnownFolderWithSlash(CSIDL_PROGRAM_FILES, folder)) return false;
    path = folder + kMakerFolder + (subFolder ? subFolder : L"") + L"\\";
    return true;
}
