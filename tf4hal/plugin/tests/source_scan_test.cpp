// Scans through the plug-in's own TWAIN wrapper against the data-source
// stand-in: a duplex sheet arrives as two images with page number and side,
// each ended by a read of no bytes, and a failing transfer comes back as the
// scan's status.
#include "px4820_scanner.h"

#include <tf4hal/TWAINwrap.h>
#include <twainds/script.h>

#include <platform/modules.h>
#include <platform/utf.h>

#include <gtest/gtest.h>

#include <vector>

#include "test_root.h"

namespace {

// The plug-in object with the stand-in as its device's data source.
class SourceScanner : public CPX4820_Scanner {
public:
    // Only stores the path; the source is opened later by TFSCAN_INITIALIZE, so the path has to be
    // in place before that command.
    explicit SourceScanner(const std::wstring& path) { m_dataSourcePath = path; }
};

twainds::Page grey_page(uint32_t number, uint16_t side, uint8_t shade) {
    twainds::Page page;
    page.pageNumber = number;
    page.side = side;
    page.width = 16;
    page.length = 4;
    page.pixelType = TWPT_GRAY;
    page.bitsPerPixel = 8;
    // Every byte gets the same shade, so an image mixed from two pages would show in a plain
    // comparison.
    page.data.assign(static_cast<size_t>(page.BytesPerLine()) * page.length, shade);
    return page;
}

class SourceScan : public RootedTest {
protected:
    void SetUp() override {
        RootedTest::SetUp();
        const std::wstring path = platform::from_utf8(TWAIN_DS);
        // Loading the source here gives the test access to its script. The scanner gets the same
        // path, so both work with one loaded module and the script set up here steers the scans.
        source_ = LoadLibraryW(path.c_str());
        ASSERT_NE(source_, nullptr);
        using ScriptFn = twainds::Script* (*)();
        auto script = reinterpret_cast<ScriptFn>(GetProcAddress(source_, "TwainDSScript"));
        ASSERT_NE(script, nullptr);
        script_ = script();
        script_->Reset();
        scanner_ = platform::ComPtr<SourceScanner>(new SourceScanner(path));
    }
    void TearDown() override {
        // The scanner goes first because it may still be using the source, whose code must stay
        // loaded until then.
        scanner_.Reset();
        if (source_) FreeLibrary(source_);
        RootedTest::TearDown();
    }

    // The pages a reset script holds, given one by one.
    twainds::ScriptedPages* pages() { return static_cast<twainds::ScriptedPages*>(script_->pages.get()); }
    // Expects S_OK whatever happens and returns the status, which is where a command reports
    // failure.
    _TFSTATUS command(_TFSCANCOMMAND cmd) {
        _TFSTATUS status = TFHARDWARE_STATUS_SYSTEMSTOP;
        EXPECT_EQ(scanner_->ScanCommand(cmd, &info_, &status), S_OK);
        return status;
    }
    void configure_grey_duplex() {
        _TFSCANINFO* d = nullptr;
        ASSERT_EQ(scanner_->GetDefaults(&d), S_OK);
        info_ = *d;
        CoTaskMemFree(d);
        info_.DataType = TFSCANMODE_GREY;
        // Matches the 16 by 4 pixels of grey_page, so an image is 64 bytes.
        info_.Window = {0, 0, 16, 4};
        info_.Duplex = 1;
        LONG written = -1;
        ASSERT_EQ(scanner_->Scan(TFSCAN_CONFIG, &info_, 0, nullptr, &written), S_OK);
        ASSERT_EQ(written, 0);
    }
    // One image: the start, reads until one gives no bytes, the finish.
    HRESULT scan_image(std::vector<BYTE>* image, HRESULT* finish) {
        // Smaller than the 64-byte image on purpose for the loop: one image needs more than one
        // read.
        BYTE buffer[32];
        LONG written = 0;
        HRESULT hr = scanner_->Scan(TFSCAN_START, &info_, sizeof buffer, buffer, &written);
        // The start phase may already deliver bytes, so its buffer is appended before the first
        // TFSCAN_SCAN.
        while (hr == S_OK && written > 0) {
            image->insert(image->end(), buffer, buffer + written);
            hr = scanner_->Scan(TFSCAN_SCAN, &info_, sizeof buffer, buffer, &written);
        }
        LONG none = -1;
        *finish = scanner_->Scan(TFSCAN_FINISH, &info_, 0, nullptr, &none);
        // Returns the result of the start or of the last read. The finish runs even after a
        // failure, and its result is kept apart so that it cannot hide the first one.
        return hr;
    }

    HMODULE source_ = nullptr;
    twainds::Script* script_ = nullptr;
    platform::ComPtr<SourceScanner> scanner_;
    _TFSCANINFO info_{};
};

TEST_F(SourceScan, DuplexSheetArrivesAsFrontAndBackImages) {
    pages()->Add(grey_page(1, TWCS_TOP, 0x40));
    // Both pages carry number 1, which is why PagesScanned stays 1 for the two images while
    // ActiveSide goes from 0 to 1.
    pages()->Add(grey_page(1, TWCS_BOTTOM, 0xC0));

    ASSERT_EQ(command(TFSCAN_INITIALIZE), TFHARDWARE_STATUS_OK);
    configure_grey_duplex();
    struct Expected {
        uint8_t shade;
        LONG side;
        _TFSTATUS adfAfter;
    };
    // After the front the feeder still reports a page, because the back is waiting to be fetched;
    // after the back it is empty.
    const Expected sides[] = {{0x40, 0, TFHARDWARE_STATUS_ADF_PAGE}, {0xC0, 1, TFHARDWARE_STATUS_ADF_EMPTY}};
    for (const auto& side : sides) {
        std::vector<BYTE> image;
        HRESULT finish = E_UNEXPECTED;
        EXPECT_EQ(scan_image(&image, &finish), S_OK);
        EXPECT_EQ(finish, S_OK);
        EXPECT_EQ(info_.WidthPixels, 16);
        EXPECT_EQ(info_.Lines, 4);
        EXPECT_EQ(info_.PagesScanned, 1);
        EXPECT_EQ(info_.ActiveSide, side.side);
        // ASSERT stops here on a wrong size, before the contents are compared.
        ASSERT_EQ(image.size(), 16u * 4u);
        EXPECT_EQ(image, std::vector<BYTE>(64, side.shade));
        EXPECT_EQ(command(TFSCAN_GETADFSTATUS), side.adfAfter);
    }
    EXPECT_EQ(command(TFSCAN_UNINITIALIZE), TFHARDWARE_STATUS_OK);
}

TEST_F(SourceScan, FailedTransfersComeBackAsTheirStatuses) {
    struct FailureCase {
        TW_UINT16 condition;
        _TFSTATUS status;
        HRESULT finish;  // a skew survives a failing finish
    };
    const FailureCase cases[] = {
        {20, TFHARDWARE_STATUS_PAPERJAM, S_OK},
        {21, TFHARDWARE_STATUS_DOUBLE_FEED, S_OK},
        {0x8000, TFHARDWARE_STATUS_DOCSKEW, S_OK},
    };
    for (const auto& c : cases) {
        // Clears the page and the failure left by the previous round, as the same script and
        // scanner serve all three cases.
        script_->Reset();
        pages()->Add(grey_page(1, TWCS_TOP, 0x40));
        script_->transferFailures[0] = c.condition;
        ASSERT_EQ(command(TFSCAN_INITIALIZE), TFHARDWARE_STATUS_OK) << c.condition;
        configure_grey_duplex();
        std::vector<BYTE> image;
        HRESULT finish = E_UNEXPECTED;
        EXPECT_EQ(scan_image(&image, &finish), static_cast<HRESULT>(c.status)) << c.condition;
        EXPECT_EQ(finish, c.finish) << std::hex << finish;
        EXPECT_EQ(info_.LinesScanned, 0);
        LONG error = 0;
        BSTR message = nullptr;
        EXPECT_EQ(scanner_->GetLastError(&error, &message), S_OK);
        // The finish phase succeeded in between, yet the failed read is still reported: a good
        // finish does not wipe out the scan's status.
        EXPECT_EQ(static_cast<_TFSTATUS>(error), c.status);  // a failing read is the last error too
        EXPECT_EQ(command(TFSCAN_UNINITIALIZE), TFHARDWARE_STATUS_OK);
    }
}

TEST_F(SourceScan, MissingDataSourceLeavesTheScanFailing) {
    // Replaces the fixture's scanner, which is released, with one whose path leads to no source.
    scanner_ = platform::ComPtr<SourceScanner>(new SourceScanner(L"C:\\Windows\\twain_64\\none.ds"));
    EXPECT_TRUE(TFStatusIsError(command(TFSCAN_INITIALIZE)));
    LONG written = -1;
    BYTE buffer[16];
    EXPECT_EQ(scanner_->Scan(TFSCAN_START, &info_, sizeof buffer, buffer, &written),
              static_cast<HRESULT>(TFHARDWARE_STATUS_FAIL));
    EXPECT_EQ(command(TFSCAN_GETADFSTATUS), TFHARDWARE_STATUS_FAIL);
    // Answers OK although opening failed, whereas an object that was never initialized answers
    // FAIL to the same command.
    EXPECT_EQ(command(TFSCAN_UNINITIALIZE), TFHARDWARE_STATUS_OK);
}

}  // namespace
