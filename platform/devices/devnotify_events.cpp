// Device-interface notifications: providers announce arrival and removal to
// every listening process of the machine; a listening process also watches
// each present device's socket, so a provider that dies is seen as a removal.
// Each event goes to the windows (WM_DEVICECHANGE, sent) and services
// (SERVICE_CONTROL_DEVICEEVENT) of this process that registered for its class.
#include <platform/dbt.h>
#include <platform/utf.h>
#include <platform/winuser.h>

#include <atomic>
#include <cerrno>
#include <cstddef>
#include <cstring>
#include <dirent.h>
#include <map>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <thread>
#include <time.h>
#include <unistd.h>

#include "devbus_internal.h"
#include "object.h"
#include "root.h"
#include "service_hooks.h"

namespace platform {
// Resolved when the service control manager is part of the library.
[[gnu::weak]] DWORD deliver_service_control(void* status_handle, DWORD control, DWORD event_type, void* event_data);
}  // namespace platform

namespace platform::devbus {
namespace {

constexpr DWORD kServiceControlDeviceEvent = 11;
constexpr size_t kMaxDatagram = 4096;

struct Registration {
    bool service = false;
    HANDLE recipient = nullptr;
    bool all_classes = false;
    GUID interface_class{};
    std::string root;
    uint64_t since = 0;  // events raised before the registration are not its business
};

class Listener;

struct Registry {
    std::mutex mu;
    std::map<void*, Registration> registrations;  // keyed by the HDEVNOTIFY
    std::map<std::string, std::shared_ptr<Listener>> listeners;  // by machine root
};

Registry& registry() {
    static Registry* r = new Registry;  // listener threads may outlive static destruction
    return *r;
}

// CLOCK_MONOTONIC is one clock for every process of the machine.
uint64_t now_ns() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return uint64_t(ts.tv_sec) * 1000000000u + uint64_t(ts.tv_nsec);
}

// The datagram of one device event, read by processes of either bitness.
struct Header {
    uint32_t event;
    uint32_t reserved;
    alignas(8) uint64_t raised;  // now_ns() of the provider when it raised the event
};
static_assert(sizeof(Header) == 16 && offsetof(Header, raised) == 8);

bool make_address(const std::string& path, sockaddr_un* addr) {
    if (path.size() >= sizeof addr->sun_path) return false;
    *addr = sockaddr_un{};
    addr->sun_family = AF_UNIX;
    path.copy(addr->sun_path, path.size());
    return true;
}

void deliver(const std::string& root, DWORD event, const std::wstring& path, uint64_t raised) {
    std::vector<unsigned char> buf(offsetof(DEV_BROADCAST_DEVICEINTERFACE_W, dbcc_name) +
                                   (path.size() + 1) * sizeof(WCHAR));
    auto* rec = reinterpret_cast<DEV_BROADCAST_DEVICEINTERFACE_W*>(buf.data());
    rec->dbcc_size = DWORD(buf.size());
    rec->dbcc_devicetype = DBT_DEVTYP_DEVICEINTERFACE;
    rec->dbcc_classguid = kStillImageClassGuid;
    memcpy(rec->dbcc_name, path.c_str(), (path.size() + 1) * sizeof(WCHAR));

    std::vector<Registration> targets;
    {
        std::lock_guard lock(registry().mu);
        for (auto& [id, r] : registry().registrations) {
            if (r.root == root && r.since <= raised && (r.all_classes || r.interface_class == rec->dbcc_classguid)) targets.push_back(r);
        }
    }
    for (auto& r : targets) {
        if (r.service) {
            if (&deliver_service_control) deliver_service_control(r.recipient, kServiceControlDeviceEvent, event, rec);
        } else if (IsWindow(static_cast<HWND>(r.recipient))) {
            SendMessageW(static_cast<HWND>(r.recipient), WM_DEVICECHANGE, event, reinterpret_cast<LPARAM>(rec));
        }
    }
}

// One per machine root with registrations in this process.
class Listener : public std::enable_shared_from_this<Listener> {
public:
    explicit Listener(std::string root) : root_(std::move(root)), run_(root_ + "/run") {}

    // Binds the socket before taking the snapshot, so no event after the
    // snapshot is missed; the devices present now are known, not arrivals.
    bool start() {
        std::string dir = notify_dir();
        sweep_dead_process_sockets(dir);
        sockaddr_un addr;
        // A listener of an earlier registration may still be unlinking its own name.
        static std::atomic<unsigned> serial{0};
        path_ = dir + "/" + std::to_string(getpid()) + "." + std::to_string(++serial);
        if (!make_address(path_, &addr)) return false;
        dgram_ = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        wake_ = eventfd(0, EFD_CLOEXEC);
        if (dgram_ < 0 || wake_ < 0) return false;
        free_socket_name(path_);  // left by a dead process that had our id, or put in our way
        if (bind(dgram_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) return false;
        want_sender(dgram_);
        int size = 1 << 20;
        setsockopt(dgram_, SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
        for (auto& d : list_devices()) {
            if (d.present) watch(path_key(d.path.c_str()), d.path);
        }
        std::thread(&Listener::loop, shared_from_this()).detach();
        return true;
    }

    void stop() {
        uint64_t one = 1;
        [[maybe_unused]] ssize_t r = write(wake_, &one, sizeof one);
    }

    ~Listener() {
        for (auto& [key, w] : known_) close(w.fd);
        if (dgram_ >= 0) {
            close(dgram_);
            unlink(path_.c_str());
        }
        if (wake_ >= 0) close(wake_);
    }

private:
    struct Known {
        std::wstring path;
        int fd;
    };

    // Keeps a connection to the device's provider: it ends when the provider does.
    bool watch(const std::wstring& key, const std::wstring& path) {
        sockaddr_un addr;
        if (!make_address(socket_path(key, run_), &addr)) return false;
        int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd < 0) return false;
        ucred peer{};
        socklen_t len = sizeof peer;
        if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
            getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &len) != 0 || !trusted_peer(peer.uid)) {
            close(fd);
            return false;
        }
        known_[key] = Known{path, fd};
        return true;
    }

    void arrived(const std::wstring& path, uint64_t raised) {
        std::wstring key = path_key(path.c_str());
        if (key.empty() || known_.count(key)) return;
        bool alive = watch(key, path);
        deliver(root_, DBT_DEVICEARRIVAL, path, raised);
        if (!alive) deliver(root_, DBT_DEVICEREMOVECOMPLETE, path, now_ns());
    }

    void removed(const std::wstring& key, uint64_t raised) {
        auto it = known_.find(key);
        if (it == known_.end()) return;
        std::wstring path = it->second.path;
        close(it->second.fd);
        known_.erase(it);
        deliver(root_, DBT_DEVICEREMOVECOMPLETE, path, raised);
    }

    void loop() {
        for (;;) {
            std::vector<pollfd> fds{{wake_, POLLIN, 0}, {dgram_, POLLIN, 0}};
            std::vector<std::wstring> keys;
            for (auto& [key, w] : known_) {
                fds.push_back({w.fd, POLLIN, 0});
                keys.push_back(key);
            }
            if (poll(fds.data(), fds.size(), -1) < 0) continue;
            if (fds[0].revents) return;  // the last registration went
            if (fds[1].revents & POLLIN) {
                char buf[kMaxDatagram];
                ssize_t n;
                // Device events come from the machine's own accounts only.
                while ((n = receive_trusted(dgram_, buf, sizeof buf)) >= ssize_t(sizeof(Header))) {
                    Header h;
                    memcpy(&h, buf, sizeof h);
                    std::wstring path = from_utf8(std::string(buf + sizeof h, size_t(n) - sizeof h));
                    if (h.event == DBT_DEVICEARRIVAL) arrived(path, h.raised);
                    if (h.event == DBT_DEVICEREMOVECOMPLETE) removed(path_key(path.c_str()), h.raised);
                }
            }
            for (size_t i = 2; i < fds.size(); ++i) {
                if (!fds[i].revents) continue;
                char c;
                ssize_t n = recv(fds[i].fd, &c, 1, MSG_DONTWAIT);
                if (n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR)) removed(keys[i - 2], now_ns());
            }
        }
    }

    std::string root_;
    std::string run_;
    std::string path_;
    int dgram_ = -1;
    int wake_ = -1;
    std::map<std::wstring, Known> known_;  // present devices, by key; only the thread touches it once started
};

HDEVNOTIFY fail(DWORD error) {
    set_last_error(error);
    return nullptr;
}

}  // namespace

std::string notify_dir() {
    std::string dir = run_dir() + "/devnotify";
    make_shared_dir(dir);
    return dir;
}

void broadcast_device_event(DWORD event, const std::wstring& path) {
    std::string dir = notify_dir();
    DIR* d = opendir(dir.c_str());
    if (!d) return;
    int fd = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        closedir(d);
        return;
    }
    std::string msg(sizeof(Header), '\0');
    Header h{event, 0, now_ns()};
    memcpy(msg.data(), &h, sizeof h);
    msg += to_utf8(path);
    while (dirent* entry = readdir(d)) {
        if (entry->d_name[0] == '.') continue;
        std::string target = dir + "/" + entry->d_name;
        sockaddr_un addr;
        if (!make_address(target, &addr) || !is_socket_entry(target)) continue;
        if (sendto(fd, msg.data(), msg.size(), MSG_DONTWAIT | MSG_NOSIGNAL, reinterpret_cast<sockaddr*>(&addr),
                   sizeof addr) < 0 &&
            errno == ECONNREFUSED) {
            unlink(target.c_str());  // nobody listens: its process has ended
        }
    }
    close(fd);
    closedir(d);
}

}  // namespace platform::devbus

using namespace platform;
using namespace platform::devbus;

extern "C" {

HDEVNOTIFY WINAPI RegisterDeviceNotificationW(HANDLE hRecipient, LPVOID NotificationFilter, DWORD Flags) {
    if (Flags & ~DWORD(DEVICE_NOTIFY_SERVICE_HANDLE | DEVICE_NOTIFY_ALL_INTERFACE_CLASSES))
        return fail(ERROR_INVALID_PARAMETER);
    if (!NotificationFilter) return fail(ERROR_INVALID_PARAMETER);
    auto* hdr = static_cast<const DEV_BROADCAST_HDR*>(NotificationFilter);
    if (hdr->dbch_devicetype == DBT_DEVTYP_HANDLE) return fail(ERROR_NOT_SUPPORTED);
    if (hdr->dbch_devicetype != DBT_DEVTYP_DEVICEINTERFACE || hdr->dbch_size < sizeof(DEV_BROADCAST_DEVICEINTERFACE_W))
        return fail(ERROR_INVALID_DATA);
    Registration r;
    r.service = Flags & DEVICE_NOTIFY_SERVICE_HANDLE;
    r.recipient = hRecipient;
    r.all_classes = Flags & DEVICE_NOTIFY_ALL_INTERFACE_CLASSES;
    r.interface_class = static_cast<const DEV_BROADCAST_DEVICEINTERFACE_W*>(NotificationFilter)->dbcc_classguid;
    r.root = machine_root();
    r.since = now_ns();
    if (r.service ? !hRecipient : !IsWindow(static_cast<HWND>(hRecipient)))
        return fail(r.service ? ERROR_INVALID_HANDLE : ERROR_INVALID_WINDOW_HANDLE);

    std::lock_guard lock(registry().mu);
    if (!registry().listeners.count(r.root)) {
        auto l = std::make_shared<Listener>(r.root);
        if (!l->start()) return fail(ERROR_NO_SYSTEM_RESOURCES);
        registry().listeners[r.root] = l;
    }
    void* id = new char;  // a unique value that no other registration can have
    registry().registrations[id] = r;
    set_last_error(ERROR_SUCCESS);
    return id;
}

BOOL WINAPI UnregisterDeviceNotification(HDEVNOTIFY Handle) {
    std::lock_guard lock(registry().mu);
    auto it = registry().registrations.find(Handle);
    if (it == registry().registrations.end()) {
        set_last_error(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    std::string root = it->second.root;
    registry().registrations.erase(it);
    delete static_cast<char*>(Handle);
    bool last = true;
    for (auto& [id, r] : registry().registrations) last &= r.root != root;
    if (last) {
        registry().listeners[root]->stop();
        registry().listeners.erase(root);
    }
    return TRUE;
}

}  // extern "C"
