// What the device bus, usbscan, SetupAPI and device notifications share: the
// registry layout of devices, presence, rendezvous paths and the wire format
// between a device's provider and its remote handles.
#pragma once
#include <platform/devicebus.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <sys/uio.h>
#include <vector>

namespace platform::devbus {

// One device interface as the registry knows it.
struct DeviceRecord {
    std::wstring path;         // interface path, as reported to callers
    std::wstring instance_id;  // "USB\VID_0F3C&PID_0A21\<serial>"
    GUID interface_class{};
    bool present = false;
};

// Folds an interface path into the form used as a lookup key (lower case,
// "\\.\" read as "\\?\"); empty when it is not a USB interface path.
std::wstring path_key(const wchar_t* path);
// Rendezvous files of a device under the machine's run folder (run_dir(),
// or the one given, for threads that outlive a switch of machine root).
std::string socket_path(const std::wstring& key);
std::string socket_path(const std::wstring& key, const std::string& run);
std::string lock_path(const std::wstring& key);
// Whether a live provider holds the device (its lock file is locked).
bool is_present(const std::wstring& key);

// Writes all of the buffers to a stream socket, resuming after partial
// writes and interrupts; false when the peer is gone.
bool send_all_iov(int fd, struct iovec* iov, int count);
// Reads exactly n bytes from a stream socket; false when the peer is gone.
bool recv_full(int fd, void* buf, size_t n);
// Reads one message's fixed head and, in the same call, as much of the body
// that follows it as has arrived, up to body_cap bytes (*body_got). A peer
// writes head and body together, so one call usually takes the whole
// message; the caller reads any rest with recv_full. Never reads past the
// message, as long as the peer sends nothing more before it is answered.
bool recv_head(int fd, void* head, size_t head_size, uint8_t* body, size_t body_cap, size_t* body_got);

// Every interface of the still-image class ever attached on this machine,
// with its presence; in a stable order.
std::vector<DeviceRecord> list_devices();
// Writes the hardware key, the interface key and (first time) the class key.
DWORD register_device(const std::wstring& path, const std::wstring& instance_id, const UsbDeviceDescriptor& d,
                      const UsbAttachOptions& options);

// Reads a REG_SZ / REG_EXPAND_SZ value of HKLM\subkey.
bool reg_read_string(const std::wstring& subkey, const wchar_t* name, std::wstring* out);
// Registry paths relative to HKEY_LOCAL_MACHINE.
std::wstring enum_key_path(const std::wstring& instance_id);
std::wstring class_root_path();  // SYSTEM\CurrentControlSet\Control\Class

// Tells every process listening for device events on this machine.
void broadcast_device_event(DWORD event, const std::wstring& path);
std::string notify_dir();

// A device attached by this process. Every caller, local or remote, goes
// through mu, so the device sees one call at a time.
struct LocalDevice {
    std::wstring path;
    std::wstring key;
    std::shared_ptr<UsbDevice> device;
    std::mutex mu;
    std::atomic<bool> attached{true};
};
std::shared_ptr<LocalDevice> find_local(const std::wstring& key);

// The transfers of one open handle, whichever side of a socket the device
// is on. Each returns a Win32 error; a device gone is ERROR_DEVICE_NOT_CONNECTED.
class UsbChannel {
public:
    virtual ~UsbChannel() = default;
    virtual DWORD descriptor(UsbDeviceDescriptor* d) = 0;
    virtual DWORD control(uint8_t request_type, uint8_t request, uint16_t value, uint16_t index, uint8_t* data,
                          uint16_t length, DWORD* transferred) = 0;
    virtual DWORD bulk_in(uint8_t* data, DWORD length, DWORD* transferred) = 0;
    virtual DWORD bulk_out(const uint8_t* data, DWORD length, DWORD* transferred) = 0;
    virtual DWORD flush() = 0;
    // How long a transfer that reads from the device, and one that writes
    // to it, may wait for its answer (0: for ever). A device in this
    // process answers on the caller's thread, so only a remote one keeps it.
    virtual void set_timeouts(unsigned /*read_ms*/, unsigned /*write_ms*/) {}
};
std::unique_ptr<UsbChannel> local_channel(std::shared_ptr<LocalDevice> device);
// Connects to the provider of a device in another process; nullptr with
// *error = ERROR_FILE_NOT_FOUND when nobody serves it.
std::unique_ptr<UsbChannel> remote_channel(const std::wstring& key, DWORD* error);

// SetupAPI device information sets: a snapshot of devices taken by
// SetupDiGetClassDevs. Handles are validated against the live sets.
struct DevInfoSet {
    struct Device {
        DeviceRecord record;
        DWORD devinst;
    };
    std::vector<Device> devices;
};
std::shared_ptr<DevInfoSet> find_set(void* handle);  // nullptr with ERROR_INVALID_HANDLE
// The device a caller's SP_DEVINFO_DATA names; nullptr with the last error set.
const DevInfoSet::Device* find_device(const DevInfoSet& set, const void* devinfo_data);
// Process-wide device-node numbers, as CM_ functions know devices.
DWORD devinst_of(const std::wstring& instance_id);

// Wire format on a device socket: a request, its OUT data, then a reply and
// its IN data. Little-endian, as both ends run on one machine. A handle has
// one request outstanding at a time: the next is sent after the reply.
// A handle's first request may be Share: the provider answers it with the
// descriptor of a shared page (see usbscan_shared.h), or with an error and
// no descriptor, and the connection goes on through that page or through
// the socket alone.
enum class Op : uint32_t { Descriptor = 1, Control = 2, BulkIn = 3, BulkOut = 4, Flush = 5, Share = 6 };
struct Request {
    Op op;
    uint32_t length;  // bytes of the transfer
    uint8_t request_type, request;
    uint16_t value, index;
    uint16_t reserved;
};
struct Reply {
    uint32_t status;       // Win32 error
    uint32_t transferred;  // bytes moved
    uint32_t data;         // IN bytes that follow
    uint32_t reserved;
};
// One layout for 32-bit and 64-bit processes.
static_assert(sizeof(Request) == 16 && sizeof(Reply) == 16);
static_assert(offsetof(Request, length) == 4 && offsetof(Request, request_type) == 8 && offsetof(Request, request) == 9 &&
              offsetof(Request, value) == 10 && offsetof(Request, index) == 12 && offsetof(Request, reserved) == 14);
static_assert(offsetof(Reply, transferred) == 4 && offsetof(Reply, data) == 8 && offsetof(Reply, reserved) == 12);
// Larger transfers are refused; no scanner moves this much at once.
inline constexpr uint32_t kMaxTransfer = 256u << 20;

}  // namespace platform::devbus
