// Framing, peer checks and socket handling of the control channel.
#include "control.h"

#include <platform/machine.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <new>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace scannersim {
namespace {

// Requests and replies are small; anything larger is a stray peer.
constexpr uint32_t kMaxArgs = 4096;
// This is 64 MiB (67,108,864 bytes) for one field, tested by read_field against the length prefix
// before any buffer is made. It covers request arguments as well as reply text.
constexpr uint32_t kMaxField = 64u << 20;
// Ten seconds for each wait for more bytes; read_all starts the count anew after every piece that
// arrives.
constexpr int kPeerTimeoutMs = 10000;

// Creates each leading part of the path in turn: "/a/b" makes "/a", then "/a/b". Parts that exist
// already are accepted, and on failure errno still holds mkdir's reason, which listen_on puts into
// its message.
bool make_dirs(const std::string& path) {
    std::string cur;
    size_t pos = 0;
    while (pos != std::string::npos) {
        const size_t next = path.find('/', pos + 1);
        cur = path.substr(0, next);
        if (!cur.empty() && mkdir(cur.c_str(), 0755) != 0 && errno != EEXIST) return false;
        pos = next;
    }
    return true;
}

// A stream socket may take only part of the data, so this loops until all is sent. MSG_NOSIGNAL
// turns a vanished peer into a false return; without it SIGPIPE would end the process.
bool write_all(int fd, const void* data, size_t size) {
    const char* p = static_cast<const char*>(data);
    while (size) {
        const ssize_t n = send(fd, p, size, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        p += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

// Fills the whole buffer or returns false; a peer that closes early counts as failure. A negative
// timeout_ms skips poll and lets recv block for as long as it takes.
bool read_all(int fd, void* data, size_t size, int timeout_ms) {
    char* p = static_cast<char*>(data);
    while (size) {
        if (timeout_ms >= 0) {
            pollfd pfd{fd, POLLIN, 0};
            const int r = poll(&pfd, 1, timeout_ms);
            if (r < 0 && errno == EINTR) continue;
            if (r <= 0) return false;
        }
        const ssize_t n = recv(fd, p, size, 0);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        p += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

// A field is a 32-bit length followed by that many bytes, so text may hold zeros and newlines. The
// length goes in host byte order, which suits a socket whose two ends share one machine.
bool write_field(int fd, const std::string& s) {
    const uint32_t n = static_cast<uint32_t>(s.size());
    return write_all(fd, &n, sizeof n) && write_all(fd, s.data(), s.size());
}

bool read_field(int fd, std::string* s, int timeout_ms) {
    uint32_t n = 0;
    if (!read_all(fd, &n, sizeof n, timeout_ms) || n > kMaxField) return false;
    // The allocation can throw std::bad_alloc, which accept_request catches on the daemon's side.
    s->resize(n);
    return n == 0 || read_all(fd, s->data(), n, timeout_ms);
}

bool fill_address(const std::string& path, sockaddr_un* addr, std::string* error) {
    std::memset(addr, 0, sizeof *addr);
    addr->sun_family = AF_UNIX;
    // The test is >= because the terminating zero must fit as well: a sun_path of 108 bytes takes
    // a path of at most 107.
    if (path.size() >= sizeof addr->sun_path) {
        *error = "control socket path too long: " + path;
        return false;
    }
    std::memcpy(addr->sun_path, path.c_str(), path.size() + 1);
    return true;
}

}  // namespace

std::string control_dir() { return platform::machine_root() + "/run/scannersim"; }

std::string control_socket_path(const std::string& serial) { return control_dir() + "/" + serial + ".sock"; }

// Neither '/' nor '.' passes, so the serial stays a single file name inside control_dir().
bool valid_serial(const std::string& serial) {
    if (serial.empty() || serial.size() > 24) return false;
    for (char c : serial) {
        const bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
                        c == '_';
        if (!ok) return false;
    }
    return true;
}

bool call_daemon(const std::string& socket_path, const std::vector<std::string>& request, Reply* reply,
                 std::string* error) {
    sockaddr_un addr;
    if (!fill_address(socket_path, &addr, error)) return false;
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        *error = std::string("socket: ") + std::strerror(errno);
        return false;
    }
    if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        *error = std::strerror(errno);
        // The message is built first, since close() may overwrite errno.
        close(fd);
        return false;
    }
    bool ok = true;
    const uint32_t n = static_cast<uint32_t>(request.size());
    ok = write_all(fd, &n, sizeof n);
    // After one failed write the short circuit skips the remaining fields. The order here, count
    // then fields, must match what accept_request reads.
    for (const auto& a : request) ok = ok && write_field(fd, a);
    int32_t code = 0;
    // The daemon may be busy loading large images: no time-out on the reply.
    ok = ok && read_all(fd, &code, sizeof code, -1) && read_field(fd, &reply->text, -1);
    close(fd);
    if (!ok) {
        *error = "the daemon closed the connection";
        return false;
    }
    reply->code = code;
    return true;
}

ControlServer::~ControlServer() { close(); }

void ControlServer::close() {
    if (fd_ < 0) return;
    ::close(fd_);
    // Marks the server as closed, so the destructor does nothing after an explicit close().
    fd_ = -1;
    struct stat now {};
    // Device and inode together identify the file bound in listen_on. If another daemon has since
    // put its own socket at this path, they differ and the file stays.
    if (lstat(path_.c_str(), &now) == 0 && static_cast<uint64_t>(now.st_dev) == device_ &&
        static_cast<uint64_t>(now.st_ino) == inode_)
        unlink(path_.c_str());
}

bool ControlServer::listen_on(const std::string& path, std::string* error) {
    const size_t slash = path.rfind('/');
    if (slash != std::string::npos && !make_dirs(path.substr(0, slash))) {
        *error = "cannot create " + path.substr(0, slash) + ": " + std::strerror(errno);
        return false;
    }
    sockaddr_un addr;
    if (!fill_address(path, &addr, error)) return false;
    // A socket nobody answers on is left over from a daemon that died.
    const int probe = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (probe >= 0) {
        // Only a listening socket lets connect succeed; a leftover file or a missing one makes it
        // fail, and the path can then be taken.
        const bool live = connect(probe, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
        ::close(probe);
        if (live) {
            *error = "a daemon already serves " + path;
            return false;
        }
    }
    // bind fails on a path that exists, even when nobody listens there. The result is ignored
    // because usually there is no file to remove.
    unlink(path.c_str());
    fd_ = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd_ < 0 || bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || listen(fd_, 16) != 0) {
        *error = "cannot listen on " + path + ": " + std::strerror(errno);
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
        return false;
    }
    chmod(path.c_str(), 0700);
    path_ = path;
    struct stat bound {};
    if (lstat(path.c_str(), &bound) == 0) {
        device_ = static_cast<uint64_t>(bound.st_dev);
        inode_ = static_cast<uint64_t>(bound.st_ino);
    }
    return true;
}

int ControlServer::accept_request(std::vector<std::string>* request) {
    const int conn = accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (conn < 0) return -1;
    ucred cred{};
    socklen_t len = sizeof cred;
    // The kernel supplies the peer's user id, so it does not depend on anything the peer sends.
    if (getsockopt(conn, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0 || (cred.uid != getuid() && cred.uid != 0)) {
        ::close(conn);
        return -1;
    }
    uint32_t n = 0;
    request->clear();
    // A count of zero is accepted and gives an empty request.
    bool ok = read_all(conn, &n, sizeof n, kPeerTimeoutMs) && n <= kMaxArgs;
    try {
        for (uint32_t i = 0; ok && i < n; ++i) {
            std::string a;
            ok = read_field(conn, &a, kPeerTimeoutMs);
            // A field that failed to read is added too, so the caller may use the request only
            // when a connection is returned.
            request->push_back(std::move(a));
        }
    } catch (const std::bad_alloc&) {
        ok = false;  // a request too large for the memory left is dropped like a broken one
    }
    if (!ok) {
        ::close(conn);
        return -1;
    }
    // The caller now owns the descriptor and hands it to send_reply, which closes it whether or
    // not the writes succeed.
    return conn;
}

void ControlServer::send_reply(int conn, const Reply& reply) {
    const int32_t code = reply.code;
    if (write_all(conn, &code, sizeof code)) write_field(conn, reply.text);
    ::close(conn);
}

}  // namespace scannersim
