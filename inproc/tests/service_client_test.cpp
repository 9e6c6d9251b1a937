// The in-process HAL in client processes of their own against the HAL
// service run by the service control manager over the real adapter, the
// multi-scanner service and a simulated scanner: binding by the class id the
// device class key names, a duplex colour page read into raster block pools,
// cancel through the activity status, a service that dies under a bound
// client, and an unprivileged client.
#include "hal_service_fixture.h"
#include "request_builder.h"

#include <KirnHAL.h>
#include <KirnHALClasses.h>

#include <kirnraster/registration.h>

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <fstream>
#include <map>
#include <sstream>

namespace haltest {
namespace {

constexpr char kOk[] = "hr 0x00000000";
constexpr char kCancelled[] = "hr 0x80004004";  // E_ABORT

std::string Hex(HRESULT hr) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%08X", unsigned(hr));
    return text;
}

// The client helper: the in-process HAL created by its class id.
class InProcClient : public testsupport::PipeChild {
public:
    explicit InProcClient(bool asNobody = false)
        : PipeChild(asNobody ? std::vector<std::string>{INPROC_CLIENT, "--as-nobody"}
                             : std::vector<std::string>{INPROC_CLIENT}) {
        set_patience_ms(10000);
    }
    std::string Ask(const std::string& command, int timeout_ms = 60000) {
        if (!say(command)) return "";
        return line(timeout_ms);
    }
};

// One answer to produce: its HRESULT and its named figures.
struct Produced {
    std::string answer;
    std::string hr;
    std::map<std::string, long long> n;
};

Produced Parse(const std::string& answer) {
    Produced p;
    p.answer = answer;
    std::istringstream words(answer);
    std::string word;
    words >> word >> p.hr;
    std::string name;
    long long value = 0;
    while (words >> name >> value) p.n[name] = value;
    return p;
}

// What a page read through several pools came to.
struct Page {
    std::vector<Produced> pools;
    long long lines = 0, bytes = 0;
    bool ended = false;
};

std::string DuplexColour() {
    settings_test::StreamChoice c;
    c.stream = L"Color1";
    c.resolution = L"100";
    c.backImage = L"Back1";
    c.backStream = L"Color2";
    return platform::to_utf8(settings_test::BuildRequest(c));
}

class InProcService : public HalServiceTest {
protected:
    void SetUp() override {
        HalServiceTest::SetUp();
        // Registration of the in-process servers runs their scripts through COM.
        ASSERT_EQ(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED), S_OK);
    }
    void TearDown() override {
        CoUninitialize();
        HalServiceTest::TearDown();
    }
    void StartRealMachine(const std::string& serial) {
        serial_ = serial;
        InstallAdapter();
        AttachScanner(serial);
        InstallAndStart();
        StartHalService();
        ASSERT_EQ(kirnraster::RegisterRasterClasses(), S_OK);
        RegisterLibrary(INPROC_LIBRARY);
        // The in-process HAL's error lines go through the diagnostics server
        // to the emitter's log file.
        RegisterLibrary(DIAGCONFIG_LIBRARY);
        const std::wstring emitter = platform::from_utf8(EMITTER_LIBRARY);
        ASSERT_EQ(RegSetKeyValueW(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Lumeran\\Diagnostics", L"EmitterPath", REG_SZ,
                                  emitter.c_str(), DWORD((emitter.size() + 1) * sizeof(wchar_t))),
                  ERROR_SUCCESS);
        const std::string folder = drive_c() + "/ProgramData/Lumeran/Diagnostics";
        std::filesystem::create_directories(folder);
        std::ofstream(folder + "/DiagConfig.ini") << "[Lumeran.PX4820IPHAL]\nCKirnHALScannerInProc=1\n";
        std::filesystem::create_directories(drive_c() + "/Log");
    }
    void RegisterLibrary(const char* path) {
        HMODULE library = LoadLibraryW(platform::from_utf8(path).c_str());
        ASSERT_NE(library, nullptr) << path;
        auto reg = reinterpret_cast<HRESULT(STDAPICALLTYPE*)()>(GetProcAddress(library, "DllRegisterServer"));
        ASSERT_NE(reg, nullptr);
        EXPECT_EQ(reg(), S_OK) << path;
        FreeLibrary(library);
    }
    // The server class as the device's class key names it for the front-ends.
    std::string ClassKeyHalClsid() {
        wchar_t text[64] = {};
        DWORD size = sizeof text;
        EXPECT_EQ(RegGetValueW(HKEY_LOCAL_MACHINE, classKey_.c_str(), L"HAL_CLSID", RRF_RT_REG_SZ, nullptr, text,
                               &size),
                  ERROR_SUCCESS);
        return platform::to_utf8(text);
    }
    std::unique_ptr<InProcClient> Bound(bool asNobody = false) {
        auto client = std::make_unique<InProcClient>(asNobody);
        EXPECT_EQ(client->Ask("connect " + ClassKeyHalClsid()), kOk);
        return client;
    }
    // Configured for a duplex colour page and holding the scanner.
    std::unique_ptr<InProcClient> Ready(bool asNobody = false) {
        auto client = Bound(asNobody);
        EXPECT_EQ(client->Ask("configure " + DuplexColour()), kOk);
        EXPECT_EQ(client->Ask("lock 1000"), "hr 0x00000000 status 0");
        return client;
    }
    // Produce into fresh pools of four 512 KiB blocks until a pool ends at
    // the page (or a call fails).
    static Page ReadPage(InProcClient& client) {
        Page page;
        for (int i = 0; i < 40 && !page.ended; ++i) {
            page.pools.push_back(Parse(client.Ask("produce 524288 4")));
            const Produced& p = page.pools.back();
            page.lines += p.n.count("lines") ? p.n.at("lines") : 0;
            page.bytes += p.n.count("bytes") ? p.n.at("bytes") : 0;
            page.ended = p.hr != "0x00000000" || !p.n.count("boundary") || p.n.at("boundary") >= KIRN_BOUNDARY_PAGE;
        }
        return page;
    }
    // A letter-size duplex sheet at 100 dpi in 24-bit colour; the last
    // sheet in the tray ends the session with its page. The background
    // raster comes with the first sheet of a job only.
    enum class Sheet { FirstOfJob, Later };
    static void ExpectWholeDuplexPage(const Page& page, LONG endsAt, Sheet sheet = Sheet::FirstOfJob) {
        ASSERT_TRUE(page.ended);
        ASSERT_GE(page.pools.size(), 2u) << "the page takes several pools";
        SCOPED_TRACE(page.pools.back().answer);
        EXPECT_EQ(page.pools.back().n.at("boundary"), endsAt);
        EXPECT_EQ(page.lines, 2 * 1100);
        EXPECT_EQ(page.bytes, page.lines * 850 * 3);
        bool backSeen = false;
        for (const Produced& p : page.pools) {
            SCOPED_TRACE(p.answer);
            EXPECT_EQ(p.hr, "0x00000000");
            if (&p != &page.pools.back()) {
                EXPECT_LT(p.n.at("boundary"), KIRN_BOUNDARY_PAGE);
            }
            EXPECT_EQ(p.n.at("bpl"), 850 * 3);
            EXPECT_EQ(p.n.at("nonzero"), 1) << "the blocks hold the scanned raster";
            // One <Result> per block read, on the pool's descriptor.
            EXPECT_EQ(p.n.at("results"), p.n.at("blocks"));
            // The background comes with the read that begins a side.
            EXPECT_EQ(p.n.at("bgfront") > 0, sheet == Sheet::FirstOfJob && p.n.at("starts") > 0);
            EXPECT_EQ(p.n.at("bgback"), p.n.at("bgfront"));
            EXPECT_FALSE(backSeen && p.n.at("front") > 0) << "the front side comes first";
            backSeen = backSeen || p.n.at("back") > 0;
        }
        EXPECT_TRUE(backSeen);
    }
    // One more sheet in the scanner's tray.
    void LoadSheet() {
        const simtest::Run loaded = daemons_.back()->run({"load", "--serial", serial_, "--tray", "chart"});
        ASSERT_EQ(loaded.code, 0) << loaded.err;
    }
    std::string DiagnosticsLog() const { return simtest::slurp(drive_c() + "/Log/Diagnostics.log"); }

    std::string serial_;
};

TEST_F(InProcService, BindsByTheClassKeysServerClassAndTheServerTakesItsProcessId) {
    StartRealMachine("IPBIND");
    ASSERT_EQ(ClassKeyHalClsid(), ClsidText());
    InProcClient unknown;
    // A class id no server registered fails the binding.
    EXPECT_EQ(unknown.Ask("connect {6E1F0F0A-3C55-4E0B-9E0D-6B8E2A1C4D01}"), "hr 0x80040154");
    auto first = Bound();
    auto second = Bound();
    // The lock is held in the process ids each client's binding gave the
    // server: the second client is refused while the first holds it.
    EXPECT_EQ(first->Ask("lock 1000"), "hr 0x00000000 status 0");
    EXPECT_EQ(second->Ask("lock 300"), "hr 0x000000AA status 0");
    EXPECT_EQ(first->Ask("unlock"), "hr 0x00000000 status 0");
    EXPECT_EQ(second->Ask("lock 1000"), "hr 0x00000000 status 0");
    EXPECT_EQ(second->Ask("unlock"), "hr 0x00000000 status 0");
}

TEST_F(InProcService, ADuplexColourPageIsReadIntoPoolsWithItsMetadataAndBackground) {
    StartRealMachine("IPPAGE");
    LoadSheet();  // a page that ends at the page, not with the session
    auto client = Ready();
    ExpectWholeDuplexPage(ReadPage(*client), KIRN_BOUNDARY_PAGE);
    ExpectWholeDuplexPage(ReadPage(*client), KIRN_BOUNDARY_SESSION, Sheet::Later);
    EXPECT_EQ(client->Ask("unlock"), "hr 0x00000000 status 0");
}

TEST_F(InProcService, CancelEndsTheReadWithAbortAndTheSessionBoundaryAndTheScannerReadsOnAfter) {
    StartRealMachine("IPCANCEL");
    auto client = Ready();
    const Produced first = Parse(client->Ask("produce 524288 4"));
    ASSERT_EQ(first.hr, "0x00000000");
    ASSERT_LT(first.n.at("boundary"), KIRN_BOUNDARY_PAGE) << "the page is not over yet";
    ASSERT_EQ(client->Ask("cancel on"), "cancel on");
    const Produced cancelled = Parse(client->Ask("produce 524288 4"));
    EXPECT_EQ("hr " + cancelled.hr, kCancelled);
    EXPECT_EQ(cancelled.n.at("boundary"), KIRN_BOUNDARY_SESSION);

    ASSERT_EQ(client->Ask("cancel off"), "cancel off");
    LoadSheet();
    ExpectWholeDuplexPage(ReadPage(*client), KIRN_BOUNDARY_SESSION);
}

TEST_F(InProcService, AServiceKilledUnderABoundClientGivesTheTransportErrorLoggedWithoutAHang) {
    StartRealMachine("IPKILL");
    auto client = Ready();
    const DWORD service = Status(halName_.c_str()).dwProcessId;
    ASSERT_NE(service, 0u);
    ASSERT_EQ(kill(pid_t(service), SIGKILL), 0);
    // Each call answers (the helper's answer comes within the wait) with
    // the transport's error, unchanged.
    const std::string lost = Hex(RPC_E_DISCONNECTED);
    EXPECT_EQ(client->Ask("control 3"), "hr " + lost + " out ");
    // The pool's announcement is the first call of a read to reach the server.
    EXPECT_EQ(client->Ask("produce 524288 4"), "announce " + lost);
    EXPECT_EQ(client->Ask("unlock"), "hr " + lost + " status 0");
    EXPECT_EQ(client->Ask("release"), "released");
    client.reset();  // ended: every line it logged is in the file
    const std::string log = DiagnosticsLog();
    for (const char* call : {"Control", "UnlockScanner"}) {
        EXPECT_NE(log.find("HAL Service threw exception " + lost + " on " + call), std::string::npos)
            << call << "\n" << log;
    }
}

TEST_F(InProcService, AnUnprivilegedClientReadsAPageFromTheServiceRunningAsRoot) {
    // A test's root is private to its maker; a machine's root is open to
    // its accounts.
    ASSERT_EQ(chmod(root().c_str(), 0755), 0);
    StartRealMachine("IPUSER");
    auto client = Ready(true);
    ExpectWholeDuplexPage(ReadPage(*client), KIRN_BOUNDARY_SESSION);
    EXPECT_EQ(client->Ask("unlock"), "hr 0x00000000 status 0");
}

}  // namespace
}  // namespace haltest
