// System message texts and thread message queues.
#include "probe.h"

namespace probe {
namespace {

// Asks Windows for message texts and passes messages through thread queues, reporting each result
// under a fixed key. The messages function drives everything: it first formats system errors
// through system_text and then its own templates, and after that turns to the calling thread's
// queue. Queue steps depend on what earlier steps left behind, so their order matters. The last
// step starts receiver on a second thread, waits for its event, posts to it and reads the answer
// from its exit code.
void system_text(const char* key, DWORD id) {
    WCHAR buf[512];
    SetLastError(0);
    DWORD n = FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, id,
                             MAKELANGID(LANG_ENGLISH, SUBLANG_ENGLISH_US), buf, 512, nullptr);
    if (n == 0)
        line(key, "ret=0 err=%u", err());
    else
        line(key, "ret=%u text=%s", (unsigned)n, text(buf, n).c_str());
}

// Peeking first makes Windows create this thread's message queue; a post sent before that would
// fail, so the event is set only afterwards. The message comes back through the exit code as
// wParam plus message: 100 + 0x402 gives 0x466. WM_QUIT and a GetMessageW error both give 0.
DWORD WINAPI receiver(LPVOID ready) {
    MSG m;
    PeekMessageW(&m, nullptr, 0, 0, PM_NOREMOVE);
    SetEvent(static_cast<HANDLE>(ready));
    BOOL got = GetMessageW(&m, nullptr, 0, 0);
    return got > 0 ? static_cast<DWORD>(m.wParam) + m.message : 0;
}

// The fields of m are reported only when a message was retrieved, since after an empty peek they
// may still hold the previous one.
void show(const char* key, BOOL r, const MSG& m) {
    if (r)
        line(key, "ret=%d message=0x%X wparam=%u lparam=%d", r, m.message, (unsigned)m.wParam, (int)m.lParam);
    else
        line(key, "ret=%d", r);
}

}  // namespace

void messages() {
    system_text("FormatMessageW(0)", 0);
    system_text("FormatMessageW(2)", ERROR_FILE_NOT_FOUND);
    system_text("FormatMessageW(3)", ERROR_PATH_NOT_FOUND);
    system_text("FormatMessageW(5)", ERROR_ACCESS_DENIED);
    system_text("FormatMessageW(6)", ERROR_INVALID_HANDLE);
    system_text("FormatMessageW(87)", ERROR_INVALID_PARAMETER);
    system_text("FormatMessageW(122)", ERROR_INSUFFICIENT_BUFFER);
    system_text("FormatMessageW(183)", ERROR_ALREADY_EXISTS);
    system_text("FormatMessageW(1113)", 1113);
    system_text("FormatMessageW(E_FAIL)", 0x80004005u);
    system_text("FormatMessageW(E_NOINTERFACE)", 0x80004002u);
    system_text("FormatMessageW(unknown)", 0x0000FFF0u);

    WCHAR small[8];
    SetLastError(0);
    DWORD n = FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
                             ERROR_FILE_NOT_FOUND, 0, small, 8, nullptr);
    line("FormatMessageW(buffer_too_small)", "ret=%u err=%u", (unsigned)n, err());
    LPWSTR allocated = nullptr;
    // With ALLOCATE_BUFFER the buffer argument is really the address of a pointer, hence the cast.
    // The text comes from the local heap and must go back through LocalFree.
    n = FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS | FORMAT_MESSAGE_ALLOCATE_BUFFER,
                       nullptr, ERROR_ACCESS_DENIED, 0, reinterpret_cast<LPWSTR>(&allocated), 0, nullptr);
    line("FormatMessageW(allocate_buffer)", "ret=%u same_length=%d", (unsigned)n,
         allocated ? (int)(std::wcslen(allocated) == n) : -1);
    LocalFree(allocated);
    WCHAR buf[128];
    // ARGUMENT_ARRAY reads pointer-sized slots instead of a real va_list. %2!d! takes 42 as a
    // number, %% yields one percent sign and %n a line break.
    DWORD_PTR args[] = {reinterpret_cast<DWORD_PTR>(L"one"), 42, reinterpret_cast<DWORD_PTR>(L"three")};
    n = FormatMessageW(FORMAT_MESSAGE_FROM_STRING | FORMAT_MESSAGE_ARGUMENT_ARRAY, L"%1 and %2!d! then %3%%%n%1", 0,
                       0, buf, 128, reinterpret_cast<va_list*>(args));
    line("FormatMessageW(from_string,arguments)", "ret=%u text=%s", (unsigned)n, text(buf, n).c_str());
    n = FormatMessageW(FORMAT_MESSAGE_FROM_STRING | FORMAT_MESSAGE_IGNORE_INSERTS, L"keep %1 as is", 0, 0, buf, 128,
                       nullptr);
    line("FormatMessageW(from_string,ignore_inserts)", "ret=%u text=%s", (unsigned)n, text(buf, n).c_str());

    MSG m = {};
    BOOL r = PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE);
    line("PeekMessageW(empty_queue)", "ret=%d", r);
    DWORD self = GetCurrentThreadId();
    line("PostThreadMessageW(self)", "ret=%d", PostThreadMessageW(self, WM_USER + 1, 7, -8));
    PostThreadMessageW(self, WM_USER + 5, 9, 10);
    r = PeekMessageW(&m, nullptr, 0, 0, PM_NOREMOVE);
    show("PeekMessageW(noremove)", r, m);
    // The filter admits just WM_USER + 5, so the second message leaves first and WM_USER + 1 stays
    // for the next removal. The peek after that finds nothing.
    r = PeekMessageW(&m, nullptr, WM_USER + 5, WM_USER + 5, PM_REMOVE);
    show("PeekMessageW(filtered)", r, m);
    r = PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE);
    show("PeekMessageW(remove,first)", r, m);
    r = PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE);
    show("PeekMessageW(remove,drained)", r, m);
    PostQuitMessage(3);
    // The pending quit makes GetMessageW return 0 instead of blocking, with the exit code 3 in
    // wParam.
    r = GetMessageW(&m, nullptr, 0, 0);
    line("GetMessageW(quit)", "ret=%d message=0x%X wparam=%u", r, m.message, (unsigned)m.wParam);
    r = outcome("PostThreadMessageW(no_such_thread)", [&] { return PostThreadMessageW(0xFFFFFFF0u, WM_USER, 0, 0); });

    HANDLE ready = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    DWORD id = 0;
    HANDLE t = CreateThread(nullptr, 0, receiver, ready, 0, &id);
    WaitForSingleObject(ready, INFINITE);
    r = PostThreadMessageW(id, WM_USER + 2, 100, 0);
    // The exit code is final only once the thread has ended; before that GetExitCodeThread gives
    // STILL_ACTIVE.
    WaitForSingleObject(t, INFINITE);
    DWORD code = 0;
    GetExitCodeThread(t, &code);
    line("PostThreadMessageW(other_thread)", "ret=%d received=0x%X", r, (unsigned)code);
    CloseHandle(t);
    CloseHandle(ready);
}

}  // namespace probe
