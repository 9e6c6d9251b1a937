// The current form turned into scan windows, gamma tables and colour
// matrices, one source record per set document source.
#include <adapter_settings/scanner_settings.h>

#include <module_utils/string_to_double.h>

#include <algorithm>
#include <cstring>
#include <cwchar>

#include "store_helpers.h"

using namespace settings_detail;

namespace {

// Reads the XML of the current choices and derives, for up to two set document sources, a scan
// window, gamma tables and a colour matrix. ConvertXmlToSettings parses the text into a local
// store, puts the sources in order and runs ConvertXmlToSettingsForSource once per source. That
// method builds absolute paths from the source's node, reads each choice through them, folds tone
// settings into the gamma tables and finally computes the geometry. Results gather in local
// records and reach the object only after the last source has succeeded, so a failed conversion
// leaves the earlier scan data in place.
constexpr const wchar_t* kCurrentValue = L"/Enum/Value[@IsCurrent=\"true\"]";

bool OverscanSupported(const SCANNERABILITYEX& ability) { return (ability.dw118 & 0x80) != 0; }

// The scan data of one source before it is copied into the object.
struct SourceResult {
    SCANPARAMETER window;
    SettingsSourceRecord record;
    std::wstring id;
};

}  // namespace

// Both source flags are cleared before anything can fail. After a failure they stay false, while
// m_Windows, m_Sources and m_SourceID keep what the last successful conversion stored.
bool CScannerSettings_MK_OEM::ConvertXmlToSettings(const wchar_t* currentSettings) {
    m_UseSecondSource = false;
    m_HasSecondSource = false;
    SCANNERABILITYEX ability;
    {
        ScannerSettingsProcessState& shared = GetScannerSettingsProcessState();
        std::lock_guard guard(shared.lock);
        // The ability record is copied so that the long conversion runs without the lock taken
        // here. During Init the same thread already holds this lock further up the call chain, so
        // the lock has to allow re-entry.
        ability = shared.ability;
    }
    MSXML6StoreBSTR store;
    if (!store.Initialize()) {
        _LogFmtError(L"ConvertXmlToSettings failed because MSXML6StoreBSTR.Initialize() failed");
        return false;
    }
    if (!store.LoadXML(currentSettings)) {
        _LogFmtError(L"ConvertXmlToSettings failed to parse strCurrentSettings");
        return false;
    }
    if (!store.Select(L"//Item[@Name=\"DocumentSource\"][@IsSet=\"true\"]")) {
        _LogFmtError(L"ConvertXmlToSettings cannot find current DocumentSource");
        return false;
    }
    // Each saved context must be given back with FreeContext on every way out. That is why errors
    // inside the loop below only clear ok and leave the loop instead of returning.
    XmlStoreContext* first = store.SaveContext();
    XmlStoreContext* second = nullptr;
    if (store.MoveToNextSelected()) {
        second = store.SaveContext();
        std::wstring type;
        if (!ReadAttribute(store, L"Type", type)) {
            _LogFmtError(L"ConvertXmlToSettings cannot find DocumentSource type");
            store.FreeContext(first);
            store.FreeContext(second);
            return false;
        }
        // A front feed tray is the main source when both are set.
        if (type == L"Feeder") std::swap(first, second);
    }
    XmlStoreContext* sources[2] = {first, second};
    SourceResult results[2];
    bool ok = true;
    int count = 0;
    // A missing second source leaves a null context, which ends the loop after one round.
    for (int i = 0; i < 2 && ok && sources[i]; ++i) {
        store.RestoreContext(sources[i]);
        std::wstring type;
        if (!ReadAttribute(store, L"ID", results[i].id) || !ReadAttribute(store, L"Type", type)) {
            _LogFmtError(L"ConvertXmlToSettings cannot find DocumentSource type");
            ok = false;
            break;
        }
        // The zeroed record matters for one-sided scans: the back gamma area is filled only when a
        // back stream is found, and otherwise stays all zero.
        std::memset(&results[i].record, 0, sizeof(results[i].record));
        ok = ConvertXmlToSettingsForSource(store, &results[i].window, results[i].record.frontGamma,
                                           results[i].record.backGamma, results[i].record.matrix,
                                           type == L"Flatbed", ability);
        ++count;
    }
    store.FreeContext(first);
    if (second) store.FreeContext(second);
    if (!ok) return false;
    // Only the converted entries are replaced. With a single source, index 1 keeps its earlier
    // content, and m_HasSecondSource is what tells whether that entry belongs to the current
    // settings.
    for (int i = count - 1; i >= 0; --i) {
        m_Windows[i] = results[i].window;
        m_Sources[i] = results[i].record;
        m_SourceID[i] = results[i].id;
    }
    m_HasSecondSource = count == 2;
    return true;
}

// Expects the store to stand on a DocumentSource element. The window is assigned only at the very
// end, but the gamma areas and the matrix are written along the way, so after a false return their
// content is partial and must be dropped. The caller passes temporaries for that reason.
bool CScannerSettings_MK_OEM::ConvertXmlToSettingsForSource(MSXML6StoreBSTR& store, SCANPARAMETER* window,
                                                            BYTE* frontGamma, BYTE* backGamma, WORD* matrix,
                                                            bool isFlatbed, const SCANNERABILITYEX& ability) {
    auto fail = [&](const wchar_t* message) {
        _LogFmtError(message);
        return false;
    };
    // Work goes on in a local window that starts zeroed, so a field that no later step sets is
    // zero.
    SCANPARAMETER w;
    std::memset(&w, 0, sizeof(w));
    w.wReserved65 = 1;
    w.wReserved67 = 2;
    w.ScanOptions = 0x9000;
    w.HalftonePattern = 1;
    w.Highlight = 255;
    w.ExposureRed = w.ExposureGreen = w.ExposureBlue = 100;

    // The path is absolute, with ID predicates where elements have one, so the lookups built on it
    // do not depend on where the store stands at that moment.
    const std::wstring source = ToString(GetNodePath(store));
    std::wstring text;
    if (!ReadValue(store, source + L"/OperatingModes" + kCurrentValue, text)) {
        return fail(L"ConvertXmlToSettings cannot find current Operation mode for main source");
    }
    if (text == L"Continuous" && !isFlatbed) w.AdapterFlags |= kAdapterContinuousFeed;
    // Length detection is optional: when the element is absent the flag just stays off, whereas a
    // missing operating mode ends the conversion. Neither flag is ever set for a flatbed.
    if (ReadValue(store, source + L"/LengthDetection" + kCurrentValue, text) && text == L"On" && !isFlatbed) {
        w.AdapterFlags |= kAdapterLengthDetection;
    }

    // Double-feed detection, for sources that have the sensor.
    const std::wstring dfd = source + L"/Sensors/List/Item[@Type=\"DFD\"]";
    {
        PositionGuard back(store);
        if (store.Select(dfd.c_str())) {
            // The default of -1 lets one range test catch both a missing value and one outside 0
            // to 2. A source without the sensor item skips this whole block and is not an error.
            int sensitivity = store.GetValueInt((dfd + L"/Sensitivities/Range/Value").c_str(), -1);
            if (sensitivity < 0 || sensitivity > 2) return fail(L"ConvertXmlToSettings cannot find DFD sensitivity");
            w.DFDSensitivity = sensitivity == 1 ? 0 : 128;
            if (!ReadValue(store, dfd + L"/IsEnabled", text)) return fail(L"ConvertXmlToSettings cannot find DFD state");
            if (text == L"On") w.ScanOptions |= 0x10;
            if (!ReadValue(store, dfd + L"/Action", text)) {
                return fail(L"ConvertXmlToSettings cannot find DFD action mode");
            }
            // At most one of the two action bits may be set. Any action other than Stop or
            // StopAndContinue leaves both clear.
            w.ScanOptions &= ~(0x0008 | 0x0400);
            if (text == L"Stop") w.ScanOptions |= 0x0008;
            else if (text == L"StopAndContinue") w.ScanOptions |= 0x0400;
        }
    }

    // Image sources: the main one and, for a duplex scan, the back one.
    std::wstring mainImage, backImage;
    {
        PositionGuard back(store);
        if (!store.Select((source + L"//Item[@Name=\"ImageSource\"][@IsSet=\"true\"]").c_str())) {
            return fail(L"ConvertXmlToSettings cannot find current image source");
        }
        std::wstring firstPath = ToString(GetNodePath(store));
        std::wstring firstType;
        bool firstHasType = ReadAttribute(store, L"Type", firstType);
        mainImage = firstPath;
        std::wstring mainType = firstType;
        bool mainHasType = firstHasType;
        // With two images set, the one typed Back becomes the back side if it comes second;
        // otherwise the second is the main image and the first the back. For the order Back, Front
        // the two therefore change places, and for Front, Back they stay.
        if (store.MoveToNextSelected()) {
            std::wstring secondType;
            if (!ReadAttribute(store, L"Type", secondType)) {
                return fail(L"ConvertXmlToSettings cannot find second image source type");
            }
            std::wstring secondPath = ToString(GetNodePath(store));
            if (secondType == L"Back") {
                backImage = secondPath;
            } else {
                mainImage = secondPath;
                mainType = secondType;
                mainHasType = true;
                backImage = firstPath;
            }
        }
        // The first image may lack a type only if a second image takes over as the main one. If
        // the first remains the main image, its type is required.
        if (!mainHasType) return fail(L"ConvertXmlToSettings cannot find main image source type");
        // The order of the tests matters: a flatbed gets 0 whatever images are set, then two
        // images give 4, a lone back image gives 5 and the rest 1.
        if (isFlatbed) w.ScanMethod = 0;
        else if (!backImage.empty()) w.ScanMethod = 4;
        else if (mainType == L"Back") w.ScanMethod = 5;
        else w.ScanMethod = 1;
    }

    // The stream: bit depth, frame, overscan and resolution.
    std::wstring stream;
    {
        PositionGuard back(store);
        if (!store.Select((mainImage + L"//Item[@Name=\"Stream\"][@IsSet=\"true\"]").c_str())) {
            return fail(L"ConvertXmlToSettings cannot find current stream");
        }
        stream = ToString(GetNodePath(store));
        int bitDepth = store.GetAttributeInt(L"BitDepth", 0);
        if (bitDepth == 0) return fail(L"ConvertXmlToSettings cannot find current bit depth");
        // Any depth other than 24 or 8 is treated as one bit per pixel. Mode 0 is provisional
        // here, because the bit depth reduction read further down can turn it into mode 1.
        if (bitDepth == 24) {
            w.ScanMode = 4;
            w.BitsPerPixel = 24;
        } else if (bitDepth == 8) {
            w.ScanMode = 2;
            w.BitsPerPixel = 8;
        } else {
            w.ScanMode = 0;
            w.BitsPerPixel = 1;
        }
    }
    // The default of -1 makes a missing value fail the same range checks as a negative one, so the
    // callers need a single test for both.
    auto readInt = [&](const std::wstring& tail) { return store.GetValueInt((stream + tail).c_str(), -1); };
    const int left0 = readInt(L"/Frame/Left");
    if (left0 < 0) return fail(L"ConvertXmlToSettings cannot find Frame.Left");
    const int top = readInt(L"/Frame/Top");
    if (top < 0) return fail(L"ConvertXmlToSettings cannot find Frame.Top");
    const int width0 = readInt(L"/Frame/Width");
    if (width0 < 1) return fail(L"ConvertXmlToSettings cannot find Frame.Width");
    const int length = readInt(L"/Frame/Length");
    if (length < 1) return fail(L"ConvertXmlToSettings cannot find Frame.Length");
    {
        PositionGuard back(store);
        const struct {
            const wchar_t* child;
            uint32_t flag;
        } sides[] = {{L"/Frame/Top", kAdapterOverscanTop},
                     {L"/Frame/Left", kAdapterOverscanLeft},
                     {L"/Frame/Width", kAdapterOverscanRight},
                     {L"/Frame/Length", kAdapterOverscanBottom}};
        // Overscan is optional on each side, so a missing element or attribute is passed over. On
        // affects just its own edge, while Auto on any one edge switches on all four.
        for (const auto& side : sides) {
            if (!store.Select((stream + side.child).c_str())) continue;
            std::wstring overscan;
            if (!ReadAttribute(store, L"OverScan", overscan)) continue;
            if (overscan == L"On") w.AdapterFlags |= side.flag;
            else if (overscan == L"Auto") w.AdapterFlags |= kAdapterOverscanTop | kAdapterOverscanBottom | kAdapterOverscanLeft | kAdapterOverscanRight;
        }
        if (!store.Select(stream.c_str())) return fail(L"ConvertXmlToSettings cannot find current stream again");
    }
    const int resolution = store.GetValueInt((stream + L"//Resolutions" + kCurrentValue).c_str(), 0);
    // Besides catching a missing value, this keeps r above zero for the divisions by it in the
    // geometry below.
    if (resolution < 1) return fail(L"ConvertXmlToSettings cannot find current resolution");
    w.XResolution = w.YResolution = static_cast<uint16_t>(resolution);

    // Gamma tables of a stream into the three slots of a gamma area.
    const bool colour = w.ScanMode == 4;
    // Works for the front and the back stream alike. Each of the three slots starts
    // kGammaSlotBytes after the one before, and a gray or line art stream has its single Gray
    // table read into all three, so later code can treat every area the same way.
    auto readTables = [&](const std::wstring& streamPath, BYTE* area) {
        struct Table {
            const wchar_t* element;
            const wchar_t* missing;
            const wchar_t* bad;
        };
        static const Table kColour[3] = {
            {L"Red", L"ConvertXmlToSettings cannot find red gamma table",
             L"ConvertXmlToSettings failed to parse red gamma table"},
            {L"Green", L"ConvertXmlToSettings cannot find green gamma table",
             L"ConvertXmlToSettings failed to parse green gamma table"},
            {L"Blue", L"ConvertXmlToSettings cannot find blue gamma table",
             L"ConvertXmlToSettings failed to parse blue gamma table"}};
        static const Table kGray = {L"Gray", L"ConvertXmlToSettings cannot find gray gamma table",
                                    L"ConvertXmlToSettings failed to parse gray gamma table"};
        for (int slot = 0; slot < 3; ++slot) {
            const Table& t = colour ? kColour[slot] : kGray;
            std::wstring table;
            if (!ReadValue(store, streamPath + L"//Gamma/EightBit/" + t.element, table)) return fail(t.missing);
            if (!ParseGamma(table.c_str(), area + slot * kGammaSlotBytes)) return fail(t.bad);
        }
        return true;
    };
    if (!readTables(stream, frontGamma)) return false;

    // The matrix is read from the main stream alone. The record holds one matrix per source, so
    // the back side has none of its own.
    if (!ReadValue(store, stream + L"//Matrix/TwelveBitMatrix", text)) {
        return fail(L"ConvertXmlToSettings failed to find 3x3 matrix");
    }
    if (!ParseMatrix(text.c_str(), matrix)) return fail(L"ConvertXmlToSettings failed to parse 3x3 matrix");

    if (!ReadValue(store, stream + L"//Invert" + kCurrentValue, text)) {
        return fail(L"ConvertXmlToSettings failed to find current Invert value");
    }
    // Inversion is passed on for one-bit scans only; for gray and colour the choice must be
    // present but has no effect.
    w.Invert = (text == L"On" && w.BitsPerPixel == 1) ? 1 : 0;

    int brightness = readInt(L"//Brightness/Range/Value");
    if (brightness < 0) return fail(L"ConvertXmlToSettings failed to find current Brightness value");
    const int contrast = readInt(L"//Contrast/Range/Value");
    if (contrast < 0) return fail(L"ConvertXmlToSettings failed to find current Contrast value");
    if (!ReadValue(store, stream + L"//GammaCorrection/Range/Value", text)) {
        return fail(L"ConvertXmlToSettings failed to find current Gamma value");
    }
    const double gamma = StringToDouble(text.c_str());

    // The window is packed, so its fields are written by value, not through pointers.
    const struct {
        const wchar_t* path;
        void (*set)(SCANPARAMETER&, uint16_t);
        const wchar_t* message;
    } exposures[] = {
        {L"//Exposure/Red/Range/Value", [](SCANPARAMETER& p, uint16_t v) { p.ExposureRed = v; },
         L"ConvertXmlToSettings failed to find current Exposure Red value"},
        {L"//Exposure/Green/Range/Value", [](SCANPARAMETER& p, uint16_t v) { p.ExposureGreen = v; },
         L"ConvertXmlToSettings failed to find current Exposure Green value"},
        {L"//Exposure/Blue/Range/Value", [](SCANPARAMETER& p, uint16_t v) { p.ExposureBlue = v; },
         L"ConvertXmlToSettings failed to find current Exposure Blue value"}};
    // The three exposures must all be present whatever the mode, and they replace the value of 100
    // set at the start.
    for (const auto& e : exposures) {
        int value = readInt(e.path);
        if (value < 0) return fail(e.message);
        e.set(w, static_cast<uint16_t>(value));
    }
    int highlight = readInt(L"//Highlight/Range/Value");
    if (highlight < 0) return fail(L"ConvertXmlToSettings failed to find current Highlight value");
    w.Highlight = static_cast<uint8_t>(highlight);
    int shadow = readInt(L"//Shadow/Range/Value");
    if (shadow < 0) return fail(L"ConvertXmlToSettings failed to find current Shadow value");
    w.Shadow = static_cast<uint8_t>(shadow);

    if (w.ScanMode == 0) {
        // The new brightness is the mean of the old one and the inverted threshold, so a higher
        // threshold lowers it. Brightness 128 with threshold 55 gives (128 + 200) / 2 = 164, and
        // with threshold 255 it gives 64. This has to happen before the tone curve is applied,
        // which uses the result.
        int threshold = readInt(L"//Threshold/Range/Value");
        if (threshold < 0) return fail(L"ConvertXmlToSettings failed to find current Threshold value");
        // Line art thresholds the toned image: the threshold moves brightness.
        brightness = static_cast<BYTE>((brightness + 255 - threshold) / 2);
    }

    // The filter element is required even for colour, where its value is then ignored. In the
    // other modes, a name other than the three known ones means no filter.
    if (!ReadValue(store, stream + L"//Filters" + kCurrentValue, text)) {
        return fail(L"ConvertXmlToSettings failed to find current Filter value");
    }
    if (colour) w.ColorFilter = 0;
    else if (text == L"Red") w.ColorFilter = 1;
    else if (text == L"Green") w.ColorFilter = 2;
    else if (text == L"Blue") w.ColorFilter = 3;
    else w.ColorFilter = 0;

    const BYTE b = static_cast<BYTE>(brightness);
    const BYTE c = static_cast<BYTE>(contrast);
    // The whole area is rewritten in place, all three slots at once. It must run exactly once per
    // freshly parsed table, since a second pass would apply brightness, contrast and gamma again.
    for (size_t i = 0; i < kGammaTablesBytes; ++i) frontGamma[i] = ApplyToneCurve(frontGamma[i], b, c, gamma);

    if (w.ScanMode == 0) {
        if (!ReadValue(store, stream + L"//BitDepthReductions" + kCurrentValue, text)) {
            return fail(L"ConvertXmlToSettings failed to find current Bitdepth reduction value");
        }
        // Plain thresholding needs no change: mode 0 and the initial pattern stand.
        if (text == L"Threshold") {
        } else if (text == L"ErrorDiffusion") {
            w.ScanMode = 1;
            // Error diffusion takes the number just past the last halftone pattern. The
            // granularity choice below relies on this to tell it from a real pattern, as both use
            // mode 1.
            w.HalftonePattern = static_cast<uint8_t>(ability.HalftonePatterns + 1);
        } else if (text.compare(0, 8, L"Halftone") == 0) {
            // Names count from 0 and patterns from 1, so Halftone3 selects pattern 4. A name
            // without digits parses as 0 and selects pattern 1.
            long number = std::wcstol(text.c_str() + 8, nullptr, 10);
            int pattern = static_cast<BYTE>(1 + number);
            // The raw number is tested as well as the pattern because the pattern is cut to a
            // byte: 255 would become 256, wrap to 0 and slip under the upper limit. With four
            // patterns, Halftone3 is the last one accepted.
            if (number < 0 || number > 254 || pattern > ability.HalftonePatterns) {
                _LogFmtError(L"ConvertXmlToSettings failed because of bad HalftoneNum=%d", pattern);
                return false;
            }
            w.ScanMode = 1;
            w.HalftonePattern = static_cast<uint8_t>(pattern);
        } else {
            return fail(L"ConvertXmlToSettings failed because of unsupported Bitdepth reduction");
        }
    }

    // Geometry, in thousandths of an inch and lines, on 32-bit integers.
    const int r = resolution;
    int left = left0;
    int width = width0;
    int topLines = top * r / 1000;
    int lines = length * r / 1000;
    w.TotalLines = lines;
    // The ability record gives widths in 1/300 inch, so 2550 becomes 8500 thousandths.
    const int maxW = (isFlatbed ? ability.FlatbedMaxWidth : ability.ADFMaxWidth) * 1000 / 300;
    // The paper runs centred through the feeder: a frame at the left edge is
    // moved to the middle.
    if (!isFlatbed && left == 0) left = (maxW - width) / 2;
    // Left overscan moves the edge outward and widens the frame by the same distance, stopping at
    // zero. With a side overscan of 100, a left edge of 250 moves to 150 and adds 100, while an
    // edge of 50 moves to 0 and adds only 50.
    int newLeft = left;
    if (w.AdapterFlags & kAdapterOverscanLeft) {
        newLeft = left - m_OverscanSide;
        if (newLeft >= 0) {
            width += m_OverscanSide;
        } else {
            newLeft = 0;
            width += left;
        }
    }
    // The right edge is worked out afresh from the original width and left edge, limited to the
    // paper path, and then measured from the new left edge. With left 250, width 8000, overscan
    // 100 on both sides and a limit of 8500, this gives 8350 - 150 = 8200. Adding to the already
    // widened value would skip that limit.
    if (w.AdapterFlags & kAdapterOverscanRight) width = std::min(width0 + left + m_OverscanSide, maxW) - newLeft;
    if (!isFlatbed) {
        // Feeder overscan lengthens the scan but leaves topLines alone; the extra lines are
        // reported separately in the window. The test for a zero optical resolution guards the
        // divisions inside.
        if (OverscanSupported(ability) && ability.OpticalRes != 0) {
            const int maxLines = m_MaxScanLength * r / 1000;
            if (w.AdapterFlags & kAdapterOverscanTop) {
                w.TopOverscanLines = m_OverscanTop * r / ability.OpticalRes;
                lines += static_cast<int>(w.TopOverscanLines);
                // Only the total is cut to the longest permitted scan. The separate overscan line
                // count keeps its full value.
                if (lines + topLines > maxLines) lines = maxLines - topLines;
            }
            if (w.AdapterFlags & kAdapterOverscanBottom) {
                w.BottomOverscanLines = m_OverscanBottom * r / ability.OpticalRes;
                lines += static_cast<int>(w.BottomOverscanLines);
                if (lines + topLines > maxLines) lines = maxLines - topLines;
            }
            w.TotalLines = lines;
        }
    } else {
        // The flatbed length goes from 1/300 inch to thousandths and then to lines, in integer
        // steps that each round down.
        const int maxLines = (ability.FlatbedMaxLength * 1000 / 300) * r / 1000;
        const int sideLines = m_OverscanSide * r / 1000;
        // The frame as it was before top overscan is kept, because the bottom edge must be
        // measured from it. At 300 dpi with 30 side lines, top 60 and 300 lines, top overscan
        // gives top 30 and 330 lines; bottom overscan then gives 300 + 60 + 30 - 30 = 360.
        const int lines1 = lines;
        const int topLines1 = topLines;
        if (w.AdapterFlags & kAdapterOverscanTop) {
            if (topLines - sideLines >= 0) {
                topLines -= sideLines;
                lines += sideLines;
            } else {
                lines += topLines;
                topLines = 0;
            }
        }
        if (w.AdapterFlags & kAdapterOverscanBottom) lines = std::min(lines1 + topLines1 + sideLines, maxLines) - topLines;
        w.TotalLines = lines;
    }
    // The line count is split into two 16-bit halves: 70000 lines are stored as 4464 low and 1
    // high.
    w.ScanLines = static_cast<uint16_t>(lines & 0xFFFF);
    w.ScanLinesHigh = static_cast<uint16_t>((static_cast<uint32_t>(lines) >> 16) & 0xFFFF);

    // Mode 1 covers both halftone patterns and error diffusion, which have separate granularities.
    // The pattern number set above decides between them.
    int granularity;
    if (w.ScanMode == 0) granularity = ability.byGranularity[0];
    else if (w.ScanMode == 1) granularity = w.HalftonePattern <= ability.HalftonePatterns ? ability.byGranularity[3]
                                                                                          : ability.byGranularity[4];
    else if (w.ScanMode == 2) granularity = ability.byGranularity[1];
    else granularity = ability.byGranularity[2];
    if (granularity < 1) granularity = 1;  // a record without granularity rounds nothing
    // The pixel count is rounded down to a multiple of the granularity, so the line never grows
    // past the frame. At 200 dpi a width of 8250 is 1650 pixels, which a granularity of 16 reduces
    // to 1648.
    int pixels = r * width / 1000;
    pixels -= pixels % granularity;
    w.PixelsPerLine = static_cast<uint16_t>(pixels);
    // One-bit lines are rounded up to whole bytes, so 1648 pixels take 206 bytes and 1649 would
    // take 207.
    if (w.ScanMode <= 1) w.BytesPerLine = (pixels + 7) / 8;
    else if (w.ScanMode == 2) w.BytesPerLine = pixels;
    else w.BytesPerLine = 3 * pixels;

    // The left edge in whole 1/300 inch straight from thousandths: going
    // through whole pixels of a coarse resolution first would start a centred
    // frame up to a pixel of that resolution early, on the backing beside the
    // sheet (100 and 150 dpi would start 1/300 inch left of where 200 dpi and
    // finer start).
    w.FrameLeft = static_cast<uint16_t>(newLeft * 300 / 1000);
    w.FrameTop = static_cast<uint16_t>(topLines * 300 / r);
    // The width is taken from the rounded pixel count rather than from the requested width, so
    // that it agrees with PixelsPerLine: 1648 pixels at 200 dpi are 2472 units of 1/300 inch.
    w.FrameWidth = static_cast<uint16_t>(pixels * 300 / r);
    const uint32_t length300 = (static_cast<uint32_t>(lines) & 0xFFFF) * 300 / static_cast<uint32_t>(r);
    w.FrameLength = static_cast<uint16_t>(length300 & 0xFFFF);
    w.FrameLengthHigh = static_cast<uint16_t>(length300 >> 16);

    // The back side scans with a stream of the main stream's kind.
    if (!backImage.empty()) {
        // The back stream is picked by its type and need not be marked as set. Modes 0 and 1 both
        // count as Mono.
        const wchar_t* kind = w.ScanMode < 2    ? L"//Item[@Name=\"Stream\"][@Type=\"Mono\"]"
                              : w.ScanMode == 2 ? L"//Item[@Name=\"Stream\"][@Type=\"Gray\"]"
                                                : L"//Item[@Name=\"Stream\"][@Type=\"Color\"]";
        PositionGuard back(store);
        if (!store.Select((backImage + kind).c_str())) {
            // A back image without a stream of that kind is not an error: the scan drops to one
            // side and the back gamma stays as the caller zeroed it.
            w.ScanMethod = 1;
        } else {
            const std::wstring backStream = ToString(GetNodePath(store));
            if (!readTables(backStream, backGamma)) return false;
            // The back tables are its own, but brightness, contrast and gamma are those read from
            // the main stream, so both sides get the same tone settings.
            for (size_t i = 0; i < kGammaTablesBytes; ++i) backGamma[i] = ApplyToneCurve(backGamma[i], b, c, gamma);
        }
    }
    *window = w;
    return true;
}
