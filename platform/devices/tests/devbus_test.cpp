// The device bus: attaching and detaching devices in this process and from
// provider processes, their registry entries, and the device-change
// notifications windows receive for them.
#include <platform/devicebus.h>
#include <platform/machine.h>
#include <platform/utf.h>
#include <platform/windows.h>

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <thread>
#include <vector>

#include "child_process.h"
#include "loopback_device.h"
#include "test_root.h"

namespace {

// Drives the bus through its public calls and checks the returned paths, the registry and the last
// error. The notification tests add two windows, one registered for the still-image class and one
// for a different class, and compare the records each receives. Those records are sent from a
// listener thread, so they reach a window only while the test thread pumps messages; pump_until
// does that, and expect_events builds on it. Providers in other processes are played by
// DaemonProvider, and a datagram from another account by run_helper.
class DevBusTest : public RootedTest {};

// Any failure, including a value too long for the buffer, returns a visible marker, so a missing
// value cannot pass for an empty one.
std::wstring read_sz(const std::wstring& key, const wchar_t* name) {
    wchar_t buf[300] = {};
    DWORD size = sizeof buf;
    if (RegGetValueW(HKEY_LOCAL_MACHINE, key.c_str(), name, RRF_RT_REG_SZ, nullptr, buf, &size) != ERROR_SUCCESS)
        return L"<missing>";
    return buf;
}

TEST_F(DevBusTest, AttachWritesClassKeyThatSurvivesDetach) {
    platform::UsbAttachOptions o;
    o.friendly_name = L"Quorval Paxline 4820";
    std::wstring a = platform::attach_usb_device(L"SN00000001", std::make_shared<LoopbackDevice>(), o);
    ASSERT_EQ(a, L"\\\\?\\usb#vid_0f3c&pid_0a21#SN00000001#{6bdd1fc6-810f-11d0-bec7-08002be2092f}");
    std::wstring key = platform::device_class_key_path(a);
    EXPECT_EQ(key, L"SYSTEM\\CurrentControlSet\\Control\\Class\\{6BDD1FC6-810F-11D0-BEC7-08002BE2092F}\\0000");
    EXPECT_EQ(read_sz(key, L"SymbolicName"), a);
    EXPECT_EQ(read_sz(key, L"FriendlyName"), L"Quorval Paxline 4820");
    // The installer's values stay when the device comes and goes.
    ASSERT_EQ(RegSetKeyValueW(HKEY_LOCAL_MACHINE, key.c_str(), L"HAL_MODEL", REG_SZ, L"PX4820", 7 * sizeof(WCHAR)),
              ERROR_SUCCESS);
    // Detaching must leave the class key findable by the same path, with its values intact.
    ASSERT_TRUE(platform::detach_usb_device(a));
    EXPECT_EQ(platform::device_class_key_path(a), key);
    // This attach passes no options, yet the friendly name from the first attach is expected to
    // remain.
    ASSERT_EQ(platform::attach_usb_device(L"SN00000001", std::make_shared<LoopbackDevice>()), a);
    EXPECT_EQ(read_sz(key, L"HAL_MODEL"), L"PX4820");
    EXPECT_EQ(read_sz(key, L"FriendlyName"), L"Quorval Paxline 4820");
    // A second device gets the next number.
    std::wstring b = platform::attach_usb_device(L"SN00000002", std::make_shared<LoopbackDevice>());
    // The last four characters are the device's number within the class: the first device's key
    // ends in 0000, so this one ends in 0001.
    EXPECT_EQ(platform::device_class_key_path(b).substr(key.size() - 4), L"0001");
    EXPECT_TRUE(platform::detach_usb_device(a));
    EXPECT_TRUE(platform::detach_usb_device(b));
    // A path that was never attached has no class key, which is reported as an empty string.
    EXPECT_EQ(platform::device_class_key_path(L"\\\\?\\usb#vid_0f3c&pid_0a21#NEVER#{x}"), L"");
}

TEST_F(DevBusTest, AttachAndDetachRejectBadRequests) {
    auto dev = std::make_shared<LoopbackDevice>();
    // Covers an empty serial, the separators used in interface paths and instance ids, a control
    // character and an excessive length.
    const std::wstring bad_serials[] = {L"", L"A#B", L"A\\B", L"A/B", L"A\nB", std::wstring(250, L'X')};
    for (const auto& s : bad_serials) {
        // Clears the error so that a value left by the previous serial cannot satisfy the check.
        SetLastError(0);
        EXPECT_EQ(platform::attach_usb_device(s, dev), L"");
        EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_PARAMETER));
    }
    EXPECT_EQ(platform::attach_usb_device(L"OK1", nullptr), L"");
    EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_PARAMETER));
    std::wstring p = platform::attach_usb_device(L"OK1", dev);
    ASSERT_FALSE(p.empty());
    // A different device object with the same serial is still refused, so the conflict lies in the
    // interface and not in the object.
    EXPECT_EQ(platform::attach_usb_device(L"OK1", std::make_shared<LoopbackDevice>()), L"");
    EXPECT_EQ(GetLastError(), DWORD(ERROR_ALREADY_EXISTS));
    EXPECT_TRUE(platform::detach_usb_device(p));
    EXPECT_FALSE(platform::detach_usb_device(p));
    EXPECT_EQ(GetLastError(), DWORD(ERROR_FILE_NOT_FOUND));
}

TEST_F(DevBusTest, OneInterfaceHasOneProviderAcrossProcesses) {
    DaemonProvider daemon("SHARED1");
    ASSERT_TRUE(daemon.wait_ready());
    // The serial is held by the daemon's process, so this refusal shows that the claim reaches
    // across processes.
    EXPECT_EQ(platform::attach_usb_device(L"SHARED1", std::make_shared<LoopbackDevice>()), L"");
    EXPECT_EQ(GetLastError(), DWORD(ERROR_ALREADY_EXISTS));
    daemon.kill();
    // The dead provider's claim went with it.
    std::wstring p = platform::attach_usb_device(L"SHARED1", std::make_shared<LoopbackDevice>());
    // Both processes must derive the same path from the same serial.
    EXPECT_EQ(p, daemon.path());
    platform::detach_usb_device(p);
}

TEST_F(DevBusTest, HostServesUntilStopped) {
    // Manual-reset and initially unsignalled: the host keeps serving until SetEvent below, and the
    // event then stays set.
    HANDLE stop = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    // Starts at a value other than ERROR_SUCCESS, so a host that never stored its result would
    // fail the check. It is read only after join, when the host thread can no longer write it.
    DWORD result = 1;
    std::thread host([&] { result = platform::run_usb_device_host(L"HOST1", std::make_shared<LoopbackDevice>(), stop); });
    std::wstring path = platform::usb_interface_path(0x0F3C, 0x0A21, L"HOST1");
    HANDLE h = INVALID_HANDLE_VALUE;
    // The host attaches on its own thread at an unknown moment, so the open is retried up to 2000
    // times with 5 ms pauses, about 10 seconds in all.
    for (int i = 0; i < 2000 && h == INVALID_HANDLE_VALUE; ++i) {
        h = CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
        if (h == INVALID_HANDLE_VALUE) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    SetEvent(stop);
    host.join();
    EXPECT_EQ(result, DWORD(ERROR_SUCCESS));
    DWORD n = 0;
    uint8_t buf[8];
    // The handle outlives the device: it stays open after the host stops, but reads on it report
    // the device as disconnected.
    EXPECT_FALSE(ReadFile(h, buf, 8, &n, nullptr));
    EXPECT_EQ(GetLastError(), DWORD(ERROR_DEVICE_NOT_CONNECTED));
    CloseHandle(h);
    CloseHandle(stop);
}

// A window that records the WM_DEVICECHANGE records it is sent.
struct Seen {
    WPARAM event;
    DWORD devicetype;
    GUID cls;
    // A copy, because the record in the message is valid only until the window procedure returns.
    std::wstring name;
};

// Creates an empty list on first use of a window. There is no lock: window procedures run on the
// thread that created the window, which is also the thread that makes the checks.
std::vector<Seen>& seen_by(HWND hwnd) {
    static std::map<HWND, std::vector<Seen>> all;
    return all[hwnd];
}

LRESULT CALLBACK record_proc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
    // A WM_DEVICECHANGE without a record has nothing to store and goes to the default procedure.
    if (msg == WM_DEVICECHANGE && lp) {
        auto* r = reinterpret_cast<const DEV_BROADCAST_DEVICEINTERFACE_W*>(lp);
        seen_by(hwnd).push_back({wp, r->dbcc_devicetype, r->dbcc_classguid, r->dbcc_name});
        return TRUE;
    }
    return DefWindowProcW(hwnd, msg, wp, lp);
}

class DevNotifyTest : public RootedTest {
protected:
    void SetUp() override {
        // Must come first, because registering a notification looks up the machine root and opens
        // a socket beneath it.
        RootedTest::SetUp();
        WNDCLASSEXW wc{};
        wc.cbSize = sizeof wc;
        wc.lpfnWndProc = record_proc;
        wc.lpszClassName = L"DevNotifyTestWindow";
        // The class stays registered for the process, so this call fails from the second test on;
        // the check on the created windows covers a real failure.
        RegisterClassExW(&wc);
        for (HWND* w : {&match_, &other_}) {
            *w = CreateWindowExW(0, L"DevNotifyTestWindow", L"", 0, 0, 0, 0, 0, nullptr, nullptr, nullptr, nullptr);
            ASSERT_NE(*w, nullptr);
            // The lists outlive a test and a window handle may be reused, so records of an earlier
            // window are dropped.
            seen_by(*w).clear();
        }
        DEV_BROADCAST_DEVICEINTERFACE_W filter{};
        filter.dbcc_size = sizeof filter;
        filter.dbcc_devicetype = DBT_DEVTYP_DEVICEINTERFACE;
        filter.dbcc_classguid = platform::kStillImageClassGuid;
        match_reg_ = RegisterDeviceNotificationW(match_, &filter, DEVICE_NOTIFY_WINDOW_HANDLE);
        ASSERT_NE(match_reg_, nullptr);
        // Any class other than still image will do: deliver compares classes, so this window must
        // stay silent.
        filter.dbcc_classguid = GUID{0xA5DCBF10, 0x6530, 0x11D2, {0x90, 0x1F, 0x00, 0xC0, 0x4F, 0xB9, 0x51, 0xED}};
        other_reg_ = RegisterDeviceNotificationW(other_, &filter, DEVICE_NOTIFY_WINDOW_HANDLE);
        ASSERT_NE(other_reg_, nullptr);
    }
    void TearDown() override {
        // Unregistering the last notification of a root also stops its listener, which has to
        // happen before the base class tears down.
        EXPECT_TRUE(UnregisterDeviceNotification(match_reg_));
        EXPECT_TRUE(UnregisterDeviceNotification(other_reg_));
        DestroyWindow(match_);
        DestroyWindow(other_);
        RootedTest::TearDown();
    }
    // Pumps this thread's messages until the matching window has seen n records.
    bool pump_until(size_t n) {
        // At most 4000 waits of 5 ms, about 20 seconds, so a lost event fails the test instead of
        // hanging it.
        for (int i = 0; i < 4000 && seen_by(match_).size() < n; ++i) {
            // PeekMessageW also runs the window procedure for messages sent from other threads,
            // even when it returns no posted message. The listener's SendMessageW is blocked until
            // that happens.
            MSG msg;
            while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&msg);
            MsgWaitForMultipleObjects(0, nullptr, FALSE, 5, QS_ALLINPUT);
        }
        return seen_by(match_).size() >= n;
    }
    void expect_events(const std::vector<std::pair<WPARAM, std::wstring>>& want) {
        ASSERT_TRUE(pump_until(want.size()));
        auto& got = seen_by(match_);
        // pump_until accepts more records than asked for, so surplus ones are caught here.
        ASSERT_EQ(got.size(), want.size());
        for (size_t i = 0; i < want.size(); ++i) {
            EXPECT_EQ(got[i].event, want[i].first);
            EXPECT_EQ(got[i].devicetype, DWORD(DBT_DEVTYP_DEVICEINTERFACE));
            EXPECT_EQ(got[i].cls, platform::kStillImageClassGuid);
            EXPECT_EQ(got[i].name, want[i].second);
        }
        // Events are handed out in order, so the other class's window would
        // have had them by now.
        EXPECT_TRUE(seen_by(other_).empty());
    }
    HWND match_ = nullptr, other_ = nullptr;
    HDEVNOTIFY match_reg_ = nullptr, other_reg_ = nullptr;
};

// Both calls finish before any message is pumped, which works because providers do not wait for
// recipients. If the device is gone before the listener can connect to it, the listener reports
// arrival and removal together and ignores the later removal datagram, so exactly two records come
// either way.
TEST_F(DevNotifyTest, WindowSeesInProcessArrivalAndRemoval) {
    std::wstring p = platform::attach_usb_device(L"NOTE1", std::make_shared<LoopbackDevice>());
    ASSERT_FALSE(p.empty());
    ASSERT_TRUE(platform::detach_usb_device(p));
    expect_events({{DBT_DEVICEARRIVAL, p}, {DBT_DEVICEREMOVECOMPLETE, p}});
}

TEST_F(DevNotifyTest, WindowSeesProviderProcessArriveAndDie) {
    DaemonProvider daemon("NOTE2");
    ASSERT_TRUE(daemon.wait_ready());
    ASSERT_TRUE(pump_until(1));
    // No detach call is made here: the listener holds a connection to the provider and takes its
    // end as the removal.
    daemon.kill();
    expect_events({{DBT_DEVICEARRIVAL, daemon.path()}, {DBT_DEVICEREMOVECOMPLETE, daemon.path()}});
}

TEST_F(DevNotifyTest, DevicesPresentAtRegistrationAreNotArrivals) {
    std::wstring before = platform::attach_usb_device(L"EARLY", std::make_shared<LoopbackDevice>());
    // The registration made in SetUp hears of this arrival; let it land
    // before starting afresh, so only the new registration is under test.
    ASSERT_TRUE(pump_until(1));
    seen_by(match_).clear();
    // The other window's registration keeps the same listener running, so it already knows the
    // device and can report its removal.
    ASSERT_TRUE(UnregisterDeviceNotification(match_reg_));
    DEV_BROADCAST_DEVICEINTERFACE_W filter{};
    filter.dbcc_size = sizeof filter;
    filter.dbcc_devicetype = DBT_DEVTYP_DEVICEINTERFACE;
    // All classes: the filter's class does not matter.
    match_reg_ = RegisterDeviceNotificationW(match_, &filter,
                                             DEVICE_NOTIFY_WINDOW_HANDLE | DEVICE_NOTIFY_ALL_INTERFACE_CLASSES);
    ASSERT_NE(match_reg_, nullptr);
    ASSERT_TRUE(platform::detach_usb_device(before));
    // The arrival was raised before the new registration's start time, so only the removal may
    // appear.
    expect_events({{DBT_DEVICEREMOVECOMPLETE, before}});
}

// A device event from an account that does not serve the machine is
// dropped, even where the listening socket lets every account send (as one
// bound under a umask of 0 would); the machine's own events come through.
TEST_F(DevNotifyTest, EventsOfAnotherAccountAreDropped) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to switch a sender to another account";
    // Lets the other account pass through the root directory to reach the sockets.
    ASSERT_EQ(chmod(root().c_str(), 0755), 0);
    const std::string dir = platform::run_dir() + "/devnotify";
    for (const auto& e : std::filesystem::directory_iterator(dir)) {
        // A listener names its socket with the process id, a dot and a serial, such as 1234.1, so
        // the prefix picks out this process's sockets.
        if (e.path().filename().string().rfind(std::to_string(getpid()) + ".", 0) == 0) {
            ASSERT_EQ(chmod(e.path().c_str(), 0777), 0);
        }
    }
    // An arrival raised at the end of time, of a device that is not there.
    std::string arrival = "0080000000000000" "ffffffffffffff7f";
    // The digits above are the 16 bytes of Header in little-endian order: event 0x8000, an
    // arrival, then a zero word and the largest signed 64-bit time, which no registration's start
    // time exceeds. The path follows as two hex digits per byte.
    for (char c : std::string(R"(\\?\usb#vid_dead&pid_beef#spoofed#{6bdd1fc6-810f-11d0-bec7-08002be2092f})")) {
        char hex[3];
        // The cast keeps a byte above 0x7f from being sign-extended into more than two digits.
        snprintf(hex, sizeof hex, "%02x", static_cast<unsigned char>(c));
        arrival += hex;
    }
    // The helper must succeed, or the absence of its event below would prove nothing.
    ASSERT_EQ(run_helper({"as_nobody", "send_to_sockets", dir, arrival}), 0) << "the datagram did not reach a socket";
    std::wstring p = platform::attach_usb_device(L"NOTE3", std::make_shared<LoopbackDevice>());
    ASSERT_FALSE(p.empty());
    ASSERT_TRUE(platform::detach_usb_device(p));
    // The foreign datagram was queued on the same socket first, so if accepted its records would
    // precede these two and break the comparison.
    expect_events({{DBT_DEVICEARRIVAL, p}, {DBT_DEVICEREMOVECOMPLETE, p}});
}

TEST_F(DevNotifyTest, BadRegistrations) {
    DEV_BROADCAST_DEVICEINTERFACE_W good{};
    good.dbcc_size = sizeof good;
    good.dbcc_devicetype = DBT_DEVTYP_DEVICEINTERFACE;
    DEV_BROADCAST_DEVICEINTERFACE_W small = good;
    // Claims only the size of the common header, too short to contain a class GUID.
    small.dbcc_size = sizeof(DEV_BROADCAST_HDR);
    DEV_BROADCAST_DEVICEINTERFACE_W port = good;
    port.dbcc_devicetype = DBT_DEVTYP_PORT;
    struct Case {
        const char* what;
        HANDLE recipient;
        void* filter;
        DWORD flags;
        DWORD error;
    };
    // Each case spoils one thing in an otherwise valid registration, so the expected error can
    // come only from that check.
    const Case cases[] = {
        {"no filter", match_, nullptr, DEVICE_NOTIFY_WINDOW_HANDLE, ERROR_INVALID_PARAMETER},
        {"unknown flag", match_, &good, 0x10, ERROR_INVALID_PARAMETER},
        {"short record", match_, &small, DEVICE_NOTIFY_WINDOW_HANDLE, ERROR_INVALID_DATA},
        {"other device type", match_, &port, DEVICE_NOTIFY_WINDOW_HANDLE, ERROR_INVALID_DATA},
        {"not a window", HANDLE(HWND(0x7777)), &good, DEVICE_NOTIFY_WINDOW_HANDLE, ERROR_INVALID_WINDOW_HANDLE},
        {"no service", nullptr, &good, DEVICE_NOTIFY_SERVICE_HANDLE, ERROR_INVALID_HANDLE},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        SetLastError(0);
        EXPECT_EQ(RegisterDeviceNotificationW(c.recipient, c.filter, c.flags), nullptr);
        EXPECT_EQ(GetLastError(), c.error);
    }
    // An address that was never given out as a notification handle. The handle is looked up by
    // value before anything is freed, so an unknown one is refused without being touched.
    int local = 0;
    EXPECT_FALSE(UnregisterDeviceNotification(&local));
    EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_HANDLE));
}

}  // namespace
