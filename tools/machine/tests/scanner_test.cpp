// machine attach-scanner / detach-scanner: the simulated scanner becomes
// visible to SetupAPI with the installer's class key values, numbered
// friendly names for a second scanner of the model, values of the HAL
// server's registration left alone, and detaching makes it disappear.
#include <platform/devicebus.h>
#include <platform/setupapi.h>
#include <platform/utf.h>

#include <filesystem>

#include "tool_runner.h"

namespace {

// The present still-image interfaces as SetupAPI lists them.
std::vector<std::wstring> present_interfaces() {
    std::vector<std::wstring> out;
    HDEVINFO set = SetupDiGetClassDevsW(&platform::kStillImageClassGuid, nullptr, nullptr,
                                        DIGCF_PRESENT | DIGCF_DEVICEINTERFACE);
    if (set == INVALID_HANDLE_VALUE) return out;
    SP_DEVICE_INTERFACE_DATA itf{};
    // SetupAPI recognises the structure by its size field and refuses the call when it is not set.
    itf.cbSize = sizeof itf;
    // The enumeration reports its end by failing for the first index past the last interface,
    // which ends the loop.
    for (DWORD i = 0; SetupDiEnumDeviceInterfaces(set, nullptr, &platform::kStillImageClassGuid, i, &itf); ++i) {
        DWORD needed = 0;
        // The path has variable length, so the first call passes no buffer and is expected to
        // fail; it is made only to learn the size in needed.
        SetupDiGetDeviceInterfaceDetailW(set, &itf, nullptr, 0, &needed, nullptr);
        std::vector<BYTE> buf(needed);
        auto* detail = reinterpret_cast<SP_DEVICE_INTERFACE_DETAIL_DATA_W*>(buf.data());
        // cbSize is the size of the fixed structure, not of the buffer, whose length goes in as a
        // separate argument.
        detail->cbSize = sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_W);
        if (SetupDiGetDeviceInterfaceDetailW(set, &itf, detail, needed, nullptr, nullptr))
            out.emplace_back(detail->DevicePath);
    }
    SetupDiDestroyDeviceInfoList(set);
    return out;
}

// Finds the device path whose serial part equals serial. The # signs on both sides make the match
// exact: SN1 is not found in a path with #SN1001#. An empty result means the scanner is not
// present, which the tests use to check that it has gone.
std::wstring interface_of(const std::string& serial) {
    for (const auto& p : present_interfaces())
        if (p.find(L"#" + platform::from_utf8(serial) + L"#") != std::wstring::npos) return p;
    return {};
}

class Scanners : public MachineToolTest {
protected:
    // Adds the serial to attached_ only when the tool succeeded, and detach() takes it out again
    // on the same condition, so the list holds the scanners that are attached at the moment.
    ToolResult attach(const std::string& serial, std::vector<std::string> extra = {}) {
        std::vector<std::string> args{"attach-scanner", "--serial", serial};
        args.insert(args.end(), extra.begin(), extra.end());
        ToolResult r = run(args);
        if (r.code == 0) attached_.push_back(serial);
        return r;
    }
    ToolResult detach(const std::string& serial) {
        ToolResult r = run({"detach-scanner", "--serial", serial});
        if (r.code == 0) std::erase(attached_, serial);
        return r;
    }
};

TEST_F(Scanners, AttachedScannerIsPresentWithTheInstallersClassKeyValues) {
    ToolResult r = attach("SN1001");
    ASSERT_EQ(r.code, 0) << r.out << r.err;

    const std::wstring path = interface_of("SN1001");
    ASSERT_FALSE(path.empty()) << "SetupAPI does not list the scanner";
    // The key path is derived while the scanner is present and kept, because interface_of() finds
    // nothing after the detach and the key is still read then.
    const std::wstring key = platform::device_class_key_path(path);
    ASSERT_FALSE(key.empty());
    EXPECT_NE(r.out.find(platform::to_utf8(key)), std::string::npos) << r.out;

    EXPECT_EQ(reg_string(key, L"SymbolicName"), path);
    EXPECT_EQ(reg_string(key, L"FriendlyName"), L"Quorval Paxline 4820");
    EXPECT_EQ(reg_string(key, L"HAL_MODEL"), L"PX4820");
    EXPECT_EQ(reg_string(key, L"Vendor"), L"Quorval Incorporated");
    EXPECT_EQ(reg_string(key, L"TWAIN_DS_PATH"), L"C:\\Windows\\twain_32\\Lumeran\\PX4820.ds");
    EXPECT_EQ(reg_string(key, L"TWAIN_64_PATH"), L"C:\\Windows\\twain_64\\Lumeran\\PX4820.ds");
    // Starts at a value the installer does not write, so the 0 compared below must have come from
    // the registry.
    DWORD uninstalled = 99;
    EXPECT_TRUE(reg_dword(key, L"Uninstalled", &uninstalled));
    EXPECT_EQ(uninstalled, 0u);
    // The HAL server's registration writes these; the installer does not.
    EXPECT_EQ(reg_string(key, L"HAL_CLSID"), L"<missing>");
    EXPECT_EQ(reg_string(key, L"INPROC_CLSID"), L"<missing>");

    // status lists it.
    ToolResult s = run({"status"});
    EXPECT_EQ(s.code, 0) << s.err;
    EXPECT_NE(s.out.find(platform::to_utf8(path)), std::string::npos) << s.out;

    ToolResult d = detach("SN1001");
    ASSERT_EQ(d.code, 0) << d.out << d.err;
    EXPECT_TRUE(interface_of("SN1001").empty());
    // The class key stays for the next attach, as an installed device's does.
    EXPECT_EQ(reg_string(key, L"HAL_MODEL"), L"PX4820");
}

TEST_F(Scanners, SecondScannerOfTheModelGetsANumberedName) {
    ASSERT_EQ(attach("SNA").code, 0);
    ToolResult r = attach("SNB");
    ASSERT_EQ(r.code, 0) << r.err;
    const std::wstring a = platform::device_class_key_path(interface_of("SNA"));
    const std::wstring b = platform::device_class_key_path(interface_of("SNB"));
    ASSERT_FALSE(a.empty());
    ASSERT_FALSE(b.empty());
    EXPECT_NE(a, b);
    EXPECT_EQ(reg_string(a, L"FriendlyName"), L"Quorval Paxline 4820");
    EXPECT_EQ(reg_string(b, L"FriendlyName"), L"Quorval Paxline 4820 #2");
    // The exact number also shows that no scanner from elsewhere is visible to the test.
    EXPECT_EQ(present_interfaces().size(), 2u);
}

// The second attach passes no name. Finding the custom one afterwards, along with a HAL_CLSID
// written from outside, shows that a reattach keeps the existing key's values instead of writing
// the defaults again.
TEST_F(Scanners, ReattachKeepsTheInstalledNameAndTheHalServersValues) {
    ASSERT_EQ(attach("SN7", {"--friendly-name", "Front desk scanner"}).code, 0);
    const std::wstring key = platform::device_class_key_path(interface_of("SN7"));
    ASSERT_FALSE(key.empty());
    EXPECT_EQ(reg_string(key, L"FriendlyName"), L"Front desk scanner");
    const wchar_t clsid[] = L"{11111111-2222-3333-4444-555555555555}";
    // REG_SZ data is measured in bytes with its terminator. sizeof on the array gives that, 39
    // wide characters, where a pointer would give only its own size.
    ASSERT_EQ(RegSetKeyValueW(HKEY_LOCAL_MACHINE, key.c_str(), L"HAL_CLSID", REG_SZ, clsid, sizeof clsid),
              ERROR_SUCCESS);
    ASSERT_EQ(detach("SN7").code, 0);

    ASSERT_EQ(attach("SN7").code, 0);
    EXPECT_EQ(platform::device_class_key_path(interface_of("SN7")), key);
    EXPECT_EQ(reg_string(key, L"FriendlyName"), L"Front desk scanner");
    EXPECT_EQ(reg_string(key, L"HAL_CLSID"), clsid);
}

TEST_F(Scanners, SheetsReachTheSimulatedScanner) {
    // An image named relative to the caller's folder, which the daemon does
    // not share.
    const std::string folder = root() + "/images";
    std::filesystem::create_directories(folder);
    // A binary grey PGM: 4 by 4 pixels with one byte each, hence the 16 bytes after the header.
    write_file(folder + "/page.pgm", "P5\n4 4\n255\n" + std::string(16, '\x80'));
    std::vector<std::string> args{"attach-scanner", "--serial", "SNP", "--sheets", "chart", "blank:a4",
                                  "page.pgm@2x3in"};
    // Calls run() directly because attach() cannot pass a working folder, so the serial is
    // recorded by hand below.
    ToolResult r = run(args, folder);
    ASSERT_EQ(r.code, 0) << r.err;
    attached_.push_back("SNP");
    // scannersim beside the tool answers for its daemon.
    const std::string tool = MACHINE_TOOL;
    const std::string sim = tool.substr(0, tool.rfind('/')) + "/scannersim";
    const std::string out = root() + "/sim.out";
    // The quotes keep paths with blanks whole for the shell. Error output goes to the same file,
    // so the assertion can show why the command failed.
    const std::string cmd = "'" + sim + "' status --serial SNP > '" + out + "' 2>&1";
    ASSERT_EQ(std::system(cmd.c_str()), 0) << read_file(out);
    // Three sheets were given, chart, blank:a4 and page.pgm, so a tray of 3 means the relative
    // image was found too.
    EXPECT_NE(read_file(out).find("tray=3"), std::string::npos) << read_file(out);
}

TEST_F(Scanners, AttachingTheSameSerialTwiceFails) {
    ASSERT_EQ(attach("SNX").code, 0);
    ToolResult r = run({"attach-scanner", "--serial", "SNX"});
    EXPECT_EQ(r.code, 1);
    EXPECT_NE(r.err.find("attached already"), std::string::npos) << r.err;
    // The refused attempt must neither add a second interface nor remove the first.
    EXPECT_EQ(present_interfaces().size(), 1u);
}

TEST_F(Scanners, BadSheetEndsTheDaemonAndTheAttachFails) {
    ToolResult r = run({"attach-scanner", "--serial", "SNS", "--sheets", "no-such-file.png@letter"});
    EXPECT_EQ(r.code, 1);
    EXPECT_NE(r.err.find("scannersim ended with code"), std::string::npos) << r.err;
    // Why, in its own words, not only in its log.
    EXPECT_NE(r.err.find("cannot open image file"), std::string::npos) << r.err;
    // A failed attach must leave no device behind, or the next listing would show a scanner with
    // no daemon to answer for it.
    EXPECT_TRUE(interface_of("SNS").empty());
}

// The message must repeat the serial that was asked for, so the check covers the text as well as
// the exit code.
TEST_F(Scanners, DetachingAnAbsentScannerFails) {
    ToolResult r = run({"detach-scanner", "--serial", "SN404"});
    EXPECT_EQ(r.code, 1);
    EXPECT_NE(r.err.find("no scanner with serial SN404"), std::string::npos) << r.err;
}

}  // namespace
