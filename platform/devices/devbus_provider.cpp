// Device providers: attaching a UsbDevice to the bus, and serving it to the
// handles of other processes over its socket (one thread per connection,
// every call under the device's lock).
#include <platform/dbt.h>
#include <platform/synch.h>
#include <platform/utf.h>
#include <platform/winerror.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <cwctype>
#include <fcntl.h>
#include <map>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>

#include "devbus_internal.h"
#include "usbscan_shared.h"
#include "object.h"
#include "rpc_internal.h"
#include "root.h"

namespace platform::devbus {
namespace {

struct Provider {
    std::shared_ptr<LocalDevice> dev;
    std::string socket_file;
    int lock_fd = -1;
    int listen_fd = -1;
    int wake_fd = -1;
    std::thread acceptor;
    std::mutex mu;  // guards connections
    std::map<int, std::thread> connections;
    std::map<int, SharedArea*> shared;  // the pages of connections that have one
    std::vector<std::thread> finished;  // threads whose connection ended, joined at detach
};

struct Table {
    std::mutex mu;
    std::map<std::pair<std::string, std::wstring>, std::shared_ptr<Provider>> providers;  // (root, key)
};

Table& table() {
    static Table* t = new Table;  // used by threads that may outlive static destruction
    return *t;
}

bool send_reply(int fd, const Reply& reply, const uint8_t* data) {
    iovec iov[2] = {{const_cast<Reply*>(&reply), sizeof reply}, {const_cast<uint8_t*>(data), reply.data}};
    return send_all_iov(fd, iov, reply.data ? 2 : 1);
}

void enlarge_buffers(int fd) {
    int size = 8 << 20;
    // The forced variants need privilege; the plain ones are capped by the system.
    if (setsockopt(fd, SOL_SOCKET, SO_SNDBUFFORCE, &size, sizeof size) != 0)
        setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &size, sizeof size);
    if (setsockopt(fd, SOL_SOCKET, SO_RCVBUFFORCE, &size, sizeof size) != 0)
        setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
}

// Runs a request whose OUT data is in buf against the device, leaving its IN
// data there; false when the connection must end.
bool run_request(LocalDevice& dev, const Request& rq, uint8_t* buf, Reply* reply) {
    *reply = Reply{};
    {
        std::lock_guard lock(dev.mu);
        if (!dev.attached) return false;
        switch (rq.op) {
        case Op::Descriptor: {
            UsbDeviceDescriptor d = dev.device->descriptor();
            static_assert(sizeof d == 8);
            memcpy(buf, &d, sizeof d);  // the buffer holds at least 8 bytes
            reply->transferred = sizeof d;
            break;
        }
        case Op::Control:
            reply->status = dev.device->control(rq.request_type, rq.request, rq.value, rq.index, buf,
                                                uint16_t(rq.length), &reply->transferred);
            break;
        case Op::BulkIn:
            reply->status = dev.device->bulk_in(buf, rq.length, &reply->transferred);
            break;
        case Op::BulkOut:
            reply->status = dev.device->bulk_out(buf, rq.length, &reply->transferred);
            break;
        case Op::Flush:
            reply->status = dev.device->flush();
            break;
        default:
            return false;
        }
    }
    const bool in =
        rq.op == Op::BulkIn || rq.op == Op::Descriptor || (rq.op == Op::Control && (rq.request_type & 0x80));
    if (reply->transferred > rq.length && rq.op != Op::Descriptor) reply->transferred = rq.length;
    if (in && reply->status == ERROR_SUCCESS) reply->data = reply->transferred;
    return true;
}

// The OUT bytes a request carries; false for a request no handle sends.
bool out_length_of(const Request& rq, size_t* out_length) {
    if (rq.length > kMaxTransfer) return false;
    if (rq.op == Op::Control && rq.length > 0xFFFF) return false;
    const bool out_data = rq.op == Op::BulkOut || (rq.op == Op::Control && !(rq.request_type & 0x80));
    *out_length = out_data ? rq.length : 0;
    return true;
}

void reserve(std::unique_ptr<uint8_t[]>& buf, size_t& cap, size_t need, size_t keep) {
    if (need <= cap) return;
    std::unique_ptr<uint8_t[]> bigger(new uint8_t[need]);
    memcpy(bigger.get(), buf.get(), keep);
    buf = std::move(bigger);
    cap = need;
}

// Answers a handle's Share request with a shared page in *area, or with an
// error and no page (the connection goes on through the socket alone);
// false when the connection must end.
bool share(int fd, SharedArea** area) {
    int memfd = -1;
    Reply reply{};
    if (!make_shared_area(&memfd, area)) {
        *area = nullptr;
        reply.status = ERROR_NOT_ENOUGH_MEMORY;
        return send_reply(fd, reply, nullptr);
    }
    const bool sent = rpc::send_all_passing(fd, reinterpret_cast<const uint8_t*>(&reply), sizeof reply, memfd);
    close(memfd);
    if (sent) return true;
    unmap_shared_area(*area);
    *area = nullptr;
    return false;
}

// Runs one request from the socket; false when the connection must end.
// A Share request that gets a page sets *area.
bool serve_one(int fd, LocalDevice& dev, std::unique_ptr<uint8_t[]>& buf, size_t& cap, SharedArea** area) {
    Request rq;
    size_t got = 0;
    // The request and its OUT data arrive in one read when they fit the buffer.
    if (!recv_head(fd, &rq, sizeof rq, buf.get(), cap, &got)) return false;
    if (rq.op == Op::Share) {
        if (got != 0 || rq.length != 0) return false;
        return share(fd, area);
    }
    size_t out_length = 0;
    if (!out_length_of(rq, &out_length)) return false;
    if (got > out_length) return false;  // more than the request carries
    reserve(buf, cap, rq.length, got);
    if (got < out_length && !recv_full(fd, buf.get() + got, out_length - got)) return false;
    Reply reply;
    if (!run_request(dev, rq, buf.get(), &reply)) return false;
    return send_reply(fd, reply, buf.get());
}

// Runs the next request from the shared page; false when the connection
// must end. Data too large for the page follows on the socket: the handle's
// OUT data after its request, our IN data after our reply.
bool serve_shared_one(int fd, LocalDevice& dev, SharedArea* area, uint32_t* last, std::unique_ptr<uint8_t[]>& buf,
                      size_t& cap) {
    uint32_t now;
    while ((now = area->request_seq.load(std::memory_order_acquire)) == *last) {
        if (area->closed.load(std::memory_order_acquire)) return false;
        // A handle that died without a word is seen on its socket.
        wait_on(area, &area->request_seq, *last, &area->provider_sleeps, 1000);
        if (area->request_seq.load(std::memory_order_acquire) == *last && peer_gone(fd)) return false;
    }
    *last = now;
    const Request rq = area->request;
    size_t out_length = 0;
    if (rq.op == Op::Share || !out_length_of(rq, &out_length)) return false;
    reserve(buf, cap, rq.length, 0);
    if (out_length <= kSharedData) memcpy(buf.get(), area->data, out_length);
    else if (!recv_full(fd, buf.get(), out_length)) return false;
    Reply reply;
    if (!run_request(dev, rq, buf.get(), &reply)) return false;
    const bool inline_data = reply.data <= kSharedData;
    if (inline_data) memcpy(area->data, buf.get(), reply.data);
    area->reply = reply;
    publish(&area->reply_seq, now, &area->handle_sleeps);
    return inline_data || send_all_iov(fd, std::array<iovec, 1>{iovec{buf.get(), reply.data}}.data(), 1);
}

void serve_connection(std::shared_ptr<Provider> p, int fd) {
    size_t cap = 64;
    std::unique_ptr<uint8_t[]> buf(new uint8_t[cap]);
    SharedArea* area = nullptr;
    uint32_t last = 0;
    for (;;) {
        if (area) {
            if (!serve_shared_one(fd, *p->dev, area, &last, buf, cap)) break;
            continue;
        }
        if (!serve_one(fd, *p->dev, buf, cap, &area)) break;
        if (area) {
            // Detach wakes a connection that sleeps on its page.
            std::lock_guard lock(p->mu);
            p->shared[fd] = area;
            if (!p->dev->attached) break;
        }
    }
    std::lock_guard lock(p->mu);
    if (area) {
        p->shared.erase(fd);
        close_shared_area(area);
        unmap_shared_area(area);
    }
    auto it = p->connections.find(fd);
    if (it != p->connections.end()) {
        // Detach may be waiting to join us; hand our thread over instead of
        // closing the descriptor under it.
        p->finished.push_back(std::move(it->second));
        p->connections.erase(it);
        close(fd);
    }
}

void accept_loop(std::shared_ptr<Provider> p) {
    for (;;) {
        pollfd fds[2] = {{p->listen_fd, POLLIN, 0}, {p->wake_fd, POLLIN, 0}};
        if (poll(fds, 2, -1) < 0) continue;
        if (fds[1].revents) return;
        if (!(fds[0].revents & POLLIN)) continue;
        int fd = accept4(p->listen_fd, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) continue;
        enlarge_buffers(fd);
        std::vector<std::thread> done;
        {
            std::lock_guard lock(p->mu);
            p->connections.emplace(fd, std::thread(serve_connection, p, fd));
            done.swap(p->finished);
        }
        // Short-lived connections (probe opens) must not pile up as unjoined threads.
        for (auto& t : done) t.join();
    }
}

bool valid_serial(const std::wstring& serial) {
    if (serial.empty()) return false;
    for (wchar_t c : serial) {
        if (c < 0x20 || c == L'#' || c == L'\\' || c == L'/' || c == 0x7F) return false;
    }
    return true;
}

std::wstring fail_attach(DWORD error) {
    set_last_error(error);
    return {};
}

}  // namespace

bool send_all_iov(int fd, iovec* iov, int count) {
    iovec* cur = iov;
    while (count) {
        msghdr msg{};
        msg.msg_iov = cur;
        msg.msg_iovlen = size_t(count);
        ssize_t n = sendmsg(fd, &msg, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return false;
        while (count && size_t(n) >= cur->iov_len) {
            n -= ssize_t(cur->iov_len);
            ++cur;
            --count;
        }
        if (count) {
            cur->iov_base = static_cast<uint8_t*>(cur->iov_base) + n;
            cur->iov_len -= size_t(n);
        }
    }
    return true;
}

bool recv_full(int fd, void* buf, size_t n) {
    auto* p = static_cast<uint8_t*>(buf);
    while (n) {
        ssize_t r = recv(fd, p, n, MSG_WAITALL);
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) return false;
        p += r;
        n -= size_t(r);
    }
    return true;
}

bool recv_head(int fd, void* head, size_t head_size, uint8_t* body, size_t body_cap, size_t* body_got) {
    *body_got = 0;
    size_t got = 0;
    while (got < head_size) {
        iovec iov[2] = {{static_cast<uint8_t*>(head) + got, head_size - got}, {body, body_cap}};
        msghdr msg{};
        msg.msg_iov = iov;
        msg.msg_iovlen = body_cap ? 2 : 1;
        ssize_t r = recvmsg(fd, &msg, 0);
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) return false;
        got += size_t(r);
    }
    *body_got = got - head_size;
    return true;
}

std::shared_ptr<LocalDevice> find_local(const std::wstring& key) {
    std::lock_guard lock(table().mu);
    auto it = table().providers.find({machine_root(), key});
    return it == table().providers.end() ? nullptr : it->second->dev;
}

}  // namespace platform::devbus

namespace platform {
using namespace devbus;

std::wstring attach_usb_device(const std::wstring& serial, std::shared_ptr<UsbDevice> device,
                               const UsbAttachOptions& options) {
    if (!device || !valid_serial(serial)) return fail_attach(ERROR_INVALID_PARAMETER);
    UsbDeviceDescriptor d = device->descriptor();
    std::wstring path = usb_interface_path(d.vendor_id, d.product_id, serial);
    if (to_utf8(path).size() >= MAX_PATH) return fail_attach(ERROR_INVALID_PARAMETER);
    std::wstring key = path_key(path.c_str());
    std::string root = machine_root();

    std::lock_guard lock(table().mu);
    if (table().providers.count({root, key})) return fail_attach(ERROR_ALREADY_EXISTS);
    auto p = std::make_shared<Provider>();
    p->dev = std::make_shared<LocalDevice>();
    p->dev->path = path;
    p->dev->key = key;
    p->dev->device = std::move(device);
    p->socket_file = socket_path(key);

    // The lock is the device's presence: held while we live, released by
    // the kernel if we die. Only the machine's accounts open it: a lock
    // another account held would keep the device from being attached again.
    p->lock_fd = open(lock_path(key).c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (p->lock_fd < 0) return fail_attach(ERROR_ACCESS_DENIED);
    fchmod(p->lock_fd, 0600);
    if (flock(p->lock_fd, LOCK_EX | LOCK_NB) != 0) {
        close(p->lock_fd);
        return fail_attach(ERROR_ALREADY_EXISTS);
    }
    auto undo = [&](DWORD error) {
        if (p->listen_fd >= 0) close(p->listen_fd);
        if (p->wake_fd >= 0) close(p->wake_fd);
        close(p->lock_fd);
        return fail_attach(error);
    };
    std::wstring instance_id = L"USB\\VID_" + path.substr(12, 4) + L"&PID_" + path.substr(21, 4);
    for (auto& c : instance_id) c = wchar_t(std::towupper(c));
    if (DWORD e = register_device(path, instance_id + L"\\" + serial, d, options)) return undo(e);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    if (p->socket_file.size() >= sizeof addr.sun_path) return undo(ERROR_BAD_PATHNAME);
    p->socket_file.copy(addr.sun_path, p->socket_file.size());
    p->listen_fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    p->wake_fd = eventfd(0, EFD_CLOEXEC);
    if (p->listen_fd < 0 || p->wake_fd < 0) return undo(ERROR_NO_SYSTEM_RESOURCES);
    unlink(p->socket_file.c_str());  // left by a provider that died
    if (bind(p->listen_fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || listen(p->listen_fd, 64) != 0)
        return undo(ERROR_ACCESS_DENIED);
    p->acceptor = std::thread(accept_loop, p);
    table().providers[{root, key}] = p;
    broadcast_device_event(DBT_DEVICEARRIVAL, path);
    set_last_error(ERROR_SUCCESS);
    return path;
}

bool detach_usb_device(const std::wstring& interface_path) {
    std::wstring key = path_key(interface_path.c_str());
    std::shared_ptr<Provider> p;
    {
        std::lock_guard lock(table().mu);
        auto it = table().providers.find({machine_root(), key});
        if (key.empty() || it == table().providers.end()) {
            set_last_error(ERROR_FILE_NOT_FOUND);
            return false;
        }
        p = it->second;
        table().providers.erase(it);
    }
    {
        // Calls in progress finish; later ones see the device gone.
        std::lock_guard lock(p->dev->mu);
        p->dev->attached = false;
    }
    uint64_t one = 1;
    [[maybe_unused]] ssize_t r = write(p->wake_fd, &one, sizeof one);
    p->acceptor.join();
    close(p->listen_fd);
    unlink(p->socket_file.c_str());
    std::vector<std::thread> threads;
    {
        std::lock_guard lock(p->mu);
        for (auto& [fd, t] : p->connections) shutdown(fd, SHUT_RDWR);
        for (auto& [fd, area] : p->shared) close_shared_area(area);
    }
    // Each connection thread moves itself to finished as its socket ends.
    for (;;) {
        {
            std::lock_guard lock(p->mu);
            for (auto& t : p->finished) threads.push_back(std::move(t));
            p->finished.clear();
            if (p->connections.empty()) break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    for (auto& t : threads) t.join();
    close(p->wake_fd);
    close(p->lock_fd);
    broadcast_device_event(DBT_DEVICEREMOVECOMPLETE, p->dev->path);
    set_last_error(ERROR_SUCCESS);
    return true;
}

DWORD run_usb_device_host(const std::wstring& serial, std::shared_ptr<UsbDevice> device, HANDLE stop,
                          const UsbAttachOptions& options) {
    std::wstring path = attach_usb_device(serial, std::move(device), options);
    if (path.empty()) return GetLastError();
    WaitForSingleObject(stop, INFINITE);
    detach_usb_device(path);
    return ERROR_SUCCESS;
}

}  // namespace platform
