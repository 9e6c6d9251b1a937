// Sharing one scanner between processes through the exports: a scanner
// daemon serves the device, the test process and helper processes create and
// open it, and their calls are kept apart by the device's API lock and job
// state; a creator that goes away leaves its openers working and unlocked.
#include "export_fixture.h"

#if defined(SCANNERSIM_PROGRAM)
#include "daemon_child.h"
#include "export_helper_process.h"

#include <atomic>
#include <thread>

#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace exporttest;

namespace {

class ExportProcessTest : public ExportTest {
protected:
    void SetUp() override {
        ExportTest::SetUp();
        daemon_ = std::make_unique<simtest::DaemonChild>(SCANNERSIM_PROGRAM, root(), kDaemonSerial,
                                                          std::vector<std::string>{"--sheets", "chart"});
        ASSERT_TRUE(daemon_->ready()) << daemon_->log();
        narrow_path_ = platform::to_utf8(platform::usb_interface_path(0x0F3C, 0x0A21, L"SIMPROC01"));
    }
    void TearDown() override {
        if (device_) lib_->Delete(device_);
        device_ = nullptr;
        daemon_.reset();
        ExportTest::TearDown();
    }
    std::string Id() const { return "usb:0xf3c:0xa21:SIMPROC01"; }
    static constexpr const char* kDaemonSerial = "SIMPROC01";
    std::unique_ptr<simtest::DaemonChild> daemon_;
};

TEST_F(ExportProcessTest, ASecondProcessOpensTheCreatedDeviceAndCannotCreateIt) {
    device_ = lib_->Create(narrow_path_);
    ASSERT_NE(device_, nullptr) << lib_->last();
    {
        Helper list({"list"});
        EXPECT_EQ(list.line(), "list 1 1 " + Id());
    }
    {
        Helper opener({"open-call", Id()});
        EXPECT_EQ(opener.line(), "open 1 0 0");
        EXPECT_EQ(opener.line(), "ability 1 0 0");
        EXPECT_EQ(opener.line(), "light 1 0 0");
        EXPECT_EQ(opener.line(), "close 1 0 0");
    }
    {
        // One creator at a time: the name table exists already.
        Helper second({"create", narrow_path_});
        EXPECT_EQ(second.line(), "create 0 155 2019");
    }
    // The creator still scans after all of it.
    std::vector<Image> sides;
    std::string problem;
    ASSERT_TRUE(ScanTray(*lib_, device_, ScanRequest{}, &sides, &problem)) << problem;
    EXPECT_EQ(sides.size(), 1u);
}

TEST_F(ExportProcessTest, AnOpenersJobKeepsTheCreatorOutAndTheCreatorsDeleteWaitsForIt) {
    device_ = lib_->Create(narrow_path_);
    ASSERT_NE(device_, nullptr) << lib_->last();
    Helper opener({"hold", Id(), "2500"});
    ASSERT_EQ(opener.line(), "open 1 0 0");
    ASSERT_EQ(opener.line(), "startjob 1 0 0");
    auto light = lib_->fn<PFN_ExtGetLightStatus>("ExtGetLightStatus");
    BYTE v = 0;
    EXPECT_FALSE(light(device_, &v));
    EXPECT_EQ(lib_->last(), (Pair{150, 2000}));
    // Delete waits for the other process's job to end, then unregisters.
    const DWORD start = GetTickCount();
    EXPECT_TRUE(lib_->Delete(device_));
    device_ = nullptr;
    EXPECT_GE(GetTickCount() - start, 1000u);
    EXPECT_EQ(opener.line(), "endjob 1 0 0");
    EXPECT_TRUE(lib_->List().empty());
}

struct CreatorExit {
    const char* how;
    bool with_job;
};

class CreatorGone : public ExportProcessTest, public ::testing::WithParamInterface<CreatorExit> {};

TEST_P(CreatorGone, OpenersKeepWorkingCloseReportsNoCreatorAndTheDeviceCanBeCreatedAgain) {
    Helper creator({"create-hold", narrow_path_});
    ASSERT_EQ(creator.line(), "create 1 0 0");
    HMEKDEVICE opener = lib_->Open(Id().c_str());
    ASSERT_NE(opener, nullptr) << lib_->last();
    if (GetParam().with_job) {
        creator.say("job");
        ASSERT_EQ(creator.line(), "job 1 0 0");
    }
    if (std::string(GetParam().how) == "exit") {
        creator.say("exit");
        EXPECT_EQ(creator.wait(), 0);
    } else {
        creator.kill_now();
    }
    // Nothing registers devices any more.
    BOOL ok = FALSE;
    EXPECT_TRUE(lib_->List(&ok).empty());
    EXPECT_TRUE(ok);
    // The opener's handle still reaches the scanner: neither the API lock
    // nor a job of the dead process is left behind.
    auto light = lib_->fn<PFN_ExtGetLightStatus>("ExtGetLightStatus");
    BYTE v = 0;
    EXPECT_TRUE(light(opener, &v)) << lib_->last();
    SCANNERABILITYEX ex{};
    EXPECT_TRUE(lib_->fn<PFN_ExtGetScannerAbilityEx>("ExtGetScannerAbilityEx")(opener, &ex));
    EXPECT_FALSE(lib_->Close(opener));
    EXPECT_EQ(lib_->last(), (Pair{155, 2019}));
    // A new creator registers the scanner afresh.
    device_ = lib_->Create(narrow_path_);
    ASSERT_NE(device_, nullptr) << lib_->last();
    EXPECT_EQ(lib_->List().size(), 1u);
}

INSTANTIATE_TEST_SUITE_P(Exits, CreatorGone,
                         ::testing::Values(CreatorExit{"exit", false}, CreatorExit{"kill", false},
                                           CreatorExit{"kill", true}),
                         [](const auto& info) {
                             return std::string(info.param.how) + (info.param.with_job ? "DuringAJob" : "");
                         });

}  // namespace
#endif

#if defined(SCANNERSIM_PROGRAM)
namespace {

// A process id that certainly belongs to no running process any more.
LONG DeadProcessId() {
    const pid_t pid = fork();  // the child calls nothing but _exit
    if (pid == 0) _exit(0);
    waitpid(pid, nullptr, 0);
    return LONG(pid);
}

// Takes a lock by name as a process would that then died holding it.
struct AbandonedLock {
    AbandonedLock(const std::string& name) {
        taken = lock.Open(name.c_str()) && lock._SeizeControl(5000);
        void* view = nullptr;
        if (taken && holder.Open((name + "_HOLDER").c_str()) && holder.Attach(&view))
            static_cast<API_LOCK_HOLDER_RECORD*>(view)->lLockProcessId = DeadProcessId();
    }
    struct API_LOCK_HOLDER_RECORD {
        volatile LONG lLockProcessId;
        volatile LONG lJobProcessId;
    };
    Event lock;
    SharedMemory holder;
    bool taken = false;
};

std::string RecordName(const std::string& path, size_t offset) {
    char table[OBJECT_NAME_LENGTH];
    BuildNameTableName(table);
    SharedMemory m;
    void* view = nullptr;
    std::string out;
    if (m.Open(table) && m.Attach(&view)) {
        for (const NAME_TABLE_RECORD& r : static_cast<const NAME_TABLE*>(view)->Record)
            if (r.dwInUse && path == r.Identity.szDevicePath)
                out = reinterpret_cast<const char*>(&r) + offset;
        m.Detach();
    }
    return out;
}

// A front-end that closes its handle in the middle of a job (a HAL service
// stopping during a scan) while the creator deletes the device (the
// multi-scanner service stopping with it): the delete holds the
// init/terminate semaphore and waits for the job; the close ends the job
// before it asks for that semaphore, and both return.
TEST_F(ExportProcessTest, ACloseInTheMiddleOfAJobEndsItForTheCreatorsWaitingDelete) {
    device_ = lib_->Create(narrow_path_);
    ASSERT_NE(device_, nullptr) << lib_->last();
    Helper front_end({"scan-hold", Id()});
    ASSERT_EQ(front_end.line(), "open 1 0 0");
    ASSERT_EQ(front_end.line(), "midpage 1 0 0");
    std::atomic<int> deleted{-1};
    std::thread creator([&] { deleted = lib_->Delete(device_) ? 1 : 0; });
    char name[OBJECT_NAME_LENGTH];
    BuildInitTerminateName(name);
    SharedMemory holder;
    void* view = nullptr;
    ASSERT_TRUE(holder.Open((std::string(name) + "_HOLDER").c_str()) && holder.Attach(&view));
    const auto* record = static_cast<const AbandonedLock::API_LOCK_HOLDER_RECORD*>(view);
    EXPECT_TRUE(Eventually([&] { return record->lLockProcessId == LONG(getpid()); }))
        << "the delete never took the init/terminate semaphore";
    front_end.say("close");
    EXPECT_EQ(front_end.line(60000).rfind("close ", 0), 0u);
    creator.join();
    device_ = nullptr;
    EXPECT_EQ(deleted.load(), 1) << lib_->last();
    EXPECT_TRUE(lib_->List().empty());
    holder.Detach();
}

TEST_F(ExportTest, LocksLeftByADeadProcessAreRecoveredInsteadOfLockingTheDeviceForEver) {
    AttachAndCreate();
    {
        AbandonedLock api(RecordName(narrow_path_, offsetof(NAME_TABLE_RECORD, szApiEventName)));
        ASSERT_TRUE(api.taken);
        BYTE v = 0;
        EXPECT_TRUE(lib_->fn<PFN_ExtGetLightStatus>("ExtGetLightStatus")(device_, &v)) << lib_->last();
    }
    {
        char name[OBJECT_NAME_LENGTH];
        BuildInitTerminateName(name);
        AbandonedLock init(name);
        ASSERT_TRUE(init.taken);
        EXPECT_EQ(lib_->List().size(), 1u);
        HMEKDEVICE opener = lib_->Open(Identity().c_str());
        EXPECT_NE(opener, nullptr);
        EXPECT_TRUE(lib_->Close(opener));
    }
}

}  // namespace
#endif
