// Programs for the cross-process call tests: a local server of ITestCalls
// (started by COM with "-Embedding") and clients that call it from other
// processes.
#include <platform/utf.h>
#include <platform/windows.h>
#include <platform/winsvc.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <thread>
#include <cstdio>
#include <cwchar>
#include <cstdlib>
#include <string>
#include <vector>

#include "helper.h"
#include "rpc_test_calls.h"

namespace {

// Ends the server process at once when its apartment thread takes it.
constexpr UINT kEndProcessMessage = WM_APP + 1;

// The server's view of what its callers did, reported through kStats.
struct ServerState {
    std::atomic<DWORD> sta_thread{0};
    std::atomic<int> live{0};
    std::atomic<int> inside{0};
    std::atomic<int> overlap{0};
    std::atomic<int> wrong_thread{0};
    std::atomic<int> calls{0};
    std::atomic<LONG> locked{0};  // the pid of the last LockScanner
    // LockScanner calls that stopped early because their caller had gone.
    std::atomic<int> cancelled{0};
    std::wstring last_read;
    bool embedding = false;  // started by COM for a client
    std::atomic<bool> quit{false};
};
ServerState g_server;

// Calls run one at a time on the registering thread; these record any
// breach of that, so the tests can see it.
struct CallScope {
    CallScope() {
        ++g_server.calls;
        if (g_server.inside++ > 0) ++g_server.overlap;
        if (GetCurrentThreadId() != g_server.sta_thread) ++g_server.wrong_thread;
    }
    ~CallScope() { --g_server.inside; }
};

std::wstring show(BSTR s) { return s ? L"'" + std::wstring(s, SysStringLen(s)) + L"'" : L"(null)"; }

class TestCalls final : public platform::ComObject<TestCalls, ITestCalls, IConnectionPointContainer> {
public:
    TestCalls() {
        ++g_server.live;
        m_points.add(IID_ITestEvents);
    }
    ~TestCalls() { --g_server.live; }

    HRESULT STDMETHODCALLTYPE EnumConnectionPoints(IEnumConnectionPoints** pp) override {
        return m_points.EnumConnectionPoints(pp);
    }
    HRESULT STDMETHODCALLTYPE FindConnectionPoint(REFIID riid, IConnectionPoint** pp) override {
        return m_points.FindConnectionPoint(riid, pp);
    }

    HRESULT STDMETHODCALLTYPE Empty() override {
        CallScope scope;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE LockScanner(LONG pid, LONG* status, DWORD timeout) override {
        CallScope scope;
        if (*status != 0) return E_UNEXPECTED;
        // Tells a test that waits for it that the call is being run.
        if (HANDLE running = OpenEventW(EVENT_MODIFY_STATE, FALSE, L"rpc-locking")) {
            SetEvent(running);
            CloseHandle(running);
        }
        // Holds the apartment as a scanner lock that waits for its device
        // would, until the time is up or nobody waits for the answer.
        for (DWORD waited = 0; waited < timeout; waited += 10) {
            if (CoTestCancel() == RPC_E_CALL_CANCELED) {
                ++g_server.cancelled;
                break;
            }
            Sleep(std::min<DWORD>(10, timeout - waited));
        }
        *status = pid;
        g_server.locked = pid;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE UnlockScanner(LONG* status) override {
        CallScope scope;
        *status = 170;
        return 170;
    }
    HRESULT STDMETHODCALLTYPE Control(LONG cc, BSTR in, BSTR* out, VARIANT* buf_in, VARIANT* buf_out) override {
        CallScope scope;
        switch (cc) {
            case kEcho:
                *out = in ? SysAllocStringLen(in, SysStringLen(in)) : nullptr;
                VariantClear(buf_out);
                VariantCopy(buf_out, buf_in);
                return 12;
            case kStats: {
                std::wstring s = L"live=" + std::to_wstring(g_server.live) +
                                 L" overlap=" + std::to_wstring(g_server.overlap) +
                                 L" wrongthread=" + std::to_wstring(g_server.wrong_thread) +
                                 L" calls=" + std::to_wstring(g_server.calls) +
                                 L" server=" + std::to_wstring(GetCurrentProcessId()) + L" embedding=" + std::to_wstring(g_server.embedding) +
                                 L" locked=" + std::to_wstring(g_server.locked) +
                                 L" cancelled=" + std::to_wstring(g_server.cancelled) +
                                 L" read=" + g_server.last_read;
                *out = SysAllocString(s.c_str());
                return S_OK;
            }
            case kCaller: {
                std::wstring s = L"pid=" + std::to_wstring(platform::RpcGetCallerProcessId()) +
                                 L" uid=" + std::to_wstring(platform::RpcGetCallerUserId());
                *out = SysAllocString(s.c_str());
                return S_OK;
            }
            case kQuit:
                g_server.quit = true;
                PostQuitMessage(0);
                return S_OK;
            case kEmptyWithValue:
                VariantClear(buf_out);
                buf_out->vt = VT_EMPTY;
                buf_out->lVal = 1234;
                return S_OK;
            case kExitNow: _exit(3);
            case kBadOutType:
                VariantClear(buf_out);
                buf_out->vt = VT_UNKNOWN;
                buf_out->punkVal = nullptr;
                return S_OK;
            case kZeroedOuts: return *out == nullptr ? S_OK : E_UNEXPECTED;
            case kFire:
            case kHeldSinks: {
                platform::ConnectionPoint* point = m_points.find(IID_ITestEvents);
                HRESULT failed = S_OK;
                size_t sinks = point->connection_count();
                if (cc == kFire)
                    point->fire<ITestEvents>([&](ITestEvents* sink) {
                        HRESULT hr = sink->Ping(buf_in && buf_in->vt == VT_I4 ? buf_in->lVal : 0);
                        if (FAILED(hr) && failed == S_OK) failed = hr;
                    });
                wchar_t text[64];
                swprintf(text, 64, L"sinks=%zu failed=0x%08X", sinks, unsigned(failed));
                *out = SysAllocString(text);
                return S_OK;
            }
            case kEndAfterAnswer:
                PostThreadMessageW(GetCurrentThreadId(), kEndProcessMessage, 0, 0);
                return S_OK;
            default: return E_INVALIDARG;
        }
    }
    HRESULT STDMETHODCALLTYPE Read(BSTR name, BSTR meta, LONG boundary) override {
        CallScope scope;
        g_server.last_read = show(name) + L"," + show(meta);
        return HRESULT(boundary);
    }

private:
    platform::ConnectionPoints m_points{this};
};

bool root_exists() {
    const char* root = getenv("PLATFORM_ROOT");
    struct stat st;
    return root && stat(root, &st) == 0;
}

// Registers ITestCalls' class and serves it with a message loop shaped
// like a service's, until told to quit or the machine root goes away.
// With RPC_TEST_SECURITY set (an SDDL descriptor, or "none" for NULL), the
// server first takes it as its call security, checking on the way the
// answers to calls that must fail; 7 when one answers otherwise.
int initialize_security(const char* sddl) {
    PSECURITY_DESCRIPTOR sd = nullptr;
    if (std::string(sddl) != "none" &&
        !ConvertStringSecurityDescriptorToSecurityDescriptorW(platform::from_utf8(sddl).c_str(), SDDL_REVISION_1,
                                                              &sd, nullptr))
        return 7;
    // A descriptor without an owner, and an access-control object, are refused.
    PSECURITY_DESCRIPTOR ownerless = nullptr;
    ConvertStringSecurityDescriptorToSecurityDescriptorW(L"D:(A;;0x3;;;WD)", SDDL_REVISION_1, &ownerless, nullptr);
    bool as_expected =
        CoInitializeSecurity(ownerless, -1, nullptr, nullptr, RPC_C_AUTHN_LEVEL_PKT, RPC_C_IMP_LEVEL_IMPERSONATE,
                             nullptr, EOAC_NONE, nullptr) == E_INVALIDARG &&
        CoInitializeSecurity(nullptr, -1, nullptr, nullptr, RPC_C_AUTHN_LEVEL_PKT, RPC_C_IMP_LEVEL_IMPERSONATE,
                             nullptr, EOAC_ACCESS_CONTROL, nullptr) == E_NOTIMPL;
    LocalFree(ownerless);
    HRESULT hr = CoInitializeSecurity(sd, -1, nullptr, nullptr, RPC_C_AUTHN_LEVEL_PKT, RPC_C_IMP_LEVEL_IMPERSONATE,
                                      nullptr, EOAC_NONE, nullptr);
    // Once only.
    as_expected = as_expected && hr == S_OK &&
                  CoInitializeSecurity(nullptr, -1, nullptr, nullptr, RPC_C_AUTHN_LEVEL_PKT,
                                       RPC_C_IMP_LEVEL_IMPERSONATE, nullptr, EOAC_NONE, nullptr) == RPC_E_TOO_LATE;
    if (sd) LocalFree(sd);
    return as_expected ? 0 : 7;
}

// How the server's apartment thread waits for its messages. Calls must come
// in through every one of them.
enum class Loop {
    kPeekThenWait,  // PeekMessage until empty, then MsgWaitForMultipleObjects on nothing
    kGetMessage,    // GetMessage
    kWaitMessage,   // WaitMessage, then PeekMessage until empty
    kWaitOnEvent,   // MsgWaitForMultipleObjects on an event that nothing sets, as a service waits on its stop
    kPeekAndSleep,  // PeekMessage between sleeps, never waiting for messages
};

// One message, run; false on WM_QUIT.
bool run_message(const MSG& msg) {
    if (msg.message == WM_QUIT) return false;
    if (msg.message == kEndProcessMessage) _exit(0);
    TranslateMessage(&msg);
    DispatchMessageW(&msg);
    return true;
}

void serve_loop(Loop loop) {
    // The waits that would sleep for good wake every half second to look
    // at the root.
    if (loop == Loop::kGetMessage || loop == Loop::kWaitMessage) SetTimer(nullptr, 0, 500, nullptr);
    HANDLE never = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    while (!g_server.quit && root_exists()) {
        MSG msg;
        if (loop == Loop::kGetMessage) {
            if (GetMessageW(&msg, nullptr, 0, 0) <= 0 || !run_message(msg)) g_server.quit = true;
            continue;
        }
        while (!g_server.quit && PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE))
            if (!run_message(msg)) g_server.quit = true;
        if (g_server.quit) break;
        switch (loop) {
            case Loop::kWaitMessage: WaitMessage(); break;
            case Loop::kWaitOnEvent: MsgWaitForMultipleObjects(1, &never, FALSE, 500, QS_ALLINPUT); break;
            case Loop::kPeekAndSleep: Sleep(1); break;
            default: MsgWaitForMultipleObjects(0, nullptr, FALSE, 500, QS_ALLINPUT); break;
        }
    }
    CloseHandle(never);
}

int serve_calls(Loop loop = Loop::kPeekThenWait) {
    if (FAILED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED))) return 5;
    if (const char* sddl = getenv("RPC_TEST_SECURITY"))
        if (int failed = initialize_security(sddl)) return failed;
    DWORD cookie = 0;
    {
        auto factory = platform::ClassFactory<TestCalls>::make();
        if (FAILED(CoRegisterClassObject(CLSID_TestCallsServer, factory.Get(), CLSCTX_LOCAL_SERVER,
                                         REGCLS_MULTIPLEUSE, &cookie)))
            return 6;
    }
    serve_loop(loop);
    CoRevokeClassObject(cookie);
    CoUninitialize();
    return 0;
}

SERVICE_STATUS_HANDLE g_service_handle;
SERVICE_STATUS g_service_status;

DWORD WINAPI service_handler(DWORD control, DWORD, LPVOID, LPVOID) {
    if (control == SERVICE_CONTROL_STOP) {
        g_service_status.dwCurrentState = SERVICE_STOP_PENDING;
        SetServiceStatus(g_service_handle, &g_service_status);
        g_server.quit = true;
        PostThreadMessageW(g_server.sta_thread, WM_QUIT, 0, 0);
    }
    return NO_ERROR;
}

void WINAPI service_main(DWORD, LPWSTR* argv) {
    // This thread becomes the apartment that receives every call.
    g_server.sta_thread = GetCurrentThreadId();
    g_service_handle = RegisterServiceCtrlHandlerExW(argv[0], service_handler, nullptr);
    if (!g_service_handle) return;
    g_service_status = SERVICE_STATUS{SERVICE_WIN32_OWN_PROCESS, SERVICE_RUNNING, SERVICE_ACCEPT_STOP, NO_ERROR, 0, 0, 0};
    SetServiceStatus(g_service_handle, &g_service_status);
    g_service_status.dwWin32ExitCode = DWORD(serve_calls());
    g_service_status.dwCurrentState = SERVICE_STOPPED;
    SetServiceStatus(g_service_handle, &g_service_status);
}

void set_named_event(const wchar_t* name) {
    if (HANDLE event = OpenEventW(EVENT_MODIFY_STATE, FALSE, name)) {
        SetEvent(event);
        CloseHandle(event);
    }
}

// Serves until told to quit, on this thread or on a thread of its own as a
// service does, and says through a named event whether the apartment's end
// released every object its clients still held: "rpc-apartment-released",
// or "rpc-apartment-kept". The objects of a real server lean on state that
// ends with the apartment (a service's module), so they must be.
int serve_until_the_apartment_ends(bool on_thread) {
    int rc = 0;
    if (on_thread) {
        std::thread apartment([&] {
            g_server.sta_thread = GetCurrentThreadId();
            rc = serve_calls();
        });
        apartment.join();
    } else {
        g_server.sta_thread = GetCurrentThreadId();
        rc = serve_calls();
    }
    set_named_event(g_server.live == 0 ? L"rpc-apartment-released" : L"rpc-apartment-kept");
    return rc;
}

}  // namespace

// rpc_server MODE [-Embedding]: serve registers and serves ITestCalls'
// class (serve_by getmessage|waitmessage|event|peek: with that message
// loop); silent never registers; die ends at once; ends_apartment (and
// ends_thread_apartment, serving on a thread of its own) tell whether the
// apartment's end released what clients held. Every mode ends when its
// machine root goes away.
HELPER_COMMAND(rpc_server) {
    const std::string mode = argc > 1 ? argv[1] : "serve";
    if (mode == "die") return 4;
    if (mode == "ends_apartment" || mode == "ends_thread_apartment")
        return serve_until_the_apartment_ends(mode == "ends_thread_apartment");
    if (mode == "silent") {
        while (root_exists()) Sleep(100);
        return 0;
    }
    g_server.sta_thread = GetCurrentThreadId();
    for (int i = 2; i < argc; ++i) g_server.embedding |= std::string(argv[i]) == "-Embedding";
    // serve_by LOOP: the same server waiting for its messages another way.
    if (mode == "serve_by" && argc > 2) {
        const std::string how = argv[2];
        if (how == "getmessage") return serve_calls(Loop::kGetMessage);
        if (how == "waitmessage") return serve_calls(Loop::kWaitMessage);
        if (how == "event") return serve_calls(Loop::kWaitOnEvent);
        if (how == "peek") return serve_calls(Loop::kPeekAndSleep);
        return 2;
    }
    return serve_calls();
}

// rpc_service: the same server run as a service, stopped with STOP.
HELPER_COMMAND(rpc_service) {
    wchar_t name[] = L"";
    SERVICE_TABLE_ENTRYW table[] = {{name, service_main}, {nullptr, nullptr}};
    return StartServiceCtrlDispatcherW(table) ? 0 : 1;
}

// rpc_client_lock COUNT MS: waits for the named event "rpc-go", then makes
// COUNT LockScanner calls that each hold the server for MS milliseconds.
HELPER_COMMAND(rpc_client_lock) {
    if (argc < 3) return 2;
    const int count = atoi(argv[1]);
    const DWORD ms = DWORD(atoi(argv[2]));
    if (FAILED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED))) return 5;
    int rc = 0;
    {
        platform::ComPtr<ITestCalls> calls;
        if (FAILED(calls.CoCreateInstance(CLSID_TestCallsServer, nullptr, CLSCTX_LOCAL_SERVER))) return 6;
        HANDLE go = OpenEventW(SYNCHRONIZE, FALSE, L"rpc-go");
        if (!go || WaitForSingleObject(go, 30000) != WAIT_OBJECT_0) return 7;
        CloseHandle(go);
        const LONG pid = LONG(GetCurrentProcessId());
        for (int i = 0; i < count && rc == 0; ++i) {
            LONG status = -1;
            if (calls->LockScanner(pid, &status, ms) != S_OK || status != pid) rc = 8;
        }
    }
    CoUninitialize();
    return rc;
}

// rpc_client_hold N: holds N server objects until killed (or its root goes).
HELPER_COMMAND(rpc_client_hold) {
    const int n = argc > 1 ? atoi(argv[1]) : 1;
    if (FAILED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED))) return 5;
    std::vector<platform::ComPtr<ITestCalls>> held(size_t(n > 0 ? n : 0));
    for (auto& p : held)
        if (FAILED(p.CoCreateInstance(CLSID_TestCallsServer, nullptr, CLSCTX_LOCAL_SERVER))) return 6;
    while (root_exists()) Sleep(100);
    return 0;
}

// rpc_create: creates the test class's object across processes and makes
// one call. Exit 0 when both succeed, 10 for E_ACCESSDENIED, 11 otherwise.
HELPER_COMMAND(rpc_create) {
    if (FAILED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED))) return 5;
    int rc = 0;
    {
        platform::ComPtr<ITestCalls> calls;
        HRESULT hr = calls.CoCreateInstance(CLSID_TestCallsServer, nullptr, CLSCTX_LOCAL_SERVER);
        if (SUCCEEDED(hr)) hr = calls->Empty();
        rc = SUCCEEDED(hr) ? 0 : hr == E_ACCESSDENIED ? 10 : 11;
    }
    CoUninitialize();
    return rc;
}
