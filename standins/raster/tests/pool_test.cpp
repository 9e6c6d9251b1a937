// The raster block pool: one layout for every pool on one buffer, the
// cursor's answers, maps confined to the current block, state that a pool in
// another process reads back, and background rasters held as copies.
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <set>
#include <sstream>
#include <vector>

#include "../kept_sections.h"
#include "../pool_layout.h"
#include "raster_fixture.h"

namespace {

using PoolTest = RasterTest;

ComPtr<IKirnRasterBlocks> allocated(LONGLONG block_size, LONG count) {
    ComPtr<IKirnRasterBlocks> pool;
    EXPECT_EQ(pool.CoCreateInstance(CLSID_KirnRasterBlocks), S_OK);
    EXPECT_EQ(pool->Allocate(block_size, count), S_OK);
    return pool;
}

ComPtr<IKirnVBuffer> buffer_of(IKirnRasterBlocks* pool) {
    ComPtr<IKirnVBuffer> b;
    EXPECT_EQ(pool->get_VBuffer(&b), S_OK);
    return b;
}

// The lines of /proc/self/maps: each view's file (device, inode and path)
// and address range.
struct MapsLine {
    std::string file;
    uintptr_t from, to;
};
std::vector<MapsLine> maps_lines() {
    std::vector<MapsLine> lines;
    std::ifstream maps("/proc/self/maps");
    for (std::string line; std::getline(maps, line);) {
        std::istringstream fields(line);
        std::string range, perms, offset, device, inode, path;
        fields >> range >> perms >> offset >> device >> inode >> path;
        const size_t dash = range.find('-');
        lines.push_back({device + " " + inode + " " + path, std::stoull(range.substr(0, dash), nullptr, 16),
                         std::stoull(range.substr(dash + 1), nullptr, 16)});
    }
    return lines;
}
// The file of the view that holds address ("" when none does).
std::string section_file(const void* address) {
    const auto at = reinterpret_cast<uintptr_t>(address);
    for (const MapsLine& l : maps_lines())
        if (at >= l.from && at < l.to) return l.file;
    return {};
}
// How many views of this process map the file.
size_t views_of(const std::string& file) {
    size_t n = 0;
    for (const MapsLine& l : maps_lines()) n += l.file == file;
    return n;
}
// Where block 0 of the pool is mapped in this process.
BYTE* first_block(IKirnRasterBlocks* pool) {
    BYTE* p = nullptr;
    EXPECT_EQ(pool->MoveFirst(), S_OK);
    EXPECT_EQ(pool->MapBlock(0, 1, &p), S_OK);
    if (p) pool->UnmapBlock(p);
    return p;
}

LONGLONG block_offset(IKirnRasterBlocks* pool) {
    LONGLONG offset = -1;
    EXPECT_EQ(pool->get_BlockOffset(&offset), S_OK);
    return offset;
}

TEST_F(PoolTest, TwoPoolsOnOneBufferSeeTheSameBlocksAtTheSameOffsets) {
    auto first = allocated(10000, 3);
    auto buffer = buffer_of(first.Get());
    ASSERT_TRUE(buffer);
    auto second = pool_over(opened(name_of(buffer.Get())).Get());
    LONGLONG size = 0;
    ASSERT_EQ(buffer->get_Size(&size), S_OK);
    LONGLONG previous = -1;
    for (LONG i = 0; i < 3; ++i) {
        ASSERT_EQ(first->Seek(i), S_OK);
        ASSERT_EQ(second->Seek(i), S_OK);
        const LONGLONG offset = block_offset(first.Get());
        EXPECT_EQ(block_offset(second.Get()), offset);
        if (previous >= 0) {
            EXPECT_EQ(offset - previous, 10000);
        }
        previous = offset;
        EXPECT_LE(offset + 10000, size);
        LONGLONG block = 0;
        EXPECT_EQ(second->get_BlockSize(&block), S_OK);
        EXPECT_EQ(block, 10000);
    }
    // Bytes written through a block are where its offset says in the buffer.
    ASSERT_EQ(first->Seek(2), S_OK);
    BYTE* p = nullptr;
    ASSERT_EQ(first->MapBlock(9990, 10, &p), S_OK);
    memcpy(p, "lastbytes!", 10);
    EXPECT_EQ(first->UnmapBlock(p), S_OK);
    EXPECT_EQ(read(buffer.Get(), previous + 9990, 10), "lastbytes!");
}

TEST_F(PoolTest, TheCursorAnswersAsCallersRelyOn) {
    auto pool = allocated(4096, 3);
    struct Step {
        const char* what;
        HRESULT (*op)(IKirnRasterBlocks*);
        HRESULT result;
        LONG block;  // current block afterwards
    } steps[] = {
        {"MoveFirst", [](IKirnRasterBlocks* p) { return p->MoveFirst(); }, S_OK, 0},
        {"MoveNext", [](IKirnRasterBlocks* p) { return p->MoveNext(); }, S_OK, 1},
        {"MoveNext", [](IKirnRasterBlocks* p) { return p->MoveNext(); }, S_OK, 2},
        {"MoveNext past the last", [](IKirnRasterBlocks* p) { return p->MoveNext(); }, S_FALSE, 2},
        {"Seek(1)", [](IKirnRasterBlocks* p) { return p->Seek(1); }, S_OK, 1},
        {"Seek(3)", [](IKirnRasterBlocks* p) { return p->Seek(3); }, E_INVALIDARG, 1},
        {"Seek(-1)", [](IKirnRasterBlocks* p) { return p->Seek(-1); }, E_INVALIDARG, 1},
        {"MoveFirst again", [](IKirnRasterBlocks* p) { return p->MoveFirst(); }, S_OK, 0},
    };
    ASSERT_EQ(pool->MoveFirst(), S_OK);
    const LONGLONG first = block_offset(pool.Get());
    for (const Step& s : steps) {
        EXPECT_EQ(s.op(pool.Get()), s.result) << s.what;
        EXPECT_EQ(block_offset(pool.Get()), first + 4096 * s.block) << s.what;
    }
}

TEST_F(PoolTest, APoolWithoutBlocksMovesNowhereAndMapsNothing) {
    auto empty = allocated(4096, 0);
    auto plain = pool_over(created(50000).Get());
    auto unattached = make<IKirnRasterBlocks>(CLSID_KirnRasterBlocks);
    for (IKirnRasterBlocks* pool : {empty.Get(), plain.Get(), unattached.Get()}) {
        HRESULT hr = pool->MoveFirst();
        EXPECT_TRUE(SUCCEEDED(hr) && hr != S_OK);
        EXPECT_EQ(pool->MoveNext(), S_FALSE);
        BYTE* p = poisoned();
        EXPECT_TRUE(FAILED(pool->MapBlock(0, 1, &p)));
        EXPECT_EQ(p, nullptr);
        LONGLONG filled = -1;
        EXPECT_TRUE(FAILED(pool->get_BytesFilled(&filled)));
    }
}

TEST_F(PoolTest, AHeaderThatReachesOutsideItsBufferIsRefused) {
    auto pool = allocated(1000, 2);
    auto buffer = buffer_of(pool.Get());
    // Claim far more blocks than the buffer holds.
    BYTE* p = nullptr;
    ASSERT_EQ(buffer->Map(0, 64, &p), S_OK);
    uint32_t many = 1000000;
    memcpy(p + 24, &many, sizeof many);
    buffer->Unmap(p);
    auto forged = make<IKirnRasterBlocks>(CLSID_KirnRasterBlocks);
    EXPECT_EQ(forged->putref_VBuffer(buffer.Get()), E_INVALIDARG);
    ComPtr<IKirnVBuffer> none;
    EXPECT_EQ(forged->get_VBuffer(&none), S_OK);
    EXPECT_FALSE(none);
}

TEST_F(PoolTest, MapBlockStaysInsideTheCurrentBlock) {
    auto pool = allocated(5000, 2);
    struct Case {
        LONGLONG offset, size;
        bool ok;
    } cases[] = {{0, 5000, true}, {4999, 1, true}, {1, 5000, false}, {5000, 1, false}, {-1, 2, false}, {0, 0, false}};
    for (const Case& c : cases) {
        BYTE* p = poisoned();
        HRESULT hr = pool->MapBlock(c.offset, c.size, &p);
        EXPECT_EQ(SUCCEEDED(hr), c.ok) << c.offset << " " << c.size;
        EXPECT_EQ(p != nullptr, c.ok) << c.offset << " " << c.size;
        if (p) {
            EXPECT_EQ(pool->UnmapBlock(p), S_OK);
        }
    }
}

// What the server's pool writes, the client's pool reads: per block the bytes
// filled and the descriptor, per pool the level reached.
void expect_filled_block(IKirnRasterBlocks* pool, LONG index, const std::string& text, LONG boundary) {
    ASSERT_EQ(pool->Seek(index), S_OK);
    LONGLONG filled = 0;
    EXPECT_EQ(pool->get_BytesFilled(&filled), S_OK);
    EXPECT_EQ(filled, LONGLONG(text.size()));
    BYTE* p = nullptr;
    ASSERT_EQ(pool->MapBlock(0, LONGLONG(text.size()), &p), S_OK);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(p), text.size()), text);
    pool->UnmapBlock(p);
    auto descriptor = ComPtr<IKirnRasterBlocks>(pool).As<IKirnRasterDescriptor>();
    ASSERT_TRUE(descriptor);
    std::vector<LONG> expected;
    for (int f = 0; f < kirnraster::kDescriptorFieldCount; ++f) expected.push_back(index * 100 + f);
    EXPECT_EQ(descriptor_fields(descriptor.Get()), expected);
    LONG level = 0;
    EXPECT_EQ(pool->get_SessionBoundary(&level), S_OK);
    EXPECT_EQ(level, boundary);
}

TEST_F(PoolTest, APoolInAnotherProcessFillsBlocksThatThisPoolReadsBack) {
    auto pool = allocated(70000, 3);
    RasterChild server;
    ASSERT_TRUE(server.ready());
    ASSERT_EQ(server.ask("open " + platform::to_utf8(name_of(buffer_of(pool.Get()).Get()))), "ok");
    ASSERT_EQ(server.ask("attach"), "ok");
    ASSERT_EQ(pool->Seek(1), S_OK);
    EXPECT_EQ(server.ask("fill 1 second-block 1"), "offset " + std::to_string(block_offset(pool.Get())));
    ASSERT_EQ(pool->Seek(2), S_OK);
    EXPECT_EQ(server.ask("fill 2 third 3"), "offset " + std::to_string(block_offset(pool.Get())));
    expect_filled_block(pool.Get(), 1, "second-block", 3);
    expect_filled_block(pool.Get(), 2, "third", 3);
    // Block 0 was not touched.
    ASSERT_EQ(pool->MoveFirst(), S_OK);
    LONGLONG filled = -1;
    EXPECT_EQ(pool->get_BytesFilled(&filled), S_OK);
    EXPECT_EQ(filled, 0);
    // Bytes filled stays within the block.
    EXPECT_EQ(pool->put_BytesFilled(70001), E_INVALIDARG);
    EXPECT_EQ(pool->put_BytesFilled(-1), E_INVALIDARG);
}

// The HAL server fills its client's blocks a whole block's room at a time,
// pool after pool: it works on copies, so none of the pools' pages comes
// into it, and the bytes it did not write are the pool's own, never what
// it filled into another pool before.
TEST_F(PoolTest, APeerFillsBlocksWithoutMappingTheirPagesAndLeavesTheRestAsItWas) {
    constexpr LONGLONG kBlock = 300000;  // large enough to be filled in a copy
    auto other = allocated(kBlock, 2);
    auto pool = allocated(kBlock, 2);
    ASSERT_EQ(pool->Seek(1), S_OK);
    BYTE* mine = nullptr;
    ASSERT_EQ(pool->MapBlock(0, kBlock, &mine), S_OK);
    memcpy(mine + 150000, "the maker's", 11);
    ASSERT_EQ(pool->UnmapBlock(mine), S_OK);

    RasterChild server;
    ASSERT_TRUE(server.ready());
    const std::string filler(100000, 'B');
    ASSERT_EQ(server.ask("open " + platform::to_utf8(name_of(buffer_of(other.Get()).Get()))), "ok");
    ASSERT_EQ(server.ask("attach"), "ok");
    ASSERT_EQ(server.ask("fill-part 0 " + std::to_string(kBlock) + " " + filler), "ok");
    ASSERT_EQ(server.ask("open " + platform::to_utf8(name_of(buffer_of(pool.Get()).Get()))), "ok");
    ASSERT_EQ(server.ask("attach"), "ok");
    ASSERT_EQ(server.ask("fill-part 1 " + std::to_string(kBlock) + " peer"), "ok");
    EXPECT_LT(std::stol(server.ask("shared-kb")), 64) << "the pools' pages came into the peer";

    ASSERT_EQ(pool->Seek(1), S_OK);
    ASSERT_EQ(pool->MapBlock(0, kBlock, &mine), S_OK);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(mine), 4), "peer");
    EXPECT_EQ(std::string(reinterpret_cast<char*>(mine) + 150000, 11), "the maker's");
    EXPECT_EQ(std::count(mine + 4, mine + 150000, 0), 150000 - 4) << "bytes of another pool, or none of this one's";
    ASSERT_EQ(pool->UnmapBlock(mine), S_OK);
    ASSERT_EQ(other->MoveFirst(), S_OK);
    ASSERT_EQ(other->MapBlock(0, kBlock, &mine), S_OK);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(mine), filler.size()), filler);
    ASSERT_EQ(other->UnmapBlock(mine), S_OK);
}

// A pool's sizes come from its caller: counts and sizes past any job's are
// refused for want of memory before anything is made, while the largest
// pool a real job asks for is made.
TEST_F(PoolTest, APoolPastAnyJobsSizeIsRefusedForWantOfMemory) {
    struct Row {
        LONGLONG block_size;
        LONG count;
        HRESULT hr;
    } rows[] = {
        {1, 10000000, E_OUTOFMEMORY},           // ten million records
        {1, 2147483647, E_OUTOFMEMORY},         // a count read as the largest integer
        {2147483647, 1, E_OUTOFMEMORY},         // one block of two gigabytes
        {4000000, 500, E_OUTOFMEMORY},          // two gigabytes in all
        {65, 20000, E_OUTOFMEMORY},             // more blocks than any job uses
        {524288, 5, S_OK},                      // colour at 600 dpi on the widest sheet
        {65536, 7, S_OK},                       // the collector's own pool
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(std::to_string(r.block_size) + " x " + std::to_string(r.count));
        ComPtr<IKirnRasterBlocks> pool;
        ASSERT_EQ(pool.CoCreateInstance(CLSID_KirnRasterBlocks), S_OK);
        EXPECT_EQ(pool->Allocate(r.block_size, r.count), r.hr);
        EXPECT_EQ(pool->MoveFirst(), r.hr == S_OK ? S_OK : S_FALSE);
    }
}

TEST_F(PoolTest, BackgroundRastersAreCopiedAndHeldBySide) {
    auto pool = allocated(100, 1);
    {
        std::vector<BYTE> front(1000, 0x11), back(10, 0x22);
        ASSERT_EQ(pool->SetFrontBackgroundData(front.data(), LONG(front.size())), S_OK);
        ASSERT_EQ(pool->SetBackBackgroundData(back.data(), LONG(back.size())), S_OK);
        std::fill(front.begin(), front.end(), 0);  // the caller reuses and frees its copy
    }
    struct Side {
        HRESULT (STDMETHODCALLTYPE IKirnRasterBlocks::*data)(BYTE**);
        HRESULT (STDMETHODCALLTYPE IKirnRasterBlocks::*size)(LONG*);
        LONG expected_size;
        BYTE value;
    } sides[] = {{&IKirnRasterBlocks::get_FrontBackgroundData, &IKirnRasterBlocks::get_FrontBackgroundSize, 1000, 0x11},
                 {&IKirnRasterBlocks::get_BackBackgroundData, &IKirnRasterBlocks::get_BackBackgroundSize, 10, 0x22}};
    for (const Side& s : sides) {
        BYTE* data = nullptr;
        LONG size = 0;
        ASSERT_EQ((pool.Get()->*s.data)(&data), S_OK);
        ASSERT_EQ((pool.Get()->*s.size)(&size), S_OK);
        ASSERT_EQ(size, s.expected_size);
        ASSERT_NE(data, nullptr);
        EXPECT_EQ(std::vector<BYTE>(data, data + size), std::vector<BYTE>(size_t(size), s.value));
    }
    // Handing the pool its own copy back keeps the bytes; none clears it.
    BYTE* data = nullptr;
    pool->get_BackBackgroundData(&data);
    EXPECT_EQ(pool->SetBackBackgroundData(data, 10), S_OK);
    pool->get_BackBackgroundData(&data);
    EXPECT_EQ(data[9], 0x22);
    EXPECT_EQ(pool->SetFrontBackgroundData(nullptr, 0), S_OK);
    LONG size = -1;
    pool->get_FrontBackgroundData(&data);
    pool->get_FrontBackgroundSize(&size);
    EXPECT_EQ(data, nullptr);
    EXPECT_EQ(size, 0);
    EXPECT_EQ(pool->SetFrontBackgroundData(nullptr, 5), E_POINTER);
    EXPECT_EQ(pool->SetFrontBackgroundData(data, -1), E_INVALIDARG);
}

TEST_F(PoolTest, ThePoolDescribesItsCurrentBlockAndKeepsOneMetaData) {
    auto pool = allocated(100, 2);
    auto descriptor = pool.As<IKirnRasterDescriptor>();
    ASSERT_TRUE(descriptor);
    Bstr meta(L"<Operation/>");
    ASSERT_EQ(descriptor->put_MetaData(meta.s), S_OK);
    for (LONG i = 0; i < 2; ++i) {
        ASSERT_EQ(pool->Seek(i), S_OK);
        ASSERT_EQ(descriptor->put_Page(10 + i), S_OK);
        ASSERT_EQ(descriptor->put_SessionBoundary(1 + i), S_OK);
    }
    ASSERT_EQ(pool->put_SessionBoundary(6), S_OK);
    for (LONG i = 0; i < 2; ++i) {
        ASSERT_EQ(pool->Seek(i), S_OK);
        LONG page = 0, block_level = 0, pool_level = 0;
        EXPECT_EQ(descriptor->get_Page(&page), S_OK);
        EXPECT_EQ(descriptor->get_SessionBoundary(&block_level), S_OK);
        EXPECT_EQ(pool->get_SessionBoundary(&pool_level), S_OK);
        EXPECT_EQ(page, 10 + i);
        EXPECT_EQ(block_level, 1 + i);
        EXPECT_EQ(pool_level, 6);
        BSTR text = nullptr;
        EXPECT_EQ(descriptor->get_MetaData(&text), S_OK);
        EXPECT_STREQ(text, L"<Operation/>");
        SysFreeString(text);
    }
}

TEST_F(PoolTest, AReleasedPoolsSectionIsTheNextPoolsOfItsSizeMappedAsItWasAndReadsAsNew) {
    std::wstring name;
    BYTE* where = nullptr;
    std::string file;
    const auto use = [](IKirnRasterBlocks* pool) {
        // A block filled and described, the pool's level set: none of it may
        // reach the next pool on the section.
        ASSERT_EQ(pool->Seek(3), S_OK);
        BYTE* p = nullptr;
        ASSERT_EQ(pool->MapBlock(0, 4, &p), S_OK);
        memcpy(p, "used", 4);
        pool->UnmapBlock(p);
        ASSERT_EQ(pool->put_BytesFilled(4), S_OK);
        ComPtr<IKirnRasterDescriptor> block;
        ASSERT_EQ(pool->QueryInterface(IID_PPV_ARGS(&block)), S_OK);
        ASSERT_EQ(block->put_Page(7), S_OK);
        ASSERT_EQ(pool->put_SessionBoundary(5), S_OK);
    };
    {
        auto pool = allocated(65536, 7);
        name = name_of(buffer_of(pool.Get()).Get());
        where = first_block(pool.Get());
        file = section_file(where);
        ASSERT_FALSE(file.empty());
        ASSERT_EQ(views_of(file), 1u);
        ASSERT_NO_FATAL_FAILURE(use(pool.Get()));
    }
    // The section outlives its pool, still mapped once, for the next.
    EXPECT_EQ(views_of(file), 1u);
    for (int i = 0; i < 50; ++i) {
        SCOPED_TRACE(i);
        auto pool = allocated(65536, 7);
        EXPECT_EQ(name_of(buffer_of(pool.Get()).Get()), name);
        EXPECT_EQ(first_block(pool.Get()), where) << "mapped where it was, not mapped again";
        EXPECT_EQ(views_of(file), 1u);
        for (LONG b = 0; b < 7; ++b) {
            ASSERT_EQ(pool->Seek(b), S_OK);
            LONGLONG filled = -1;
            EXPECT_EQ(pool->get_BytesFilled(&filled), S_OK);
            EXPECT_EQ(filled, 0);
            EXPECT_EQ(descriptor_fields(pool.As<IKirnRasterDescriptor>().Get()),
                      std::vector<LONG>(kirnraster::kDescriptorFieldCount, 0));
        }
        LONG level = -1;
        EXPECT_EQ(pool->get_SessionBoundary(&level), S_OK);
        EXPECT_EQ(level, 0);
        ASSERT_NO_FATAL_FAILURE(use(pool.Get()));
    }
    // Another size, or the same section while its pool lives, is another
    // section; a buffer made by its own Create is never one of them.
    auto kept = allocated(65536, 7);
    auto other = allocated(65536, 7);
    auto smaller = allocated(65536, 6);
    auto own = created(65536 * 7 + 4096);
    EXPECT_EQ(name_of(buffer_of(kept.Get()).Get()), name);
    EXPECT_NE(name_of(buffer_of(other.Get()).Get()), name);
    EXPECT_NE(name_of(buffer_of(smaller.Get()).Get()), name);
    EXPECT_NE(name_of(own.Get()), name);
    const std::wstring own_name = name_of(own.Get());
    own = nullptr;
    opened(own_name, HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND));
}

TEST_F(PoolTest, ReleasedSectionsAreKeptUpToTheMostThePoolsHeldAtOnce) {
    // Pools of 8 MiB blocks (their pages are never touched, so they cost no
    // memory): twelve at once, more than the least kept, as a side at a high
    // resolution needs.
    constexpr LONGLONG kBlock = 8LL << 20;
    constexpr int kPools = 12;
    static_assert(uint64_t(kPools) * kBlock > kirnraster::kKeptSectionFloorBytes);
    struct Made {
        std::vector<std::string> files;
        std::vector<std::wstring> names;
        size_t mapped() const {
            size_t n = 0;
            for (const auto& f : files) n += views_of(f) != 0;
            return n;
        }
    };
    const auto make = [](std::vector<ComPtr<IKirnRasterBlocks>>& pools, Made& made, int count, LONG blocks) {
        for (int i = 0; i < count; ++i) {
            pools.push_back(allocated(kBlock, blocks));
            made.files.push_back(section_file(first_block(pools.back().Get())));
            made.names.push_back(name_of(buffer_of(pools.back().Get()).Get()));
            ASSERT_FALSE(made.files.back().empty());
        }
    };
    std::vector<ComPtr<IKirnRasterBlocks>> pools;
    Made single;
    ASSERT_NO_FATAL_FAILURE(make(pools, single, kPools, 1));
    pools.clear();
    // Every released section is kept: together they are no more than the
    // pools held at once.
    EXPECT_EQ(single.mapped(), size_t(kPools));
    // The same again takes them back, making none.
    ASSERT_NO_FATAL_FAILURE(make(pools, single, kPools, 1));
    EXPECT_EQ(std::set<std::wstring>(single.names.begin(), single.names.end()).size(), size_t(kPools));
    pools.clear();
    // Pools of another size as large in all: each one made gives kept
    // sections back, so that the sections held never pass what the pools
    // held at once; those given back go with their names.
    Made doubled;
    ASSERT_NO_FATAL_FAILURE(make(pools, doubled, kPools / 2, 2));
    EXPECT_EQ(single.mapped(), 0u);
    for (int i = 0; i < kPools; ++i) opened(single.names[i], HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND));
    pools.clear();
    EXPECT_EQ(doubled.mapped(), size_t(kPools / 2));
    // Taken back newest first.
    auto next = allocated(kBlock, 2);
    EXPECT_EQ(name_of(buffer_of(next.Get()).Get()), doubled.names.back());
}

// Another account never takes a released pool section back: see spare_test.cpp.

}  // namespace
