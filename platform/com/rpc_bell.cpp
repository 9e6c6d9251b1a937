// What lets a server's apartment read its clients' frames itself: the bell
// page it shares with them, frames read piecemeal as their bytes arrive,
// and the descriptor passing that hands the page over.
#include <cerrno>
#include <climits>
#include <cstring>
#include <fcntl.h>
#include <linux/futex.h>
#include <poll.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>

#include "rpc_internal.h"

namespace platform::rpc {
namespace {

constexpr size_t kBellSize = 4096;
// A frame's payload grows by at most this much before its bytes are there.
constexpr size_t kGrowStep = 4u << 20;

bool would_block() { return errno == EAGAIN || errno == EWOULDBLOCK; }

}  // namespace

std::shared_ptr<Bell> Bell::make() {
    int fd = memfd_create("platform-rpc-bell", MFD_CLOEXEC | MFD_ALLOW_SEALING);
    if (fd < 0) return nullptr;
    void* p = MAP_FAILED;
    if (ftruncate(fd, off_t(kBellSize)) == 0)
        p = mmap(nullptr, kBellSize, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    if (p == MAP_FAILED || fcntl(fd, F_ADD_SEALS, F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_SEAL) != 0) {
        if (p != MAP_FAILED) munmap(p, kBellSize);
        close(fd);
        return nullptr;
    }
    std::shared_ptr<Bell> bell(new Bell);
    bell->fd_ = fd;
    bell->word_ = static_cast<WakeWord*>(p);
    return bell;
}

std::shared_ptr<Bell> Bell::adopt(int fd) {
    struct stat st{};
    const int seals = fcntl(fd, F_GET_SEALS);
    const int needed = F_SEAL_SHRINK | F_SEAL_SEAL;
    void* p = MAP_FAILED;
    if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size == off_t(kBellSize) && seals >= 0 &&
        (seals & needed) == needed)
        p = mmap(nullptr, kBellSize, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    close(fd);
    if (p == MAP_FAILED) return nullptr;
    std::shared_ptr<Bell> bell(new Bell);
    bell->word_ = static_cast<WakeWord*>(p);
    return bell;
}

Bell::~Bell() {
    if (word_) munmap(word_, kBellSize);
    if (fd_ >= 0) close(fd_);
}

void Bell::ring() {
    __atomic_add_fetch(&word_->seq, 1, __ATOMIC_SEQ_CST);
    // Always woken: the count of sleepers on a page that clients share is
    // not to be trusted.
    syscall(SYS_futex, &word_->seq, FUTEX_WAKE, INT_MAX, nullptr, nullptr, 0);
}

int read_frame_now(int fd, PartialFrame& f, Header* h, std::vector<uint8_t>* payload) {
    RecvBuffer& in = f.in;
    for (;;) {
        if (!f.have_header) {
            if (in.end - in.start < sizeof(Header)) {
                if (in.start == in.end) in.start = in.end = 0;
                if (in.end == in.data.size()) {
                    memmove(in.data.data(), in.data.data() + in.start, in.end - in.start);
                    in.end -= in.start;
                    in.start = 0;
                }
                const bool empty = in.start == in.end;
                ssize_t n = recv(fd, in.data.data() + in.end, in.data.size() - in.end, MSG_DONTWAIT);
                if (n > 0) {
                    in.end += size_t(n);
                    continue;
                }
                if (n == 0) return empty ? 2 : -1;
                if (errno == EINTR) continue;
                return would_block() ? 0 : -1;
            }
            memcpy(&f.h, in.data.data() + in.start, sizeof(Header));
            in.start += sizeof(Header);
            if (f.h.size > kMaxFrame) return -1;
            f.have_header = true;
            f.got = 0;
            f.payload.clear();
        }
        const size_t size = f.h.size;
        if (size_t take = std::min(in.end - in.start, size - f.got)) {
            if (f.payload.size() < f.got + take) f.payload.resize(f.got + take);
            memcpy(f.payload.data() + f.got, in.data.data() + in.start, take);
            in.start += take;
            f.got += take;
        }
        if (f.got == size) {
            f.payload.resize(size);
            *h = f.h;
            payload->swap(f.payload);
            f.payload.clear();
            f.have_header = false;
            return 1;
        }
        // The rest straight into the payload, grown as it arrives so that a
        // peer announcing a huge frame and sending little costs little.
        if (f.payload.size() == f.got) f.payload.resize(f.got + std::min(size - f.got, kGrowStep));
        ssize_t n = recv(fd, f.payload.data() + f.got, f.payload.size() - f.got, MSG_DONTWAIT);
        if (n > 0) {
            f.got += size_t(n);
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        return n < 0 && would_block() ? 0 : -1;
    }
}

bool send_all_passing(int fd, const uint8_t* data, size_t size, int pass_fd) {
    if (size == 0) return true;
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
    iovec iov{const_cast<uint8_t*>(data), size};
    msghdr msg{};
    msg.msg_iov = &iov;
    msg.msg_iovlen = 1;
    msg.msg_control = control;
    msg.msg_controllen = sizeof control;
    cmsghdr* c = CMSG_FIRSTHDR(&msg);
    c->cmsg_level = SOL_SOCKET;
    c->cmsg_type = SCM_RIGHTS;
    c->cmsg_len = CMSG_LEN(sizeof(int));
    memcpy(CMSG_DATA(c), &pass_fd, sizeof(int));
    ssize_t n;
    do {
        n = sendmsg(fd, &msg, MSG_NOSIGNAL);
    } while (n < 0 && errno == EINTR);
    if (n <= 0) return false;
    return send_all(fd, data + n, size - size_t(n));
}

bool send_all_ringing(int fd, const uint8_t* data, size_t size, Bell& bell) {
    while (size) {
        ssize_t n = send(fd, data, size, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n > 0) {
            data += n;
            size -= size_t(n);
            bell.ring();
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n == 0 || !would_block()) return false;
        pollfd p{fd, POLLOUT, 0};
        if (poll(&p, 1, -1) < 0 && errno != EINTR) return false;
        if (p.revents & (POLLERR | POLLHUP | POLLNVAL)) return false;
    }
    return true;
}

ssize_t recv_passed(int fd, RecvBuffer& in, int* passed) {
    *passed = -1;
    if (in.start == in.end) in.start = in.end = 0;
    if (in.end == in.data.size()) {
        memmove(in.data.data(), in.data.data() + in.start, in.end - in.start);
        in.end -= in.start;
        in.start = 0;
    }
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int) * 4)] = {};
    iovec iov{in.data.data() + in.end, in.data.size() - in.end};
    msghdr msg{};
    msg.msg_iov = &iov;
    msg.msg_iovlen = 1;
    msg.msg_control = control;
    msg.msg_controllen = sizeof control;
    ssize_t n;
    do {
        n = recvmsg(fd, &msg, MSG_CMSG_CLOEXEC);
    } while (n < 0 && errno == EINTR);
    // A failed read leaves the header as it was, control length and all:
    // nothing came, and nothing in the buffer is a descriptor to take.
    if (n < 0) return n;
    // Every descriptor that came is taken, so none is left open by
    // accident; the first one is the answer's.
    for (cmsghdr* c = CMSG_FIRSTHDR(&msg); c; c = CMSG_NXTHDR(&msg, c)) {
        if (c->cmsg_level != SOL_SOCKET || c->cmsg_type != SCM_RIGHTS) continue;
        const size_t count = (c->cmsg_len - CMSG_LEN(0)) / sizeof(int);
        for (size_t i = 0; i < count; ++i) {
            int got;
            memcpy(&got, CMSG_DATA(c) + i * sizeof(int), sizeof(int));
            if (*passed < 0)
                *passed = got;
            else
                close(got);
        }
    }
    if (n > 0) in.end += size_t(n);
    return n;
}

}  // namespace platform::rpc
