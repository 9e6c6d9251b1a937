// The cross-process call path: local servers started on demand, calls run
// one at a time on the server's apartment thread, every argument kind
// across, rundown of dead clients, dead servers, and bad input on the call
// socket.
#include <platform/utf.h>
#include <platform/windows.h>
#include <platform/winsvc.h>

#include <linux/futex.h>
#include <poll.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <optional>
#include <string>
#include <thread>

#include "child_process.h"
#include "helper/rpc_test_calls.h"
#include "test_root.h"
#include "test_time.h"

using platform::ComPtr;

namespace {

using Clock = std::chrono::steady_clock;

// {6A1D54F0-2C1B-4E8E-9A53-1F0B7C2D9E10}.. used for activation failures.
constexpr GUID failing_clsid(uint8_t n) {
    return {0x6A1D54F0, 0x2C1B, 0x4E8E, {0x9A, 0x53, 0x1F, 0x0B, 0x7C, 0x2D, 0x9E, uint8_t(0x10 + n)}};
}

std::wstring guid_text(REFGUID g) {
    wchar_t s[40];
    StringFromGUID2(g, s, 40);
    return s;
}

struct Bstr {
    BSTR s = nullptr;
    Bstr() = default;
    explicit Bstr(const wchar_t* text) : s(SysAllocString(text)) {}
    ~Bstr() { SysFreeString(s); }
    Bstr(const Bstr&) = delete;
    Bstr& operator=(const Bstr&) = delete;
};

struct Variant {
    VARIANT v;
    Variant() {
        memset(&v, 0, sizeof v);
        VariantInit(&v);
    }
    ~Variant() { VariantClear(&v); }
    Variant(const Variant&) = delete;
    Variant& operator=(const Variant&) = delete;
};

// A byte array of n elements with a recognisable pattern.
SAFEARRAY* byte_array(ULONG n, LONG lower = 0) {
    SAFEARRAY* sa = SafeArrayCreateVector(VT_UI1, lower, n);
    auto* p = static_cast<uint8_t*>(sa->pvData);
    for (ULONG i = 0; i < n; ++i) p[i] = uint8_t(i * 7 + 3);
    return sa;
}

// The number after "name=" in the server's statistics.
long stat(const std::wstring& stats, const std::wstring& name) {
    size_t at = stats.find(name + L"=");
    if (at == std::wstring::npos) return -1;
    return wcstol(stats.c_str() + at + name.size() + 1, nullptr, 10);
}

class RpcTest : public RootedTest {
protected:
    void SetUp() override {
        RootedTest::SetUp();
        unsetenv("PLATFORM_COM_SERVER_TIMEOUT_MS");
        ASSERT_TRUE(SUCCEEDED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED)));
        register_server(CLSID_TestCallsServer, L"\"" + platform::from_utf8(PLATFORM_TEST_HELPER) + L"\" rpc_server serve");
    }
    void TearDown() override {
        CoUninitialize();
        unsetenv("PLATFORM_COM_SERVER_TIMEOUT_MS");
        // Removing the root ends the servers and clients still running in it.
        RootedTest::TearDown();
    }

    static void register_server(REFCLSID clsid, const std::wstring& command) {
        std::wstring key = L"CLSID\\" + guid_text(clsid) + L"\\LocalServer32";
        ASSERT_EQ(RegSetKeyValueW(HKEY_CLASSES_ROOT, key.c_str(), nullptr, REG_SZ, command.c_str(),
                                  DWORD((command.size() + 1) * sizeof(wchar_t))),
                  ERROR_SUCCESS);
    }

    static ComPtr<ITestCalls> create() {
        ComPtr<ITestCalls> p;
        HRESULT hr = p.CoCreateInstance(CLSID_TestCallsServer, nullptr, CLSCTX_LOCAL_SERVER);
        EXPECT_EQ(hr, S_OK);
        return p;
    }

    static std::wstring control_text(ITestCalls* p, LONG cc, HRESULT* result = nullptr) {
        BSTR out = nullptr;
        Variant in, buf;
        HRESULT hr = p->Control(cc, nullptr, &out, &in.v, &buf.v);
        if (result) *result = hr;
        std::wstring s = out ? out : L"";
        SysFreeString(out);
        return s;
    }
    static std::wstring stats(ITestCalls* p) { return control_text(p, kStats); }

    // Polls the server's statistics until pred holds (generous time-out).
    static bool wait_stats(ITestCalls* p, const std::function<bool(const std::wstring&)>& pred) {
        auto deadline = Clock::now() + std::chrono::seconds(30);
        while (Clock::now() < deadline) {
            if (pred(stats(p))) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return false;
    }
};

// A local server serves clients of either bitness: a class whose server is
// registered only in the other bitness's view is started all the same.
TEST_F(RpcTest, ALocalServerRegisteredForTheOtherBitnessServesThisClient) {
    const std::wstring clsid_key = L"CLSID\\" + guid_text(CLSID_TestCallsServer);
    ASSERT_EQ(RegDeleteTreeW(HKEY_CLASSES_ROOT, clsid_key.c_str()), ERROR_SUCCESS);
    ComPtr<ITestCalls> none;
    EXPECT_EQ(none.CoCreateInstance(CLSID_TestCallsServer, nullptr, CLSCTX_LOCAL_SERVER), REGDB_E_CLASSNOTREG);

    const REGSAM other = sizeof(void*) == 8 ? KEY_WOW64_32KEY : KEY_WOW64_64KEY;
    const std::wstring command = L"\"" + platform::from_utf8(PLATFORM_TEST_HELPER) + L"\" rpc_server serve";
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyExW(HKEY_CLASSES_ROOT, (clsid_key + L"\\LocalServer32").c_str(), 0, nullptr, 0,
                              KEY_ALL_ACCESS | other, nullptr, &key, nullptr),
              ERROR_SUCCESS);
    ASSERT_EQ(RegSetValueExW(key, nullptr, 0, REG_SZ, reinterpret_cast<const BYTE*>(command.c_str()),
                             DWORD((command.size() + 1) * sizeof(wchar_t))),
              ERROR_SUCCESS);
    RegCloseKey(key);
    HKEY own = nullptr;
    ASSERT_EQ(RegOpenKeyExW(HKEY_CLASSES_ROOT, clsid_key.c_str(), 0, KEY_READ, &own), ERROR_FILE_NOT_FOUND);

    ComPtr<ITestCalls> p = create();
    ASSERT_TRUE(p);
    EXPECT_EQ(p->Empty(), S_OK);
}

TEST_F(RpcTest, ServerIsStartedOnDemandAndSeesItsCaller) {
    ComPtr<ITestCalls> first = create();
    ASSERT_TRUE(first);
    EXPECT_EQ(first->Empty(), S_OK);
    std::wstring s = stats(first.Get());
    EXPECT_EQ(stat(s, L"embedding"), 1) << s;
    EXPECT_EQ(stat(s, L"live"), 1) << s;
    EXPECT_NE(stat(s, L"server"), long(getpid()));

    // The peer credentials of the connection, not anything the client says.
    std::wstring caller = control_text(first.Get(), kCaller);
    EXPECT_EQ(caller, L"pid=" + std::to_wstring(getpid()) + L" uid=" + std::to_wstring(getuid()));

    // A second activation reaches the running server and gets a new object.
    ComPtr<ITestCalls> second = create();
    ASSERT_TRUE(second);
    std::wstring s2 = stats(second.Get());
    EXPECT_EQ(stat(s2, L"server"), stat(s, L"server"));
    EXPECT_EQ(stat(s2, L"live"), 2);

    // Releasing a proxy releases the server's object before Release returns.
    second.Reset();
    EXPECT_EQ(stat(stats(first.Get()), L"live"), 1);

    // QueryInterface: the proxy's own interface and IUnknown locally, the
    // class factory's interface asked of the server.
    ComPtr<IUnknown> unk;
    EXPECT_EQ(first->QueryInterface(IID_IUnknown, &unk), S_OK);
    ComPtr<IClassFactory> not_there;
    EXPECT_EQ(first->QueryInterface(IID_IClassFactory, &not_there), E_NOINTERFACE);
}

TEST_F(RpcTest, ClassObjectIsReachedThroughCoGetClassObject) {
    ComPtr<IClassFactory> factory;
    ASSERT_EQ(CoGetClassObject(CLSID_TestCallsServer, CLSCTX_LOCAL_SERVER, nullptr, IID_IClassFactory,
                               &factory),
              S_OK);
    EXPECT_EQ(factory->LockServer(TRUE), S_OK);
    EXPECT_EQ(factory->LockServer(FALSE), S_OK);

    ComPtr<IUnknown> unk;
    ASSERT_EQ(factory->CreateInstance(nullptr, IID_IUnknown, &unk), S_OK);
    ComPtr<ITestCalls> calls;
    ASSERT_EQ(unk->QueryInterface(IID_ITestCalls, &calls), S_OK);
    EXPECT_EQ(calls->Empty(), S_OK);
    EXPECT_EQ(stat(stats(calls.Get()), L"live"), 1);

    // Cross-process objects cannot be aggregated; unknown interfaces stay unknown.
    void* p = reinterpret_cast<void*>(1);
    EXPECT_EQ(factory->CreateInstance(unk.Get(), IID_IUnknown, &p), CLASS_E_NOAGGREGATION);
    EXPECT_EQ(p, nullptr);
    const IID unknown_iid = failing_clsid(9);
    p = reinterpret_cast<void*>(1);
    EXPECT_EQ(factory->CreateInstance(nullptr, unknown_iid, &p), E_NOINTERFACE);
    EXPECT_EQ(p, nullptr);
}

TEST_F(RpcTest, ScalarArgumentsAndResultCodesTravelUnchanged) {
    ComPtr<ITestCalls> p = create();
    ASSERT_TRUE(p);
    // [out] LONG: the server checks it arrived zeroed.
    LONG status = 77;
    EXPECT_EQ(p->LockScanner(-123456, &status, 0), S_OK);
    EXPECT_EQ(status, -123456);
    status = 77;
    EXPECT_EQ(p->UnlockScanner(&status), HRESULT(170));
    EXPECT_EQ(status, 170);

    struct ReadCase {
        const wchar_t* name;
        const wchar_t* meta;
        LONG code;
        const wchar_t* seen;
    };
    const ReadCase reads[] = {
        {L"raster", L"meta", 12, L"'raster','meta'"},
        {nullptr, L"", 170, L"(null),''"},
        {L"", nullptr, LONG(0xE0010007), L"'',(null)"},
        {L"x", L"y", LONG(0x80070002), L"'x','y'"},
    };
    for (const auto& c : reads) {
        Bstr name, meta;
        if (c.name) name.s = SysAllocString(c.name);
        if (c.meta) meta.s = SysAllocString(c.meta);
        EXPECT_EQ(p->Read(name.s, meta.s, c.code), HRESULT(c.code));
        std::wstring s = stats(p.Get());
        EXPECT_EQ(s.substr(s.find(L" read=") + 6), c.seen);
    }

    HRESULT hr;
    control_text(p.Get(), 999, &hr);
    EXPECT_EQ(hr, E_INVALIDARG);
    control_text(p.Get(), kZeroedOuts, &hr);
    EXPECT_EQ(hr, S_OK);
}

TEST_F(RpcTest, StringsAndVariantsRoundTripByType) {
    ComPtr<ITestCalls> p = create();
    ASSERT_TRUE(p);
    struct Case {
        const char* what;
        std::function<void(VARIANT*)> make;
    };
    const Case cases[] = {
        {"empty", [](VARIANT* v) { v->vt = VT_EMPTY; }},
        {"I4", [](VARIANT* v) { v->vt = VT_I4; v->lVal = -5; }},
        {"UI4", [](VARIANT* v) { v->vt = VT_UI4; v->ulVal = 0xFFFFFFFEu; }},
        {"I8", [](VARIANT* v) { v->vt = VT_I8; v->llVal = -0x123456789ALL; }},
        {"BOOL", [](VARIANT* v) { v->vt = VT_BOOL; v->boolVal = VARIANT_TRUE; }},
        {"BSTR", [](VARIANT* v) { v->vt = VT_BSTR; v->bstrVal = SysAllocString(L"<xml a=\"\u00e9\U0001D11E\"/>"); }},
        {"NULL BSTR", [](VARIANT* v) { v->vt = VT_BSTR; v->bstrVal = nullptr; }},
        {"empty BSTR", [](VARIANT* v) { v->vt = VT_BSTR; v->bstrVal = SysAllocString(L""); }},
        {"bytes 1 MiB + 3", [](VARIANT* v) { v->vt = VT_ARRAY | VT_UI1; v->parray = byte_array((1u << 20) + 3); }},
        {"no bytes", [](VARIANT* v) { v->vt = VT_ARRAY | VT_UI1; v->parray = byte_array(0); }},
        {"bytes from 5", [](VARIANT* v) { v->vt = VT_ARRAY | VT_UI1; v->parray = byte_array(17, 5); }},
    };
    const wchar_t* texts[] = {nullptr, L"", L"text \u00fc\u4e2d\U0001F600 end"};
    for (const auto& c : cases) {
        for (const wchar_t* text : texts) {
            SCOPED_TRACE(std::string(c.what) + (text ? (*text ? " / text" : " / empty") : " / NULL"));
            Bstr in;
            if (text) in.s = SysAllocString(text);
            Variant buf_in, buf_out;
            c.make(&buf_in.v);
            // The in/out value is replaced, its old contents freed.
            buf_out.v.vt = VT_BSTR;
            buf_out.v.bstrVal = SysAllocString(L"old");
            BSTR out = reinterpret_cast<BSTR>(1);
            ASSERT_EQ(p->Control(kEcho, in.s, &out, &buf_in.v, &buf_out.v), HRESULT(12));
            if (!text) {
                EXPECT_EQ(out, nullptr);
            } else {
                ASSERT_NE(out, nullptr);
                EXPECT_EQ(std::wstring(out, SysStringLen(out)), text);
            }
            SysFreeString(out);

            ASSERT_EQ(buf_out.v.vt, buf_in.v.vt);
            switch (buf_in.v.vt) {
                case VT_BSTR:
                    if (!buf_in.v.bstrVal) {
                        EXPECT_EQ(buf_out.v.bstrVal, nullptr);
                    } else {
                        ASSERT_NE(buf_out.v.bstrVal, nullptr);
                        EXPECT_EQ(std::wstring(buf_out.v.bstrVal), std::wstring(buf_in.v.bstrVal));
                    }
                    break;
                case VT_ARRAY | VT_UI1: {
                    SAFEARRAY* a = buf_in.v.parray;
                    SAFEARRAY* b = buf_out.v.parray;
                    ASSERT_NE(b, nullptr);
                    EXPECT_EQ(SafeArrayGetDim(b), 1u);
                    EXPECT_EQ(b->cbElements, 1u);
                    EXPECT_EQ(b->rgsabound[0].cElements, a->rgsabound[0].cElements);
                    EXPECT_EQ(b->rgsabound[0].lLbound, a->rgsabound[0].lLbound);
                    EXPECT_EQ(memcmp(a->pvData, b->pvData, a->rgsabound[0].cElements), 0);
                    break;
                }
                case VT_EMPTY: break;
                default: EXPECT_EQ(buf_out.v.llVal, buf_in.v.llVal);
            }
        }
    }
}

TEST_F(RpcTest, VariantsThatCannotTravelFailTheCall) {
    ComPtr<ITestCalls> p = create();
    ASSERT_TRUE(p);
    // A VT_EMPTY travels as a type only: a value the server left behind does not.
    Variant in, out;
    out.v.vt = VT_I4;
    out.v.lVal = 99;
    BSTR text = nullptr;
    EXPECT_EQ(p->Control(kEmptyWithValue, nullptr, &text, &in.v, &out.v), S_OK);
    EXPECT_EQ(out.v.vt, VT_EMPTY);
    EXPECT_EQ(out.v.lVal, 0);

    // The server answers with a type that cannot travel: the call fails.
    EXPECT_EQ(p->Control(kBadOutType, nullptr, &text, &in.v, &out.v), DISP_E_BADVARTYPE);

    // The client passes one: the call fails before it is sent.
    long calls = stat(stats(p.Get()), L"calls");
    Variant bad;
    bad.v.vt = VT_UNKNOWN;
    bad.v.punkVal = nullptr;
    EXPECT_EQ(p->Control(kEcho, nullptr, &text, &bad.v, &out.v), DISP_E_BADVARTYPE);
    // A NULL [in] VARIANT* is refused as the marshaller refuses a null reference.
    EXPECT_EQ(p->Control(kEcho, nullptr, &text, nullptr, &out.v), HRESULT(0x800706F4));
    EXPECT_EQ(stat(stats(p.Get()), L"calls"), calls + 1);
}

TEST_F(RpcTest, CallsOfTwoClientsAreServedOneAtATimeOnTheApartmentThread) {
    ComPtr<ITestCalls> p = create();
    ASSERT_TRUE(p);
    HANDLE go = CreateEventW(nullptr, TRUE, FALSE, L"rpc-go");
    ASSERT_NE(go, nullptr);
    constexpr int kCalls = 3;
    constexpr int kHoldMs = 150;
    pid_t a = spawn_helper({"rpc_client_lock", std::to_string(kCalls), std::to_string(kHoldMs)});
    pid_t b = spawn_helper({"rpc_client_lock", std::to_string(kCalls), std::to_string(kHoldMs)});
    ASSERT_GT(a, 0);
    ASSERT_GT(b, 0);
    // Both clients hold their objects before they start calling together.
    ASSERT_TRUE(wait_stats(p.Get(), [](const std::wstring& s) { return stat(s, L"live") == 3; }));
    const auto start = Clock::now();
    ASSERT_TRUE(SetEvent(go));
    // This client's calls queue behind theirs too.
    for (int i = 0; i < 10; ++i) EXPECT_EQ(p->Empty(), S_OK);
    EXPECT_EQ(wait_child(a), 0);
    EXPECT_EQ(wait_child(b), 0);
    const auto elapsed = Clock::now() - start;
    CloseHandle(go);

    std::wstring s = stats(p.Get());
    EXPECT_EQ(stat(s, L"overlap"), 0) << s;
    EXPECT_EQ(stat(s, L"wrongthread"), 0) << s;
    EXPECT_GE(stat(s, L"calls"), 2 * kCalls + 10) << s;
    // One at a time: together the locks took at least their sum.
    EXPECT_GE(elapsed, std::chrono::milliseconds(2 * kCalls * kHoldMs - 50));
    // The clients ended: their objects are gone.
    EXPECT_TRUE(wait_stats(p.Get(), [](const std::wstring& s) { return stat(s, L"live") == 1; }));
}

TEST_F(RpcTest, KilledClientsObjectsAreReleased) {
    ComPtr<ITestCalls> p = create();
    ASSERT_TRUE(p);
    pid_t holder = spawn_helper({"rpc_client_hold", "2"});
    ASSERT_GT(holder, 0);
    ASSERT_TRUE(wait_stats(p.Get(), [](const std::wstring& s) { return stat(s, L"live") == 3; }));
    kill_child(holder);
    EXPECT_TRUE(wait_stats(p.Get(), [](const std::wstring& s) { return stat(s, L"live") == 1; }))
        << stats(p.Get());
}

// A server whose apartment ends while a client still holds one of its
// objects releases it then, on the apartment's own thread: a connection
// that closes later must not release it on its own thread, after the
// state the object leans on (a service's module) has gone with the
// apartment. Either thread may be the apartment.
TEST_F(RpcTest, ObjectsClientsStillHoldAreReleasedWhenTheApartmentEnds) {
    for (const char* mode : {"ends_apartment", "ends_thread_apartment"}) {
        SCOPED_TRACE(mode);
        register_server(CLSID_TestCallsServer,
                        L"\"" + platform::from_utf8(PLATFORM_TEST_HELPER) + L"\" rpc_server " + platform::from_utf8(mode));
        HANDLE released = CreateEventW(nullptr, TRUE, FALSE, L"rpc-apartment-released");
        HANDLE kept = CreateEventW(nullptr, TRUE, FALSE, L"rpc-apartment-kept");
        ASSERT_NE(released, nullptr);
        ASSERT_NE(kept, nullptr);
        // The last round's server may still hold its handle of the event it
        // set, and then these are that same object, still signalled: it has
        // set it before the round ended, so clearing it here loses nothing.
        ASSERT_TRUE(ResetEvent(released));
        ASSERT_TRUE(ResetEvent(kept));
        ComPtr<ITestCalls> p = create();
        ASSERT_TRUE(p);
        ComPtr<ITestCalls> q = create();
        ASSERT_TRUE(q);
        ASSERT_EQ(stat(stats(p.Get()), L"live"), 2);
        HRESULT hr = E_FAIL;
        control_text(p.Get(), kQuit, &hr);
        EXPECT_EQ(hr, S_OK);
        HANDLE outcome[] = {released, kept};
        EXPECT_EQ(WaitForMultipleObjects(2, outcome, FALSE, 30000), DWORD(WAIT_OBJECT_0));
        CloseHandle(released);
        CloseHandle(kept);
        // The objects are gone: a call of them loses its connection.
        EXPECT_EQ(q->Empty(), RPC_E_DISCONNECTED);
    }
}

TEST_F(RpcTest, DeadServerGivesDisconnectedAndIsReplacedOnNextActivation) {
    ComPtr<ITestCalls> p = create();
    ASSERT_TRUE(p);
    ComPtr<ITestCalls> q = create();
    ASSERT_TRUE(q);
    const long server = stat(stats(p.Get()), L"server");
    ASSERT_GT(server, 0);
    ASSERT_EQ(kill(pid_t(server), SIGKILL), 0);
    EXPECT_EQ(p->Empty(), RPC_E_DISCONNECTED);
    EXPECT_EQ(p->Empty(), RPC_E_DISCONNECTED);
    LONG status = 5;
    EXPECT_EQ(q->UnlockScanner(&status), RPC_E_DISCONNECTED);
    EXPECT_EQ(status, 0);
    p.Reset();  // releasing a proxy of a dead server is quiet
    q.Reset();

    // The dead server's record is recognised as stale: a new server starts.
    ComPtr<ITestCalls> r = create();
    ASSERT_TRUE(r);
    const long replacement = stat(stats(r.Get()), L"server");
    EXPECT_GT(replacement, 0);
    EXPECT_NE(replacement, server);

    // A server that ends during a call.
    Variant in, out;
    BSTR text = nullptr;
    EXPECT_EQ(r->Control(kExitNow, nullptr, &text, &in.v, &out.v), RPC_E_DISCONNECTED);
    EXPECT_EQ(text, nullptr);
    EXPECT_EQ(r->Empty(), RPC_E_DISCONNECTED);
}

// The apartment thread writes each answer itself before it takes its next
// message, so a call after which the server ends at its next message is
// still answered (an answer handed to another thread to write would race
// the end of the process).
TEST_F(RpcTest, CallIsAnsweredBeforeTheApartmentTakesItsNextMessage) {
    for (int round = 0; round < 5; ++round) {
        SCOPED_TRACE(round);
        ComPtr<ITestCalls> p = create();
        ASSERT_TRUE(p);
        HRESULT hr = E_FAIL;
        control_text(p.Get(), kEndAfterAnswer, &hr);
        EXPECT_EQ(hr, S_OK);
        // The server ended right after: the next call finds it gone.
        EXPECT_EQ(p->Empty(), RPC_E_DISCONNECTED);
    }
}

// A caller asleep in a call learns at once that its server died: the call
// would otherwise hold the server for ten minutes.
TEST_F(RpcTest, CallInProgressWhenTheServerIsKilledGivesDisconnected) {
    ComPtr<ITestCalls> p = create();
    ASSERT_TRUE(p);
    const long server = stat(stats(p.Get()), L"server");
    ASSERT_GT(server, 0);
    HANDLE running = CreateEventW(nullptr, TRUE, FALSE, L"rpc-locking");
    ASSERT_NE(running, nullptr);
    LONG status = 5;
    auto call = std::async(std::launch::async, [&] { return p->LockScanner(77, &status, 600000); });
    ASSERT_EQ(WaitForSingleObject(running, 30000), DWORD(WAIT_OBJECT_0));
    CloseHandle(running);
    ASSERT_EQ(kill(pid_t(server), SIGKILL), 0);
    ASSERT_EQ(call.wait_for(std::chrono::seconds(30)), std::future_status::ready);
    EXPECT_EQ(call.get(), RPC_E_DISCONNECTED);
    EXPECT_EQ(status, 0);
    EXPECT_EQ(p->Empty(), RPC_E_DISCONNECTED);
}

TEST_F(RpcTest, ClassOfAnAppIdServiceIsServedByStartingTheService) {
    SC_HANDLE scm = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_ALL_ACCESS);
    ASSERT_NE(scm, nullptr);
    const std::wstring image = L"\"" + platform::from_utf8(PLATFORM_TEST_HELPER) + L"\" rpc_service";
    SC_HANDLE svc = CreateServiceW(scm, L"RpcTestService", L"RpcTestService", SERVICE_ALL_ACCESS,
                                   SERVICE_WIN32_OWN_PROCESS, SERVICE_DEMAND_START, SERVICE_ERROR_NORMAL,
                                   image.c_str(), nullptr, nullptr, nullptr, nullptr, nullptr);
    ASSERT_NE(svc, nullptr) << GetLastError();
    // The AppID's service wins over the class's LocalServer32.
    const std::wstring appid = guid_text(failing_clsid(20));
    const std::wstring clsid_key = L"CLSID\\" + guid_text(CLSID_TestCallsServer);
    const std::wstring appid_key = L"AppID\\" + appid;
    const wchar_t service_name[] = L"RpcTestService";
    ASSERT_EQ(RegSetKeyValueW(HKEY_CLASSES_ROOT, clsid_key.c_str(), L"AppID", REG_SZ, appid.c_str(),
                              DWORD((appid.size() + 1) * sizeof(wchar_t))),
              ERROR_SUCCESS);
    ASSERT_EQ(RegSetKeyValueW(HKEY_CLASSES_ROOT, appid_key.c_str(), L"LocalService", REG_SZ, service_name,
                              sizeof service_name),
              ERROR_SUCCESS);

    ComPtr<ITestCalls> p = create();
    ASSERT_TRUE(p);
    SERVICE_STATUS_PROCESS status{};
    DWORD needed = 0;
    ASSERT_TRUE(QueryServiceStatusEx(svc, SC_STATUS_PROCESS_INFO, reinterpret_cast<LPBYTE>(&status), sizeof status,
                                     &needed));
    EXPECT_EQ(status.dwCurrentState, DWORD(SERVICE_RUNNING));
    std::wstring s = stats(p.Get());
    EXPECT_EQ(stat(s, L"server"), long(status.dwProcessId)) << s;
    EXPECT_EQ(stat(s, L"embedding"), 0) << s;
    EXPECT_EQ(stat(s, L"wrongthread"), 0) << s;
    // Another client finds the running service.
    ComPtr<ITestCalls> q = create();
    ASSERT_TRUE(q);
    EXPECT_EQ(stat(stats(q.Get()), L"live"), 2);

    // Once the service has stopped, calls report the server gone.
    SERVICE_STATUS st{};
    ASSERT_TRUE(ControlService(svc, SERVICE_CONTROL_STOP, &st));
    const auto deadline = Clock::now() + std::chrono::seconds(30);
    HRESULT hr = S_OK;
    while (Clock::now() < deadline && (hr = p->Empty()) == S_OK)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(hr, RPC_E_DISCONNECTED);
    p.Reset();
    q.Reset();
    CloseServiceHandle(svc);
    CloseServiceHandle(scm);
    EXPECT_TRUE(PlatformStopMachine());
}

TEST_F(RpcTest, ActivationFailures) {
    setenv("PLATFORM_COM_SERVER_TIMEOUT_MS", "1500", 1);
    const std::wstring helper = L"\"" + platform::from_utf8(PLATFORM_TEST_HELPER) + L"\"";
    struct Case {
        const char* what;
        const wchar_t* command;  // LocalServer32, or NULL for an unregistered class
        HRESULT expected;
        bool waits;  // the full time-out passes first
    };
    const Case cases[] = {
        {"unregistered class", nullptr, REGDB_E_CLASSNOTREG, false},
        {"server never registers", L" rpc_server silent", CO_E_SERVER_EXEC_FAILURE, true},
        {"server ends without registering", L" rpc_server die", CO_E_SERVER_EXEC_FAILURE, false},
        {"program missing", L"", CO_E_SERVER_EXEC_FAILURE, false},
    };
    uint8_t n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const CLSID clsid = failing_clsid(n++);
        if (c.command) {
            std::wstring line = *c.command ? helper + c.command : L"/nonexistent/program/server";
            register_server(clsid, line);
        }
        void* p = reinterpret_cast<void*>(1);
        const auto start = Clock::now();
        EXPECT_EQ(CoCreateInstance(clsid, nullptr, CLSCTX_LOCAL_SERVER, IID_ITestCalls, &p), c.expected);
        EXPECT_EQ(p, nullptr);
        if (c.waits) {
            EXPECT_GE(Clock::now() - start, std::chrono::milliseconds(1400));
        }
    }
}

// ---- raw sockets ------------------------------------------------------------------

struct RawHeader {
    uint32_t size;
    uint16_t kind;
    uint16_t flags;
    uint32_t object;
    uint32_t value;
};
enum : uint16_t { kBind = 1, kCall = 2, kRelease = 3, kQuery = 4 };

std::vector<uint8_t> frame(uint16_t kind, uint32_t object, uint32_t value, const std::vector<uint8_t>& payload,
                           uint32_t claimed = UINT32_MAX) {
    RawHeader h{claimed == UINT32_MAX ? uint32_t(payload.size()) : claimed, kind, 0, object, value};
    std::vector<uint8_t> f(sizeof h);
    memcpy(f.data(), &h, sizeof h);
    f.insert(f.end(), payload.begin(), payload.end());
    return f;
}

// Arguments encoded as a well-behaved peer would.
std::vector<uint8_t> args(const std::function<void(platform::RpcWriter&)>& put) {
    platform::RpcWriter w;
    put(w);
    return std::vector<uint8_t>(w.buffer().begin() + sizeof(RawHeader), w.buffer().end());
}

std::vector<uint8_t> concat(std::vector<uint8_t> a, const std::vector<uint8_t>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// A client that speaks the wire protocol by hand: the answer to its bind
// brings the server apartment's bell, a shared word it moves (and wakes)
// after each frame it sends, as the platform's own clients do.
class RawClient {
public:
    explicit RawClient(const std::string& path) {
        fd_ = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un sa{};
        sa.sun_family = AF_UNIX;
        strncpy(sa.sun_path, path.c_str(), sizeof sa.sun_path - 1);
        connected_ = connect(fd_, reinterpret_cast<sockaddr*>(&sa), sizeof sa) == 0;
    }
    ~RawClient() {
        close(fd_);
        if (bell_) munmap(bell_, 4096);
    }
    bool connected() const { return connected_; }
    bool has_bell() const { return bell_ != nullptr; }
    // Sends, and rings unless told not to.
    bool send_bytes(const std::vector<uint8_t>& b, bool ring = true) {
        const bool sent = send(fd_, b.data(), b.size(), MSG_NOSIGNAL) == ssize_t(b.size());
        if (ring) this->ring();
        return sent;
    }
    void ring() {
        if (!bell_) return;
        __atomic_add_fetch(bell_, 1, __ATOMIC_SEQ_CST);
        syscall(SYS_futex, bell_, FUTEX_WAKE, INT32_MAX, nullptr, nullptr, 0);
    }
    void end_sending() { shutdown(fd_, SHUT_WR); }
    // The next reply's HRESULT, or nullopt once the server closed the connection.
    std::optional<HRESULT> reply(std::vector<uint8_t>* payload = nullptr) {
        RawHeader h;
        if (!read_exact(&h, sizeof h)) return std::nullopt;
        std::vector<uint8_t> body(h.size);
        if (!read_exact(body.data(), body.size())) return std::nullopt;
        if (payload) *payload = std::move(body);
        return HRESULT(h.value);
    }

private:
    bool read_exact(void* p, size_t n) {
        auto* b = static_cast<uint8_t*>(p);
        while (n) {
            pollfd pfd{fd_, POLLIN, 0};
            if (poll(&pfd, 1, 30000) != 1) return false;
            alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
            iovec iov{b, n};
            msghdr msg{};
            msg.msg_iov = &iov;
            msg.msg_iovlen = 1;
            msg.msg_control = control;
            msg.msg_controllen = sizeof control;
            ssize_t r = recvmsg(fd_, &msg, MSG_CMSG_CLOEXEC);
            if (r <= 0) return false;
            if (cmsghdr* c = CMSG_FIRSTHDR(&msg); c && c->cmsg_type == SCM_RIGHTS) {
                int passed;
                memcpy(&passed, CMSG_DATA(c), sizeof passed);
                void* page = mmap(nullptr, 4096, PROT_READ | PROT_WRITE, MAP_SHARED, passed, 0);
                close(passed);
                if (page != MAP_FAILED && !bell_) bell_ = static_cast<uint32_t*>(page);
                else if (page != MAP_FAILED) munmap(page, 4096);
            }
            b += r;
            n -= size_t(r);
        }
        return true;
    }
    int fd_ = -1;
    bool connected_ = false;
    uint32_t* bell_ = nullptr;
};

// The object id in an interface argument of a reply.
uint32_t object_id(const std::vector<uint8_t>& payload) {
    uint32_t id = 0;
    if (payload.size() >= 5) memcpy(&id, payload.data() + 1, 4);
    return id;
}

std::string server_socket(const std::string& root) {
    const std::string name = platform::to_utf8(guid_text(CLSID_TestCallsServer));
    for (auto& e : std::filesystem::recursive_directory_iterator(root))
        if (e.path().filename() == name && e.path().parent_path().filename() == "classes") {
            std::ifstream f(e.path());
            std::string s;
            std::getline(f, s);
            return s;
        }
    return {};
}

TEST_F(RpcTest, MalformedMessagesGetAnErrorOrLoseTheirConnection) {
    ComPtr<ITestCalls> p = create();
    ASSERT_TRUE(p);
    const std::string path = server_socket(root());
    ASSERT_FALSE(path.empty());
    const long live = stat(stats(p.Get()), L"live");

    const auto bind = frame(kBind, 0, 0, args([](auto& w) {
                                w.put_guid(CLSID_TestCallsServer);
                                w.put_guid(IID_IClassFactory);
                            }));
    const auto create_calls = frame(kCall, 1, 3, args([](auto& w) { w.put_guid(IID_ITestCalls); }));
    const std::optional<HRESULT> closed;
    enum Setup { kNone, kBound, kWithObject };
    struct Case {
        const char* what;
        Setup setup;
        std::vector<uint8_t> bytes;
        bool end_sending;
        std::optional<HRESULT> expected;
    };
    RawHeader big{(64u << 20) + 1, kCall, 0, 1, 3};
    std::vector<uint8_t> big_bytes(sizeof big);
    memcpy(big_bytes.data(), &big, sizeof big);
    const std::vector<uint8_t> long_bstr = {4 /*bstr*/, 0xFF, 0xFF, 0x00, 0x10, 'a', 0};
    const Case cases[] = {
        {"short header", kNone, std::vector<uint8_t>(bind.begin(), bind.begin() + 8), true, closed},
        {"truncated payload", kNone, std::vector<uint8_t>(bind.begin(), bind.end() - 3), true, closed},
        {"oversized frame", kBound, big_bytes, false, closed},
        {"call before bind", kNone, create_calls, false, closed},
        {"bind with wrong types", kNone, frame(kBind, 0, 0, args([](auto& w) { w.put_long(1); w.put_long(2); })),
         false, closed},
        {"bind of an unknown class", kNone,
         frame(kBind, 0, 0, args([](auto& w) { w.put_guid(failing_clsid(7)); w.put_guid(IID_IClassFactory); })),
         false, CO_E_OBJNOTREG},
        {"second bind", kBound, bind, false, closed},
        {"unknown frame kind", kBound, frame(9, 1, 0, {}), false, closed},
        {"unknown object", kBound, frame(kCall, 99, 3, args([](auto& w) { w.put_guid(IID_ITestCalls); })), false,
         RPC_E_INVALID_OBJECT},
        {"release of an unknown object", kBound, frame(kRelease, 42, 0, {}), false, RPC_E_INVALID_OBJECT},
        {"query of an unknown object", kBound, frame(kQuery, 42, 0, args([](auto& w) { w.put_guid(IID_IUnknown); })),
         false, RPC_E_INVALID_OBJECT},
        {"unknown method", kBound, frame(kCall, 1, 77, {}), false, RPC_E_INVALIDMETHOD},
        {"wrong argument type", kBound, frame(kCall, 1, 3, args([](auto& w) { w.put_long(1); })), false,
         RPC_E_INVALID_DATA},
        {"missing arguments", kWithObject, frame(kCall, 2, test_calls::kMethodLock, args([](auto& w) { w.put_long(1); })),
         false, RPC_E_INVALID_DATA},
        {"extra arguments", kWithObject, frame(kCall, 2, test_calls::kMethodEmpty, args([](auto& w) { w.put_long(1); })),
         false, RPC_E_INVALID_DATA},
        {"string longer than its message", kWithObject,
         frame(kCall, 2, test_calls::kMethodRead, long_bstr), false, RPC_E_INVALID_DATA},
        {"variant of an unknown type", kWithObject,
         frame(kCall, 2, test_calls::kMethodControl,
               concat(args([](auto& w) { w.put_long(kEcho); w.put_bstr(nullptr); }),
                      {5 /*variant*/, 0x77, 0x77, 0, 0, 0, 0})),
         false, RPC_E_INVALID_DATA},
        {"array larger than its message", kWithObject,
         frame(kCall, 2, test_calls::kMethodControl,
               concat(args([](auto& w) { w.put_long(kEcho); w.put_bstr(nullptr); }),
                      {5, 0x11, 0x20, 1, 0, 0xFF, 0xFF, 0xFF, 0x7F, 0, 0, 0, 0, 1, 2, 3})),
         false, RPC_E_INVALID_DATA},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        RawClient raw(path);
        ASSERT_TRUE(raw.connected());
        if (c.setup != kNone) {
            ASSERT_TRUE(raw.send_bytes(bind));
            ASSERT_EQ(raw.reply(), S_OK);
        }
        if (c.setup == kWithObject) {
            std::vector<uint8_t> payload;
            ASSERT_TRUE(raw.send_bytes(create_calls));
            ASSERT_EQ(raw.reply(&payload), S_OK);
            ASSERT_EQ(object_id(payload), 2u);
        }
        ASSERT_TRUE(raw.send_bytes(c.bytes));
        if (c.end_sending) raw.end_sending();
        EXPECT_EQ(raw.reply(), c.expected);
        // The server is unharmed.
        EXPECT_EQ(p->Empty(), S_OK);
    }
    // Every connection's objects went with it.
    EXPECT_TRUE(wait_stats(p.Get(), [&](const std::wstring& s) { return stat(s, L"live") == live; }));
}

// Whether the process ends (or is only a zombie) within a generous time.
bool process_ends(pid_t pid) {
    const auto deadline = Clock::now() + std::chrono::seconds(30) * testsupport::TestTimeScale();
    for (;;) {
        std::ifstream f("/proc/" + std::to_string(pid) + "/stat");
        std::string line;
        if (!std::getline(f, line)) return true;
        const size_t end = line.rfind(')');
        if (end != std::string::npos && end + 2 < line.size() && line[end + 2] == 'Z') return true;
        if (Clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

// The apartment reads a client's frames as their bytes come, never waiting
// for the rest: a client that stops halfway holds up nobody, and the rings
// of a client that sent nothing cost nothing but a look.
TEST_F(RpcTest, AFrameThatComesInPiecesHoldsUpNobody) {
    ComPtr<ITestCalls> p = create();
    ASSERT_TRUE(p);
    RawClient raw(server_socket(root()));
    ASSERT_TRUE(raw.connected());
    ASSERT_TRUE(raw.send_bytes(frame(kBind, 0, 0, args([](auto& w) {
                                         w.put_guid(CLSID_TestCallsServer);
                                         w.put_guid(IID_IClassFactory);
                                     }))));
    ASSERT_EQ(raw.reply(), S_OK);
    ASSERT_TRUE(raw.has_bell());
    ASSERT_TRUE(raw.send_bytes(frame(kCall, 1, 3, args([](auto& w) { w.put_guid(IID_ITestCalls); }))));
    ASSERT_EQ(raw.reply(), S_OK);
    for (int i = 0; i < 100; ++i) raw.ring();
    EXPECT_EQ(p->Empty(), S_OK);

    const auto echo = frame(kCall, 2, test_calls::kMethodControl, args([](auto& w) {
                                VARIANT empty;
                                VariantInit(&empty);
                                w.put_long(kEcho);
                                w.put_bstr(nullptr);
                                w.put_variant(&empty);
                                w.put_variant(&empty);
                            }));
    // Cut inside the header, then inside the arguments.
    size_t at = 0;
    for (size_t cut : {size_t(5), sizeof(RawHeader) + 3}) {
        ASSERT_TRUE(raw.send_bytes({echo.begin() + ptrdiff_t(at), echo.begin() + ptrdiff_t(cut)}));
        at = cut;
        EXPECT_EQ(p->Empty(), S_OK);
    }
    ASSERT_TRUE(raw.send_bytes({echo.begin() + ptrdiff_t(at), echo.end()}));
    EXPECT_EQ(raw.reply(), HRESULT(12));
    EXPECT_EQ(stat(stats(p.Get()), L"overlap"), 0);
}

// Calls come in whichever way the server's apartment waits for its
// messages, one at a time, on its thread.
TEST_F(RpcTest, CallsComeInWhicheverWayTheApartmentWaits) {
    for (const char* how : {"getmessage", "waitmessage", "event", "peek"}) {
        SCOPED_TRACE(how);
        register_server(CLSID_TestCallsServer, L"\"" + platform::from_utf8(PLATFORM_TEST_HELPER) + L"\" rpc_server serve_by " +
                                   platform::from_utf8(how));
        ComPtr<ITestCalls> p = create();
        ASSERT_TRUE(p);
        std::vector<std::thread> clients;
        std::atomic<int> failed{0};
        for (int t = 0; t < 3; ++t)
            clients.emplace_back([&] {
                ComPtr<ITestCalls> q;
                if (FAILED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED))) return void(++failed);
                if (q.CoCreateInstance(CLSID_TestCallsServer, nullptr, CLSCTX_LOCAL_SERVER) != S_OK) ++failed;
                for (int i = 0; q && i < 50; ++i)
                    if (q->Empty() != S_OK) ++failed;
                q.Reset();
                CoUninitialize();
            });
        for (auto& t : clients) t.join();
        EXPECT_EQ(failed, 0);
        const std::wstring s = stats(p.Get());
        EXPECT_EQ(stat(s, L"overlap"), 0) << s;
        EXPECT_EQ(stat(s, L"wrongthread"), 0) << s;
        EXPECT_GE(stat(s, L"calls"), 150) << s;
        // This server leaves, so that the next round starts its own.
        const long server = stat(s, L"server");
        HRESULT hr = E_FAIL;
        control_text(p.Get(), kQuit, &hr);
        EXPECT_EQ(hr, S_OK);
        p.Reset();
        EXPECT_TRUE(process_ends(pid_t(server)));
    }
}

// A raw client bound to the test class, holding one test object.
void bind_test_calls(RawClient& raw) {
    ASSERT_TRUE(raw.connected());
    ASSERT_TRUE(raw.send_bytes(frame(kBind, 0, 0, args([](auto& w) {
                                         w.put_guid(CLSID_TestCallsServer);
                                         w.put_guid(IID_IClassFactory);
                                     }))));
    ASSERT_EQ(raw.reply(), S_OK);
    ASSERT_TRUE(raw.send_bytes(frame(kCall, 1, 3, args([](auto& w) { w.put_guid(IID_ITestCalls); }))));
    ASSERT_EQ(raw.reply(), S_OK);
}

TEST_F(RpcTest, ClientThatLeavesMidCallIsAnsweredIntoTheVoidAndRunDown) {
    ComPtr<ITestCalls> p = create();
    ASSERT_TRUE(p);
    const std::string path = server_socket(root());
    {
        RawClient raw(path);
        ASSERT_NO_FATAL_FAILURE(bind_test_calls(raw));
        ASSERT_TRUE(raw.send_bytes(
            frame(kCall, 2, test_calls::kMethodLock, args([](auto& w) { w.put_long(4242); w.put_dword(300); }))));
    }  // gone before the answer
    // The lock call ran to its end (early, on seeing its client gone), then
    // the object was released.
    EXPECT_TRUE(wait_stats(p.Get(), [&](const std::wstring& s) {
        return stat(s, L"live") == 1 && stat(s, L"locked") == 4242;
    })) << stats(p.Get());
    EXPECT_EQ(p->Empty(), S_OK);
}

// A long call learns that its client has gone (CoTestCancel) and may stop
// there, instead of working on for nobody.
TEST_F(RpcTest, CallWhoseClientHasGoneSeesItselfCancelled) {
    ComPtr<ITestCalls> p = create();
    ASSERT_TRUE(p);
    const std::string path = server_socket(root());
    {
        RawClient raw(path);
        ASSERT_NO_FATAL_FAILURE(bind_test_calls(raw));
        HANDLE running = CreateEventW(nullptr, TRUE, FALSE, L"rpc-locking");
        ASSERT_TRUE(running);
        // Longer than the wait for its end below.
        ASSERT_TRUE(raw.send_bytes(
            frame(kCall, 2, test_calls::kMethodLock, args([](auto& w) { w.put_long(4343); w.put_dword(60000); }))));
        const DWORD waited = WaitForSingleObject(running, 10000);
        CloseHandle(running);
        ASSERT_EQ(waited, WAIT_OBJECT_0);
    }  // gone while the call runs
    EXPECT_TRUE(wait_stats(p.Get(), [&](const std::wstring& s) {
        return stat(s, L"cancelled") == 1 && stat(s, L"live") == 1;
    })) << stats(p.Get());
    // Outside a call from another process there is nothing to cancel.
    EXPECT_EQ(CoTestCancel(), RPC_E_CALL_COMPLETE);
}

}  // namespace

namespace {

// A self-relative descriptor from SDDL, as a registry value holds it.
std::vector<BYTE> descriptor(const wchar_t* sddl) {
    PSECURITY_DESCRIPTOR sd = nullptr;
    ULONG size = 0;
    if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl, SDDL_REVISION_1, &sd, &size)) return {};
    std::vector<BYTE> bytes(static_cast<BYTE*>(sd), static_cast<BYTE*>(sd) + size);
    LocalFree(sd);
    return bytes;
}

// {6A1D54F0-2C1B-4E8E-9A53-1F0B7C2D9E30}: the test class's AppID.
const std::wstring kTestAppId = L"{6A1D54F0-2C1B-4E8E-9A53-1F0B7C2D9E30}";

void set_app_value(const wchar_t* name, const std::vector<BYTE>& bytes) {
    const std::wstring key = L"AppID\\" + kTestAppId;
    ASSERT_EQ(RegSetKeyValueW(HKEY_CLASSES_ROOT, key.c_str(), name, REG_BINARY, bytes.data(), DWORD(bytes.size())),
              ERROR_SUCCESS);
}

}  // namespace

// Who may call: the AppID's AccessPermission, or the server's own
// CoInitializeSecurity, checked when a connection binds its class, with the
// account the connection's peer credentials give. Exit codes of rpc_create:
// 0 admitted, 10 E_ACCESSDENIED.
TEST_F(RpcTest, AccessPermissionAdmitsOrRefusesEachConnectionByItsAccount) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to serve and to switch a client to another account";
    ASSERT_EQ(chmod(root().c_str(), 0755), 0);
    const std::wstring clsid_key = L"CLSID\\" + guid_text(CLSID_TestCallsServer);
    ASSERT_EQ(RegSetKeyValueW(HKEY_CLASSES_ROOT, clsid_key.c_str(), L"AppID", REG_SZ, kTestAppId.c_str(),
                              DWORD((kTestAppId.size() + 1) * sizeof(wchar_t))),
              ERROR_SUCCESS);

    // As the Parts register it: every local caller.
    set_app_value(L"AccessPermission", descriptor(L"O:BAG:BAD:(A;;0xB;;;WD)"));
    ComPtr<ITestCalls> held = create();
    ASSERT_TRUE(held);
    EXPECT_EQ(run_helper({"rpc_create"}), 0);
    EXPECT_EQ(run_helper({"as_nobody", "rpc_create"}), 0);

    struct Case {
        const char* what;
        std::vector<BYTE> value;
        int root, nobody;
    } cases[] = {
        {"SYSTEM only", descriptor(L"O:BAG:BAD:(A;;0x3;;;SY)"), 0, 10},
        {"older form: execute alone", descriptor(L"O:BAG:BAD:(A;;0x1;;;BA)"), 0, 10},
        {"execute without execute-local", descriptor(L"O:BAG:BAD:(A;;0x5;;;WD)"), 10, 10},
        {"everyone but denied first", descriptor(L"O:BAG:BAD:(D;;0x3;;;S-1-22-1-65534)(A;;0x3;;;WD)"), 0, 10},
        {"no entries", descriptor(L"O:BAG:BAD:"), 10, 10},
        {"not a descriptor", std::vector<BYTE>{1, 2, 3}, 10, 10},
        {"truncated", [] {
             auto d = descriptor(L"O:BAG:BAD:(A;;0x3;;;WD)");
             d.resize(d.size() - 6);
             return d;
         }(),
         10, 10},
    };
    for (const Case& c : cases) {
        set_app_value(L"AccessPermission", c.value);
        EXPECT_EQ(run_helper({"rpc_create"}), c.root) << c.what;
        EXPECT_EQ(run_helper({"as_nobody", "rpc_create"}), c.nobody) << c.what;
        // Checked once per connection: the connection made before goes on.
        EXPECT_EQ(held->Empty(), S_OK) << c.what;
    }
    HKEY app = nullptr;
    ASSERT_EQ(RegOpenKeyExW(HKEY_CLASSES_ROOT, (L"AppID\\" + kTestAppId).c_str(), 0, KEY_SET_VALUE, &app),
              ERROR_SUCCESS);
    EXPECT_EQ(RegDeleteValueW(app, L"AccessPermission"), ERROR_SUCCESS);
    RegCloseKey(app);
    EXPECT_EQ(run_helper({"as_nobody", "rpc_create"}), 0);
}

TEST_F(RpcTest, CoInitializeSecurityOfTheServerOverridesTheAppId) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to serve and to switch a client to another account";
    ASSERT_EQ(chmod(root().c_str(), 0755), 0);
    const std::wstring clsid_key = L"CLSID\\" + guid_text(CLSID_TestCallsServer);
    ASSERT_EQ(RegSetKeyValueW(HKEY_CLASSES_ROOT, clsid_key.c_str(), L"AppID", REG_SZ, kTestAppId.c_str(),
                              DWORD((kTestAppId.size() + 1) * sizeof(wchar_t))),
              ERROR_SUCCESS);
    set_app_value(L"AccessPermission", descriptor(L"O:BAG:BAD:(A;;0x3;;;WD)"));
    // The server started for this test takes the descriptor as its own
    // (and checks that a second call and bad arguments are refused).
    setenv("RPC_TEST_SECURITY", "O:SYG:SYD:(A;;0x3;;;SY)", 1);
    ComPtr<ITestCalls> held = create();
    unsetenv("RPC_TEST_SECURITY");
    ASSERT_TRUE(held);
    EXPECT_EQ(run_helper({"rpc_create"}), 0);
    EXPECT_EQ(run_helper({"as_nobody", "rpc_create"}), 10);
    EXPECT_EQ(held->Empty(), S_OK);
}

TEST_F(RpcTest, LaunchPermissionIsCheckedBeforeAProgramIsStarted) {
    const std::wstring clsid_key = L"CLSID\\" + guid_text(CLSID_TestCallsServer);
    ASSERT_EQ(RegSetKeyValueW(HKEY_CLASSES_ROOT, clsid_key.c_str(), L"AppID", REG_SZ, kTestAppId.c_str(),
                              DWORD((kTestAppId.size() + 1) * sizeof(wchar_t))),
              ERROR_SUCCESS);
    set_app_value(L"LaunchPermission", descriptor(L"O:BAG:BAD:(D;;0xB;;;WD)"));
    ComPtr<ITestCalls> p;
    EXPECT_EQ(p.CoCreateInstance(CLSID_TestCallsServer, nullptr, CLSCTX_LOCAL_SERVER), E_ACCESSDENIED);
    set_app_value(L"LaunchPermission", descriptor(L"O:BAG:BAD:(A;;0xB;;;WD)"));
    EXPECT_EQ(p.CoCreateInstance(CLSID_TestCallsServer, nullptr, CLSCTX_LOCAL_SERVER), S_OK);
}
