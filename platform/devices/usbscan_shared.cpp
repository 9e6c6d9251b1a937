/*
 * Creates, checks and maps the memory page two processes share, and lets each sleep on a counter
 * in it until the other changes it. One side makes a sealed memfd, and the other receives its
 * descriptor over a Unix socket and maps it. After that, a writer fills the page and publishes a
 * new count, while the reader waits for that count.
 */
#include "usbscan_shared.h"

#include <cerrno>
#include <climits>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <new>
#include <linux/futex.h>
#include <poll.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace platform::devbus {
namespace {

uint32_t* word_of(std::atomic<uint32_t>* a) { return reinterpret_cast<uint32_t*>(a); }

}  // namespace

// On success the caller owns both the descriptor and the mapping; on failure neither output is
// written.
bool make_shared_area(int* fd, SharedArea** area) {
    const int m = memfd_create("usbscan", MFD_CLOEXEC | MFD_ALLOW_SEALING);
    if (m < 0) return false;
    // Of a fixed size for good: the peer maps it whole.
    if (ftruncate(m, sizeof(SharedArea)) != 0 ||
        fcntl(m, F_ADD_SEALS, F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_SEAL) != 0) {
        close(m);
        return false;
    }
    void* p = mmap(nullptr, sizeof(SharedArea), PROT_READ | PROT_WRITE, MAP_SHARED, m, 0);
    if (p == MAP_FAILED) {
        close(m);
        return false;
    }
    *area = new (p) SharedArea{};
    *fd = m;
    return true;
}

// The descriptor stays the caller's and may be closed afterwards, since the mapping outlives it.
SharedArea* map_shared_area(int fd) {
    struct stat st {};
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || size_t(st.st_size) != sizeof(SharedArea)) return nullptr;
    // A page that could still shrink under us would fault on reading it.
    const int seals = fcntl(fd, F_GET_SEALS);
    if (seals < 0 || !(seals & F_SEAL_SHRINK)) return nullptr;
    void* p = mmap(nullptr, sizeof(SharedArea), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    return p == MAP_FAILED ? nullptr : static_cast<SharedArea*>(p);
}

void unmap_shared_area(SharedArea* area) {
    if (area) munmap(area, sizeof(SharedArea));
}

void wait_on(SharedArea* area, std::atomic<uint32_t>* word, uint32_t seen, std::atomic<uint32_t>* sleeps,
             unsigned ms) {
    // Saying so first: either the other side sees it and wakes us, or we see
    // its new count and do not sleep.
    sleeps->store(1, std::memory_order_seq_cst);
    // Pairs with the store and load in publish: sequential consistency rules out both sides
    // missing each other's write.
    if (word->load(std::memory_order_seq_cst) == seen && !area->closed.load(std::memory_order_seq_cst)) {
        timespec ts{time_t(ms / 1000), long(ms % 1000) * 1000000L};
        // The kernel compares the word with `seen` again, so a count published since the check
        // returns at once. Timeouts and signals return too, so callers must recheck the word.
        syscall(SYS_futex, word_of(word), FUTEX_WAIT, seen, &ts, nullptr, 0);
    }
    sleeps->store(0, std::memory_order_relaxed);
}

void publish(std::atomic<uint32_t>* word, uint32_t value, std::atomic<uint32_t>* sleeps) {
    word->store(value, std::memory_order_seq_cst);
    if (sleeps->load(std::memory_order_seq_cst)) syscall(SYS_futex, word_of(word), FUTEX_WAKE, INT_MAX, nullptr, nullptr, 0);
}

void close_shared_area(SharedArea* area) {
    area->closed.store(1, std::memory_order_seq_cst);
    syscall(SYS_futex, word_of(&area->request_seq), FUTEX_WAKE, INT_MAX, nullptr, nullptr, 0);
    syscall(SYS_futex, word_of(&area->reply_seq), FUTEX_WAKE, INT_MAX, nullptr, nullptr, 0);
}

bool peer_gone(int fd) {
    pollfd p{fd, POLLRDHUP, 0};
    // An interrupted poll says nothing about the peer, so it counts as still there; other failures
    // count as gone.
    if (poll(&p, 1, 0) < 0) return errno != EINTR;
    return p.revents & (POLLHUP | POLLRDHUP | POLLERR | POLLNVAL);
}

bool recv_with_fd(int socket, void* data, size_t size, int* fd) {
    *fd = -1;
    iovec iov{data, size};
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
    msghdr msg{};
    msg.msg_iov = &iov;
    msg.msg_iovlen = 1;
    msg.msg_control = control;
    msg.msg_controllen = sizeof control;
    ssize_t n;
    do n = recvmsg(socket, &msg, MSG_WAITALL | MSG_CMSG_CLOEXEC);
    while (n < 0 && errno == EINTR);
    for (cmsghdr* c = CMSG_FIRSTHDR(&msg); c; c = CMSG_NXTHDR(&msg, c)) {
        if (c->cmsg_level != SOL_SOCKET || c->cmsg_type != SCM_RIGHTS) continue;
        // Padding in the control buffer can let two descriptors through on 64-bit: 24 - 16 = 8
        // bytes, so the first is kept and the second closed.
        for (size_t i = 0; i * sizeof(int) < c->cmsg_len - CMSG_LEN(0); ++i) {
            int got;
            memcpy(&got, CMSG_DATA(c) + i * sizeof(int), sizeof got);
            if (*fd < 0) *fd = got;
            else close(got);
        }
    }
    // Checked after collecting descriptors, so a short message cannot leak one.
    if (n != ssize_t(size) || (msg.msg_flags & MSG_CTRUNC)) {
        if (*fd >= 0) close(*fd);
        *fd = -1;
        return false;
    }
    return true;
}

}  // namespace platform::devbus
