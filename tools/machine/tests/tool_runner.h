// Test fixture for the machine tool: a private machine root per test, the
// built program run as a child with its output captured, and small registry
// and file helpers.
#pragma once
#include <platform/windows.h>

#include <string>
#include <vector>

#include "test_root.h"

struct ToolResult {
    int code = -1;
    std::string out;
    std::string err;
};

class MachineToolTest : public RootedTest {
protected:
    void TearDown() override;

    // Runs `machine ARGS...` with PLATFORM_ROOT set to this test's root, in
    // the folder cwd when one is given.
    // A fresh root is first made with `machine init`, unless ARGS are init.
    ToolResult run(const std::vector<std::string>& args, const std::string& cwd = {});
    ToolResult spawn_tool(const std::vector<std::string>& args, const std::string& cwd);
    // The Linux path of a file under drive_c ("Windows/System32/x.so").
    std::string drive_c(const std::string& relative) const { return root() + "/drive_c/" + relative; }

    // A string value under HKLM, or "<missing>".
    static std::wstring reg_string(const std::wstring& key, const wchar_t* name);
    static bool reg_dword(const std::wstring& key, const wchar_t* name, DWORD* value);
    static bool key_exists(const std::wstring& key);

    static std::string read_file(const std::string& path);
    static void write_file(const std::string& path, const std::string& text);
    static bool file_exists(const std::string& path);

    // Whether `machine install` said it installed the 32-bit deliverables
    // 32-bit (the kernel runs 32-bit programs and the 32-bit build is there);
    // *why is its line saying which layout and why.
    static bool InstalledThirtyTwoBit(const ToolResult& installed, std::string* why);
    // A program of the 32-bit build beside the 64-bit one (build/i386/bin).
    static std::string Program32(const std::string& program64);

    // Serials attached through the tool; detached again at tear-down.
    std::vector<std::string> attached_;
    bool machine_started_ = false;
};
