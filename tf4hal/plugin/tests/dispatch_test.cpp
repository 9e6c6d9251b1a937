// Command and scan dispatch over a scripted wrapper: the geometry that
// configuration fills in, the page-done handshake, the kept skew status and
// how each phase's status becomes the HRESULT the application sees.
#include "tf4kirnhal.h"

#include <tf4hal/TWAINwrap.h>

#include <gtest/gtest.h>

#include <deque>
#include <string>

namespace {

// Drives CTF4KirnHAL with a fake wrapper, so that dispatch is tested without a scanner or a TWAIN
// source. A ReadStep is one scripted answer to a read; ScriptedWrap hands these out in order and
// counts the calls it receives. DispatchHAL installs the fake before any command runs, and the
// Dispatch fixture sends commands and phases through the two public entry points. Tests set the
// wrapper's answers first and then check the results, the filled scan record and the kept status.
struct ReadStep {
    int32_t bytes;
    _TFSTATUS status;
    bool endOfImage;
};

// A wrapper whose answers the test chooses, recording what it was asked.
class ScriptedWrap : public tf4hal::CTWAINwrap {
public:
    // By default the wrapper succeeds, and the feeder reports a page, so a test sets only the
    // answers it is about.
    _TFSTATUS open = TFHARDWARE_STATUS_OK, adf = TFHARDWARE_STATUS_ADF_PAGE, configure = TFHARDWARE_STATUS_OK,
              start = TFHARDWARE_STATUS_OK, finish = TFHARDWARE_STATUS_OK;
    std::deque<ReadStep> reads;
    std::wstring openedPath;
    int readCalls = 0, cancels = 0, closes = 0;

    _TFSTATUS Open(_TFSCANINFO*, const wchar_t* path) override {
        openedPath = path ? path : L"<null>";
        return open;
    }
    _TFSTATUS Close() override {
        ++closes;
        return TFHARDWARE_STATUS_OK;
    }
    _TFSTATUS GetADFStatus() override { return adf; }
    _TFSTATUS Configure(_TFSCANINFO*) override { return configure; }
    _TFSTATUS Start(_TFSCANINFO*) override { return start; }
    int32_t Read(_TFSCANINFO*, uint8_t*, int32_t, _TFSTATUS* status, bool* endOfImage) override {
        ++readCalls;
        // A read beyond the script fails, so a test that causes one read too many sees an error
        // and not a quiet 0.
        if (reads.empty()) {
            *status = TFHARDWARE_STATUS_FAIL;
            return 0;
        }
        ReadStep step = reads.front();
        reads.pop_front();
        *status = step.status;
        *endOfImage = step.endOfImage;
        return step.bytes;
    }
    _TFSTATUS Finish(_TFSCANINFO*) override { return finish; }
    _TFSTATUS Cancel() override {
        ++cancels;
        return TFHARDWARE_STATUS_OK;
    }
};

class DispatchHAL : public CTF4KirnHAL {
public:
    // Not owned: the pointer is valid as long as the base keeps the wrapper handed over in the
    // constructor.
    ScriptedWrap* wrap;
    DispatchHAL() {
        auto owned = std::make_unique<ScriptedWrap>();
        wrap = owned.get();
        // With a wrapper already set, Initialize does not create a real CTWAINwrap.
        SetWrapper(std::move(owned));
        // Set directly, as no device search runs here; the test of TFSCAN_INITIALIZE expects
        // exactly this path in Open.
        m_dataSourcePath = L"C:\\ds\\source.ds";
    }
};

// Failures leave DoScan as the status value itself, cast and not mapped to another code.
HRESULT hr_of(_TFSTATUS status) { return static_cast<HRESULT>(status); }

class Dispatch : public ::testing::Test {
protected:
    HRESULT scan(_TFSCANCOMMAND cmd, LONG* written) { return hal_.DoScan(cmd, &info_, sizeof buffer_, buffer_, written); }
    _TFSTATUS command(_TFSCANCOMMAND cmd) {
        // Starts from a status the tests do not expect, so a command that left it unwritten would
        // show up.
        _TFSTATUS status = TFHARDWARE_STATUS_SYSTEMSTOP;
        EXPECT_EQ(hal_.DoScanCommand(cmd, &info_, &status), S_OK);
        // Each command must also store its status, so this is checked here for all tests that use
        // the helper.
        EXPECT_EQ(hal_.LastCommandStatus(), status);
        return status;
    }
    DispatchHAL hal_;
    _TFSCANINFO info_{};
    BYTE buffer_[256];
};

TEST_F(Dispatch, CommandsReachTheWrapperWithTheDevicesDataSource) {
    hal_.wrap->open = TFHARDWARE_STATUS_DRIVERNOLOAD;
    EXPECT_EQ(command(TFSCAN_INITIALIZE), TFHARDWARE_STATUS_DRIVERNOLOAD);
    EXPECT_EQ(hal_.wrap->openedPath, L"C:\\ds\\source.ds");
    EXPECT_EQ(command(TFSCAN_GETADFSTATUS), TFHARDWARE_STATUS_ADF_PAGE);
    hal_.wrap->adf = TFHARDWARE_STATUS_ADF_EMPTY;
    EXPECT_EQ(command(TFSCAN_GETADFSTATUSEX), TFHARDWARE_STATUS_ADF_EMPTY);
    EXPECT_EQ(command(TFSCAN_CANCELSCAN), TFHARDWARE_STATUS_OK);
    EXPECT_EQ(command(TFSCAN_UNINITIALIZE), TFHARDWARE_STATUS_OK);
    EXPECT_EQ(hal_.wrap->cancels, 1);
    EXPECT_EQ(hal_.wrap->closes, 1);
}

TEST_F(Dispatch, ConfigurationFillsTheGeometryOfEachImageKind) {
    struct GeometryCase {
        _TFSCANMODE type;
        _TFSCANWINDOW window;
        LONG pixelBits, widthPixels, widthBytes, lines;
    };
    // The byte widths follow from the bits: 3 colour pixels take 72 bits or 9 bytes, and 9 pixels
    // of 1 bit need 2 bytes. The last two kinds fall into the default case of 1 bit.
    const GeometryCase cases[] = {
        {TFSCANMODE_BITONAL, {0, 0, 1700, 2200}, 1, 1700, 213, 2200},
        {TFSCANMODE_GREY, {100, 50, 901, 1150}, 8, 801, 801, 1100},
        {TFSCANMODE_COLOR, {10, 0, 13, 1}, 24, 3, 9, 1},
        {TFSCANMODE_GREY16, {0, 0, 9, 9}, 1, 9, 2, 9},
        {TFSCANMODE_COLOR48, {0, 0, 16, 2}, 1, 16, 2, 2},
    };
    for (const auto& c : cases) {
        info_ = _TFSCANINFO{};
        info_.DataType = c.type;
        info_.Window = c.window;
        // A leftover count from an earlier job, which the configuration has to reset.
        info_.PagesScanned = 7;
        LONG written = -1;
        EXPECT_EQ(scan(TFSCAN_CONFIG, &written), S_OK);
        EXPECT_EQ(written, 0);
        EXPECT_EQ(info_.PixelBits, c.pixelBits) << c.type;
        EXPECT_EQ(info_.WidthPixels, c.widthPixels) << c.type;
        EXPECT_EQ(info_.WidthBytes, c.widthBytes) << c.type;
        EXPECT_EQ(info_.Lines, c.lines) << c.type;
        EXPECT_EQ(info_.PagesScanned, 0);
    }
}

TEST_F(Dispatch, PhaseStatusesBecomeTheScanResults) {
    struct PhaseCase {
        const char* name;
        _TFSCANCOMMAND cmd;
        _TFSTATUS wrapperStatus;
        HRESULT result;
        LONG written;
    };
    // A written value of -1 means the phase left it alone, as a failed start does. The last case
    // shows that a status other than OK can still be a success: TFHARDWARE_STATUS_ADF_PAGE is no
    // error, so the finish gives S_OK.
    const PhaseCase cases[] = {
        {"config ok", TFSCAN_CONFIG, TFHARDWARE_STATUS_OK, S_OK, 0},
        {"config warming up", TFSCAN_CONFIG, TFHARDWARE_STATUS_LAMPWARMUP, S_OK,
         static_cast<LONG>(TFHARDWARE_STATUS_LAMPWARMUP)},
        {"config failed", TFSCAN_CONFIG, TFHARDWARE_STATUS_NOTSUPPORTED, E_FAIL,
         static_cast<LONG>(TFHARDWARE_STATUS_NOTSUPPORTED)},
        {"start failed", TFSCAN_START, TFHARDWARE_STATUS_TIMEOUT, hr_of(TFHARDWARE_STATUS_TIMEOUT), -1},
        {"finish failed", TFSCAN_FINISH, TFHARDWARE_STATUS_PAPERJAM, hr_of(TFHARDWARE_STATUS_PAPERJAM), 0},
        {"finish ok", TFSCAN_FINISH, TFHARDWARE_STATUS_ADF_PAGE, S_OK, 0},
    };
    for (const auto& c : cases) {
        // All three phases get the status, but only the one named by the case's command is called.
        hal_.wrap->configure = hal_.wrap->start = hal_.wrap->finish = c.wrapperStatus;
        LONG written = -1;
        EXPECT_EQ(scan(c.cmd, &written), c.result) << c.name;
        EXPECT_EQ(written, c.written) << c.name;
    }
    // A start that fails reads nothing.
    EXPECT_EQ(hal_.wrap->readCalls, 0);
}

TEST_F(Dispatch, AnImageEndsWithAReadOfNoBytesAfterItsLastBytes) {
    // The start consumes the first step, 120 bytes, and two scans take 60 and 40. The third scan
    // finds the page done and returns 0 from CTF4KirnHAL itself, so the wrapper counts three
    // reads, not four.
    hal_.wrap->reads = {{120, TFHARDWARE_STATUS_OK, false},
                        {60, TFHARDWARE_STATUS_BACKSIDE, false},
                        {40, TFHARDWARE_STATUS_OK, true}};
    LONG written = -1;
    EXPECT_EQ(scan(TFSCAN_START, &written), S_OK);
    EXPECT_EQ(written, 120);
    EXPECT_EQ(scan(TFSCAN_SCAN, &written), S_OK);
    EXPECT_EQ(written, 60);
    EXPECT_EQ(scan(TFSCAN_SCAN, &written), S_OK);
    EXPECT_EQ(written, 40);
    EXPECT_EQ(scan(TFSCAN_SCAN, &written), S_OK);
    EXPECT_EQ(written, 0);
    EXPECT_EQ(hal_.wrap->readCalls, 3);
    // The back-side status in the second step is no error and must not show up as the last status.
    EXPECT_EQ(hal_.LastCommandStatus(), TFHARDWARE_STATUS_OK);
    info_.LinesScanned = 9;
    EXPECT_EQ(scan(TFSCAN_FINISH, &written), S_OK);
    EXPECT_EQ(info_.LinesScanned, 0);
}

TEST_F(Dispatch, SkewErrorOutlivesTheReadUntilTheFinish) {
    struct SkewCase {
        const char* name;
        _TFSTATUS readStatus;
        _TFSTATUS finish;
        HRESULT finishResult;
    };
    // Only a skew followed by a failing finish replaces the finish status. A good finish hides the
    // skew, and a jam gives way to the finish's own failure.
    const SkewCase cases[] = {
        {"skew then failing finish", TFHARDWARE_STATUS_DOCSKEW, TFHARDWARE_STATUS_FAIL,
         hr_of(TFHARDWARE_STATUS_DOCSKEW)},
        {"skew then good finish", TFHARDWARE_STATUS_DOCSKEW, TFHARDWARE_STATUS_OK, S_OK},
        {"jam then failing finish", TFHARDWARE_STATUS_PAPERJAM, TFHARDWARE_STATUS_FAIL,
         hr_of(TFHARDWARE_STATUS_FAIL)},
    };
    for (const auto& c : cases) {
        // The start uses up the good first step, so the error arrives in a later read, as a
        // separate call.
        hal_.wrap->reads = {{10, TFHARDWARE_STATUS_OK, false}, {0, c.readStatus, false}};
        hal_.wrap->start = TFHARDWARE_STATUS_OK;
        hal_.wrap->finish = c.finish;
        LONG written = -1;
        EXPECT_EQ(scan(TFSCAN_START, &written), S_OK) << c.name;
        EXPECT_EQ(scan(TFSCAN_SCAN, &written), hr_of(c.readStatus)) << c.name;
        // The read error also stays readable after the call, because Read stores it in the last
        // status.
        EXPECT_EQ(hal_.LastCommandStatus(), c.readStatus) << c.name;
        EXPECT_EQ(scan(TFSCAN_FINISH, &written), c.finishResult) << c.name;
    }
    // A new configuration forgets the kept skew.
    hal_.wrap->reads = {{0, TFHARDWARE_STATUS_DOCSKEW, false}};
    LONG written = -1;
    // The start itself succeeds here; the skew comes from the first read, which runs within the
    // same call.
    EXPECT_EQ(scan(TFSCAN_START, &written), hr_of(TFHARDWARE_STATUS_DOCSKEW));
    EXPECT_EQ(scan(TFSCAN_CONFIG, &written), S_OK);
    hal_.wrap->finish = TFHARDWARE_STATUS_FAIL;
    // The finish reports its own failure, since the configuration before it reset the kept status.
    // Had the skew survived, the result would be TFHARDWARE_STATUS_DOCSKEW as in the first case
    // above.
    EXPECT_EQ(scan(TFSCAN_FINISH, &written), hr_of(TFHARDWARE_STATUS_FAIL));
}

}  // namespace
