// Scan engine: calibration. Motor-off reads of the empty paper path, the
// front-end offset and LED exposure search, shading reference lines, the
// shading check and the per-channel shading tables written to the controller.
#include "mainboard_vu50.h"

#include "debuglog.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

// Returns straight from the enclosing method, so it fits only where nothing has to be undone by
// hand: buffers held by unique_ptr are freed, but a started scan is not stopped and a raw pointer
// is not deleted.
#define STEP(call)                \
    do {                          \
        if (!(call)) return FALSE; \
    } while (0)

namespace {
// Lines averaged for each sample, to even out noise between lines.
constexpr DWORD kMeasureLines = 20;
// The table word that stands for a gain of 1.0. The largest word, 65535, is therefore a gain just
// under 8, which is why CheckShadingData counts anything above 8 as bad.
constexpr DWORD kShadingUnitGain = 8192;
}  // namespace

// Needs the timing table that SCAN_SetScanParameter built for the same parameters. *pbBegun turns
// TRUE just before the page is begun, so the caller knows whether a failure leaves a scan that
// must be stopped; failures before that point need no stop.
BOOL MAINBOARD_VU50::ReadLinesForCalibrationBody(DWORD dwLines, BYTE* pbyOut[2], BOOL* pbBegun) {
    TimingTable& t = *m_pTimingTable;
    const DWORD L = t.getNCISLinePerLine();
    STEP(SetControlPort(2, 2));
    DWORD s = 0, step = 0;
    if (!p_gl848->RegValueToPhyValue(R_STEPTIM, 2, &s)) return CopyASICError();
    if (!p_gl848->RegValueToPhyValue(R_STEPSEL, 1, &step)) return CopyASICError();
    // The counter is given sensor lines, not image lines: 20 colour lines with three sensor lines
    // each make 60.
    STEP(WriteReg(R_LINCNT, dwLines * L));
    STEP(WriteReg(R_AGOHOME, 0));
    STEP(WriteReg(R_FEEDL, 1));
    STEP(WriteReg(R_PREFED, s + 10));
    const double pps = t.getScanPPS();
    const DWORD pixel = t.getPixelTime();
    // Spreads one scan step over pixel times and table steps. With pps 1000, pixel 10 and step 4
    // it is 1e9 / 1000 / 10 / 4 = 25000. If a divisor is zero the division is skipped and 0x10000
    // is used, one more than a WORD can hold.
    const double delta = (pps > 0 && pixel && step) ? std::trunc(1e9 / pps / pixel / step) : double(0x10000);
    // The limit comes before the cast because converting a double beyond the DWORD range is
    // undefined.
    STEP(WriteConstantMotorTables(delta > double(0xFFFFFFFF) ? 0xFFFFFFFF : DWORD(delta), s,
                                  "at MAINBOARD_VU50::SCAN_ReadRawImageLinesForCalibration(),if(delta_pixeltime>0xffff)"));
    STEP(ClearScanCounters());
    *pbBegun = TRUE;
    STEP(SCAN_BeginPage());
    STEP(SCAN_WaitImageDataReady(10));
    // One image line is made of L consecutive sensor lines, so a buffer offset needs both the
    // image line and the line within it.
    const size_t imageLineBytes = size_t(L) * t.getLineBytes();
    const size_t total = imageLineBytes * dwLines;
    std::unique_ptr<BYTE[]> raw(new (std::nothrow) BYTE[total ? total : 1]);
    if (!raw) {
        SetError(ErrPair::kNoMemory, 7, "pbyCISRawDataBuffer");
        return FALSE;
    }
    // The data is fetched in pieces of m_dwChunkLines image lines, the last one cut to what
    // remains. With 5 chunk lines, 20 lines take four reads; with 50 they take one.
    const size_t piece = imageLineBytes * m_dwChunkLines;
    for (size_t at = 0; at < total; at += piece) {
        const DWORD n = DWORD(std::min(piece, total - at));
        if (!p_gl848->BulkReadData(0x10000000, raw.get() + at, n)) return CopyASICError();
    }
    // Checked after the transfer, so a failing cover check rejects the lines already read instead
    // of letting them become reference data.
    STEP(SCAN_CheckCover());
    const BOOL is16 = t.is16Bit(), duplex = t.isDuplex(), color = t.isColor();
    const CIS_STRUCTURE cis = t.getCisStructure();
    const DWORD rawLine = t.getRawLineBytes();
    for (DWORD i = 0; i < dwLines; ++i) {
        for (DWORD j = 0; j < L; ++j) {
            BYTE* line = raw.get() + i * imageLineBytes + size_t(j) * t.getLineBytes();
            const DWORD slot = color ? (j + 2) % 3 : 0;
            BYTE* front = pbyOut[0] ? pbyOut[0] + size_t(i) * rawLine : nullptr;
            BYTE* back = duplex && pbyOut[1] ? pbyOut[1] + size_t(i) * rawLine : nullptr;
            if (is16) {
                DeinterleaveLine16(line, cis, duplex, color, slot, front, back, FALSE, FALSE);
            } else {
                // Only 8-bit data passes through the gamma tables, in place and before the line is
                // split, and only here are the sides mirrored by sensor select. The 16-bit branch
                // leaves values and order as the sensor gave them.
                ApplyGamma(line, t.getLineBytes(), duplex, slot);
                DeinterleaveLine8(line, cis, duplex, color, slot, front, back, t.getSensorSelect(0) != 0,
                                  t.getSensorSelect(1) != 0);
            }
        }
    }
    // A stop that fails makes the whole read fail, although the lines are already in the caller's
    // buffers.
    return SCAN_DisableScanAndWaitMotorStop(FALSE);
}

// Each buffer in pbyOut must hold dwLines raw lines. The read replaces the object's scan set-up
// and drops its timing table at the end, so SCAN_SetScanParameter has to run again before a method
// that uses m_pTimingTable.
BOOL MAINBOARD_VU50::SCAN_ReadRawImageLinesForCalibration(const VU50_SCANPARAMETER* pParameter, DWORD dwLines,
                                                          BYTE* pbyOut[2]) {
    if (!pParameter || !pbyOut || !dwLines) {
        SetError(ErrPair::kInvalidParameter, 9, "at MAINBOARD_VU50::SCAN_ReadRawImageLinesForCalibration(),if(pParameter==NULL)");
        return FALSE;
    }
    DeleteTimingTable();
    STEP(SCAN_SetScanParameter(pParameter));
    BOOL begun = FALSE;
    const BOOL ok = ReadLinesForCalibrationBody(dwLines, pbyOut, &begun);
    if (!ok && begun) {
        // The forced stop may record an error of its own, so the one that ended the read is saved
        // and put back as the reason the caller sees.
        Error saved = m_Error;
        SCAN_DisableScanAndWaitMotorStop(TRUE);
        m_Error = saved;
    }
    DeleteTimingTable();
    return ok;
}

// Averages each pixel over the measured lines, sorts the averages and takes one near the end, so a
// few dust specks or dead pixels do not set the level. bWhite chooses only which end is taken; the
// light itself comes from pParameter.
BOOL MAINBOARD_VU50::MeasureLevels(BOOL bWhite, const VU50_SCANPARAMETER* pParameter, double pdLevels[2][3]) {
    if (!pParameter || !pdLevels || !p_gl848) {
        SetError(ErrPair::kInvalidParameter, 9, "at MAINBOARD_VU50::MeasureLevels(),if(pParameter==NULL)");
        return FALSE;
    }
    // A local table supplies the sizes for the buffers, because the read below builds and deletes
    // the member table itself.
    TimingTable t;
    if (!t.Init(pParameter, p_gl848.get(), p_hwproperty.get())) {
        CopyErrorFrom(t);
        return FALSE;
    }
    const DWORD S = t.getSideCount(), L = t.getNCISLinePerLine(), P = t.getCisLinePixels();
    const DWORD rawLine = t.getRawLineBytes();
    if (!P || !L) {
        SetError(ErrPair::kInvalidParameter, 9, "at MAINBOARD_VU50::MeasureLevels(),if(P==0)");
        return FALSE;
    }
    std::unique_ptr<BYTE[]> buffers[2];
    BYTE* out[2] = {nullptr, nullptr};
    static const char* const kTags[2] = {"pImageLinesBuffer[0]", "pImageLinesBuffer[1]"};
    for (DWORD i = 0; i < S; ++i) {
        buffers[i].reset(new (std::nothrow) BYTE[size_t(kMeasureLines) * rawLine]);
        if (!buffers[i]) {
            SetError(ErrPair::kNoMemory, 7, kTags[i]);
            return FALSE;
        }
        out[i] = buffers[i].get();
    }
    STEP(SCAN_ReadRawImageLinesForCalibration(pParameter, kMeasureLines, out));
    std::unique_ptr<double[]> work(new (std::nothrow) double[P]);
    if (!work) {
        SetError(ErrPair::kNoMemory, 7, "qsort_buffer");
        return FALSE;
    }
    const BOOL is16 = pParameter->dwBitsPerSample == 16;
    // Channels and sides that the parameters do not use report 0 instead of leftover values.
    for (DWORD side = 0; side < 2; ++side)
        for (DWORD c = 0; c < 3; ++c) pdLevels[side][c] = 0;
    for (DWORD side = 0; side < S; ++side) {
        for (DWORD c = 0; c < L; ++c) {
            for (DWORD p = 0; p < P; ++p) {
                // Channels alternate within a line, so with L = 3 the sample of pixel 2, channel 1
                // is number 7. The line offset is counted in bytes and k in samples, hence the
                // cast after the offset is applied.
                const size_t k = size_t(c) + size_t(L) * p;
                double sum = 0;
                for (DWORD line = 0; line < kMeasureLines; ++line) {
                    const BYTE* l = out[side] + size_t(line) * rawLine;
                    sum += is16 ? double(reinterpret_cast<const WORD*>(l)[k]) : double(l[k]);
                }
                work[p] = sum / kMeasureLines;
            }
            qsort(work.get(), P, sizeof(double), &MAINBOARD_VU50::CompareDouble);
            // With 250 pixels white takes index 247 and dark index 2 of the ascending averages.
            const DWORD index = DWORD(P * (bWhite ? 0.99 : 0.01));
            pdLevels[side][c] = work[index < P ? index : P - 1];
        }
    }
    return TRUE;
}

// Finds the offset first, then the exposures with that offset in place, since the offset shifts
// the white levels too. The work is done on a copy of the parameters, and pResult is written only
// after both searches succeed.
BOOL MAINBOARD_VU50::CalibrateAFEAndLED(const VU50_SCANPARAMETER* pParameter, const CALIBRATION_LIMITS* pLimits,
                                        CALIBRATION_RESULT* pResult) {
    if (!pParameter || !pLimits || !pResult || !p_gl848) {
        SetError(ErrPair::kInvalidParameter, 9, "at MAINBOARD_VU50::CalibrateAFEAndLED(),if(pParameter==NULL)");
        return FALSE;
    }
    TimingTable t;
    if (!t.Init(pParameter, p_gl848.get(), p_hwproperty.get())) {
        CopyErrorFrom(t);
        return FALSE;
    }
    const DWORD S = t.getSideCount(), L = t.getNCISLinePerLine();
    VU50_SCANPARAMETER p = *pParameter;
    // The dark search runs at one fixed exposure on all channels, 10 above the exposure offset;
    // the second search replaces it for the channels in use.
    for (int i = 0; i < 3; ++i) p.dwExposureAdjust[i] = t.getExposureOffset() + 10;
    // One sign-magnitude offset for all channels, found bit by bit from the
    // sign down; the sign bit decides which way the rest of the search goes.
    WORD offset = 0;
    BOOL down = FALSE;
    double levels[2][3];
    // Nine measurements, one per bit. The first tries 0x100, the sign with magnitude zero. If the
    // level still reaches the target, the sign stays and magnitude bits are kept while the level
    // does not fall below the target; otherwise the sign is dropped and bits are kept while it
    // does not rise above. A magnitude of 5 comes from refusing 128 to 8, keeping 4, refusing 2
    // and keeping 1.
    for (int b = 8; b >= 0; --b) {
        offset = WORD(offset | (1u << b));
        for (int i = 0; i < 3; ++i) p.wAFEOffset[i] = offset;
        STEP(MeasureLevels(FALSE, &p, levels));
        // All sides and channels share the one offset, so the darkest of them decides.
        double m = levels[0][0];
        for (DWORD side = 0; side < S; ++side)
            for (DWORD c = 0; c < L; ++c) m = std::min(m, levels[side][c]);
        BOOL keep;
        if (b == 8) {
            keep = m >= pLimits->wDarkTarget;
            down = keep;
        } else {
            keep = down ? m >= pLimits->wDarkTarget : m <= pLimits->wDarkTarget;
        }
        if (!keep) offset = WORD(offset & ~(1u << b));
    }
    // The parameters still hold the last value tried, which may include a refused bit, so the
    // final offset is written back before the exposure search.
    for (int i = 0; i < 3; ++i) p.wAFEOffset[i] = offset;
    // Exposure: bisection per channel towards the white target. Every round
    // measures all channels at their mids and narrows every bracket, those
    // already closed included, so the exposures kept are the ones of the last
    // measurement.
    DWORD low[3], high[3], mid[3] = {0, 0, 0};
    for (DWORD c = 0; c < 3; ++c) {
        // dwMinLed must not exceed dwMaxLed, because the bracket width below is an unsigned
        // difference.
        low[c] = pLimits->dwMinLed;
        high[c] = pLimits->dwMaxLed;
    }
    for (;;) {
        for (DWORD c = 0; c < L; ++c) {
            mid[c] = (low[c] + high[c]) / 2;
            p.dwExposureAdjust[c] = mid[c];
        }
        STEP(MeasureLevels(TRUE, &p, levels));
        BOOL open = FALSE;
        for (DWORD c = 0; c < L; ++c) {
            double level = levels[0][c];
            // Both sides share a channel's exposure, so the brighter one is steered to the target
            // and the other stays at or below it.
            if (S == 2) level = std::max(level, levels[1][c]);
            if (level < pLimits->wWhiteTarget)
                low[c] = mid[c];
            else
                high[c] = mid[c];
            // A bracket is closed once its ends are less than 2 apart. From 100 to 108, a low
            // reading at 104 and a high one at 106 leave 104 to 106; the round at 105 closes it
            // and 105 is kept.
            if (high[c] - low[c] >= 2) open = TRUE;
        }
        if (!open) break;
    }
    // Clearing first leaves the gains at 0, as no gain is searched here, and likewise the
    // exposures of unused channels.
    memset(pResult, 0, sizeof(*pResult));
    for (DWORD c = 0; c < L; ++c) pResult->dwLed[c] = mid[c];
    for (int i = 0; i < 3; ++i) pResult->wOffset[i] = offset;
    return TRUE;
}

// Derives the scan parameters from the key, runs the search and appends key and result as one
// record. Nothing is appended when the search fails.
BOOL MAINBOARD_VU50::CalibrateEntry(CalibrationDataFile* pFile, const CalibrationParameter* pKey) {
    if (!pFile || !pKey || !p_gl848) {
        SetError(ErrPair::kInvalidParameter, 9, "at MAINBOARD_VU50::CalibrateEntry(),if(pFile==NULL)");
        return FALSE;
    }
    VU50_SCANPARAMETER p;
    CalibrationDataFile::BuildCalibrationScanParameter(pKey, &p);
    TimingTable t;
    if (!t.Init(&p, p_gl848.get(), p_hwproperty.get())) {
        CopyErrorFrom(t);
        return FALSE;
    }
    // Initialised by position, so the values must follow the field order of CALIBRATION_LIMITS.
    CALIBRATION_LIMITS limits{t.getTGSHLD(), t.getMaxExposureSetting(), 4096, 0x6000};
    CALIBRATION_RESULT result;
    STEP(CalibrateAFEAndLED(&p, &limits, &result));
    CALIBRATION_RECORD record;
    memset(&record, 0, sizeof(record));
    record.Key = *pKey;
    record.Result = result;
    if (!pFile->AppendCalibrationData(&record)) {
        CopyErrorFrom(*pFile);
        return FALSE;
    }
    return TRUE;
}

// Applies a stored calibration to a copy of the parameters and reads with port 5 at 1, the value
// ReadShadingLines uses for its white pass. A gray scan takes only the first exposure and keeps
// the others from pParameter.
BOOL MAINBOARD_VU50::ReadCalibratedLines(const VU50_SCANPARAMETER* pParameter, const CALIBRATION_RESULT* pResult,
                                         DWORD dwLines, BYTE* pbyOut[2]) {
    if (!pParameter || !pResult) {
        SetError(ErrPair::kInvalidParameter, 9, "at MAINBOARD_VU50::ReadCalibratedLines(),if(pParameter==NULL)");
        return FALSE;
    }
    VU50_SCANPARAMETER p = *pParameter;
    const DWORD L = p.dwScanMode == kColor ? 3 : 1;
    for (int i = 0; i < 3; ++i) {
        p.wAFEGain[i] = pResult->wGain[i];
        p.wAFEOffset[i] = pResult->wOffset[i];
    }
    for (DWORD c = 0; c < L; ++c) p.dwExposureAdjust[c] = pResult->dwLed[c];
    p.dwPort5Value = 1;
    return SCAN_ReadRawImageLinesForCalibration(&p, dwLines, pbyOut);
}

// The arrays placed in pbyOut belong to the caller, also after a failure, when one or both may
// already exist. The caller must therefore pass null entries and delete[] whatever it finds.
// *pdwLineBytes is set only on success.
BOOL MAINBOARD_VU50::AveragedLines(const VU50_SCANPARAMETER* pParameter, DWORD dwLines, BYTE* pbyOut[2],
                                   DWORD* pdwLineBytes) {
    TimingTable t;
    if (!t.Init(pParameter, p_gl848.get(), p_hwproperty.get())) {
        CopyErrorFrom(t);
        return FALSE;
    }
    const DWORD S = t.getSideCount(), rawLine = t.getRawLineBytes();
    const DWORD samples = t.getCisLinePixels() * t.getNCISLinePerLine();
    const BOOL is16 = t.is16Bit();
    std::unique_ptr<BYTE[]> lines[2];
    BYTE* read[2] = {nullptr, nullptr};
    static const char* const kTags[2] = {"pImageLinesBuffer[0]", "pImageLinesBuffer[1]"};
    static const char* const kLineTags[2] = {"pImageLineBuffer[0]", "pImageLineBuffer[1]"};
    for (DWORD i = 0; i < S; ++i) {
        lines[i].reset(new (std::nothrow) BYTE[size_t(dwLines) * rawLine]);
        if (!lines[i]) {
            SetError(ErrPair::kNoMemory, 7, kTags[i]);
            return FALSE;
        }
        read[i] = lines[i].get();
        pbyOut[i] = new (std::nothrow) BYTE[rawLine];
        if (!pbyOut[i]) {
            SetError(ErrPair::kNoMemory, 7, kLineTags[i]);
            return FALSE;
        }
    }
    STEP(SCAN_ReadRawImageLinesForCalibration(pParameter, dwLines, read));
    for (DWORD side = 0; side < S; ++side)
        for (DWORD k = 0; k < samples; ++k) {
            // The mean is cut to a whole number: a sum of 2010 over 20 lines gives 100.
            uint64_t sum = 0;
            for (DWORD n = 0; n < dwLines; ++n) {
                const BYTE* l = read[side] + size_t(n) * rawLine;
                sum += is16 ? reinterpret_cast<const WORD*>(l)[k] : l[k];
            }
            if (is16)
                reinterpret_cast<WORD*>(pbyOut[side])[k] = WORD(sum / dwLines);
            else
                pbyOut[side][k] = BYTE(sum / dwLines);
        }
    *pdwLineBytes = rawLine;
    return TRUE;
}

// Reads one averaged line per side with port 5 at 0 for dark and then at 1 for white. On success
// pShading owns two blocks to be released with FreeShadingData; it is cleared at entry without
// freeing, so it must not own memory when passed in.
BOOL MAINBOARD_VU50::ReadShadingLines(const VU50_SCANPARAMETER* pParameter, const CALIBRATION_RESULT* pResult,
                                      SHADING_DATA* pShading) {
    if (!pParameter || !pResult || !pShading || !p_gl848) {
        SetError(ErrPair::kInvalidParameter, 9, "at MAINBOARD_VU50::ReadShadingLines(),if(pParameter==NULL)");
        return FALSE;
    }
    memset(pShading, 0, sizeof(*pShading));
    VU50_SCANPARAMETER p = *pParameter;
    const DWORD L = p.dwScanMode == kColor ? 3 : 1;
    const DWORD S = p.dwScanMethod == kDuplex ? 2 : 1;
    for (int i = 0; i < 3; ++i) {
        p.wAFEGain[i] = pResult->wGain[i];
        p.wAFEOffset[i] = pResult->wOffset[i];
    }
    for (DWORD c = 0; c < L; ++c) p.dwExposureAdjust[c] = pResult->dwLed[c];
    // Indexed by pass, then side. The null start lets the final loop delete all four, whichever
    // were allocated.
    BYTE* lines[2][2] = {{nullptr, nullptr}, {nullptr, nullptr}};
    DWORD bytes[2] = {0, 0};
    BOOL ok = TRUE;
    for (DWORD lit = 0; lit < 2 && ok; ++lit) {
        p.dwPort5Value = lit;
        ok = AveragedLines(&p, kMeasureLines, lines[lit], &bytes[lit]);
    }
    if (ok) {
        pShading->dwSides = S;
        pShading->dwChannels = L;
        pShading->dwDarkLineBytes = bytes[0];
        pShading->dwWhiteLineBytes = bytes[1];
        // Both sides share one block, side 1 starting right after side 0, the layout
        // CheckShadingData and SCAN_SetImageShadingLine read.
        pShading->pDarkLines = new (std::nothrow) BYTE[size_t(bytes[0]) * S];
        pShading->pWhiteLines = new (std::nothrow) BYTE[size_t(bytes[1]) * S];
        if (!pShading->pDarkLines || !pShading->pWhiteLines) {
            SetError(ErrPair::kNoMemory, 7, "pImageLineBuffer[i]");
            FreeShadingData(pShading);
            ok = FALSE;
        } else {
            for (DWORD side = 0; side < S; ++side) {
                memcpy(pShading->pDarkLines + size_t(side) * bytes[0], lines[0][side], bytes[0]);
                memcpy(pShading->pWhiteLines + size_t(side) * bytes[1], lines[1][side], bytes[1]);
            }
        }
    }
    // Reached after success and failure alike, as the averaged lines have been copied by then or
    // are no longer wanted.
    for (auto& pair : lines)
        for (BYTE* l : pair) delete[] l;
    return ok;
}

// Poor data is not a failure: the method returns TRUE with *pbStatus 0. FALSE means a null
// argument or no timing table, so the scan parameters must be set first.
BOOL MAINBOARD_VU50::CheckShadingData(BOOL* pbStatus, const WORD* pDarkLines, const WORD* pWhiteLines,
                                      const SHADING_CONSTANTS* pConstants) {
    if (!pbStatus || !pDarkLines || !pWhiteLines || !pConstants || !m_pTimingTable) {
        SetError(ErrPair::kInvalidParameter, 9, "at MAINBOARD_VU50::CheckShadingData(),if(pDark==NULL)");
        return FALSE;
    }
    const TimingTable& t = *m_pTimingTable;
    const DWORD S = t.getSideCount(), L = t.getNCISLinePerLine(), P = t.getCisLinePixels();
    const BOOL at300 = t.getHWXRes() == 300;
    uint64_t bad = 0;
    for (DWORD side = 0; side < S; ++side)
        for (DWORD p = 0; p < P; ++p)
            for (DWORD c = 0; c < L; ++c) {
                // With P = 1000 and L = 3, side 1, pixel 2, channel 1 is sample (1000 + 2) * 3 + 1
                // = 3007.
                const size_t k = (size_t(side) * P + p) * L + c;
                const double span = double(pWhiteLines[k]) - double(pDarkLines[k]);
                const DWORD slot = 3 * side + c;
                double edge = 1.0;
                // At 300 each of the first 150 pixels has its own factor. Otherwise a factor
                // covers two pixels, so the first 300 are weighted and pixel 7 uses factor 3.
                if (at300 && p < SKEW_EDGE_FACTORS) edge = pConstants->dFactor[slot][p];
                if (!at300 && p < 2 * SKEW_EDGE_FACTORS) edge = pConstants->dFactor[slot][p / 2];
                // A sample whose white reading does not rise above its dark
                // reading cannot be corrected at all (its quotient is infinite
                // or negative, and the shading table gives it the largest
                // gain): it counts as bad however the quotient comes out.
                const double gain = span > 0 ? pConstants->dTarget[slot] / span * pConstants->dGain[slot] * edge : 1e300;
                // With target 32768 and the other factors 1, a span of 4096 needs exactly 8 and
                // passes, while a span of 4000 needs about 8.19 and counts as bad.
                if (gain > 8) ++bad;
            }
    // Exactly one tenth still passes, 100 bad of 1000 for instance. With no samples at all the
    // status is 0.
    const uint64_t total = uint64_t(P) * S * L;
    *pbStatus = total && float(double(bad) / double(total)) <= 0.1f;
    return TRUE;
}

// The source runs on through the three sensor segments, while in the output they alternate sample
// by sample. Each segment has N positions, of which its head and tail counts are passed over
// without being written, so the caller must clear pOut beforehand. Interleaved input gives up only
// the samples of dwChannel.
void MAINBOARD_VU50::ArrangeShadingLine(BYTE* pOut, const CIS_STRUCTURE& cis, BOOL b16Bit, BOOL bDuplex,
                                        BOOL bInterleaved, DWORD dwChannel, const BYTE* pFront, const BYTE* pBack) {
    if (!pOut || !pFront) return;
    const DWORD N = cis.dwWord[1];
    const DWORD per = bInterleaved ? 3 : 1;
    DWORD source = bInterleaved ? dwChannel % 3 : 0;
    for (DWORD s = 0; s < 3; ++s) {
        const DWORD head = cis.dwWord[2 + 2 * s], tail = cis.dwWord[3 + 2 * s];
        // Adding the tail instead of subtracting it from N avoids an unsigned wrap when the tail
        // exceeds N.
        for (DWORD k = head; k + tail < N; ++k, source += per) {
            // Duplex output holds three front samples, then three back ones. For k = 2 and s = 1
            // the front goes to 13 and the back to 16.
            const size_t at = size_t(3) * k * (bDuplex ? 2 : 1) + s;
            if (b16Bit) {
                WORD* out = reinterpret_cast<WORD*>(pOut);
                out[at] = reinterpret_cast<const WORD*>(pFront)[source];
                if (bDuplex && pBack) out[at + 3] = reinterpret_cast<const WORD*>(pBack)[source];
            } else {
                pOut[at] = pFront[source];
                if (bDuplex && pBack) pOut[at + 3] = pBack[source];
            }
        }
    }
}

// Turns one channel's arranged lines into pairs of offset and gain words and sends them to the
// controller. pDark and pWhite hold three samples for each of dwPixels positions; dwSlot is the
// front side's slot and dwSlot + 3 the back's.
BOOL MAINBOARD_VU50::WriteShadingBuffer(DWORD dwChannel, const WORD* pDark, const WORD* pWhite, DWORD dwPixels,
                                        const SHADING_CONSTANTS* pConstants, DWORD dwSlot) {
    const TimingTable& t = *m_pTimingTable;
    const DWORD a = t.getStartPixelBase(), S = t.getSideCount();
    const int64_t b = t.getCisStructure().dwWord[2];
    const DWORD k = t.getHWXRes() == 300 ? 1 : 2;
    const DWORD n = dwPixels;
    // Two words per sample, stretched by 256/252 for the skipped block ends, plus 512 words of
    // slack for the lead-in and rounding.
    const size_t words = size_t(3) * n * 512 / 252 + 512;
    std::unique_ptr<WORD[]> buf(new (std::nothrow) WORD[words]);
    if (!buf) {
        SetError(ErrPair::kNoMemory, 7, "SBuf");
        return FALSE;
    }
    memset(buf.get(), 0, words * sizeof(WORD));
    // Pairs start at word 12, and the last four words of each 256-word block are skipped. The
    // first block so holds 120 pairs and each full one after it 126.
    size_t pos = 12;
    for (DWORD i = 0; i < 3 * n && pos + 1 < words; ++i) {
        const DWORD p = i / 3;
        // Positions before the start pixel base keep offset 0 and gain 1.0.
        double offset = 0, gain = kShadingUnitGain;
        if (p >= a) {
            // Behind the base, duplex positions alternate front and back. With S = 2, b = 4 and p
            // - a = 11, the position is on the back side and v = (11 - 8) / 2 = 1.
            const DWORD s = (p - a) % S;
            const int64_t v = (int64_t(p) - b * S - int64_t(a)) / int64_t(S);
            const DWORD slot = s == 0 ? dwSlot : dwSlot + 3;
            const double d = pDark[i], w = pWhite[i];
            if (d < w) {
                // For dark 1000, white 21000, target 40000, offset constant 100 and gain constant
                // 1, r is 2, the offset 100 / 2 + 1000 = 1050 and the gain word 16384.
                const double r = pConstants->dTarget[slot] / (w - d);
                offset = pConstants->dOffset[slot] / r + d;
                gain = r * pConstants->dGain[slot] * kShadingUnitGain;
                // Edge factors apply only to the first segment, where the line's first pixels lie;
                // k makes two pixels share a factor as in CheckShadingData.
                if (v >= 0 && v < int64_t(SKEW_EDGE_FACTORS * k) && i % 3 == 0)
                    gain *= pConstants->dFactor[slot][v / k];
                // Limited before the cast to WORD, which would wrap: 70000 would become 4464.
                offset = std::trunc(std::clamp(offset, 0.0, 65535.0));
                gain = std::trunc(std::clamp(gain, 0.0, 65535.0));
            } else {
                // Taken when white does not exceed dark, which includes the head and tail
                // positions that ArrangeShadingLine left at zero.
                offset = 0;
                gain = 0xFFFF;
            }
        }
        buf[pos] = WORD(offset);
        buf[pos + 1] = WORD(gain);
        pos += 2;
        if (pos % 256 == 252) pos += 4;
    }
    DWORD shdwn = t.getSHDWN(dwChannel);
    // Only the words up to pos are sent, two bytes each. An SHDWN value of 0 gives address
    // 0x10000000, and each unit adds 8192.
    if (!p_gl848->BulkWriteData((shdwn + 0x8000) * 8192, reinterpret_cast<const BYTE*>(buf.get()), DWORD(pos * 2)))
        return CopyASICError();
    return TRUE;
}

// Needs the timing table of the coming scan and 16-bit lines that match its geometry. The check
// runs first, so refused data writes nothing to the controller; it also rejects null pointers and
// a missing table before they are used below.
BOOL MAINBOARD_VU50::SCAN_SetImageShadingLine(const WORD* pDarkLines, const WORD* pWhiteLines,
                                              const SHADING_CONSTANTS* pConstants) {
    BOOL status = FALSE;
    STEP(CheckShadingData(&status, pDarkLines, pWhiteLines, pConstants));
    if (!status) {
        SetError(ErrPair::kShadingCheck, kIntShadingCheck,
                 "at MAINBOARD_VU50::SCAN_SetImageShadingLine(),CheckShadingData()=>if(!status)");
        return FALSE;
    }
    const TimingTable& t = *m_pTimingTable;
    // The tables cover the start pixel base as well; those first a positions stay zero and get the
    // neutral entry in WriteShadingBuffer.
    const DWORD a = t.getStartPixelBase(), n = a + t.getCisPixels();
    const DWORD P = t.getCisLinePixels(), L = t.getNCISLinePerLine(), S = t.getSideCount();
    const BOOL color = t.isColor(), duplex = t.isDuplex();
    std::unique_ptr<WORD[]> dark(new (std::nothrow) WORD[size_t(n) * 3]);
    std::unique_ptr<WORD[]> white(new (std::nothrow) WORD[size_t(n) * 3]);
    if (!dark || !white) {
        SetError(ErrPair::kNoMemory, 7, "x");
        return FALSE;
    }
    const CIS_STRUCTURE cis = t.getCisStructure();
    const size_t sideSamples = size_t(P) * L;
    for (DWORD u = 0; u < t.getChannelCount(); ++u) {
        const DWORD e = color ? (u + 2) % 3 : 0;
        // Six bytes per position are three words. Clearing is needed for every channel, because
        // ArrangeShadingLine leaves the head and tail positions alone.
        memset(dark.get(), 0, size_t(n) * 6);
        memset(white.get(), 0, size_t(n) * 6);
        const WORD* darkBack = S == 2 ? pDarkLines + sideSamples : nullptr;
        const WORD* whiteBack = S == 2 ? pWhiteLines + sideSamples : nullptr;
        ArrangeShadingLine(reinterpret_cast<BYTE*>(dark.get() + size_t(a) * 3), cis, TRUE, duplex, color, e,
                           reinterpret_cast<const BYTE*>(pDarkLines), reinterpret_cast<const BYTE*>(darkBack));
        ArrangeShadingLine(reinterpret_cast<BYTE*>(white.get() + size_t(a) * 3), cis, TRUE, duplex, color, e,
                           reinterpret_cast<const BYTE*>(pWhiteLines), reinterpret_cast<const BYTE*>(whiteBack));
        STEP(WriteShadingBuffer(u, dark.get(), white.get(), n, pConstants, e));
    }
    return TRUE;
}
