// The engine binding and device objects in this process, against the engine,
// a simulated scanner and the multi-scanner service, with a settings side
// that offers controls, sensors and power times.
#include "inprocess_fixture.h"
#include "settings_double.h"

#include <mutex>

namespace adaptertest {
namespace {

using mstest::Eventually;

// Loads three times, forces the engine out, brings it back and then unloads step by step, watching
// the count, the loaded state and the service's hold on the device separately.
TEST_F(AdapterInProcess, LoadsAreCountedOverOneHandshakeAndAForcedUnloadKeepsTheCount) {
    const std::wstring path = Machine("BIND01");
    CMerakOEM& binding = MerakOEM();
    ASSERT_TRUE(Load(path));
    EXPECT_TRUE(RequesterFor(path)->Held());
    ASSERT_TRUE(Load(path));
    ASSERT_TRUE(Load(path));
    EXPECT_EQ(binding.LoadCount(), 3);
    ASSERT_TRUE(Logged("CreateDEVICE: "));
    EXPECT_EQ(Count("CreateDEVICE: "), 1u) << "a loaded engine is only counted again";

    EXPECT_TRUE(binding.UnloadLLD(true));
    EXPECT_FALSE(binding.IsLoaded());
    // A forced unload drops the engine but not the count, so the number of loads still owed
    // survives until the engine is brought back.
    EXPECT_EQ(binding.LoadCount(), 3);
    EXPECT_FALSE(RequesterFor(path)->Held()) << "the engine device went back to the service";

    // With keepCount the reload leaves the count at 3. Counted as a new load it would be 4, and
    // the three unloads below would not release the engine.
    ASSERT_TRUE(Load(path, true));
    EXPECT_TRUE(binding.IsLoaded());
    EXPECT_EQ(binding.LoadCount(), 3) << "keep count";
    EXPECT_TRUE(RequesterFor(path)->Held());
    for (int i = 0; i < 3; ++i) binding.UnloadLLD(false);
    EXPECT_FALSE(binding.IsLoaded());
    EXPECT_EQ(binding.LoadCount(), 0);
    // One unload more than there were loads: the count stays at 0, so a later load starts from
    // none and not from -1.
    binding.UnloadLLD(false);
    EXPECT_EQ(binding.LoadCount(), 0) << "never below none";
}

// Takes away one condition at a time: first the service is not running while presence is
// signalled, then the service runs while presence is reset. Only with both does the load succeed.
TEST_F(AdapterInProcess, WithoutTheServiceOrPresenceNothingLoadsAndTheCurrentFolderStays) {
    const std::wstring path = Machine("BIND02", false);
    wchar_t before[MAX_PATH] = {}, after[MAX_PATH] = {};
    // The folder is compared around the failing load, because a load that changed it and then
    // returned early would leave the whole process in another folder.
    GetCurrentDirectoryW(MAX_PATH, before);
    EXPECT_FALSE(Load(path));
    GetCurrentDirectoryW(MAX_PATH, after);
    EXPECT_STREQ(before, after);
    EXPECT_FALSE(MerakOEM().IsLoaded());
    EXPECT_EQ(MerakOEM().LoadCount(), 0);
    InstallAndStart();
    // The event is manual reset, so it stays unsignalled through the load until SetEvent is called
    // again.
    ResetEvent(presence_);
    EXPECT_FALSE(Load(path));
    SetEvent(presence_);
    EXPECT_TRUE(Load(path));
    MerakOEM().UnloadLLD(false);
}

TEST_F(AdapterInProcess, AServiceThatCannotCreateTheDeviceAnswersAtOnceAndNothingLoads) {
    const std::wstring path = Machine("BIND03");
    // This process is the engine device's creator already, so the service's
    // engine refuses a second one.
    HMODULE engine = LoadLibraryW(L"C:\\Windows\\System32\\PX4820.DLL");
    ASSERT_NE(engine, nullptr);
    const std::string narrow = platform::to_utf8(path);
    auto create = reinterpret_cast<PFN_CreateMekDevice>(GetProcAddress(engine, "CreateMekDevice"));
    auto remove = reinterpret_cast<PFN_DeleteMekDevice>(GetProcAddress(engine, "DeleteMekDevice"));
    ASSERT_TRUE(create && remove);
    // The length passed counts the terminating null, hence the size plus one.
    HMEKDEVICE mine = create(0, DWORD(narrow.size() + 1), narrow.c_str());
    ASSERT_NE(mine, nullptr);
    EXPECT_FALSE(Load(path));
    EXPECT_FALSE(MerakOEM().IsLoaded());
    EXPECT_EQ(MerakOEM().LoadCount(), 0);
    // The zero bRet in the service's log shows that it was asked and answered with a failure, as
    // opposed to the request never reaching it.
    EXPECT_TRUE(Logged("CreateDEVICE: " + narrow + " bRet:00000000\n")) << Log();
    // The device must be given up before the next load, since the service's engine cannot create
    // it while this process holds it.
    EXPECT_TRUE(remove(mine));
    EXPECT_TRUE(Load(path)) << "once this process let go, the service creates it";
    MerakOEM().UnloadLLD(false);
    // Balances the LoadLibraryW above, after the device made through its function pointers has
    // been removed.
    FreeLibrary(engine);
}

TEST_F(AdapterInProcess, ASerialWithAnUnderscoreMeetsTheServicesNames) {
    const std::wstring path = Machine("AB_12");
    EXPECT_TRUE(Load(path));
    // The service names its requests with the whole serial, so a serial cut at the underscore
    // would leave the two sides waiting on different names.
    EXPECT_TRUE(RequesterFor(path)->Held());
    MerakOEM().UnloadLLD(false);
}

// The XPath only selects an item; whether it can be executed depends on what the item is. An item
// of another kind, an expression with no match and a malformed expression all end in the same
// 0x8006.
TEST_F(AdapterInProcess, ControlsAreFoundInTheCapabilityDocumentByTheirType) {
    const std::wstring path = Machine("CTRL01");
    CScannerLLD* device = OpenDevice(path);
    DWORD arg = 1;
    // Locked first, so that a missing lock cannot be the cause of any code in the table.
    ASSERT_EQ(Run(device, ccLockScanner, nullptr, &arg), 0u);
    struct Row {
        const wchar_t* xpath;
        DWORD code;
    } rows[] = {
        {L"//Item[@ID=\"Load1\"]", 0},
        {L"//Item[@ID=\"Lamp1\"]", 0x800A},
        {L"//Item[@ID=\"Eject1\"]", 0x8006},
        {L"//Item[@ID=\"Odd1\"]", 0x8006},
        {L"//Item[@ID=\"Button1\"]", 0x8006},
        {L"//Item[@ID=\"Nothing\"]", 0x8006},
        {L"//Item[", 0x8006},
    };
    for (const Row& row : rows) {
        // Set again for each row because Run writes the call's output word back into it.
        arg = 1;
        EXPECT_EQ(Run(device, ccExecControl, row.xpath, &arg), row.code) << row.xpath;
    }
    EXPECT_EQ(device->CloseScanner(), 0u);
}

// Checks the refusals first and then a feeder sensor with a sheet on it. A sensor can exist in the
// document and still be refused, as the cover and flatbed rows show.
TEST_F(AdapterInProcess, SensorsArePolledOnlyForPaperOnTheFeeders) {
    const std::wstring path = Machine("SENS01");
    CScannerLLD* device = OpenDevice(path);
    DWORD arg = 1;
    ASSERT_EQ(Run(device, ccLockScanner, nullptr, &arg), 0u);
    struct Row {
        const wchar_t* xpath;
        DWORD code;
    } refused[] = {
        {L"//Item[@ID=\"Button1\"]", 0x8006},            // a button is no media sensor
        {L"//Item[@ID=\"CoverADF\"]", 0x8006},           // not for polling
        {L"//Item[@ID=\"PaperPresentGlass\"]", 0x8006},  // a flatbed is no feeder
        {L"//Item[@ID=\"Load1\"]", 0x8006},
        {L"//Nothing", 0x8006},
    };
    for (const Row& row : refused) {
        // Starts at 7 because Run passes the value in and copies the word back: the 0 checked
        // below can only come from the call having cleared it.
        DWORD state = 7;
        EXPECT_EQ(Run(device, ccPollSensor, row.xpath, &state), row.code) << row.xpath;
        EXPECT_EQ(state, 0u);
    }
    // The daemon's sheet lies in the feeder; a present sheet is reported
    // once the delay after the open has passed.
    DWORD state = 0;
    // Polled until the state turns 1, since a successful call may still report no sheet at first.
    EXPECT_TRUE(Eventually([&] {
        return Run(device, ccPollSensor, L"//Item[@ID=\"PaperPresentADF\"]", &state) == 0 && state == 1;
    }));
    // Only the code is checked here: the front sensor may be polled, whatever state it reports.
    EXPECT_EQ(Run(device, ccPollSensor, L"//Item[@ID=\"PaperPresentFront\"]", &state), 0u);
    EXPECT_EQ(device->CloseScanner(), 0u);
}

// Compares two things after each request: the sleep time in the process's record of the scanner's
// memory, and the settings text in force. They have to change together or not at all.
TEST_F(AdapterInProcess, PowerTimesOfASettingsChangeAreSentOrTakenBack) {
    const std::wstring path = Machine("POWR01");
    CScannerLLD* device = OpenDevice(path);
    // Reads the record directly and not through the device, so it is independent of what the
    // settings side reports.
    auto sleep = [] { return long(nvm::Word(ProcessRecords::Instance().Nvm().bytes, nvm::PowerSavingTime)); };
    auto current = [&] {
        std::wstring text;
        EXPECT_EQ(Run(device, ccGetScannerCurrentString, nullptr, nullptr, &text), 0u);
        return text;
    };
    const long before = sleep();
    // Picks a time that differs from the present one, 45 if it is 30 and otherwise 30, because an
    // unchanged time would send nothing and prove nothing.
    const long wanted = before == 30 ? 45 : 30;

    // Open and unlocked: the change locks for itself, sends the time and
    // leaves the device unlocked.
    const std::wstring request = L"<Sleep>" + std::to_wstring(wanted) + L"</Sleep>";
    EXPECT_EQ(Run(device, ccSetScannerCurrentString, request.c_str()), 0u);
    // Open and not locked: the lock taken for the change has been given back.
    EXPECT_EQ(device->Status(), DWORD(LLD_STATE_OPEN));
    EXPECT_EQ(sleep(), wanted);
    EXPECT_EQ(current(), request);

    // While another handle holds the scanner the time cannot be sent: the
    // change is taken back whole.
    CScannerLLD* other = OpenDevice(path);
    DWORD wait = 100;
    ASSERT_EQ(Run(other, ccLockScanner, nullptr, &wait), 0u);
    const std::wstring blocked = L"<Sleep>" + std::to_wstring(wanted + 5) + L"</Sleep>";
    // With wanted at 30 this asks for 35 and is refused as in use, so both the record and the
    // settings must still say 30.
    EXPECT_EQ(Run(device, ccSetScannerCurrentString, blocked.c_str()), DWORD(LLD_ERR_IN_USE));
    EXPECT_EQ(sleep(), wanted);
    EXPECT_EQ(current(), request) << "the settings in force are the ones that were sent";
    ASSERT_EQ(Run(other, ccUnlockScanner), 0u);

    // An adjusted request is in force and its time is sent like any other.
    const std::wstring adjusted = L"<Code>32780</Code><Sleep>" + std::to_wstring(wanted + 10) + L"</Sleep>";
    // 32780 is 0x800C. The value-adjusted code is not a failure here: the time is sent and the
    // settings are kept, unlike the in-use case above.
    EXPECT_EQ(Run(device, ccSetScannerCurrentString, adjusted.c_str()), DWORD(LLD_ERR_VALUE_ADJUSTED));
    EXPECT_EQ(sleep(), wanted + 10);
    EXPECT_EQ(current(), adjusted);
    // A refusal changes nothing.
    EXPECT_EQ(Run(device, ccSetScannerCurrentString, L"<Code>32772</Code><Sleep>1</Sleep>"), DWORD(LLD_ERR_INVALID_XML));
    // The refused request asked for a time of 1, so an unchanged record shows that nothing of it
    // was sent.
    EXPECT_EQ(sleep(), wanted + 10);
    EXPECT_EQ(current(), adjusted);
    // A request that changes no time sends nothing and needs no lock.
    ASSERT_EQ(Run(other, ccLockScanner, nullptr, &wait), 0u);
    // The other handle holds the lock, so a change that tried to lock for itself would come back
    // as in use.
    EXPECT_EQ(Run(device, ccSetScannerCurrentString, L"<Resolution/>"), 0u);
    EXPECT_EQ(other->CloseScanner(), 0u);
    EXPECT_EQ(device->CloseScanner(), 0u);
}

TEST_F(AdapterInProcess, AnEngineFailureIsReportedInTheAdaptersTerms) {
    const std::wstring path = Machine("FAIL01");
    CScannerLLD* device = OpenDevice(path);
    DWORD arg = 1;
    ASSERT_EQ(Run(device, ccLockScanner, nullptr, &arg), 0u);
    // Unplugged only after the open and the lock, so the failure arises in the command below and
    // not on the way to it.
    ASSERT_EQ(daemons_[0]->run({"fault", "--serial", "FAIL01", "unplug"}).code, 0);
    // Writing the counters reaches the scanner itself.
    arg = 0;
    const DWORD failed = Run(device, ccResetScannerCounter, L"/KirnScanner/PadScanCount", &arg);
    EXPECT_NE(failed, 0u);
    // The device passes on the code the binding recorded last, so both report the same failure.
    EXPECT_EQ(failed, MerakOEM().GetLastErr());
    EXPECT_NE(failed, DWORD(LLD_ERR_UNKNOWN)) << "an unplugged scanner's code is one the adapter knows";
    // The result document must carry the same description that GetLastErrorString gives for the
    // code.
    EXPECT_NE(BuildResultXml(device, failed).find(L"<Description>" + device->GetLastErrorString(failed)),
              std::wstring::npos);
    EXPECT_EQ(device->CloseScanner(), 0u);
}

TEST_F(AdapterInProcess, AnOpenCoverAtTheEnginesStartKeepsTheDeviceForALaterRestart) {
    const std::wstring path = Machine("COVR01");
    // Opened before the load, because it is the engine's start that has to meet the open cover.
    ASSERT_EQ(daemons_[0]->run({"cover", "--serial", "COVR01", "open"}).code, 0);
    ASSERT_TRUE(Load(path));
    // The load still succeeds and the device stays held. The flag alone tells that the engine has
    // to be initialised again.
    EXPECT_TRUE(MerakOEM().ReinitialiseNeeded());
    EXPECT_TRUE(RequesterFor(path)->Held());
    MerakOEM().UnloadLLD(false);
}

// A log object that enables every level of every feature it is asked about
// and keeps the lines.
class TracingLog : public CLogInterface {
public:
    // Writes under the same lock that Has reads under, so lines may arrive from another thread
    // while a test searches.
    void Log(DWORD level, DWORD, DWORD, const wchar_t*, const wchar_t* feature, const wchar_t* message) override {
        std::lock_guard<std::mutex> guard(lock);
        lines.push_back({level, feature, message});
    }
    // The word returned holds the feature's enabled levels, and setting its bits here turns the
    // feature on.
    int* RegisterChannel(std::wstring feature) override {
        int* word = RegisterFeature(feature);
        *word = LEC_ERROR | LEC_WARNING | LEC_INFO;
        return word;
    }
    // Level and feature must match exactly, while the message needs only to contain the text.
    bool Has(DWORD level, const std::wstring& feature, const std::wstring& text) {
        std::lock_guard<std::mutex> guard(lock);
        for (const auto& l : lines)
            if (l.level == level && l.feature == feature && l.message.find(text) != std::wstring::npos) return true;
        return false;
    }
    struct Line {
        DWORD level;
        std::wstring feature, message;
    };
    std::mutex lock;
    std::vector<Line> lines;
};

TEST_F(AdapterInProcess, OperationsAreTracedAndFailuresLoggedOnTheirClassesFeatures) {
    TracingLog log;
    // Set before the device is opened, so that the open and the load are traced as well.
    GetGlobalLogObject()->Set(&log);
    const std::wstring path = Machine("TRCE01");
    {
        CScannerLLD* device = OpenDevice(path);
        EXPECT_EQ(Run(device, ccUnlockScanner), DWORD(LLD_ERR_WRONG_SEQUENCE));
        EXPECT_EQ(device->CloseScanner(), 0u);
    }
    // The log is a local that is gone before TearDown runs. The devices and the binding are
    // therefore ended here, while it can still take their lines, and only then is it detached.
    devices_.clear();
    ShutdownMerakOEM();
    GetGlobalLogObject()->Set(nullptr);
    const std::wstring device = L"Kirn Merak OEM LLD", binding = L"Merak OEM LLD";
    EXPECT_TRUE(log.Has(LEC_INFO, device, L"OpenScanner Entered."));
    EXPECT_TRUE(log.Has(LEC_INFO, device, L"OpenScanner Exited: (0x       0)"));
    // The control code is printed as a signed number: -2147483646 is 0x80000002, the unlock
    // request sent above.
    EXPECT_TRUE(log.Has(LEC_INFO, device + L".Data", L"DoControlCode: dwControlCode = -2147483646"));
    EXPECT_TRUE(log.Has(LEC_ERROR, device, L"UnlockScanner failed because is not locked"));
    // The code is padded with spaces to eight digits, so 0x8007 appears as four spaces and 8007.
    EXPECT_TRUE(log.Has(LEC_INFO, device, L"UnlockScanner Exited: (0x    8007)"));
    EXPECT_TRUE(log.Has(LEC_INFO, binding, L"LoadLLD Exited: (TRUE)"));
    EXPECT_TRUE(log.Has(LEC_INFO, binding, L"strUniqueScannerName = " + path));
}

}  // namespace
}  // namespace adaptertest
