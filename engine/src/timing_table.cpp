// Timing table: the per-scan formulas, feed distances, motor tables, buffer
// layout and shading-line placement.
#include "timing_table.h"

#include "debuglog.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>

namespace {
// The curves' end points are fixed; between them the profile rises
// linearly, which keeps every table ascending and within its ends.
struct SpeedCurve {
    // Capacity for the longest curve; the slow one fills 510 entries and the rest stay 0, so
    // readers must go by the length constants.
    double value[1000];
};

// Copies head to the front and tail to the end of the first length entries, then interpolates
// between them. Both parts need at least one value, and together they must not exceed length,
// since the unsigned gap would wrap.
SpeedCurve make_curve(const double* head, DWORD headLen, const double* tail, DWORD tailLen, DWORD length) {
    SpeedCurve c{};
    for (DWORD i = 0; i < headLen; ++i) c.value[i] = head[i];
    for (DWORD i = 0; i < tailLen; ++i) c.value[length - tailLen + i] = tail[i];
    double from = head[headLen - 1], to = tail[0];
    DWORD gap = length - headLen - tailLen;
    // Dividing by gap + 1 keeps the fill strictly between its neighbours. On the slow curve gap is
    // 495, so the first filled value is floor(168 + 1924 / 496) = 171 and the last is 2088.
    for (DWORD k = 0; k < gap; ++k) c.value[headLen + k] = std::floor(from + (to - from) * double(k + 1) / double(gap + 1));
    return c;
}

const double kSlowHead[] = {60, 60, 60, 60, 78, 96, 115, 132, 150, 168};
const double kSlowTail[] = {2092, 2093, 2094, 2095, 2096};
const double kFastHead[] = {67, 67, 67, 67, 83, 103, 123, 144, 164, 185};
const double kFastTail[] = {9007, 9009, 9012, 9016, 9019};
const SpeedCurve kSlowCurve = make_curve(kSlowHead, 10, kSlowTail, 5, 510);
const SpeedCurve kFastCurve = make_curve(kFastHead, 10, kFastTail, 5, 1000);

// Lies below the slow curve's last value, 2096, so any target left on that curve meets an entry at
// or above it. The fast curve serves targets up to 9019.
constexpr double kFastCurveThreshold = 2095;

// Negative sums become 0 because converting a negative double to DWORD is undefined.
DWORD clamp_trunc(double v) { return v <= 0 ? 0 : DWORD(std::trunc(v)); }
}  // namespace

const double* const g_SlowSpeedCurve = kSlowCurve.value;
const DWORD g_SlowSpeedCurveLength = 510;
const double* const g_FastSpeedCurve = kFastCurve.value;
const DWORD g_FastSpeedCurveLength = 1000;

// Until Init has copied the parameters and read the registers, the formulas have only zeros to
// work on.
TimingTable::TimingTable()
    : m_pASIC(nullptr), m_pdwHardwareProperty(nullptr), m_pFastMotorTable(nullptr), m_dwFastMotorTableLen(0),
      m_pScanMotorTable(nullptr), m_dwScanMotorTableLen(0), m_dwBufferSize(0), m_dwChannelCount(0),
      m_dwShadingStep(0), m_pEDGE_DATA_Array(nullptr), m_dwEdgeDataCount(0), m_bUseEdgeData(FALSE),
      m_dwScanModValue(0), m_dwStepSelValue(0), m_dwFastStepValue(0), m_dwStepTimValue(0), m_dwDramSelValue(0) {
    memset(&m_Parameter, 0, sizeof(m_Parameter));
    memset(m_dwBufferStart, 0, sizeof(m_dwBufferStart));
    memset(m_dwBufferEnd, 0, sizeof(m_dwBufferEnd));
    memset(m_dwSHDWN, 0, sizeof(m_dwSHDWN));
}

// Only the three arrays are owned; the ASIC and hardware property pointers are borrowed from the
// caller of Init.
TimingTable::~TimingTable() {
    delete[] m_pFastMotorTable;
    delete[] m_pScanMotorTable;
    delete[] m_pEDGE_DATA_Array;
}

// The formulas below use words 0, 1, 8 and 9: leading pixels, pixels per side, raw line pixels and
// the exposure factor. An unlisted resolution gives all zeros.
CIS_STRUCTURE TimingTable::getCisStructure(DWORD dwHW_XRes) {
    switch (dwHW_XRes) {
    case 300:
        return {{82, 936, 11, 0, 0, 234, 0, 9, 2554, 1100}};
    case 600:
        return {{82, 1872, 22, 0, 0, 468, 0, 19, 5107, 2200}};
    default:
        DebugClass::LogToFile("[WARNING]at TimingTable::getCisStructure(),switch(m_Parameter.dwHW_XRes)=>default\n");
        return {};
    }
}

// Order matters: the formulas read m_Parameter and the register values, so both are loaded before
// the target speed is computed. A failure returns at once and leaves the object partly updated, so
// tables and layout may be used only after TRUE.
BOOL TimingTable::Init(const VU50_SCANPARAMETER* pParameter, ASIC_GL848* pASIC, DWORD* pdwHardwareProperty) {
    if (!pParameter || !pASIC) {
        SetError(ErrPair::kInvalidParameter, kIntParameter, "at TimingTable::Init(),if((pParameter==NULL)||(pASIC==NULL))");
        return FALSE;
    }
    memcpy(&m_Parameter, pParameter, sizeof(m_Parameter));
    m_pASIC = pASIC;
    m_pdwHardwareProperty = pdwHardwareProperty;
    if (!pASIC->RegValueToPhyValue(R_STEPSEL, 1, &m_dwStepSelValue) ||
        !pASIC->RegValueToPhyValue(R_FSTPSEL, 1, &m_dwFastStepValue) ||
        !pASIC->RegValueToPhyValue(R_STEPTIM, 2, &m_dwStepTimValue) ||
        !pASIC->RegValueToPhyValue(R_SCANMOD, 0, &m_dwScanModValue) ||
        !pASIC->RegValueToPhyValue(R_DRAMSEL, 4, &m_dwDramSelValue)) {
        CopyErrorFrom(*pASIC);
        return FALSE;
    }
    double target = getScanPPS();
    bool fast = target > kFastCurveThreshold;
    const double* curve = fast ? g_FastSpeedCurve : g_SlowSpeedCurve;
    DWORD curveLen = fast ? g_FastSpeedCurveLength : g_SlowSpeedCurveLength;
    DWORD p = getPixelTime();
    delete[] m_pFastMotorTable;
    delete[] m_pScanMotorTable;
    // Nulled before the rebuild so that a failing CalcMotorTable leaves no freed pointer for the
    // destructor to delete again.
    m_pFastMotorTable = m_pScanMotorTable = nullptr;
    m_dwFastMotorTableLen = m_dwScanMotorTableLen = 0;
    if (!CalcMotorTable(curve, curveLen, target, m_dwFastStepValue, p, m_dwStepTimValue, &m_pFastMotorTable,
                        &m_dwFastMotorTableLen))
        return FALSE;
    if (!CalcMotorTable(curve, curveLen, target, m_dwStepSelValue, p, m_dwStepTimValue, &m_pScanMotorTable,
                        &m_dwScanMotorTableLen))
        return FALSE;
    // Has to precede calcBufferLayout, which sizes its reserved area from the channel count and
    // shading step set here.
    calcShadingLines();
    calcBufferLayout();
    return TRUE;
}

// Turns a speed curve into motor periods: entries below the target are converted in turn, the
// target itself becomes the last speed, and the table is padded to whole groups of dwStepTime. On
// success the caller owns the array and must delete[] it; on failure the outputs stay null and 0.
BOOL TimingTable::CalcMotorTable(const double* pCurve, DWORD dwCurveLength, double dTargetPPS, DWORD dwStepMultiplier,
                                 DWORD dwPixelTime, DWORD dwStepTime, WORD** ppTable, DWORD* pdwCount) {
    if (!ppTable || !pdwCount) return FALSE;
    *ppTable = nullptr;
    *pdwCount = 0;
    if (!pCurve || dwStepMultiplier == 0 || dwPixelTime == 0 || dwStepTime == 0 || !(dTargetPPS > 0)) {
        SetError(ErrPair::kInternal, kIntMotorTable, "at  TimingTable::CalcMotorTable(),if(i>=dwPPSCurveLen)");
        return FALSE;
    }
    // The ramp uses at most dwCurveLength entries and the padding fewer than dwStepTime, so no
    // write passes the end.
    WORD* table = new (std::nothrow) WORD[dwCurveLength + dwStepTime];
    if (!table) {
        SetError(ErrPair::kNoMemory, kIntNoMemory, "motor_table");
        return FALSE;
    }
    auto fail = [&](const char* text) {
        delete[] table;
        SetError(ErrPair::kInternal, kIntMotorTable, text);
        return FALSE;
    };
    auto entry = [&](double pps, WORD* out) {
        // Nanoseconds per step, expressed in pixel times and split over the multiplier. At 1000
        // steps per second, pixel time 200 and multiplier 4 this is 1000000 / 200 / 4 = 1250.
        double delta_pixeltime = std::trunc(1e9 / pps / double(dwPixelTime) / double(dwStepMultiplier));
        // Entries are 16 bits wide, and the slow start of the curve is what hits the limit: 60
        // steps per second with pixel time 200 and multiplier 1 gives 83333 and fails, while
        // multiplier 2 gives 41666 and fits.
        if (delta_pixeltime > 0xFFFF) return false;
        *out = WORD(delta_pixeltime);
        return true;
    };
    DWORD i = 0;
    for (;; ++i) {
        // Reached when the target is faster than the whole curve.
        if (i >= dwCurveLength) return fail("at  TimingTable::CalcMotorTable(),if(i>=dwPPSCurveLen)");
        if (pCurve[i] >= dTargetPPS) break;
        if (!entry(pCurve[i], &table[i])) return fail("at  TimingTable::CalcMotorTable(),if(delta_pixeltime>0xFFFF)");
    }
    // The exact target replaces the first curve entry at or above it. For target 100 on the slow
    // curve, the six entries up to 96 are kept and 100 becomes the seventh.
    if (!entry(dTargetPPS, &table[i])) return fail("at  TimingTable::CalcMotorTable(),if(delta_pixeltime>0xFFFF)");
    DWORD count = i + 1;
    // Repeats the final speed until the count divides evenly; 7 entries with dwStepTime 4 become
    // 8.
    while (count % dwStepTime) {
        table[count] = table[count - 1];
        ++count;
    }
    // The number of groups must fit in one byte, so dwStepTime 4 allows up to 1020 entries.
    if (count / dwStepTime > 0xFF) return fail("at  TimingTable::CalcMotorTable(),if((i/dwStepTim)>0xFF)");
    *ppTable = table;
    *pdwCount = count;
    return TRUE;
}

// Keeps a private copy, so the caller may release its array afterwards. Null or an empty array
// clears the stored data and still counts as success. The old copy goes before the new allocation,
// so running out of memory leaves no edge data.
BOOL TimingTable::SetEDGE_DATA_Array(const EDGE_DATA_ENTRY* pEDGE_DATA_Array, DWORD dwN) {
    if (!pEDGE_DATA_Array || dwN == 0) {
        DebugClass::LogToFile("[WARNING]at TimingTable::SetEDGE_DATA_Array ,if(pEDGE_DATA_Array==NULL || dwN==0)\n");
        delete[] m_pEDGE_DATA_Array;
        m_pEDGE_DATA_Array = nullptr;
        m_dwEdgeDataCount = 0;
        return TRUE;
    }
    if (m_pEDGE_DATA_Array) {
        DebugClass::LogToFile("[WARNING]at TimingTable::SetEDGE_DATA_Array ,if(m_pEDGE_DATA_Array!=NULL)\n");
        delete[] m_pEDGE_DATA_Array;
        m_pEDGE_DATA_Array = nullptr;
        m_dwEdgeDataCount = 0;
    }
    EDGE_DATA_ENTRY* copy = new (std::nothrow) EDGE_DATA_ENTRY[dwN];
    if (!copy) {
        SetError(ErrPair::kNoMemory, kIntNoMemory, "m_pEDGE_DATA_Array");
        return FALSE;
    }
    memcpy(copy, pEDGE_DATA_Array, size_t(dwN) * sizeof(EDGE_DATA_ENTRY));
    m_pEDGE_DATA_Array = copy;
    m_dwEdgeDataCount = dwN;
    return TRUE;
}

void TimingTable::calcShadingLines() {
    DWORD L = getNCISLinePerLine();
    m_dwChannelCount = L;
    double raw = double((getStartPixelBase() + getCisPixels()) * 3 + 6) * 2 * 256 / 252 * 2;
    float truncated = float(std::trunc(raw));
    // The factor is a hair under 1/8192, so this rounds up to whole blocks: 24405 gives 1 + 2 = 3,
    // and exactly 8192 still gives 1.
    m_dwShadingStep = 1 + DWORD(std::trunc(truncated * 0.00012207031));
    memset(m_dwSHDWN, 0, sizeof(m_dwSHDWN));
    m_dwSHDWN[0] = 10;
    // With step 3, colour gets 10, 13, 16; gray keeps only the first entry and the others stay 0.
    for (DWORD i = 1; i < L && i < 3; ++i) m_dwSHDWN[i] = m_dwSHDWN[i - 1] + m_dwShadingStep;
}

DWORD TimingTable::calcBufferLayout() {
    DWORD memory = m_dwDramSelValue * (m_Parameter.bDRAM2X ? 2 : 1);
    // Equals 4 * (10 + channels * step), four times the position just past the last shading entry.
    DWORD reserved = m_dwChannelCount * m_dwShadingStep * 4 + 40;
    DWORD total = memory * 1024 / 16;
    // Six equal buffers share what is left. With memory 64, three channels and step 3, total is
    // 4096 and reserved 76, so each gets 4020 / 6 = 670. The test keeps the unsigned subtraction
    // from wrapping.
    m_dwBufferSize = total > reserved ? (total - reserved) / 6 : 0;
    DWORD start = reserved;
    for (int k = 0; k < 6; ++k) {
        m_dwBufferStart[k] = start;
        // Ends are inclusive and buffers adjoin: in that example the first spans 76 to 745 and the
        // second starts at 746.
        m_dwBufferEnd[k] = start + m_dwBufferSize - 1;
        start += m_dwBufferSize;
    }
    return m_dwBufferSize;
}

// Numbers run from 1: 1 to 6 select starts and 7 to 12 the matching ends, so 3 and 9 bound the
// same buffer. Anything else gives 0.
DWORD TimingTable::getBufferBound(DWORD i) const {
    if (i >= 1 && i <= 6) return m_dwBufferStart[i - 1];
    if (i >= 7 && i <= 12) return m_dwBufferEnd[i - 7];
    return 0;
}

// An unknown mode yields 0, which makes getScanPPS 0 and so lets CalcMotorTable reject the scan
// during Init.
DWORD TimingTable::getNCISLinePerLine() const {
    switch (m_Parameter.dwScanMode) {
    case kGray:
        return 1;
    case kColor:
        return 3;
    default:
        DebugClass::LogToFile("[WARNING]at TimingTable::getNCISLinePerLine(),switch(dwScanMode)=>default\n");
        return 0;
    }
}

// Adding 0.5 before truncating rounds to the nearest nanosecond: a value of 4 gives 66.67 and
// becomes 67.
DWORD TimingTable::getPixelTime() const { return DWORD(std::trunc(m_dwScanModValue * 16.666666666666668 + 0.5)); }
DWORD TimingTable::getPixelTimeTotal() const { return getPixelTime() * getSideCount(); }

DWORD TimingTable::getExposureTime() const {
    uint64_t e = uint64_t(getPixelTimeTotal()) * getCisStructure().dwWord[9];
    if (!isDuplex()) e *= 2;
    switch (m_Parameter.dwScanMode) {
    case kGray:
        // Offsets the factor of three that colour gets from getNCISLinePerLine in getScanPPS, so
        // both modes drive the motor at the same speed.
        e *= 3;
        break;
    case kColor:
        break;
    default:
        DebugClass::LogToFile("[WARNING]at TimingTable::getExposureTime(),switch(m_Parameter.dwScanMode)=>default:\n");
        return 0;
    }
    if (m_Parameter.dwPowerType == kOtherPower) {
        uint64_t lines = uint64_t(std::trunc(double(getCISLinesPerInch()) * 14 * 8));
        // Sets a minimum line time of 60 seconds in nanoseconds over the line total. At 600 lines
        // per inch that is 60000000000 / 67200 = 892857, and at any resolution it holds getScanPPS
        // to about 1120.
        if (lines) e = std::max<uint64_t>(e, 60000000000ull / lines);
    }
    return DWORD(e);
}

double TimingTable::getScanPPS() const {
    double d = double(getExposureTime()) * m_Parameter.dwHW_YRes * getNCISLinePerLine();
    // 600 steps per inch times 1e9 nanoseconds, over the time to scan one inch. A zero exposure or
    // line count returns 0 instead of dividing by zero.
    return d > 0 ? 6e11 / d : 0.0;
}

DWORD TimingTable::getLinePeriod() const {
    DWORD p = getPixelTime();
    return p ? getExposureTime() / p : 0;
}

DWORD TimingTable::getCISLinesPerInch() const { return m_Parameter.dwHW_YRes * getNCISLinePerLine(); }
DWORD TimingTable::getBytesPerPixel() const { return (m_Parameter.dwBitsPerSample / 8) * getNCISLinePerLine(); }
DWORD TimingTable::getRawLineBytes() const { return getBytesPerPixel() * getCisStructure().dwWord[8]; }
DWORD TimingTable::getCisPixels() const { return getCisStructure().dwWord[1] * getSideCount(); }
// Counts three samples per pixel in gray as well, unlike getBytesPerPixel, which follows the scan
// mode.
DWORD TimingTable::getLineBytes() const { return getCisStructure().dwWord[1] * getSideCount() * (is16Bit() ? 6 : 3); }
DWORD TimingTable::getCisLinePixels() const { return getCisStructure().dwWord[8]; }

DWORD TimingTable::getStartPixel() const {
    DWORD dummy = getCisStructure().dwWord[0];
    // Word 0 is 82 at both resolutions, so simplex starts at 82 + 13 = 95 and duplex at 165 + 13 =
    // 178.
    return (isDuplex() ? dummy * 2 + 1 : dummy) + 4 + 10 - 1;
}

DWORD TimingTable::getEndPixel() const { return getCisPixels() + getStartPixel(); }

DWORD TimingTable::getMaxExposureSetting() const {
    DWORD p = getPixelTime();
    DWORD b = p ? getExposureTime() / p : 0;
    // Duplex first rounds the period down to an even number: 2201 gives 2200 - 194 = 2006, against
    // 2099 in simplex. The period must exceed the margin because the subtraction is unsigned.
    return isDuplex() ? 2 * (b / 2) - 194 : b - 102;
}

DWORD TimingTable::getLastChannel() const { return isColor() ? 2 : 0; }

// Picks a setting from power type and resolution pair. 0 is both the valid answer for bus power at
// 300 x 200 and the fallback after a warning, so the value alone does not reveal an unsupported
// pair.
DWORD TimingTable::getVRScan() const {
    DWORD x = m_Parameter.dwHW_XRes, y = m_Parameter.dwHW_YRes;
    auto warnResolution = [] {
        DebugClass::LogToFile(
            "[WARNING]at TimingTable::getVRScan() ,if((m_Parameter.dwHW_XRes==300) && "
            "(m_Parameter.dwHW_YRes==200))=>else\n");
        return DWORD(0);
    };
    if (m_Parameter.dwPowerType == kBusPower) {
        if (x == 300 && y == 200) return 0;
        if (x == 300 && y == 300) return 1;
        if (x == 600 && (y == 600 || y == 300)) return 1;
        return warnResolution();
    }
    if (m_Parameter.dwPowerType == kOtherPower) {
        if (x == 300 && (y == 200 || y == 300)) return 2;
        if (x == 600 && y == 600) return 3;
        if (x == 600 && y == 300) return 2;
        return warnResolution();
    }
    DebugClass::LogToFile("[WARNING]at TimingTable::getVRScan() ,if(m_Parameter.dwPowerType==kBusPower)=>else\n");
    return 0;
}

DWORD TimingTable::getVRMove() const {
    if (m_Parameter.dwPowerType == kBusPower) return 0;
    if (m_Parameter.dwPowerType == kOtherPower) return 2;
    DebugClass::LogToFile("[WARNING]at TimingTable::getVRMove(),if(m_Parameter.dwPowerType==kBusPower)=>else\n");
    return 0;
}

DWORD TimingTable::getFeedLength() const {
    return (m_Parameter.bFastFeed ? m_dwFastStepValue : m_dwStepSelValue) * 900000 / 300;
}

// Feed distances are in 1/300 inch; this converts them to 600 steps per inch times the step
// multiplier, so 168 with multiplier 4 gives 1344.
DWORD TimingTable::getPreFeedSteps() const { return m_dwStepSelValue * getPreFeed() * 600 / 300; }
DWORD TimingTable::getPostFeedSteps() const { return getPostFeed() * getCISLinesPerInch() / 300; }

namespace {
// A duplex method is taken as simplex down for side 0 and up for side 1.
DWORD side_method(DWORD method, DWORD side) {
    if (method == kDuplex) return side == 0 ? DWORD(kSimplexDown) : DWORD(kSimplexUp);
    return method;
}
}  // namespace

// Distance by source and direction, with front and back feed mirroring each other. An unlisted
// combination has base 0, leaving just the adjustment.
DWORD TimingTable::getPostFeedDistance(DWORD dwSource, DWORD dwMethod, DWORD dwSide) const {
    DWORD method = side_method(dwMethod, dwSide);
    double base = 0;
    if (dwSource == kFrontFeed) base = method == kSimplexDown ? 225 : method == kSimplexUp ? 381 : 0;
    else if (dwSource == kBackFeed) base = method == kSimplexDown ? 381 : method == kSimplexUp ? 225 : 0;
    else if (dwSource == kADFFeed) base = method == kSimplexDown ? 356.01 : method == kSimplexUp ? 206.01 : 0;
    return clamp_trunc(base + double(m_Parameter.dwPostFeedAdjust));
}

DWORD TimingTable::getPostFeed() const {
    DWORD s = m_Parameter.dwInputSource, m = m_Parameter.dwScanMethod;
    if (!isDuplex()) return getPostFeedDistance(s, m, 0);
    // Duplex must feed far enough for the later side: from the front with no adjustment, max(225,
    // 381) = 381.
    return std::max(getPostFeedDistance(s, m, 0), getPostFeedDistance(s, m, 1));
}

DWORD TimingTable::getPostFeedDelay(DWORD dwSide) const {
    if (m_Parameter.bFixedLineCount) return 0;
    // Cannot go below zero, since getPostFeed is the larger side. In that front duplex case side 0
    // gets 156 and side 1 gets 0.
    return getPostFeed() - getPostFeedDistance(m_Parameter.dwInputSource, m_Parameter.dwScanMethod, dwSide);
}

DWORD TimingTable::getPreFeedDistance(DWORD dwSource, DWORD dwMethod, DWORD dwSide) const {
    DWORD method = side_method(dwMethod, dwSide);
    double edge = 0;
    if (m_bUseEdgeData && m_pEDGE_DATA_Array) {
        for (DWORD i = 0; i < m_dwEdgeDataCount; ++i) {
            const EDGE_DATA_ENTRY& e = m_pEDGE_DATA_Array[i];
            // The first match wins, and each duplex side looks for the entry of its simplex
            // direction.
            if (e.dwInputSource == dwSource && e.dwScanMethod == method) {
                // The low 16 bits are a signed offset in 1/600 inch, halved to 1/300: 0xFFF6 is
                // -10 and moves the edge by -5.
                edge = double(int16_t(e.dwLeadingEdge & 0xFFFF)) * 300 / 600;
                break;
            }
        }
    }
    double base = 0;
    if (dwSource == kFrontFeed)
        base = method == kSimplexDown ? 168.0000016093254 : method == kSimplexUp ? 312.0000016093254 : 0;
    else if (dwSource == kBackFeed)
        base = method == kSimplexDown ? 297.0000016093254 : method == kSimplexUp ? 150.0000016093254 : 0;
    else if (dwSource == kADFFeed)
        base = method == kSimplexDown ? 516.6 : method == kSimplexUp ? 366 : 0;
    return clamp_trunc(base + edge - double(m_Parameter.dwPreFeedTrim));
}

DWORD TimingTable::getPreFeed() const {
    DWORD s = m_Parameter.dwInputSource, m = m_Parameter.dwScanMethod;
    if (!isDuplex()) return getPreFeedDistance(s, m, 0);
    // The side reached first sets the common pre-feed; getPreFeedDelay makes up the difference for
    // the other. Front duplex without edge data or trim gives min(168, 312) = 168.
    return std::min(getPreFeedDistance(s, m, 0), getPreFeedDistance(s, m, 1));
}

DWORD TimingTable::getSensorGap() const {
    if (!isDuplex()) return 0;
    DWORD a = getPreFeedDistance(m_Parameter.dwInputSource, m_Parameter.dwScanMethod, 0);
    DWORD b = getPreFeedDistance(m_Parameter.dwInputSource, m_Parameter.dwScanMethod, 1);
    // Larger minus smaller, so the unsigned result cannot wrap whichever side comes first; 312 -
    // 168 = 144 in the same case.
    return std::max(a, b) - std::min(a, b);
}

DWORD TimingTable::getPreFeedDelay(DWORD dwSide) const {
    if (m_Parameter.bFixedLineCount) return 0;
    return getPreFeedDistance(m_Parameter.dwInputSource, m_Parameter.dwScanMethod, dwSide) - getPreFeed();
}

DWORD TimingTable::getDocumentLengthKind() const {
    return (m_Parameter.bEnableMultiFeedDetection && !m_Parameter.bContinueInMultiFeed) ? 1 : 0;
}

double TimingTable::documentInches(DWORD dwKind) const {
    // Kind 1 takes the multi-feed length in 1/1200 inch plus 4 percent, so 13200 becomes 11.44
    // inches.
    return dwKind == 1 ? double(m_Parameter.wMultiFeedLength) / 1200 * 1.04 : double(getMaxDocumentInches());
}

DWORD TimingTable::getMaxDocumentLength(DWORD dwKind) const {
    // The sensor gap is added because in duplex the second side ends later: 14 inches from the
    // front needs 4200 + 144 = 4344.
    return getSensorGap() + DWORD(std::trunc(300 * documentInches(dwKind)));
}

DWORD TimingTable::getScanLength(BOOL bFlag) const {
    DWORD lpi = getCISLinesPerInch();
    DWORD r = getMaxDocumentLength(getDocumentLengthKind()) * lpi / 300;
    if (bFlag) return r;
    // Without the flag the post-feed part is taken off. At 900 lines per inch, length 4344 gives
    // 13032 lines, less 381 * 3 = 1143, so 11889.
    return r - getPostFeed() * lpi / 300;
}

DWORD TimingTable::getLineCount() const {
    if (m_Parameter.bFixedLineCount) return m_Parameter.dwFixedLineCount * getNCISLinePerLine();
    DWORD product = getMaxDocumentLength(getDocumentLengthKind()) * getCISLinesPerInch();
    // Adds a 10 percent margin and keeps the post-feed part: 13032 lines become 14335.
    return DWORD(std::trunc(double(product / 300) * 1.1));
}

DWORD TimingTable::getMAXWD(DWORD dwBytes) const {
    // With buffer size 670 and 12000 bytes this is (10720 - 4 + 1000) / 4 = 2929. Only the low 22
    // bits of the size count.
    return DWORD(std::trunc((double(m_dwBufferSize & 0x3FFFFF) * 16 - 4 + dwBytes * 0.5 / 6) * 0.25));
}

DWORD TimingTable::getPermitADFScanType() const {
    if (!m_Parameter.bCheckBufferFit) return 0;
    double n = double(getCISLinesPerInch()) * getMaxDocumentLength(getDocumentLengthKind());
    double b = getLineBytes();
    float bytes = float(n / 300 * b);
    double scaled = std::trunc(double(bytes) * 1.03125);
    // Same formula as getMAXWD, applied to the whole page plus 3.125 percent. With buffer size
    // 670, a page of 4000000 bytes gives 88616, and 354464 < 686080 returns 1.
    double need = std::trunc((scaled * 0.5 / 6 + double(m_dwBufferSize & 0x3FFFFF) * 16 - 4) * 0.25);
    return need * 4 < double(m_dwBufferSize) * 1024 ? 1 : 0;
}

DWORD TimingTable::getSensorSelect(DWORD dwSide) const {
    DWORD m = m_Parameter.dwScanMethod;
    bool front = m_Parameter.dwInputSource == kFrontFeed;
    if (m == kSimplexDown) return front ? 1 : 0;
    if (m == kSimplexUp) return front ? 0 : 1;
    // Side 0 gets the simplex down answer and side 1 the simplex up answer, the same pairing as
    // side_method.
    if (m == kDuplex) return front ? (dwSide == 0 ? 1 : 0) : (dwSide == 0 ? 0 : 1);
    return 0;
}
