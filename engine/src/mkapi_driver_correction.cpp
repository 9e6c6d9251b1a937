// Device class: the per-page image correction set-up, run before the first
// side of each sheet — shading reference and constants, tone tables with the
// scanner's stored corrections, the skew detector's background, and the
// engine loaded with all of it.
#include "debuglog.h"
#include "mkapi_driver.h"

#include "owned.h"

#include <cmath>
#include <cstring>
#include <memory>

namespace {
struct SideConstants {
    double offset[3];
    double gain[3];
};
const SideConstants kFrontOnly{{-2610, -2675, -2628}, {1.039524, 1.086965, 1.083173}};
const SideConstants kBackOnly{{-608, -898, -872}, {1.140912, 1.181001, 1.172536}};
const SideConstants kDuplexFront{{-2396, -2430, -2456}, {1.045077, 1.095392, 1.090567}};
const SideConstants kDuplexBack{{-719, -1034, -1057}, {1.136536, 1.177623, 1.169672}};
const double kShadingTarget = 40960.0;
// The skew detector needs the scanner's support for it.
const WORD kCapabilitySkewDetect = 0x1000;
}  // namespace

DWORD MKAPI_Driver::PageSideSlots() const { return m_VU50_ScanParameter.dwScanMethod == kDuplex ? 2 : 1; }

BOOL MKAPI_Driver::PreparePage() {
    CALIBRATION_RECORD* record = nullptr;
    if (!LoadShadingReference(&record)) return FALSE;
    SHADING_CONSTANTS k{};
    SetShadingConstants(&k);
    TONE_TABLES tone{};
    SelectToneTables(&tone);
    if (!ApplyPreGamma(&k, &tone)) return FALSE;
    if (!ApplyLineChannelFactors(&k)) return FALSE;
    // The background buffers live until the engine has taken the parameters.
    std::unique_ptr<BYTE[]> background[2];
    if (!ReadSkewBackground(*record, k, tone, background)) return FALSE;
    if (!PrepareReadBuffers()) return FALSE;
    if (!LoadPageIntoEngine(k, tone)) return FALSE;
    SetBackgroundFill(k, tone);
    return TRUE;
}

// Shading reference lines of the calibration entry.
BOOL MKAPI_Driver::LoadShadingReference(CALIBRATION_RECORD** ppRecord) {
    CalibrationDataFile& file = *m_pCalibrationDataFile;
    CALIBRATION_RECORD* record = file.GetCurrentRecord();
    if (!record) {
        SetError(ErrPair::kInvalidParameter, kIntCalibrationNotFound, "at MKAPI_Driver::StartScan(),if(pCalibrationRecord==NULL)");
        return FALSE;
    }
    VU50_SCANPARAMETER cp{};
    CalibrationDataFile::BuildCalibrationScanParameter(&record->Key, &cp);
    SHADING_DATA shading{};
    if (!m_pMainBoard_VU50->ReadShadingLines(&cp, &record->Result, &shading)) return EngineFailed();
    if (!file.ReplaceShadingData(&shading)) {
        FreeShadingData(&shading);
        CopyErrorFrom(file);
        return FALSE;
    }
    *ppRecord = record;
    return TRUE;
}

// Offsets and gains per side slot and channel slot.
void MKAPI_Driver::SetShadingConstants(SHADING_CONSTANTS* k) const {
    const VU50_SCANPARAMETER& p = m_VU50_ScanParameter;
    const SideConstants* sides[2] = {nullptr, nullptr};
    if (p.dwScanMethod == kSimplexDown) sides[0] = &kFrontOnly;
    else if (p.dwScanMethod == kSimplexUp) sides[0] = &kBackOnly;
    else sides[0] = &kDuplexFront, sides[1] = &kDuplexBack;
    for (DWORD s = 0; s < 2; ++s) {
        for (DWORD c = 0; c < 3; ++c) {
            k->dTarget[3 * s + c] = kShadingTarget;
            for (double& f : k->dFactor[3 * s + c]) f = 1.0;
        }
        if (!sides[s]) continue;
        if (p.dwScanMode == kColor) {
            for (DWORD c = 0; c < 3; ++c) {
                k->dOffset[3 * s + c] = sides[s]->offset[c];
                k->dGain[3 * s + c] = sides[s]->gain[c];
            }
        } else {
            k->dOffset[3 * s] = sides[s]->offset[p.dwCISLineSelect];
            k->dGain[3 * s] = sides[s]->gain[p.dwCISLineSelect];
        }
    }
}

// The caller's tables per side slot, with the colour drop-out curve.
void MKAPI_Driver::SelectToneTables(TONE_TABLES* pTone) const {
    const DWORD method = m_VU50_ScanParameter.dwScanMethod;
    const BOOL color = m_VU50_ScanParameter.dwScanMode == kColor;
    BYTE tables[2][4][256];
    memcpy(tables, m_GammaTable, sizeof tables);
    const BYTE filter = m_ScanParameter.ColorFilter;
    if (!color && (filter == 2 || filter == 3)) {
        const DWORD knee = filter == 2 ? 50 : 60;
        for (DWORD side = 0; side < 2; ++side) {
            const BOOL scanned = method == kDuplex || (side == 0 ? method == kSimplexDown : method == kSimplexUp);
            if (!scanned) continue;
            BYTE out[256];
            MAINBOARD_VU50::ComposeToneCurve(tables[side][filter], out, knee, 128);
            memcpy(tables[side][filter], out, 256);
        }
    }
    DWORD sideOf[2] = {0, 1};
    if (method == kSimplexUp) sideOf[0] = 1;
    for (DWORD s = 0; s < PageSideSlots(); ++s) {
        if (color)
            for (DWORD c = 0; c < 3; ++c) memcpy(pTone->table[s][c], tables[sideOf[s]][c + 1], 256);
        else
            memcpy(pTone->table[s][0], tables[sideOf[s]][filter ? filter : 2], 256);
    }
}

namespace {
// The tone table bent so that the measured optical densities land on their
// ideal values; g is the gain that already moved the densest one there.
void CorrectToneForDensities(const PRE_GAMMA& data, double g, BYTE table[256]) {
    const DWORD n = data.NumberOfODValue;
    double ideal[7], measured[7];
    ideal[0] = measured[0] = 0;
    for (DWORD i = 0; i < n; ++i) {
        ideal[i + 1] = data.wIdealValueOf_OD[i] / 256.0;
        measured[i + 1] = std::trunc(data.wMeasuredValueOf_OD[i] * g) / 256.0;
    }
    ideal[n + 1] = measured[n + 1] = 256.0;
    BYTE corrected[256];
    for (DWORD f = 0; f < 256; ++f) {
        DWORD lookup = f;
        for (DWORD seg = 0; seg <= n; ++seg) {
            if (measured[seg] <= f && f <= measured[seg + 1]) {
                const double width = measured[seg + 1] - measured[seg];
                // A zero-width segment maps onto its ideal point.
                const double t =
                    width > 0 ? (ideal[seg + 1] - ideal[seg]) * (f - measured[seg]) / width + ideal[seg] : ideal[seg];
                lookup = t >= 255 ? 255 : (t < 0 ? 0 : DWORD(t));
                break;
            }
        }
        corrected[f] = table[lookup];
    }
    memcpy(table, corrected, 256);
}
}  // namespace

// Runs a correction step for every side slot and channel slot of the page,
// with the sensor line the channel is read from; stops at a failed step.
template <class Step>
BOOL ForEachPageChannel(const VU50_SCANPARAMETER& p, DWORD dwSideSlots, Step step) {
    const BOOL color = p.dwScanMode == kColor;
    for (DWORD s = 0; s < dwSideSlots; ++s)
        for (DWORD c = 0; c < (color ? 3u : 1u); ++c)
            if (!step(s, c, color ? c : p.dwCISLineSelect)) return FALSE;
    return TRUE;
}

// Optical-density pre-gamma correction stored in the scanner.
BOOL MKAPI_Driver::ApplyPreGamma(SHADING_CONSTANTS* k, TONE_TABLES* pTone) {
    MAINBOARD_VU50& e = *m_pMainBoard_VU50;
    const VU50_SCANPARAMETER& p = m_VU50_ScanParameter;
    BYTE preGamma = 0;
    if (!e.NVRAM_Read_PRE_GAMMA_Enable(&preGamma)) return EngineFailed();
    if (preGamma != 1) return TRUE;
    return ForEachPageChannel(p, PageSideSlots(), [&](DWORD s, DWORD c, DWORD cisLine) {
        PRE_GAMMA key{}, data{};
        key.dwScanMethod = p.dwScanMethod;
        key.dwDuplexSide = s;
        key.dwCISLineSelect = cisLine;
        BYTE valid = 0;
        if (!e.NVRAM_Read_PRE_GAMMA(&key, &data, &valid)) return EngineFailed();
        const DWORD n = data.NumberOfODValue;
        if (!valid || n == 0 || n > 5 || data.wMeasuredValueOf_OD[n - 1] == 0) return TRUE;
        const double g = double(data.wIdealValueOf_OD[n - 1]) / data.wMeasuredValueOf_OD[n - 1];
        k->dGain[3 * s + c] *= g;
        CorrectToneForDensities(data, g, pTone->table[s][c]);
        return TRUE;
    });
}

// Per-pixel-group shading factors stored in the scanner.
BOOL MKAPI_Driver::ApplyLineChannelFactors(SHADING_CONSTANTS* k) {
    MAINBOARD_VU50& e = *m_pMainBoard_VU50;
    const VU50_SCANPARAMETER& p = m_VU50_ScanParameter;
    BYTE lineData = 0;
    if (!e.NVRAM_Read_LINE_CHANNEL_DATA_Enable(&lineData)) return EngineFailed();
    if (lineData != 1) return TRUE;
    return ForEachPageChannel(p, PageSideSlots(), [&](DWORD s, DWORD c, DWORD cisLine) {
        LINE_CHANNEL_DATA key{}, data{};
        key.dwScanMethod = p.dwScanMethod == kDuplex ? s + 1 : p.dwScanMethod;
        key.dwCISLineSelect = cisLine;
        BYTE valid = 0;
        if (!e.NVRAM_Read_LINE_CHANNEL_DATA(&key, &data, &valid)) return EngineFailed();
        if (!valid) return TRUE;
        for (DWORD i = 0; i < SKEW_EDGE_FACTORS; ++i)
            if (data.LineChannelData[i]) k->dFactor[3 * s + c][i] = double(data.Target) / data.LineChannelData[i];
        return TRUE;
    });
}

// The background before the paper edge, for the skew detector, read with
// the page's corrections into pBackground; the page parameters point at it.
BOOL MKAPI_Driver::ReadSkewBackground(const CALIBRATION_RECORD& record, const SHADING_CONSTANTS& k,
                                      const TONE_TABLES& tone, std::unique_ptr<BYTE[]> pBackground[2]) {
    m_VU50_ScanParameter.bSkewDetect = 0;
    m_VU50_ScanParameter.pSkewBackground = nullptr;
    static const SKEW_PARAM kNoSkew{};
    if (!(m_ScannerAbilityEx.ScannerCapability & kCapabilitySkewDetect) ||
        !(m_ScanParameter.ScanFlags & SCANFLAG_SKEW_DETECT) || memcmp(&m_SkewParam, &kNoSkew, sizeof kNoSkew) == 0 ||
        m_bBackgroundMode)
        return TRUE;
    MAINBOARD_VU50& e = *m_pMainBoard_VU50;
    CalibrationDataFile& file = *m_pCalibrationDataFile;
    DebugClass::LogToFile("[SKEW]Start\n");
    VU50_SCANPARAMETER bg{};
    bg.dwInputSource = m_VU50_ScanParameter.dwInputSource;
    bg.dwScanMethod = record.Key.dwScanMethod;
    bg.dwScanMode = record.Key.dwScanMode;
    bg.dwCISLineSelect = record.Key.dwCISLineSelect;
    bg.dwBitsPerSample = 8;
    bg.dwHW_XRes = bg.dwHW_YRes = record.Key.dwHW_XRes;
    bg.dwDVDSET = bg.dwPort5Value = bg.dwPowerType = 1;
    bg.dwReserved1 = 1;
    bg.dwReserved2 = 1800;
    bg.bMotorOffRead = 1;
    // The background's lines do not pass through the image buffers: they
    // stay for the page (see LoadPageIntoEngine).
    e.DeleteTimingTable();
    if (!e.SCAN_SetScanParameter(&bg)) return EngineFailed();
    if (!e.SCAN_SetImageShadingLine(reinterpret_cast<const WORD*>(file.GetDarkLines()),
                                    reinterpret_cast<const WORD*>(file.GetWhiteLines()), &k) ||
        !e.SetGammaTables(&tone.table[0][0][0]))
        return EngineFailed();
    DWORD lineBytes = 0;
    e.GetLineGeometry(nullptr, &lineBytes);
    const DWORD lines = m_SkewParam.SkewBackgroundLines;
    const DWORD size = lines * lineBytes;
    for (DWORD side = 0; side < (bg.dwScanMethod == kDuplex ? 2u : 1u); ++side) {
        pBackground[side] = MakeOwnedBuffer<BYTE>(size ? size : 1);
        if (!pBackground[side]) {
            SetError(ErrPair::kNoMemory, kIntNoMemory, side ? "pbyRearBackground" : "pbyFrontBackground");
            return FALSE;
        }
    }
    BYTE* out[2] = {pBackground[0].get(), pBackground[1].get()};
    if (!e.ReadCalibratedLines(&bg, &record.Result, lines, out)) return EngineFailed();
    if (DebugClass::GetLevel() >= kDebugLevelFile) {
        DumpRawData(out[0], size, "BGRaw", 0);
        if (out[1]) DumpRawData(out[1], size, "BGRearRaw", 0);
    }
    m_VU50_ScanParameter.bSkewDetect = 1;
    m_VU50_ScanParameter.dwSkewTolerance = m_SkewParam.SkewTolerance;
    m_VU50_ScanParameter.dwSkewLimit = m_SkewParam.SkewLimit;
    m_VU50_ScanParameter.dwSkewBackgroundLines = lines;
    m_VU50_ScanParameter.dwSkewBackgroundBytes = size;
    m_VU50_ScanParameter.pSkewBackground = out[0];
    DebugClass::LogToFile("[SKEW]End\n");
    return TRUE;
}

// Parameters, window, shading and tone tables into the engine. The engine
// copies the skew background while it takes the parameters.
BOOL MKAPI_Driver::LoadPageIntoEngine(const SHADING_CONSTANTS& k, const TONE_TABLES& tone) {
    MAINBOARD_VU50& e = *m_pMainBoard_VU50;
    CalibrationDataFile& file = *m_pCalibrationDataFile;
    // The image buffers stay: the page's start keeps those whose sizes still
    // fit, so that page after page fills memory already mapped instead of
    // clearing tens of megabytes afresh.
    e.DeleteTimingTable();
    const BOOL set = e.SCAN_SetScanParameter(&m_VU50_ScanParameter);
    m_VU50_ScanParameter.pSkewBackground = nullptr;
    if (!set) return EngineFailed();
    e.SetSideOffsets(m_SideOffset);
    SCAN_READ_WINDOW window{m_ScanWindow[0], m_ScanWindow[1], m_ScanWindow[2], m_ScanWindow[3]};
    if (!e.SetReadWindow(&window)) return EngineFailed();
    if (!e.SCAN_SetImageShadingLine(reinterpret_cast<const WORD*>(file.GetDarkLines()),
                                    reinterpret_cast<const WORD*>(file.GetWhiteLines()), &k))
        return EngineFailed();
    if (!e.SetGammaTables(&tone.table[0][0][0])) return EngineFailed();
    return TRUE;
}

// What padded reads fill with: the tone of the bare background.
void MKAPI_Driver::SetBackgroundFill(const SHADING_CONSTANTS& k, const TONE_TABLES& tone) {
    for (DWORD s = 0; s < 2; ++s)
        for (DWORD c = 0; c < 3; ++c) {
            const double v = std::trunc((kShadingTarget - k.dOffset[3 * s + c]) * k.dGain[3 * s + c] / 255.0);
            m_BackgroundFill[s][c] = tone.table[s][c][BYTE(int64_t(v))];
        }
}
