// machine init, install and uninstall: the root's folders and registry, a
// fake build tree installed by a test manifest with in-process and program
// registration, skipped and strict missing files, failing registration, and
// manifests that are refused before anything is touched.
#include <platform/utf.h>

#include <filesystem>

#include "tool_runner.h"

namespace {

// Runs the machine tool against a temporary root and checks exit codes, messages, files and
// registry values. The install tests build their own small source folder and manifest, whose test
// library and test program record in the registry under these keys how they were registered. A
// value under the first key makes their registration fail on demand. Exit code 1 stands for work
// that failed, 2 for a manifest that was refused. The table at the end feeds faulty second lines
// to one parameterized test.
const wchar_t kTestKey[] = L"SOFTWARE\\MachineToolTest";
const wchar_t kInprocKey[] = L"SOFTWARE\\MachineToolTest\\Inproc";
const wchar_t kServerKey[] = L"SOFTWARE\\MachineToolTest\\Server";

class Init : public MachineToolTest {};

TEST_F(Init, MakesTheWindowsFoldersAndRegistryAndCanRunAgain) {
    ToolResult first = run({"init"});
    ASSERT_EQ(first.code, 0) << first.err;
    for (const char* folder : {"Windows/System32", "Program Files", "Program Files (x86)/Common Files", "ProgramData",
                               "Users/Public/Documents", "Log"}) {
        EXPECT_TRUE(std::filesystem::is_directory(drive_c(folder))) << folder;
    }
    // The registry is a file beside the C: drive's folder, not inside it.
    EXPECT_TRUE(file_exists(root() + "/registry.db"));
    EXPECT_TRUE(key_exists(L"SYSTEM\\CurrentControlSet\\Services"));

    // What the machine holds by now survives a second init.
    write_file(drive_c("Windows/System32/keep.txt"), "kept");
    // The size is in bytes and includes the terminating null: two characters for "x".
    ASSERT_EQ(RegSetKeyValueW(HKEY_LOCAL_MACHINE, kTestKey, L"Marker", REG_SZ, L"x", 2 * sizeof(wchar_t)),
              ERROR_SUCCESS);
    ToolResult second = run({"init"});
    EXPECT_EQ(second.code, 0) << second.err;
    EXPECT_EQ(read_file(drive_c("Windows/System32/keep.txt")), "kept");
    EXPECT_EQ(reg_string(kTestKey, L"Marker"), L"x");
    // A line starting with "made" would mean that the second init created something again.
    EXPECT_EQ(second.out.find("made "), std::string::npos) << "nothing new to make: " << second.out;
}

TEST_F(Init, TheRegionIsTheUnitedStatesUntilSetAndProgramsReadTheSetOne) {
    ASSERT_EQ(run({"init"}).code, 0);
    ToolResult shown = run({"region"});
    ASSERT_EQ(shown.code, 0) << shown.err;
    EXPECT_NE(shown.out.find("region (geographic id): 244"), std::string::npos) << shown.out;
    ToolResult set = run({"region", "94"});
    ASSERT_EQ(set.code, 0) << set.err;
    // The id is stored as text, not as a number.
    EXPECT_EQ(reg_string(L"SYSTEM\\CurrentControlSet\\Control\\Nls\\Geo", L"Nation"), L"94");
    EXPECT_NE(run({"region"}).out.find("region (geographic id): 94"), std::string::npos);
}

TEST_F(Init, RootOptionNamesAnotherMachine) {
    // The other machine lies inside this test's root, yet must get a drive and registry of its
    // own. The last check shows that the default root was left alone.
    const std::string other = root() + "/other-machine";
    ToolResult r = run({"--root", other, "init"});
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_TRUE(std::filesystem::is_directory(other + "/drive_c/Windows/System32"));
    EXPECT_TRUE(file_exists(other + "/registry.db"));
    EXPECT_FALSE(file_exists(drive_c("Windows/System32")));
}

TEST_F(Init, RootThatIsAFileFails) {
    const std::string file = root() + "/plain-file";
    write_file(file, "x");
    ToolResult r = run({"--root", file, "init"});
    EXPECT_EQ(r.code, 1);
    EXPECT_NE(r.err.find("cannot make"), std::string::npos) << r.err;
}

class Install : public MachineToolTest {
protected:
    // Lays out what install expects: a build folder whose bin holds the deliverables, and a
    // manifest naming them. The base set-up runs first, before root() is used.
    void SetUp() override {
        MachineToolTest::SetUp();
        bin_ = root() + "/build/bin";
        std::filesystem::create_directories(bin_);
        std::filesystem::copy_file(MACHINE_TEST_INPROC, bin_ + "/MachineTestInproc.so");
        std::filesystem::copy_file(MACHINE_TEST_SERVER, bin_ + "/MachineTestServer");
        write_file(bin_ + "/notes.txt", "release notes\n");
        manifest_ = root() + "/manifest.txt";
        // Each line gives a source file, a Windows folder, a registration and optionally another
        // name to install under. Folders with spaces are quoted; comment and blank lines do not
        // count. The program is installed three times to cover three kinds of registration, and
        // NotBuilt.so is deliberately not put into bin.
        write_file(manifest_,
                   "# test deliverables\n"
                   "MachineTestInproc.so  \"C:\\Program Files\\Common Files\\Lumeran\"  inproc\n"
                   "notes.txt  \"C:\\Program Files\\Lumeran\\Docs\"  none  Installed.txt\n"
                   "\n"
                   "MachineTestServer  \"C:\\Program Files\\Lumeran\"  localserver\n"
                   "MachineTestServer  \"C:\\Program Files\\Lumeran\\Hal\"  service\n"
                   "MachineTestServer  C:\\Windows\\System32  switch:-Install,-Remove  Helper\n"
                   "NotBuilt.so  C:\\Windows\\System32  none\n");
    }
    ToolResult install(std::vector<std::string> extra = {}) {
        std::vector<std::string> args{"install", "--build", root() + "/build", "--manifest", manifest_};
        args.insert(args.end(), extra.begin(), extra.end());
        return run(args);
    }
    // The switch is a registry value, so it reaches the library and the program when the tool
    // registers or unregisters them. It stays set until turned off. A failed assertion here leaves
    // only this helper, not the calling test.
    void fail_registration(bool on) {
        DWORD v = on ? 1 : 0;
        ASSERT_EQ(RegSetKeyValueW(HKEY_LOCAL_MACHINE, kTestKey, L"FailRegistration", REG_DWORD, &v, sizeof v),
                  ERROR_SUCCESS);
    }

    std::string bin_, manifest_;
};

TEST_F(Install, CopiesRegistersAndSkipsWhatIsNotBuilt) {
    ToolResult r = install();
    ASSERT_EQ(r.code, 0) << r.out << r.err;
    EXPECT_NE(r.out.find("skipped NotBuilt.so"), std::string::npos) << r.out;
    // The manifest has six entries: five have a source in bin, and NotBuilt.so is the one skipped.
    EXPECT_NE(r.out.find("5 installed, 1 skipped, 0 failed"), std::string::npos) << r.out;

    EXPECT_EQ(read_file(drive_c("Program Files/Lumeran/Docs/Installed.txt")), "release notes\n");
    EXPECT_TRUE(file_exists(drive_c("Program Files/Common Files/Lumeran/MachineTestInproc.so")));
    EXPECT_FALSE(file_exists(drive_c("Windows/System32/NotBuilt.so")));
    // The installed program is still a program.
    EXPECT_EQ(access(drive_c("Windows/System32/Helper").c_str(), X_OK), 0);

    // The library registered itself from its installed place.
    const std::wstring module = reg_string(kInprocKey, L"Module");
    // The module path the library recorded must lie in the target folder; one in bin would mean it
    // was registered from the build tree.
    EXPECT_NE(module.find(L"Common Files"), std::wstring::npos) << platform::to_utf8(module);
    EXPECT_NE(module.find(L"MachineTestInproc.so"), std::wstring::npos) << platform::to_utf8(module);
    // Both installed copies of the program ran with their switches, in order.
    EXPECT_EQ(reg_string(kServerKey, L"Switches"), L"/RegServer /Service -Install");

    // Installing again replaces the files and registers again.
    write_file(bin_ + "/notes.txt", "second edition\n");
    ToolResult again = install();
    EXPECT_EQ(again.code, 0) << again.err;
    EXPECT_EQ(read_file(drive_c("Program Files/Lumeran/Docs/Installed.txt")), "second edition\n");
}

TEST_F(Install, StrictTurnsAMissingFileIntoAFailure) {
    ToolResult r = install({"--strict"});
    // The same missing file is merely skipped without the option, and the exit code is then 0.
    EXPECT_EQ(r.code, 1);
    EXPECT_NE(r.err.find("NotBuilt.so is not in"), std::string::npos) << r.err;
    // The files that exist are installed all the same.
    EXPECT_TRUE(file_exists(drive_c("Program Files/Lumeran/Docs/Installed.txt")));
}

TEST_F(Install, UninstallUnregistersAndDeletes) {
    ASSERT_EQ(install().code, 0);
    // No build folder is passed: uninstalling works from the manifest alone. Helper, the last
    // program entry, is undone first with its own -Remove, then the service and the local server
    // each with /UnregServer. These switches are appended to the three recorded by install.
    ToolResult r = run({"uninstall", "--manifest", manifest_});
    ASSERT_EQ(r.code, 0) << r.out << r.err;
    EXPECT_FALSE(key_exists(kInprocKey));
    // Unregistered in reverse order; a registration without an unregistration
    // switch would have run nothing.
    EXPECT_EQ(reg_string(kServerKey, L"Switches"), L"/RegServer /Service -Install -Remove /UnregServer /UnregServer");
    for (const char* f : {"Program Files/Common Files/Lumeran/MachineTestInproc.so",
                          "Program Files/Lumeran/Docs/Installed.txt", "Program Files/Lumeran/MachineTestServer",
                          "Program Files/Lumeran/Hal/MachineTestServer",
                          "Windows/System32/Helper"}) {
        EXPECT_FALSE(file_exists(drive_c(f))) << f;
    }
    // An entry that was never installed is reported but does not count as a failure.
    EXPECT_NE(r.out.find("not installed: C:\\Windows\\System32\\NotBuilt.so"), std::string::npos) << r.out;

    // A second uninstall finds nothing to do.
    EXPECT_EQ(run({"uninstall", "--manifest", manifest_}).code, 0);
}

TEST_F(Install, FailingRegistrationIsReportedAndKeepsFilesForUninstall) {
    fail_registration(true);
    ToolResult r = install();
    EXPECT_EQ(r.code, 1);
    EXPECT_NE(r.err.find("DllRegisterServer of C:\\Program Files\\Common Files\\Lumeran\\MachineTestInproc.so failed "
                         "with 0x80040201"),
              std::string::npos)
        << r.err;
    EXPECT_NE(r.err.find("exited with code 5"), std::string::npos) << r.err;
    // Only notes.txt, which needs no registration, counts as installed. The library and the three
    // program entries fail and NotBuilt.so is skipped: 1 + 4 + 1 makes the six entries.
    EXPECT_NE(r.out.find("1 installed, 1 skipped, 4 failed"), std::string::npos) << r.out;

    // An unregistration that fails keeps the file, so it can be tried again.
    ToolResult u = run({"uninstall", "--manifest", manifest_});
    EXPECT_EQ(u.code, 1);
    EXPECT_TRUE(file_exists(drive_c("Program Files/Common Files/Lumeran/MachineTestInproc.so")));
    // With the fault gone, the same command finishes the job without another install, because the
    // file and its registration code are still there.
    fail_registration(false);
    EXPECT_EQ(run({"uninstall", "--manifest", manifest_}).code, 0);
    EXPECT_FALSE(file_exists(drive_c("Program Files/Common Files/Lumeran/MachineTestInproc.so")));
}

TEST_F(Install, DefaultManifestBesideTheProgramIsReadable) {
    // The shipped manifest parses; with an empty build folder every line is
    // skipped and nothing fails.
    std::filesystem::create_directories(root() + "/empty/bin");
    // Without --manifest the tool falls back on its own one.
    ToolResult r = run({"install", "--build", root() + "/empty"});
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_NE(r.out.find("skipped SkewFix.so"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("0 installed"), std::string::npos) << r.out;
}

// One faulty manifest line and the part of the error message it must cause. The name becomes part
// of the test's name, so it must be unique and made of letters, digits or underscores.
struct BadManifest {
    const char* name;
    const char* text;
    const char* message;
};

// GoogleTest finds this by argument lookup and uses it in messages; otherwise it would print the
// struct as raw bytes.
void PrintTo(const BadManifest& c, std::ostream* os) { *os << c.name; }

// Install is an ordinary fixture, so the parameter support that TEST_P needs is added by a second
// base.
class InstallBadManifest : public Install, public ::testing::WithParamInterface<BadManifest> {};

TEST_P(InstallBadManifest, IsRefusedBeforeAnythingIsInstalled) {
    // A good first line shows that nothing is installed when a later one is bad.
    write_file(manifest_, std::string("notes.txt C:\\Windows\\System32 none\n") + GetParam().text);
    ToolResult r = install();
    EXPECT_EQ(r.code, 2);
    EXPECT_NE(r.err.find(GetParam().message), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("line 2"), std::string::npos) << r.err;
    // The first line is valid, so its file would be here if lines were carried out as they are
    // read. The whole manifest has to be checked before the first copy.
    EXPECT_FALSE(file_exists(drive_c("Windows/System32/notes.txt")));
}

const BadManifest kBadManifests[] = {
    {"TooFewFields", "notes.txt C:\\Windows\n", "found 2 field(s)"},
    {"TooManyFields", "notes.txt C:\\Windows none a b\n", "found 5 field(s)"},
    {"UnknownRegistration", "notes.txt C:\\Windows regsvr\n", "registration 'regsvr'"},
    {"EmptySwitch", "notes.txt C:\\Windows switch:\n", "registration 'switch:'"},
    {"EmptyUnregisterSwitch", "notes.txt C:\\Windows switch:-a,\n", "registration 'switch:-a,'"},
    {"LinuxFolder", "notes.txt /usr/lib none\n", "is not a Windows folder"},
    {"RelativeFolder", "notes.txt Windows\\System32 none\n", "is not a Windows folder"},
    {"DotDotFolder", "notes.txt C:\\Windows\\..\\..\\x none\n", "is not a Windows folder"},
    {"SourceWithPath", "../notes.txt C:\\Windows none\n", "is not a plain file name"},
    {"InstalledNameWithPath", "notes.txt C:\\Windows none a\\b\n", "is not a plain file name"},
    {"UnclosedQuote", "notes.txt \"C:\\Program Files none\n", "unclosed quote"},
    {"SameTargetTwice", "notes.txt c:\\windows\\system32 none\n", "is installed by line 1 already"},
};

// Makes one test per table entry and names it after the entry instead of its index, so a failure
// shows which line was at fault.
INSTANTIATE_TEST_SUITE_P(Lines, InstallBadManifest, ::testing::ValuesIn(kBadManifests),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
