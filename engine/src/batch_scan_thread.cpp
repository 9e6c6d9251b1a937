// The batch read thread: page steps and raw chunk reads on their own thread,
// their results and data handed over through two rings. Raw lines are read
// from the device straight into the data ring's item and read from there by
// the consumer, so the thread itself never copies image data.
#include "batch_scan_thread.h"

#include "mainboard_vu50.h"

#include <cstring>
#include <new>

BatchScanThread::~BatchScanThread() {
    // The thread object goes first (members end in reverse order), then
    // the rings it used.
    if (m_bHoldingChunk && m_pDataCirBuf) m_pDataCirBuf->EndPop();
}

// The ring kept last is in the second place.
void SpareDataRings::Keep(std::unique_ptr<CirBuf> pRing) {
    if (!pRing) return;
    for (std::unique_ptr<CirBuf>& ring : m_pRing)
        if (ring && ring->GetItemCount() == pRing->GetItemCount()) ring.reset();
    if (!m_pRing[0] || m_pRing[1]) m_pRing[0] = std::move(m_pRing[1]);
    m_pRing[1] = std::move(pRing);
}

std::unique_ptr<CirBuf> SpareDataRings::Take(DWORD dwItemSize, DWORD dwCount) {
    std::unique_ptr<CirBuf> taken;
    for (std::unique_ptr<CirBuf>& ring : m_pRing) {
        if (ring && ring->GetItemSize() != dwItemSize) ring.reset();
        if (ring && ring->GetItemCount() == dwCount) taken = std::move(ring);
    }
    return taken;
}

void SpareDataRings::Free() {
    for (std::unique_ptr<CirBuf>& ring : m_pRing) ring.reset();
}

std::unique_ptr<CirBuf> BatchScanThread::TakeDataRing() {
    if (m_bHoldingChunk && m_pDataCirBuf) m_pDataCirBuf->EndPop();
    m_bHoldingChunk = FALSE;
    return std::move(m_pDataCirBuf);
}

BOOL BatchScanThread::Create(MAINBOARD_VU50* pEngine, DWORD dwChunkCISLines, DWORD dwLineBytes, DWORD dwCount,
                             std::unique_ptr<CirBuf> spareData) {
    if (!pEngine || !dwChunkCISLines || !dwLineBytes || !dwCount ||
        uint64_t(dwChunkCISLines) * dwLineBytes > 0x7FFFFFFF) {
        SetError(ErrPair::kInvalidParameter, kIntParameter, "at BatchScanThread::Create(),if(chunk size out of range)");
        return FALSE;
    }
    m_pEngine = pEngine;
    m_dwChunkCISLines = dwChunkCISLines;
    m_dwLineBytes = dwLineBytes;
    m_dwChunkBytes = dwChunkCISLines * dwLineBytes;
    // Start sets the ring's order and semaphores up afresh.
    std::unique_ptr<CirBuf> data;
    if (spareData && spareData->GetItemSize() == m_dwChunkBytes && spareData->GetItemCount() == dwCount)
        data = std::move(spareData);
    spareData.reset();  // one that does not fit goes before the new one is made
    if (!data) {
        data = MakeOwned<CirBuf>();
        if (!data) {
            SetError(ErrPair::kNoMemory, kIntNoMemory, "m_pDataCirBuf");
            return FALSE;
        }
        if (!data->Init(m_dwChunkBytes, dwCount)) {
            CopyErrorFrom(*data);
            return FALSE;
        }
    }
    std::unique_ptr<CirBuf> status = MakeOwned<CirBuf>();
    if (!status) {
        SetError(ErrPair::kNoMemory, kIntNoMemory, "m_pStatusCirBuf");
        return FALSE;
    }
    if (!status->Init(sizeof(BATCH_STATUS_RECORD), dwCount)) {
        CopyErrorFrom(*status);
        return FALSE;
    }
    m_pDataCirBuf = std::move(data);
    m_pStatusCirBuf = std::move(status);
    return TRUE;
}

BOOL BatchScanThread::Start() {
    if (!m_pDataCirBuf || !m_pStatusCirBuf) {
        SetError(ErrPair::kInvalidParameter, kIntParameter, "at BatchScanThread::Start(),if(m_pDataCirBuf==NULL)");
        return FALSE;
    }
    if (!m_pDataCirBuf->Reset()) {
        CopyErrorFrom(*m_pDataCirBuf);
        return FALSE;
    }
    if (!m_pStatusCirBuf->Reset()) {
        CopyErrorFrom(*m_pStatusCirBuf);
        return FALSE;
    }
    m_bStop.store(0);
    m_bHoldingChunk = FALSE;
    {
        std::lock_guard<std::mutex> lock(m_PageEndLock);
        m_dwPagesRead = m_dwPagesEnded = 0;
        m_bHold = FALSE;
    }
    m_pThread.reset();
    std::unique_ptr<Thread> thread = MakeOwned<Thread>();
    if (!thread) {
        SetError(ErrPair::kNoMemory, kIntNoMemory, "m_pThread");
        return FALSE;
    }
    if (!thread->CreateThread(&BatchScanThread::ThreadProc, this)) {
        CopyErrorFrom(*thread);
        return FALSE;
    }
    m_pThread = std::move(thread);
    return TRUE;
}

BOOL BatchScanThread::SetHighPriority() { return m_pThread ? m_pThread->SetPriority(TRUE) : FALSE; }

DWORD WINAPI BatchScanThread::ThreadProc(LPVOID pParameter) {
    static_cast<BatchScanThread*>(pParameter)->Body();
    return 0;
}

// Nothing is posted once a stop was asked for: nobody takes it any more, and
// a full ring would hold the thread for ever.
BOOL BatchScanThread::Post(BATCH_STATUS_RECORD* pRecord) {
    BOOL ok = m_bStop.load() ? FALSE : m_pStatusCirBuf->Push(pRecord, sizeof(*pRecord));
    memset(pRecord, 0, sizeof(*pRecord));
    return ok;
}

constexpr int kStopAttempts = 3;

// The scan is stopped before the failure is posted: once posted, the
// caller's thread owns the engine (and its error record) again.
void BatchScanThread::Fail(BATCH_STATUS_RECORD* pRecord) {
    pRecord->bError = 1;
    pRecord->ErrorRecord = m_pEngine->GetErrorRecord();
    if (pRecord->ErrorRecord.dwInternalErrorCode == kIntBufferFull) m_bPageFinished.store(1);
    // A transfer that failed the page may fail the stop too: a scanner left
    // scanning would feed the next job's sheets on its own.
    for (int attempt = 0; attempt < kStopAttempts && !m_pEngine->SCAN_DisableScanAndWaitMotorStop(TRUE); ++attempt) {
    }
    Post(pRecord);
}

void BatchScanThread::Body() {
    BATCH_STATUS_RECORD r;
    memset(&r, 0, sizeof(r));
    for (;;) {
        m_bPageFinished.store(0);
        if (!m_pEngine->SCAN_BeginPage()) return Fail(&r);
        Post(&r);
        if (!m_pEngine->SCAN_WaitImageDataReady(10)) return Fail(&r);
        Post(&r);
        while (!m_bStop.load()) {
            BYTE* item = m_pDataCirBuf->BeginPush();
            if (!item || m_bStop.load()) {
                if (item) m_pDataCirBuf->CancelPush();
                break;
            }
            if (!m_pEngine->SCAN_ReadCISRawData(item, m_dwChunkCISLines, &r)) {
                m_pDataCirBuf->CancelPush();
                return Fail(&r);
            }
            m_pDataCirBuf->EndPush();
            const BOOL pageEnd = r.bPageEnd;
            Post(&r);
            if (pageEnd) break;
        }
        const BOOL stopped = m_bStop.load() != 0;
        if (!m_pEngine->SCAN_DisableScanAndWaitMotorStop(stopped)) return Fail(&r);
        if (stopped) return;
        Post(&r);
        if (!m_pEngine->SCAN_EjectPaper(FALSE)) return Fail(&r);
        Post(&r);
        m_bPageFinished.store(1);
        if (!m_bContinuous.load() || m_bStop.load()) return;
        if (!WaitForPageEnd()) {
            // The feeder of a continuous batch runs on between sheets: a
            // stop before the next sheet ends the scan the page left on.
            m_pEngine->SCAN_DisableScanAndWaitMotorStop(TRUE);
            return;
        }
    }
}

// The cancel is looked at under the lock its request takes, so that it either
// holds the feeder here or comes once the next sheet is on its way.
BOOL BatchScanThread::WaitForPageEnd() {
    std::unique_lock<std::mutex> lock(m_PageEndLock);
    ++m_dwPagesRead;
    m_PageEndSignal.wait(lock, [this] {
        return m_bStop.load() || (!m_bHold && (!m_bWaitForPageEnd.load() || m_dwPagesEnded >= m_dwPagesRead));
    });
    return m_bStop.load() == 0;
}

void BatchScanThread::HoldAtPageEnd() {
    {
        std::lock_guard<std::mutex> lock(m_PageEndLock);
        m_bHold = TRUE;
    }
    m_PageEndSignal.notify_all();
}

void BatchScanThread::PageEnded() {
    {
        std::lock_guard<std::mutex> lock(m_PageEndLock);
        ++m_dwPagesEnded;
    }
    m_PageEndSignal.notify_all();
}

BOOL BatchScanThread::GetStatus() {
    BATCH_STATUS_RECORD r;
    if (!m_pStatusCirBuf || !m_pStatusCirBuf->Pop(&r, sizeof(r))) {
        SetError(ErrPair::kInternal, kIntBatchRead, "at BatchScanThread::GetStatus(),if(!m_pStatusCirBuf->Pop())");
        return FALSE;
    }
    if (r.bError) {
        m_Error = r.ErrorRecord;
        return FALSE;
    }
    return TRUE;
}

BOOL BatchScanThread::GetChunk(const BYTE** ppData, DWORD* pdwLines, BOOL* pbPageEnd, DWORD pdwEOPLines[2],
                               BOOL* pbEOPDetected, BOOL* pbMultiFeed) {
    if (m_bHoldingChunk) ReleaseChunk();
    BATCH_STATUS_RECORD r;
    if (!m_pStatusCirBuf || !m_pStatusCirBuf->Pop(&r, sizeof(r))) {
        SetError(ErrPair::kInternal, kIntBatchRead, "at BatchScanThread::GetChunk(),if(!m_pStatusCirBuf->Pop())");
        return FALSE;
    }
    if (r.bError) {
        m_Error = r.ErrorRecord;
        return FALSE;
    }
    const BYTE* data = m_pDataCirBuf->BeginPop();
    if (!data) {
        SetError(ErrPair::kInternal, kIntBatchRead, "at BatchScanThread::GetChunk(),if(!m_pDataCirBuf->Pop())");
        return FALSE;
    }
    m_bHoldingChunk = TRUE;
    if (ppData) *ppData = data;
    if (pdwLines) *pdwLines = r.dwLinesRead;
    if (pbPageEnd) *pbPageEnd = r.bPageEnd;
    if (pdwEOPLines) {
        pdwEOPLines[0] = r.dwEOPLine[0];
        pdwEOPLines[1] = r.dwEOPLine[1];
    }
    if (pbEOPDetected) *pbEOPDetected = r.bEOPDetected;
    if (pbMultiFeed) *pbMultiFeed = r.bMultiFeed;
    return TRUE;
}

void BatchScanThread::ReleaseChunk() {
    if (!m_bHoldingChunk) return;
    m_bHoldingChunk = FALSE;
    m_pDataCirBuf->EndPop();
}

BOOL BatchScanThread::GetChunk(BYTE* pData, DWORD* pdwLines, BOOL* pbPageEnd, DWORD pdwEOPLines[2],
                               BOOL* pbEOPDetected, BOOL* pbMultiFeed) {
    const BYTE* data = nullptr;
    if (!GetChunk(&data, pdwLines, pbPageEnd, pdwEOPLines, pbEOPDetected, pbMultiFeed)) return FALSE;
    if (pData) memcpy(pData, data, m_dwChunkBytes);
    ReleaseChunk();
    return TRUE;
}

void BatchScanThread::RequestStop() {
    {
        // Under the lock, so that a thread about to wait for the page end
        // cannot miss it.
        std::lock_guard<std::mutex> lock(m_PageEndLock);
        m_bStop.store(1);
    }
    m_PageEndSignal.notify_all();
    if (m_bHoldingChunk) ReleaseChunk();
    if (m_pDataCirBuf) m_pDataCirBuf->Unblock();
    if (m_pStatusCirBuf) m_pStatusCirBuf->Unblock();
}

BOOL BatchScanThread::Join() {
    if (!m_pThread) return TRUE;
    BOOL ok = m_pThread->Join();
    if (!ok) CopyErrorFrom(*m_pThread);
    m_pThread.reset();
    return ok;
}
