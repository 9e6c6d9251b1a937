// SetupAPI over the device bus: device and interface enumeration, detail
// records and their size rules, registry properties and keys, device-node
// status, and the errors of bad handles and buffers.
#include <platform/devicebus.h>
#include <platform/utf.h>
#include <platform/windows.h>

#include <cstddef>
#include <memory>
#include <set>
#include <vector>

#include "loopback_device.h"
#include "test_root.h"

namespace {

// Checks what the SetupAPI calls report about loopback USB devices that the tests plug into the
// device bus and pull out again. The base fixture remembers each interface path it attaches and
// detaches whatever is left at teardown, while its static helpers turn a device information set
// into a plain set of paths for comparison. A derived fixture goes further and keeps one device,
// an open set and a filled device record ready for the property, registry key and status tests.
// Order matters throughout: a device has to be attached before a set is built, and a set has to be
// destroyed by whoever opened it.
const GUID kStill = platform::kStillImageClassGuid;
// A class that the attached devices do not belong to; asking for it is expected to give a valid
// but empty set, not an error.
const GUID kOther = {0x12345678, 0x1234, 0x1234, {1, 2, 3, 4, 5, 6, 7, 8}};

class SetupApiTest : public RootedTest {
protected:
    // Devices go before the base fixture is torn down. Only paths still in attached_ are detached
    // here, so a test that removes a device itself should go through detach().
    void TearDown() override {
        for (auto& p : attached_) platform::detach_usb_device(p);
        RootedTest::TearDown();
    }
    // The check is an EXPECT because the fatal ASSERT macros need a function that returns void.
    // The path is recorded even when the attach failed, so teardown sees it too.
    std::wstring attach(const std::wstring& serial, const std::wstring& friendly = L"") {
        platform::UsbAttachOptions o;
        o.friendly_name = friendly;
        std::wstring p = platform::attach_usb_device(serial, std::make_shared<LoopbackDevice>(), o);
        EXPECT_FALSE(p.empty());
        attached_.push_back(p);
        return p;
    }
    // Erasing the path keeps TearDown from detaching the same device twice. The path must be one
    // that attach() returned and that is still listed, since erasing the end iterator is
    // undefined. A failed ASSERT leaves only this function, not the calling test.
    void detach(const std::wstring& p) {
        ASSERT_TRUE(platform::detach_usb_device(p));
        attached_.erase(std::find(attached_.begin(), attached_.end(), p));
    }
    // Interface paths of a set, through the size query and the fetch.
    static std::set<std::wstring> paths(HDEVINFO set) {
        // An ordered set makes comparisons independent of the order of enumeration, but it would
        // also hide a path that was listed twice.
        std::set<std::wstring> out;
        for (DWORD i = 0;; ++i) {
            SP_DEVICE_INTERFACE_DATA d{};
            d.cbSize = sizeof d;
            // The index grows until the call fails. With two devices, indexes 0 and 1 succeed and
            // 2 ends the loop, and that last failure must be the end-of-list error and no other.
            if (!SetupDiEnumDeviceInterfaces(set, nullptr, &kStill, i, &d)) {
                EXPECT_EQ(GetLastError(), DWORD(ERROR_NO_MORE_ITEMS));
                break;
            }
            DWORD need = 0;
            // The first call passes no buffer, so it has to fail, yet it still reports the bytes
            // needed in need.
            EXPECT_FALSE(SetupDiGetDeviceInterfaceDetailW(set, &d, nullptr, 0, &need, nullptr));
            EXPECT_EQ(GetLastError(), DWORD(ERROR_INSUFFICIENT_BUFFER));
            std::vector<char> buf(need);
            auto* detail = reinterpret_cast<SP_DEVICE_INTERFACE_DETAIL_DATA_W*>(buf.data());
            // cbSize is the size of the fixed structure, not of the buffer allocated for it;
            // DetailRecordSizeRules shows that the buffer's size is refused.
            detail->cbSize = sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_W);
            EXPECT_TRUE(SetupDiGetDeviceInterfaceDetailW(set, &d, detail, need, nullptr, nullptr));
            out.insert(detail->DevicePath);
        }
        return out;
    }
    // Builds a fresh set on each call. A set made before an attach or detach is never reused here,
    // so the result reflects the bus at the time of the call.
    static std::set<std::wstring> list(DWORD flags) {
        HDEVINFO set = SetupDiGetClassDevsW(&kStill, nullptr, nullptr, flags);
        EXPECT_NE(set, INVALID_HANDLE_VALUE);
        auto out = paths(set);
        SetupDiDestroyDeviceInfoList(set);
        return out;
    }
    std::vector<std::wstring> attached_;
};

TEST_F(SetupApiTest, PresentSetHoldsAttachedDevicesOnly) {
    std::wstring a = attach(L"SERIALA");
    std::wstring b = attach(L"SERIALB");
    EXPECT_EQ(list(DIGCF_PRESENT | DIGCF_DEVICEINTERFACE), (std::set<std::wstring>{a, b}));
    detach(b);
    EXPECT_EQ(list(DIGCF_PRESENT | DIGCF_DEVICEINTERFACE), (std::set<std::wstring>{a}));
    // Without DIGCF_PRESENT every device that ever had the interface is listed.
    EXPECT_EQ(list(DIGCF_DEVICEINTERFACE), (std::set<std::wstring>{a, b}));
    // The vendor and product part is in lower case while the serial keeps the case it was attached
    // with.
    EXPECT_EQ(a, L"\\\\?\\usb#vid_0f3c&pid_0a21#SERIALA#{6bdd1fc6-810f-11d0-bec7-08002be2092f}");
}

TEST_F(SetupApiTest, DaemonDeviceIsListedWhileItsProviderLives) {
    DaemonProvider daemon("DAEMON7");
    ASSERT_TRUE(daemon.wait_ready());
    EXPECT_EQ(list(DIGCF_PRESENT | DIGCF_DEVICEINTERFACE), (std::set<std::wstring>{daemon.path()}));
    // One daemon is stopped in an orderly way and must exit with 0; the next is killed. The device
    // has to leave the present list in both cases, so listing cannot depend on the provider
    // signing off.
    EXPECT_EQ(daemon.stop(), 0);
    EXPECT_TRUE(list(DIGCF_PRESENT | DIGCF_DEVICEINTERFACE).empty());
    DaemonProvider killed("DAEMON8");
    ASSERT_TRUE(killed.wait_ready());
    killed.kill();
    EXPECT_TRUE(list(DIGCF_PRESENT | DIGCF_DEVICEINTERFACE).empty());
}

TEST_F(SetupApiTest, ClassDevsArguments) {
    attach(L"ARGS1");
    // A null class is accepted only together with DIGCF_ALLCLASSES, as the last row of the table
    // below shows.
    HDEVINFO set = SetupDiGetClassDevsW(nullptr, nullptr, nullptr, DIGCF_PRESENT);
    EXPECT_EQ(set, INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_PARAMETER));
    EXPECT_EQ(SetupDiGetClassDevsW(&kStill, L"PCI", nullptr, DIGCF_PRESENT), INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_DATA));
    EXPECT_EQ(SetupDiGetClassDevsW(&kStill, nullptr, nullptr, 0x100), INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_FLAGS));
    struct Case {
        const GUID* guid;
        const wchar_t* enumerator;
        DWORD flags;
        DWORD devices;
    };
    // The rows cover an enumerator name in lower case, a full device instance ID, a class without
    // devices, and every class at once. Only ARGS1 is attached, so a match counts exactly 1.
    const Case cases[] = {
        {&kStill, L"usb", DIGCF_PRESENT, 1},
        {&kStill, L"USB\\VID_0F3C&PID_0A21\\ARGS1", DIGCF_PRESENT | DIGCF_DEVICEINTERFACE, 1},
        {&kOther, nullptr, DIGCF_PRESENT | DIGCF_DEVICEINTERFACE, 0},
        {nullptr, nullptr, DIGCF_PRESENT | DIGCF_ALLCLASSES, 1},
    };
    for (const Case& c : cases) {
        set = SetupDiGetClassDevsW(c.guid, c.enumerator, nullptr, c.flags);
        ASSERT_NE(set, INVALID_HANDLE_VALUE);
        // n is both the index and the count. With one device, index 0 succeeds and n becomes 1,
        // then index 1 fails and leaves n at 1.
        DWORD n = 0;
        SP_DEVINFO_DATA d{};
        d.cbSize = sizeof d;
        while (SetupDiEnumDeviceInfo(set, n, &d)) ++n;
        EXPECT_EQ(GetLastError(), DWORD(ERROR_NO_MORE_ITEMS));
        EXPECT_EQ(n, c.devices);
        SetupDiDestroyDeviceInfoList(set);
    }
}

TEST_F(SetupApiTest, DetailRecordSizeRules) {
    std::wstring path = attach(L"SIZES");
    // The set is opened through the narrow call but read below through both the wide and the
    // narrow detail calls, so a set is not tied to one character width.
    HDEVINFO set = SetupDiGetClassDevsA(&kStill, nullptr, nullptr, DIGCF_PRESENT | DIGCF_DEVICEINTERFACE);
    ASSERT_NE(set, INVALID_HANDLE_VALUE);
    SP_DEVICE_INTERFACE_DATA d{};
    // 24 is not the size of the structure, so the call must refuse the record before it fills
    // anything in.
    d.cbSize = 24;
    EXPECT_FALSE(SetupDiEnumDeviceInterfaces(set, nullptr, &kStill, 0, &d));
    EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_USER_BUFFER));
    d.cbSize = sizeof d;
    ASSERT_TRUE(SetupDiEnumDeviceInterfaces(set, nullptr, &kStill, 0, &d));
    EXPECT_EQ(d.Flags, DWORD(SPINT_ACTIVE));
    EXPECT_EQ(d.InterfaceClassGuid, kStill);

    DWORD need_w = 0, need_a = 0;
    EXPECT_FALSE(SetupDiGetDeviceInterfaceDetailW(set, &d, nullptr, 0, &need_w, nullptr));
    EXPECT_EQ(GetLastError(), DWORD(ERROR_INSUFFICIENT_BUFFER));
    // The size is the offset of DevicePath plus the path with its terminator. For this
    // 70-character path the narrow form below needs 4 + 70 + 1 = 75 bytes.
    EXPECT_EQ(need_w, offsetof(SP_DEVICE_INTERFACE_DETAIL_DATA_W, DevicePath) + (path.size() + 1) * sizeof(WCHAR));
    EXPECT_FALSE(SetupDiGetDeviceInterfaceDetailA(set, &d, nullptr, 0, &need_a, nullptr));
    EXPECT_EQ(need_a, 4 + path.size() + 1);

    std::vector<char> buf(need_w);
    auto* w = reinterpret_cast<SP_DEVICE_INTERFACE_DETAIL_DATA_W*>(buf.data());
    struct Case {
        DWORD cb_size, buffer_size, error;
    };
    // A buffer one byte short is reported as insufficient, but one of 4 bytes cannot hold even the
    // 8-byte fixed structure and counts as an invalid buffer. The memory behind w is need_w bytes
    // long in each row; only the stated size changes.
    const Case cases[] = {
        {6, need_w, ERROR_INVALID_USER_BUFFER},    // the 32-bit size
        {need_w, need_w, ERROR_INVALID_USER_BUFFER},  // the whole buffer's size
        {8, need_w - 1, ERROR_INSUFFICIENT_BUFFER},
        {8, 4, ERROR_INVALID_USER_BUFFER},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.cb_size);
        w->cbSize = c.cb_size;
        EXPECT_FALSE(SetupDiGetDeviceInterfaceDetailW(set, &d, w, c.buffer_size, nullptr, nullptr));
        EXPECT_EQ(GetLastError(), c.error);
    }
    w->cbSize = 8;
    // The same call can also return the device that owns the interface, provided the record's
    // cbSize is set first.
    SP_DEVINFO_DATA info{};
    info.cbSize = sizeof info;
    ASSERT_TRUE(SetupDiGetDeviceInterfaceDetailW(set, &d, w, need_w, nullptr, &info));
    EXPECT_EQ(std::wstring(w->DevicePath), path);
    EXPECT_NE(info.DevInst, 0u);

    std::vector<char> abuf(need_a);
    auto* a = reinterpret_cast<SP_DEVICE_INTERFACE_DETAIL_DATA_A*>(abuf.data());
    a->cbSize = sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_A);
    ASSERT_TRUE(SetupDiGetDeviceInterfaceDetailA(set, &d, a, need_a, nullptr, nullptr));
    EXPECT_EQ(std::string(a->DevicePath), platform::to_utf8(path));

    EXPECT_FALSE(SetupDiEnumDeviceInterfaces(set, nullptr, &kStill, 1, &d));
    EXPECT_EQ(GetLastError(), DWORD(ERROR_NO_MORE_ITEMS));
    SetupDiDestroyDeviceInfoList(set);
}

TEST_F(SetupApiTest, BadDeviceInfoHandles) {
    // The destroyed handle is the fourth bad value. No other set is opened in the loop, so its
    // value cannot have been handed out again.
    HDEVINFO destroyed = SetupDiGetClassDevsW(&kStill, nullptr, nullptr, DIGCF_PRESENT);
    ASSERT_TRUE(SetupDiDestroyDeviceInfoList(destroyed));
    // The address of a local variable is readable memory that was never a set, which a mere null
    // check would let through.
    int local = 0;
    for (HDEVINFO bad : {HDEVINFO(INVALID_HANDLE_VALUE), HDEVINFO(nullptr), HDEVINFO(&local), destroyed}) {
        SP_DEVINFO_DATA info{};
        // Both records carry their correct sizes, so a size error cannot stand in front of the
        // handle error being tested.
        info.cbSize = sizeof info;
        SP_DEVICE_INTERFACE_DATA d{};
        d.cbSize = sizeof d;
        DWORD need = 0;
        BYTE buf[64];
        EXPECT_FALSE(SetupDiEnumDeviceInfo(bad, 0, &info));
        EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_HANDLE));
        EXPECT_FALSE(SetupDiEnumDeviceInterfaces(bad, nullptr, &kStill, 0, &d));
        EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_HANDLE));
        EXPECT_FALSE(SetupDiGetDeviceInterfaceDetailW(bad, &d, nullptr, 0, &need, nullptr));
        EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_HANDLE));
        EXPECT_FALSE(SetupDiGetDeviceRegistryPropertyW(bad, &info, SPDRP_DRIVER, nullptr, buf, sizeof buf, &need));
        EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_HANDLE));
        EXPECT_EQ(SetupDiOpenDevRegKey(bad, &info, DICS_FLAG_GLOBAL, 0, DIREG_DRV, KEY_READ),
                  HKEY(INVALID_HANDLE_VALUE));
        EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_HANDLE));
        EXPECT_FALSE(SetupDiDestroyDeviceInfoList(bad));
        EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_HANDLE));
    }
}

// Holds one attached device together with a set and a device record that refer to it. info_ has
// meaning only with set_, so the two are used as a pair and set_ must stay open while a test runs.
class SetupApiDeviceTest : public SetupApiTest {
protected:
    void SetUp() override {
        SetupApiTest::SetUp();
        path_ = attach(L"PROPS9", L"Paxline Test");
        // No DIGCF_PRESENT here, so the set covers devices whether present or not. Index 0 below
        // is the device just attached, as it is the only one the fixture adds.
        set_ = SetupDiGetClassDevsW(&kStill, nullptr, nullptr, DIGCF_DEVICEINTERFACE);
        ASSERT_NE(set_, INVALID_HANDLE_VALUE);
        info_.cbSize = sizeof info_;
        ASSERT_TRUE(SetupDiEnumDeviceInfo(set_, 0, &info_));
    }
    void TearDown() override {
        // Runs even when SetUp failed early. set_ is then still INVALID_HANDLE_VALUE, for which
        // the destroy call merely fails.
        SetupDiDestroyDeviceInfoList(set_);
        SetupApiTest::TearDown();
    }
    // Returns the raw property with its terminators, taking the length from the byte count and not
    // from the first null. That keeps the inner nulls of a multi-string visible to the caller.
    std::wstring property(DWORD p, DWORD* type = nullptr) {
        BYTE buf[260] = {};
        DWORD need = 0;
        EXPECT_TRUE(SetupDiGetDeviceRegistryPropertyW(set_, &info_, p, type, buf, sizeof buf, &need));
        return std::wstring(reinterpret_cast<wchar_t*>(buf), need / sizeof(WCHAR));
    }
    std::wstring path_;
    HDEVINFO set_ = INVALID_HANDLE_VALUE;
    SP_DEVINFO_DATA info_{};
};

TEST_F(SetupApiDeviceTest, RegistryProperties) {
    DWORD type = 0;
    // Explicit lengths are needed because a plain literal would end at its first null. Here 12
    // characters plus the terminator make 13; the hardware IDs below are 30 + 1 + 21 + 1
    // characters and a final null, 54 in total.
    EXPECT_EQ(property(SPDRP_FRIENDLYNAME, &type), std::wstring(L"Paxline Test\0", 13));
    EXPECT_EQ(type, DWORD(REG_SZ));
    EXPECT_EQ(property(SPDRP_HARDWAREID, &type),
              std::wstring(L"USB\\VID_0F3C&PID_0A21&REV_0606\0USB\\VID_0F3C&PID_0A21\0\0", 54));
    EXPECT_EQ(type, DWORD(REG_MULTI_SZ));
    EXPECT_EQ(property(SPDRP_DRIVER), std::wstring(L"{6BDD1FC6-810F-11D0-BEC7-08002BE2092F}\\0000\0", 44));
    EXPECT_EQ(property(SPDRP_ENUMERATOR_NAME), std::wstring(L"USB\0", 4));

    BYTE small[8];
    DWORD need = 0;
    EXPECT_FALSE(SetupDiGetDeviceRegistryPropertyW(set_, &info_, SPDRP_DRIVER, nullptr, small, sizeof small, &need));
    EXPECT_EQ(GetLastError(), DWORD(ERROR_INSUFFICIENT_BUFFER));
    // The driver value is 38 characters of braced GUID, 5 of \0000 and a terminator, so 44. The
    // needed size is reported although the call failed.
    EXPECT_EQ(need, 44 * sizeof(WCHAR));
    EXPECT_FALSE(SetupDiGetDeviceRegistryPropertyW(set_, &info_, SPDRP_LOCATION_INFORMATION, nullptr, small,
                                                   sizeof small, &need));
    // A known property that this device does not have gives a different error from a property code
    // that does not exist, which is tried next.
    EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_DATA));
    EXPECT_FALSE(SetupDiGetDeviceRegistryPropertyW(set_, &info_, 0x5000, nullptr, small, sizeof small, &need));
    EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_REG_PROPERTY));
    // A copy is spoiled so that info_ stays usable. 28 is the size this record has with 32-bit
    // pointers.
    SP_DEVINFO_DATA bad = info_;
    bad.cbSize = 28;
    EXPECT_FALSE(SetupDiGetDeviceRegistryPropertyW(set_, &bad, SPDRP_DRIVER, nullptr, small, sizeof small, &need));
    EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_USER_BUFFER));
}

TEST_F(SetupApiDeviceTest, DeviceRegistryKeys) {
    // Accepts only string values, because RRF_RT_REG_SZ makes the read fail for other types. The
    // size passed in counts bytes, not characters.
    auto read = [](HKEY key, const wchar_t* name) {
        wchar_t buf[300] = {};
        DWORD size = sizeof buf;
        EXPECT_EQ(RegGetValueW(key, nullptr, name, RRF_RT_REG_SZ, nullptr, buf, &size), ERROR_SUCCESS);
        return std::wstring(buf);
    };
    // Failure is signalled by INVALID_HANDLE_VALUE and not by null, so a null test would miss it.
    HKEY drv = SetupDiOpenDevRegKey(set_, &info_, DICS_FLAG_GLOBAL, 0, DIREG_DRV, KEY_READ);
    ASSERT_NE(drv, HKEY(INVALID_HANDLE_VALUE));
    EXPECT_EQ(read(drv, L"SymbolicName"), path_);
    EXPECT_EQ(read(drv, L"FriendlyName"), L"Paxline Test");
    RegCloseKey(drv);
    HKEY dev = SetupDiOpenDevRegKey(set_, &info_, DICS_FLAG_GLOBAL, 0, DIREG_DEV, KEY_READ);
    ASSERT_NE(dev, HKEY(INVALID_HANDLE_VALUE));
    EXPECT_EQ(read(dev, L"SymbolicName"), L"\\??\\USB#VID_0F3C&PID_0A21#PROPS9#{a5dcbf10-6530-11d2-901f-00c04fb951ed}");
    RegCloseKey(dev);
    // 3 is neither DIREG_DEV nor DIREG_DRV.
    EXPECT_EQ(SetupDiOpenDevRegKey(set_, &info_, DICS_FLAG_GLOBAL, 0, 3, KEY_READ), HKEY(INVALID_HANDLE_VALUE));
    EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_FLAGS));
    EXPECT_EQ(platform::device_class_key_path(path_),
              L"SYSTEM\\CurrentControlSet\\Control\\Class\\{6BDD1FC6-810F-11D0-BEC7-08002BE2092F}\\0000");
}

TEST_F(SetupApiDeviceTest, DevNodeStatusFollowsPresence) {
    ULONG status = 0, problem = 0;
    // These calls return their result code directly, so GetLastError plays no part.
    EXPECT_EQ(CM_Get_DevNode_Status(&status, &problem, info_.DevInst, 0), DWORD(CR_SUCCESS));
    EXPECT_TRUE(status & DN_STARTED);
    EXPECT_EQ(CM_Get_DevNode_Status(nullptr, &problem, info_.DevInst, 0), DWORD(CR_INVALID_POINTER));
    EXPECT_EQ(CM_Get_DevNode_Status(&status, &problem, info_.DevInst, 1), DWORD(CR_INVALID_FLAG));
    EXPECT_EQ(CM_Get_DevNode_Status(&status, &problem, 0x7FFFFFF0, 0), DWORD(CR_INVALID_DEVNODE));
    // Uses the fixture's helper so that teardown does not detach the device again. The old DevInst
    // is now answered with CR_NO_SUCH_DEVINST, whereas a number that never named a device gives
    // CR_INVALID_DEVNODE above.
    detach(path_);
    EXPECT_EQ(CM_Get_DevNode_Status(&status, &problem, info_.DevInst, 0), DWORD(CR_NO_SUCH_DEVINST));
}

}  // namespace
