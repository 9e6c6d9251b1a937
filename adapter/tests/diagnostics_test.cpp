// The adapter's diagnostics listener through the exports: once a device open
// has started it, it keeps the adapter's lines flowing to the emitter until
// the last open device is closed, whatever the opens in between answer.
#include "adapter_fixture.h"

#include <platform/devicebus.h>
#include <platform/utf.h>

#include <filesystem>
#include <fstream>

namespace adaptertest {
namespace {

class AdapterDiagnostics : public AdapterTest {
protected:
    // The diagnostics server as installed, with the adapter's error lines on.
    void EnableAdapterErrorLines() {
        HMODULE library = LoadLibraryW(platform::from_utf8(DIAGCONFIG_LIBRARY).c_str());
        ASSERT_NE(library, nullptr);
        auto reg = reinterpret_cast<HRESULT(STDAPICALLTYPE*)()>(GetProcAddress(library, "DllRegisterServer"));
        ASSERT_NE(reg, nullptr);
        EXPECT_EQ(reg(), S_OK);
        FreeLibrary(library);
        const std::wstring emitter = platform::from_utf8(EMITTER_LIBRARY);
        ASSERT_EQ(RegSetKeyValueW(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Lumeran\\Diagnostics", L"EmitterPath", REG_SZ,
                                  emitter.c_str(), DWORD((emitter.size() + 1) * sizeof(wchar_t))),
                  ERROR_SUCCESS);
        const std::string folder = drive_c() + "/ProgramData/Lumeran/Diagnostics";
        std::filesystem::create_directories(folder);
        std::ofstream(folder + "/DiagConfig.ini") << "[Lumeran.PX4820]\nPX4820 LLD API=1\n";
        std::filesystem::create_directories(drive_c() + "/Log");
    }
    // How many times the log holds the line a call without a handle writes.
    size_t HandlelessLines() const {
        const std::string log = simtest::slurp(drive_c() + "/Log/Diagnostics.log");
        const std::string line = "LockScannerClass failed because pvDevHandle";
        size_t n = 0;
        for (size_t at = log.find(line); at != std::string::npos; at = log.find(line, at + 1)) ++n;
        return n;
    }
};

TEST_F(AdapterDiagnostics, AFailedOpenKeepsTheListenerAndTheLastCloseEndsIt) {
    const std::wstring path = StartMachine();
    EnableAdapterErrorLines();
    long code = 0;
    EXPECT_EQ(Open(platform::usb_interface_path(0x0F3C, 0x0A21, L"ADAPT99"), &code), nullptr);
    EXPECT_EQ(code, 0x8000);
    // With no device open the adapter still logs: the listener runs on.
    EXPECT_EQ(Status(nullptr), -1);
    EXPECT_TRUE(Eventually([&] { return HandlelessLines() == 1; }, 15000)) << HandlelessLines();

    void* handle = Open(path);
    ASSERT_NE(handle, nullptr);
    EXPECT_EQ(Status(nullptr), -1);
    EXPECT_TRUE(Eventually([&] { return HandlelessLines() == 2; }, 15000)) << HandlelessLines();
    EXPECT_EQ(Close(handle), 0);
    // The close of the last device ended the listener: nothing more is logged.
    EXPECT_EQ(Status(nullptr), -1);
    EXPECT_EQ(HandlelessLines(), 2u);
}

// Unloaded by its caller after a failed open, the library stays with its
// listener (no unload could end the listener safely): loaded again, it goes
// on logging, and the close of its next device ends the listener.
TEST_F(AdapterDiagnostics, AnUnloadAfterAFailedOpenLeavesTheListenerRunning) {
    const std::wstring path = StartMachine();
    EnableAdapterErrorLines();
    long code = 0;
    EXPECT_EQ(Open(platform::usb_interface_path(0x0F3C, 0x0A21, L"ADAPT99"), &code), nullptr);
    ASSERT_TRUE(FreeLibrary(adapter_));
    adapter_ = LoadLibraryW(platform::from_utf8(ADAPTER_LIBRARY).c_str());
    ASSERT_NE(adapter_, nullptr);
    control_ = reinterpret_cast<ControlFn>(GetProcAddress(adapter_, "Control"));
    ASSERT_NE(control_, nullptr);
    EXPECT_EQ(Status(nullptr), -1);
    EXPECT_TRUE(Eventually([&] { return HandlelessLines() == 1; }, 15000)) << HandlelessLines();
    void* handle = Open(path);
    ASSERT_NE(handle, nullptr);
    EXPECT_EQ(Close(handle), 0);
    EXPECT_EQ(Status(nullptr), -1);
    EXPECT_EQ(HandlelessLines(), 1u);
}

}  // namespace
}  // namespace adaptertest
