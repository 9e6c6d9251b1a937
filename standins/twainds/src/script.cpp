// The script's starting point: a sheet-fed duplex source that takes any
// setting, measures in inches and holds no pages.
#include "source.h"

namespace twainds {

bool ScriptedPages::NextPage(Page* page) {
    if (pages_.empty()) return false;
    *page = std::move(pages_.front());
    pages_.pop_front();
    return true;
}

void Script::Reset() {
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

Source& TheSource() {
    struct Started : Source {
        Started() { script.Reset(); }
    };
    static Started source;
    return source;
}

}  // namespace twainds

extern "C" __attribute__((visibility("default"))) twainds::Script* TwainDSScript() {
    return &twainds::TheSource().script;
}
