// Operating-system wrappers: the cross-process lock, named shared memory,
// the ring buffer, version codes and the bounded string functions.
#include "engine_test_root.h"

#include "batch_scan_thread.h"
#include "oswrap.h"

#include <sys/mman.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstddef>
#include <cstring>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace {
std::string unique_name(const char* base) {
    return std::string(base) + "_" + std::to_string(GetCurrentProcessId()) + "_" + std::to_string(GetTickCount());
}
class OsWrapTest : public EngineRootedTest {};
}  // namespace

TEST_F(OsWrapTest, LockIsCreatedOnceAndOpenedByOthers) {
    std::string name = unique_name("Paxline 4820_TEST_LOCK");
    Event creator, opener;
    ASSERT_TRUE(creator.Create(name.c_str()));
    ASSERT_TRUE(opener.Create(name.c_str()));  // the name exists: falls back to opening it
    EXPECT_FALSE(opener.Create(name.c_str()));
    BYTE s = 0;
    DWORD l = 0, i = 0;
    opener.GetError(&s, &l, &i, nullptr);
    EXPECT_EQ(s, 251);
    EXPECT_EQ(l, 2999u);
    EXPECT_EQ(i, 62u);

    ASSERT_TRUE(creator._SeizeControl());
    EXPECT_FALSE(opener._SeizeControl(200));  // held elsewhere: a time-out, not an error
    opener.GetError(nullptr, nullptr, &i, nullptr);
    EXPECT_EQ(i, 62u);  // the record is that of the earlier failure, unchanged
    ASSERT_TRUE(creator._ReleaseControl());
    EXPECT_TRUE(opener._SeizeControl(5000));
    EXPECT_TRUE(opener._ReleaseControl());
}

TEST_F(OsWrapTest, TimedSeizeWaitsAtLeastItsTimeout) {
    std::string name = unique_name("Paxline 4820_TEST_WAIT");
    Event a, b;
    ASSERT_TRUE(a.Create(name.c_str()));
    ASSERT_TRUE(b.Open(name.c_str()));
    ASSERT_TRUE(a._SeizeControl());
    DWORD start = GetTickCount();
    EXPECT_FALSE(b._SeizeControl(500));
    EXPECT_GE(GetTickCount() - start, 450u);
    a._ReleaseControl();
}

TEST_F(OsWrapTest, LockUsedBeforeCreationFails) {
    Event ev;
    struct Case {
        BOOL result;
        const char* text;
    };
    const Case cases[] = {
        {ev._SeizeControl(), "at Event::_SeizeControl(),if(!m_bFlowControl_CreateOrOpen)"},
        {ev._SeizeControl(10), "at Event::_SeizeControl(DWORD dwMilliseconds),if(!m_bFlowControl_CreateOrOpen)"},
        {ev._ReleaseControl(), "at Event::_ReleaseControl(),if(!m_bFlowControl_CreateOrOpen)"},
    };
    for (const Case& c : cases) {
        EXPECT_FALSE(c.result);
    }
    char text[ERROR_DESCRIPTION_MAXLENGTH];
    ev.GetError(nullptr, nullptr, nullptr, text);
    EXPECT_STREQ(text, cases[2].text);
    EXPECT_FALSE(ev.Open(unique_name("Paxline 4820_MISSING").c_str()));
    DWORD i = 0;
    ev.GetError(nullptr, nullptr, &i, nullptr);
    EXPECT_EQ(i, 1u);
}

TEST_F(OsWrapTest, SharedMemoryIsCreatedExclusivelyAndSeenByOpeners) {
    std::string name = unique_name("Paxline 4820_TEST_GMEM");
    SharedMemory creator, second, opener;
    ASSERT_TRUE(creator.Create(name.c_str(), 962));
    EXPECT_FALSE(second.Create(name.c_str(), 962));
    DWORD i = 0;
    second.GetError(nullptr, nullptr, &i, nullptr);
    EXPECT_EQ(i, 58u);
    void* a = nullptr;
    void* b = nullptr;
    ASSERT_TRUE(creator.Attach(&a));
    ASSERT_TRUE(opener.Open(name.c_str()));
    ASSERT_TRUE(opener.Attach(&b));
    static_cast<char*>(a)[961] = 0x5A;
    EXPECT_EQ(static_cast<char*>(b)[961], 0x5A);
    EXPECT_EQ(static_cast<char*>(b)[0], 0);  // zero at creation
    EXPECT_TRUE(opener.Detach());
    EXPECT_TRUE(opener.Close());
    EXPECT_TRUE(creator.Detach());
    EXPECT_TRUE(creator.Close());
    // The last handle is gone: so is the name.
    SharedMemory late;
    EXPECT_FALSE(late.Open(name.c_str()));
    EXPECT_TRUE(late.Create(name.c_str(), 962));
}

TEST_F(OsWrapTest, RingOfTwoBlocksTheThirdPushUntilAPop) {
    CirBuf ring;
    ASSERT_TRUE(ring.Init(4, 2));
    int a = 1, b = 2, c = 3;
    ASSERT_TRUE(ring.Push(&a, 4));
    ASSERT_TRUE(ring.Push(&b, 4));
    // The pop is announced before it starts: a push that got through
    // without it would see no announcement.
    std::atomic<bool> popping{false}, pushed{false}, pushed_after_pop{false};
    std::thread producer([&] {
        ring.Push(&c, 4);
        pushed_after_pop = popping.load();
        pushed = true;
    });
    int out = 0;
    popping = true;
    ASSERT_TRUE(ring.Pop(&out, 4));
    EXPECT_EQ(out, 1);
    producer.join();
    EXPECT_TRUE(pushed.load());
    EXPECT_TRUE(pushed_after_pop.load());
    ASSERT_TRUE(ring.Pop(&out, 4));
    EXPECT_EQ(out, 2);
    ASSERT_TRUE(ring.Pop(&out, 4));
    EXPECT_EQ(out, 3);

    std::atomic<bool> popped{false};
    std::thread consumer([&] {
        int v = 0;
        ring.Pop(&v, 4);
        popped = true;
    });
    Sleep(50);
    ring.Unblock();
    consumer.join();
    EXPECT_TRUE(popped.load());
    ASSERT_TRUE(ring.Reset());
    ASSERT_TRUE(ring.Push(&a, 4));
    ASSERT_TRUE(ring.Pop(&out, 4));
    EXPECT_EQ(out, 1);
}

// A scan's transfer ring gives its memory back when it goes, even after a
// larger buffer went back to the heap before it (as a finished scan's page
// store does), when the heap would keep blocks of the ring's size for itself.
TEST_F(OsWrapTest, ADestroyedRingLeavesNoneOfItsLargeItemsMapped) {
    static BYTE* volatile earlier;
    earlier = new BYTE[8 << 20];
    delete[] earlier;
    const DWORD item = 260 * 1024, count = 4;
    CirBuf ring;
    ASSERT_TRUE(ring.Init(item, count));
    std::vector<BYTE*> items;
    for (DWORD i = 0; i < count; ++i) {
        BYTE* p = ring.BeginPush();
        ASSERT_NE(p, nullptr);
        memset(p, 0x5A, item);
        ring.EndPush();
        items.push_back(p);
        ASSERT_EQ(ring.BeginPop(), p);
        ring.EndPop();
    }
    ring.Destroy();
    const size_t page = size_t(sysconf(_SC_PAGESIZE));
    for (BYTE* p : items) {
        unsigned char present = 0;
        BYTE* first = reinterpret_cast<BYTE*>((reinterpret_cast<uintptr_t>(p) + page - 1) / page * page);
        errno = 0;
        EXPECT_NE(mincore(first, page, &present), 0);
        EXPECT_EQ(errno, ENOMEM);
    }
}

// Items come out in the order they went in however deep the ring runs, no
// two items in flight share memory, and a ring whose popping side keeps up
// works in as many items as were ever in flight at once: the others are
// never touched, so their pages are never brought in.
TEST_F(OsWrapTest, ARingWorksInTheItemsInFlightAndKeepsTheirOrder) {
    const DWORD item = 256 * 1024, count = 8;
    const size_t page = size_t(sysconf(_SC_PAGESIZE));
    struct Case {
        const char* what;
        std::vector<int> depths;  // items pushed before the ring is drained, round by round
        size_t touched;
    };
    for (const Case& c : {Case{"one at a time", {1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1}, 1},
                          Case{"two deep", {2, 1, 2, 2, 1, 2, 2, 2, 1, 2}, 2},
                          Case{"deeper once", {1, 1, 5, 1, 2, 1, 1, 3, 1, 1, 1, 1, 1}, 5},
                          Case{"full", {8, 3, 8, 1}, 8}}) {
        CirBuf ring;
        ASSERT_TRUE(ring.Init(item, count)) << c.what;
        std::set<BYTE*> used;
        int next_in = 0, next_out = 0;
        for (int depth : c.depths) {
            std::set<BYTE*> in_flight;
            for (int i = 0; i < depth; ++i) {
                BYTE* p = ring.BeginPush();
                ASSERT_NE(p, nullptr) << c.what;
                EXPECT_TRUE(in_flight.insert(p).second) << c.what << ": an item in flight handed out again";
                memset(p, 0, item);
                memcpy(p, &next_in, sizeof next_in);
                ++next_in;
                ring.EndPush();
                used.insert(p);
            }
            // A push given back leaves the ring as it was.
            if (depth < int(count)) {
                ASSERT_NE(ring.BeginPush(), nullptr) << c.what;
                ring.CancelPush();
            }
            for (int i = 0; i < depth; ++i) {
                const BYTE* p = ring.BeginPop();
                ASSERT_NE(p, nullptr) << c.what;
                int v = -1;
                memcpy(&v, p, sizeof v);
                EXPECT_EQ(v, next_out++) << c.what;
                ring.EndPop();
            }
        }
        EXPECT_EQ(used.size(), c.touched) << c.what;
        // Only the items used hold pages: the others were never written.
        size_t resident = 0;
        for (DWORD i = 0; i < count; ++i) {
            BYTE* p = ring.BeginPush();
            ASSERT_NE(p, nullptr);
            BYTE* first = reinterpret_cast<BYTE*>((reinterpret_cast<uintptr_t>(p) + page - 1) / page * page);
            unsigned char present = 0;
            ASSERT_EQ(mincore(first, page, &present), 0);
            if (present & 1) ++resident;
            EXPECT_EQ(used.count(p) != 0, (present & 1) != 0) << c.what;
            ring.EndPush();
        }
        EXPECT_EQ(resident, c.touched) << c.what;
    }
}

// Each page of a scan has a read thread of its own; its data ring is the
// one the last page's thread left when the items fit, so that page after
// page reads into memory already mapped, and a new one when they do not.
TEST_F(OsWrapTest, APagesReadThreadTakesOverTheLastOnesRingWhenItsItemsFit) {
    // The engine is only kept by Create, for the thread Start would run.
    alignas(std::max_align_t) static BYTE engine_stand_in[64];
    MAINBOARD_VU50* const engine = reinterpret_cast<MAINBOARD_VU50*>(engine_stand_in);
    BatchScanThread first;
    ASSERT_TRUE(first.Create(engine, 4, 1024, 3));
    std::unique_ptr<CirBuf> ring = first.TakeDataRing();
    ASSERT_TRUE(ring);
    CirBuf* const kept = ring.get();
    struct Case {
        const char* what;
        DWORD lines, count;
        bool same;
    };
    for (const Case& c : {Case{"the same items", 4, 3, true}, Case{"longer chunks", 8, 3, false},
                          Case{"more items", 4, 5, false}}) {
        BatchScanThread next;
        std::unique_ptr<CirBuf> spare = std::make_unique<CirBuf>();
        if (!ring) {
            ASSERT_TRUE(spare->Init(4 * 1024, 3));
        }
        // Told apart by instance: a ring that does not fit goes before the
        // new one is made, which may then lie where it lay.
        const DWORD offered = ring ? ring->GetInstance() : spare->GetInstance();
        ASSERT_TRUE(next.Create(engine, c.lines, 1024, c.count, ring ? std::move(ring) : std::move(spare))) << c.what;
        std::unique_ptr<CirBuf> taken = next.TakeDataRing();
        ASSERT_TRUE(taken) << c.what;
        EXPECT_EQ(taken->GetInstance() == offered, c.same) << c.what;
        EXPECT_EQ(taken->GetItemSize(), c.lines * 1024) << c.what;
        EXPECT_EQ(taken->GetItemCount(), c.count) << c.what;
        if (c.same) {
            EXPECT_EQ(taken.get(), kept);
        }
    }
}

// A job's first page runs on a single page's ring and its other sheets on
// a continuous batch's: each kind is kept for the next thread of its kind,
// and a ring of another item size is let go before a new one is made.
TEST_F(OsWrapTest, KeptRingsServeTheNextThreadOfTheirLengthAndGoWhenTheItemSizeChanges) {
    auto ring = [](DWORD size, DWORD count) {
        auto r = std::make_unique<CirBuf>();
        EXPECT_TRUE(r->Init(size, count));
        return r;
    };
    SpareDataRings spares;
    EXPECT_EQ(spares.Take(4096, 10), nullptr);
    std::unique_ptr<CirBuf> page = ring(4096, 10), batch = ring(4096, 100);
    CirBuf* const page_ring = page.get();
    CirBuf* const batch_ring = batch.get();
    // Job after job: the first page's thread, then the batch's.
    spares.Keep(std::move(batch));
    for (int job = 0; job < 3; ++job) {
        std::unique_ptr<CirBuf> p = job == 0 ? std::move(page) : spares.Take(4096, 10);
        ASSERT_EQ(p.get(), page_ring) << "job " << job;
        spares.Keep(std::move(p));
        std::unique_ptr<CirBuf> b = spares.Take(4096, 100);
        ASSERT_EQ(b.get(), batch_ring) << "job " << job;
        spares.Keep(std::move(b));
    }
    // A third length takes the place of the one kept first.
    std::unique_ptr<CirBuf> third = ring(4096, 20);
    CirBuf* const third_ring = third.get();
    spares.Keep(std::move(third));
    EXPECT_EQ(spares.Take(4096, 10), nullptr);
    EXPECT_EQ(spares.Take(4096, 20).get(), third_ring);
    // Another resolution: nothing fits, and nothing of the old size is left
    // for later.
    spares.Keep(ring(4096, 10));
    EXPECT_EQ(spares.Take(8192, 100), nullptr);
    EXPECT_EQ(spares.Take(4096, 10), nullptr);
    EXPECT_EQ(spares.Take(4096, 100), nullptr);
    spares.Keep(ring(8192, 10));
    spares.Free();
    EXPECT_EQ(spares.Take(8192, 10), nullptr);
}

TEST_F(OsWrapTest, RingInstancesAreNumberedInOrder) {
    CirBuf a, b;
    ASSERT_TRUE(a.Init(8, 1));
    ASSERT_TRUE(b.Init(8, 1));
    EXPECT_EQ(b.GetInstance(), a.GetInstance() + 1);
}

TEST(EngineWindowsVersion, CodesFollowTheVersionTable) {
    struct Row {
        DWORD platform, major, minor;
        int code;
    };
    const Row rows[] = {{1, 4, 0, 0}, {1, 4, 10, 1}, {1, 4, 90, 2}, {2, 3, 51, 3}, {2, 4, 0, 4}, {2, 5, 0, 5},
                        {2, 5, 1, 6}, {2, 5, 2, 8},  {2, 6, 0, 9},  {2, 6, 1, 12}, {2, 10, 0, 12}};
    for (const Row& r : rows) EXPECT_EQ(WindowsAPI::WindowsVersionCode(r.platform, r.major, r.minor), r.code);
    int code = 0;
    ASSERT_TRUE(WindowsAPI::GetWindowsVersion(&code));
    EXPECT_EQ(code, 12);
    WindowsAPI::SetCachedWindowsVersion(4);
    ASSERT_TRUE(WindowsAPI::GetWindowsVersion(&code));
    EXPECT_EQ(code, 4);
    WindowsAPI::SetCachedWindowsVersion(-1);
}

TEST(EngineStrings, BoundedCopyAndFormat) {
    char buf[8];
    EXPECT_TRUE(CopyBounded(buf, sizeof(buf), "1234567"));
    EXPECT_STREQ(buf, "1234567");
    EXPECT_FALSE(CopyBounded(buf, sizeof(buf), "12345678"));
    EXPECT_STREQ(buf, "1234567");
    EXPECT_TRUE(FormatBounded(buf, sizeof(buf), "%s_%u", "ab", 12u));
    EXPECT_STREQ(buf, "ab_12");
    EXPECT_FALSE(FormatBounded(buf, sizeof(buf), "%s", "abcdefghij"));
    EXPECT_EQ(buf[7], 0);

    struct Row {
        size_t size;
        const char* text;
        HRESULT result;
    };
    const Row rows[] = {{0, "x", E_INVALIDARG},
                        {0x80000000u, "x", E_INVALIDARG},
                        {8, "1234567", S_OK},
                        {8, "12345678", STRSAFE_E_INSUFFICIENT_BUFFER},
                        {8, "", S_OK}};
    for (const Row& r : rows) {
        char out[8] = {};
        EXPECT_EQ(FormatChecked(out, r.size, "%s", r.text), r.result) << r.text;
        if (r.size && r.size < 0x80000000u) {
            EXPECT_EQ(out[7], 0);
        }
    }
}
