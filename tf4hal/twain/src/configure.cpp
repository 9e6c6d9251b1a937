// Configuration: the scan record and the custom settings text turned into the
// source's capability settings, in one fixed order, while the source is open
// and not enabled.
#include <tf4hal/TWAINwrap.h>

#include <array>

namespace tf4hal {
namespace {

// The source's own capabilities that the plug-in sets; their meaning is the
// source's.
constexpr TW_UINT16 kCapJpegOption = 0x806C;
constexpr TW_UINT16 kCapGammaMode = 0x8067;
constexpr TW_UINT16 kCapGammaTables = 0x808B;
constexpr TW_UINT16 kCapLongPage = 0x8046;
constexpr TW_UINT16 kCapLengthLimit = 0x8087;
constexpr TW_UINT16 kCapMirror = 0x8035;
constexpr TW_UINT16 kCapEndorser = 0x8062;
constexpr TW_UINT16 kCapEdgeCleanup = 0x8036;
constexpr TW_UINT16 kCapFlipBackSide = 0x807B;

// Whole values are matched, not bits: the deeper grey and colour modes share a pixel type with the
// plain ones, and an unlisted value becomes black and white.
TW_UINT16 PixelTypeOf(int32_t dataType) {
    switch (dataType) {
    case TFSCANMODE_GREY:
    case TFSCANMODE_GREY16: return TWPT_GRAY;
    case TFSCANMODE_COLOR:
    case TFSCANMODE_COLOR48: return TWPT_RGB;
    default: return TWPT_BW;
    }
}

// The settings text wins as soon as it carries a ColorDropout number, even 0: with 0 in the text
// and 0xFF in the record, no filter is set. The record must hold exactly one of the three pure
// colours; 0xFE gives no filter.
TW_UINT16 FilterOf(const _TFSCANINFO& info, const CustomSettings& s) {
    if (s.hasColorDropout) {
        switch (s.colorDropout) {
        case 1: return TWFT_RED;
        case 2: return TWFT_GREEN;
        case 3: return TWFT_BLUE;
        default: return TWFT_NONE;
        }
    }
    switch (info.ColorDropOut) {
    case 0xFF: return TWFT_RED;
    case 0xFF00: return TWFT_GREEN;
    case 0xFF0000: return TWFT_BLUE;
    default: return TWFT_NONE;
    }
}

// Brightness or contrast under dynamic threshold: the request r moves the
// source's own value b towards the end of the -1000..1000 scale.
int64_t BlendTowards(int64_t b, int64_t r) {
    // A request within -1000..1000 takes its share of the distance left, so it cannot push a base
    // in that range off the scale. With b = 200, r = -500 gives 200 + 1200 * -500 / 1000 = -400,
    // and r = 0 keeps 200.
    if (b == 0) return r;
    if (r > 0) return b + (1000 - b) * r / 1000;
    if (r < 0) return b + (b + 1000) * r / 1000;
    return b;
}

bool IsFeeder(int32_t hardware) { return hardware == TFSCANHRDW_ADF || hardware == TFSCANHRDW_SHEETFED; }

}  // namespace

// The record is output as well as input: duplex, line width and window are adjusted in place, also
// when a later step fails. An early return leaves the capabilities set so far as they are.
_TFSTATUS CTWAINwrap::Configure(_TFSCANINFO* pinfo) {
    CTWAINSession* session = Session();
    if (!session || !pinfo) return TFHARDWARE_STATUS_FAIL;
    CTWAINSession& s = *session;
    _TFSCANINFO& info = *pinfo;

    // Two rules for a failed step: a step that must succeed returns its
    // mapped status; a tolerant step stops only on a failure inside the source.
#define MUST(call)                                           \
    do {                                                     \
        _TFSTATUS st_ = MapTWAINStatus(call);                \
        if (st_ != TFHARDWARE_STATUS_OK) return st_;         \
    } while (0)
// Both macros return from the enclosing function, so they belong in this body and not in its
// lambdas. kTWBummer is also what Triplet reports when the source throws or has no entry point.
#define TOLERANT(call)                                       \
    do {                                                     \
        if ((call) == kTWBummer) return TFHARDWARE_STATUS_FAIL; \
    } while (0)
    auto set = [&s](TW_UINT16 cap, TW_UINT16 type, FixValue v) { return s.SetCap(cap, type, TWON_ONEVALUE, false, v); };
    auto fix = [](int64_t whole) { return FixValue::Fixed(whole * 65536); };

    // This has to precede the reads of current values below. If an earlier run's brightness were
    // still set, blending would compound: base 200 with request 500 gives 600, then 800 on the
    // next run.
    MUST(s.ResetAllCaps());
    const CustomSettings custom = ParseCustomSettings(TFValueToText(info.Value));
    const TW_UINT16 pixelType = PixelTypeOf(info.DataType);
    const TW_UINT16 filter = FilterOf(info, custom);
    const bool autoColor = custom.autoColorDetect != 0;
    const bool vrsGamma = (info.SupportedDataTypes & TFSCANMODE_USE_VRS_GAMMA) != 0;
    // Not final yet: the bitonal block also sets this when the text has no BDR but the source
    // already stands at dynamic threshold.
    bool dynamicThreshold = custom.hasBDR && custom.bdr == 2;

    MUST(set(CAP_INDICATORS, TWTY_BOOL, 0));
    MUST(set(ICAP_XFERMECH, TWTY_UINT16, TWSX_MEMORY));

    if (info.Flatbed != 0 && info.ADF == 0) {
        TOLERANT(set(CAP_AUTOMATICSENSEMEDIUM, TWTY_BOOL, 0));
    } else {
        // Fewer than two values means the feeder setting cannot be switched, or could not be read,
        // and automatic sensing is turned on instead. The query may flip the feeder setting for a
        // moment, so it runs before the feeder is chosen.
        std::vector<FixValue> feeder;
        if (s.GetFeederValues(&feeder) == kTWBummer) return TFHARDWARE_STATUS_FAIL;
        TOLERANT(set(CAP_AUTOMATICSENSEMEDIUM, TWTY_BOOL, feeder.size() < 2 ? 1 : 0));
    }
    TOLERANT(set(CAP_FEEDERENABLED, TWTY_BOOL, info.ScanHardware == TFSCANHRDW_ADF));
    // In TWAIN, -1 asks for as many images as the source can deliver, hence the signed item type.
    MUST(set(CAP_XFERCOUNT, TWTY_INT16, -1));

    if (!IsFeeder(info.ScanHardware))
        info.Duplex = 0;
    else if (info.ADF > 1 || info.Sheetfed > 1)
        MUST(set(CAP_DUPLEXENABLED, TWTY_BOOL, info.Duplex != 0));

    // The bitonal settings are made while black and white is the current pixel type, for automatic
    // colour too; the final pixel type follows after the block.
    if (!vrsGamma && (pixelType == TWPT_BW || autoColor)) {
        MUST(set(ICAP_PIXELTYPE, TWTY_UINT16, TWPT_BW));
        bool runDynamic = false, runReduction = false;
        // Without a BDR number the source keeps its own reduction. If that is not dynamic
        // threshold, or cannot be read, both flags stay false.
        if (!custom.hasBDR) {
            TW_UINT16 type = 0;
            FixValue current;
            if (s.GetCapCurrent(ICAP_BITDEPTHREDUCTION, &type, &current) == 0 &&
                current.ToInt() == TWBR_DYNAMICTHRESHOLD)
                runDynamic = dynamicThreshold = true;
        } else if (custom.bdr == 2) {
            runDynamic = true;
        } else {
            runReduction = true;
        }
        if (runDynamic) {
            TOLERANT(set(ICAP_BITDEPTHREDUCTION, TWTY_UINT16, TWBR_DYNAMICTHRESHOLD));
            TW_UINT16 type = 0;
            FixValue brightness, contrast;
            MUST(s.GetCapCurrent(ICAP_BRIGHTNESS, &type, &brightness));
            MUST(s.GetCapCurrent(ICAP_CONTRAST, &type, &contrast));
            // An intensity of 50 is neutral and keeps the source's value; 75 becomes a request of
            // 500, which moves a source value of 200 to 600.
            const int64_t b = BlendTowards(brightness.ToInt(), (int64_t(info.Intensity) - 50) * 20);
            const int64_t c = BlendTowards(contrast.ToInt(), (int64_t(info.Contrast) - 50) * 20);
            TOLERANT(set(ICAP_BRIGHTNESS, TWTY_FIX32, fix(b)));
            TOLERANT(set(ICAP_CONTRAST, TWTY_FIX32, fix(c)));
        }
        if (runReduction) {
            // Values 3 and 4 differ only in the halftone pattern. An unlisted number leaves -1,
            // and the source's reduction is not touched.
            int reduction = -1;
            const char* halftone = nullptr;
            switch (custom.bdr) {
            case 0: reduction = TWBR_THRESHOLD; break;
            case 1: reduction = TWBR_DIFFUSION; break;
            case 3: reduction = TWBR_HALFTONE, halftone = "Bayer"; break;
            case 4: reduction = TWBR_HALFTONE, halftone = "Halftone"; break;
            default: break;
            }
            if (reduction >= 0) {
                TW_UINT32 r = set(ICAP_BITDEPTHREDUCTION, TWTY_UINT16, reduction);
                TOLERANT(r);
                // The pattern name is sent only once the source has accepted halftone reduction.
                if (r == 0 && halftone) TOLERANT(s.SetHalftone(halftone, TWTY_STR32));
            }
        }
        if (!custom.empty) TOLERANT(set(ICAP_NOISEFILTER, TWTY_INT32, custom.despeckle != 0 ? 1 : 0));
        TOLERANT(set(ICAP_FILTER, TWTY_UINT16, filter));
        // A percentage is scaled to 0..255 and truncated: 50 gives 127.
        if (!dynamicThreshold) TOLERANT(set(ICAP_THRESHOLD, TWTY_FIX32, fix(int64_t(info.Threshold) * 255 / 100)));
    }

    MUST(set(ICAP_PIXELTYPE, TWTY_UINT16, autoColor ? TWPT_RGB : pixelType));
    MUST(set(ICAP_COMPRESSION, TWTY_UINT16, (info.Compression & 0xFFFF) == 1 ? TWCP_JPEG : TWCP_NONE));
    // Bit 4 asks for the option without JPEG transfer: a low word of 4 or 5 sets it while the
    // compression stays none.
    if ((info.Compression & 0xFFFF) == 1 || (info.Compression & 4)) {
        TW_UINT32 r = set(kCapJpegOption, TWTY_BOOL, 1);
        if (r != TWComposite(TWRC_FAILURE, TWCC_CAPUNSUPPORTED) && r != TWComposite(TWRC_FAILURE, TWCC_CAPSEQERROR))
            MUST(r);
    }

    // Every length below is divided by a resolution.
    if (info.Xresolution <= 0 || info.Yresolution <= 0) return TFHARDWARE_STATUS_FAIL;
    MUST(set(ICAP_XRESOLUTION, TWTY_FIX32, fix(info.Xresolution)));
    MUST(set(ICAP_YRESOLUTION, TWTY_FIX32, fix(info.Yresolution)));

    int64_t brightnessRequest = info.Intensity, contrastRequest = info.Contrast;
    if (vrsGamma) {
        // The record's intensity and contrast reach the gamma tables below instead, so the
        // capabilities get the neutral 50, which becomes 0 on their scale.
        brightnessRequest = contrastRequest = 50;
        TOLERANT(set(kCapGammaMode, TWTY_UINT16, 2));
        TOLERANT(set(kCapGammaTables, TWTY_BOOL, 1));
    }

    {
        // This uses yExtent before yPos is taken off it, so the offset counts towards the length.
        // At 300 dpi, 4200 lines are 14 inches; a shorter physical height switches to long pages.
        const FixValue requested = FixValue::Fixed(int64_t(info.Window.yExtent) * 65536 / info.Yresolution);
        TW_UINT16 type = 0;
        FixValue physical;
        MUST(s.GetCapCurrent(ICAP_PHYSICALHEIGHT, &type, &physical));
        if ((physical - requested).Raw() < 0) {
            TOLERANT(set(kCapLongPage, TWTY_BOOL, 1));
            TOLERANT(set(kCapLengthLimit, TWTY_BOOL, 0));
        }
    }

    // Lines are padded up to a multiple of four bytes: 107 becomes 108, and 108 stays.
    info.WidthBytes = (info.WidthBytes + 3) / 4 * 4;
    // The extents are treated as far edges and become sizes here, so each subtraction must come
    // before its position is cleared.
    info.Window.yExtent -= info.Window.yPos;
    info.Window.yPos = 0;
    info.Window.xExtent -= info.Window.xPos;
    info.Window.xPos = 0;

    TOLERANT(s.SetImageLayout(0, 0, FixValue::Fixed(int64_t(info.Window.xExtent) * 65536 / info.Xresolution),
                              FixValue::Fixed(int64_t(info.Window.yExtent) * 65536 / info.Yresolution), 1, 1, 1));
    TOLERANT(set(kCapMirror, TWTY_BOOL, info.Mirror != 0));

    if (info.AutoBack & 0x300) {
        TOLERANT(set(CAP_DOUBLEFEEDDETECTION, TWTY_UINT16, TWDF_ULTRASONIC));
        TOLERANT(set(CAP_DOUBLEFEEDDETECTIONRESPONSE, TWTY_UINT16, info.ScanDirection != 0 ? TWDP_STOPANDWAIT : TWDP_STOP));
    } else {
        // The array goes out with a count of zero, so it lists no detection method.
        TOLERANT(s.SetCap(CAP_DOUBLEFEEDDETECTION, TWTY_UINT16, TWON_ARRAY, true, 0));
    }

    if (info.Endorser != 0) {
        TOLERANT(set(CAP_AUTOFEED, TWTY_BOOL, IsFeeder(info.ScanHardware) ? 0 : 1));
        TOLERANT(set(kCapEndorser, TWTY_UINT16, info.Endorser));
    }
    TOLERANT(set(ICAP_AUTOMATICBORDERDETECTION, TWTY_BOOL, custom.autoCrop != 0));
    TOLERANT(set(ICAP_AUTOMATICLENGTHDETECTION, TWTY_BOOL, custom.autoCrop != 0));
    TOLERANT(set(ICAP_AUTOMATICDESKEW, TWTY_BOOL, custom.autoDeskew != 0));
    TOLERANT(set(ICAP_AUTOMATICCOLORENABLED, TWTY_BOOL, autoColor));
    TOLERANT(set(ICAP_AUTODISCARDBLANKPAGES, TWTY_INT32, custom.blankPageRemoval != 0 ? TWBP_AUTO : TWBP_DISABLE));
    TOLERANT(set(kCapEdgeCleanup, TWTY_INT32, custom.edgeCleanup != 0));
    TOLERANT(set(ICAP_FILTER, TWTY_UINT16, filter));

    switch (custom.rotateImage) {
    case 1: TOLERANT(set(ICAP_ROTATION, TWTY_FIX32, fix(90))); break;
    case 2: TOLERANT(set(ICAP_ROTATION, TWTY_FIX32, fix(180))); break;
    case 3: TOLERANT(set(ICAP_ROTATION, TWTY_FIX32, fix(270))); break;
    case 4: TOLERANT(set(ICAP_AUTOMATICROTATE, TWTY_BOOL, 1)); break;
    default: TOLERANT(set(ICAP_ROTATION, TWTY_FIX32, fix(0))); break;
    }
    // A negative value leaves the source's own back side handling, and so does automatic rotation.
    if (custom.rotateImage != 4 && custom.flipBackSide >= 0)
        TOLERANT(set(kCapFlipBackSide, TWTY_BOOL, custom.flipBackSide != 0));

    // For plain black and white under dynamic threshold, this would overwrite the blended values
    // set earlier. Elsewhere 0..100 maps linearly to -1000..1000, so 75 gives 500.
    if (!(dynamicThreshold && pixelType == TWPT_BW && !autoColor)) {
        TOLERANT(set(ICAP_BRIGHTNESS, TWTY_FIX32, fix(brightnessRequest * 20 - 1000)));
        TOLERANT(set(ICAP_CONTRAST, TWTY_FIX32, fix(contrastRequest * 20 - 1000)));
    }

    if (vrsGamma) {
        TOLERANT(set(ICAP_OVERSCAN, TWTY_UINT16, (info.AutoBack & 0x800) ? 1 : 0));
        const bool tune = TuneGammaForVRSEnabled();
        auto curve = [&](int channel, std::array<uint8_t, 256>& table) {
            ApplyToneCurve(channel, pinfo, table.data(), 256);
            if (tune) AdjustResponseCurve(table.data(), info.Intensity, info.Contrast);
        };
        std::array<TW_ELEMENT8, 256> response{};
        if (pixelType == TWPT_GRAY) {
            std::array<uint8_t, 256> t{};
            curve(0, t);
            // Grey uses one curve for all three samples of an entry, while colour below has a
            // curve per channel. Black and white sends no table.
            for (int i = 0; i < 256; ++i) response[i] = {static_cast<TW_UINT8>(i), t[i], t[i], t[i]};
            TOLERANT(s.SetGrayResponse(response.data()));
        } else if (pixelType == TWPT_RGB) {
            std::array<uint8_t, 256> r{}, g{}, b{};
            curve(1, r);
            curve(2, g);
            curve(3, b);
            for (int i = 0; i < 256; ++i) response[i] = {static_cast<TW_UINT8>(i), r[i], g[i], b[i]};
            TOLERANT(s.SetRGBResponse(response.data()));
        }
    }

    // The feeder choice is repeated as the last step, so it holds whatever the settings in between
    // did to it.
    if (set(CAP_FEEDERENABLED, TWTY_BOOL, info.ScanHardware == TFSCANHRDW_ADF) == kTWBummer)
        return TFHARDWARE_STATUS_FAIL;
    return TFHARDWARE_STATUS_OK;
#undef MUST
#undef TOLERANT
}

}  // namespace tf4hal
