// The binding's scan road: the engine job, the length tuning and the reads
// of a side image, cut at the window's total lines.
#include "merak_oem.h"
#include "cs_guard.h"

#include <shared/win32utils.h>

#include <algorithm>
#include <memory>
#include <new>

namespace {
// Overscan, bottom overscan or length detection: the engine may return
// fewer lines than asked, so the extended read says how many.
constexpr DWORD kExtendedReadFlags = 0x2003;
}  // namespace

bool CMerakOEM::StartScanJob() {
    BOOL ok = FALSE;
    if (!WithEngine([&] { ok = m_Ex.ExtStartScanJob(m_hDevice); })) return false;
    if (!ok) return false;
    m_bJobOpen = true;
    return true;
}

bool CMerakOEM::EndScanJob(bool always) {
    // Whoever clears the flag sends the end: a job is ended once, whichever
    // thread gets there first.
    if (!m_bJobOpen.exchange(false) && !always) return true;
    BOOL ok = FALSE;
    if (!WithEngine([&] { ok = m_Ex.ExtEndScanJob(m_hDevice); })) return false;
    return ok != FALSE;
}

bool CMerakOEM::TuneScanLength(DWORD lines, DWORD portion) {
    BOOL ok = FALSE;
    if (!WithEngine([&] { ok = m_Ex.ExtTuneScanLength(m_hDevice, 1, lines, portion); })) return false;
    return ok != 0;
}

bool CMerakOEM::ReadImageData(BYTE* buffer, DWORD wanted, DWORD& delivered, DWORD* sideLines, bool& endOfImage) {
    CriticalSectionGuard guard(m_lock);
    // The note is written for every read: only when the library's log traces.
    if (m_log._getFeatureFlag() & LEC_INFO) {
        wchar_t note[64];
        FormatBuffer(note, 64, L"dwBytesToRead: %d\n", int(wanted));
        OutputDebugStringW(note);
    }
    endOfImage = false;
    delivered = 0;
    // The lock keeps the engine loaded through the whole read: an unload
    // takes it first.
    if (!m_hModule) {
        m_dwLastError = LLD_ERR_CONNECT_FAILED;
        return false;
    }
    const SCANPARAMETER& w = m_Window;
    // A buffer that holds no whole line cannot make progress.
    if (w.BytesPerLine == 0 || wanted < w.BytesPerLine) {
        m_dwLastError = LLD_ERR_INVALID_PARAMETER;
        return false;
    }
    if (!m_bPageStarted) {
        // A side is read only within the engine job the scan road opened:
        // without it the engine was given back (and perhaps loaded afresh)
        // since, and the sheet it was feeding is lost to this job.
        if (!m_bJobOpen) {
            m_log.Log(LEC_ERROR, false, L"ReadImageData", L"ReadImageData failed because the engine job was lost");
            m_dwLastError = LLD_ERR_CONNECT_FAILED;
            return false;
        }
        BOOL started = FALSE;
        if (!WithEngine([&] { started = m_Ex.ExtStartScan(m_hDevice); })) return false;
        if (!started) {
            UpdateLastError();
            return false;
        }
        m_bPageStarted = true;
        m_dwLinesRead = 0;
    }
    DWORD lines = std::min<DWORD>(wanted / w.BytesPerLine, w.ScanLines > m_dwLinesRead ? w.ScanLines - m_dwLinesRead : 0);
    DWORD bytes = lines * w.BytesPerLine;
    bool truncated = false;
    bool ok = true;
    if (bytes == 0) {
        // Every line of the window is in: the side ends here.
        truncated = true;
    } else if (!(w.AdapterFlags & kExtendedReadFlags)) {
        BYTE status = 0;
        ok = WithEngine([&] { ok = m_Ex.ExtReadScan(m_hDevice, &status, buffer, bytes) != FALSE; }) && ok;
    } else {
        IO_STATUS io{};
        io.pBuffer = buffer;
        io.dwRequestedBytes = bytes;
        ok = WithEngine([&] { ok = m_Ex.ExtReadScanEx(m_hDevice, &io) != FALSE; }) && ok;
        if (ok) {
            truncated = io.dwReturnedBytes != bytes;
            bytes = io.dwReturnedBytes;
            lines = io.dwReturnedLines;
        }
    }
    if (ok && bytes && (w.TopOverscanLines || w.BottomOverscanLines) && m_dwLinesRead + lines >= w.TotalLines) {
        if (m_dwLinesRead + lines > w.TotalLines) {
            const DWORD returned = lines;
            lines = w.TotalLines - m_dwLinesRead;
            bytes = lines * w.BytesPerLine;
            if (!truncated) ok = DrainImageData(wanted, m_dwLinesRead + returned);
        }
        truncated = true;
    }
    if (!ok) {
        UpdateLastError();
        if (m_bPageStarted.exchange(false)) {
            Sleep(1000);
            WithEngine([&] { m_Ex.ExtStopScan(m_hDevice); });
        }
        return false;
    }
    m_dwLinesRead += lines;
    delivered = bytes;
    if (sideLines) *sideLines = m_dwLinesRead;
    if (m_dwLinesRead >= w.TotalLines || truncated) {
        endOfImage = true;
        if (m_bPageStarted.exchange(false)) {
            BOOL stopped = FALSE;
            if (!WithEngine([&] { stopped = m_Ex.ExtStopScan(m_hDevice); })) return false;
            if (!stopped) {
                UpdateLastError();
                return false;
            }
        }
    }
    return true;
}

bool CMerakOEM::DrainImageData(DWORD scratchSize, DWORD linesSoFar) {
    const SCANPARAMETER& w = m_Window;
    const DWORD limit = w.ScanLines + w.BottomOverscanLines + w.TopOverscanLines;
    std::unique_ptr<BYTE[]> scratch(new (std::nothrow) BYTE[scratchSize]);
    if (!scratch || w.BytesPerLine == 0 || scratchSize < w.BytesPerLine) return false;
    BOOL ok = TRUE;
    for (;;) {
        const DWORD n = std::min<DWORD>(scratchSize / w.BytesPerLine, limit > linesSoFar ? limit - linesSoFar : 0);
        if (n == 0) break;
        IO_STATUS io{};
        io.pBuffer = scratch.get();
        io.dwRequestedBytes = n * w.BytesPerLine;
        if (!WithEngine([&] { ok = m_Ex.ExtReadScanEx(m_hDevice, &io); })) return false;
        linesSoFar += io.dwReturnedLines;
        if (!ok || io.dwReturnedBytes != io.dwRequestedBytes || linesSoFar >= limit) break;
    }
    return ok != FALSE;
}
