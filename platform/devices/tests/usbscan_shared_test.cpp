// The shared page of a usbscan connection: a handle maps only a page that
// cannot change size under it, and each side wakes the other through it.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/mman.h>
#include <thread>
#include <unistd.h>

#include "../usbscan_shared.h"

namespace {

using namespace platform::devbus;

TEST(UsbScanSharedPage, OnlyASealedPageOfItsSizeIsMapped) {
    int fd = -1;
    SharedArea* made = nullptr;
    ASSERT_TRUE(make_shared_area(&fd, &made));
    SharedArea* mapped = map_shared_area(fd);
    ASSERT_NE(mapped, nullptr);
    // One page, seen from both mappings.
    made->request.length = 1234;
    EXPECT_EQ(mapped->request.length, 1234u);
    EXPECT_NE(ftruncate(fd, 2 * sizeof(SharedArea)), 0);  // sealed
    unmap_shared_area(mapped);
    unmap_shared_area(made);
    close(fd);

    struct Case {
        const char* what;
        size_t size;
        bool seal;
    } cases[] = {{"unsealed", sizeof(SharedArea), false}, {"too small", sizeof(SharedArea) / 2, true},
                 {"too large", 2 * sizeof(SharedArea), true}};
    for (const auto& c : cases) {
        const int m = memfd_create("test", MFD_CLOEXEC | MFD_ALLOW_SEALING);
        ASSERT_GE(m, 0);
        ASSERT_EQ(ftruncate(m, off_t(c.size)), 0);
        if (c.seal) {
            ASSERT_EQ(fcntl(m, F_ADD_SEALS, F_SEAL_SHRINK | F_SEAL_GROW), 0);
        }
        EXPECT_EQ(map_shared_area(m), nullptr) << c.what;
        close(m);
    }
    // Not a memory file at all.
    int pipe_fds[2];
    ASSERT_EQ(pipe(pipe_fds), 0);
    EXPECT_EQ(map_shared_area(pipe_fds[0]), nullptr);
    close(pipe_fds[0]);
    close(pipe_fds[1]);
}

TEST(UsbScanSharedPage, ASleeperWakesOnTheNewCountOrOnClose) {
    int fd = -1;
    SharedArea* a = nullptr;
    ASSERT_TRUE(make_shared_area(&fd, &a));
    close(fd);
    std::thread other([a] { publish(&a->reply_seq, 1, &a->handle_sleeps); });
    while (a->reply_seq.load() != 1) wait_on(a, &a->reply_seq, 0, &a->handle_sleeps, 60000);
    other.join();
    other = std::thread([a] { close_shared_area(a); });
    while (!a->closed.load()) wait_on(a, &a->request_seq, 0, &a->provider_sleeps, 60000);
    other.join();
    unmap_shared_area(a);
}

}  // namespace
