// Subcommands that play an ordinary account trying to take a machine's
// named objects and locks from its own accounts. Each prints one line saying what it
// got, then keeps what it made until killed. Exit codes: 2 failed at once,
// 3 bad arguments.
#include <platform/windows.h>
#include <platform/utf.h>

#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <fcntl.h>
#include <string>
#include <vector>
#include <sys/file.h>
#include <unistd.h>

#include "helper.h"

namespace {
[[noreturn]] void keep() {
    fflush(stdout);
    for (;;) pause();
}
}  // namespace

// fill_objects PREFIX: creates events PREFIX0, PREFIX1, ... until a create
// fails; prints "made N error E".
HELPER_COMMAND(fill_objects) {
    if (argc < 2) return 3;
    unsigned made = 0;
    DWORD error = 0;
    for (;; ++made) {
        const std::wstring name = platform::from_utf8(argv[1]) + std::to_wstring(made);
        if (!CreateEventW(nullptr, TRUE, FALSE, name.c_str())) {
            error = GetLastError();
            break;
        }
    }
    printf("made %u error %lu\n", made, static_cast<unsigned long>(error));
    keep();
}

// make_object event|semaphore|mapping NAME: creates the named object;
// prints "made" (and keeps it) or "refused E" (and ends).
HELPER_COMMAND(make_object) {
    if (argc < 3) return 3;
    const std::string kind = argv[1];
    const std::wstring name = platform::from_utf8(argv[2]);
    HANDLE h = nullptr;
    if (kind == "event") h = CreateEventW(nullptr, TRUE, FALSE, name.c_str());
    else if (kind == "semaphore") h = CreateSemaphoreW(nullptr, 0, 1, name.c_str());
    else if (kind == "mapping")
        h = CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 4096, name.c_str());
    else return 3;
    if (!h) {
        printf("refused %lu\n", static_cast<unsigned long>(GetLastError()));
        return 0;
    }
    printf("made\n");
    keep();
}

// change_event set|reset NAME: opens an existing event for modify access and
// sets or resets it once; prints "done" or "refused E".
HELPER_COMMAND(change_event) {
    if (argc < 3) return 3;
    const std::string how = argv[1];
    HANDLE h = OpenEventW(EVENT_MODIFY_STATE, FALSE, platform::from_utf8(argv[2]).c_str());
    const BOOL done = h && (how == "set" ? SetEvent(h) : ResetEvent(h));
    if (!done) printf("refused %lu\n", static_cast<unsigned long>(GetLastError()));
    else printf("done\n");
    if (h) CloseHandle(h);
    return 0;
}

// release_semaphore NAME: opens an existing semaphore for modify access and
// gives back one count it never took; prints "released" or "refused E".
HELPER_COMMAND(release_semaphore) {
    if (argc < 2) return 3;
    HANDLE h = OpenSemaphoreW(SEMAPHORE_MODIFY_STATE, FALSE, platform::from_utf8(argv[1]).c_str());
    const BOOL done = h && ReleaseSemaphore(h, 1, nullptr);
    if (!done) printf("refused %lu\n", static_cast<unsigned long>(GetLastError()));
    else printf("released\n");
    if (h) CloseHandle(h);
    return 0;
}

// hold_locks PATH...: opens each file it may and takes a shared whole-file
// lock and a read lock of all its bytes on it; prints "held PATH" or
// "refused PATH" for each, then "ready".
HELPER_COMMAND(hold_locks) {
    for (int i = 1; i < argc; ++i) {
        const int fd = open(argv[i], O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0) {
            printf("refused %s\n", argv[i]);
            continue;
        }
        struct flock all {};
        all.l_type = F_RDLCK;
        all.l_whence = SEEK_SET;
        const bool whole = flock(fd, LOCK_SH | LOCK_NB) == 0;
        const bool bytes = fcntl(fd, F_SETLK, &all) == 0;
        printf("%s %s\n", whole || bytes ? "held" : "unlocked", argv[i]);
    }
    printf("ready\n");
    keep();
}

// flood stream|seqpacket ADDRESS COUNT CLOSED: opens COUNT connections to
// the Unix socket ADDRESS (a leading '@' names an abstract one); prints
// "connected N", waits (up to a minute) until the server has closed CLOSED
// of them and prints "closed K", then keeps the rest.
HELPER_COMMAND(flood) {
    if (argc < 5) return 3;
    const int type = std::string(argv[1]) == "stream" ? SOCK_STREAM : SOCK_SEQPACKET;
    const std::string address = argv[2];
    sockaddr_un sa{};
    sa.sun_family = AF_UNIX;
    if (address.size() >= sizeof sa.sun_path) return 3;
    memcpy(sa.sun_path, address.data(), address.size());
    if (address[0] == '@') sa.sun_path[0] = 0;
    const socklen_t len = socklen_t(offsetof(sockaddr_un, sun_path) + address.size());
    std::vector<pollfd> open;
    for (long i = strtol(argv[3], nullptr, 10); i > 0; --i) {
        const int fd = socket(AF_UNIX, type | SOCK_CLOEXEC, 0);
        if (fd >= 0 && connect(fd, reinterpret_cast<sockaddr*>(&sa), len) == 0) open.push_back({fd, POLLRDHUP, 0});
    }
    printf("connected %zu\n", open.size());
    fflush(stdout);
    const size_t wanted = strtoul(argv[4], nullptr, 10);
    size_t closed = 0;
    for (int waited = 0; closed < wanted && waited < 600; ++waited) {
        if (poll(open.data(), open.size(), 100) < 0) break;
        closed = 0;
        for (const pollfd& p : open) closed += (p.revents & (POLLRDHUP | POLLHUP)) != 0;
    }
    printf("closed %zu\n", closed);
    keep();
}
