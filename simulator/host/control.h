// The control channel between the scannersim command line and a running
// device daemon: a Unix-domain socket per serial under the machine's run
// folder, one request (an argument list) and one reply per connection.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace scannersim {

struct Reply {
    int code = 0;      // 0 success; otherwise the command line's exit code
    std::string text;  // message, or the payload (a trace) on success
};

// The machine root as the platform layer finds it ($PLATFORM_ROOT, else the
// per-user default) and the folder holding every daemon's control socket.
std::string control_dir();
std::string control_socket_path(const std::string& serial);
// Serials name files and device paths: letters, digits, '-' and '_', 1..24.
bool valid_serial(const std::string& serial);

// Client side: sends the request and waits for the reply. False when no
// daemon answers on that socket (*error says why).
bool call_daemon(const std::string& socket_path, const std::vector<std::string>& request, Reply* reply,
                 std::string* error);

// Daemon side.
class ControlServer {
public:
    ControlServer() = default;
    ~ControlServer();
    ControlServer(const ControlServer&) = delete;
    ControlServer& operator=(const ControlServer&) = delete;

    // Binds the socket (replacing a stale one, refusing a live one).
    bool listen_on(const std::string& path, std::string* error);
    // Stops serving: the socket is closed and its file removed, unless the
    // path has since been taken by another daemon's socket.
    void close();
    int fd() const { return fd_; }
    // Accepts one connection from a peer of the same user (or root), reads
    // its request; returns the connection, or -1 (refused peers and broken
    // requests are dropped here).
    int accept_request(std::vector<std::string>* request);
    static void send_reply(int conn, const Reply& reply);

private:
    int fd_ = -1;
    std::string path_;
    // The socket file as bound, to know it from a later daemon's.
    uint64_t device_ = 0, inode_ = 0;
};

}  // namespace scannersim
