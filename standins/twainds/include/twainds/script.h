// The TWAIN data-source stand-in as tests see it: where its pages come from,
// the capabilities it keeps, and the script that makes it refuse, fail or
// post messages. A test loads the source library with LoadLibraryW and reaches
// the one script of the loaded source through the exported TwainDSScript.
#pragma once

#include <tf4hal/twain_defs.h>

#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace twainds {

// One image as the source hands it out: lines padded to 4 bytes.
struct Page {
    uint32_t pageNumber = 1;
    uint16_t side = TWCS_TOP;  // TWCS_TOP front, TWCS_BOTTOM back
    int32_t width = 0;
    int32_t length = 0;
    int16_t pixelType = TWPT_BW;
    int16_t bitsPerPixel = 1;
    std::vector<uint8_t> data;  // length lines of BytesPerLine()

    int32_t BytesPerLine() const { return ((bitsPerPixel * width + 7) / 8 + 3) / 4 * 4; }
};

// Where the source's images come from.
class PageSource {
public:
    virtual ~PageSource() = default;
    // The next image of the job; false when the feeder has run out.
    virtual bool NextPage(Page* page) = 0;
    // Images still to come after the current one.
    virtual size_t Pending() const = 0;
    // The job is given up: the remaining images are dropped.
    virtual void Discard() = 0;
    // The client took the whole current image and asks what else there is:
    // a source that reads sheet by sheet reads the next one now, and only
    // now, so that a job that stops feeds no sheet beyond the one it asked
    // about.
    virtual void LookAhead() {}
    // Why the last image could not be had: a TWAIN condition code (no
    // media, paper jam, ...), or TWCC_SUCCESS when there is none to tell.
    virtual TW_UINT16 FailureCondition() const { return TWCC_SUCCESS; }
};

// Images given one by one by a test.
class ScriptedPages : public PageSource {
public:
    void Add(Page page) { pages_.push_back(std::move(page)); }
    bool NextPage(Page* page) override {
        if (pages_.empty()) return false;
        *page = std::move(pages_.front());
        pages_.pop_front();
        return true;
    }
    size_t Pending() const override { return pages_.size(); }
    void Discard() override { pages_.clear(); }

private:
    std::deque<Page> pages_;
};

// What the source answers instead of doing the operation.
struct Refusal {
    TW_UINT16 returnCode = TWRC_FAILURE;
    TW_UINT16 condition = TWCC_BUMMER;
    bool raise = false;  // throw out of DS_Entry instead of answering
    int times = -1;      // how many calls it applies to (-1: every call)
};

// A capability as the source keeps it. Values are the item's encoding: FIX32
// as 16.16, signed types sign-extended.
struct Capability {
    TW_UINT16 itemType = TWTY_UINT16;
    TW_UINT16 getContainer = TWON_ONEVALUE;  // how MSG_GET answers: one value, enumeration or range
    int64_t current = 0;
    std::vector<int64_t> allowed;  // empty: any value; a range answers min, max, step from it
    bool currentAsGet = false;     // MSG_GETCURRENT answers in MSG_GET's container too
};

// One call the source received, decoded.
struct Call {
    TW_UINT32 dg = 0;
    TW_UINT16 dat = 0;
    TW_UINT16 msg = 0;
    TW_UINT16 cap = 0;
    TW_UINT16 conType = 0;
    TW_UINT16 itemType = 0;
    std::vector<int64_t> values;  // the items of a capability set, or the data of other triplets
    std::string text;             // a string item
};

enum class XferReady {
    DuringEnable,  // the source calls back with MSG_XFERREADY while enabling
    ByMessage,     // the source posts itself a window message and reports MSG_XFERREADY on processing it
    Foreign,       // the source calls back with MSG_CLOSEDSREQ instead
    Never,         // the source stays silent
};

class Script {
public:
    // The starting point: a sheet-fed duplex source that takes most settings,
    // measures in inches and holds no pages. (Inline, as everything a test
    // calls here, so tests need nothing of the source's library but its
    // exports.)
    void Reset();

    // Identity: a source without the TWAIN 2 flag cannot take entry points.
    bool twain2 = true;
    // Refusals of triplets, by (data argument, message); for DAT_CAPABILITY
    // see capRefusals.
    std::map<std::pair<TW_UINT16, TW_UINT16>, Refusal> refusals;
    // Refusals of capability operations, by (capability, message); message 0
    // stands for every message on that capability.
    std::map<std::pair<TW_UINT16, TW_UINT16>, Refusal> capRefusals;
    // Memory transfers that fail, by the position of the image in the job
    // (0 first): the condition code of the failure.
    std::map<int, TW_UINT16> transferFailures;
    XferReady xferReady = XferReady::DuringEnable;
    // Window messages of someone else's posted to the thread when enabling.
    int unrelatedMessages = 0;

    std::map<TW_UINT16, Capability> caps;
    std::unique_ptr<PageSource> pages;

    // What happened.
    std::vector<Call> log;
    TW_ENTRYPOINT entryPoint{};  // as the client handed it over
    long containersAllocated = 0;
    int64_t lastSourceValue = 0;

    // The window message the source posts to itself (ByMessage) and the one
    // standing for someone else's window traffic.
    static constexpr unsigned kReadyMessage = 0x8000 + 0x4D5;
    static constexpr unsigned kUnrelatedMessage = 0x8000 + 0x4D6;
};

inline void Script::Reset() {
    twain2 = true;
    refusals.clear();
    capRefusals.clear();
    transferFailures.clear();
    xferReady = XferReady::DuringEnable;
    unrelatedMessages = 0;
    log.clear();
    containersAllocated = 0;
    lastSourceValue = 0;
    entryPoint = TW_ENTRYPOINT{};
    pages = std::make_unique<ScriptedPages>();
    const int64_t inch = 65536;
    caps = {
        {CAP_INDICATORS, {TWTY_BOOL, TWON_ONEVALUE, 1, {}}},
        {ICAP_XFERMECH, {TWTY_UINT16, TWON_ENUMERATION, TWSX_NATIVE, {TWSX_NATIVE, TWSX_MEMORY}}},
        {ICAP_UNITS, {TWTY_UINT16, TWON_ENUMERATION, TWUN_INCHES, {TWUN_INCHES, TWUN_CENTIMETERS, TWUN_PIXELS}}},
        {CAP_FEEDERENABLED, {TWTY_BOOL, TWON_ENUMERATION, 1, {0, 1}}},
        {CAP_FEEDERLOADED, {TWTY_BOOL, TWON_ONEVALUE, 1, {}}},
        {CAP_AUTOMATICSENSEMEDIUM, {TWTY_BOOL, TWON_ONEVALUE, 0, {}}},
        {CAP_XFERCOUNT, {TWTY_INT16, TWON_ONEVALUE, -1, {}}},
        {CAP_DUPLEXENABLED, {TWTY_BOOL, TWON_ONEVALUE, 0, {}}},
        {ICAP_PIXELTYPE, {TWTY_UINT16, TWON_ENUMERATION, TWPT_BW, {TWPT_BW, TWPT_GRAY, TWPT_RGB}}},
        {ICAP_BITDEPTHREDUCTION,
         {TWTY_UINT16, TWON_ENUMERATION, TWBR_THRESHOLD,
          {TWBR_THRESHOLD, TWBR_HALFTONE, TWBR_DIFFUSION, TWBR_DYNAMICTHRESHOLD}}},
        {ICAP_BRIGHTNESS, {TWTY_FIX32, TWON_ONEVALUE, 0, {}}},
        {ICAP_CONTRAST, {TWTY_FIX32, TWON_ONEVALUE, 0, {}}},
        {ICAP_THRESHOLD, {TWTY_FIX32, TWON_ONEVALUE, 128 * inch, {}}},
        {ICAP_XRESOLUTION, {TWTY_FIX32, TWON_ONEVALUE, 200 * inch, {}}},
        {ICAP_YRESOLUTION, {TWTY_FIX32, TWON_ONEVALUE, 200 * inch, {}}},
        {ICAP_PHYSICALWIDTH, {TWTY_FIX32, TWON_ONEVALUE, 8 * inch + inch / 2, {}}},
        {ICAP_PHYSICALHEIGHT, {TWTY_FIX32, TWON_ONEVALUE, 14 * inch, {}}},
    };
}

}  // namespace twainds

extern "C" twainds::Script* TwainDSScript();
