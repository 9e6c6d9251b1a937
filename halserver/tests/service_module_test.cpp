// The service module and its COM class over a scanner double: the live
// list, the dead-client sweep and the thread it runs on, the control
// handler's answers and which events reach the scanner objects.
#include "service_module_impl.h"

#include "daemon_child.h"
#include "test_time.h"
#include "test_root.h"

#include <gtest/gtest.h>

#include <functional>
#include <mutex>
#include <thread>

namespace {

using namespace kirnhal;

// Records what the module and the COM class do to it.
class FakeScanner : public IKirnHALScannerBase {
public:
    // The double keeps the parent pointer without owning it. The alive count is raised here and
    // lowered in the destructor, so a test can tell a destroyed scanner from one merely taken off
    // the module's list.
    FakeScanner(IHALScannerParent* parent, const wchar_t*, const wchar_t*, bool serviceOwned)
        : m_parent(parent), m_serviceOwned(serviceOwned) {
        std::lock_guard lock(s_mu);
        ++s_alive;
    }
    ~FakeScanner() override {
        std::lock_guard lock(s_mu);
        --s_alive;
    }
    // Succeeds whatever the process id and records it as the owner. A kScannerReleased answer in a
    // test therefore comes from the COM class, not from this double.
    HRESULT LockScanner(LONG lPID, LONG* lpStatus, DWORD) override {
        if (lpStatus) *lpStatus = 0;
        m_owner = DWORD(lPID);
        return S_OK;
    }
    HRESULT UnlockScanner(LONG* lpStatus) override {
        if (lpStatus) *lpStatus = 0;
        return S_OK;
    }
    // Only the low byte of lCC picks the action, so flag and value bits above it are ignored, and
    // both actions need a non-null in. KIRNHAL_CC_DISABLE_BUTTON_THREAD calls back into the parent
    // while the client's call is still running, which is how a test gets a sweep requested inside
    // a call.
    HRESULT Control(LONG lCC, BSTR, BSTR*, VARIANT* in, VARIANT*) override {
        if ((lCC & 0xFF) == KIRNHAL_CC_SET_PROCESS_ID && in) m_owner = V_UI4(in);
        if ((lCC & 0xFF) == KIRNHAL_CC_DISABLE_BUTTON_THREAD && in) m_parent->AddScanner(this, V_UI4(in));
        return S_OK;
    }
    HRESULT Read(BSTR, BSTR, LONG) override { return S_OK; }
    // Events from all instances go into one list in order of arrival, each paired with the
    // receiver's serviceOwned flag, so a test can check both the order and the kind of scanner
    // reached.
    void SessionStateChanged(DWORD event) override {
        std::lock_guard lock(s_mu);
        s_events.push_back({m_serviceOwned, event});
    }
    DWORD ButtonThread() override { return 0; }
    HRESULT CreateInSessionObject(REFCLSID, REFIID, void**) override { return E_NOTIMPL; }
    // Stays 0 until LockScanner or Control names a process. The sweep test relies on this for its
    // scanner with an unknown owner.
    DWORD GetOwnerPID() override { return m_owner; }
    IHALScannerParent* GetParent() override { return m_parent; }
    CLogMethods& LogSet() override { return m_log; }
    BOOL OpenDevice() override { return FALSE; }
    void ReleaseDevice() override {}
    void StartWorkerThread() override {}
    void StopWorkerThread() override {}

    static int Alive() {
        std::lock_guard lock(s_mu);
        return s_alive;
    }
    static std::vector<std::pair<bool, DWORD>> Events() {
        std::lock_guard lock(s_mu);
        return s_events;
    }
    // Clears the events but not s_alive, so a scanner leaked by an earlier test still shows up in
    // the count.
    static void Reset() {
        std::lock_guard lock(s_mu);
        s_events.clear();
    }

private:
    IHALScannerParent* m_parent;
    bool m_serviceOwned;
    // Atomic because client calls and the module's message loop can run on different threads.
    std::atomic<DWORD> m_owner{0};
    CLogMethods m_log{L"Fake Scanner"};
    // One mutex guards both the alive count and the event list, which all instances share.
    static inline std::mutex s_mu;
    static inline int s_alive = 0;
    static inline std::vector<std::pair<bool, DWORD>> s_events;
};

using Module = CKirnHALServiceModuleT<FakeScanner>;
using HalObject = CHALScannnerT<FakeScanner>;

// Polls every 10 ms until the condition holds or the scaled timeout has passed. The unsigned
// subtraction survives a tick counter wrap: a start of 0xFFFFFFF0 and a reading of 0x10 give 0x20,
// or 32 ms. The last check after the deadline accepts a condition that came true during the final
// sleep.
bool Eventually(const std::function<bool()>& condition, DWORD timeoutMs) {
    const DWORD start = GetTickCount();
    while (!condition()) {
        if (GetTickCount() - start > timeoutMs * testsupport::TestTimeScale()) return condition();
        Sleep(10);
    }
    return true;
}

// A process id that has certainly ended.
DWORD EndedProcessId() {
    const pid_t pid = simtest::spawn_program("/bin/true", {});
    // Without this wait the child could still be running when its id is handed out, and a sweep
    // would then count the owner as alive.
    simtest::wait_exit(pid);
    return DWORD(pid);
}

// Each test gets its own module and creates its HAL objects through the class factory, as a COM
// client would. The objects find the module without being handed it, so the module has to exist
// before NewObject is called.
class HalServiceModule : public RootedTest {
protected:
    void SetUp() override {
        RootedTest::SetUp();
        ASSERT_TRUE(identity_.Derive(L"C:\\Drivers\\PX4820HS_0000_3.BIN"));
        // Set after Derive and before the module receives the identity. The control handler test
        // sends device events under this name and under one that differs in a single part.
        identity_.symbolicName = L"\\\\?\\usb#vid_0f3c&pid_0a21#sn1#{6bdd1fc6-810f-11d0-bec7-08002be2092f}";
        module_ = std::make_unique<Module>(identity_);
        FakeScanner::Reset();
    }
    // COM objects go before the module they registered with. The alive count is checked after both
    // are gone, so it catches a scanner that either of them failed to release.
    void TearDown() override {
        objects_.clear();
        module_.reset();
        EXPECT_EQ(FakeScanner::Alive(), 0);
        RootedTest::TearDown();
    }
    // The fixture keeps a second reference in objects_, so dropping the returned pointer alone
    // does not destroy the object. A test that wants it gone must clear objects_ as well.
    platform::ComPtr<IKirnHAL> NewObject() {
        platform::ComPtr<IKirnHAL> hal;
        EXPECT_EQ(platform::ClassFactory<HalObject>::make()->CreateInstance(nullptr, IID_PPV_ARGS(&hal)), S_OK);
        objects_.push_back(hal);
        return hal;
    }
    static HRESULT Lock(const platform::ComPtr<IKirnHAL>& hal, DWORD pid) {
        LONG status = -1;
        return hal->LockScanner(LONG(pid), &status, 0);
    }
    DEV_BROADCAST_DEVICEINTERFACE_W* Broadcast(const std::wstring& name) {
        // The record ends in a name of variable length, so the size is the offset of that name
        // plus its characters and the terminator: a name of 3 characters adds room for 4. The
        // returned pointer refers to record_ and holds only until the next Broadcast call.
        const size_t bytes = offsetof(DEV_BROADCAST_DEVICEINTERFACE_W, dbcc_name) + (name.size() + 1) * sizeof(wchar_t);
        record_.assign(bytes, 0);
        auto* b = reinterpret_cast<DEV_BROADCAST_DEVICEINTERFACE_W*>(record_.data());
        b->dbcc_size = DWORD(bytes);
        b->dbcc_devicetype = DBT_DEVTYP_DEVICEINTERFACE;
        b->dbcc_classguid = platform::kStillImageClassGuid;
        wcscpy(b->dbcc_name, name.c_str());
        return b;
    }

    CInstanceIdentity identity_;
    std::unique_ptr<Module> module_;
    std::vector<platform::ComPtr<IKirnHAL>> objects_;
    std::vector<BYTE> record_;
};

// Once objects_ is cleared, a and b hold the last references, so each Reset destroys one object
// and the count goes from 2 to 1 to 0.
TEST_F(HalServiceModule, EachComObjectHasItsScannerOnTheLiveListUntilItGoes) {
    auto a = NewObject();
    auto b = NewObject();
    EXPECT_EQ(module_->LiveScannerCount(), 2u);
    EXPECT_EQ(FakeScanner::Alive(), 2);
    objects_.clear();
    a.Reset();
    EXPECT_EQ(module_->LiveScannerCount(), 1u);
    b.Reset();
    EXPECT_EQ(module_->LiveScannerCount(), 0u);
    EXPECT_EQ(FakeScanner::Alive(), 0);
}

// An outer object that takes a HAL object into itself; it counts the
// references its interfaces hand out and lives on the test's stack.
struct Outer final : IUnknown {
    // Answers IUnknown with itself, which gives the aggregate a single identity, and passes other
    // interfaces to the inner object. While inner is still null, during creation, those requests
    // get E_NOINTERFACE.
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override {
        if (riid != IID_IUnknown) return inner ? inner->QueryInterface(riid, ppv) : E_NOINTERFACE;
        *ppv = this;
        AddRef();
        return S_OK;
    }
    // Plain counting without deletion, because the object lives on the stack. The count starts at
    // 1 for the test itself.
    ULONG STDMETHODCALLTYPE AddRef() override { return ++refs; }
    ULONG STDMETHODCALLTYPE Release() override { return --refs; }
    ULONG refs = 1;
    // The inner object's own IUnknown, whose reference is not part of refs and has to be released
    // separately.
    IUnknown* inner = nullptr;
};

TEST_F(HalServiceModule, TheComObjectCanBeAggregatedAndThenAnswersAsItsOuterObject) {
    Outer outer;
    auto factory = platform::AggregatingClassFactory<HalObject>::make();
    void* direct = nullptr;
    // COM lets an aggregated object be created only through IUnknown, so asking for IKirnHAL
    // together with an outer object must fail and leave the result null. The live count of 1
    // further down also shows that this attempt left no scanner behind.
    EXPECT_EQ(factory->CreateInstance(&outer, IID_IKirnHAL, &direct), CLASS_E_NOAGGREGATION);
    EXPECT_EQ(direct, nullptr);
    ASSERT_EQ(factory->CreateInstance(&outer, IID_IUnknown, reinterpret_cast<void**>(&outer.inner)), S_OK);
    EXPECT_EQ(module_->LiveScannerCount(), 1u);
    IKirnHAL* hal = nullptr;
    ASSERT_EQ(outer.QueryInterface(IID_IKirnHAL, reinterpret_cast<void**>(&hal)), S_OK);
    EXPECT_EQ(outer.refs, 2u);  // the interface counts on its outer object
    IUnknown* identity = nullptr;
    // The reference count runs from 1 to 2 with hal, to 3 with identity, back to 2 after
    // identity's Release and to 1 after hal's.
    ASSERT_EQ(hal->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&identity)), S_OK);
    EXPECT_EQ(identity, static_cast<IUnknown*>(&outer));
    identity->Release();
    LONG status = -1;
    EXPECT_EQ(hal->LockScanner(LONG(GetCurrentProcessId()), &status, 0), S_OK);
    EXPECT_EQ(hal->UnlockScanner(&status), S_OK);
    hal->Release();
    EXPECT_EQ(outer.refs, 1u);
    // Only the inner IUnknown keeps the object alive.
    outer.inner->Release();
    // Cleared so that Outer cannot forward a later query to the destroyed inner object.
    outer.inner = nullptr;
    EXPECT_EQ(module_->LiveScannerCount(), 0u);
    EXPECT_EQ(FakeScanner::Alive(), 0);
}

// Covers the three owner states: ended, running and never named. Of 3 scanners just the first may
// go, which leaves 2 both on the list and alive.
TEST_F(HalServiceModule, TheSweepReleasesOnlyScannersWhoseOwnerEnded) {
    auto ended = NewObject(), alive = NewObject(), unknown = NewObject();
    ASSERT_EQ(Lock(ended, EndedProcessId()), S_OK);
    ASSERT_EQ(Lock(alive, GetCurrentProcessId()), S_OK);
    module_->SweepDeadClients();
    EXPECT_EQ(module_->LiveScannerCount(), 2u);
    EXPECT_EQ(FakeScanner::Alive(), 2);
    // The COM object stays with its client but serves nothing any more.
    LONG status = -1;
    EXPECT_EQ(ended->LockScanner(LONG(GetCurrentProcessId()), &status, 0), kScannerReleased);
    // Status started at -1, so 0 shows that the refused call still wrote its output.
    EXPECT_EQ(status, 0);
    EXPECT_EQ(ended->UnlockScanner(&status), kScannerReleased);
    BSTR out = nullptr;
    VARIANT in, result;
    VariantInit(&in);
    VariantInit(&result);
    EXPECT_EQ(ended->Control(KIRNHAL_CC_STATUS, nullptr, &out, &in, &result), kScannerReleased);
    EXPECT_EQ(ended->Read(nullptr, nullptr, 3), kScannerReleased);
    EXPECT_EQ(Lock(alive, GetCurrentProcessId()), S_OK);
    EXPECT_EQ(Lock(unknown, GetCurrentProcessId()), S_OK);
}

// A sweep asked for inside a client call (KIRNHAL_CC_DISABLE_BUTTON_THREAD
// with the caller's object owned by an ended process) or from another
// thread runs on the message loop's thread between calls.
TEST_F(HalServiceModule, SweepsFromOtherThreadsAndInsideCallsRunOnTheLoopBetweenCalls) {
    auto hal = NewObject();
    VARIANT pid, result;
    VariantInit(&result);
    V_VT(&pid) = VT_UI4;
    V_UI4(&pid) = EndedProcessId();
    BSTR out = nullptr;
    ASSERT_EQ(hal->Control(KIRNHAL_CC_SET_PROCESS_ID, nullptr, &out, &pid, &result), S_OK);
    // No loop runs: the sweep inside the call waits for the call to end.
    ASSERT_EQ(hal->Control(KIRNHAL_CC_DISABLE_BUTTON_THREAD, nullptr, &out, &pid, &result), S_OK);
    EXPECT_EQ(module_->LiveScannerCount(), 1u);

    std::atomic<DWORD> loopThread{0};
    std::thread loop([&] {
        MSG msg;
        PeekMessageW(&msg, nullptr, 0, 0, PM_NOREMOVE);  // the thread's queue exists
        // Published only once the queue exists, since a message posted to a thread without a queue
        // is lost. The test waits for this value before it asks for a sweep.
        loopThread = GetCurrentThreadId();
        module_->RunMessageLoop();
    });
    ASSERT_TRUE(Eventually([&] { return loopThread != 0; }, 10000));
    std::thread([&] { module_->SweepDeadClients(); }).join();
    // Polled because the sweeping thread has merely asked for the work; the loop thread carries it
    // out later.
    EXPECT_TRUE(Eventually([&] { return module_->LiveScannerCount() == 0; }, 10000));
    // Stopping is what makes RunMessageLoop return, so it has to come before the join, which would
    // otherwise wait forever.
    EXPECT_EQ(module_->HandlerEx(SERVICE_CONTROL_STOP, 0, nullptr), DWORD(NO_ERROR));
    loop.join();
}

TEST_F(HalServiceModule, ControlHandlerAnswersAndForwardsAsItsTableSays) {
    auto hal = NewObject();
    // Three session changes are answered NO_ERROR, yet the expected events below hold only
    // WTS_SESSION_LOCK. The answer to the control manager therefore says nothing about whether an
    // event was forwarded.
    const struct {
        DWORD control, type;
        DWORD answer;
    } answers[] = {
        {SERVICE_CONTROL_PAUSE, 0, NO_ERROR},          {SERVICE_CONTROL_CONTINUE, 0, NO_ERROR},
        {SERVICE_CONTROL_INTERROGATE, 0, NO_ERROR},    {6, 0, ERROR_CALL_NOT_IMPLEMENTED},
        {10, 0, ERROR_CALL_NOT_IMPLEMENTED},           {SERVICE_CONTROL_HARDWAREPROFILECHANGE, 0, NO_ERROR},
        {SERVICE_CONTROL_POWEREVENT, 0, NO_ERROR},     {0x55, 0, ERROR_CALL_NOT_IMPLEMENTED},
        {SERVICE_CONTROL_SESSIONCHANGE, 7, NO_ERROR}, {SERVICE_CONTROL_SESSIONCHANGE, 3, NO_ERROR},
        {SERVICE_CONTROL_SESSIONCHANGE, 9, NO_ERROR},
    };
    for (const auto& a : answers) EXPECT_EQ(module_->HandlerEx(a.control, a.type, nullptr), a.answer) << a.control;
    // Device events of this device only; a vetoed removal is passed on too.
    const std::wstring own = identity_.symbolicName;
    std::wstring upper = own;
    // The removal is sent under the upper-case name and still expected to arrive, so device names
    // must be compared without regard to case.
    for (auto& c : upper) c = wchar_t(towupper(c));
    // Five events go in and three come out: the arrival of the other device and
    // DBT_DEVICEQUERYREMOVE are answered but not forwarded.
    const struct {
        std::wstring name;
        DWORD type;
    } devices[] = {
        {L"\\\\?\\usb#vid_0f3c&pid_0a21#other#{6bdd1fc6-810f-11d0-bec7-08002be2092f}", DBT_DEVICEARRIVAL},
        {upper, DBT_DEVICEREMOVECOMPLETE},
        {own, DBT_DEVICEQUERYREMOVE},
        {own, DBT_DEVICEQUERYREMOVEFAILED},
        {own, DBT_DEVICEARRIVAL},
    };
    for (const auto& d : devices)
        EXPECT_EQ(module_->HandlerEx(SERVICE_CONTROL_DEVICEEVENT, d.type, Broadcast(d.name)), DWORD(NO_ERROR));
    // The flag is false throughout because the one scanner belongs to a COM object and not to the
    // service. Comparing the whole list also catches extra or reordered events.
    const std::vector<std::pair<bool, DWORD>> expected = {
        {false, WTS_SESSION_LOCK}, {false, DBT_DEVICEREMOVECOMPLETE}, {false, DBT_DEVICEQUERYREMOVEFAILED},
        {false, DBT_DEVICEARRIVAL}};
    EXPECT_EQ(FakeScanner::Events(), expected);
    const std::string log = simtest::slurp(drive_c() + "/Windows/Logs/EventLog.txt");
    for (const char* entry : {"WTS_SESSION_LOCK", "WTS_REMOTE_CONNECT", "Bad service request"})
        EXPECT_NE(log.find(entry), std::string::npos) << entry;
}

TEST_F(HalServiceModule, AUsersLogoffIsHandledAndOtherConsoleEventsAreLeftToTheDefault) {
    // TRUE tells the system that the event was handled, while FALSE passes it to the next handler.
    // Both calls must be logged, with CTRL_LOGOFF_EVENT as 5 and CTRL_C_EVENT as 0.
    EXPECT_TRUE(module_->ConsoleHandlerRoutine(CTRL_LOGOFF_EVENT));
    EXPECT_FALSE(module_->ConsoleHandlerRoutine(CTRL_C_EVENT));
    const std::string log = simtest::slurp(drive_c() + "/Windows/Logs/EventLog.txt");
    for (const char* entry : {"ConsoleHandlerRoutine dwCtrlType:00000005", "CTRL_LOGOFF_EVENT",
                              "ConsoleHandlerRoutine dwCtrlType:00000000"})
        EXPECT_NE(log.find(entry), std::string::npos) << entry;
}

TEST_F(HalServiceModule, AnInProcessCallerIsTrustedWithTheProcessIdItNames) {
    auto hal = NewObject();
    // The test calls the object directly in its own process. No sweep runs here, so it does not
    // matter whether process 12345 exists.
    EXPECT_TRUE(ClaimedProcessIdAllowed(12345));
    EXPECT_EQ(Lock(hal, 12345), S_OK);
}

}  // namespace
