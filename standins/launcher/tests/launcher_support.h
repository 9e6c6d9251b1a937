// What tests of the session launcher need of a machine root: the launcher
// registered, the command recorder installed where a launched program is
// looked for, what both wrote, and the launchers they started ended.
#pragma once
#include <shared/win32utils.h>

#include <platform/utf.h>
#include <platform/windows.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace launchertest {

// Runs a program to its end; its exit code.
inline int RunToEnd(const std::vector<std::string>& argv) {
    std::wstring line;
    for (const auto& a : argv) line += (line.empty() ? L"" : L" ") + platform::from_utf8(a);
    STARTUPINFOW si{};
    si.cb = sizeof si;
    PROCESS_INFORMATION pi{};
    if (!CreateProcessW(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi)) return -1;
    WaitForSingleObject(pi.hProcess, INFINITE);
    DWORD code = DWORD(-1);
    GetExitCodeProcess(pi.hProcess, &code);
    CloseHandle(pi.hThread);
    CloseHandle(pi.hProcess);
    return int(code);
}

inline bool RegisterLauncher() { return RunToEnd({SESSION_LAUNCHER_PROGRAM, "-RegServer"}) == 0; }

// Puts the recorder in the machine under a Windows program path ("C:\...").
inline void InstallRecorderAs(const std::string& driveC, const std::wstring& windowsPath) {
    std::string target = driveC + "/" + platform::to_utf8(windowsPath.substr(3));
    for (auto& c : target)
        if (c == '\\') c = '/';
    if (target.size() > 4 && target.compare(target.size() - 4, 4, ".exe") == 0) target.resize(target.size() - 4);
    std::filesystem::create_directories(std::filesystem::path(target).parent_path());
    std::filesystem::copy_file(COMMAND_RECORDER_PROGRAM, target, std::filesystem::copy_options::overwrite_existing);
}

// The launcher registered and the recorder standing where the HAL service
// looks for the calibrator.
inline bool InstallLauncherAndCalibratorRecorder(const std::string& driveC) {
    std::wstring folder;
    if (!RegisterLauncher() || !GetCommonFilesX86Path(folder)) return false;
    InstallRecorderAs(driveC, folder + L"KirnScannerCalibrator.exe");
    return true;
}

inline std::string ReadMachineFile(const std::string& driveC, const std::string& relative) {
    std::ifstream f(driveC + "/" + relative);
    std::stringstream ss;
    ss << f.rdbuf();
    return ss.str();
}
// The recorder's lines, one per run.
inline std::string Recorded(const std::string& driveC) { return ReadMachineFile(driveC, "Log/Recorded.txt"); }
// Whether the recorder has written at least one whole line.
inline bool LineRecorded(const std::string& driveC) {
    const std::string text = Recorded(driveC);
    return !text.empty() && text.back() == '\n';
}
inline std::string LauncherLog(const std::string& driveC) { return ReadMachineFile(driveC, "Log/SessionLauncher.log"); }

// Launched programs run in their own time.
inline bool WaitFor(const std::function<bool()>& condition) {
    for (int i = 0; i < 1500; ++i) {
        if (condition()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return condition();
}

// Ends every launcher that served the root, by the process id it logged: one
// started for a client would otherwise outlive the test by its idle time.
inline void EndLaunchers(const std::string& driveC) {
    const std::string log = LauncherLog(driveC);
    const std::string mark = ") in process ";
    for (size_t at = log.find(mark); at != std::string::npos; at = log.find(mark, at + 1)) {
        const DWORD pid = DWORD(std::stoul(log.substr(at + mark.size())));
        HANDLE process = OpenProcess(SYNCHRONIZE | PROCESS_TERMINATE, FALSE, pid);
        if (!process) continue;
        if (WaitForSingleObject(process, 0) == WAIT_TIMEOUT) TerminateProcess(process, 0);
        WaitForSingleObject(process, 10000);
        CloseHandle(process);
    }
}

}  // namespace launchertest
