// Device class: paper status for callers and the status thread, scan-length
// tuning, and the background raster scanned with the job's own settings.
#include "debuglog.h"
#include "mkapi_driver.h"
#include "owned.h"

#include <cstring>
#include <memory>
#include <new>

BOOL MKAPI_Driver::TuneScanLength(WORD wDirection, WORD wLines, BYTE byPortion) {
    if (m_bCaptureSettings)
        for (TUNE_RECORD& r : m_SavedTuneScanLength)
            if (r.byPortion == byPortion) r.wDirection = wDirection, r.wLines = wLines;
    const int sign = wDirection == 0 ? -1 : (wDirection == 1 ? 1 : 0);
    const int32_t adjust = sign * int32_t(wLines / 2);
    if (byPortion == 0) m_VU50_ScanParameter.dwPostFeedAdjust = adjust;
    else if (byPortion == 1) m_VU50_ScanParameter.dwPreFeedTrim = adjust;
    return TRUE;
}

BOOL MKAPI_Driver::GetBackgroundRaster(BYTE* pBuffer, DWORD dwLength) {
    SCANPARAMETER saved;
    memcpy(&saved, &m_SavedScanParameter, sizeof saved);
    SCANPARAMETER w = saved;
    w.ScanLines = w.BackgroundLines;
    w.ContinuousFeed = 0;
    m_bCaptureSettings = 0;
    m_bBackgroundMode = 1;
    BYTE gamma[2][4][256];
    memcpy(gamma, m_SavedGammaTable, sizeof gamma);
    TUNE_RECORD tunes[4];
    memcpy(tunes, m_SavedTuneScanLength, sizeof tunes);
    auto replay = [&](SCANPARAMETER* window) {
        if (!SetScanParameter(window)) return FALSE;
        for (const TUNE_RECORD& r : tunes) TuneScanLength(r.wDirection, r.wLines, r.byPortion);
        for (BYTE c = 1; c <= 3; ++c)
            if (!SetGammaTable(gamma[0][c], c, 256) || !SetGammaTable(gamma[1][c], BYTE(0x10 | c), 256)) return FALSE;
        return TRUE;
    };
    if (!replay(&w)) return PageFailed();
    const BOOL duplex = saved.ScanMethod == 4;
    const DWORD side = DWORD(saved.BitsPerPixel) * saved.PixelsPerLine / 8 * saved.BackgroundLines;
    std::unique_ptr<BYTE[]> front = MakeOwnedBuffer<BYTE>(side + 1);
    if (!front) {
        SetError(ErrPair::kNoMemory, kIntNoMemory, "pbyFrontPage_BackGround");
        return FALSE;
    }
    std::unique_ptr<BYTE[]> back = MakeOwnedBuffer<BYTE>(side + 1);
    if (!back) {
        SetError(ErrPair::kNoMemory, kIntNoMemory, "pbyRearPage_BackGround");
        return FALSE;
    }
    const DWORD total = side * (duplex ? 2 : 1);
    std::unique_ptr<BYTE[]> result = MakeOwnedBuffer<BYTE>(total + 1);
    if (!result) {
        SetError(ErrPair::kNoMemory, kIntNoMemory, "pbyTempBuffer");
        return FALSE;
    }
    BYTE* pages[2] = {front.get(), back.get()};
    for (DWORD s = 0; s < (duplex ? 2u : 1u); ++s) {
        if (!StartScan()) return FALSE;
        if (!ReadScan(nullptr, pages[s], side)) {
            m_bPageError = 1;
            StopScan();
            return FALSE;
        }
        if (!StopScan()) return FALSE;
    }
    const DWORD lineBytes = DWORD(saved.BitsPerPixel) * saved.PixelsPerLine / 8;
    for (DWORD s = 0; s < (duplex ? 2u : 1u); ++s) {
        BYTE* out = result.get() + s * side;
        if (saved.ScanMode == 4) {
            const DWORD px = saved.PixelsPerLine;
            for (DWORD l = 0; l < saved.BackgroundLines; ++l)
                for (DWORD c = 0; c < 3; ++c)
                    for (DWORD x = 0; x < px; ++x)
                        out[l * lineBytes + c * px + x] = pages[s][l * lineBytes + 3 * x + c];
        } else {
            memcpy(out, pages[s], side);
        }
    }
    m_SavedScanParameter.BackgroundLines = 0;
    m_bBackgroundMode = 0;
    saved.BackgroundLines = 0;
    if (!replay(&saved)) return PageFailed();
    m_bCaptureSettings = 1;
    m_dwPageCounter = 0;
    if (pBuffer) memcpy(pBuffer, result.get(), dwLength < total ? dwLength : total);
    return TRUE;
}

BOOL MKAPI_Driver::GetADFStatus(BYTE* pStatus) {
    if (!pStatus) {
        SetError(ErrPair::kInvalidParameter, kIntParameter, "(pStatus!=NULL)");
        return FALSE;
    }
    if (!m_bScanJobOpen) {
        *pStatus = 1;
        return TRUE;
    }
    const BOOL duplex = m_ScanParameter.ScanMethod == 4;
    if (duplex && (m_dwPageCounter & 1)) {
        *pStatus = 1;
    } else {
        const DWORD sheets = duplex ? m_dwPageCounter / 2 : m_dwPageCounter;
        if ((m_dwPageInputSource == kFrontFeed || m_dwPageInputSource == kBackFeed) && sheets >= 1) {
            *pStatus = 0;
            return TRUE;
        }
        if (m_bEjectPending) {
            const DWORD elapsed = GetTickCount() - m_dwEjectTick;
            m_bEjectPending = 0;
            m_dwEjectTick = 0;
            if (elapsed < 100) {
                *pStatus = 0;
                return TRUE;
            }
        }
        *pStatus = 0;
        if (!m_bInBatchScanFlow) {
            if (m_dwPageCounter == 0 && !LookAtFrontSlotForJob()) return FALSE;
            // The board writes the source only for some of the ways it finds
            // paper, so each ask starts from the front feed rather than from
            // the source the job last fed from: a sheet sensed at the
            // single-sheet input before it is pre-loaded is then fed from the
            // front slot, not from the feeder the previous sheet came from.
            DWORD source = 0;
            if (!m_pMainBoard_VU50->SCAN_GetADFStatus(pStatus, &source)) return EngineFailed();
            m_dwInputSource = source;
        } else if (m_bPaperLatched) {
            *pStatus = 1;
        } else {
            DWORD source = 0;
            if (!m_pMainBoard_VU50->SCAN_GetADFStatus(pStatus, &source)) return EngineFailed();
            if (*pStatus == 1) m_bPaperLatched = 1;
            else m_bInBatchScanFlow = 0;
        }
    }
    if (*pStatus == 1)
        *pStatus = m_dwInputSource == kFrontFeed ? 0x21 : (m_dwInputSource == kBackFeed ? 0x11 : 0x01);
    DebugClass::LogToFile("*pStatus<0x%02x>\n", *pStatus);
    DebugClass::LogToFile("m_dwInputSource=%u\n", m_dwInputSource);
    return TRUE;
}

BOOL MKAPI_Driver::GetADFStatusEx(ADFSTATUSEX* pStatus) {
    if (!pStatus || pStatus->dwTrayToCheck != 4) {
        SetError(ErrPair::kInvalidParameter, kIntParameter, "(pStatus->dwTrayToCheck==4)");
        return FALSE;
    }
    DWORD preload = 0;
    if (m_pGLOBAL_INFORMATION) memcpy(&preload, &m_pGLOBAL_INFORMATION->dwPreloadState[0], sizeof preload);
    pStatus->dwStatus = 0x10 | (preload ? 1 : 0);
    return TRUE;
}

BOOL MKAPI_Driver::CheckAndPreLoadPaper(uint32_t* pdwFlags, DWORD bFeed) {
    MAINBOARD_VU50& e = *m_pMainBoard_VU50;
    DWORD v = 0;
    if (!e.SetPaperSensorSelect(0) || !e.ReadPaperSensor(&v)) return EngineFailed();
    uint32_t flags[2];
    memcpy(flags, pdwFlags, sizeof flags);
    if (v == 1) flags[0] = 0;
    flags[1] = 0;
    memcpy(pdwFlags, flags, sizeof flags);
    if (flags[0] || v == 1) return TRUE;
    if (bFeed) {
        const DWORD start = GetTickCount();
        VU50_SCANPARAMETER p{};
        if (!e.GetDefaultScanParameter(&p, 600, 300)) return EngineFailed();
        const DWORD waited = GetTickCount() - start;
        if (waited < 300) Sleep(300 - waited);
        if (!e.SCAN_FeedPaper(&p, 180, 1, FALSE, FALSE, 0)) return EngineFailed();
        flags[0] = 1;
        memcpy(pdwFlags, flags, sizeof flags);
    }
    return TRUE;
}

// The status thread pre-loads a sheet put in the front slot at its next look
// and forgets a scanned one at the look after, a few times a second, and only
// while no job runs: a job that starts between the sheet's arrival and that
// look would not know of it and would pick from the feeder instead ("no
// paper", the sheet left in the slot), and one that starts before a scanned
// sheet is forgotten would feed from an empty slot. The job's first ask for
// paper therefore looks itself, as the status thread would, under the lock
// that keeps the two from looking at once.
BOOL MKAPI_Driver::LookAtFrontSlotForJob() {
    if (!m_pGLOBAL_INFORMATION) return TRUE;
    uint32_t flags[2];
    memcpy(flags, &m_pGLOBAL_INFORMATION->dwPreloadState, sizeof flags);
    const BOOL ok = CheckAndPreLoadPaper(flags, 1);
    memcpy(&m_pGLOBAL_INFORMATION->dwPreloadState, flags, sizeof flags);
    return ok;
}

BOOL MKAPI_Driver::ReadADFSensor(DWORD dwSensor, DWORD* pdwValue) {
    if (!m_pMainBoard_VU50->SetPaperSensorSelect(dwSensor) || !m_pMainBoard_VU50->ReadPaperSensor(pdwValue))
        return EngineFailed();
    return TRUE;
}
