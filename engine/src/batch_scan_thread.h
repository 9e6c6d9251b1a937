// The batch read thread: runs the page steps of the scan engine on its own
// thread and hands raw image chunks and step results to the caller's thread
// through two rings, one producer and one consumer each.
#pragma once
#include "error.h"
#include "oswrap.h"

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>

class MAINBOARD_VU50;

// One step result, posted after every page step and after every chunk.
struct BATCH_STATUS_RECORD {
    DWORD dwLinesRead;
    DWORD bPageEnd;
    DWORD dwEOPLine[2];
    DWORD bEOPDetected;
    DWORD bMultiFeed;
    DWORD bError;
    Error ErrorRecord;
};

// The data rings earlier page threads left, for the next threads: one per
// ring length, as a job's first page runs on a single page's ring and its
// other sheets on a continuous batch's.
class SpareDataRings {
public:
    // Keeps the ring in place of one of its length; with two other lengths
    // kept, in place of the one kept first.
    void Keep(std::unique_ptr<CirBuf> pRing);
    // The kept ring of dwCount items of dwItemSize bytes, or none. Kept
    // rings of another item size (another resolution or mode) go first, so
    // that a new ring is never made while they are still held.
    std::unique_ptr<CirBuf> Take(DWORD dwItemSize, DWORD dwCount);
    void Free();

private:
    std::unique_ptr<CirBuf> m_pRing[2];
};

class BatchScanThread : public ErrorContainer {
public:
    BatchScanThread() = default;
    ~BatchScanThread();
    BatchScanThread(const BatchScanThread&) = delete;
    BatchScanThread& operator=(const BatchScanThread&) = delete;

    // spareData: the data ring an earlier page's thread left (TakeDataRing),
    // used again when its items fit, so that page after page reads into
    // memory already mapped.
    BOOL Create(MAINBOARD_VU50* pEngine, DWORD dwChunkCISLines, DWORD dwLineBytes, DWORD dwCount,
                std::unique_ptr<CirBuf> spareData = nullptr);
    BOOL Start();
    BOOL SetHighPriority();
    // Takes one step result; FALSE (with its error here) when it carries one.
    BOOL GetStatus();
    // Takes one chunk: its step result and, when that carries no error, a
    // pointer to the chunk's raw lines inside the ring. The chunk stays valid
    // and untouched by the producer until ReleaseChunk.
    BOOL GetChunk(const BYTE** ppData, DWORD* pdwLines, BOOL* pbPageEnd, DWORD pdwEOPLines[2], BOOL* pbEOPDetected,
                  BOOL* pbMultiFeed);
    void ReleaseChunk();
    // The same, copied out into pData (chunk bytes long).
    BOOL GetChunk(BYTE* pData, DWORD* pdwLines, BOOL* pbPageEnd, DWORD pdwEOPLines[2], BOOL* pbEOPDetected,
                  BOOL* pbMultiFeed);
    void RequestStop();
    BOOL Join();
    BOOL IsPageFinished() const { return m_bPageFinished.load(); }
    // The data ring, for the next page's thread; only once Join returned.
    std::unique_ptr<CirBuf> TakeDataRing();
    void SetContinuous(BOOL bContinuous) { m_bContinuous.store(bContinuous ? 1 : 0); }
    // With the skew detector on, a page is judged only as the caller reads
    // it: the feeder then takes the next sheet only once the caller has
    // ended the page before, so that a skewed sheet is not followed by one
    // the stop would have to carry out unscanned.
    void SetWaitForPageEnd(BOOL bWait) { m_bWaitForPageEnd.store(bWait ? 1 : 0); }
    // The caller has ended a page of the batch without a failure.
    void PageEnded();
    // A cancel is on its way: the page under way is read to its end, and the
    // feeder takes no further sheet before the stop comes.
    void HoldAtPageEnd();
    DWORD GetChunkBytes() const { return m_dwChunkBytes; }
    DWORD GetChunkCISLines() const { return m_dwChunkCISLines; }

private:
    static DWORD WINAPI ThreadProc(LPVOID pParameter);
    void Body();
    BOOL Post(BATCH_STATUS_RECORD* pRecord);
    void Fail(BATCH_STATUS_RECORD* pRecord);
    // Whether the feeder may take the next sheet of the batch: FALSE when a
    // stop came first.
    BOOL WaitForPageEnd();

    std::unique_ptr<CirBuf> m_pDataCirBuf;
    std::unique_ptr<CirBuf> m_pStatusCirBuf;
    MAINBOARD_VU50* m_pEngine = nullptr;
    DWORD m_dwChunkBytes = 0;
    DWORD m_dwChunkCISLines = 0;
    DWORD m_dwLineBytes = 0;
    std::atomic<LONG> m_bStop{0};
    std::atomic<LONG> m_bContinuous{0};
    std::atomic<LONG> m_bPageFinished{0};
    std::atomic<LONG> m_bWaitForPageEnd{0};
    // Written under m_PageEndLock.
    BOOL m_bHold = FALSE;
    std::mutex m_PageEndLock;
    std::condition_variable m_PageEndSignal;
    DWORD m_dwPagesRead = 0;   // pages the thread has finished, under m_PageEndLock
    DWORD m_dwPagesEnded = 0;  // pages the caller has ended, under m_PageEndLock
    std::unique_ptr<Thread> m_pThread;
    BOOL m_bHoldingChunk = FALSE;
};
