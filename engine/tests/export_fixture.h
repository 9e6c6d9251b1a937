// Test fixture for the engine library's exports: PX4820.so loaded as a
// front-end loads it, a simulated scanner attached in this process, and the
// scan road driven through the exports (job, paper check, window, sides).
#pragma once
#include "engine_test_root.h"
#include "PX4820.h"
#include "PX4820_shared.h"
#include "test_time.h"

#include <algorithm>
#include <platform/devicebus.h>
#include <platform/utf.h>
#include <platform/windows.h>
#include <simulator/scanner.h>
#include <simulator/sheet.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace exporttest {

inline const char kSerial[] = "SIMEXP0001";

// The thread's last pair as the exports report it.
struct Pair {
    BYTE s = 0;
    DWORD l = 0;
    bool operator==(const Pair& o) const { return s == o.s && l == o.l; }
};
inline std::ostream& operator<<(std::ostream& os, const Pair& p) {
    return os << "(" << unsigned(p.s) << ", " << p.l << ")";
}

struct Image {
    DWORD width = 0, bytes_per_pixel = 0;
    std::vector<BYTE> data;
    DWORD lines() const { return width ? DWORD(data.size() / (size_t(width) * bytes_per_pixel)) : 0; }
    const BYTE* at(DWORD x, DWORD y) const { return &data[(size_t(y) * width + x) * bytes_per_pixel]; }
};

class Library {
public:
    Library() {
        module_ = LoadLibraryW(platform::from_utf8(PX4820_LIBRARY).c_str());
    }
    ~Library() {
        if (module_) FreeLibrary(module_);
    }
    bool loaded() const { return module_ != nullptr; }
    template <class F>
    F fn(const char* name) const {
        return reinterpret_cast<F>(GetProcAddress(module_, name));
    }
    Pair last() const {
        Pair p;
        fn<PFN_ExtGetScannerStatus>("ExtGetScannerStatus")(nullptr, nullptr, nullptr, &p.s);
        fn<PFN_ExtGetScannerStatusEx>("ExtGetScannerStatusEx")(nullptr, nullptr, nullptr, &p.l);
        return p;
    }
    HMEKDEVICE Create(const std::string& path) const {
        return fn<PFN_CreateMekDevice>("CreateMekDevice")(0, DWORD(path.size() + 1),
                                                                                   path.c_str());
    }
    HMEKDEVICE Open(const char* identity) const {
        return fn<PFN_OpenMekDevice>("OpenMekDevice")(identity);
    }
    BOOL Delete(HMEKDEVICE h) const { return fn<PFN_DeleteMekDevice>("DeleteMekDevice")(h); }
    BOOL Close(HMEKDEVICE h) const { return fn<PFN_CloseMekDevice>("CloseMekDevice")(h); }
    std::vector<DEVICE_LIST_ENTRY> List(BOOL* ok = nullptr) const {
        char* list = nullptr;
        DWORD count = 0;
        const BOOL r = fn<PFN_GetDeviceList>("GetDeviceList")(&list, &count, 0);
        if (ok) *ok = r;
        std::vector<DEVICE_LIST_ENTRY> out;
        if (list) {
            const DEVICE_LIST_ENTRY* e = reinterpret_cast<const DEVICE_LIST_ENTRY*>(list);
            out.assign(e, e + count);
        }
        fn<PFN_DestroyDeviceList>("DestroyDeviceList")(list);
        return out;
    }
    // Any export that takes only the handle; they all share one entry type.
    BOOL Call0(const char* name, HMEKDEVICE h) const { return fn<PFN_ExtStartScanJob>(name)(h); }

private:
    HMODULE module_ = nullptr;
};

struct ScanRequest {
    BYTE mode = 4;    // 0 line art, 1 halftone, 2 gray, 4 colour
    BYTE pattern = 1;
    BYTE method = 1;  // 1 front, 4 duplex
    WORD dpi = 300;
    double width_in = 8.5, length_in = 14.0;
    DWORD skew_limit = 0;  // degrees; non-zero has the skew detector watch each page
};

// Whole pixels of `inches` at `dpi`, the last one counted even when the
// product falls a hair short in binary.
inline WORD WholePixels(double inches, DWORD dpi) { return WORD(std::floor(inches * dpi + 1e-6)); }

// The request's window in the caller's resolution; 1-bit lines are whole
// bytes of 8 pixels. Its frame is centred in the feeder (2553 pixels wide at
// 300 dpi) in whole 1/300 inch, as a front-end centres it and as the guides
// centre the paper.
inline SCANPARAMETER Window(const ScanRequest& r) {
    constexpr int kFeederWidth300 = 2553;
    SCANPARAMETER w{};
    w.FrameLeft = WORD(std::max(0, (kFeederWidth300 - int(WholePixels(r.width_in, 300))) / 2));
    const WORD pixels = WholePixels(r.width_in, r.dpi);
    w.PixelsPerLine = r.mode <= 1 ? WORD(pixels / 8 * 8) : pixels;
    w.ScanLines = WholePixels(r.length_in, r.dpi);
    w.ScanMode = r.mode;
    w.ScanMethod = r.method;
    w.BitsPerPixel = r.mode == 4 ? 24 : (r.mode == 2 ? 8 : 1);
    w.HalftonePattern = r.pattern;
    w.Highlight = 255;
    w.ScanOptions = 0x9000;
    w.XResolution = w.YResolution = r.dpi;
    w.Sides = r.method == 4 ? 2 : 1;
    if (r.skew_limit) w.ScanFlags = SCANFLAG_SKEW_DETECT;
    return w;
}

// Scans every sheet in the tray through the handle exports, one Image per
// side in feeding order; mid_page, when given, runs after each side's first
// read, job_started once the job has started, before its first paper check.
inline BOOL ScanTray(const Library& lib, HMEKDEVICE h, const ScanRequest& r, std::vector<Image>* sides,
                     std::string* problem, const std::function<void()>& mid_page = {},
                     const std::function<void()>& job_started = {}) {
    auto ADF = lib.fn<PFN_ExtGetADFStatus>("ExtGetADFStatus");
    auto SetParam = lib.fn<PFN_ExtSetScanParameter>("ExtSetScanParameter");
    auto ReadEx = lib.fn<PFN_ExtReadScanEx>("ExtReadScanEx");
    auto fail = [&](const char* what) {
        Pair p = lib.last();
        *problem = std::string(what) + " failed with (" + std::to_string(p.s) + ", " + std::to_string(p.l) + ")";
        return FALSE;
    };
    if (!lib.Call0("ExtStartScanJob", h)) return fail("ExtStartScanJob");
    if (job_started) job_started();
    SCANPARAMETER w = Window(r);
    const DWORD lineBytes = DWORD(w.BitsPerPixel) * w.PixelsPerLine / 8;
    BOOL ok = TRUE;
    for (int sheet = 0; sheet < 50 && ok; ++sheet) {
        BYTE status = 0;
        if (!ADF(h, &status)) {
            ok = fail("ExtGetADFStatus");
            break;
        }
        if (!(status & 1)) break;
        if (!SetParam(h, &w)) {
            ok = fail("ExtSetScanParameter");
            break;
        }
        if (r.skew_limit) {
            // The adapter's defaults: tolerance 25, 0.15 inch of background.
            SKEW_PARAM skew{};
            skew.SkewTolerance = 25;
            skew.SkewLimit = r.skew_limit;
            skew.SkewBackgroundLines = 150u * r.dpi / 1000;
            if (!lib.fn<PFN_ExtSetSkewDetectParam>("ExtSetSkewDetectParam")(h, &skew)) {
                ok = fail("ExtSetSkewDetectParam");
                break;
            }
        }
        for (int side = 0; side < (r.method == 4 ? 2 : 1) && ok; ++side) {
            if (!lib.Call0("ExtStartScan", h)) {
                ok = fail("ExtStartScan");
                break;
            }
            Image img;
            img.width = w.PixelsPerLine;
            img.bytes_per_pixel = w.BitsPerPixel >= 8 ? w.BitsPerPixel / 8 : 1;
            const DWORD total = lineBytes * w.ScanLines;
            std::vector<BYTE> chunk(lineBytes * 64);
            while (img.data.size() < total) {
                IO_STATUS io{};
                io.pBuffer = chunk.data();
                io.dwRequestedBytes = DWORD(std::min<size_t>(chunk.size(), total - img.data.size()));
                if (!ReadEx(h, &io)) {
                    ok = fail("ExtReadScanEx");
                    break;
                }
                img.data.insert(img.data.end(), chunk.begin(), chunk.begin() + io.dwReturnedBytes);
                if (mid_page && img.data.size() == io.dwReturnedBytes) mid_page();
                if (io.dwReturnedBytes < io.dwRequestedBytes) break;
            }
            if (ok && !lib.Call0("ExtStopScan", h)) ok = fail("ExtStopScan");
            if (ok) sides->push_back(std::move(img));
        }
    }
    if (!lib.Call0("ExtEndScanJob", h) && ok) return fail("ExtEndScanJob");
    return ok;
}

class ExportTest : public EngineRootedTest {
protected:
    void SetUp() override {
        EngineRootedTest::SetUp();
        lib_ = std::make_unique<Library>();
        ASSERT_TRUE(lib_->loaded());
    }
    void TearDown() override {
        if (device_) lib_->Delete(device_);
        device_ = nullptr;
        lib_.reset();
        if (!path_.empty()) platform::detach_usb_device(path_);
        EngineRootedTest::TearDown();
    }
    void Attach(simulator::ScannerConfig config = {}) {
        config.serial = kSerial;
        scanner_ = std::make_shared<simulator::Scanner>(config);
        scanner_->set_trace_enabled(false);
        const std::string s = kSerial;
        path_ = platform::attach_usb_device(std::wstring(s.begin(), s.end()), scanner_);
        ASSERT_FALSE(path_.empty());
        narrow_path_ = platform::to_utf8(path_);
    }
    void AttachAndCreate(simulator::ScannerConfig config = {}) {
        Attach(config);
        device_ = lib_->Create(narrow_path_);
        ASSERT_NE(device_, nullptr) << lib_->last();
    }
    std::string Identity() const { return std::string("usb:0xf3c:0xa21:") + kSerial; }

    std::unique_ptr<Library> lib_;
    std::shared_ptr<simulator::Scanner> scanner_;
    std::wstring path_;
    std::string narrow_path_;
    HMEKDEVICE device_ = nullptr;
};

}  // namespace exporttest

#include "oswrap.h"

namespace exporttest {

// The device's shared status block as every process of the device maps it,
// found through the name table by the device path.
class BlockView {
public:
    explicit BlockView(const std::string& path) {
        char name[OBJECT_NAME_LENGTH];
        BuildNameTableName(name);
        SharedMemory table;
        void* view = nullptr;
        if (!table.Open(name) || !table.Attach(&view)) return;
        const NAME_TABLE* t = static_cast<const NAME_TABLE*>(view);
        for (const NAME_TABLE_RECORD& r : t->Record)
            if (r.dwInUse && path == r.Identity.szDevicePath) {
                if (block_.Open(r.szGlobalMemoryName)) block_.Attach(&view_);
                break;
            }
        table.Detach();
    }
    ~BlockView() {
        if (view_) block_.Detach();
    }
    bool ok() const { return view_ != nullptr; }
    uint32_t u32(size_t offset) const {
        uint32_t v = 0;
        memcpy(&v, static_cast<const BYTE*>(view_) + offset, 4);
        return v;
    }
    void set_u32(size_t offset, uint32_t v) { memcpy(static_cast<BYTE*>(view_) + offset, &v, 4); }

private:
    SharedMemory block_;
    void* view_ = nullptr;
};

// Polls until the condition holds, for at most timeout_ms (stretched as the
// sanitizer runs stretch every time limit of the tests).
template <class F>
bool Eventually(F condition, DWORD timeout_ms = 15000) {
    timeout_ms *= DWORD(testsupport::TestTimeScale());
    const DWORD start = GetTickCount();
    for (;;) {
        if (condition()) return true;
        if (GetTickCount() - start > timeout_ms) return false;
        Sleep(20);
    }
}

}  // namespace exporttest
