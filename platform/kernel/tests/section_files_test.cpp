// A section's file is its maker's, in a folder every account shares: what
// the maker does to it (a link in its place, another name for another file,
// another owner, cutting it short under a view) never makes a process that
// maps the section write elsewhere or end of a bus error.
#include <platform/windows.h>
#include <platform/sections.h>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <cstring>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "../namespace.h"
#include "test_root.h"

namespace ns = platform::ns;

namespace {

class SectionFiles : public RootedTest {
protected:
    // A section any account may map and write (its file open to all), as a
    // service's client's pool is.
    HANDLE OpenToAll(const wchar_t* name, DWORD size) {
        SECURITY_DESCRIPTOR sd;
        InitializeSecurityDescriptor(&sd, SECURITY_DESCRIPTOR_REVISION);
        SetSecurityDescriptorDacl(&sd, TRUE, nullptr, FALSE);
        SECURITY_ATTRIBUTES sa{sizeof sa, &sd, FALSE};
        return CreateFileMappingW(INVALID_HANDLE_VALUE, &sa, PAGE_READWRITE, 0, size, name);
    }
    // The backing file of the section made under name.
    static std::string FileOf(const std::string& name) {
        ns::Table* t = ns::table();
        for (uint32_t i = 0; i < t->entry_high_water; ++i) {
            const ns::Entry& e = t->entries[i];
            if (e.kind == ns::Kind::Mapping && std::string(e.name, e.name_len) == name)
                return ns::mapping_path(t, e.map_id);
        }
        return {};
    }
    static std::string Slurp(const std::string& path) {
        std::ifstream in(path, std::ios::binary);
        std::stringstream all;
        all << in.rdbuf();
        return all.str();
    }
};

TEST_F(SectionFiles, AFileThatIsNotTheSectionsOwnIsNeverMappedReadOrWritten) {
    const std::string secret = root() + "/secret";
    std::ofstream(secret) << "root's own";
    ASSERT_EQ(chmod(secret.c_str(), 0600), 0);
    struct Case {
        const char* what;
        std::function<void(const std::string& file)> tamper;
        DWORD error;
    };
    const std::vector<Case> cases = {
        {"a link to a file only root may write",
         [&](const std::string& f) { ASSERT_EQ(unlink(f.c_str()), 0); ASSERT_EQ(symlink(secret.c_str(), f.c_str()), 0); },
         ERROR_ACCESS_DENIED},
        {"a second name of another file",
         [&](const std::string& f) {
             const std::string other = f + ".other";
             const int fd = open(other.c_str(), O_CREAT | O_EXCL | O_RDWR, 0600);
             ASSERT_GE(fd, 0);
             ASSERT_EQ(ftruncate(fd, 65536), 0);
             close(fd);
             ASSERT_EQ(unlink(f.c_str()), 0);
             ASSERT_EQ(link(other.c_str(), f.c_str()), 0);
         },
         ERROR_ACCESS_DENIED},
        {"a file of another account", [](const std::string& f) { ASSERT_EQ(chown(f.c_str(), 65534, 65534), 0); },
         ERROR_ACCESS_DENIED},
        {"a named pipe",
         [](const std::string& f) { ASSERT_EQ(unlink(f.c_str()), 0); ASSERT_EQ(mkfifo(f.c_str(), 0666), 0); },
         ERROR_ACCESS_DENIED},
        {"the file cut short", [](const std::string& f) { ASSERT_EQ(truncate(f.c_str(), 100), 0); },
         ERROR_FILE_INVALID},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string name = "Tampered" + std::to_string(n++);
        HANDLE m = OpenToAll(std::wstring(name.begin(), name.end()).c_str(), 8192);
        ASSERT_NE(m, nullptr);
        const std::string file = FileOf(name);
        ASSERT_FALSE(file.empty());
        c.tamper(file);
        SetLastError(0);
        EXPECT_EQ(MapViewOfFile(m, FILE_MAP_WRITE, 0, 0, 0), nullptr);
        EXPECT_EQ(GetLastError(), c.error);
        EXPECT_EQ(MapViewOfFile(m, FILE_MAP_READ, 0, 0, 4096), nullptr);
        EXPECT_EQ(GetLastError(), c.error);
        char bytes[64];
        memset(bytes, 'w', sizeof bytes);
        EXPECT_FALSE(platform::WriteSectionBytes(m, 0, bytes, sizeof bytes));
        EXPECT_EQ(GetLastError(), c.error);
        EXPECT_FALSE(platform::ReadSectionBytes(m, 0, bytes, sizeof bytes));
        CloseHandle(m);
        unlink((file + ".other").c_str());
        unlink(file.c_str());
    }
    EXPECT_EQ(Slurp(secret), "root's own");
}

// The view's user learns that its pages went; the process goes on, and the
// section gives no further view or bytes.
TEST_F(SectionFiles, AViewOfASectionCutShortUnderItFailsItsUserAndTheProcessGoesOn) {
    const DWORD size = 5 * 4096;
    HANDLE cut = OpenToAll(L"Local\\Cut", size);
    HANDLE kept = OpenToAll(L"Local\\Kept", size);
    ASSERT_TRUE(cut && kept);
    auto* view = static_cast<char*>(MapViewOfFile(cut, FILE_MAP_WRITE, 0, 0, 0));
    auto* other = static_cast<char*>(MapViewOfFile(kept, FILE_MAP_WRITE, 0, 0, 0));
    ASSERT_TRUE(view && other);
    strcpy(view, "before");
    strcpy(other, "still here");
    EXPECT_FALSE(platform::IsSectionViewLost(view));
    ASSERT_EQ(truncate(FileOf("Cut").c_str(), 0), 0);

    // Written and read past the new end, as a service fills a client's pool.
    memset(view, 'x', size);
    long sum = 0;
    for (DWORD i = 0; i < size; ++i) sum += view[i];
    EXPECT_TRUE(platform::IsSectionViewLost(view));
    EXPECT_TRUE(platform::IsSectionViewLost(view + size - 1));
    EXPECT_EQ(sum, long('x') * size) << "the view stays usable memory of the process";
    EXPECT_FALSE(platform::IsSectionViewLost(other));
    EXPECT_STREQ(other, "still here");

    SetLastError(0);
    EXPECT_EQ(MapViewOfFile(cut, FILE_MAP_READ, 0, 0, 0), nullptr);
    EXPECT_EQ(GetLastError(), DWORD(ERROR_FILE_INVALID));
    char back[8];
    EXPECT_FALSE(platform::ReadSectionBytes(cut, 0, back, sizeof back));
    EXPECT_EQ(GetLastError(), DWORD(ERROR_FILE_INVALID));
    EXPECT_TRUE(UnmapViewOfFile(view));
    EXPECT_TRUE(UnmapViewOfFile(other));
    CloseHandle(cut);
    CloseHandle(kept);
}

// A bus error in memory that is no watched view still ends the process as
// it did, and a view that is unmapped is no longer watched.
TEST_F(SectionFiles, ABusErrorOutsideAWatchedViewStillEndsTheProcess) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    // The sanitizer's own handler comes before this one and reports the
    // fault as an error of the process, which fails the run.
    GTEST_SKIP() << "a sanitizer reports the bus error itself";
#endif
    HANDLE m = OpenToAll(L"Local\\Watched", 4096);
    ASSERT_NE(m, nullptr);
    void* watched = MapViewOfFile(m, FILE_MAP_WRITE, 0, 0, 0);
    ASSERT_NE(watched, nullptr);
    const std::string path = root() + "/plain";
    EXPECT_EXIT(
        {
            const int fd = open(path.c_str(), O_CREAT | O_RDWR, 0600);
            if (fd < 0 || ftruncate(fd, 8192) != 0) _exit(3);
            auto* p = static_cast<volatile char*>(mmap(nullptr, 8192, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0));
            if (p == MAP_FAILED || ftruncate(fd, 0) != 0) _exit(4);
            p[4096] = 1;
            _exit(0);
        },
        ::testing::KilledBySignal(SIGBUS), "");
    UnmapViewOfFile(watched);
    CloseHandle(m);
}

}  // namespace
