// A machine root with the session launcher registered as a local server and
// the command recorder installed where a launched program is looked for.
#pragma once
#include "test_root.h"

#include <platform/utf.h>
#include <platform/windows.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

namespace launchertest {

class LauncherMachine : public RootedTest {
protected:
    void SetUp() override {
        RootedTest::SetUp();
        ASSERT_EQ(Run({SESSION_LAUNCHER_PROGRAM, "-RegServer"}), 0);
    }
    void TearDown() override {
        // A launcher started for this test ends by itself once idle; it must
        // not outlive the root it serves.
        EndLaunchers();
        RootedTest::TearDown();
    }

    // Runs a program to its end; its exit code.
    static int Run(const std::vector<std::string>& argv) {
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

    // Puts the recorder in the machine under a Windows program path.
    void InstallRecorderAs(const std::wstring& windowsPath) {
        std::string target = drive_c() + "/" + platform::to_utf8(windowsPath.substr(3));
        for (auto& c : target)
            if (c == '\\') c = '/';
        if (target.size() > 4 && target.compare(target.size() - 4, 4, ".exe") == 0) target.resize(target.size() - 4);
        std::filesystem::create_directories(std::filesystem::path(target).parent_path());
        std::filesystem::copy_file(COMMAND_RECORDER_PROGRAM, target,
                                   std::filesystem::copy_options::overwrite_existing);
    }

    std::string ReadFile(const std::string& relative) const {
        std::ifstream f(drive_c() + "/" + relative);
        std::stringstream ss;
        ss << f.rdbuf();
        return ss.str();
    }
    std::string Recorded() const { return ReadFile("Log/Recorded.txt"); }
    std::string LauncherLog() const { return ReadFile("Log/SessionLauncher.log"); }

    // The recorder's lines arrive once the launched process has run.
    bool WaitFor(const std::function<bool()>& condition) const {
        for (int i = 0; i < 1500; ++i) {
            if (condition()) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return condition();
    }

    // Every launcher that served this root, by the process id it logged.
    void EndLaunchers() {
        const std::string log = LauncherLog();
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
};

}  // namespace launchertest
