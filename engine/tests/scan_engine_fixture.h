// Test fixture for the scan engine: a simulated scanner attached in this
// process, an engine started on it, and the page flow as the device class
// drives it (paper status, parameters, window, start, reads, end).
#pragma once
#include "engine_test_root.h"

#include "mainboard_vu50.h"

#include <platform/devicebus.h>
#include <platform/utf.h>
#include <simulator/nvm_image.h>
#include <simulator/scanner.h>
#include <simulator/sheet.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace enginetest {

struct Codes {
    BYTE s = 0;
    DWORD l = 0, i = 0;
    std::string text;
};
// GetError fills a fixed buffer on the stack; copying it into a std::string lets the result
// outlive this call.
inline Codes codes(const ErrorContainer& e) {
    Codes c;
    char text[ERROR_DESCRIPTION_MAXLENGTH];
    e.GetError(&c.s, &c.l, &c.i, text);
    c.text = text;
    return c;
}

// One side of a page as delivered: lines of bytes_per_line bytes.
struct SideImage {
    DWORD width = 0;  // pixels
    DWORD bpp = 0;    // bytes per pixel
    std::vector<BYTE> bytes;
    // Counts whole lines only and gives 0 until width and bpp are known. With 2550 pixels of 3
    // bytes, 15400 bytes are 2 lines and the last 100 bytes are not counted.
    DWORD lines() const { return width && bpp ? DWORD(bytes.size() / (size_t(width) * bpp)) : 0; }
    const BYTE* pixel(DWORD x, DWORD y) const { return &bytes[(size_t(y) * width + x) * bpp]; }
};

struct PageRequest {
    DWORD method = kSimplexDown;
    DWORD mode = kColor;
    DWORD xres = 300, yres = 300;
    DWORD window_lines = 0;  // 0: 14 inches
    BOOL continuous = FALSE;
    BOOL skew = FALSE;
    // Used in gray mode only: it selects the sensor line and the LED whose exposure is taken.
    DWORD gray_channel = 1;
};

class ScanEngineTest : public EngineRootedTest {
protected:
    void SetUp() override {
        EngineRootedTest::SetUp();
        Attach(simulator::ScannerConfig{});
    }
    // The engine goes before its device is detached. The skew folder is a static setting of the
    // class, so it is put back here or it would carry over into the next test.
    void TearDown() override {
        engine_.reset();
        if (!path_.empty()) platform::detach_usb_device(path_);
        MAINBOARD_VU50::SetSkewLibraryFolder(nullptr);
        EngineRootedTest::TearDown();
    }
    // Can be called again in a test to swap the device for one with another configuration. The
    // serial is overwritten, whatever the caller's config holds.
    void Attach(simulator::ScannerConfig config) {
        engine_.reset();
        if (!path_.empty()) platform::detach_usb_device(path_);
        config.serial = "SIMSCAN7";
        scanner_ = std::make_shared<simulator::Scanner>(config);
        scanner_->set_trace_enabled(false);
        path_ = platform::attach_usb_device(L"SIMSCAN7", scanner_);
        ASSERT_FALSE(path_.empty());
        memset(&gi_, 0, sizeof(gi_));
        memset(&identity_, 0, sizeof(identity_));
        std::string narrow = platform::to_utf8(path_);
        memcpy(identity_.szDevicePath, narrow.data(), narrow.size());
        identity_.dwPathLength = DWORD(narrow.size());
        StartEngine();
    }
    // Also called alone to get a new engine on the same device, as after a change of the skew
    // folder or to read back stored data.
    void StartEngine() {
        engine_ = std::make_unique<MAINBOARD_VU50>();
        ASSERT_TRUE(engine_->Init(&identity_, &gi_)) << codes(*engine_).text;
        ASSERT_TRUE(engine_->HardwareStartUp()) << codes(*engine_).text;
    }

    // The page parameters the device class would build for a request.
    VU50_SCANPARAMETER Parameter(const PageRequest& r) {
        VU50_SCANPARAMETER p{};
        DWORD power = 0;
        EXPECT_TRUE(engine_->ReadPowerType(&power));
        const simulator::CalibrationResult cal = simulator::model_calibration(int(r.method));
        p.dwInputSource = kADFFeed;
        p.dwScanMethod = r.method;
        p.dwScanMode = r.mode;
        p.dwCISLineSelect = r.mode == kColor ? 0 : r.gray_channel;
        p.dwBitsPerSample = 8;
        p.dwHW_XRes = r.xres;
        p.dwHW_YRes = r.yres;
        p.dwDVDSET = 0;
        p.dwPort5Value = 1;
        p.dwPowerType = power;
        // Set at up to 300 dpi with any power type, and above that only with power type 1.
        p.bDRAM2X = power == 1 || r.xres <= 300;
        p.dwReserved1 = 1;
        p.dwReserved2 = 1800;
        p.bCheckBufferFit = r.continuous;
        // The model's LED values are for 300 dpi; 600 dpi takes twice the exposure, the same ratio
        // the extended calibration data is tested for.
        const DWORD k = r.xres == 600 ? 2 : 1;
        for (int i = 0; i < 3; ++i) {
            // In gray mode all three entries get the one gray channel's exposure.
            p.dwExposureAdjust[i] = k * cal.led[r.mode == kColor ? i : r.gray_channel];
            p.wAFEGain[i] = cal.gain[i];
            p.wAFEOffset[i] = cal.offset[i];
        }
        return p;
    }
    void IdentityGamma() {
        BYTE tables[GAMMA_TABLE_BYTES];
        // A repeated 0 to 255 ramp, so a level leaves the table as it entered and tests can
        // compare brightness directly.
        for (DWORD i = 0; i < GAMMA_TABLE_BYTES; ++i) tables[i] = BYTE(i % 256);
        ASSERT_TRUE(engine_->SetGammaTables(tables));
    }
    BOOL Prepare(const VU50_SCANPARAMETER& p, const PageRequest& r) {
        if (!engine_->SCAN_SetScanParameter(&p)) return FALSE;
        SIDE_OFFSET offsets[2] = {};
        engine_->SetSideOffsets(offsets);
        // The window's width comes from the geometry of the parameters just accepted, so this has
        // to follow SCAN_SetScanParameter.
        DWORD pixels = 0;
        engine_->GetLineGeometry(&pixels, nullptr);
        SCAN_READ_WINDOW w{0, 0, pixels, r.window_lines ? r.window_lines : 14 * r.yres};
        if (!engine_->SetReadWindow(&w)) return FALSE;
        IdentityGamma();
        return TRUE;
    }
    // Reads one side until the engine says it is complete.
    BOOL ReadSide(SideImage* side, DWORD chunk = 65536, BOOL* multiFeed = nullptr) {
        DWORD pixels = 0;
        engine_->GetLineGeometry(&pixels, nullptr);
        side->width = engine_->GetSideWindow(0).dwWidth;
        side->bpp = engine_->GetTimingTable()->getBytesPerPixel();
        std::vector<BYTE> buf(chunk);
        // The bound turns an engine that keeps succeeding without completing into a test failure
        // instead of a hang.
        for (int guard = 0; guard < 100000; ++guard) {
            DWORD got = 0;
            BOOL complete = FALSE, mf = FALSE;
            // What arrived before a failure stays in side, so a test can still count the lines of
            // a page that broke off.
            if (!engine_->SCAN_ReadWindow(buf.data(), chunk, &got, &complete, &mf)) return FALSE;
            // Only ever raised here, so the caller has to set it to FALSE beforehand.
            if (mf && multiFeed) *multiFeed = TRUE;
            side->bytes.insert(side->bytes.end(), buf.begin(), buf.begin() + got);
            if (complete) return TRUE;
        }
        ADD_FAILURE() << "side never completed";
        return FALSE;
    }
    // One sheet outside a batch: paper check, set-up, start, sides, end.
    BOOL ScanSheet(const PageRequest& r, SideImage* front, SideImage* back) {
        BYTE present = 0;
        DWORD source = 0;
        if (!engine_->SCAN_GetADFStatus(&present, &source)) return FALSE;
        EXPECT_EQ(present, 1);
        VU50_SCANPARAMETER p = Parameter(r);
        if (!Prepare(p, r)) return FALSE;
        if (!engine_->SCAN_StartScan()) return FALSE;
        if (!ReadSide(front)) return FALSE;
        // A duplex sheet delivers its sides one after the other, front first, and the page is
        // ended only after both are read.
        if (r.method == kDuplex && !ReadSide(back)) return FALSE;
        return engine_->SCAN_EndPage(FALSE, FALSE);
    }

    std::shared_ptr<simulator::Scanner> scanner_;
    std::wstring path_;
    GLOBAL_INFORMATION gi_{};
    DEVICE_IDENTITY identity_{};
    // Declared last and so destroyed first, while gi_ and identity_, whose addresses Init
    // received, still exist.
    std::unique_ptr<MAINBOARD_VU50> engine_;
};

}  // namespace enginetest
