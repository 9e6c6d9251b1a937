// Libraries: the search order (with a Path prefix added at run time), module
// handles and file names, reference counting, load errors, and the library
// entry point's attach, detach and thread-detach calls.
#include <platform/utf.h>
#include <platform/windows.h>

#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <unistd.h>

#include "test_root.h"

namespace fs = std::filesystem;

// Exported by the library the test program links directly.
extern "C" int modtest_linked_attach_calls(void);
// For a linked library the test expects 1 here, the sign of a non-NULL lpvReserved; a library
// loaded by LoadLibraryW logs 0 for the same thing.
extern "C" int modtest_linked_attach_reserved(void);
extern "C" HINSTANCE modtest_linked_instance(void);

namespace {

// Gives the file's bytes unchanged, as binary mode converts nothing. A file that does not exist
// reads as an empty string, so a test that expects log lines fails on the comparison instead of
// here.
std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// Puts a folder in front of Path for the life of the object.
class PathPrefix {
public:
    // Sets Path to the folder, a semicolon and the former value: with C:\Tools the search meets
    // C:\Tools first among the Path folders, but still after the program, system, Windows and
    // current folders. The former value stays in old_ for the destructor.
    explicit PathPrefix(const std::wstring& folder) {
        DWORD n = GetEnvironmentVariableW(L"Path", old_, 8192);
        SetEnvironmentVariableW(L"Path", (folder + L";" + std::wstring(old_, n)).c_str());
    }
    // Runs at the end of the scope, also when a failed ASSERT returns early, so no folder leaks
    // into the next test. Each object restores the value it found, so nested ones must end in
    // reverse order of their making.
    ~PathPrefix() { SetEnvironmentVariableW(L"Path", old_); }

private:
    wchar_t old_[8192] = {};
};

// The tests treat the drive_c folder below root() as C:\, so a file placed there can be named both
// by its Linux path and by a Windows path.
class ModulesTest : public RootedTest {
protected:
    // Copies a test library into a folder under C:\.
    std::string install(const std::string& folder_under_c, const std::string& file) {
        // Called with "Tools" and "ModTestPathLib.so", this makes root()/drive_c/Tools and copies
        // the library there, where a load sees it as C:\Tools\ModTestPathLib.so. Folders that
        // exist already are kept and an older copy is replaced. The filesystem calls throw on
        // failure, which ends the test.
        std::string dir = root() + "/drive_c/" + folder_under_c;
        fs::create_directories(dir);
        fs::copy_file(std::string(MODTEST_LIB_DIR) + "/" + file, dir + "/" + file,
                      fs::copy_options::overwrite_existing);
        // The Linux path goes back to the caller, for calls such as chown that know nothing of
        // C:\.
        return dir + "/" + file;
    }
};

// The first load has to fail: if a default folder held the library, the cases below would pass
// without Path being read at all.
TEST_F(ModulesTest, PathPrefixAddedAtRunTimeFindsTheLibrary) {
    SetLastError(0);
    EXPECT_EQ(LoadLibraryW(L"ModTestPathLib.dll"), nullptr) << "not in any default folder";
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_MOD_NOT_FOUND));

    struct Case {
        std::wstring path_entry;
        const wchar_t* name;
    } cases[] = {
        {platform::from_utf8(MODTEST_LIB_DIR), L"ModTestPathLib.dll"},  // a Linux folder
        {L"C:\\Tools", L"modtestpathlib.DLL"},                           // a Windows folder, any case
        {L"c:\\tools", L"ModTestPathLib"},                               // no extension: ".so" is added
    };
    install("Tools", "ModTestPathLib.so");
    // Each turn has its own prefix and frees its module before the next one. A module left loaded
    // could answer the next load by its name and hide a failed search.
    for (const Case& c : cases) {
        PathPrefix prefix(c.path_entry);
        HMODULE h = LoadLibraryW(c.name);
        ASSERT_NE(h, nullptr) << c.name << " error " << GetLastError();
        auto value = reinterpret_cast<int (*)()>(GetProcAddress(h, "modtest_path_value"));
        ASSERT_NE(value, nullptr);
        EXPECT_EQ(value(), 7);
        EXPECT_TRUE(FreeLibrary(h));
    }
}

TEST_F(ModulesTest, SystemFolderAndFullPathsAreSearched) {
    install("Windows/System32", "ModTestPathLib.so");
    HMODULE h = LoadLibraryW(L"ModTestPathLib.dll");
    ASSERT_NE(h, nullptr) << GetLastError();
    wchar_t name[MAX_PATH];
    // The reported name is that of the file on disk, with its own case and .so, not the .dll name
    // the caller asked for.
    ASSERT_GT(GetModuleFileNameW(h, name, MAX_PATH), 0u);
    EXPECT_STREQ(name, L"C:\\Windows\\System32\\ModTestPathLib.so");
    // A name with a folder goes straight to that one file, and resolve_library does not look at
    // the flags for it. Case and extension still differ from the file's, so this also covers the
    // mapping from .dll to .so. It takes a second reference on h.
    EXPECT_EQ(LoadLibraryExW(L"C:\\WINDOWS\\system32\\modtestpathlib.dll", nullptr, LOAD_WITH_ALTERED_SEARCH_PATH), h);
    HMODULE other = LoadLibraryA(MODTEST_LIB_DIR "/ModTestPathLib.so");
    ASSERT_NE(other, nullptr);
    EXPECT_NE(other, h) << "another file is another module";
    // GetModuleHandleA adds no reference, so a single FreeLibrary is enough for this module.
    EXPECT_EQ(GetModuleHandleA(MODTEST_LIB_DIR "/ModTestPathLib.so"), other);
    FreeLibrary(other);
    // Two calls, one for each load that returned h.
    FreeLibrary(h);
    FreeLibrary(h);
}

// Two loads and one GetModuleHandleExW with flags 0 make three references. The plain
// GetModuleHandleW calls must not add to them, or the module would outlive the loop.
TEST_F(ModulesTest, FreeLibraryIsReferenceCounted) {
    PathPrefix prefix(platform::from_utf8(MODTEST_LIB_DIR));
    HMODULE a = LoadLibraryW(L"ModTestPathLib.dll");
    HMODULE b = LoadLibraryW(L"MODTESTPATHLIB.DLL");
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a, b);
    HMODULE c = nullptr;
    ASSERT_TRUE(GetModuleHandleExW(0, L"ModTestPathLib.dll", &c)) << "takes a third reference";
    EXPECT_EQ(c, a);

    // The count is 3, 2 and 1 when the handle is looked up in the three turns, so the module must
    // still be found each time; the third FreeLibrary takes it to 0.
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(GetModuleHandleW(L"ModTestPathLib.dll"), a) << i;
        EXPECT_TRUE(FreeLibrary(a));
    }
    SetLastError(0);
    EXPECT_EQ(GetModuleHandleW(L"ModTestPathLib.dll"), nullptr) << "unloaded with the last reference";
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_MOD_NOT_FOUND));
}

TEST_F(ModulesTest, LoadErrors) {
    std::string bogus = root() + "/drive_c/Bogus.so";
    fs::create_directories(root() + "/drive_c");
    // A text file under a library's name: the search finds it by its path, and the failure comes
    // only when it is opened as a library.
    std::ofstream(bogus) << "not a library";
    PathPrefix prefix(platform::from_utf8(MODTEST_LIB_DIR));
    // The cases separate the stages of a load: nothing found, a file that is no library, a library
    // found but not loadable, and arguments refused. C:\Bogus.dll reaches Bogus.so because the
    // extension is replaced before the file is looked for.
    struct Case {
        const wchar_t* name;
        DWORD flags;
        DWORD error;
    } cases[] = {
        {L"NoSuchLibrary.dll", 0, ERROR_MOD_NOT_FOUND},
        {L"C:\\NoSuchFolder\\x.dll", 0, ERROR_MOD_NOT_FOUND},
        {L"C:\\Bogus.dll", 0, ERROR_BAD_EXE_FORMAT},
        {L"ModTestBroken.dll", 0, ERROR_PROC_NOT_FOUND},
        {L"ModTestPathLib.dll", LOAD_LIBRARY_AS_DATAFILE, ERROR_INVALID_PARAMETER},
        {L"", 0, ERROR_INVALID_PARAMETER},
        // Narrowed to the program and system folders, Path no longer counts.
        {L"ModTestPathLib.dll", LOAD_LIBRARY_SEARCH_DEFAULT_DIRS, ERROR_MOD_NOT_FOUND},
    };
    for (const Case& c : cases) {
        // Neighbouring cases can expect the same code, so without this reset a load that set no
        // error could pass on the value left by the one before.
        SetLastError(0);
        EXPECT_EQ(LoadLibraryExW(c.name, nullptr, c.flags), nullptr) << c.name;
        EXPECT_EQ(GetLastError(), c.error) << c.name;
    }
}

// The current folder is searched after the Windows folders until
// SetDllDirectoryW takes it out; a folder given there is searched instead,
// and is the user folder of LOAD_LIBRARY_SEARCH_USER_DIRS.
TEST_F(ModulesTest, SetDllDirectoryAndSearchFlagsDecideTheFolders) {
    // Two copies of one library in two folders: the file name of the loaded module then tells
    // which folder the search chose.
    const std::string in_cwd = install("Current", "ModTestPathLib.so");
    install("DllDir", "ModTestPathLib.so");
    wchar_t saved[MAX_PATH];
    ASSERT_NE(GetCurrentDirectoryW(MAX_PATH, saved), 0u);
    ASSERT_TRUE(SetCurrentDirectoryW(L"C:\\Current"));
    // An empty string still counts as set, so the current folder leaves the search and nothing
    // replaces it. With LOAD_LIBRARY_SEARCH_USER_DIRS and no folder set, the list of folders is
    // empty and the load cannot succeed. The case with the SYSTEM32 and APPLICATION_DIR flags
    // shows that a folder that is set is skipped when the flags do not name it.
    struct Case {
        const wchar_t* dll_dir;  // nullptr: the standard order
        DWORD flags;
        const char* found;  // folder under C:\ the library comes from, nullptr: not found
    } cases[] = {
        {nullptr, 0, "Current"},
        {L"", 0, nullptr},
        {L"C:\\DllDir", 0, "DllDir"},
        {L"C:\\DllDir", LOAD_LIBRARY_SEARCH_USER_DIRS, "DllDir"},
        {L"C:\\DllDir", LOAD_LIBRARY_SEARCH_DEFAULT_DIRS, "DllDir"},
        {L"C:\\DllDir", LOAD_LIBRARY_SEARCH_SYSTEM32 | LOAD_LIBRARY_SEARCH_APPLICATION_DIR, nullptr},
        {nullptr, LOAD_LIBRARY_SEARCH_USER_DIRS, nullptr},
    };
    for (const Case& c : cases) {
        const std::wstring label = std::wstring(c.dll_dir ? c.dll_dir : L"(null)") + L" " + std::to_wstring(c.flags);
        // Every case sets the folder anew, nullptr included, so no case depends on what the
        // previous one left behind.
        ASSERT_TRUE(SetDllDirectoryW(c.dll_dir));
        HMODULE h = LoadLibraryExW(L"ModTestPathLib.dll", nullptr, c.flags);
        if (!c.found) {
            EXPECT_EQ(h, nullptr) << label;
            EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_MOD_NOT_FOUND)) << label;
            continue;
        }
        ASSERT_NE(h, nullptr) << label;
        wchar_t name[MAX_PATH];
        GetModuleFileNameW(h, name, MAX_PATH);
        EXPECT_EQ(std::wstring(name), L"C:\\" + platform::from_utf8(c.found) + L"\\ModTestPathLib.so") << label;
        // The module has to go before the next case, which may expect the same file name from
        // another folder or no library at all.
        FreeLibrary(h);
    }
    wchar_t dir[MAX_PATH];
    ASSERT_TRUE(SetDllDirectoryW(L"C:\\DllDir"));
    // C:\DllDir has 9 characters. On success the result leaves out the terminator, hence 9; when
    // the buffer is too small it is the size needed with the terminator, hence 10 for the call
    // with 3.
    EXPECT_EQ(GetDllDirectoryW(MAX_PATH, dir), 9u);
    EXPECT_STREQ(dir, L"C:\\DllDir");
    EXPECT_EQ(GetDllDirectoryW(3, dir), 10u) << "too small: the size needed";
    // Passing nullptr clears both the folder and the mark that one was set, so the standard order
    // with the current folder is back for later tests, and the stored length is 0.
    ASSERT_TRUE(SetDllDirectoryW(nullptr));
    EXPECT_EQ(GetDllDirectoryW(MAX_PATH, dir), 0u);
    ASSERT_TRUE(SetCurrentDirectoryW(saved));
    (void)in_cwd;
}

// A process running as root passes over a library that another account
// owns or could replace, wherever the search finds it.
TEST_F(ModulesTest, RootPassesOverLibrariesOtherAccountsCouldChange) {
    // For any other user the check on the file's owner and mode is passed over, so these loads
    // would succeed. The chown below needs root as well.
    if (geteuid() != 0) GTEST_SKIP() << "only root's loads are guarded";
    // The three folders each trip a different part of the check: Open by the mode of the folder,
    // Foreign by the owner of the file, Writable by the mode of the file. Each keeps the other
    // parts in order, so one broken condition shows up under its own folder name.
    const std::string open_folder = fs::path(install("Open", "ModTestPathLib.so")).parent_path();
    fs::permissions(open_folder, fs::perms::all);  // writable by all, no sticky bit
    const std::string foreign = install("Foreign", "ModTestPathLib.so");
    ASSERT_EQ(chown(foreign.c_str(), 65534, 65534), 0);
    const std::string writable = install("Writable", "ModTestPathLib.so");
    fs::permissions(writable, fs::perms::others_write, fs::perm_options::add);
    for (const char* folder : {"Open", "Foreign", "Writable"}) {
        const std::wstring windows_folder = L"C:\\" + platform::from_utf8(folder);
        {
            PathPrefix prefix(windows_folder);
            SetLastError(0);
            // In a search, a refused file counts as not found and the next folder is tried. As no
            // other folder has the library, the error is ERROR_MOD_NOT_FOUND.
            EXPECT_EQ(LoadLibraryW(L"ModTestPathLib.dll"), nullptr) << folder;
            EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_MOD_NOT_FOUND)) << folder;
        }
        // A full path leaves no other folder to try, so the refusal itself is reported, as
        // ERROR_ACCESS_DENIED.
        EXPECT_EQ(LoadLibraryW((windows_folder + L"\\ModTestPathLib.dll").c_str()), nullptr) << folder;
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED)) << folder;
    }
    // Root's own copy in a folder only root may change loads.
    PathPrefix prefix(L"C:\\Safe");
    // The copy is made by root, so file and folder both belong to root. This load shows that the
    // guard turns down particular files and not every load by root.
    install("Safe", "ModTestPathLib.so");
    HMODULE h = LoadLibraryW(L"ModTestPathLib.dll");
    EXPECT_NE(h, nullptr) << GetLastError();
    if (h) FreeLibrary(h);
}

TEST_F(ModulesTest, GetProcAddressLooksOnlyInTheModule) {
    PathPrefix prefix(platform::from_utf8(MODTEST_LIB_DIR));
    HMODULE h = LoadLibraryW(L"ModTestPathLib.dll");
    ASSERT_NE(h, nullptr);
    auto add = reinterpret_cast<int (*)(int, int)>(GetProcAddress(h, "modtest_add"));
    ASSERT_NE(add, nullptr);
    EXPECT_EQ(add(2, 3), 5);
    // A lookup that followed dependencies, as dlsym does on a library's handle, would find
    // GetLastError in the layer. The last entry is the number 1 in place of a pointer to text and
    // must be recognised before anything reads it as a string.
    const char* missing[] = {"no_such_function", "GetLastError" /* a dependency's, not this module's */,
                             reinterpret_cast<const char*>(1) /* an ordinal */};
    for (const char* name : missing) {
        SetLastError(0);
        // Do not add the name to the failure message: for the ordinal it would be read as text
        // from address 1.
        EXPECT_EQ(GetProcAddress(h, name), nullptr);
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_PROC_NOT_FOUND));
    }
    EXPECT_NE(GetProcAddress(GetModuleHandleW(L"libplatform.so"), "GetLastError"), nullptr);
    FreeLibrary(h);
    SetLastError(0);
    // An address that is no module's handle gives ERROR_MOD_NOT_FOUND, which sets a bad handle
    // apart from a missing function.
    EXPECT_EQ(GetProcAddress(reinterpret_cast<HMODULE>(0x1000), "x"), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_MOD_NOT_FOUND));
}

TEST_F(ModulesTest, ModuleHandlesAreTheSameHoweverTheyAreFound) {
    HMODULE program = GetModuleHandleW(nullptr);
    ASSERT_NE(program, nullptr);
    HMODULE from_address = nullptr;
    // Static, so that its address lies within the program's own image; a local variable would lie
    // on the stack, which belongs to no module.
    static int in_program = 0;
    ASSERT_TRUE(GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                                   reinterpret_cast<LPCWSTR>(&in_program), &from_address));
    EXPECT_EQ(from_address, program);
    EXPECT_EQ(GetModuleHandleW(L"platform_tests.exe"), program);

    // A directly linked library has a handle too.
    HMODULE layer = GetModuleHandleW(L"libplatform.so");
    ASSERT_NE(layer, nullptr);
    ASSERT_TRUE(GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                                   reinterpret_cast<LPCWSTR>(&GetLastError), &from_address));
    EXPECT_EQ(from_address, layer);
    EXPECT_NE(layer, program);

    SetLastError(0);
    EXPECT_EQ(GetModuleHandleW(L"NotLoaded.dll"), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_MOD_NOT_FOUND));
    // Pinning a module and leaving its count unchanged exclude each other, so the pair of flags is
    // refused as a bad argument.
    EXPECT_FALSE(GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_PIN | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                                    nullptr, &from_address));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
}

TEST_F(ModulesTest, WindowsSystemLibrariesAreThisLayer) {
    // Code that looks a function up at run time in a system library finds the layer's own.
    struct Case {
        const wchar_t* library;
        const char* function;
    } cases[] = {
        {L"user32.dll", "RegisterDeviceNotificationW"},
        {L"ADVAPI32.DLL", "RegisterServiceCtrlHandlerExW"},
        {L"Version.dll", "GetFileVersionInfoW"},
        {L"kernel32", "CreateEventW"},
    };
    // The names come with and without .dll and in mixed case; the extension is cut off and the
    // rest compared without regard to case, so all lead to the layer's own module.
    for (const Case& c : cases) {
        HMODULE h = LoadLibraryW(c.library);
        ASSERT_NE(h, nullptr) << platform::to_utf8(c.library);
        EXPECT_EQ(GetModuleHandleW(c.library), h);
        EXPECT_NE(reinterpret_cast<void*>(GetProcAddress(h, c.function)), nullptr) << c.function;
        EXPECT_TRUE(FreeLibrary(h));
    }
    // The folder in the name turns off the match with the system libraries, and the test's C:
    // drive holds no such file.
    EXPECT_EQ(LoadLibraryW(L"C:\\Windows\\System32\\user32.dll"), nullptr) << "a full path names a file";
}

TEST_F(ModulesTest, ModuleFileNameAndTruncation) {
    wchar_t name[4096];
    DWORD n = GetModuleFileNameW(nullptr, name, 4096);
    ASSERT_GT(n, 0u);
    EXPECT_EQ(std::wstring(name, n), platform::from_utf8(fs::read_symlink("/proc/self/exe").string()))
        << "outside the machine root the program keeps its Linux path";
    EXPECT_EQ(wcslen(name), n);

    wchar_t small[6];
    // The filler makes a missing terminator visible: the string read from the buffer would not end
    // after five characters.
    wmemset(small, L'#', 6);
    SetLastError(0);
    // Six places hold five characters and the terminator. The return value is then the buffer's
    // size, 6, and not the length copied, and the error code confirms that the name was cut.
    EXPECT_EQ(GetModuleFileNameW(nullptr, small, 6), 6u);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
    EXPECT_EQ(std::wstring(small), std::wstring(name, 5)) << "truncated and terminated";

    char narrow[4096];
    // Equal counts rest on a path of ASCII characters, where one byte stands for one character.
    EXPECT_EQ(GetModuleFileNameA(nullptr, narrow, sizeof narrow), n);
    SetLastError(0);
    EXPECT_EQ(GetModuleFileNameW(reinterpret_cast<HMODULE>(0x1000), name, 4096), 0u);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_MOD_NOT_FOUND));
}

// The counters were filled before the tests began, as the library is loaded together with the
// program. FreeLibrary reports success here but must leave the module in place, so the same handle
// is found afterwards.
TEST(LinkedLibrary, EntryPointRanAtStartWithItsModuleHandle) {
    EXPECT_EQ(modtest_linked_attach_calls(), 1);
    EXPECT_EQ(modtest_linked_attach_reserved(), 1) << "lpvReserved is non-NULL for a library linked in";
    HMODULE h = GetModuleHandleW(L"ModTestLinked.dll");
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(modtest_linked_instance(), h);
    EXPECT_TRUE(FreeLibrary(h)) << "a linked library is never unloaded";
    EXPECT_EQ(GetModuleHandleW(L"ModTestLinked.dll"), h);
}

class EntryPointTest : public ModulesTest {
protected:
    // The log path is built from root(), so the base class is set up first. The variables must be
    // in place before a test loads the library, whose attach call already writes to the log.
    // Clearing MODTEST_ENTRY_REFUSE undoes what an earlier test may have set.
    void SetUp() override {
        ModulesTest::SetUp();
        log_ = root() + "/entry.log";
        SetEnvironmentVariableA("MODTEST_ENTRY_LOG", log_.c_str());
        SetEnvironmentVariableA("MODTEST_ENTRY_REFUSE", nullptr);
    }
    // Reads the file afresh on each call, so a check sees all lines so far. A line is the reason
    // code and then 1 if lpvReserved was non-NULL, else 0: "1 0" is an attach, "3 0" a thread's
    // end, "0 0" a detach by FreeLibrary and "0 1" a detach at process end.
    std::string log() { return read_file(log_); }
    std::string log_;
};

TEST_F(EntryPointTest, AttachThreadDetachAndDetachAreCalled) {
    PathPrefix prefix(platform::from_utf8(MODTEST_LIB_DIR));
    HMODULE h = LoadLibraryW(L"ModTestEntry.dll");
    ASSERT_NE(h, nullptr) << GetLastError();
    EXPECT_EQ(log(), "1 0\n") << "DLL_PROCESS_ATTACH with lpvReserved NULL for a dynamic load";
    auto module_of = reinterpret_cast<HINSTANCE (*)()>(GetProcAddress(h, "modtest_entry_module"));
    ASSERT_NE(module_of, nullptr);
    EXPECT_EQ(module_of(), h) << "the library sees the handle LoadLibrary gave";

    // A thread that uses the library is told when it ends.
    std::thread([h] { EXPECT_NE(GetProcAddress(h, "modtest_entry_module"), nullptr); }).join();
    // The join returns only once the thread has ended, so its line is already written. No line
    // with reason 2 is expected for the thread's start.
    EXPECT_EQ(log(), "1 0\n3 0\n");

    // A second load runs no second attach; the last FreeLibrary detaches.
    ASSERT_EQ(LoadLibraryW(L"ModTestEntry.dll"), h);
    // The first call only drops the count from 2 to 1, so the log must stay as it was; the second
    // one brings the detach.
    FreeLibrary(h);
    EXPECT_EQ(log(), "1 0\n3 0\n");
    FreeLibrary(h);
    EXPECT_EQ(log(), "1 0\n3 0\n0 0\n");
}

TEST_F(EntryPointTest, ALibraryStillLoadedWhenTheProcessEndsIsToldSo) {
    PathPrefix prefix(platform::from_utf8(MODTEST_LIB_DIR));
    // The load happens in a child process, because the detach to be checked comes only when a
    // whole process ends, and the parent has to live on to read the log.
    const pid_t child = fork();
    if (child == 0) {
        // The process ends with the library loaded, as a program that never
        // frees it does: its detach runs among the exit handlers.
        exit(LoadLibraryW(L"ModTestEntry.dll") ? 0 : 3);
    }
    ASSERT_GT(child, 0);
    int status = 0;
    // Waiting comes before reading the log, since the detach line is written while the child
    // exits. An exit status of 3 would mean that the load itself had failed.
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_EQ(log(), "1 0\n0 1\n") << "DLL_PROCESS_DETACH with lpvReserved non-NULL at process end";
}

TEST_F(EntryPointTest, DisabledThreadCallsAreNotMade) {
    PathPrefix prefix(platform::from_utf8(MODTEST_LIB_DIR));
    HMODULE h = LoadLibraryW(L"ModTestEntry.dll");
    ASSERT_NE(h, nullptr);
    // Has to come before the thread starts. The thread makes the same call as in the attach test,
    // yet no "3 0" line follows, while the detach by FreeLibrary is still reported.
    ASSERT_TRUE(DisableThreadLibraryCalls(h));
    std::thread([h] { GetProcAddress(h, "modtest_entry_module"); }).join();
    FreeLibrary(h);
    EXPECT_EQ(log(), "1 0\n0 0\n");
}

TEST_F(EntryPointTest, RefusedAttachFailsTheLoad) {
    PathPrefix prefix(platform::from_utf8(MODTEST_LIB_DIR));
    // Set after SetUp has cleared it and before the load, so that the entry point turns down its
    // attach.
    SetEnvironmentVariableA("MODTEST_ENTRY_REFUSE", "1");
    SetLastError(0);
    EXPECT_EQ(LoadLibraryW(L"ModTestEntry.dll"), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_DLL_INIT_FAILED));
    // The attach is logged even though it is refused, and the cleaning up after it calls the entry
    // point again with the detach reason.
    EXPECT_EQ(log(), "1 0\n0 0\n") << "a refused attach is followed by the detach";
    EXPECT_EQ(GetModuleHandleW(L"ModTestEntry.dll"), nullptr) << "and the library is gone";
}

}  // namespace
