// Subcommands for the kernel-object tests: each acts on named objects of the
// machine root given in PLATFORM_ROOT. Exit codes: 0 done / signalled,
// 1 timed out, 2 failed, 3 bad arguments.
#include <platform/windows.h>
#include <platform/utf.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "../../kernel/wait.h"
#include "helper.h"

namespace {
std::wstring w(const char* s) { return platform::from_utf8(s); }

// Sets the named "ready" event so the test knows this process holds its objects.
void say_ready(const char* name) {
    HANDLE ready = OpenEventW(EVENT_MODIFY_STATE, FALSE, w(name).c_str());
    if (ready) {
        SetEvent(ready);
        CloseHandle(ready);
    }
}
}  // namespace

// hold_event NAME READY: creates NAME (manual reset), sets READY, sleeps until killed.
HELPER_COMMAND(hold_event) {
    if (argc < 3) return 3;
    HANDLE h = CreateEventW(nullptr, TRUE, FALSE, w(argv[1]).c_str());
    if (!h) return 2;
    say_ready(argv[2]);
    for (;;) Sleep(1000);
}

// hold_semaphore NAME READY: opens NAME, takes one count, sets READY, sleeps until killed.
HELPER_COMMAND(hold_semaphore) {
    if (argc < 3) return 3;
    HANDLE h = OpenSemaphoreW(SYNCHRONIZE | SEMAPHORE_MODIFY_STATE, FALSE, w(argv[1]).c_str());
    if (!h || WaitForSingleObject(h, 0) != WAIT_OBJECT_0) return 2;
    say_ready(argv[2]);
    for (;;) Sleep(1000);
}

// hold_mutex NAME READY: opens NAME, owns it, sets READY, sleeps until killed.
HELPER_COMMAND(hold_mutex) {
    if (argc < 3) return 3;
    HANDLE h = OpenMutexW(SYNCHRONIZE, FALSE, w(argv[1]).c_str());
    if (!h || WaitForSingleObject(h, 0) != WAIT_OBJECT_0) return 2;
    say_ready(argv[2]);
    for (;;) Sleep(1000);
}

// wait_event NAME TIMEOUT_MS [READY]: opens NAME, sets READY when given, waits.
HELPER_COMMAND(wait_event) {
    if (argc < 3) return 3;
    HANDLE h = OpenEventW(SYNCHRONIZE, FALSE, w(argv[1]).c_str());
    if (!h) return 2;
    if (argc > 3) say_ready(argv[3]);
    DWORD r = WaitForSingleObject(h, DWORD(strtoul(argv[2], nullptr, 10)));
    return r == WAIT_OBJECT_0 ? 0 : r == WAIT_TIMEOUT ? 1 : 2;
}

// set_event NAME: opens NAME for modify-state and sets it.
HELPER_COMMAND(set_event) {
    if (argc < 2) return 3;
    HANDLE h = OpenEventW(EVENT_MODIFY_STATE, FALSE, w(argv[1]).c_str());
    return h && SetEvent(h) ? 0 : 2;
}

// open_event NAME: exit 0 when NAME exists, 1 when missing (ERROR_FILE_NOT_FOUND), 2 otherwise.
HELPER_COMMAND(open_event) {
    if (argc < 2) return 3;
    HANDLE h = OpenEventW(SYNCHRONIZE, FALSE, w(argv[1]).c_str());
    if (h) return 0;
    return GetLastError() == ERROR_FILE_NOT_FOUND ? 1 : 2;
}

// map_write NAME TEXT: opens mapping NAME and writes TEXT at its start.
HELPER_COMMAND(map_write) {
    if (argc < 3) return 3;
    HANDLE h = OpenFileMappingW(FILE_MAP_READ | FILE_MAP_WRITE, FALSE, w(argv[1]).c_str());
    if (!h) return 2;
    void* p = MapViewOfFile(h, FILE_MAP_WRITE, 0, 0, 0);
    if (!p) return 2;
    memcpy(p, argv[2], strlen(argv[2]) + 1);
    UnmapViewOfFile(p);
    CloseHandle(h);
    return 0;
}

// hold_mapping NAME READY: creates mapping NAME (64 KiB), writes to a view of
// it, sets READY, sleeps until killed.
HELPER_COMMAND(hold_mapping) {
    if (argc < 3) return 3;
    HANDLE h = CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 65536, w(argv[1]).c_str());
    if (!h) return 2;
    void* p = MapViewOfFile(h, FILE_MAP_WRITE, 0, 0, 0);
    if (!p) return 2;
    memset(p, 0x5A, 65536);
    say_ready(argv[2]);
    for (;;) Sleep(1000);
}

// ping_pong PING PONG ROUNDS: waits PING, sets PONG, ROUNDS times (auto-reset events).
HELPER_COMMAND(ping_pong) {
    if (argc < 4) return 3;
    HANDLE ping = OpenEventW(SYNCHRONIZE, FALSE, w(argv[1]).c_str());
    HANDLE pong = OpenEventW(EVENT_MODIFY_STATE, FALSE, w(argv[2]).c_str());
    if (!ping || !pong) return 2;
    long rounds = strtol(argv[3], nullptr, 10);
    for (long i = 0; i < rounds || rounds < 0; ++i) {
        if (WaitForSingleObject(ping, INFINITE) != WAIT_OBJECT_0) return 2;
        SetEvent(pong);
    }
    return 0;
}

// count_wakeups READY NAME...: opens the named events, sets READY and waits
// for any of them; exits with how often the wait came back from sleeping.
HELPER_COMMAND(count_wakeups) {
    if (argc < 3) return 3;
    HANDLE hs[MAXIMUM_WAIT_OBJECTS];
    DWORD n = 0;
    for (int i = 2; i < argc && n < MAXIMUM_WAIT_OBJECTS; ++i)
        if (!(hs[n++] = OpenEventW(SYNCHRONIZE, FALSE, w(argv[i]).c_str()))) return 2;
    uint64_t before = platform::wait_wakeups_of_this_thread();
    say_ready(argv[1]);
    if (WaitForMultipleObjects(n, hs, FALSE, INFINITE) >= WAIT_OBJECT_0 + n) return 2;
    uint64_t woke = platform::wait_wakeups_of_this_thread() - before;
    return int(woke < 100 ? woke : 100);
}

// own_mutex_in_thread NAME READY: a thread of this process takes NAME and
// ends without releasing it; then sets READY and sleeps until killed.
HELPER_COMMAND(own_mutex_in_thread) {
    if (argc < 3) return 3;
    HANDLE h = OpenMutexW(SYNCHRONIZE, FALSE, w(argv[1]).c_str());
    if (!h) return 2;
    auto take = [](LPVOID p) -> DWORD { return WaitForSingleObject(static_cast<HANDLE>(p), 0); };
    HANDLE t = CreateThread(nullptr, 0, take, h, 0, nullptr);
    DWORD code = 1;
    if (!t || WaitForSingleObject(t, INFINITE) != WAIT_OBJECT_0 || !GetExitCodeThread(t, &code) || code != 0)
        return 2;
    say_ready(argv[2]);
    for (;;) Sleep(1000);
}
