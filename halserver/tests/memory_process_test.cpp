// A long-running HAL service keeps no memory and no descriptor of the
// scanner objects its clients have released: every object loads the device
// adapter and the last one going unloads it again, so whatever a load or an
// unload leaves behind would pile up for as long as the service runs.
#include "hal_service_fixture.h"

#include <gtest/gtest.h>

#include <dirent.h>
#include <limits.h>
#include <unistd.h>

#include <algorithm>
#include <iterator>
#include <set>
#include <vector>

#include <fstream>
#include <string>

namespace haltest {
namespace {

constexpr char kOk[] = "hr 0x00000000";

// Resident memory of a process in KB, from its status.
long ResidentKb(DWORD pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
    return -1;
}

// Open descriptors of a process, each with what it refers to (a file's path,
// "socket:[inode]", "anon_inode:[eventfd]" and the like), so that a failure
// names the descriptors that were added.
std::multiset<std::string> Descriptors(DWORD pid) {
    std::multiset<std::string> targets;
    const std::string folder = "/proc/" + std::to_string(pid) + "/fd";
    DIR* dir = opendir(folder.c_str());
    if (!dir) return targets;
    while (dirent* e = readdir(dir)) {
        if (e->d_name[0] == '.') continue;
        char target[PATH_MAX];
        const ssize_t n = readlink((folder + "/" + e->d_name).c_str(), target, sizeof target - 1);
        // A descriptor closed between the listing and the reading is not open.
        if (n > 0) targets.insert(std::string(target, static_cast<size_t>(n)));
    }
    closedir(dir);
    return targets;
}

// What `after` holds beyond `before`, one per line.
std::string Added(const std::multiset<std::string>& before, const std::multiset<std::string>& after) {
    std::vector<std::string> added;
    std::set_difference(after.begin(), after.end(), before.begin(), before.end(), std::back_inserter(added));
    std::string text;
    for (const auto& a : added) text += "\n  " + a;
    return text;
}

class HalServiceMemory : public HalServiceTest {};

TEST_F(HalServiceMemory, ScannerObjectsOpenedAndReleasedLeaveMemoryAndDescriptorsFlat) {
    InstallAdapter();
    AttachScanner("HALMEM1");
    InstallAndStart();
    StartHalService();
    const DWORD service = Status(halName_.c_str()).dwProcessId;
    ASSERT_NE(service, 0u);
    ClientProcess client;
    // One cycle: a scanner object made, its device opened (the adapter
    // loaded), the object released (the adapter unloaded).
    auto cycle = [&] {
        ASSERT_EQ(client.Ask("bind " + ClsidText()), kOk);
        ASSERT_EQ(client.Ask("control 14").substr(0, 13), kOk);
        ASSERT_EQ(client.Ask("release"), "released");
    };
    // The first cycles make what the service keeps for good (the allocator's
    // arenas, the class's registration, the libraries the adapter needs).
    constexpr int kWarmUp = 20, kCycles = 200;
    for (int i = 0; i < kWarmUp; ++i) ASSERT_NO_FATAL_FAILURE(cycle());
    const long rssBefore = ResidentKb(service);
    const auto fdsBefore = Descriptors(service);
    ASSERT_GT(rssBefore, 0);
    ASSERT_FALSE(fdsBefore.empty());
    for (int i = kWarmUp; i < kCycles; ++i) ASSERT_NO_FATAL_FAILURE(cycle());
    const long rssAfter = ResidentKb(service);
    // Each cycle's client connection is closed by the client at its release;
    // the service's end of it goes when its reader thread has seen that,
    // which may come after the client's answer. So the last cycle's
    // connection can still be open here: what the service keeps for good is
    // what is still there once that has happened.
    // The platform also keeps one epoll for good per process, over the
    // processes it waits on, made at its first look at another process (an
    // engine lock found busy, a client's end); which cycle first does that
    // depends on the threads' timing, so its appearance is no loss.
    const std::string watcher = "anon_inode:[eventpoll]";
    auto kept = [&] {
        auto fds = Descriptors(service);
        if (fdsBefore.count(watcher) == 0 && fds.count(watcher) == 1) fds.erase(watcher);
        return fds;
    };
    auto fdsAfter = kept();
    for (int i = 0; i < 600 && fdsAfter.size() > fdsBefore.size(); ++i) {
        usleep(100 * 1000);
        fdsAfter = kept();
    }

    EXPECT_LE(fdsAfter.size(), fdsBefore.size())
        << "descriptors after " << kWarmUp << " cycles: " << fdsBefore.size() << ", after " << kCycles << ": "
        << fdsAfter.size() << "; added:" << Added(fdsBefore, fdsAfter);
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    // The sanitizers keep freed memory back (quarantine, shadow), so the
    // resident size says nothing here; the leak checker at the service's
    // end reports what was lost.
    (void)rssAfter;
#else
    // A lost adapter load costs well over 100 KB, so 180 of them would pass
    // any bound many times over; this one leaves room for the allocator's own
    // ups and downs on a busy machine only.
    EXPECT_LE(rssAfter - rssBefore, 8192) << "resident KB after " << kWarmUp << " cycles: " << rssBefore
                                          << ", after " << kCycles << ": " << rssAfter;
#endif
    client.Ask("release");
}

}  // namespace
}  // namespace haltest
