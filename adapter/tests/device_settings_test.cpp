// DeviceSettings.set: defaults written on first read, the "NONE" value, and
// the options as the model's device object puts them into a scan window.
#include "test_root.h"

#include "PX4820.h"
#include "device_settings_file.h"
#include "kirn_merak_oem_lld.h"

#include <platform/windows.h>

#include <fstream>
#include <sstream>

namespace {

// The window is packed: its fields are compared as copies, never bound by
// reference at an odd address.
template <class T>
T Copy(T value) {
    return value;
}

// Serves both as the friendly name the device is installed under and as the section name in the
// settings file; the two must match for the model to find its options.
constexpr wchar_t kSection[] = L"Quorval Paxline 4820 #2";
const std::wstring kPath = L"\\\\?\\usb#vid_0f3c&pid_0a21#set01#{6bdd1fc6-810f-11d0-bec7-08002be2092f}";

class DeviceSettings : public RootedTest {
protected:
    // Reads the file through the host's file system, without the profile functions, so it shows
    // what was really written to disk.
    std::string FileText() {
        std::ifstream in(drive_c() + "/Users/Public/Documents/Lumeran/Settings/DeviceSettings.set");
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }
    int Value(const wchar_t* key) {
        // -12345 stands for a missing key. The function returns an unsigned number, so the cast
        // brings this default and other negative values back.
        return int(GetPrivateProfileIntW(kSection, key, -12345, DeviceSettingsFile(kSection).Path().c_str()));
    }
    // The scanner's class key as the installer writes it.
    void InstallDevice(const wchar_t* friendlyName) {
        // Links kPath to a friendly name in the registry, so a device object made from the path
        // can use the settings section of that name.
        HKEY key = nullptr;
        ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE,
                                  L"SYSTEM\\CurrentControlSet\\Control\\Class\\{6BDD1FC6-810F-11D0-BEC7-08002BE2092F}"
                                  L"\\0000",
                                  0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr),
                  ERROR_SUCCESS);
        auto set = [&](const wchar_t* name, const std::wstring& text) {
            // REG_SZ data is counted in bytes and includes the terminating null, hence the extra
            // character and the factor.
            RegSetValueExW(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(text.c_str()),
                           DWORD((text.size() + 1) * sizeof(wchar_t)));
        };
        set(L"SymbolicName", kPath);
        set(L"FriendlyName", friendlyName);
        RegCloseKey(key);
    }
};

TEST_F(DeviceSettings, FileLivesUnderThePublicDocumentsAndFirstReadsWriteTheirDefaults) {
    DeviceSettingsFile file(kSection);
    EXPECT_NE(file.Path().find(L"\\Lumeran\\Settings\\DeviceSettings.set"), std::wstring::npos) << file.Path().c_str();
    // This read is what creates the keys; the table below then looks them up with the profile
    // function to prove that the defaults were stored and not just returned.
    const SkewSettings read = ReadSkewSettings(kSection);
    EXPECT_EQ(read.tolerance, 25);
    EXPECT_EQ(read.limit, 13);
    EXPECT_EQ(read.backgroundThousandths, 150);
    EXPECT_EQ(read.enableSkewDetect, 0);
    EXPECT_EQ(read.adfStatusDelay, 1500);
    EXPECT_EQ(ReadEjectFFBack(kSection), 0);
    const struct {
        const wchar_t* key;
        int value;
    } written[] = {{L"SkewTolerance", 25},   {L"SkewLimit", 13},       {L"BckgLinesThInches", 150},
                   {L"EnableSkewDetect", 0}, {L"ADFStatusDelay", 1500}, {L"EjectFFBack", 0}};
    for (const auto& w : written) EXPECT_EQ(Value(w.key), w.value) << w.key;
    EXPECT_NE(FileText().find("Quorval Paxline 4820 #2"), std::string::npos);
}

// Covers the values a file may already hold: a negative number is kept, NONE is replaced by the
// default in the file as well, and spaces around a number are ignored.
TEST_F(DeviceSettings, KeptValuesAreReadAndNoneCountsAsMissing) {
    DeviceSettingsFile file(kSection);
    ASSERT_TRUE(file.WriteInt(L"SkewLimit", -7));
    const std::wstring path = file.Path();
    ASSERT_TRUE(WritePrivateProfileStringW(kSection, L"SkewTolerance", L"NONE", path.c_str()));
    ASSERT_TRUE(WritePrivateProfileStringW(kSection, L"EjectFFBack", L" 1 ", path.c_str()));
    EXPECT_EQ(file.GetInt(L"SkewLimit", 13), -7);
    EXPECT_EQ(file.GetInt(L"SkewTolerance", 25), 25);
    EXPECT_EQ(Value(L"SkewTolerance"), 25) << "NONE was replaced by the default";
    EXPECT_EQ(file.GetInt(L"EjectFFBack", 0), 1);
    EXPECT_EQ(DeviceSettingsFile(L"another scanner").GetInt(L"SkewLimit", 13), 13) << "sections are per scanner";
}

// The line count is the resolution times the thousandths of an inch, divided by 1000: 200 times
// 150 gives 30 lines, 600 times 150 gives 90. The fourth case has a product of 1.2 million
// million, which only comes out right if it is formed in more than 32 bits. A negative distance
// gives 0 lines. DisableSkewDetect is the reverse of the enable option.
TEST_F(DeviceSettings, SkewOptionsGoIntoTheWindowWithBackgroundLinesAtItsResolution) {
    const struct {
        WORD dpi;
        int thousandths;
        int enable;
        DWORD lines;
        BYTE disable;
    } cases[] = {{200, 150, 0, 30, 1}, {300, 150, 1, 45, 0}, {600, 150, 0, 90, 1},
                 {600, 2000000000, 1, 1200000000, 0}, {300, -150, 0, 0, 1}};
    for (const auto& c : cases) {
        SCANPARAMETER window{};
        window.YResolution = c.dpi;
        SkewSettings s;
        s.backgroundThousandths = c.thousandths;
        s.enableSkewDetect = c.enable;
        s.tolerance = 30;
        s.limit = 9;
        s.adfStatusDelay = -1;
        ApplySkewSettingsTo(window, s);
        EXPECT_EQ(Copy(window.SkewParam.SkewBackgroundLines), c.lines) << c.dpi << " " << c.thousandths;
        EXPECT_EQ(window.SkewParam.DisableSkewDetect, c.disable);
        EXPECT_EQ(Copy(window.SkewParam.SkewTolerance), 30u);
        EXPECT_EQ(Copy(window.SkewParam.SkewLimit), 9u);
        EXPECT_EQ(Copy(window.ADFStatusDelay), 0u) << "a negative delay suppresses nothing";
    }
}

TEST_F(DeviceSettings, ModelDeviceAppliesTheFileUnderItsInstalledNameAndTheBaseDeviceNothing) {
    // Has to come before the device objects are made from kPath, since the hooks read the section
    // named by the device's friendly name.
    InstallDevice(kSection);
    DeviceSettingsFile file(kSection);
    file.WriteInt(L"EnableSkewDetect", 1);
    file.WriteInt(L"BckgLinesThInches", 100);
    file.WriteInt(L"ADFStatusDelay", 700);

    // Three options come from the file and the others from their defaults: 300 dpi with 100
    // thousandths gives 30 lines, while the tolerance, which nobody wrote, comes out as 25.
    CScannerLLD model(kPath);
    SCANPARAMETER window{};
    window.YResolution = 300;
    // Two other bits are set beforehand to show that the eject option leaves them alone.
    window.ScanOptions = 0x0401;
    model.ApplySkewSettings(&window);
    model.ApplyEjectSetting(&window);
    EXPECT_EQ(window.SkewParam.DisableSkewDetect, 0);
    EXPECT_EQ(Copy(window.SkewParam.SkewBackgroundLines), 30u);
    EXPECT_EQ(Copy(window.SkewParam.SkewTolerance), 25u);
    EXPECT_EQ(Copy(window.ADFStatusDelay), 700u);
    EXPECT_EQ(Copy(window.ScanOptions), 0x0401) << "eject to the back is off by default";
    EXPECT_EQ(Value(L"EjectFFBack"), 0);

    // The option switches only bit 0x0002: 0x0401 becomes 0x0403 and goes back to 0x0401 when the
    // option is 0 again. The file is read on each call, so the same device object picks up the
    // change.
    file.WriteInt(L"EjectFFBack", 1);
    model.ApplyEjectSetting(&window);
    EXPECT_EQ(Copy(window.ScanOptions), 0x0403);
    file.WriteInt(L"EjectFFBack", 0);
    model.ApplyEjectSetting(&window);
    EXPECT_EQ(Copy(window.ScanOptions), 0x0401);

    // Without a window the skew options are still read, so the file gets
    // every key it lacks.
    WritePrivateProfileStringW(kSection, L"SkewLimit", nullptr, file.Path().c_str());
    // The null value above deleted the key, so finding 13 afterwards shows that this call wrote
    // the default again.
    model.ApplySkewSettings(nullptr);
    EXPECT_EQ(Value(L"SkewLimit"), 13);

    // The base device gets the same path while the file still holds a delay of 700, so a delay of
    // 0 in the window shows that its hooks applied nothing.
    CKirnMerakOEMLLD base(kPath);
    SCANPARAMETER untouched{};
    untouched.YResolution = 300;
    base.ApplySkewSettings(&untouched);
    base.ApplyEjectSetting(&untouched);
    EXPECT_EQ(untouched.SkewParam.DisableSkewDetect, 0);
    EXPECT_EQ(Copy(untouched.ADFStatusDelay), 0u);
}

}  // namespace
