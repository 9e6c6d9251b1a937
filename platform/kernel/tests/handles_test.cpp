// Handle table behaviour: invalid, closed and pseudo handles.
#include <platform/windows.h>

#include <thread>

#include "test_root.h"

// Checks handle values that name no open object, the last error's per-thread storage, and closing
// the pseudo handles.
TEST(Handles, InvalidAndClosedHandlesFailWithInvalidHandle) {
    HANDLE bad[] = {nullptr, reinterpret_cast<HANDLE>(0x1234), reinterpret_cast<HANDLE>(4000000),
                    reinterpret_cast<HANDLE>(3)};
    for (HANDLE h : bad) {
        // Cleared each round, so the code read below cannot be left over from the previous handle.
        SetLastError(0);
        EXPECT_FALSE(CloseHandle(h));
        EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_HANDLE));
    }
}

TEST(Handles, LastErrorIsPerThread) {
    SetLastError(42);
    DWORD seen = 0;
    std::thread t([&] {
        seen = GetLastError();
        SetLastError(7);
    });
    t.join();
    // The new thread starts at 0, not at this thread's 42.
    EXPECT_EQ(seen, 0u);
    EXPECT_EQ(GetLastError(), 42u);
}

TEST(Handles, PseudoHandlesCloseHarmlessly) {
    EXPECT_TRUE(CloseHandle(GetCurrentProcess()));
    EXPECT_TRUE(CloseHandle(GetCurrentThread()));
}
