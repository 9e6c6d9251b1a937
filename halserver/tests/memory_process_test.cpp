// A long-running HAL service keeps no memory and no descriptor of the
// scanner objects its clients have released: every object loads the device
// adapter and the last one going unloads it again, so whatever a load or an
// unload leaves behind would pile up for as long as the service runs.
#include "hal_service_fixture.h"

#include <gtest/gtest.h>

#include <dirent.h>
#include <unistd.h>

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

// Open descriptors of a process.
int Descriptors(DWORD pid) {
    DIR* dir = opendir(("/proc/" + std::to_string(pid) + "/fd").c_str());
    if (!dir) return -1;
    int n = 0;
    while (dirent* e = readdir(dir))
        if (e->d_name[0] != '.') ++n;
    closedir(dir);
    return n;
}

// What each open descriptor of a process refers to, for a failure's message.
std::string DescriptorTargets(DWORD pid) {
    const std::string dir = "/proc/" + std::to_string(pid) + "/fd";
    std::string out;
    DIR* d = opendir(dir.c_str());
    if (!d) return out;
    while (dirent* e = readdir(d)) {
        if (e->d_name[0] == '.') continue;
        char target[512];
        const ssize_t n = readlink((dir + "/" + e->d_name).c_str(), target, sizeof target - 1);
        out += std::string(e->d_name) + " -> " + (n > 0 ? std::string(target, size_t(n)) : "?") + "\n";
    }
    closedir(d);
    return out;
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
    // The service's sweep for ended clients opens the process of every
    // object's owner, and the first open starts the watcher of processes,
    // which stays: a lock names the owner, and the next lock's sweep opens
    // it (left to itself, the sweep runs when the service is idle, at any
    // cycle of a slow run).
    ASSERT_EQ(client.Ask("bind " + ClsidText()), kOk);
    ASSERT_EQ(client.Ask("control 14").substr(0, 13), kOk);
    ASSERT_EQ(client.Ask("lock self 1000").substr(0, 13), kOk);
    ASSERT_EQ(client.Ask("lock self 1000").substr(0, 13), kOk);
    ASSERT_EQ(client.Ask("unlock").substr(0, 13), kOk);
    ASSERT_EQ(client.Ask("release"), "released");
    const long rssBefore = ResidentKb(service);
    const int fdsBefore = Descriptors(service);
    const std::string targetsBefore = DescriptorTargets(service);
    ASSERT_GT(rssBefore, 0);
    ASSERT_GT(fdsBefore, 0);
    for (int i = kWarmUp; i < kCycles; ++i) ASSERT_NO_FATAL_FAILURE(cycle());
    const long rssAfter = ResidentKb(service);
    // The service closes the socket of a released object's connection on
    // its own threads, after the client has been answered: the count is
    // read again until that close has been done (a descriptor lost per
    // cycle would never come back).
    int fdsAfter = Descriptors(service);
    Eventually([&] { return (fdsAfter = Descriptors(service)) <= fdsBefore; }, 15000);

    EXPECT_LE(fdsAfter, fdsBefore) << "descriptors after " << kWarmUp << " cycles: " << fdsBefore << ", after "
                                   << kCycles << ": " << fdsAfter << "\nbefore:\n"
                                   << targetsBefore << "after:\n"
                                   << DescriptorTargets(service);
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
