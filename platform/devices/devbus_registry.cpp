// Where devices live: their registry entries (hardware key, interface key,
// class key) and the run-folder files whose lock says a provider holds them.
#include <platform/registry.h>
#include <platform/utf.h>
#include <platform/winerror.h>

#include <cerrno>
#include <cwctype>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include "devbus_internal.h"
#include "root.h"

namespace platform::devbus {
namespace {

const wchar_t kInterfaceRoot[] =
    L"SYSTEM\\CurrentControlSet\\Control\\DeviceClasses\\{6bdd1fc6-810f-11d0-bec7-08002be2092f}";
const wchar_t kClassGuidText[] = L"{6BDD1FC6-810F-11D0-BEC7-08002BE2092F}";
// The USB hub's own interface class, which it names in the hardware key.
const wchar_t kUsbDeviceInterface[] = L"{a5dcbf10-6530-11d2-901f-00c04fb951ed}";

// Fills the four places from the right, one nibble a turn, so short values keep leading zeros and
// bits above the low 16 are dropped: 0x4A9 gives 9, A, 4, then 0, read as "04A9".
std::wstring hex4(unsigned v, bool upper) {
    const wchar_t* digits = upper ? L"0123456789ABCDEF" : L"0123456789abcdef";
    std::wstring s(4, L'0');
    for (int i = 3; i >= 0; --i, v >>= 4) s[i] = digits[v & 0xF];
    return s;
}

// Provider and clients find the same file only by hashing the same spelling, so key should be the
// folded form path_key returns. The folder is created as a side effect, even when the caller only
// wants to look.
std::string run_file(const std::wstring& key, const char* suffix, const std::string& run) {
    // FNV-1a keeps the name short enough for a socket address whatever the serial.
    uint64_t h = 1469598103934665603ull;
    // The cast keeps UTF-8 bytes above 0x7F from being sign-extended, which would alter the upper
    // bits of the hash where char is signed.
    for (char c : to_utf8(key)) h = (h ^ uint8_t(c)) * 1099511628211ull;
    char name[32];
    snprintf(name, sizeof name, "%016llx%s", static_cast<unsigned long long>(h), suffix);
    // Where devices are attached: a folder another account made first could
    // be used to put a device in front of root's services.
    std::string dir = run + "/devbus";
    make_owned_dir(dir, 0755);
    return dir + "/" + name;
}

// The stored size is in bytes and includes the terminator: "usbscan" is stored as 8 characters.
LSTATUS set_sz(HKEY key, const wchar_t* name, const std::wstring& value) {
    return RegSetValueExW(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                          DWORD((value.size() + 1) * sizeof(WCHAR)));
}

// Each string keeps its own terminator and one more ends the list: {"a", "bc"} becomes a, NUL, b,
// c, NUL, NUL, 6 characters. The NULs are appended as characters because a literal holding only
// NUL would append nothing.
LSTATUS set_multi_sz(HKEY key, const wchar_t* name, const std::vector<std::wstring>& values) {
    std::wstring all;
    for (auto& v : values) all += v + L'\0';
    all += L'\0';
    return RegSetValueExW(key, name, 0, REG_MULTI_SZ, reinterpret_cast<const BYTE*>(all.data()),
                          DWORD(all.size() * sizeof(WCHAR)));
}

bool has_value(HKEY key, const wchar_t* name) {
    return RegQueryValueExW(key, name, nullptr, nullptr, nullptr, nullptr) == ERROR_SUCCESS;
}

// A new driver key NNNN under the class; creating it is what claims the number.
DWORD allocate_class_key(std::wstring* driver) {
    // The create call opens a key that already exists, so only the disposition tells a free number
    // from a taken one. With 0000 and 0001 present, the third turn creates 0002. Two processes
    // racing for a number cannot both be told they created it.
    for (unsigned n = 0; n < 10000; ++n) {
        wchar_t num[8];
        swprintf(num, 8, L"%04u", n);
        std::wstring name = std::wstring(kClassGuidText) + L"\\" + num;
        HKEY key;
        DWORD disposition = 0;
        LSTATUS rc = RegCreateKeyExW(HKEY_LOCAL_MACHINE, (class_root_path() + L"\\" + name).c_str(), 0, nullptr, 0,
                                     KEY_ALL_ACCESS, nullptr, &key, &disposition);
        if (rc != ERROR_SUCCESS) return DWORD(rc);
        // Only the name is needed from here, whether the number was ours or not; register_device
        // opens the key again by that name.
        RegCloseKey(key);
        if (disposition == REG_CREATED_NEW_KEY) {
            *driver = name;
            return ERROR_SUCCESS;
        }
    }
    return ERROR_NO_SYSTEM_RESOURCES;
}

// Closes its handle on every return path. Don't copy one: both copies would close the same handle.
struct Key {
    HKEY h = nullptr;
    ~Key() {
        if (h) RegCloseKey(h);
    }
};

}  // namespace

std::wstring path_key(const wchar_t* path) {
    if (!path) return {};
    std::wstring p(path);
    if (p.size() < 8 || p[0] != L'\\' || p[1] != L'\\' || (p[2] != L'?' && p[2] != L'.') || p[3] != L'\\') return {};
    std::wstring key = L"\\\\?\\";
    for (size_t i = 4; i < p.size(); ++i) key += wchar_t(std::towlower(p[i]));
    if (key.compare(4, 4, L"usb#") != 0) return {};
    return key;
}

std::string socket_path(const std::wstring& key) { return run_file(key, ".s", run_dir()); }
std::string socket_path(const std::wstring& key, const std::string& run) { return run_file(key, ".s", run); }
std::string lock_path(const std::wstring& key) { return run_file(key, ".lock", run_dir()); }

// An account that may not open the device's lock sees the device present
// while its provider listens (or while its socket, in a folder only the
// machine's accounts write, is there for an account that may not connect).
bool provider_listens(const std::wstring& key) {
    const std::string path = socket_path(key);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    // Leaves room for the terminator that the zeroed address supplies. attach_usb_device refuses
    // the same lengths, so no provider can be listening at such a path.
    if (path.size() >= sizeof addr.sun_path) return false;
    path.copy(addr.sun_path, path.size());
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    // errno has to be read before close can change it. A socket file left by a dead provider
    // refuses the connection and counts as absent.
    const bool listens = connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 || errno == EACCES;
    close(fd);
    return listens;
}

// A provider holds an exclusive lock for as long as it is attached, so failing to get a shared one
// means present. Shared probes don't block one another, and since flock belongs to each open of
// the file, the test also works inside the provider's own process. Without O_CREAT, a device that
// was never attached has no file and reads as absent.
bool is_present(const std::wstring& key) {
    int fd = open(lock_path(key).c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return errno == EACCES && provider_listens(key);
    bool held = flock(fd, LOCK_SH | LOCK_NB) != 0 && errno == EWOULDBLOCK;
    close(fd);  // also drops a shared lock we may have taken
    return held;
}

std::wstring enum_key_path(const std::wstring& instance_id) {
    return L"SYSTEM\\CurrentControlSet\\Enum\\" + instance_id;
}
std::wstring class_root_path() { return L"SYSTEM\\CurrentControlSet\\Control\\Class"; }

// Asks for the size first, then reads. A value that outgrows the buffer between the two calls
// makes the second fail, and *out is written only on success. Expandable strings come back with
// their variables unexpanded.
bool reg_read_string(const std::wstring& subkey, const wchar_t* name, std::wstring* out) {
    DWORD size = 0;
    DWORD flags = RRF_RT_REG_SZ | RRF_RT_REG_EXPAND_SZ | RRF_NOEXPAND;
    if (RegGetValueW(HKEY_LOCAL_MACHINE, subkey.c_str(), name, flags, nullptr, nullptr, &size) != ERROR_SUCCESS)
        return false;
    std::wstring buf(size / sizeof(WCHAR) + 1, L'\0');
    size = DWORD(buf.size() * sizeof(WCHAR));
    if (RegGetValueW(HKEY_LOCAL_MACHINE, subkey.c_str(), name, flags, nullptr, buf.data(), &size) != ERROR_SUCCESS)
        return false;
    // The buffer is larger than the text, so the terminator and padding are cut off; otherwise
    // they would count in later comparisons and joined paths.
    buf.resize(wcsnlen(buf.c_str(), buf.size()));
    *out = buf;
    return true;
}

// Creates or refreshes the hardware, class and interface keys, in that order. Detaching leaves
// them in place, so a device coming back under the same instance id finds its earlier entries. A
// failure returns at once and keeps what was already written.
DWORD register_device(const std::wstring& path, const std::wstring& instance_id, const UsbDeviceDescriptor& d,
                      const UsbAttachOptions& options) {
    std::wstring friendly = options.friendly_name.empty() ? L"USB Scanner" : options.friendly_name;
    std::wstring desc = options.device_desc.empty() ? friendly : options.device_desc;
    std::wstring ids = L"VID_" + hex4(d.vendor_id, true) + L"&PID_" + hex4(d.product_id, true);
    // valid_serial refuses backslashes, so the last one is always the separator:
    // USB\VID_04A9&PID_2213\AB12 gives AB12.
    std::wstring serial = instance_id.substr(instance_id.rfind(L'\\') + 1);

    Key hw;
    LSTATUS rc = RegCreateKeyExW(HKEY_LOCAL_MACHINE, enum_key_path(instance_id).c_str(), 0, nullptr, 0,
                                 KEY_ALL_ACCESS, nullptr, &hw.h, nullptr);
    if (rc != ERROR_SUCCESS) return DWORD(rc);
    // A Driver value marks a device registered before. It then keeps its class key, and its
    // descriptive names are not overwritten by the options of this attach.
    bool first = !has_value(hw.h, L"Driver");
    std::wstring driver;
    if (first) {
        if (DWORD e = allocate_class_key(&driver)) return e;
        set_sz(hw.h, L"DeviceDesc", desc);
        set_sz(hw.h, L"FriendlyName", friendly);
        set_sz(hw.h, L"Mfg", options.manufacturer);
    } else {
        reg_read_string(enum_key_path(instance_id), L"Driver", &driver);
    }
    // The most specific id comes first, with the revision, then the same id without it.
    set_multi_sz(hw.h, L"HardwareID", {L"USB\\" + ids + L"&REV_" + hex4(d.bcd_device, true), L"USB\\" + ids});
    set_multi_sz(hw.h, L"CompatibleIDs", {L"USB\\Class_FF&SubClass_FF&Prot_FF", L"USB\\Class_FF"});
    set_sz(hw.h, L"Class", L"Image");
    set_sz(hw.h, L"ClassGUID", kClassGuidText);
    set_sz(hw.h, L"Service", L"usbscan");
    set_sz(hw.h, L"Driver", driver);
    std::wstring hub_name = L"\\??\\USB#" + ids + L"#" + serial + L"#" + kUsbDeviceInterface;
    RegSetKeyValueW(hw.h, L"Device Parameters", L"SymbolicName", REG_SZ, hub_name.c_str(),
                    DWORD((hub_name.size() + 1) * sizeof(WCHAR)));

    Key cls;
    rc = RegCreateKeyExW(HKEY_LOCAL_MACHINE, (class_root_path() + L"\\" + driver).c_str(), 0, nullptr, 0,
                         KEY_ALL_ACCESS, nullptr, &cls.h, nullptr);
    if (rc != ERROR_SUCCESS) return DWORD(rc);
    set_sz(cls.h, L"SymbolicName", path);
    if (first) {
        set_sz(cls.h, L"FriendlyName", friendly);
        set_sz(cls.h, L"DriverDesc", desc);
        set_sz(cls.h, L"MatchingDeviceId", L"usb\\vid_" + hex4(d.vendor_id, false) + L"&pid_" +
                                               hex4(d.product_id, false));
    }

    Key itf;
    std::wstring itf_name = L"##?#" + path.substr(4);
    rc = RegCreateKeyExW(HKEY_LOCAL_MACHINE, (std::wstring(kInterfaceRoot) + L"\\" + itf_name).c_str(), 0, nullptr,
                         0, KEY_ALL_ACCESS, nullptr, &itf.h, nullptr);
    if (rc != ERROR_SUCCESS) return DWORD(rc);
    // list_devices skips an entry lacking either of these two values. Writing them last means a
    // new device is listed only after its hardware and class keys exist.
    set_sz(itf.h, L"DeviceInstance", instance_id);
    set_sz(itf.h, L"SymbolicLink", path);
    return ERROR_SUCCESS;
}

// Returns detached devices too, with present false; callers that need a live device must check it.
std::vector<DeviceRecord> list_devices() {
    std::vector<DeviceRecord> out;
    Key root;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, kInterfaceRoot, 0, KEY_READ, &root.h) != ERROR_SUCCESS) return out;
    for (DWORD i = 0;; ++i) {
        wchar_t name[512];
        // Reset on each turn, because the call replaces the capacity with the length of the name
        // it found.
        DWORD len = 512;
        LSTATUS rc = RegEnumKeyExW(root.h, i, name, &len, nullptr, nullptr, nullptr, nullptr);
        if (rc == ERROR_NO_MORE_ITEMS) break;
        if (rc != ERROR_SUCCESS) continue;
        std::wstring sub = std::wstring(kInterfaceRoot) + L"\\" + name;
        DeviceRecord r;
        if (!reg_read_string(sub, L"SymbolicLink", &r.path) || !reg_read_string(sub, L"DeviceInstance", &r.instance_id))
            continue;
        r.interface_class = kStillImageClassGuid;
        // The path is folded first because the provider named its lock file from the folded key.
        r.present = is_present(path_key(r.path.c_str()));
        out.push_back(std::move(r));
    }
    return out;
}

}  // namespace platform::devbus

namespace platform {

// attach_usb_device cuts the ids out by position, the vendor at offset 12 and the product at 21,
// so the text before them must keep its length. The serial keeps its case here; only path_key
// folds it.
std::wstring usb_interface_path(uint16_t vendor_id, uint16_t product_id, const std::wstring& serial) {
    return L"\\\\?\\usb#vid_" + devbus::hex4(vendor_id, false) + L"&pid_" + devbus::hex4(product_id, false) + L"#" +
           serial + L"#{6bdd1fc6-810f-11d0-bec7-08002be2092f}";
}

// Compares folded paths, so any accepted spelling matches, and a detached device is found as well.
// The result is relative to HKEY_LOCAL_MACHINE, and is empty when the path, its entry or its
// Driver value is missing.
std::wstring device_class_key_path(const std::wstring& interface_path) {
    std::wstring key = devbus::path_key(interface_path.c_str());
    if (key.empty()) return {};
    for (auto& r : devbus::list_devices()) {
        if (devbus::path_key(r.path.c_str()) != key) continue;
        std::wstring driver;
        if (!devbus::reg_read_string(devbus::enum_key_path(r.instance_id), L"Driver", &driver)) return {};
        return devbus::class_root_path() + L"\\" + driver;
    }
    return {};
}

}  // namespace platform
