// Counters, buttons, controls, sensors and the settings commands of a
// device against the engine and a simulated scanner.
#include "adapter_fixture.h"

namespace adaptertest {
namespace {

class AdapterControls : public AdapterTest {
protected:
    long ResetCounter(void* handle, const wchar_t* xpath, DWORD value, size_t size = 4) {
        return Call(handle, ccResetScannerCounter, xpath, false, &value, size).code;
    }
    // The number an information document gives for an element.
    static long Number(const std::wstring& info, const std::wstring& element) {
        const std::wstring open = L"<" + element + L">";
        const size_t at = info.find(open);
        if (at == std::wstring::npos) return -999;
        return std::stol(info.substr(at + open.size()));
    }
};

TEST_F(AdapterControls, CountersAreReadAndResetInTheScannersMemory) {
    const std::wstring path = StartMachine();
    void* handle = Open(path);
    ASSERT_NE(handle, nullptr);

    // Another process scans a sheet, so the simplex counter moves.
    RequesterProcess other("PX4820", path);
    ASSERT_EQ(other.Ask("open " + Identity("ADAPT01")), "open 1");
    ASSERT_EQ(other.Ask("scan").rfind("scan 1 ", 0), 0u);
    ASSERT_EQ(other.Ask("close"), "close 1");

    EXPECT_EQ(ResetCounter(handle, L"/KirnScanner/ADFSimplexCount", 0), 0x8007) << "only while locked";
    ASSERT_EQ(Lock(handle, 1000), 0);
    Answer info = Call(handle, ccGetScannerInfoString, nullptr, true);
    ASSERT_EQ(info.code, 0);
    const long scanned = Number(info.out, L"ADFSimplexCount");
    EXPECT_GT(scanned, 0) << info.out;

    struct Row {
        const wchar_t* xpath;
        DWORD value;
        size_t size;
        long code;
    } refused[] = {
        {L"/KirnScanner/ADFSimplexCount", 5, 4, 0x8006},
        {L"/KirnScanner/PowerSaveTimeout", 0, 4, 0x8006},
        {L"/KirnScanner/NoSuchCounter", 0, 4, 0x8006},
        {L"///", 0, 4, 0x8006},
        {L"/KirnScanner/ADFSimplexCount", 0, 2, 0x8005},
    };
    for (const Row& row : refused)
        EXPECT_EQ(ResetCounter(handle, row.xpath, row.value, row.size), row.code) << row.xpath;
    info = Call(handle, ccGetScannerInfoString, nullptr, true);
    EXPECT_EQ(Number(info.out, L"ADFSimplexCount"), scanned) << "refusals change nothing";

    EXPECT_EQ(ResetCounter(handle, L"/KirnScanner/ADFSimplexCount", 0), 0);
    EXPECT_EQ(ResetCounter(handle, L"/KirnScanner/ADFJamCount", 0), 0);
    info = Call(handle, ccGetScannerInfoString, nullptr, true);
    EXPECT_EQ(Number(info.out, L"ADFSimplexCount"), 0);
    EXPECT_EQ(Number(info.out, L"ADFJamCount"), 0);
    EXPECT_EQ(Close(handle), 0);

    // The reset is in the scanner itself: a new open reads it back.
    void* again = Open(path);
    ASSERT_NE(again, nullptr);
    ASSERT_EQ(Lock(again, 1000), 0);
    info = Call(again, ccGetScannerInfoString, nullptr, true);
    EXPECT_EQ(Number(info.out, L"ADFSimplexCount"), 0) << info.out;
    EXPECT_EQ(Close(again), 0);
}

TEST_F(AdapterControls, ButtonsReportTheLastPressOnceAndOtherwiseOnlyTheFunction) {
    const std::wstring path = StartMachine();
    void* handle = Open(path);
    ASSERT_NE(handle, nullptr);
    Answer a = Call(handle, ccPollButtons, nullptr, true);
    ASSERT_EQ(a.code, 0) << a.result;
    EXPECT_EQ(a.out.rfind(L"<Buttons>\r\n<Event Function=\"", 0), 0u) << a.out;
    EXPECT_EQ(a.out.find(L"<Button "), std::wstring::npos);

    ASSERT_EQ(daemons_[0]->run({"button", "--serial", "ADAPT01", "0"}).code, 0);
    EXPECT_TRUE(Eventually([&] {
        a = Call(handle, ccPollButtons, nullptr, true);
        return a.out.find(L"<Button ID=\"1\">") != std::wstring::npos;
    })) << a.out;
    EXPECT_NE(a.out.find(L"<XPath><![CDATA[/Scanner/Buttons/List/Item[@ID=\"Button1\"]]]></XPath>"),
              std::wstring::npos);
    EXPECT_NE(a.out.find(L"\">Short</Event>"), std::wstring::npos);
    a = Call(handle, ccPollButtons, nullptr, true);
    EXPECT_EQ(a.code, 0);
    EXPECT_EQ(a.out.find(L"<Button "), std::wstring::npos) << "a press is reported once";
    EXPECT_EQ(Close(handle), 0);
}

TEST_F(AdapterControls, SettingsControlsAndSensorsNeedTheLockAndAnswerFromTheSettingsDocument) {
    const std::wstring path = StartMachine();
    void* handle = Open(path);
    ASSERT_NE(handle, nullptr);
    DWORD arg = 0, state = 7;
    size_t size = 4;
    // Open but not locked.
    EXPECT_EQ(Call(handle, ccExecControl, L"//Item[@ID=\"Load1\"]", false, &arg, 4).code, 0x8007);
    EXPECT_EQ(Call(handle, ccPollSensor, L"//Item[@ID=\"PaperPresentFront\"]", false, nullptr, 0, &state, &size).code,
              0x8007);
    EXPECT_EQ(Call(handle, ccResetHardware).code, 0x8007);
    EXPECT_EQ(Call(handle, ccCancelOperation).code, 0) << "nothing to cancel is no failure";
    ASSERT_EQ(Lock(handle, 1000), 0);
    EXPECT_EQ(Call(handle, ccResetHardware).code, 0);
    // The controls and sensors are those the scanner's capability document names.
    struct ControlRow {
        const wchar_t* xpath;
        long code;
    };
    const ControlRow controls[] = {
        {L"//Item[@ID=\"Load1\"]", 0},
        {L"//Item[@ID=\"Lamp1\"]", 0x800A},
        {L"//Item[@ID=\"Eject1\"]", 0x8006},
        {L"//Item[@ID=\"PaperPresentADF\"]", 0x8006},
        {L"//Item[@ID=\"NoSuchControl\"]", 0x8006},
    };
    for (const ControlRow& row : controls)
        EXPECT_EQ(Call(handle, ccExecControl, row.xpath, false, &arg, 4).code, row.code) << row.xpath;
    // The front sensor tells a sheet preloaded at the front: none is.
    size = 4;
    state = 7;
    EXPECT_EQ(Call(handle, ccPollSensor, L"//Item[@ID=\"PaperPresentFront\"]", false, nullptr, 0, &state, &size).code,
              0);
    EXPECT_EQ(size, 4u);
    EXPECT_EQ(state, 0u) << "no sheet waits at the front";
    // Outside a job the engine reports the feeder ready; the adapter holds
    // that back only for its settling time after the open, so the sensor
    // reads present once that has passed, whenever the poll falls.
    long code = -1;
    EXPECT_TRUE(Eventually([&] {
        size = 4;
        state = 7;
        code = Call(handle, ccPollSensor, L"//Item[@ID=\"PaperPresentADF\"]", false, nullptr, 0, &state, &size).code;
        return code != 0 || state == 1;
    }));
    EXPECT_EQ(code, 0);
    EXPECT_EQ(size, 4u);
    EXPECT_EQ(state, 1u);
    size = 4;
    EXPECT_EQ(Call(handle, ccPollSensor, L"//Item[@ID=\"Load1\"]", false, nullptr, 0, &state, &size).code, 0x8006);
    // No job has delivered data, so there is no background.
    BYTE background[16];
    size_t backgroundSize = 0;
    const Answer bg = Call(handle, ccGetBackgroundData, nullptr, true, nullptr, 0, background, &backgroundSize);
    EXPECT_EQ(bg.code, 0x8007);
    EXPECT_EQ(Status(handle), 2);
    EXPECT_EQ(Close(handle), 0);
}

// The machine's region decides the power-off limits the supported settings
// offer: North America may let the scanner stay on, elsewhere it must switch
// itself off after half an hour at least.
struct RegionLimits {
    const char* name;
    const wchar_t* geoId;
    const wchar_t* minimum;  // the off time-out range's Minimum and Default
    const wchar_t* fallback;
};

class MachineRegion : public AdapterControls, public ::testing::WithParamInterface<RegionLimits> {
protected:
    static void SetRegion(const wchar_t* geoId) {
        HKEY key = nullptr;
        ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, L"SYSTEM\\CurrentControlSet\\Control\\Nls\\Geo", 0,
                                  nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr),
                  ERROR_SUCCESS);
        ASSERT_EQ(RegSetValueExW(key, L"Nation", 0, REG_SZ, reinterpret_cast<const BYTE*>(geoId),
                                 DWORD((wcslen(geoId) + 1) * sizeof(wchar_t))),
                  ERROR_SUCCESS);
        RegCloseKey(key);
    }
    static std::wstring OffTimeoutRange(const std::wstring& supported) {
        const size_t off = supported.find(L"<OffTimeout");
        if (off == std::wstring::npos) return L"(no OffTimeout)";
        const size_t value = supported.find(L"<Value", off);
        if (value == std::wstring::npos) return L"(no Value)";
        return supported.substr(value, supported.find(L'>', value) - value);
    }
};

TEST_P(MachineRegion, TheOffTimeoutRangeFollowsTheMachinesRegion) {
    SetRegion(GetParam().geoId);
    const std::wstring path = StartMachine();
    void* handle = Open(path);
    ASSERT_NE(handle, nullptr);
    ASSERT_EQ(Lock(handle, 1000), 0);
    const Answer supported = Call(handle, ccGetScannerSupportedString, nullptr, true);
    ASSERT_EQ(supported.code, 0) << supported.result;
    const std::wstring range = OffTimeoutRange(supported.out);
    EXPECT_NE(range.find(std::wstring(L"Minimum=\"") + GetParam().minimum + L"\""), std::wstring::npos) << range;
    EXPECT_NE(range.find(std::wstring(L"Default=\"") + GetParam().fallback + L"\""), std::wstring::npos) << range;
    EXPECT_EQ(Unlock(handle), 0);
    EXPECT_EQ(Close(handle), 0);
}

INSTANTIATE_TEST_SUITE_P(
    Regions, MachineRegion,
    ::testing::Values(RegionLimits{"UnitedStates", L"244", L"0", L"0"}, RegionLimits{"Germany", L"94", L"30", L"240"}),
    [](const ::testing::TestParamInfo<RegionLimits>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace adaptertest
