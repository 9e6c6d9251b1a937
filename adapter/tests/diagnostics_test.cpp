// The adapter's diagnostics listener through the exports: once a device open
// has started it, it keeps the adapter's lines flowing to the emitter until
// the last open device is closed, whatever the opens in between answer.
#include "adapter_fixture.h"

#include <platform/devicebus.h>
#include <platform/utf.h>

#include "request_builder.h"

#include <filesystem>
#include <fstream>
#include <vector>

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
    // The diagnostics server as installed, with the given configuration
    // lines for the adapter.
    void EnableAdapterLines(const std::string& lines) {
        EnableAdapterErrorLines();
        std::ofstream(drive_c() + "/ProgramData/Lumeran/Diagnostics/DiagConfig.ini") << "[Lumeran.PX4820]\n" << lines;
    }
    std::string LogText() const { return simtest::slurp(drive_c() + "/Log/Diagnostics.log"); }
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

// A diagnostics configuration that turns on the traces of the adapter's
// features and their data features gets, on each traced operation's exit,
// what it handed back: the export's and the device object's Read (the
// buffer's first byte, the size, the metadata, the boundary), the metadata
// a read built, a sensor's state and the firmware version. The settings
// object's lines come under the name the configuration knows it by.
TEST_F(AdapterDiagnostics, TracedOperationsLogWhatTheyHandBackUnderTheirFeatures) {
    const std::wstring path = StartMachine();
    EnableAdapterLines(
        "PX4820 LLD API=4\nPX4820 LLD API.Data=4\nKirn Merak OEM LLD=4\nKirn Merak OEM LLD.Data=4\n"
        "CScannerSettings_MK_OEM LLD settings=1\n");
    void* handle = Open(path);
    ASSERT_NE(handle, nullptr);
    settings_test::StreamChoice gray;
    gray.stream = L"Gray1";
    gray.resolution = L"100";
    ASSERT_EQ(Call(handle, ccSetScannerCurrentString, settings_test::BuildRequest(gray).c_str()).code, 0);
    // A frame above the top of the page is corrected, and says so.
    settings_test::StreamChoice above = gray;
    above.frame = L"<Top>-5</Top><Left>0</Left><Width>8500</Width><Length>11000</Length>";
    ASSERT_EQ(Call(handle, ccSetScannerCurrentString, settings_test::BuildRequest(above).c_str()).code, 0x800C);
    ASSERT_EQ(Lock(handle, 1000), 0);
    DWORD present = 7;
    size_t size = sizeof present;
    ASSERT_EQ(Call(handle, ccPollSensor, L"//Item[@ID=\"PaperPresentADF\"]", false, nullptr, 0, &present, &size).code,
              0);
    ASSERT_NE(present, 7u);
    const Answer firmware = Call(handle, ccGetFirmwareVersion, nullptr, true);
    ASSERT_EQ(firmware.code, 0);
    ASSERT_FALSE(firmware.out.empty());

    // The page, read to the end of the session.
    std::vector<BYTE> buffer(1 << 20), lastData;
    std::wstring lastMeta;
    DWORD boundary = 0;
    size_t reads = 0;
    do {
        size_t got = buffer.size();
        BSTR meta = nullptr;
        ASSERT_TRUE(read_(handle, buffer.data(), &got, &meta, &boundary));
        lastMeta = meta ? meta : L"";
        SysFreeString(meta);
        lastData.assign(buffer.begin(), buffer.begin() + got);
        ++reads;
    } while (boundary != 6 && reads < 100);
    ASSERT_EQ(boundary, 6u);

    const std::string meta = platform::to_utf8(lastMeta);
    const std::string read = "Read: *pbyBufferOut = " + std::to_string(lastData.empty() ? 0 : int(lastData[0])) +
                             ", *pstActualSizeOut = " + std::to_string(lastData.size()) + ", *pstrMetaOut = \r\n" +
                             meta + "\r\n, *pdwBoundary = 6";
    const std::string version = platform::to_utf8(firmware.out);
    const std::vector<std::string> expected = {
        "PX4820.PX4820 LLD API.Data " + read,
        "PX4820.Kirn Merak OEM LLD.Data " + read,
        "PX4820.Kirn Merak OEM LLD.Data GenerateMetaData: *pstrMetaData = \r\n" + meta,
        "PX4820.Kirn Merak OEM LLD.Data PollSensor: *pulState = " + std::to_string(present),
        "PX4820.Kirn Merak OEM LLD.Data GetFirmwareVersion: *pstrOut = \r\n" + version,
        "PX4820.CScannerSettings_MK_OEM LLD settings SetCurrent failed because of bad Frame.Top value",
    };
    for (const std::string& line : expected) {
        SCOPED_TRACE(line.substr(0, 120));
        EXPECT_TRUE(Eventually([&] { return LogText().find(line) != std::string::npos; }, 15000)) << LogText().substr(0, 4000);
    }
    // Each read's exit says what it handed back, on both features.
    const std::string log = LogText();
    for (const std::string feature :
         {"PX4820.PX4820 LLD API.Data Read: *pbyBufferOut", "PX4820.Kirn Merak OEM LLD.Data Read: *pbyBufferOut"}) {
        size_t n = 0;
        for (size_t at = log.find(feature); at != std::string::npos; at = log.find(feature, at + 1)) ++n;
        EXPECT_EQ(n, reads) << feature;
    }
    EXPECT_EQ(Close(handle), 0);
}

}  // namespace
}  // namespace adaptertest
