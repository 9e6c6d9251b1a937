// The messages between service control clients, service processes and the
// service control manager daemon: one request or answer per datagram on a
// SOCK_SEQPACKET Unix socket (run/scm.sock under the machine root).
// Header-only, so the daemon program shares it without the library
// exporting anything for it.
#pragma once
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <vector>

namespace platform::scm {

constexpr size_t kMaxMessage = 64 * 1024;
constexpr const char* kSocketName = "scm.sock";
constexpr const char* kLockName = "scm.lock";
// The environment variable through which the manager tells a service
// process that it was started as a service (and proves it on connect).
constexpr const char* kTokenVariable = "PLATFORM_SERVICE_TOKEN";

enum Op : uint32_t {
    // clients
    kOpenManager = 1,    // access
    kOpenService,        // name, access
    kCreateService,      // name, display, access, type, start, error control, path, group, deps, account
    kStart,              // timeout ms, args
    kControl,            // control -> handler result, status
    kQuery,              // -> status, pid, flags
    kDelete,
    kStartMachine,       // timeout ms
    kStopMachine,        // timeout ms
    kBroadcast,          // control, event type, data -> (to every service accepting it)
    kServiceEvent,       // name, control, event type, data -> handler result
    kMakeProfile,        // -> (the caller's profile folder is there)
    kMachineState,       // -> ERROR_SHUTDOWN_IN_PROGRESS once the machine is being stopped
    // service processes
    kHelloControl = 100,  // token -> name, args; the socket then carries controls to the service
    kHelloStatus,         // token; the socket then carries status reports
    kStatus,              // 7 status words
    // manager -> service on the control socket
    kRunControl = 200,    // sequence, control, event type, data -> sequence, handler result
};

class Writer {
public:
    explicit Writer(uint32_t op) {
        buf_.reserve(256);
        u32(op);
    }
    Writer& u32(uint32_t v) {
        put(&v, sizeof v);
        return *this;
    }
    Writer& u64(uint64_t v) {
        put(&v, sizeof v);
        return *this;
    }
    Writer& str(const std::string& s) {
        u32(static_cast<uint32_t>(s.size()));
        put(s.data(), s.size());
        return *this;
    }
    Writer& bytes(const void* p, size_t n) {
        u32(static_cast<uint32_t>(n));
        put(p, n);
        return *this;
    }
    const std::vector<uint8_t>& data() const { return buf_; }

private:
    void put(const void* p, size_t n) {
        if (n == 0) return;
        const size_t old = buf_.size();
        buf_.resize(old + n);
        std::memcpy(buf_.data() + old, p, n);
    }
    std::vector<uint8_t> buf_;
};

// Reads fields in order; any short or oversized field makes ok() false and
// every later read answer zero/empty, so handlers check once at the end.
class Reader {
public:
    explicit Reader(std::vector<uint8_t> buf) : buf_(std::move(buf)) {}
    uint32_t u32() {
        uint32_t v = 0;
        get(&v, sizeof v);
        return v;
    }
    uint64_t u64() {
        uint64_t v = 0;
        get(&v, sizeof v);
        return v;
    }
    std::string str() {
        uint32_t n = u32();
        if (!ok_ || n > buf_.size() - pos_) {
            ok_ = false;
            return {};
        }
        std::string s(reinterpret_cast<const char*>(buf_.data() + pos_), n);
        pos_ += n;
        return s;
    }
    std::vector<uint8_t> bytes() {
        std::string s = str();
        return std::vector<uint8_t>(s.begin(), s.end());
    }
    bool ok() const { return ok_; }

private:
    void get(void* p, size_t n) {
        if (!ok_ || n > buf_.size() - pos_) {
            ok_ = false;
            std::memset(p, 0, n);
            return;
        }
        std::memcpy(p, buf_.data() + pos_, n);
        pos_ += n;
    }
    std::vector<uint8_t> buf_;
    size_t pos_ = 0;
    bool ok_ = true;
};

inline bool send_message(int fd, const Writer& w) {
    const auto& d = w.data();
    if (d.size() > kMaxMessage) return false;
    for (;;) {
        ssize_t n = send(fd, d.data(), d.size(), MSG_NOSIGNAL);
        if (n == static_cast<ssize_t>(d.size())) return true;
        if (n < 0 && errno == EINTR) continue;
        return false;
    }
}

// Waits up to timeout_ms (-1: no limit) for one message. false on time-out,
// error or a closed peer (*closed tells which).
inline bool receive_message(int fd, std::vector<uint8_t>* out, int timeout_ms = -1, bool* closed = nullptr) {
    if (closed) *closed = false;
    if (timeout_ms >= 0) {
        pollfd p{fd, POLLIN, 0};
        int r;
        do r = poll(&p, 1, timeout_ms);
        while (r < 0 && errno == EINTR);
        if (r <= 0) return false;
    }
    out->resize(kMaxMessage);
    for (;;) {
        ssize_t n = recv(fd, out->data(), out->size(), MSG_TRUNC);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0 || static_cast<size_t>(n) > kMaxMessage) {
            if (closed) *closed = true;
            return false;
        }
        out->resize(static_cast<size_t>(n));
        return true;
    }
}

}  // namespace platform::scm
