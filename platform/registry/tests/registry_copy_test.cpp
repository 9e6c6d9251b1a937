// The copy of the registry that other accounts read: a change is in it once
// the write returns, a write that changes nothing leaves it alone, and a
// registration script's keys appear together, copied once at the script's end.
#include <platform/registrar.h>
#include <platform/windows.h>

#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "child_process.h"
#include "test_root.h"

namespace {

class RegistryCopy : public RootedTest {
protected:
    void SetUp() override {
        RootedTest::SetUp();
        if (geteuid() != 0) GTEST_SKIP() << "needs root to read as another account";
        ASSERT_EQ(chmod(root().c_str(), 0755), 0);
        // The first write also makes the copy a new root lacks.
        ASSERT_EQ(SetDword(L"Software\\CopyTest", L"Start", 1), ERROR_SUCCESS);
        watch_ = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
        ASSERT_GE(watch_, 0);
        // Both ends of each rename: unread events that are the same are
        // merged, and every copy's arrival is the same event.
        ASSERT_GE(inotify_add_watch(watch_, root().c_str(), IN_MOVED_FROM | IN_MOVED_TO), 0);
    }
    void TearDown() override {
        if (watch_ >= 0) close(watch_);
        RootedTest::TearDown();
    }
    static LONG SetDword(const wchar_t* key, const wchar_t* name, DWORD value) {
        return RegSetKeyValueW(HKEY_LOCAL_MACHINE, key, name, REG_DWORD, &value, sizeof value);
    }
    // Copies put in place since the last call (each replaces the last).
    int Copies() {
        int n = 0;
        alignas(inotify_event) char events[4096];
        for (ssize_t got; (got = read(watch_, events, sizeof events)) > 0;) {
            for (char* p = events; p < events + got;) {
                const auto* e = reinterpret_cast<const inotify_event*>(p);
                if ((e->mask & IN_MOVED_TO) && e->len && std::string(e->name) == "registry-copy.db") ++n;
                p += sizeof(inotify_event) + e->len;
            }
        }
        return n;
    }
    // The error another account's read of a DWORD value ends with.
    static int NobodyReads(const char* key, const char* name) {
        return run_helper({"as_nobody", "reg_get_dword", key, name});
    }
    int watch_ = -1;
};

TEST_F(RegistryCopy, AChangeIsCopiedAtOnceAndAWriteThatChangesNothingIsNot) {
    ASSERT_EQ(SetDword(L"Software\\CopyTest", L"Value", 7), ERROR_SUCCESS);
    EXPECT_EQ(Copies(), 1);
    EXPECT_EQ(NobodyReads("Software\\CopyTest", "Value"), ERROR_SUCCESS);

    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, L"Software\\CopyTest", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key,
                              nullptr),
              ERROR_SUCCESS);
    RegCloseKey(key);
    EXPECT_EQ(Copies(), 0);

    ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"Software\\CopyTest", 0, KEY_ALL_ACCESS, &key), ERROR_SUCCESS);
    EXPECT_EQ(RegDeleteValueW(key, L"Value"), ERROR_SUCCESS);
    RegCloseKey(key);
    EXPECT_EQ(Copies(), 1);
    EXPECT_EQ(NobodyReads("Software\\CopyTest", "Value"), ERROR_FILE_NOT_FOUND);
}

TEST_F(RegistryCopy, ARegistrationScriptIsCopiedOnceWhole) {
    const wchar_t script[] = LR"(HKLM {
        NoRemove Software {
            CopyScript {
                val One = d '1'
                Two { val Two = d '2' }
                Three { val Three = d '3' }
            }
        }
    })";
    ASSERT_EQ(platform::RegistrarRun(script, true, {}), S_OK);
    EXPECT_EQ(Copies(), 1);
    EXPECT_EQ(NobodyReads("Software\\CopyScript", "One"), ERROR_SUCCESS);
    EXPECT_EQ(NobodyReads("Software\\CopyScript\\Three", "Three"), ERROR_SUCCESS);

    ASSERT_EQ(platform::RegistrarRun(script, false, {}), S_OK);
    EXPECT_EQ(Copies(), 1);
    EXPECT_EQ(NobodyReads("Software\\CopyScript\\Two", "Two"), ERROR_FILE_NOT_FOUND);
}

}  // namespace
