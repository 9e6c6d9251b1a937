// Bad command lines: each is refused with its exit code and a message that
// says what is wrong, and none leaves anything behind.
#include "tool_runner.h"

namespace {

// Runs the tool once for each bad command line and compares its exit code and error output with
// what the row expects. The rows of kBadInputs reach the test body through GetParam, and a new
// case needs only a new row. Code 2 stands for a command line that is refused, code 1 for the
// build folder that does not exist. A separate test at the end covers the help text, which belongs
// on standard output.
struct BadInput {
    const char* name;
    std::vector<std::string> args;
    int code;
    // Only a fragment that must occur somewhere in the error output, so a row may leave out the
    // rest of the wording.
    const char* message;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// BadInput. Without it a failing case would be printed as raw bytes.
void PrintTo(const BadInput& c, std::ostream* os) { *os << c.name; }

class BadCommandLine : public MachineToolTest, public ::testing::WithParamInterface<BadInput> {};

TEST_P(BadCommandLine, IsRefusedWithAClearMessage) {
    const BadInput& c = GetParam();
    ToolResult r = run(c.args);
    EXPECT_EQ(r.code, c.code) << r.out << r.err;
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    // Catches a message that was given the program's prefix twice.
    EXPECT_EQ(r.err.find("machine: machine:"), std::string::npos);
}

// Some rows sit just past a limit: 0x100000000 is 2^32, one more than 32 bits hold, and 2147483648
// is 2^31, one more than the largest signed 32-bit number.
const BadInput kBadInputs[] = {
    {"NoCommand", {}, 2, "name a command"},
    {"UnknownCommand", {"frobnicate"}, 2, "unknown command 'frobnicate'"},
    {"RootWithoutFolder", {"init", "--root"}, 2, "--root needs a folder"},
    {"ExtraWord", {"init", "now"}, 2, "init: unexpected argument 'now'"},
    {"UnknownOption", {"status", "--verbose"}, 2, "status: unknown option '--verbose'"},
    {"BuildWithoutValue", {"install", "--build"}, 2, "--build needs a value"},
    {"MissingManifest", {"install", "--manifest", "/nonexistent/manifest.txt"}, 2, "cannot read the manifest"},
    {"MissingBuildFolder", {"install", "--build", "/nonexistent/build"}, 1, "does not exist"},
    {"AttachWithoutSerial", {"attach-scanner"}, 2, "attach-scanner needs --serial"},
    {"SerialWithSlash", {"attach-scanner", "--serial", "a/b"}, 2, "bad serial 'a/b'"},
    {"SerialWithHash", {"attach-scanner", "--serial", "a#b"}, 2, "bad serial"},
    {"SerialTooLong", {"attach-scanner", "--serial", std::string(25, 'S')}, 2, "bad serial"},
    {"EmptyFriendlyName", {"attach-scanner", "--serial", "S1", "--friendly-name", ""}, 2, "--friendly-name"},
    {"FriendlyNameWithControl", {"attach-scanner", "--serial", "S1", "--friendly-name", "a\tb"}, 2,
     "control characters"},
    {"SheetsWithoutSheet", {"attach-scanner", "--serial", "S1", "--sheets"}, 2, "--sheets needs at least one value"},
    {"DetachWithoutSerial", {"detach-scanner"}, 2, "detach-scanner needs --serial"},
    {"SessionWithoutEvent", {"session"}, 2, "session: name the event"},
    {"SessionEventZero", {"session", "0"}, 2, "unknown event '0'"},
    {"SessionEventNine", {"session", "9"}, 2, "unknown event '9'"},
    {"SessionEventName", {"session", "reboot"}, 2, "unknown event 'reboot'"},
    {"SessionNegative", {"session", "lock", "--session", "-1"}, 2, "bad --session '-1'"},
    {"SessionNotANumber", {"session", "lock", "--session", "one"}, 2, "bad --session 'one'"},
    {"SessionTwoEvents", {"session", "lock", "unlock"}, 2, "unexpected argument 'unlock'"},
    {"PowerWithoutEvent", {"power"}, 2, "power: name the event"},
    {"PowerEventName", {"power", "hibernate"}, 2, "unknown event 'hibernate'"},
    {"PowerTooLarge", {"power", "0x100000000"}, 2, "unknown event '0x100000000'"},
    {"PowerNegative", {"power", "-4"}, 2, "unknown event '-4'"},
    {"PowerTrailingText", {"power", "4x"}, 2, "unknown event '4x'"},
    {"RegionNotANumber", {"region", "Germany"}, 2, "region: 'Germany' is no geographic id"},
    {"RegionZero", {"region", "0"}, 2, "region: '0' is no geographic id"},
    {"RegionNegative", {"region", "-94"}, 2, "region: '-94' is no geographic id"},
    {"RegionTooLarge", {"region", "2147483648"}, 2, "region: '2147483648' is no geographic id"},
    {"RegionTwoWords", {"region", "94", "244"}, 2, "unexpected argument '244'"},
};

// Names each case after its row, as in Cases/BadCommandLine.IsRefusedWithAClearMessage/NoCommand.
// GoogleTest therefore needs row names that are unique and free of spaces and punctuation.
INSTANTIATE_TEST_SUITE_P(Cases, BadCommandLine, ::testing::ValuesIn(kBadInputs),
                         [](const auto& info) { return std::string(info.param.name); });

// popen captures standard output alone, so a usage text sent to standard error would leave the
// string without it and fail the test. The single quotes keep a tool path with spaces in one piece
// for the shell.
TEST(MachineHelp, HelpGoesToStandardOutput) {
    // No root is touched for help.
    FILE* p = popen((std::string("'") + MACHINE_TOOL + "' --help").c_str(), "r");
    // Ends the test here, since reading from a null stream would crash.
    ASSERT_NE(p, nullptr);
    std::string text;
    char buf[512];
    while (size_t n = fread(buf, 1, sizeof buf, p)) text.append(buf, n);
    // pclose gives the wait status, which is 0 only for a normal exit with code 0. The output is
    // read to its end first, because closing early could end the tool with a broken pipe.
    EXPECT_EQ(pclose(p), 0);
    EXPECT_NE(text.find("usage: machine"), std::string::npos);
    EXPECT_NE(text.find("attach-scanner"), std::string::npos);
}

}  // namespace
