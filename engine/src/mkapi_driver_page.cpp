// Device class: one side of a sheet — page start, the reads that deliver
// (and if needed convert) the side's bytes, page end and the end of the job.
#include "debuglog.h"
#include "mkapi_driver.h"

#include "owned.h"

#include <cmath>
#include <cstring>
#include <memory>
#include <new>

BOOL MKAPI_Driver::PrepareReadBuffers() {
    FreeLineBuffers();
    const SCANPARAMETER& w = m_ScanParameter;
    m_dwDriverBitsPerPixel = m_VU50_ScanParameter.dwScanMode == kColor ? 24 : 8;
    m_dwAppBytesPerLine = DWORD(w.BitsPerPixel) * w.PixelsPerLine / 8;
    m_dwDriverBytesPerLine = m_dwDriverBitsPerPixel * m_ScanWindow[2] / 8;
    if (m_dwDriverBytesPerLine == 0 || m_dwDriverBytesPerLine > 0x80000) {
        SetError(ErrPair::kInvalidParameter, kIntParameter, "at MKAPI_Driver::StartScan(),if(m_dwDriverBytesPerLine==0)");
        return FALSE;
    }
    m_dwBufferSize = m_dwDriverBytesPerLine * (0x80000 / m_dwDriverBytesPerLine);
    if (m_bNeedConversion) {
        m_pbyDataStorage = MakeOwnedArray<BYTE>(m_dwDriverBytesPerLine + m_dwBufferSize);
        if (!m_pbyDataStorage) {
            SetError(ErrPair::kNoMemory, kIntNoMemory, "Driver_KeepLastLineBuffer");
            return FALSE;
        }
        m_pbyKeepLastLine = m_pbyDataStorage.get();
        m_pbyBuffer = m_pbyKeepLastLine + m_dwDriverBytesPerLine;
        m_pbyLineBuffer = MakeOwnedArray<BYTE>(size_t(w.PixelsPerLine) * 3);
        if (!m_pbyLineBuffer) {
            FreeLineBuffers();
            SetError(ErrPair::kNoMemory, kIntNoMemory, "Scale_GrayToBW_LineBuffer");
            return FALSE;
        }
        for (int i = 0; i < 2; ++i) {
            m_pErrorDiffusion[i] = MakeOwnedArray<int16_t>(w.PixelsPerLine);
            if (!m_pErrorDiffusion[i]) {
                FreeLineBuffers();
                SetError(ErrPair::kNoMemory, kIntNoMemory, i ? "ErrorDiffusionBuffer[1]" : "ErrorDiffusionBuffer[0]");
                return FALSE;
            }
        }
    } else {
        m_pbyDataStorage = MakeOwnedBuffer<BYTE>(m_dwBufferSize);
        m_pbyBuffer = m_pbyDataStorage.get();
        if (!m_pbyBuffer) {
            SetError(ErrPair::kNoMemory, kIntNoMemory, "Driver_Buffer");
            return FALSE;
        }
    }
    m_dwAppScanRegionSize = DWORD(w.ScanLines) * m_dwAppBytesPerLine;
    m_dwDriverScanRegionSize = m_ScanWindow[3] * m_dwDriverBytesPerLine;
    return TRUE;
}

BOOL MKAPI_Driver::StartScan() {
    m_bCancel = 0;
    m_bReadScanUsed = m_bReadScanExUsed = m_dwReadScanTotal = m_dwReadScanExTotal = 0;
    m_bPageDone = m_bPaperLatched = m_bMultiFeedAndNeedContinue = 0;
    if (!m_pCalibrationDataFile) {
        SetError(ErrPair::kInvalidParameter, kIntParameter, "at MKAPI_Driver::StartScan(),if(m_pCalibrationDataFile==NULL)");
        return PageFailed();
    }
    m_VU50_ScanParameter.dwInputSource = m_dwInputSource;
    m_dwPageInputSource = m_dwInputSource;
    DebugClass::LogToFile("m_dwInputSource=%u\n", m_dwInputSource);
    const DWORD batch = (m_ScanParameter.ContinuousFeed == 1 && m_dwInputSource == kADFFeed &&
                         m_VU50_ScanParameter.dwHW_XRes != 600) ? 1 : 0;
    m_VU50_ScanParameter.bCheckBufferFit = batch;
    const BOOL back = IsDuplexBackSide();
    if (!m_bBackgroundMode) {
        if (m_ScanParameter.ScanMethod == 4 && !back) {
            ++m_JobCounters[2];
            ++m_JobCounters[4];
        } else if (m_ScanParameter.ScanMethod == 1 || m_ScanParameter.ScanMethod == 5) {
            ++m_JobCounters[1];
            ++m_JobCounters[4];
        }
        if (!back && m_dwInputSource == kADFFeed) ++m_JobCounters[0];
    }
    if (m_dwPageCounter == 0 || (!back && !batch)) {
        if (!PreparePage()) return PageFailed();
    }
    m_bEngineDataEnd = m_bPageDone = m_bReadScanPageEnded = 0;
    m_dwBufferedBytes = m_dwBufferPos = m_dwApp_TotalReadSize = m_dwDriverTotalReadSize = 0;
    m_dwChunkBytes = 0;
    if (!back) {
        // Noted before the sheet moves: a process that dies from here on
        // leaves the note for whoever looks at the scanner next.
        if (!m_VU50_ScanParameter.bFixedLineCount && !m_VU50_ScanParameter.bMotorOffRead &&
            (m_dwInputSource == kADFFeed || m_dwInputSource == kFrontFeed || m_dwInputSource == kBackFeed))
            NotePaperLeftInPath(PaperPathRecord::kMoved);
        if (!m_pMainBoard_VU50->SCAN_StartScan()) {
            EngineFailed();
            return PageFailed();
        }
        if (!batch) m_bInPageScanFlow = 1;
    }
    if (m_dwPageCounter == 0 && batch) m_bInBatchScanFlow = 1;
    m_bPageScanRunning = 1;
    return TRUE;
}

void MKAPI_Driver::FillBackground(BYTE* pBuffer, DWORD dwCount) const {
    const DWORD side = m_ScanParameter.ScanMethod == 4 ? (m_dwPageCounter & 1) : 0;
    const BYTE* fill = m_BackgroundFill[side];
    switch (m_ScanParameter.BitsPerPixel) {
    case 1: memset(pBuffer, fill[0] >= 128 ? 0x00 : 0xFF, dwCount); break;
    case 8: memset(pBuffer, fill[0], dwCount); break;
    default:
        for (DWORD i = 0; i < dwCount; ++i) pBuffer[i] = fill[i % 3];
        break;
    }
}

BOOL MKAPI_Driver::ReadScanEx(IO_STATUS* pIO_Status) {
    m_dwLastInternalCode = 0;
    if (!ReadScanExBody(pIO_Status)) {
        DWORD internal = 0;
        GetError(nullptr, nullptr, &internal, nullptr);
        m_dwLastInternalCode = internal;
        if (internal != 41) {
            m_bPageError = 1;
            m_bPageSkewed = m_Error.dwLongErrorCode == ErrPair::kSkewed.dwLong;
            if (m_Error.dwLongErrorCode == 2013) ++m_JobCounters[6];
            if (m_Error.dwLongErrorCode == 3101) ++m_JobCounters[5];
        }
        return FALSE;
    }
    return TRUE;
}

BOOL MKAPI_Driver::ReadScanExBody(IO_STATUS* pIO) {
    m_bReadScanExUsed = 1;
    if (!pIO || (pIO->dwRequestedBytes && !pIO->pBuffer)) {
        SetError(ErrPair::kInvalidParameter, kIntParameter, "at MKAPI_Driver::ReadScanEx(),if(pIO_Status==NULL)");
        return FALSE;
    }
    if (!m_pbyBuffer || m_dwAppBytesPerLine == 0) {
        SetError(ErrPair::kInvalidParameter, kIntParameter, "at MKAPI_Driver::ReadScanEx(),if(!m_bPageScanRunning)");
        return FALSE;
    }
    if (pIO->dwRequestedBytes > m_dwAppScanRegionSize - m_dwApp_TotalReadSize) {
        SetError(ErrPair::kInternal, kIntReadBeyondPage,
                 "at MKAPI_Driver::ReadScanEx(),if(pIO_Status->dwRequestedBytes>(m_dwAppScanRegionSize-m_dwApp_"
                 "TotalReadSize))");
        return FALSE;
    }
    if (m_bPageDone) {
        pIO->dwReturnedBytes = pIO->dwRequestedBytes;
        pIO->dwReturnedLines = pIO->dwRequestedBytes / m_dwAppBytesPerLine;
        FillBackground(pIO->pBuffer, pIO->dwRequestedBytes);
        return TRUE;
    }
    const DWORD requested = pIO->dwRequestedBytes;
    const DWORD startLine = m_dwApp_TotalReadSize / m_dwAppBytesPerLine;
    DWORD delivered = 0;
    while (delivered < requested) {
        if (m_dwBufferedBytes == 0) {
            if (m_bEngineDataEnd) {
                m_bPageDone = 1;
                break;
            }
            DWORD chunk = m_dwDriverScanRegionSize - m_dwDriverTotalReadSize;
            if (chunk > m_dwBufferSize) chunk = m_dwBufferSize;
            else m_bEngineDataEnd = 1;
            if (m_bNeedConversion && m_dwChunkBytes >= m_dwDriverBytesPerLine)
                memcpy(m_pbyKeepLastLine, m_pbyBuffer + m_dwChunkBytes - m_dwDriverBytesPerLine,
                       m_dwDriverBytesPerLine);
            DWORD received = 0;
            BOOL complete = FALSE, multiFeed = FALSE;
            if (!m_pMainBoard_VU50->SCAN_ReadWindow(m_pbyBuffer, chunk, &received, &complete, &multiFeed))
                return EngineFailed();
            if (complete) m_bEngineDataEnd = 1;
            if (m_ScanParameter.MultiFeedDetect && (m_ScanParameter.ScanOptions & SCANOPTION_MULTIFEED_CONTINUE) &&
                multiFeed)
                m_bMultiFeedAndNeedContinue = 1;
            m_dwDriverTotalReadSize += received;
            m_dwBufferedBytes += received;
            m_dwChunkBytes = received;
            m_dwBufferPos = 0;
            // A scaled page's last output line may lie on the look-behind
            // line alone: once the data has ended it gets one more pass.
            if (received == 0 && !(m_bNeedConversion && m_bEngineDataEnd)) continue;
        }
        if (m_bNeedConversion) {
            SCALE_REQUEST r{};
            r.dwHWXRes = m_VU50_ScanParameter.dwHW_XRes;
            r.dwHWYRes = m_VU50_ScanParameter.dwHW_YRes;
            r.dwHWPixels = m_ScanWindow[2];
            r.dwHWLines = m_ScanWindow[3];
            if (m_VU50_ScanParameter.dwScanMode == kGray) r.dwInputKind = 1;
            else if (m_VU50_ScanParameter.dwScanMode == kColor) r.dwInputKind = 2;
            else {
                SetError(ErrPair::kInvalidParameter, kIntParameter,
                         "at MKAPI_Driver::ReadScanEx(),switch(m_VU50_ScanParameter.dwScanMode)=>default");
                return FALSE;
            }
            r.pbyBuffer = m_pbyBuffer;
            r.dwBufferSize = m_dwBufferSize;
            r.dwAvailable = m_dwBufferedBytes;
            r.dwFirstLine = (m_dwDriverTotalReadSize - m_dwBufferedBytes) / m_dwDriverBytesPerLine;
            r.bDataEnd = m_bEngineDataEnd;
            r.pbyLineBuffer = m_pbyLineBuffer.get();
            r.dwXRes = m_ScanParameter.XResolution;
            r.dwYRes = m_ScanParameter.YResolution;
            r.dwOutPixels = m_ScanParameter.PixelsPerLine;
            r.dwOutLines = m_ScanParameter.ScanLines;
            switch (m_ScanParameter.ScanMode) {
            case 0: r.dwOutputKind = 0; r.dwBitMethod = 0; break;
            case 1:
                r.dwOutputKind = 0;
                r.dwBitMethod = m_ScanParameter.HalftonePattern <= 5 ? 1 : 2;
                r.dwHalftonePattern = m_ScanParameter.HalftonePattern;
                break;
            case 2: r.dwOutputKind = 1; break;
            case 4: r.dwOutputKind = 2; break;
            default:
                SetError(ErrPair::kInvalidParameter, kIntParameter,
                         "at MKAPI_Driver::ReadScanEx(),switch(m_ScanParameter.ScanMode)=>default");
                return FALSE;
            }
            r.pErrorRow[0] = m_pErrorDiffusion[0].get();
            r.pErrorRow[1] = m_pErrorDiffusion[1].get();
            r.pbyOutput = pIO->pBuffer;
            r.dwRequested = requested;
            r.dwDelivered = delivered;
            r.dwStartLine = startLine;
            DWORD produced = 0;
            BOOL reload = FALSE;
            if (!ScaleGrayToLineartCopy(&r, &produced, &reload)) {
                SetError(ErrPair::kInvalidParameter, kIntParameter,
                         "at MKAPI_Driver::ReadScanEx(),ret=ScaleGrayToLineartCopy(&p,&dwTransferBytes,&bNeedReload);"
                         "if(!ret)");
                return FALSE;
            }
            delivered += produced;
            if (reload) m_dwBufferedBytes = 0;
            else if (produced == 0 && delivered < requested) {
                // Output lines that need no new engine data but do not fit
                // the request: a partial-line request cannot complete.
                SetError(ErrPair::kInvalidParameter, kIntParameter,
                         "at MKAPI_Driver::ReadScanEx(),if(dwRequestedBytes%m_dwAppBytesPerLine!=0)");
                return FALSE;
            }
        } else {
            DWORD n = requested - delivered;
            if (n > m_dwBufferedBytes) n = m_dwBufferedBytes;
            memcpy(pIO->pBuffer + delivered, m_pbyBuffer + m_dwBufferPos, n);
            delivered += n;
            m_dwBufferPos += n;
            m_dwBufferedBytes -= n;
        }
    }
    m_dwApp_TotalReadSize += delivered;
    m_dwReadScanExTotal += delivered;
    pIO->dwReturnedBytes = delivered;
    pIO->dwReturnedLines = delivered / m_dwAppBytesPerLine;
    if (m_bMultiFeedAndNeedContinue) {
        ++m_JobCounters[5];
        SetError(ErrPair::kMultiFeedContinue, kIntMultiFeedContinue, "at MKAPI_Driver::ReadScanEx(),if(m_bMultiFeedAndNeedContinue)");
        m_bMultiFeedAndNeedContinue = 0;
        return FALSE;
    }
    return TRUE;
}

BOOL MKAPI_Driver::ReadScan(BYTE*, BYTE* pBuffer, DWORD Count) {
    m_bReadScanUsed = 1;
    if (Count && !pBuffer) {
        SetError(ErrPair::kInvalidParameter, kIntParameter, "at MKAPI_Driver::ReadScan(),if(pBuffer==NULL)");
        return FALSE;
    }
    BOOL result = TRUE;
    if (m_bReadScanPageEnded) {
        FillBackground(pBuffer, Count);
    } else {
        IO_STATUS io{};
        io.pBuffer = pBuffer;
        io.dwRequestedBytes = Count;
        if (!ReadScanEx(&io)) {
            if (m_dwLastInternalCode != 41) return FALSE;
            result = FALSE;
        }
        if (io.dwReturnedBytes < Count) {
            m_bReadScanPageEnded = 1;
            FillBackground(pBuffer + io.dwReturnedBytes, Count - io.dwReturnedBytes);
        }
    }
    m_dwReadScanTotal += Count;
    return result;
}

// Lets the status thread report the jam until the paper is taken out.
void MKAPI_Driver::RecordJamIfPaperAtSensor() {
    MAINBOARD_VU50& e = *m_pMainBoard_VU50;
    DWORD sensor = 1;
    if (e.ReadPaperSensor(&sensor) && sensor == 0 && m_pGLOBAL_INFORMATION) {
        m_pGLOBAL_INFORMATION->dwJamSensorSelect = e.GetPaperSensorSelect();
        m_pGLOBAL_INFORMATION->bJamDetected = 1;
    }
}

// A page that never ended leaves its sheet where it stopped: over the sensor,
// where it is seen, or past it, where only the note tells of it.
void MKAPI_Driver::RecordJamIfPaperLeftInPath() {
    if (!m_pGLOBAL_INFORMATION || PaperLeftInPath() != PaperPathRecord::kMoved) return;
    if (m_pGLOBAL_INFORMATION->bJamDetected == 1) {
        NotePaperLeftInPath(PaperPathRecord::kSeenAtSensor);
        return;
    }
    m_pGLOBAL_INFORMATION->dwJamSensorSelect = 1;
    m_pGLOBAL_INFORMATION->bJamDetected = 1;
}

BOOL MKAPI_Driver::EndAbandonedPage() {
    if (!m_pMainBoard_VU50->SCAN_StopAbandonedScan()) return EngineFailed();
    RecordJamIfPaperAtSensor();
    RecordJamIfPaperLeftInPath();
    return TRUE;
}

PaperPathRecord::State MKAPI_Driver::PaperLeftInPath() {
    return m_pMainBoard_VU50 ? m_pMainBoard_VU50->GetPaperPathRecord().Read() : PaperPathRecord::kNone;
}

void MKAPI_Driver::NotePaperLeftInPath(PaperPathRecord::State state) {
    if (m_pMainBoard_VU50) m_pMainBoard_VU50->GetPaperPathRecord().Write(state);
}

BOOL MKAPI_Driver::RestartAfterSuspend() {
    MAINBOARD_VU50& e = *m_pMainBoard_VU50;
    if (!e.HardwareStartUp() || !e.LED_Control(0, 0)) return EngineFailed();
    // The start-up leaves the front-slot sensor selected; the sheet a page
    // stopped at lies over the path sensor. Either way it was not scanned
    // whole, so it is not carried out with the next job's sheets unseen.
    if (!e.SetPaperSensorSelect(1)) return EngineFailed();
    RecordJamIfPaperAtSensor();
    if (!e.SetPaperSensorSelect(0)) return EngineFailed();
    return TRUE;
}

// StopScan acts on the cancel; the batch is told at once, so that a page
// that ends before then has the feeder take no further sheet.
void MKAPI_Driver::DoCancel() {
    m_bCancel = 1;
    if (m_pMainBoard_VU50) m_pMainBoard_VU50->SCAN_HoldAtPageEnd();
}

BOOL MKAPI_Driver::StopScan() {
    if (!m_bPageScanRunning) return TRUE;
    m_bPageScanRunning = 0;
    MAINBOARD_VU50& e = *m_pMainBoard_VU50;
    if (m_bPageError) {
        e.SCAN_EndPage(TRUE, FALSE);
        m_bInBatchScanFlow = m_bInPageScanFlow = 0;
        ++m_dwPageCounter;
        if (!m_bPageSkewed) {
            RecordJamIfPaperAtSensor();
            return TRUE;
        }
        // A continuous batch leaves a sheet read to its end in the path for
        // the next sheet's feed to carry out; no next sheet follows a skewed
        // one, so the eject carries it out here. The sheet that eject stages
        // goes back to the tray at the end of the job.
        if (m_VU50_ScanParameter.bCheckBufferFit && e.EndedPageWasRead() && !e.SCAN_EjectPaper(TRUE))
            RecordJamIfPaperAtSensor();
        return TRUE;
    }
    if (m_ScanParameter.ContinuousFeed == 0) {
        BOOL unfinished;
        if (m_bReadScanUsed) unfinished = m_dwReadScanTotal < m_dwAppScanRegionSize;
        else if (m_bReadScanExUsed) unfinished = !m_bPageDone && m_dwReadScanExTotal < m_dwAppScanRegionSize;
        else unfinished = TRUE;
        if (unfinished) DoCancel();
    }
    if (m_bCancel) {
        m_bInBatchScanFlow = m_bInPageScanFlow = 0;
        if (!e.SCAN_EndPage(TRUE, FALSE)) {
            EngineFailed();
            return PageFailed();
        }
        ++m_dwPageCounter;
        // The cancel held the batch at the end of a page read whole: no
        // next sheet's feed carries that sheet out, so the eject does. The
        // sheet that eject stages goes back to the tray at the end of the job.
        if (m_VU50_ScanParameter.bCheckBufferFit && e.EndedPageWasRead() && !e.SCAN_EjectPaper(TRUE))
            RecordJamIfPaperAtSensor();
        return TRUE;
    }
    DebugClass::LogToFile("m_VU50_ScanParameter.dwInputSource=%u\n", m_VU50_ScanParameter.dwInputSource);
    const BOOL lastSide = m_ScanParameter.ScanMethod == 1 || m_ScanParameter.ScanMethod == 5 || IsDuplexBackSide();
    if (lastSide) {
        const BOOL checkEject = m_bInPageScanFlow && m_VU50_ScanParameter.dwInputSource == kADFFeed;
        if (!e.SCAN_EndPage(FALSE, FALSE)) {
            EngineFailed();
            return PageFailed();
        }
        m_bInPageScanFlow = 0;
        if (checkEject) {
            DWORD sensor = 0;
            if (!e.SetPaperSensorSelect(1) || !e.ReadPaperSensor(&sensor)) {
                EngineFailed();
                return PageFailed();
            }
            if (sensor == 1) {
                m_bEjectPending = 1;
                m_dwEjectTick = GetTickCount();
            }
        }
    }
    ++m_dwPageCounter;
    return TRUE;
}

void MKAPI_Driver::ReturnStagedSheet() {
    // Every ADF eject takes the next tray sheet to the paper sensor, ready
    // for the next page. A job that ends before that page (one sheet asked
    // for, or stopped) would leave the sheet there, and the next session's
    // start takes paper at a sensor for a jam. The pick roller turns it back
    // into the tray, which moves only a sheet it has just picked; paper
    // further in stays for the next start to report. After a page that
    // failed (a transport error, a sheet too long for the path) the sheet
    // the abort's eject staged is part of the jam the user clears; a skewed
    // sheet moved as it should, and the one behind it goes back.
    if (m_VU50_ScanParameter.dwInputSource != kADFFeed || m_dwPageCounter == 0 || (m_bPageError && !m_bPageSkewed))
        return;
    MAINBOARD_VU50& e = *m_pMainBoard_VU50;
    DWORD sensor = 1;
    if (!e.SetPaperSensorSelect(1) || !e.ReadPaperSensor(&sensor) || sensor != 0) return;
    VU50_SCANPARAMETER p{};
    constexpr DWORD kPickTravelSteps = 1200;  // tray to sensor, in 1/1200 inch
    if (!e.GetDefaultScanParameter(&p, 300, 200) || !e.SCAN_FeedPaper(&p, kPickTravelSteps, 1, TRUE, FALSE, 0))
        DebugClass::LogToFile("[ENDSCANJOB]the sheet at the paper sensor could not be returned to the tray\n");
}

BOOL MKAPI_Driver::EndScanJob() {
    if (!m_bScanJobOpen) return TRUE;
    m_bScanJobOpen = 0;
    DebugClass::LogToFile("[ENDSCANJOB]m_bInBatchScanFlow=%u m_bInPageScanFlow=%u\n", m_bInBatchScanFlow,
                          m_bInPageScanFlow);
    MAINBOARD_VU50& e = *m_pMainBoard_VU50;
    if (m_bInBatchScanFlow || m_bInPageScanFlow) {
        m_bInBatchScanFlow = m_bInPageScanFlow = 0;
        if (!e.SCAN_EndPage(TRUE, FALSE)) return EngineFailed();
    }
    ReturnStagedSheet();
    FreeLineBuffers();
    if (!e.LED_Control(0, 0)) return EngineFailed();
    NVM_COUNTER_INCREMENTS inc{};
    memcpy(inc.dwIncrement, m_JobCounters, sizeof m_JobCounters);
    if (!e.NVRAM_Add_Counters(&inc)) return EngineFailed();
    return TRUE;
}
