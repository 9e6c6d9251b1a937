// The two ways a usbscan handle reaches its device: straight into the
// provider's object in this process, or over the provider's socket.
#include <platform/winerror.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include "devbus_internal.h"
#include "usbscan_shared.h"

namespace platform::devbus {
namespace {

class LocalChannel : public UsbChannel {
public:
    explicit LocalChannel(std::shared_ptr<LocalDevice> dev) : dev_(std::move(dev)) {}
    DWORD descriptor(UsbDeviceDescriptor* d) override {
        std::lock_guard lock(dev_->mu);
        if (!dev_->attached) return ERROR_DEVICE_NOT_CONNECTED;
        *d = dev_->device->descriptor();
        return ERROR_SUCCESS;
    }
    DWORD control(uint8_t request_type, uint8_t request, uint16_t value, uint16_t index, uint8_t* data,
                  uint16_t length, DWORD* transferred) override {
        std::lock_guard lock(dev_->mu);
        if (!dev_->attached) return ERROR_DEVICE_NOT_CONNECTED;
        return dev_->device->control(request_type, request, value, index, data, length, transferred);
    }
    DWORD bulk_in(uint8_t* data, DWORD length, DWORD* transferred) override {
        std::lock_guard lock(dev_->mu);
        if (!dev_->attached) return ERROR_DEVICE_NOT_CONNECTED;
        return dev_->device->bulk_in(data, length, transferred);
    }
    DWORD bulk_out(const uint8_t* data, DWORD length, DWORD* transferred) override {
        std::lock_guard lock(dev_->mu);
        if (!dev_->attached) return ERROR_DEVICE_NOT_CONNECTED;
        return dev_->device->bulk_out(data, length, transferred);
    }
    DWORD flush() override {
        std::lock_guard lock(dev_->mu);
        if (!dev_->attached) return ERROR_DEVICE_NOT_CONNECTED;
        return dev_->device->flush();
    }

private:
    std::shared_ptr<LocalDevice> dev_;
};

class RemoteChannel : public UsbChannel {
public:
    RemoteChannel(int fd, SharedArea* area) : fd_(fd), area_(area) {}
    ~RemoteChannel() override {
        if (area_) {
            close_shared_area(area_);
            unmap_shared_area(area_);
        }
        close(fd_);
    }

    DWORD descriptor(UsbDeviceDescriptor* d) override {
        Request rq{Op::Descriptor, 0, 0, 0, 0, 0, 0};
        DWORD got = 0;
        uint8_t raw[8];
        DWORD e = call(rq, nullptr, raw, sizeof raw, &got);
        if (e == ERROR_SUCCESS && got != sizeof raw) e = ERROR_GEN_FAILURE;
        if (e == ERROR_SUCCESS) memcpy(d, raw, sizeof raw);
        return e;
    }
    DWORD control(uint8_t request_type, uint8_t request, uint16_t value, uint16_t index, uint8_t* data,
                  uint16_t length, DWORD* transferred) override {
        Request rq{Op::Control, length, request_type, request, value, index, 0};
        bool in = request_type & 0x80;
        return call(rq, in ? nullptr : data, in ? data : nullptr, length, transferred);
    }
    DWORD bulk_in(uint8_t* data, DWORD length, DWORD* transferred) override {
        Request rq{Op::BulkIn, length, 0, 0, 0, 0, 0};
        return call(rq, nullptr, data, length, transferred);
    }
    DWORD bulk_out(const uint8_t* data, DWORD length, DWORD* transferred) override {
        Request rq{Op::BulkOut, length, 0, 0, 0, 0, 0};
        return call(rq, data, nullptr, 0, transferred);
    }
    DWORD flush() override {
        Request rq{Op::Flush, 0, 0, 0, 0, 0, 0};
        DWORD got = 0;
        return call(rq, nullptr, nullptr, 0, &got);
    }
    void set_timeouts(unsigned read_ms, unsigned write_ms) override {
        std::lock_guard lock(mu_);
        read_ms_ = read_ms;
        write_ms_ = write_ms;
    }

private:
    // A request that reads from the device waits as long as a read may.
    unsigned timeout_of(const Request& rq) const {
        const bool reads = rq.op == Op::BulkIn || rq.op == Op::Descriptor || (rq.op == Op::Control && (rq.request_type & 0x80));
        return reads ? read_ms_ : write_ms_;
    }

    // A transfer the device left unanswered past its time: its answer may
    // still come, and would be taken for the next one's, so the handle is
    // no use any more (as a pipe that timed out until it is reset).
    DWORD timed_out() {
        broken_ = true;
        return ERROR_SEM_TIMEOUT;
    }

    // One request and its reply; the IN data lands straight in the caller's
    // buffer, usually in the same read as the reply.
    DWORD call(const Request& rq, const uint8_t* out, uint8_t* in, DWORD in_size, DWORD* transferred) {
        *transferred = 0;
        if (rq.length > kMaxTransfer) return ERROR_INVALID_PARAMETER;
        std::lock_guard lock(mu_);
        if (broken_) return ERROR_DEVICE_NOT_CONNECTED;
        if (area_) return call_shared(rq, out, in, in_size, transferred);
        Reply reply;
        size_t got = 0;
        if (!send_all(rq, out, out ? rq.length : 0)) return lost();
        if (const unsigned limit = timeout_of(rq)) {
            pollfd p{fd_, POLLIN, 0};
            int ready;
            do ready = poll(&p, 1, int(limit));
            while (ready < 0 && errno == EINTR);
            if (ready == 0) return timed_out();
        }
        if (!recv_head(fd_, &reply, sizeof reply, in, in ? in_size : 0, &got) ||
            reply.data > in_size || got > reply.data || (got < reply.data && !recv_full(fd_, in + got, reply.data - got))) {
            broken_ = true;
            return ERROR_DEVICE_NOT_CONNECTED;
        }
        *transferred = reply.transferred;
        return reply.status;
    }

    // The same through the shared page: the provider is woken on it, and
    // only data that does not fit it crosses the socket.
    DWORD call_shared(const Request& rq, const uint8_t* out, uint8_t* in, DWORD in_size, DWORD* transferred) {
        const size_t out_length = out ? rq.length : 0;
        area_->request = rq;
        if (out_length && out_length <= kSharedData) memcpy(area_->data, out, out_length);
        const uint32_t seq = area_->request_seq.load(std::memory_order_relaxed) + 1;
        publish(&area_->request_seq, seq, &area_->provider_sleeps);
        if (out_length > kSharedData) {
            iovec iov{const_cast<uint8_t*>(out), out_length};
            if (!send_all_iov(fd_, &iov, 1)) return lost();
        }
        // A provider that died, or a device detached, is seen on the socket
        // or as the page closed.
        const unsigned limit = timeout_of(rq);
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(limit);
        while (area_->reply_seq.load(std::memory_order_acquire) != seq) {
            if (area_->closed.load(std::memory_order_acquire)) return lost();
            if (limit && std::chrono::steady_clock::now() >= deadline) return timed_out();
            wait_on(area_, &area_->reply_seq, seq - 1, &area_->handle_sleeps, 100);
            if (area_->reply_seq.load(std::memory_order_acquire) != seq && peer_gone(fd_)) return lost();
        }
        const Reply reply = area_->reply;
        if (reply.data > in_size || (reply.data && !in)) return lost();
        if (reply.data && reply.data <= kSharedData) memcpy(in, area_->data, reply.data);
        else if (reply.data && !recv_full(fd_, in, reply.data)) return lost();
        *transferred = reply.transferred;
        return reply.status;
    }

    DWORD lost() {
        broken_ = true;
        return ERROR_DEVICE_NOT_CONNECTED;
    }

    bool send_all(const Request& rq, const uint8_t* data, size_t size) {
        iovec iov[2] = {{const_cast<Request*>(&rq), sizeof rq}, {const_cast<uint8_t*>(data), size}};
        return send_all_iov(fd_, iov, size ? 2 : 1);
    }

    int fd_;
    SharedArea* area_;
    std::mutex mu_;
    bool broken_ = false;
    // The still-image driver's default for each direction.
    unsigned read_ms_ = 120000, write_ms_ = 120000;
};

// Asks the provider for a shared page: nullptr when it gave none (the
// connection then goes on through the socket alone), or when the
// connection failed (*failed).
SharedArea* ask_for_shared_area(int fd, bool* failed) {
    *failed = true;
    Request rq{Op::Share, 0, 0, 0, 0, 0, 0};
    iovec iov{&rq, sizeof rq};
    if (!send_all_iov(fd, &iov, 1)) return nullptr;
    Reply reply{};
    int memfd = -1;
    if (!recv_with_fd(fd, &reply, sizeof reply, &memfd)) return nullptr;
    if (reply.status != ERROR_SUCCESS || memfd < 0) {
        if (memfd >= 0) close(memfd);
        *failed = reply.status == ERROR_SUCCESS;
        return nullptr;
    }
    SharedArea* area = map_shared_area(memfd);
    close(memfd);
    *failed = area == nullptr;
    return area;
}

}  // namespace

std::unique_ptr<UsbChannel> local_channel(std::shared_ptr<LocalDevice> device) {
    return std::make_unique<LocalChannel>(std::move(device));
}

std::unique_ptr<UsbChannel> remote_channel(const std::wstring& key, DWORD* error) {
    *error = ERROR_FILE_NOT_FOUND;
    if (!is_present(key)) return nullptr;
    std::string path = socket_path(key);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    if (path.size() >= sizeof addr.sun_path) return nullptr;
    path.copy(addr.sun_path, path.size());
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        *error = ERROR_NO_SYSTEM_RESOURCES;
        return nullptr;
    }
    if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        close(fd);
        return nullptr;
    }
    int size = 8 << 20;
    if (setsockopt(fd, SOL_SOCKET, SO_RCVBUFFORCE, &size, sizeof size) != 0)
        setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
    if (setsockopt(fd, SOL_SOCKET, SO_SNDBUFFORCE, &size, sizeof size) != 0)
        setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &size, sizeof size);
    bool failed = false;
    SharedArea* area = ask_for_shared_area(fd, &failed);
    if (failed) {
        close(fd);
        return nullptr;  // the provider went as we connected
    }
    *error = ERROR_SUCCESS;
    return std::make_unique<RemoteChannel>(fd, area);
}

}  // namespace platform::devbus
