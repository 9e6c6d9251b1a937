// Running the machine tool as a child process and the helpers its tests share.
#include "tool_runner.h"

#include <platform/utf.h>
#include <platform/winsvc.h>

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <fstream>
#include <spawn.h>
#include <sstream>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

// Starts the tool with posix_spawn, waits for it to end, and returns its exit code with both
// output streams, which are captured in files under the test's root. Tests go through run, which
// makes a fresh root with init when needed and then hands over to spawn_tool for the process work.
// The registry helpers instead read HKLM from the test process itself, so they check the tool's
// effects without relying on its output. The child inherits this environment.
extern char** environ;

// Scanners are detached while the machine may still be running, then the machine is stopped, and
// the base class goes last because the earlier steps still use the root.
void MachineToolTest::TearDown() {
    for (const auto& serial : attached_) run({"detach-scanner", "--serial", serial});
    if (machine_started_) {
        EXPECT_TRUE(PlatformStopMachine()) << GetLastError();
    }
    RootedTest::TearDown();
}

ToolResult MachineToolTest::run(const std::vector<std::string>& args, const std::string& cwd) {
    // The tool works only on a root its init made, so a test's root is made
    // as a user makes one before its first other command.
    const bool fresh = !file_exists(root() + "/drive_c/Windows/System32");
    const bool other_root = std::find(args.begin(), args.end(), "--root") != args.end();
    // A command naming its own --root does not need this root made, and init must not be preceded
    // by another init.
    if (fresh && !other_root && !args.empty() && args[0] != "init") {
        // Calls spawn_tool rather than run to avoid recursion. EXPECT is used because ASSERT
        // cannot return from a function with a result; the requested command runs even if init
        // failed.
        const ToolResult init = spawn_tool({"init"}, {});
        EXPECT_EQ(init.code, 0) << init.err;
    }
    return spawn_tool(args, cwd);
}

// The output files have fixed names and are truncated by each call, so two calls on the same root
// must not overlap.
ToolResult MachineToolTest::spawn_tool(const std::vector<std::string>& args, const std::string& cwd) {
    const std::string out_file = root() + "/tool.out", err_file = root() + "/tool.err";
    std::vector<std::string> argv_text{MACHINE_TOOL};
    argv_text.insert(argv_text.end(), args.begin(), args.end());
    // These pointers refer into argv_text, which must not change until the spawn is done. The list
    // must end with a null pointer.
    std::vector<char*> argv;
    for (auto& a : argv_text) argv.push_back(a.data());
    argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, out_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&actions, 2, err_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    // File actions run in the order they were added, so the output files are opened before the
    // folder changes.
    if (!cwd.empty()) posix_spawn_file_actions_addchdir_np(&actions, cwd.c_str());
    pid_t pid = 0;
    ToolResult r;
    int rc = posix_spawn(&pid, MACHINE_TOOL, &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // r still has its default code of -1 here, which no finished child can produce.
    if (rc != 0) {
        ADD_FAILURE() << "cannot start " << MACHINE_TOOL;
        return r;
    }
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    // A child killed by a signal gets the shell's form of code: SIGSEGV (11) gives 139.
    r.code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    r.out = read_file(out_file);
    r.err = read_file(err_file);
    return r;
}

// Any failure gives "<missing>": an absent key or value, a value that is not a string, or one too
// long for the buffer.
std::wstring MachineToolTest::reg_string(const std::wstring& key, const wchar_t* name) {
    wchar_t buf[2048];
    DWORD size = sizeof buf;
    if (RegGetValueW(HKEY_LOCAL_MACHINE, key.c_str(), name, RRF_RT_REG_SZ, nullptr, buf, &size) != ERROR_SUCCESS)
        return L"<missing>";
    return buf;
}

bool MachineToolTest::reg_dword(const std::wstring& key, const wchar_t* name, DWORD* value) {
    DWORD size = sizeof *value;
    return RegGetValueW(HKEY_LOCAL_MACHINE, key.c_str(), name, RRF_RT_REG_DWORD, nullptr, value, &size) ==
           ERROR_SUCCESS;
}

bool MachineToolTest::key_exists(const std::wstring& key) {
    HKEY h = nullptr;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, key.c_str(), 0, KEY_READ, &h) != ERROR_SUCCESS) return false;
    RegCloseKey(h);
    return true;
}

// A file that cannot be opened reads as empty, so a test can poll a log before its writer has
// created it.
std::string MachineToolTest::read_file(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

void MachineToolTest::write_file(const std::string& path, const std::string& text) {
    std::ofstream f(path, std::ios::binary | std::ios::trunc);
    f << text;
}

// True for folders as well, which run relies on when it looks for System32.
bool MachineToolTest::file_exists(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0;
}

bool MachineToolTest::InstalledThirtyTwoBit(const ToolResult& installed, std::string* why) {
    std::istringstream lines(installed.out);
    for (std::string line; std::getline(lines, line);) {
        // The first line with this marker decides the answer; later ones are not looked at.
        if (line.find(": installing ") == std::string::npos) continue;
        *why = line;
        return line.find(": installing the 32-bit deliverables 32-bit") != std::string::npos;
    }
    *why = "machine install did not say which layout it installed";
    return false;
}

// Drops the file name, bin and the build folder, then enters the sibling i386 build:
// /src/build/x64/bin/tool becomes /src/build/i386/bin/tool.
std::string MachineToolTest::Program32(const std::string& program64) {
    const size_t slash = program64.rfind('/');
    const std::string bin = program64.substr(0, slash);  // <build>/bin
    const std::string build = bin.substr(0, bin.rfind('/'));
    return build.substr(0, build.rfind('/')) + "/i386/bin/" + program64.substr(slash + 1);
}
