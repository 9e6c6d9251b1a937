// Sections of buffers made by Create and released unnamed, taken back by the
// next buffer of their name that fits: read as new, never one whose name or
// view is still out, kept only up to the most the process held at once; and,
// like a pool's section, never another account's.
#include <unistd.h>

#include <fstream>
#include <functional>
#include <set>
#include <sstream>
#include <vector>

#include "../spare_sections.h"
#include "raster_fixture.h"

namespace {

using SpareTest = RasterTest;

// The views this process has mapped: each one's range and file (device,
// inode and path).
struct View {
    uintptr_t from = 0, to = 0;
    std::string file;
};
std::vector<View> views() {
    std::vector<View> all;
    std::ifstream maps("/proc/self/maps");
    for (std::string line; std::getline(maps, line);) {
        std::istringstream fields(line);
        View v;
        char dash = 0;
        std::string perms, offset, device, inode, path;
        fields >> std::hex >> v.from >> dash >> v.to >> perms >> offset >> device >> inode >> path;
        v.file = device + " " + inode + " " + path;
        all.push_back(v);
    }
    return all;
}
// The file of the view that holds address ("" when none does).
std::string file_at(const void* address) {
    const auto at = reinterpret_cast<uintptr_t>(address);
    for (const View& v : views())
        if (at >= v.from && at < v.to) return v.file;
    return {};
}
// Whether address lies in a view of the file it lay in before.
bool mapped(const void* address, const std::string& file) { return !file.empty() && file_at(address) == file; }

// A buffer of size bytes made by Create under name, mapped whole; its view.
BYTE* made(ComPtr<IKirnVBuffer>& buffer, LONGLONG size, const wchar_t* name) {
    buffer = nullptr;
    EXPECT_EQ(buffer.CoCreateInstance(CLSID_KirnVBuffer), S_OK);
    Bstr n(name);
    EXPECT_EQ(buffer->Create(size, n.s), S_OK);
    BYTE* p = nullptr;
    EXPECT_EQ(buffer->Map(0, size, &p), S_OK);
    return p;
}

bool all_zero(const BYTE* p, size_t n) {
    for (size_t i = 0; i < n; ++i)
        if (p[i]) return false;
    return true;
}

TEST_F(SpareTest, AReleasedBufferIsTheNextOfItsNameThatFitsAndReadsAsNew) {
    ComPtr<IKirnVBuffer> b;
    BYTE* where = made(b, 300000, L"Grown");
    ASSERT_NE(where, nullptr);
    const std::string file = file_at(where);
    ASSERT_FALSE(file.empty());
    memset(where, 0xAB, 300000);
    b->Unmap(where);
    b = nullptr;
    EXPECT_TRUE(mapped(where, file)) << "kept mapped for the next";

    // Smaller, then larger than the first but inside the room it was made
    // with: the same section each time, its own size, all zeros.
    for (LONGLONG size : {200000LL, 500000LL, 1LL}) {
        SCOPED_TRACE(size);
        BYTE* p = made(b, size, L"Grown");
        EXPECT_EQ(p, where);
        LONGLONG got = 0;
        EXPECT_EQ(b->get_Size(&got), S_OK);
        EXPECT_EQ(got, size);
        EXPECT_TRUE(all_zero(p, size_t(size)));
        BYTE* past = poisoned();
        EXPECT_EQ(b->Map(0, size + 1, &past), E_INVALIDARG);
        EXPECT_EQ(past, nullptr);
        memset(p, 0xCD, size_t(size));
        b->Unmap(p);
        b = nullptr;
    }
    // Another name, or more than it can hold, is another section; a size no
    // section holds still fails.
    ComPtr<IKirnVBuffer> other, larger;
    EXPECT_NE(made(other, 1000, L"Other"), where);
    EXPECT_NE(made(larger, 4000000, L"Grown"), where);
    auto none = make<IKirnVBuffer>(CLSID_KirnVBuffer);
    Bstr n(L"Grown");
    EXPECT_EQ(none->Create(INT64_MAX, n.s), E_INVALIDARG);
    EXPECT_TRUE(mapped(where, file));
}

// What a released buffer left on the section is cleared only when it can be
// seen (a buffer made and never mapped costs no clearing), but however the
// new buffer is first reached, none of it shows.
TEST_F(SpareTest, ATakenBackSectionReadsAsNewHoweverItIsFirstReached) {
    constexpr LONGLONG kSize = 300000;
    struct Case {
        const char* what;
        // The new buffer's bytes, kSize of them, as first reached.
        std::function<const BYTE*(IKirnVBuffer*, ComPtr<IKirnVBuffer>&)> reach;
    } cases[] = {
        {"mapped whole", [](IKirnVBuffer* b, ComPtr<IKirnVBuffer>&) {
             BYTE* p = nullptr;
             EXPECT_EQ(b->Map(0, kSize, &p), S_OK);
             return static_cast<const BYTE*>(p);
         }},
        {"mapped from its middle first", [](IKirnVBuffer* b, ComPtr<IKirnVBuffer>&) {
             BYTE* middle = nullptr;
             EXPECT_EQ(b->Map(kSize / 2, kSize / 2, &middle), S_OK);
             return static_cast<const BYTE*>(middle ? middle - kSize / 2 : nullptr);
         }},
        {"opened by its name", [](IKirnVBuffer* b, ComPtr<IKirnVBuffer>& holder) {
             holder = opened(name_of(b));
             BYTE* p = nullptr;
             EXPECT_EQ(holder->Map(0, kSize, &p), S_OK);
             return static_cast<const BYTE*>(p);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ComPtr<IKirnVBuffer> b;
        BYTE* where = made(b, kSize, L"Stale");
        ASSERT_NE(where, nullptr);
        memset(where, 0xAB, size_t(kSize));
        b->Unmap(where);
        b = nullptr;
        ASSERT_EQ(b.CoCreateInstance(CLSID_KirnVBuffer), S_OK);
        Bstr n(L"Stale");
        ASSERT_EQ(b->Create(kSize, n.s), S_OK);
        ComPtr<IKirnVBuffer> holder;
        const BYTE* p = c.reach(b.Get(), holder);
        ASSERT_NE(p, nullptr);
        EXPECT_TRUE(all_zero(p, size_t(kSize)));
    }
}

TEST_F(SpareTest, ABufferWhoseNameWentOutOrWhoseViewIsLeftIsGivenBack) {
    ComPtr<IKirnVBuffer> b;
    BYTE* named = made(b, 65536, L"Grown");
    const std::string named_file = file_at(named);
    const std::wstring name = name_of(b.Get());
    b->Unmap(named);
    b = nullptr;
    EXPECT_FALSE(mapped(named, named_file));
    opened(name, HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND));

    BYTE* left = made(b, 65536, L"Grown");
    const std::string left_file = file_at(left);
    ASSERT_FALSE(left_file.empty());
    b = nullptr;
    EXPECT_FALSE(mapped(left, left_file));
}

TEST_F(SpareTest, SparesAreKeptUpToTheMostHeldAtOnce) {
    // Buffers of 8 MiB (their pages never touched, so they cost no memory):
    // six at once, more than the least kept.
    constexpr LONGLONG kSize = 8LL << 20;
    constexpr int kCount = 6;
    static_assert(uint64_t(kCount) * kSize > kirnraster::kSpareFloorBytes);
    struct Made {
        std::vector<BYTE*> at;
        std::vector<std::string> files;
    };
    const auto make_all = [](std::vector<ComPtr<IKirnVBuffer>>& buffers, Made& made, int count, LONGLONG size) {
        for (int i = 0; i < count; ++i) {
            buffers.emplace_back();
            auto& b = buffers.back();
            EXPECT_EQ(b.CoCreateInstance(CLSID_KirnVBuffer), S_OK);
            Bstr n(L"Grown");
            EXPECT_EQ(b->Create(size, n.s), S_OK);
            BYTE* p = nullptr;
            EXPECT_EQ(b->Map(0, 1, &p), S_OK);
            b->Unmap(p);
            made.at.push_back(p);
            made.files.push_back(file_at(p));
        }
    };
    const auto kept = [](const Made& made) {
        size_t n = 0;
        for (size_t i = 0; i < made.at.size(); ++i) n += mapped(made.at[i], made.files[i]);
        return n;
    };
    std::vector<ComPtr<IKirnVBuffer>> buffers;
    Made first, again, doubled;
    make_all(buffers, first, kCount, kSize);
    buffers.clear();
    EXPECT_EQ(kept(first), size_t(kCount));
    make_all(buffers, again, kCount, kSize);
    EXPECT_EQ(std::set<std::string>(again.files.begin(), again.files.end()),
              std::set<std::string>(first.files.begin(), first.files.end()))
        << "every one taken back";
    buffers.clear();
    // As many bytes in buffers too large for any of them: each one made gives
    // spares back, so that the sections held never pass what was held at once.
    make_all(buffers, doubled, kCount / 2, 2 * kSize);
    EXPECT_EQ(kept(first), 0u);
    buffers.clear();
    EXPECT_EQ(kept(doubled), size_t(kCount / 2));
}

TEST_F(SpareTest, AReleasedSectionIsNeverTakenBackByAnotherAccount) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to change the child's account";
    // A pool's section (answered by its name) and a spare one (by where its
    // view was).
    for (const char* command : {"pool 65536", "grown 300000"}) {
        SCOPED_TRACE(command);
        RasterChild child;
        ASSERT_TRUE(child.ready());
        ASSERT_EQ(child.ask("direct"), "ok");
        const std::string kept = child.ask(command);
        ASSERT_TRUE(kept.rfind("KirnRasterBlocks", 0) == 0 || kept.rfind("at ", 0) == 0) << kept;
        // The same account takes it back.
        ASSERT_EQ(child.ask(command), kept);
        // The process turned to another account holds it still, and makes
        // another section (or none) rather than hand it over.
        ASSERT_EQ(child.ask("become-nobody"), "ok");
        EXPECT_NE(child.ask(command), kept);
    }
}

}  // namespace
