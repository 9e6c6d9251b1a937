// Finding the scanner among the attached still-image devices: none, one and
// two scanners of the model attached by the machine tool, a detached one,
// the friendly-name list with the numbered devices' profile files, and the
// retries when the HAL server's values are missing.
#include "px4820_scanner.h"

#include <platform/devicebus.h>
#include <platform/files.h>
#include <platform/registry.h>

#include <filesystem>
#include <fstream>

#include "tool_runner.h"

namespace {

// The plug-in object with its pauses counted instead of slept.
class CountingScanner : public CPX4820_Scanner {
public:
    int pauses = 0;

protected:
    void RetryPause(DWORD milliseconds) override {
        EXPECT_EQ(milliseconds, 500u);
        ++pauses;
    }
};

const wchar_t kModel[] = L"Quorval Paxline 4820";

class Discovery : public MachineToolTest {
protected:
    void SetUp() override {
        MachineToolTest::SetUp();
        scanner_ = platform::ComPtr<CountingScanner>(new CountingScanner);
    }
    void TearDown() override {
        scanner_.Reset();
        MachineToolTest::TearDown();
    }

    // Attaches a scanner; with `halValues` also the two class ids that the
    // HAL server registers in the class key.
    std::wstring attach(const std::string& serial, bool halValues = true) {
        ToolResult r = run({"attach-scanner", "--serial", serial});
        EXPECT_EQ(r.code, 0) << r.out << r.err;
        if (r.code != 0) return {};
        attached_.push_back(serial);
        const std::wstring key = class_key(serial);
        if (halValues) {
            const wchar_t clsid[] = L"{11111111-2222-3333-4444-555555555555}";
            for (const wchar_t* name : {L"INPROC_CLSID", L"HAL_CLSID"})
                EXPECT_EQ(RegSetKeyValueW(HKEY_LOCAL_MACHINE, key.c_str(), name, REG_SZ, clsid, sizeof clsid),
                          ERROR_SUCCESS);
        }
        return key;
    }
    void detach(const std::string& serial) {
        ToolResult r = run({"detach-scanner", "--serial", serial});
        EXPECT_EQ(r.code, 0) << r.err;
        std::erase(attached_, serial);
    }
    static std::wstring class_key(const std::string& serial) {
        return platform::device_class_key_path(
            platform::usb_interface_path(0x0F3C, 0x0A21, std::wstring(serial.begin(), serial.end())));
    }
    static void set_text(const std::wstring& key, const wchar_t* name, const std::wstring& text) {
        EXPECT_EQ(RegSetKeyValueW(HKEY_LOCAL_MACHINE, key.c_str(), name, REG_SZ, text.c_str(),
                                  DWORD((text.size() + 1) * sizeof(WCHAR))),
                  ERROR_SUCCESS);
    }
    std::string profile(const std::string& name) const {
        return drive_c("Program Files/Lumeran/Tapflow 4.0/Profiles/" + name + ".tf");
    }
    LONG installed() {
        LONG status = -1;
        EXPECT_EQ(scanner_->IsInstalled(&status), S_OK);
        return status;
    }
    std::wstring friendly_name() {
        BSTR b = nullptr;
        EXPECT_EQ(scanner_->FriendlyName(&b), S_OK);
        std::wstring text = b ? b : L"<null>";
        SysFreeString(b);
        return text;
    }
    _TFSTATUS command(_TFSCANCOMMAND cmd, LONG value = 0) {
        _TFSCANINFO info{};
        info.Value = value;
        _TFSTATUS status = TFHARDWARE_STATUS_SYSTEMSTOP;
        EXPECT_EQ(scanner_->ScanCommand(cmd, &info, &status), S_OK);
        return status;
    }

    platform::ComPtr<CountingScanner> scanner_;
};

TEST_F(Discovery, NoScannerIsNotInstalledAndListsNoName) {
    EXPECT_EQ(installed(), 0);
    EXPECT_TRUE(scanner_->DataSourcePath().empty());
    EXPECT_EQ(command(TFSCAN_PUT_LIST_IN_FRIENDLY_NAME), TFHARDWARE_STATUS_OK);
    EXPECT_EQ(friendly_name(), L"");
    EXPECT_EQ(scanner_->pauses, 0);
}

TEST_F(Discovery, OneStartedScannerIsFoundWithItsDataSourcePath) {
    const std::wstring key = attach("SN1");
    ASSERT_FALSE(key.empty());
    EXPECT_EQ(installed(), 1);
    EXPECT_EQ(scanner_->DataSourcePath(), reg_string(key, L"TWAIN_DS_PATH"));
    EXPECT_EQ(scanner_->DataSourcePath(), L"C:\\Windows\\twain_32\\Lumeran\\PX4820.ds");
    EXPECT_EQ(scanner_->pauses, 0);

    // Another name selects nothing, and forgets the path found before.
    set_text(key, L"FriendlyName", L"Front desk");
    EXPECT_EQ(installed(), 0);
    EXPECT_TRUE(scanner_->DataSourcePath().empty());
    // The name compares without regard to case.
    set_text(key, L"FriendlyName", L"QUORVAL paxline 4820");
    EXPECT_EQ(installed(), 1);
}

TEST_F(Discovery, MissingHalServerValuesCostSixAttemptsAndKeepThePathRead) {
    const std::wstring key = attach("SN1", false);
    ASSERT_FALSE(key.empty());
    EXPECT_EQ(installed(), 1);
    EXPECT_EQ(scanner_->pauses, 5);
    EXPECT_EQ(scanner_->DataSourcePath(), L"C:\\Windows\\twain_32\\Lumeran\\PX4820.ds");

    // A class key without a name: six attempts at the name, and no match.
    scanner_->pauses = 0;
    HKEY k = nullptr;
    ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, key.c_str(), 0, KEY_SET_VALUE, &k), ERROR_SUCCESS);
    EXPECT_EQ(RegDeleteValueW(k, L"FriendlyName"), ERROR_SUCCESS);
    RegCloseKey(k);
    EXPECT_EQ(installed(), 0);
    EXPECT_EQ(scanner_->pauses, 5);
}

TEST_F(Discovery, DetachedScannerIsNotStartedButStillListed) {
    ASSERT_FALSE(attach("SN1").empty());
    detach("SN1");
    EXPECT_EQ(installed(), 0);
    EXPECT_EQ(command(TFSCAN_PUT_LIST_IN_FRIENDLY_NAME), TFHARDWARE_STATUS_OK);
    EXPECT_EQ(friendly_name(), kModel);
}

TEST_F(Discovery, TwoScannersAreListedAndANumberSelectsOne) {
    const std::wstring first = attach("SNA");
    const std::wstring second = attach("SNB");
    ASSERT_FALSE(first.empty());
    ASSERT_FALSE(second.empty());
    set_text(second, L"TWAIN_DS_PATH", L"C:\\second.ds");
    std::filesystem::create_directories(std::filesystem::path(profile("x")).parent_path());
    write_file(profile("Quorval Paxline 4820"), "model profile");

    EXPECT_EQ(command(TFSCAN_PUT_LIST_IN_FRIENDLY_NAME), TFHARDWARE_STATUS_OK);
    EXPECT_EQ(friendly_name(), L"Quorval Paxline 4820:Quorval Paxline 4820 #2");
    EXPECT_EQ(read_file(profile("Quorval Paxline 4820 #2")), "model profile");
    // The list is no device's name: nothing is installed until one is chosen.
    EXPECT_EQ(installed(), 0);

    EXPECT_EQ(command(TFSCAN_SET_FRIENDLY_NUMBER, 2), TFHARDWARE_STATUS_OK);
    EXPECT_EQ(friendly_name(), L"Quorval Paxline 4820 #2");
    EXPECT_EQ(scanner_->DataSourcePath(), L"C:\\second.ds");
    EXPECT_EQ(installed(), 1);
    EXPECT_EQ(command(TFSCAN_SET_FRIENDLY_NUMBER, 0), TFHARDWARE_STATUS_OK);
    EXPECT_EQ(scanner_->DataSourcePath(), L"C:\\Windows\\twain_32\\Lumeran\\PX4820.ds");
    EXPECT_EQ(command(TFSCAN_SET_FRIENDLY_NUMBER, 3), TFHARDWARE_STATUS_OK);
    EXPECT_EQ(installed(), 0);
}

TEST_F(Discovery, NumberedProfilesAreCopiedOnlyWhenMissingAndInstalled) {
    struct ProfileCase {
        const char* name;
        const char* existing;  // the device's own profile before the list, or null
        DWORD uninstalled;
        const char* model;     // the model's profile, or null for none
        const char* expected;  // the device's profile afterwards, or null for none
    };
    // The profiles belong to the application: whatever they hold is copied as
    // it stands, never read.
    const char malformed[] = "[F1\n\x01\x02=\xff\n";
    const ProfileCase cases[] = {
        {"copied", nullptr, 0, "model", "model"},
        {"malformed copied as it stands", nullptr, 0, malformed, malformed},
        {"kept", "own", 0, "model", "own"},
        {"uninstalled", nullptr, 1, "model", nullptr},
        {"no model profile", nullptr, 0, nullptr, nullptr},
    };
    attach("SNA");
    const std::wstring second = attach("SNB");
    ASSERT_FALSE(second.empty());
    const std::string device = profile("Quorval Paxline 4820 #2");
    std::filesystem::create_directories(std::filesystem::path(device).parent_path());
    for (const auto& c : cases) {
        std::filesystem::remove(device);
        std::filesystem::remove(profile("Quorval Paxline 4820"));
        if (c.existing) write_file(device, c.existing);
        if (c.model) write_file(profile("Quorval Paxline 4820"), c.model);
        ASSERT_EQ(RegSetKeyValueW(HKEY_LOCAL_MACHINE, second.c_str(), L"Uninstalled", REG_DWORD, &c.uninstalled,
                                  sizeof c.uninstalled),
                  ERROR_SUCCESS);
        EXPECT_EQ(command(TFSCAN_PUT_LIST_IN_FRIENDLY_NAME), TFHARDWARE_STATUS_OK) << c.name;
        EXPECT_EQ(file_exists(device), c.expected != nullptr) << c.name;
        if (c.expected) {
            EXPECT_EQ(read_file(device), c.expected) << c.name;
        }
    }
}

TEST_F(Discovery, NameValuesOfAnotherTypeAreNotNames) {
    const std::wstring key = attach("SN1");
    ASSERT_FALSE(key.empty());
    const DWORD number = 4820;
    ASSERT_EQ(RegSetKeyValueW(HKEY_LOCAL_MACHINE, key.c_str(), L"FriendlyName", REG_DWORD, &number, sizeof number),
              ERROR_SUCCESS);
    EXPECT_EQ(command(TFSCAN_PUT_LIST_IN_FRIENDLY_NAME), TFHARDWARE_STATUS_OK);
    EXPECT_EQ(friendly_name(), L"");
    EXPECT_EQ(scanner_->pauses, 5);
}

}  // namespace

namespace {

// The device's hardware key as the bus writes it; its HardwareID values are
// what SetupAPI reports.
const wchar_t kHardwareKey[] = L"SYSTEM\\CurrentControlSet\\Enum\\USB\\VID_0F3C&PID_0A21\\SN1";

TEST_F(Discovery, HardwareIdsCompareWithoutRegardToCase) {
    ASSERT_FALSE(attach("SN1").empty());
    struct IdCase {
        const wchar_t* ids;  // the first string is the one compared
        size_t bytes;
        LONG status;
    };
    const wchar_t lowerWithRevision[] = L"usb\\vid_0f3c&pid_0a21&rev_0100\0usb\\vid_0f3c&pid_0a21\0";
    const wchar_t otherFirst[] = L"USB\\VID_0F3C&PID_0B00\0USB\\VID_0F3C&PID_0A21\0";
    const IdCase cases[] = {
        {lowerWithRevision, sizeof lowerWithRevision, 1},
        {otherFirst, sizeof otherFirst, 0},
    };
    for (const auto& c : cases) {
        ASSERT_EQ(RegSetKeyValueW(HKEY_LOCAL_MACHINE, kHardwareKey, L"HardwareID", REG_MULTI_SZ, c.ids, DWORD(c.bytes)),
                  ERROR_SUCCESS);
        EXPECT_EQ(installed(), c.status);
    }
}

}  // namespace
