// The diagnostics listener with and without the configuration server, and
// lines reaching the emitter's log file from a module's trace and log calls.
#include "shared_test_support.h"

#include <shared/diagsink.h>
#include <shared/xmlstore.h>

#include <platform/utf.h>

#include <fstream>
#include <sstream>

namespace {

// Linux lists one directory per thread of the process under /proc/self/task, so the number of
// entries is the number of threads at that moment.
size_t thread_count() {
    size_t n = 0;
    for (auto& e : std::filesystem::directory_iterator("/proc/self/task")) {
        (void)e;
        ++n;
    }
    return n;
}

// Polls 400 times with 25 ms between tries, about 10 seconds, and then tries once more. The
// predicate can run up to 401 times, so whatever it does besides checking is repeated too.
template <class Pred>
bool eventually(Pred pred) {
    for (int i = 0; i < 400; ++i) {
        if (pred()) return true;
        Sleep(25);
    }
    return pred();
}

}  // namespace

TEST_F(RootedTest, WithoutServerTheListenerEndsAndNothingIsLogged) {
    StopDiagnostics();  // never started: nothing happens
    StartDiagnostics(L"Lumeran", L"PX4820HAL");
    EXPECT_EQ(GetGlobalLogObject()->Get(), nullptr);
    // A second start after one that found no server, and a second stop, must both leave the log
    // object null.
    StartDiagnostics(L"Lumeran", L"PX4820HAL");
    StopDiagnostics();
    StopDiagnostics();
    EXPECT_EQ(GetGlobalLogObject()->Get(), nullptr);
}

#if defined(DIAGCONFIG_LIBRARY) && defined(EMITTER_LIBRARY)

namespace {

// Gives each test a registered configuration server and helpers to write its settings, read the
// log and change the emitter's path. SetUp and TearDown bracket COM and the server's lifetime
// around each test.
class DiagnosticsTest : public RootedTest {
protected:
    void SetUp() override {
        // Comes first so that the registration below goes to this test's own machine root.
        RootedTest::SetUp();
        ASSERT_TRUE(SUCCEEDED(CoInitializeEx(nullptr, COINIT_MULTITHREADED)));
        HMODULE server = LoadLibraryW(platform::from_utf8(DIAGCONFIG_LIBRARY).c_str());
        ASSERT_NE(server, nullptr);
        auto reg = reinterpret_cast<HRESULT(STDAPICALLTYPE*)()>(GetProcAddress(server, "DllRegisterServer"));
        ASSERT_NE(reg, nullptr);
        ASSERT_EQ(reg(), S_OK);
        // The library is needed here only to register itself.
        FreeLibrary(server);
    }
    void TearDown() override {
        // Covers a test that left early on a failed ASSERT before its own stop. After a normal end
        // this is a repeated stop, which has no effect.
        StopDiagnostics();
        // The configuration server's watcher ends once its library agrees to
        // go, and must have ended before the next test moves the process to a
        // machine root of its own (or the process ends): a change event under
        // way still holds an object for a moment, so the library is asked
        // until it agrees.
        EXPECT_TRUE(eventually(ServerLetGo)) << "the configuration server's watcher did not end";
        CoUninitialize();
        RootedTest::TearDown();
    }
    // Whether the configuration server agreed to be unloaded (and so ended
    // its watcher), asked by COM or, when COM let it go already or cannot yet,
    // directly.
    static bool ServerLetGo() {
        // A delay of 0 asks COM to unload idle libraries at once instead of after its usual wait.
        CoFreeUnusedLibrariesEx(0, 0);
        HMODULE server = LoadLibraryW(platform::from_utf8(DIAGCONFIG_LIBRARY).c_str());
        if (!server) return false;
        auto can_unload = reinterpret_cast<HRESULT(STDAPICALLTYPE*)()>(GetProcAddress(server, "DllCanUnloadNow"));
        const bool agreed = can_unload && can_unload() == S_OK;
        // Gives back only the reference taken by LoadLibraryW above, so that asking does not
        // itself keep the library loaded.
        FreeLibrary(server);
        return agreed;
    }
    // Replaces the whole file, so each call has to name every section and feature that should
    // remain. The temporary stream closes at the end of the statement, so the text is written out
    // when this returns.
    void Configure(const std::string& text) {
        std::string dir = drive_c() + "/ProgramData/Lumeran/Diagnostics";
        std::filesystem::create_directories(dir);
        std::ofstream(dir + "/DiagConfig.ini", std::ios::trunc) << text;
    }
    // A missing file gives an empty string. A check that a line is absent would pass then too, so
    // it says something only next to a check that another line arrived.
    std::string LogFile() {
        std::ifstream in(drive_c() + "/Log/Diagnostics.log", std::ios::binary);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }
    void SetEmitterPath(const std::wstring& path) {
        // The size of a REG_SZ value is in bytes and includes the terminator, hence size() + 1
        // times the character size. A failed ASSERT leaves only this helper, not the test that
        // called it.
        ASSERT_EQ(RegSetKeyValueW(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Lumeran\\Diagnostics", L"EmitterPath", REG_SZ,
                                  path.c_str(), static_cast<DWORD>((path.size() + 1) * sizeof(wchar_t))),
                  ERROR_SUCCESS);
    }
    // One line of the feature at level 4 through the log object.
    static void Emit(CLogInterface* log, const wchar_t* feature, const wchar_t* text) {
        std::wstring stamp;
        CLogInterface::GetTimeStamp(log, stamp);
        log->Log(4, GetCurrentProcessId(), GetCurrentThreadId(), stamp.c_str(), feature, text);
    }
    void BadXml() {
        // The end tag does not match <b>, so LoadXML fails and logs a parse error under the
        // feature MSXML6StoreSTL, the line the tests look for.
        MSXML6StoreSTL store;
        EXPECT_FALSE(store.LoadXML(L"<a><b></a>"));
    }
};

}  // namespace

TEST_F(DiagnosticsTest, EnabledFeatureReachesTheLogFileThroughTheEmitter) {
    Configure("[Lumeran.PX4820HAL]\nMSXML6StoreSTL=7\n");
    // Taken before the start, so that the listener's thread shows up as a difference.
    size_t before = thread_count();
    StartDiagnostics(L"Lumeran", L"PX4820HAL");
    ASSERT_NE(GetGlobalLogObject()->Get(), nullptr);
    size_t running = thread_count();
    // Starting while already running must not add a second listener, so the thread count has to
    // stay the same.
    StartDiagnostics(L"Lumeran", L"PX4820HAL");
    EXPECT_EQ(thread_count(), running);
    EXPECT_GT(running, before);
    BadXml();
    StopDiagnostics();
    EXPECT_EQ(GetGlobalLogObject()->Get(), nullptr);
    std::string log = LogFile();
    EXPECT_NE(log.find(" ERROR "), std::string::npos) << log;
    EXPECT_NE(log.find(" Lumeran PX4820HAL.MSXML6StoreSTL Parse error in line 1: "), std::string::npos) << log;

    // A later start works again.
    StartDiagnostics(L"Lumeran", L"PX4820HAL");
    BadXml();
    StopDiagnostics();
    std::string again = LogFile();
    size_t first = again.find("Parse error");
    // Searching from first + 1 finds a second parse error, so the second run must have appended to
    // the log rather than replaced it. If there were none at all, first + 1 would wrap to 0 and
    // the search would fail as well.
    EXPECT_NE(again.find("Parse error", first + 1), std::string::npos);
}

TEST_F(DiagnosticsTest, DisabledFeatureWritesNothing) {
    // Level 7 for the same feature in another module's section must not count, as only the section
    // named by the two start arguments applies.
    Configure("[Lumeran.PX4820HAL]\nMSXML6StoreSTL=0\n[Lumeran.Other]\nMSXML6StoreSTL=7\n");
    StartDiagnostics(L"Lumeran", L"PX4820HAL");
    ASSERT_NE(GetGlobalLogObject()->Get(), nullptr);
    BadXml();
    StopDiagnostics();
    // The log file must not even be created when no line passes its level.
    EXPECT_FALSE(std::filesystem::exists(drive_c() + "/Log/Diagnostics.log"));
}

TEST_F(DiagnosticsTest, ChangesRegisterNewFeaturesAndFollowTheEmitterPath) {
    Configure("[Lumeran.PX4820IPHAL]\nFirst.Feature=1\n");
    StartDiagnostics(L"Lumeran", L"PX4820IPHAL");
    ASSERT_NE(GetGlobalLogObject()->Get(), nullptr);
    // The pointer leads to the feature's live level. The test keeps it and sees later reloads
    // through it without registering again.
    int* first = CLogInterface::RegisterFeature(L"First.Feature");
    EXPECT_EQ(CLogInterface::ReadLevel(first), 1);

    Configure("[Lumeran.PX4820IPHAL]\nFirst.Feature=2\nLater.Feature=4\n");
    // The reload sets the levels of known features and registers new ones one
    // after the other: wait for both before reading the names.
    std::vector<std::wstring> names;
    ASSERT_TRUE(eventually([&] {
        names = CLogInterface::GetFeatureNames();
        return CLogInterface::ReadLevel(first) == 2 &&
               std::find(names.begin(), names.end(), L"Later.Feature") != names.end();
    }));
    auto a = std::find(names.begin(), names.end(), L"First.Feature");
    auto b = std::find(names.begin(), names.end(), L"Later.Feature");
    ASSERT_NE(b, names.end());
    // Names come in order of registration, so the feature added by the reload stands after the
    // first one. A missing First.Feature would fail here as well, since a would then be the end
    // iterator.
    EXPECT_LT(a, b);
    EXPECT_EQ(CLogInterface::ReadLevel(CLogInterface::RegisterFeature(L"Later.Feature")), 4);

    CLogInterface* log = GetGlobalLogObject()->Get();
    auto emit = [&](const wchar_t* text) { Emit(log, L"Later.Feature", text); };
    emit(L"one");
    // An emitter path naming a library without Emit drops lines...
    SetEmitterPath(platform::from_utf8(DIAGCONFIG_LIBRARY));
    // The new level of First.Feature is the signal: once it reads 3, the reload has taken place
    // and the test expects the changed emitter path to be in force. Later.Feature stays at 4, so
    // its lines are not held back by their level.
    Configure("[Lumeran.PX4820IPHAL]\nFirst.Feature=3\nLater.Feature=4\n");
    ASSERT_TRUE(eventually([&] { return CLogInterface::ReadLevel(first) == 3; }));
    emit(L"two");
    // ...until it names an emitter again.
    SetEmitterPath(platform::from_utf8(EMITTER_LIBRARY));
    Configure("[Lumeran.PX4820IPHAL]\nFirst.Feature=5\nLater.Feature=4\n");
    ASSERT_TRUE(eventually([&] { return CLogInterface::ReadLevel(first) == 5; }));
    emit(L"three");
    StopDiagnostics();
    std::string text = LogFile();
    EXPECT_NE(text.find("PX4820IPHAL.Later.Feature one"), std::string::npos) << text;
    // The line sent while the path named a library without Emit must be lost, not kept and written
    // once an emitter is back.
    EXPECT_EQ(text.find("PX4820IPHAL.Later.Feature two"), std::string::npos) << text;
    EXPECT_NE(text.find("PX4820IPHAL.Later.Feature three"), std::string::npos) << text;
}

// The configuration server hears of a change of the emitter's path in the
// registry alone, with the configuration file left as it is.
TEST_F(DiagnosticsTest, AnEmitterPathChangedAloneIsFollowed) {
    Configure("[Lumeran.PX4820IPHAL]\nOnly.Feature=4\n");
    // Set before the start, so the listener begins with a library that cannot take lines.
    SetEmitterPath(platform::from_utf8(DIAGCONFIG_LIBRARY));  // no Emit there: lines are dropped
    StartDiagnostics(L"Lumeran", L"PX4820IPHAL");
    CLogInterface* log = GetGlobalLogObject()->Get();
    ASSERT_NE(log, nullptr);
    ASSERT_EQ(CLogInterface::ReadLevel(CLogInterface::RegisterFeature(L"Only.Feature")), 4);
    auto emit = [&](const wchar_t* text) { Emit(log, L"Only.Feature", text); };
    emit(L"dropped");
    SetEmitterPath(platform::from_utf8(EMITTER_LIBRARY));
    // No level changes here that could signal the new path, so each try sends a line and looks for
    // it in the file. Early tries may be dropped; one that arrives is enough.
    ASSERT_TRUE(eventually([&] {
        emit(L"heard");
        return LogFile().find("PX4820IPHAL.Only.Feature heard") != std::string::npos;
    }));
    StopDiagnostics();
    // Lines sent before the change must not turn up later.
    EXPECT_EQ(LogFile().find("Only.Feature dropped"), std::string::npos);
}

TEST_F(DiagnosticsTest, ModulesKeepTheirOwnGlobalsAndTraceThroughTheEmitter) {
    std::string dir = SHARED_TEST_MODULE_DIR;
    HMODULE a = LoadLibraryW(platform::from_utf8(dir + "/SharedTestModuleA.so").c_str());
    HMODULE b = LoadLibraryW(platform::from_utf8(dir + "/SharedTestModuleB.so").c_str());
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    using HolderFn = void* (*)();
    using RegisterFn = int* (*)(const wchar_t*);
    using CountFn = size_t (*)();
    using StartFn = void (*)(const wchar_t*);
    using StopFn = void (*)();
    using HasFn = bool (*)();
    using WorkFn = int (*)(int);
    auto holderA = reinterpret_cast<HolderFn>(GetProcAddress(a, "TestModuleHolder"));
    auto holderB = reinterpret_cast<HolderFn>(GetProcAddress(b, "TestModuleHolder"));
    auto registerA = reinterpret_cast<RegisterFn>(GetProcAddress(a, "TestModuleRegister"));
    auto registerB = reinterpret_cast<RegisterFn>(GetProcAddress(b, "TestModuleRegister"));
    auto countB = reinterpret_cast<CountFn>(GetProcAddress(b, "TestModuleFeatureCount"));
    ASSERT_TRUE(holderA && holderB && registerA && registerB && countB);
    // Each module and the test program itself must have a holder of its own, although all of them
    // contain the same shared code.
    EXPECT_NE(holderA(), holderB());
    EXPECT_NE(holderA(), static_cast<void*>(GetGlobalLogObject()));
    size_t inB = countB();
    // The same name gives a different level variable in each module. The count in B therefore
    // grows by one, from its own registration only, while a repeated registration within A returns
    // the same pointer.
    EXPECT_NE(registerA(L"OnlyInA"), registerB(L"OnlyInA"));
    EXPECT_EQ(countB(), inB + 1);
    EXPECT_EQ(registerA(L"OnlyInA"), registerA(L"OnlyInA"));

    Configure("[Lumeran.PX4820]\nModuleWorker=4\n");
    auto startA = reinterpret_cast<StartFn>(GetProcAddress(a, "TestModuleStart"));
    auto stopA = reinterpret_cast<StopFn>(GetProcAddress(a, "TestModuleStop"));
    auto hasA = reinterpret_cast<HasFn>(GetProcAddress(a, "TestModuleHasLog"));
    auto hasB = reinterpret_cast<HasFn>(GetProcAddress(b, "TestModuleHasLog"));
    auto workA = reinterpret_cast<WorkFn>(GetProcAddress(a, "TestModuleWork"));
    ASSERT_TRUE(startA && stopA && hasA && hasB && workA);
    startA(L"PX4820");
    // Only A was started, so the log objects of B and of the test program must still be null.
    EXPECT_TRUE(hasA());
    EXPECT_FALSE(hasB());
    EXPECT_EQ(GetGlobalLogObject()->Get(), nullptr);
    // The module doubles its argument, 3 to 6, and traces as it goes: entry, a line with the 3,
    // and exit with the result 6. The checks on the log below look for these lines.
    EXPECT_EQ(workA(3), 6);
    // A must be stopped through its own function before it is unloaded; the StopDiagnostics call
    // in TearDown reaches only the test program's log object.
    stopA();
    EXPECT_FALSE(hasA());
    std::string text = LogFile();
    EXPECT_NE(text.find("INFO  "), std::string::npos) << text;
    EXPECT_NE(text.find("PX4820.ModuleWorker Work Entered."), std::string::npos) << text;
    EXPECT_NE(text.find("PX4820.ModuleWorker doubling 3"), std::string::npos) << text;
    EXPECT_NE(text.find("PX4820.ModuleWorker Work Exited: (6)"), std::string::npos) << text;
    FreeLibrary(a);
    FreeLibrary(b);
}

#endif
