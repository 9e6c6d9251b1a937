// Scan engine: moving paper (pull-in, watched eject with its jam guard),
// bracketing a page (start with the batch read thread, begin, wait for
// data, motor stop, eject, end) and the paper status query.
#include "mainboard_vu50.h"

#include "batch_scan_thread.h"
#include "debuglog.h"
#include "engine_step.h"
#include "owned.h"

#include <memory>
#include <new>

namespace {
// A watched feed whose motor stalls would otherwise poll for ever with the
// device lock held.
constexpr DWORD kFeedWatchLimitMs = 60000;
}  // namespace

// Writes the motor tables and registers, starts the move, optionally watches the paper sensor,
// then waits for the motor to stop and cuts its power. dwProtectSteps matters only when bWatch is
// set. dwDirection goes straight into R_MTRREV and also decides which sensor is watched and how
// the step counter is read.
BOOL MAINBOARD_VU50::SCAN_FeedPaper(const VU50_SCANPARAMETER* pParameter, DWORD dwLength, DWORD dwDirection,
                                    BOOL bPortMode, BOOL bWatch, DWORD dwProtectSteps) {
    if (!pParameter || !p_gl848) {
        SetError(ErrPair::kInvalidParameter, kIntParameter, "at MAINBOARD_VU50::SCAN_FeedPaper(),if(pParameter==NULL)");
        return FALSE;
    }
    STEP(SCAN_CheckCover());
    std::unique_ptr<TimingTable> table = MakeOwned<TimingTable>();
    if (!table) {
        SetError(ErrPair::kNoMemory, kIntNoMemory, "pTimingTable");
        return FALSE;
    }
    if (!table->Init(pParameter, p_gl848.get(), p_hwproperty.get())) {
        CopyErrorFrom(*table);
        return FALSE;
    }
    const DWORD motor[][2] = {{R_GPOM12, 1}, {R_GPOM11, 1}, {R_GPOE12, 1},
                              {R_GPOE11, 1}, {R_STEPTIM, 2}, {R_VRMOVE, table->getVRMove()},
                              {R_FSTPSEL, 1}};
    for (const auto& w : motor) STEP(WriteReg(w[0], w[1]));
    DWORD s = 0;
    if (!p_gl848->RegValueToPhyValue(R_STEPTIM, 2, &s)) return CopyASICError();
    // s divides the table length twice below, so a converted value of 0 is raised to 1 to avoid a
    // division by zero.
    if (s == 0) s = 1;
    DWORD F = table->getFastMotorTableLen();
    // The same fast table is loaded at two addresses, and each load is paired with its own length
    // register. Both lengths are the entry count divided by s, so 512 entries with s at 4 give
    // 128.
    STEP(WriteMotorTable(0x1000C000, table->getFastMotorTable(), F));
    STEP(WriteReg(R_FMOVNO, F / s));
    STEP(WriteMotorTable(0x10010000, table->getFastMotorTable(), F));
    STEP(WriteReg(R_FMOVDEC, F / s));
    STEP(WriteReg(R_MTRREV, dwDirection));
    STEP(WriteReg(R_ADFSEL, 0));
    const DWORD port3 = bPortMode ? 1 : 3;
    if (bWatch) {
        STEP(SetControlPort(3, 3));
        // A watched feed starts with a very long distance, 1,048,575, because it isn't yet known
        // when the sensor will change. The caller's dwLength replaces it once the sensor reads 1.
        STEP(WriteReg(R_FEEDL, 0xFFFFF));
    } else {
        STEP(SetControlPort(3, port3));
        STEP(WriteReg(R_FEEDL, dwLength));
    }
    const DWORD start[][2] = {{R_HOMENEG, 1}, {R_DECSEL, 1}, {R_FASTFED, 1}, {R_MTRPWR, 1}, {R_CLRMCNT, 1}};
    for (const auto& w : start) STEP(WriteReg(w[0], w[1]));
    STEP(MOTOR_EnableWatchdog(15));
    STEP(WriteReg(R_MOVE, 255));
    if (bWatch) {
        STEP(SetPaperSensorSelect(dwDirection == 0 ? 1 : 0));
        const DWORD start_tick = GetTickCount();
        for (;;) {
            DWORD sensor = 0;
            STEP(ReadPaperSensor(&sensor));
            // A reading of 1 means no paper over the sensor; SCAN_GetADFStatus takes 0 as paper
            // present. The watch ends here, and the port setting and length held back before the
            // move are written while the motor still runs.
            if (sensor == 1) {
                STEP(SetControlPort(3, port3));
                STEP(WriteReg(R_FEEDL, dwLength));
                break;
            }
            DWORD now_fedcnt = 0;
            STEP(ReadReg(R_FEDCNT, &now_fedcnt));
            // In the other direction the 21-bit counter runs down from 0x200000, so the distance
            // is the difference masked to 21 bits. A count of 0x1FFFFE gives 2 steps, and a count
            // of 0 gives 0 rather than 0x200000.
            DWORD fed = dwDirection == 0 ? now_fedcnt : ((0x200000 - now_fedcnt) & 0x1FFFFF);
            // Two limits end the watch: steps catch paper that moves without clearing the sensor,
            // and time catches a motor that doesn't advance the counter. The unsigned tick
            // subtraction stays right when the tick counter wraps.
            if (fed > dwProtectSteps || GetTickCount() - start_tick > kFeedWatchLimitMs) {
                STEP(WriteReg(R_FEEDL, 0));
                STEP(MOTOR_WaitMotorStop());
                STEP(WriteReg(R_MTRPWR, 0));
                // The jam record is optional, since the shared block may be absent; the error is
                // set either way. The selected sensor is stored with it to show which one was
                // being watched.
                if (m_pGLOBAL_INFORMATION) {
                    m_pGLOBAL_INFORMATION->bJamDetected = 1;
                    m_pGLOBAL_INFORMATION->dwJamSensorSelect = GetPaperSensorSelect();
                }
                SetError(ErrPair::kPaperJam, kIntPaperJam,
                         "at MAINBOARD_VU50::SCAN_FeedPaper(),if((now_fedcnt-start_fedcnt)>iProtectStep)");
                return FALSE;
            }
        }
    }
    STEP(MOTOR_WaitMotorStop());
    STEP(WriteReg(R_MTRPWR, 0));
    STEP(MOTOR_DisableWatchdog());
    return WriteReg(R_ADFSEL, 1);
}

// Waits for the thread to end by itself, so a caller that wants it to stop early must call
// RequestStop first. The page result and the data ring are taken before the object is destroyed,
// and the ring is kept for a later SCAN_StartScan. Without a thread *pbFinished is left untouched,
// so the caller must initialise it.
void MAINBOARD_VU50::JoinAndDeleteBatchThread(BOOL* pbFinished) {
    if (!m_pBatchScanThread) return;
    m_pBatchScanThread->Join();
    if (pbFinished) *pbFinished = m_pBatchScanThread->IsPageFinished();
    m_SpareDataRings.Keep(m_pBatchScanThread->TakeDataRing());
    m_pBatchScanThread.reset();
}

BOOL MAINBOARD_VU50::SCAN_StartScan() {
    InFunction trace("BOOL MAINBOARD_VU50::SCAN_StartScan()");
    if (!m_pTimingTable) {
        SetError(ErrPair::kInvalidParameter, kIntParameter, "at MAINBOARD_VU50::SCAN_StartScan(),if(m_pTimingTable==NULL)");
        return FALSE;
    }
    if (m_VU50_ScanParameter.bSkewDetect && m_bSkewLibraryLoaded && m_pSkewDetectLib) {
        int int_ret = m_pSkewDetectLib->CallStart(m_SkewDetectParams.hDetector);
        if (int_ret != TFSKEW_NO_ERROR) {
            SetError(ErrPair::kInvalidParameter, kIntSkew,
                     "at MAINBOARD_VU50::SCAN_StartScan(),if(int_ret!=TFSKEW_NO_ERROR)");
            return FALSE;
        }
    }
    // Buffers are allocated only for the first page of a batch; later pages have a nonzero
    // continuation count and keep those already there.
    if (m_dwBatchContinuation == 0) STEP(AllocateImageBuffers());
    ResetPageState();
    // In a continuing batch the thread from the previous page is still reading, so the checks, the
    // counter reset and the thread creation below are skipped.
    if (m_dwBatchContinuation != 0 && m_pBatchScanThread) return TRUE;
    STEP(SCAN_CheckCover());
    STEP(SCAN_CheckThermoSensor());
    STEP(ClearScanCounters());
    // A batch thread still here belongs to a page that was never ended: it
    // may wait for room in a ring that no caller empties any more, so it is
    // told to stop before it is joined, or the join would wait for ever.
    if (m_pBatchScanThread) {
        DebugClass::LogToFile("[WARNING]at MAINBOARD_VU50::SCAN_StartScan(),a page's batch thread is stopped\n");
        m_pBatchScanThread->RequestStop();
    }
    JoinAndDeleteBatchThread(nullptr);
    m_pBatchScanThread = MakeOwned<BatchScanThread>();
    if (!m_pBatchScanThread) {
        SetError(ErrPair::kNoMemory, kIntNoMemory, "m_pBatchScanThread");
        return FALSE;
    }
    const DWORD count = m_pTimingTable->getPermitADFScanType() == 1 ? RING_ENTRIES_CONTINUOUS : RING_ENTRIES_PAGE;
    // Ring entries are sized in sensor lines, not output lines. With 64 chunk lines and 3 sensor
    // lines per line, an entry holds 192 lines of lineBytes each. The spare ring is requested with
    // the same size and count that Create receives.
    const DWORD chunkCISLines = m_dwChunkLines * m_pTimingTable->getNCISLinePerLine();
    const DWORD lineBytes = m_pTimingTable->getLineBytes();
    if (!m_pBatchScanThread->Create(this, chunkCISLines, lineBytes, count,
                                    m_SpareDataRings.Take(chunkCISLines * lineBytes, count))) {
        // The error is held by the thread object, so it must be copied before the reset destroys
        // it.
        CopyErrorFrom(*m_pBatchScanThread);
        m_pBatchScanThread.reset();
        return FALSE;
    }
    m_pBatchScanThread->SetContinuous(m_VU50_ScanParameter.bCheckBufferFit);
    m_pBatchScanThread->SetWaitForPageEnd(m_VU50_ScanParameter.bSkewDetect && m_bSkewLibraryLoaded);
    if (!m_pBatchScanThread->Start()) {
        CopyErrorFrom(*m_pBatchScanThread);
        m_pBatchScanThread.reset();
        return FALSE;
    }
    m_pBatchScanThread->SetHighPriority();
    // A failure in either status check fails the start, so an early thread error is reported here
    // and not at the first read. The error is copied before the join deletes its holder.
    for (int i = 0; i < 2; ++i) {
        if (!m_pBatchScanThread->GetStatus()) {
            CopyErrorFrom(*m_pBatchScanThread);
            JoinAndDeleteBatchThread(nullptr);
            return FALSE;
        }
    }
    // From here on SCAN_GetADFStatus answers from the thread's status instead of probing the
    // sensors.
    if (m_VU50_ScanParameter.bCheckBufferFit) m_bBatchRunning = TRUE;
    return TRUE;
}

// Sets up the analog front end, ports and motor power, then starts scan and movement. It uses
// m_pTimingTable unchecked, so it relies on SCAN_StartScan having succeeded.
BOOL MAINBOARD_VU50::SCAN_BeginPage() {
    // On later pages of a type 1 batch, SCAN_DisableScanAndWaitMotorStop has left scan and motor
    // running, so nothing is started again.
    if (m_pTimingTable->getPermitADFScanType() == 1 && m_dwPagesInBatch != 0) return TRUE;
    STEP(SelectPortDevice(0));
    if (!p_gl848->WriteAFERegister(0, 40)) return CopyASICError();
    STEP(SetControlPort(1, m_VU50_ScanParameter.dwScanMethod));
    STEP(SetControlPort(5, m_VU50_ScanParameter.dwPort5Value & 3));
    STEP(MOTOR_EnableWatchdog(15));
    // Both of these modes read without moving paper, so motor power stays off.
    // SCAN_WaitImageDataReady uses the same test to skip its jam check.
    BOOL motorOff = m_VU50_ScanParameter.bFixedLineCount || m_VU50_ScanParameter.bMotorOffRead;
    STEP(WriteReg(R_MTRPWR, motorOff ? 0 : 1));
    m_bLineRateChanged = FALSE;
    Sleep(50);
    STEP(WriteReg(R_SCAN, 1));
    return WriteReg(R_MOVE, 255);
}

// Polls until the buffer is not empty and holds strictly more than dwMinWords words, so a minimum
// of 0 still needs one word. Jam, open cover, missing paper and a five-minute timeout end the wait
// with an error.
BOOL MAINBOARD_VU50::SCAN_WaitImageDataReady(DWORD dwMinWords) {
    const DWORD start = GetTickCount();
    const BOOL motorOff = m_VU50_ScanParameter.bMotorOffRead || m_VU50_ScanParameter.bFixedLineCount;
    for (;;) {
        DWORD empty = 1, words = 0;
        STEP(ReadReg(R_BUFEMPTY, &empty));
        STEP(ReadReg(R_VALIDWORD, &words));
        if (empty == 0 && words > dwMinWords) return TRUE;
        if (!motorOff) {
            DWORD jam = 0;
            STEP(ReadReg(R_DOCJAM, &jam));
            if (jam == 1) {
                // The jam flag counts as an error only while the scan length has not been reached;
                // after that, polling simply goes on for the remaining data.
                BOOL reached = FALSE;
                STEP(IsScanLengthReached(&reached));
                if (!reached) {
                    SetError(ErrPair::kNoPaper, kIntNoPaperJam,
                             "at MAINBOARD_VU50::SCAN_WaitImageDataReady(),if(kind==0)");
                    return FALSE;
                }
            }
        }
        DWORD cover = 1;
        STEP(ReadReg(R_COVERSNR, &cover));
        if (cover == 0) {
            SetError(ErrPair::kCoverOpen, kIntCoverOpen, "at MAINBOARD_VU50::SCAN_FeedPaper(),if(status==0)//cover open");
            return FALSE;
        }
        const DWORD delta = GetTickCount() - start;  // unsigned: a wrap of the tick counter cancels out
        if (delta > 1000 * 300) {
            SetError(ErrPair::kInternal, kIntDataTimeout,
                     "at MAINBOARD_VU50::SCAN_WaitImageDataReady(),if(delta>(1000*300))//300 second=5 min");
            return FALSE;
        }
        // Only the first page of a batch gets this check, after one second. The buffer is read
        // again first, because data may have arrived since the top of the loop, and an uncovered
        // sensor is an error only if there is still too little.
        if (delta > 1000 && m_dwPagesInBatch == 0) {
            DWORD adf_status = 0;
            STEP(ReadReg(R_BUFEMPTY, &empty));
            STEP(ReadReg(R_VALIDWORD, &words));
            STEP(ReadReg(R_ADFSNR, &adf_status));
            const BOOL ready = empty == 0 && words > dwMinWords;
            if (adf_status == 1 && !ready) {
                SetError(ErrPair::kNoPaper, kIntNoPaperSensor,
                         "at MAINBOARD_VU50::SCAN_WaitImageDataReady(),if((adf_status==1)&&(!ready))");
                return FALSE;
            }
            if (ready) return TRUE;
        }
        Sleep(0);
    }
}

BOOL MAINBOARD_VU50::RestoreLineRate() {
    STEP(WriteReg(R_LINESEL, 0));
    STEP(WriteReg(R_STEPSEL, 1));
    // The argument is the line size over all channels, doubled: 1000 bytes with last channel 2
    // gives 1000 * 3 * 2 = 6000.
    return WriteReg(R_MAXWD,
                    m_pTimingTable->getMAXWD(m_pTimingTable->getLineBytes() * (m_pTimingTable->getLastChannel() + 1) * 2));
}

// Ends the hardware side of a page, or leaves it running between pages of a type 1 batch, then
// updates the page count and checks for a sheet left over the sensor.
BOOL MAINBOARD_VU50::SCAN_DisableScanAndWaitMotorStop(BOOL bStop) {
    const VU50_SCANPARAMETER& p = m_VU50_ScanParameter;
    const BOOL feederRuns = m_pTimingTable->getPermitADFScanType() == 1 && !bStop;
    if (!feederRuns) {
        // Type 1 reaches this point only with bStop set, so the test amounts to bStop. A stop
        // clears R_SCAN first and then waits; a normal end lets the motor finish its move before
        // the scan is turned off.
        if (m_pTimingTable->getPermitADFScanType() == 1 || bStop) {
            STEP(WriteReg(R_SCAN, 0));
            STEP(MOTOR_WaitMotorStop());
        } else {
            STEP(MOTOR_WaitMotorStop());
            STEP(WriteReg(R_SCAN, 0));
        }
        if (m_bLineRateChanged) {
            STEP(RestoreLineRate());
            m_bLineRateChanged = FALSE;
        }
        STEP(WriteReg(R_MTRPWR, 0));
        STEP(MOTOR_DisableWatchdog());
        STEP(SetControlPort(1, 0));
        STEP(SetControlPort(5, 0));
        STEP(SelectPortDevice(0));
        if (!p_gl848->WriteAFERegister(0, 44)) return CopyASICError();
    }
    // Without bCheckBufferFit each page is its own batch: the count returns to 0 here and stands
    // at 1 after a normal end.
    if (!p.bCheckBufferFit) m_dwPagesInBatch = 0;
    if (bStop) {
        m_dwPagesInBatch = 0;
        return TRUE;
    }
    ++m_dwPagesInBatch;
    if (p.bCheckBufferFit || p.bFixedLineCount || p.bMotorOffRead || p.dwInputSource != kADFFeed) return TRUE;
    DWORD adf_status = 0;
    STEP(ReadPaperSensor(&adf_status));
    // The sensor must be clear after a single fed sheet. A reading of 0 means paper is still over
    // it and is reported as a jam, although the scan itself has already been shut down.
    if (adf_status == 1) return TRUE;
    if (m_pGLOBAL_INFORMATION) {
        m_pGLOBAL_INFORMATION->bJamDetected = 1;
        m_pGLOBAL_INFORMATION->dwJamSensorSelect = GetPaperSensorSelect();
    }
    SetError(ErrPair::kPaperJam, kIntPaperJam, "at MAINBOARD_VU50::SCAN_DisableScanAndWaitMotorStop(),if(adf_status==0)");
    return FALSE;
}

BOOL MAINBOARD_VU50::SCAN_StopAbandonedScan() {
    // A page of this process (its handle closed in the middle of it) still
    // has its batch thread reading: it stops first, since the controller it
    // reads and the timing table it uses are stopped and freed next.
    if (m_pBatchScanThread) {
        m_pBatchScanThread->RequestStop();
        m_pBatchScanThread->Join();
        m_pBatchScanThread.reset();
    }
    // With the count at 0 and no thread left, the next SCAN_StartScan allocates buffers and
    // creates a new thread.
    m_dwBatchContinuation = 0;
    m_bBatchRunning = FALSE;
    STEP(WriteReg(R_SCAN, 0));
    STEP(MOTOR_WaitMotorStop());
    STEP(WriteReg(R_MTRPWR, 0));
    return MOTOR_DisableWatchdog();
}

BOOL MAINBOARD_VU50::SCAN_EjectPaper(BOOL bForce) {
    const VU50_SCANPARAMETER& p = m_VU50_ScanParameter;
    // In these modes an ordinary eject reports success without moving anything; bForce overrides
    // that, as SCAN_EndPage does for an interrupted page.
    if ((p.bCheckBufferFit || p.bFixedLineCount) && !bForce) return TRUE;
    STEP(SCAN_CheckCover());
    VU50_SCANPARAMETER def;
    GetDefaultScanParameter(&def, 300, 200);
    const DWORD inches = p.bLongDocument ? 37 : 15;
    // The jam limit grows with the paper length: 15 inches allow 36,000 steps, 37 inches allow
    // 88,800.
    const DWORD maxSteps = 600 * inches * 4;
    BOOL ejected = FALSE;
    switch (p.dwInputSource) {
    case kADFFeed:
        ejected = SCAN_FeedPaper(&def, 6000, 0, TRUE, TRUE, maxSteps);
        break;
    case kBackFeed:
        ejected = SCAN_FeedPaper(&def, 6000, 0, FALSE, TRUE, maxSteps);
        break;
    case kFrontFeed:
        if (p.bEjectThroughBack) {
            ejected = SCAN_FeedPaper(&def, 6000, 1, FALSE, TRUE, maxSteps);
        } else {
            DWORD fedcnt = 0;
            STEP(ReadReg(R_FEDCNT, &fedcnt));
            // The distance comes from how far the counter has run down: at 0x1FF000 that is 4096,
            // giving 4096 / 4 * 2 + 300 = 2348. The counter has to be read before SCAN_FeedPaper,
            // which writes R_CLRMCNT. This feed is unwatched, so the step limit of 0 has no
            // effect.
            ejected = SCAN_FeedPaper(&def, ((0x200000 - fedcnt) & 0x1FFFFF) / 4 * 2 + 300, 0, FALSE, FALSE, 0);
        }
        break;
    default:
        return TRUE;
    }
    // A clean eject leaves nothing behind the sensor; a sheet it stages sits
    // over the sensor, where it is seen.
    if (ejected) m_PaperPathRecord.Write(PaperPathRecord::kNone);
    return ejected;
}

// Reports whether paper is present and, if pdwSource is given, where it comes from. This is not a
// passive query: when no sensor or preload state shows paper, it runs a feed to try to bring a
// sheet to the sensor.
BOOL MAINBOARD_VU50::SCAN_GetADFStatus(BYTE* pbyPresent, DWORD* pdwSource) {
    if (!pbyPresent) {
        SetError(ErrPair::kInvalidParameter, kIntParameter, "at MAINBOARD_VU50::SCAN_GetADFStatus(),if(pPresent==NULL)");
        return FALSE;
    }
    *pbyPresent = 0;
    if (m_bBatchRunning && m_pBatchScanThread) {
        if (!m_pBatchScanThread->GetStatus()) {
            CopyErrorFrom(*m_pBatchScanThread);
            return FALSE;
        }
        *pbyPresent = 1;
        if (m_pBatchScanThread->GetStatus()) return TRUE;
        CopyErrorFrom(*m_pBatchScanThread);
        // An empty tray ends a batch normally, so this one error becomes a successful answer of no
        // paper; other thread errors are passed on.
        if (m_Error.dwInternalErrorCode != kIntNoPaperJam) return FALSE;
        // The feeder that found the tray empty turned on and carried the
        // last sheet out.
        m_PaperPathRecord.Write(PaperPathRecord::kNone);
        *pbyPresent = 0;
        JoinAndDeleteBatchThread(nullptr);
        m_dwBatchContinuation = 0;
        m_bBatchRunning = FALSE;
        return TRUE;
    }
    DWORD line = 0, unused = 0, s1 = 1;
    STEP(SetControlPort(4, 1));
    STEP(WriteReg(R_GPOE17, 0));
    STEP(ReadReg(R_GPIO17, &line));
    const BOOL inputA = line == 0;
    STEP(SetPaperSensorSelect(0));
    STEP(ReadPaperSensor(&unused));
    STEP(SetPaperSensorSelect(1));
    STEP(ReadPaperSensor(&s1));
    const BOOL preloaded = m_pGLOBAL_INFORMATION && m_pGLOBAL_INFORMATION->dwPreloadState[0] != 0;
    const BOOL preloaded2 = m_pGLOBAL_INFORMATION && m_pGLOBAL_INFORMATION->dwPreloadState[1] != 0;
    if (inputA) {
        *pbyPresent = 1;
        // If neither preload state is set, the caller's value stays as it was, so it should be
        // initialised before the call.
        if (pdwSource) *pdwSource = preloaded ? DWORD(kFrontFeed) : (preloaded2 ? DWORD(kBackFeed) : *pdwSource);
        return TRUE;
    }
    if (s1 == 0) {
        *pbyPresent = 1;
        if (pdwSource) *pdwSource = kADFFeed;
        return TRUE;
    }
    if (preloaded) {
        *pbyPresent = 1;
        if (pdwSource) *pdwSource = kFrontFeed;
        return TRUE;
    }
    VU50_SCANPARAMETER def;
    GetDefaultScanParameter(&def, 300, 200);
    STEP(SCAN_FeedPaper(&def, 6000, 0, TRUE, FALSE, 0));
    // The pick carries out whatever lay beyond the sensor before it takes
    // the next sheet to the sensor.
    m_PaperPathRecord.Write(PaperPathRecord::kNone);
    // The feed may have changed what lies over the sensor, so it is selected and read again; only
    // a reading of 0 turns the answer into paper present.
    STEP(SetPaperSensorSelect(1));
    STEP(ReadPaperSensor(&s1));
    if (s1 == 0) {
        *pbyPresent = 1;
        if (pdwSource) *pdwSource = kADFFeed;
    }
    return TRUE;
}

void MAINBOARD_VU50::SCAN_HoldAtPageEnd() {
    if (m_pBatchScanThread) m_pBatchScanThread->HoldAtPageEnd();
}

// Ends a page on the thread side. A stop ends the thread and the batch; a normal end either joins
// the thread or, in a batch, keeps it for the next page.
BOOL MAINBOARD_VU50::SCAN_EndPage(BOOL bStop, BOOL bNoEject) {
    // Starts as TRUE so that a page without a thread counts as finished and triggers no eject
    // below.
    BOOL finished = TRUE;
    if (bStop) {
        m_bStopRequested = TRUE;
        if (m_pBatchScanThread) {
            // The request must precede the join, since the thread may be waiting for ring space
            // that nobody will free.
            m_pBatchScanThread->RequestStop();
            if (!m_pBatchScanThread->Join()) {
                CopyErrorFrom(*m_pBatchScanThread);
                return FALSE;
            }
            finished = m_pBatchScanThread->IsPageFinished();
            m_SpareDataRings.Keep(m_pBatchScanThread->TakeDataRing());
            m_pBatchScanThread.reset();
        }
    } else if (m_pBatchScanThread) {
        for (int i = 0; i < 2; ++i)
            if (!m_pBatchScanThread->GetStatus()) {
                CopyErrorFrom(*m_pBatchScanThread);
                return FALSE;
            }
        if (!m_VU50_ScanParameter.bCheckBufferFit) JoinAndDeleteBatchThread(&finished);
        else m_pBatchScanThread->PageEnded();
    }
    m_bEndedPageFinished = finished;
    // Only a page cut off by a stop is ejected here, because its sheet may still be in the path.
    // The forced call gets past the batch exemption in SCAN_EjectPaper.
    if (!bNoEject && bStop && !finished) STEP(SCAN_EjectPaper(TRUE));
    if (bStop) {
        m_dwBatchContinuation = 0;
        m_bBatchRunning = FALSE;
    } else {
        ++m_dwBatchContinuation;
    }
    // Outside a batch the increment above is undone, so a nonzero count means that a batch is
    // under way and SCAN_StartScan may reuse its buffers and thread.
    if (!m_VU50_ScanParameter.bCheckBufferFit) m_dwBatchContinuation = 0;
    return TRUE;
}
