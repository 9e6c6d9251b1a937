// Subcommands that play an ordinary account trying to take a machine's
// named objects and locks from its own accounts. Each prints one line saying what it
// got, then keeps what it made until killed. Exit codes: 2 failed at once,
// 3 bad arguments.
#include <platform/windows.h>
#include <platform/utf.h>

#include <cstdio>
#include <fcntl.h>
#include <string>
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
    else if (kind == "mapping") h = CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 4096, name.c_str());
    else return 3;
    if (!h) {
        printf("refused %lu\n", static_cast<unsigned long>(GetLastError()));
        return 0;
    }
    printf("made\n");
    keep();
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
