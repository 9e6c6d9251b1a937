// Subcommands for the tests of the machine-wide object table: its lock, many
// processes at once, and accounts other than the one that made an object.
// Exit codes: 0 done, 2 failed, 3 bad arguments; others as each one says.
#include <platform/windows.h>
#include <platform/utf.h>

#include <cerrno>
#include <fcntl.h>
#include <grp.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "../../kernel/namespace.h"
#include "../../kernel/object_broker.h"
#include "../../kernel/root.h"
#include "../../registry/service_protocol.h"
#include "helper.h"

namespace {
std::wstring w(const char* s) { return platform::from_utf8(s); }
}  // namespace

// hold_table_lock NAME: creates the event NAME, then takes the table lock and
// keeps it until killed (the test watches the lock word for this process).
HELPER_COMMAND(hold_table_lock) {
    if (argc < 2) return 3;
    if (!CreateEventW(nullptr, TRUE, FALSE, w(argv[1]).c_str())) return 2;
    platform::ns::Table* t = platform::ns::table();
    if (!t) return 2;
    platform::ns::Lock lock(t);
    for (;;) pause();
}

// churn PREFIX NAMES ROUNDS COUNTER: ROUNDS times, creates or opens each of
// the events PREFIX0..PREFIX<NAMES-1>, opens it once more by name, sets and
// resets it and closes both handles; releases the semaphore COUNTER once per
// round.
HELPER_COMMAND(churn) {
    if (argc < 5) return 3;
    const std::string prefix = argv[1];
    const int names = atoi(argv[2]), rounds = atoi(argv[3]);
    HANDLE counter = OpenSemaphoreW(SEMAPHORE_MODIFY_STATE, FALSE, w(argv[4]).c_str());
    if (!counter) return 2;
    for (int r = 0; r < rounds; ++r) {
        for (int i = 0; i < names; ++i) {
            std::wstring name = w((prefix + std::to_string(i)).c_str());
            HANDLE a = CreateEventW(nullptr, TRUE, FALSE, name.c_str());
            if (!a) return 2;
            HANDLE b = OpenEventW(EVENT_MODIFY_STATE | SYNCHRONIZE, FALSE, name.c_str());
            if (!b || !SetEvent(b) || !ResetEvent(a)) return 2;
            CloseHandle(b);
            CloseHandle(a);
        }
        if (!ReleaseSemaphore(counter, 1, nullptr)) return 2;
    }
    CloseHandle(counter);
    return 0;
}

// as_nobody COMMAND ARGS...: runs another subcommand as the account "nobody"
// (as a client that shares objects with services running as root would).
// Exit 4 when the account cannot be switched.
HELPER_COMMAND(as_nobody) {
    if (argc < 2) return 3;
    helper::Command command = helper::find_command(argv[1]);
    if (!command) return 3;
    constexpr uid_t kNobody = 65534;
    constexpr gid_t kNogroup = 65534;
    if (setgroups(0, nullptr) != 0 || setresgid(kNogroup, kNogroup, kNogroup) != 0 ||
        setresuid(kNobody, kNobody, kNobody) != 0)
        return 4;
    return command(argc - 1, argv + 1);
}

// use_event NAME: opens NAME to set and wait on it, sets it, finds it
// signalled and resets it. Exit 5 when the open is refused with
// ERROR_ACCESS_DENIED.
HELPER_COMMAND(use_event) {
    if (argc < 2) return 3;
    HANDLE h = OpenEventW(EVENT_MODIFY_STATE | SYNCHRONIZE, FALSE, w(argv[1]).c_str());
    if (!h) return GetLastError() == ERROR_ACCESS_DENIED ? 5 : 2;
    bool ok = SetEvent(h) && WaitForSingleObject(h, 0) == WAIT_OBJECT_0 && ResetEvent(h) &&
              WaitForSingleObject(h, 0) == WAIT_TIMEOUT;
    CloseHandle(h);
    return ok ? 0 : 2;
}

// use_mapping NAME EXPECTED TEXT: opens the mapping NAME to read and write,
// maps it, checks that it starts with EXPECTED and writes TEXT there. Exit 5
// when the open is refused with ERROR_ACCESS_DENIED, 6 when the mapping is.
HELPER_COMMAND(use_mapping) {
    if (argc < 4) return 3;
    HANDLE h = OpenFileMappingW(FILE_MAP_READ | FILE_MAP_WRITE, FALSE, w(argv[1]).c_str());
    if (!h) return GetLastError() == ERROR_ACCESS_DENIED ? 5 : 2;
    auto* p = static_cast<char*>(MapViewOfFile(h, FILE_MAP_WRITE, 0, 0, 0));
    if (!p) return GetLastError() == ERROR_ACCESS_DENIED ? 6 : 2;
    bool ok = strcmp(p, argv[2]) == 0;
    memcpy(p, argv[3], strlen(argv[3]) + 1);
    UnmapViewOfFile(p);
    CloseHandle(h);
    return ok ? 0 : 2;
}

// tamper ACTION PATH: what an account may try on files it does not own.
// ACTION: zeros (write 8 KB of zeros at the start), write (one byte at the
// start), truncate (to 4 KB), unlink, rename (to PATH.moved), create (a new file of 64 bytes),
// symlink (a link at PATH to /dev/null), mkdir. Exit 0 when done, 1 when
// refused for want of rights, 2 on any other failure.
HELPER_COMMAND(tamper) {
    if (argc < 3) return 3;
    const std::string action = argv[1], path = argv[2];
    int rc = -1;
    if (action == "zeros" || action == "write") {
        const int fd = open(path.c_str(), O_WRONLY | O_NOFOLLOW | O_CLOEXEC);
        if (fd >= 0) {
            static const char zeros[8192] = {};
            const size_t n = action == "zeros" ? sizeof zeros : 1;
            rc = pwrite(fd, zeros, n, 0) == static_cast<ssize_t>(n) ? 0 : -1;
            close(fd);
        }
    } else if (action == "truncate") {
        rc = truncate(path.c_str(), 4096);
    } else if (action == "unlink") {
        rc = unlink(path.c_str());
    } else if (action == "rename") {
        rc = rename(path.c_str(), (path + ".moved").c_str());
    } else if (action == "create") {
        const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd >= 0) {
            const char junk[64] = "not a table, but all the account's own";
            rc = fchmod(fd, 0666) == 0 && write(fd, junk, sizeof junk) == static_cast<ssize_t>(sizeof junk) ? 0 : -1;
            close(fd);
        }
    } else if (action == "symlink") {
        rc = symlink("/dev/null", path.c_str());
    } else if (action == "mkdir") {
        rc = mkdir(path.c_str(), 0777);
    } else {
        return 3;
    }
    if (rc == 0) return 0;
    return errno == EACCES || errno == EPERM ? 1 : 2;
}

// broker_forge OPEN_NAME GUARDED_NAME: speaks to the object broker the way a
// client could without the library's own checks, and expects each request
// refused by the broker itself: a change through a handle opened without
// the right to make it, a wait on a handle without SYNCHRONIZE, handles it
// never gave out, a create that would open an object the account may not,
// a name the library would never send, and a second close. OPEN_NAME is an
// event open to all; GUARDED_NAME one the account may not open. Exit 0 when
// every request got its refusal, 10 + the step that was let through.
HELPER_COMMAND(broker_forge) {
    if (argc < 3) return 3;
    namespace scm = platform::scm;
    namespace broker = platform::broker;
    const std::string path = platform::run_dir() + "/" + scm::kSocketName;
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    path.copy(addr.sun_path, sizeof addr.sun_path - 1);
    const int fd = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
    if (fd < 0 || connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) return 2;
    auto ask = [&](const scm::Writer& w, scm::Reader* answer) -> uint32_t {
        std::vector<uint8_t> msg;
        if (!scm::send_message(fd, w) || !scm::receive_message(fd, &msg)) return UINT32_MAX;
        *answer = scm::Reader(std::move(msg));
        answer->u32();
        return answer->u32();
    };
    scm::Reader r({});
    if (ask(scm::Writer(broker::kHello), &r) != 0) return 2;
    auto request = [](broker::Op op) {
        scm::Writer w(op);
        w.u32(uint32_t(gettid()));
        return w;
    };
    auto open = [&](const std::string& name, uint32_t access, uint32_t* id) {
        scm::Writer w = request(broker::kAcquire);
        w.u32(uint32_t(platform::ns::Kind::Event)).u32(0).str(name).u32(access);
        const uint32_t error = ask(w, &r);
        r.u32();
        *id = r.u32();
        return error;
    };
    uint32_t id = 0;
    if (open(argv[1], SYNCHRONIZE, &id) != 0) return 2;
    scm::Writer set = request(broker::kChange);
    set.u32(id).u32(uint32_t(broker::Change::Set)).u32(0);
    if (ask(set, &r) != ERROR_ACCESS_DENIED) return 11;
    uint32_t modify = 0;
    if (open(argv[1], EVENT_MODIFY_STATE, &modify) != 0) return 2;
    scm::Writer wait = request(broker::kTry);
    wait.u32(0).u32(1).u32(0).u32(0).u32(1).u32(modify);
    if (ask(wait, &r) != ERROR_ACCESS_DENIED) return 12;
    for (uint32_t made_up : {0u, 77u, 0xFFFFFFFFu}) {
        scm::Writer w = request(broker::kChange);
        w.u32(made_up).u32(uint32_t(broker::Change::Reset)).u32(0);
        if (ask(w, &r) != ERROR_INVALID_HANDLE) return 13;
    }
    uint32_t guarded = 0;
    if (open(argv[2], SYNCHRONIZE, &guarded) != ERROR_ACCESS_DENIED) return 14;
    {
        scm::Writer w = request(broker::kAcquire);
        w.u32(uint32_t(platform::ns::Kind::Event)).u32(1).str(argv[2]).u32(SYNCHRONIZE);
        w.u32(uint32_t(platform::ns::Dacl::Null)).bytes("", 0).u32(0).u32(0).u32(0).u32(0).u32(0).u64(0);
        if (ask(w, &r) != ERROR_ACCESS_DENIED) return 15;
    }
    for (const char* bad : {"Global\\Two\\Levels", "Global\\Lower"}) {
        uint32_t ignored = 0;
        // The library always strips the prefix: a name with it is none it sends.
        if (open(bad, SYNCHRONIZE, &ignored) == 0) return 16;
    }
    scm::Writer close1 = request(broker::kClose);
    close1.u32(id);
    if (ask(close1, &r) != 0) return 2;
    if (ask(close1, &r) != ERROR_INVALID_HANDLE) return 17;
    close(fd);
    return 0;
}
