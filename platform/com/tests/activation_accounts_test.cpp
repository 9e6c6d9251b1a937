// Activation across accounts on a root-run machine: a local server starts in
// the system folder whatever folder its client is in, and a client takes a
// running server only from an account that may serve it.
#include <platform/machine.h>
#include <platform/utf.h>
#include <platform/windows.h>

#include <grp.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "../../kernel/root.h"
#include "child_process.h"
#include "pipe_child.h"
#include "helper/rpc_test_calls.h"
#include "test_root.h"

namespace {

// {4F7E2C31-8B0A-4D5E-9C61-2A3B4C5D6E70}: a class whose server only reports how it was started.
constexpr GUID kReportingClass = {0x4F7E2C31, 0x8B0A, 0x4D5E, {0x9C, 0x61, 0x2A, 0x3B, 0x4C, 0x5D, 0x6E, 0x70}};

// {4F7E2C32-8B0A-4D5E-9C61-2A3B4C5D6E71}: a class the test process serves itself.
constexpr GUID kServedHere = {0x4F7E2C32, 0x8B0A, 0x4D5E, {0x9C, 0x61, 0x2A, 0x3B, 0x4C, 0x5D, 0x6E, 0x71}};

// A class object that is nothing more than an object.
struct PlainObject : IUnknown {
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
        *out = IsEqualGUID(iid, IID_IUnknown) ? this : nullptr;
        return *out ? S_OK : E_NOINTERFACE;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return 2; }
    ULONG STDMETHODCALLTYPE Release() override { return 1; }
};

std::wstring guid_text(REFGUID g) {
    wchar_t s[40];
    StringFromGUID2(g, s, 40);
    return s;
}

std::string read_file(const std::string& path) {
    std::ifstream f(path);
    std::stringstream ss;
    ss << f.rdbuf();
    return ss.str();
}

void register_server(REFCLSID clsid, const std::wstring& command) {
    const std::wstring key = L"CLSID\\" + guid_text(clsid) + L"\\LocalServer32";
    ASSERT_EQ(RegSetKeyValueW(HKEY_CLASSES_ROOT, key.c_str(), nullptr, REG_SZ, command.c_str(),
                              DWORD((command.size() + 1) * sizeof(wchar_t))),
              ERROR_SUCCESS);
}

class ActivationAcrossAccounts : public RootedTest {
protected:
    void SetUp() override {
        RootedTest::SetUp();
        if (geteuid() != 0) GTEST_SKIP() << "needs root to serve and to switch a client to another account";
        ASSERT_EQ(chmod(root().c_str(), 0755), 0);  // a machine root is open to its accounts
        unsetenv("PLATFORM_COM_SERVER_TIMEOUT_MS");
        ASSERT_TRUE(SUCCEEDED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED)));
        initialized_ = true;
        // What root's machine has made before any other account comes.
        HANDLE ev = CreateEventW(nullptr, TRUE, FALSE, nullptr);
        ASSERT_NE(ev, nullptr);
        CloseHandle(ev);
        ASSERT_TRUE(platform::make_shared_dir(platform::run_dir() + "/com"));
        ASSERT_TRUE(platform::make_shared_dir(platform::run_dir() + "/com/classes"));
    }
    void TearDown() override {
        if (initialized_) CoUninitialize();
        // Removing the root ends the servers still running in it.
        RootedTest::TearDown();
    }
    bool initialized_ = false;
};

}  // namespace

// Another account planted a library in a folder every account may write
// to, and the client runs from there: the server it starts runs in the
// system folder and does not find the file, whether the client (and so the
// server) runs as root or as that account.
TEST_F(ActivationAcrossAccounts, ALocalServerStartsInTheSystemFolderNotInItsClients) {
    char tmpl[] = "/tmp/platform-planted-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    const std::string planted = tmpl;
    ASSERT_EQ(chmod(planted.c_str(), 01777), 0);  // as /tmp is
    const std::string lib = planted + "/ModTestPathLib.so";
    std::filesystem::copy_file(MODTEST_LIB_DIR "/ModTestPathLib.so", lib);
    ASSERT_EQ(chown(lib.c_str(), 65534, 65534), 0);
    const std::string report = planted + "/report";
    register_server(kReportingClass, L"\"" + platform::from_utf8(PLATFORM_TEST_HELPER) + L"\" report_start " +
                                         platform::from_utf8(report) + L" ModTestPathLib.dll");

    for (bool nobody : {false, true}) {
        SCOPED_TRACE(nobody ? "client runs as nobody" : "client runs as root");
        std::vector<std::string> args{"activate_from", planted, platform::to_utf8(guid_text(kReportingClass))};
        if (nobody) args.insert(args.begin(), "as_nobody");
        EXPECT_EQ(run_helper(args), 0);
        const std::string text = read_file(report);
        EXPECT_NE(text.find("cwd C:\\Windows\\System32\n"), std::string::npos) << text;
        EXPECT_NE(text.find("load ModTestPathLib.dll 126\n"), std::string::npos) << text;
        unlink(report.c_str());
    }
    std::error_code ec;
    std::filesystem::remove_all(planted, ec);
}

// A server of another account has the class's record: root's client
// passes it over and starts its own, whose record replaces the other; a
// record of root's that leads to another account's socket is passed over
// the same way. That account's clients take root's server.
TEST_F(ActivationAcrossAccounts, AClientTakesARunningServerOnlyFromAnAccountThatMayServeIt) {
    register_server(CLSID_TestCallsServer, L"\"" + platform::from_utf8(PLATFORM_TEST_HELPER) + L"\" rpc_server serve");
    const std::string record = platform::run_dir() + "/com/classes/" + platform::to_utf8(guid_text(CLSID_TestCallsServer));
    auto owner_of = [](const std::string& path) {
        struct stat st;
        return stat(path.c_str(), &st) == 0 ? st.st_uid : uid_t(-1);
    };

    const pid_t other = spawn_helper({"as_nobody", "rpc_server", "serve"});
    ASSERT_GT(other, 0);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (owner_of(record) != 65534u && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_EQ(owner_of(record), 65534u) << "the other account's server did not register";
    const std::string others_address = read_file(record);
    ASSERT_FALSE(others_address.empty());

    struct Case {
        const char* what;
        bool rewrite_as_root;  // root's record, leading to the other account's socket
    } cases[] = {{"the other account's record", false}, {"root's record leading to the other's socket", true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.rewrite_as_root) {
            unlink(record.c_str());
            std::ofstream(record) << others_address;
        }
        IClassFactory* factory = nullptr;
        ASSERT_EQ(CoGetClassObject(CLSID_TestCallsServer, CLSCTX_LOCAL_SERVER, nullptr, IID_IClassFactory,
                                   reinterpret_cast<void**>(&factory)),
                  S_OK);
        EXPECT_EQ(factory->LockServer(TRUE), S_OK);
        EXPECT_EQ(factory->LockServer(FALSE), S_OK);
        factory->Release();
        // Served by a server of root's own, now the class's record.
        EXPECT_EQ(owner_of(record), 0u);
        EXPECT_NE(read_file(record), others_address);
    }
    EXPECT_EQ(run_helper({"as_nobody", "rpc_create"}), 0) << "the other account's client refused root's server";
    kill_child(other);
}

// Another account put links to a file only root may write where root's
// server would have written its class record's new copy under the old
// naming (the record's name, the server's pid): root's record is written
// to a file of its own, and the file stays untouched.
TEST_F(ActivationAcrossAccounts, AClassRecordIsNeverWrittenThroughALinkAnotherAccountPlanted) {
    const std::string secret = root() + "/secret";
    std::ofstream(secret) << "root's own";
    ASSERT_EQ(chmod(secret.c_str(), 0600), 0);
    const std::string record = platform::run_dir() + "/com/classes/" + platform::to_utf8(guid_text(kServedHere));
    const std::string link = record + "." + std::to_string(getpid()) + ".tmp";
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // Only what may run after a fork of a threaded process.
        if (setgroups(0, nullptr) != 0 || setgid(65534) != 0 || setuid(65534) != 0) _exit(4);
        _exit(symlink(secret.c_str(), link.c_str()) == 0 ? 0 : 2);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the link was not planted";

    PlainObject object;
    DWORD cookie = 0;
    ASSERT_EQ(CoRegisterClassObject(kServedHere, &object, CLSCTX_LOCAL_SERVER, REGCLS_MULTIPLEUSE, &cookie), S_OK);
    EXPECT_EQ(read_file(secret), "root's own");
    struct stat st;
    ASSERT_EQ(lstat(record.c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(st.st_uid, 0u);
    EXPECT_EQ(CoRevokeClassObject(cookie), S_OK);
    unlink(link.c_str());
}

// Another account opens connection after connection to a class served here:
// beyond its share each is closed at once, and the server's threads stay
// few; root's own clients still reach the class.
TEST_F(ActivationAcrossAccounts, AClassServerTakesABoundedNumberOfAnotherAccountsConnections) {
    auto threads = [] {
        std::ifstream status("/proc/self/status");
        for (std::string line; std::getline(status, line);)
            if (line.rfind("Threads:", 0) == 0) return std::stoi(line.substr(8));
        return -1;
    };
    PlainObject object;
    DWORD cookie = 0;
    ASSERT_EQ(CoRegisterClassObject(kServedHere, &object, CLSCTX_LOCAL_SERVER, REGCLS_MULTIPLEUSE, &cookie), S_OK);
    const std::string record = platform::run_dir() + "/com/classes/" + platform::to_utf8(guid_text(kServedHere));
    const int before = threads();
    testsupport::PipeChild flood(
        {PLATFORM_TEST_HELPER, "as_nobody", "flood", "stream", read_file(record), "600", "400"});
    EXPECT_EQ(flood.line(), "connected 600");
    const std::string closed = flood.line(90000);
    EXPECT_GE(closed.size() > 7 ? std::stoi(closed.substr(7)) : 0, 400) << closed;
    EXPECT_LT(threads(), before + 300);
    flood.kill_now();
    EXPECT_EQ(CoRevokeClassObject(cookie), S_OK);
}
