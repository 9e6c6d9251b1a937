// Scan engine: the read path. Raw chunks from the batch read thread are
// turned into ordered, gamma-corrected lines per side and cut to the read
// window on the caller's thread; the raw read itself (end of page, length
// and multi-feed checks, buffer-full flow control) runs on the thread.
#include "mainboard_vu50.h"

#include "batch_scan_thread.h"
#include "debuglog.h"
#include "engine_step.h"
#include "owned.h"

#include <cstring>
#include <new>

namespace {
// Serves twice in the flow control: as the fill level below which the normal setting returns, and
// as the distance from a full buffer at which the reaction starts.
constexpr DWORD kFlowLowWater = 409600;

// Clock range and first output pixel of each sensor segment.
struct SegmentMap {
    // head is the first valid clock, end the one after the last, and base the ordered pixel at
    // which the segment begins.
    DWORD head[3], end[3], base[3];
    DWORD width;
};

// Word 1 is the clock count per segment, words 2 to 7 are the head and tail clocks to skip for
// each segment, and word 8 caps the width. With 1000 clocks, head 10 and tail 20 throughout, each
// segment yields 970 pixels, the bases are 0, 970 and 1940, and a cap of 2900 cuts the total of
// 2910.
SegmentMap MapSegments(const CIS_STRUCTURE& cis) {
    SegmentMap m{};
    const DWORD N = cis.dwWord[1];
    DWORD base = 0;
    for (int s = 0; s < 3; ++s) {
        const DWORD head = cis.dwWord[2 + 2 * s], tail = cis.dwWord[3 + 2 * s];
        m.head[s] = head;
        // The two guards keep the unsigned subtraction from wrapping. A segment whose head and
        // tail use up all clocks ends with a count of 0 and is skipped later.
        m.end[s] = N > tail ? N - tail : 0;
        if (m.end[s] < head) m.end[s] = head;
        m.base[s] = base;
        base += m.end[s] - head;
    }
    m.width = cis.dwWord[8] < base ? cis.dwWord[8] : base;
    return m;
}

// One side of one raw CIS line into ordered output pixels first..last:
// pixel x goes to out[(x - first) * stride + channel]. Samples are 8 or 16
// bits; an 8-bit side may pass through a tone table on the way.
template <class T>
void ExtractSide(const T* raw, const SegmentMap& m, DWORD sides, DWORD side, DWORD stride, DWORD channel,
                 BOOL mirror, DWORD first, DWORD last, T* out, const BYTE* table) {
    const DWORD W = m.width;
    if (!W || first > last || last >= W) return;
    // Each clock delivers one sample per segment and side, so neighbouring pixels of a segment lie
    // 3 samples apart in simplex and 6 in duplex, with the front's three ahead of the back's.
    const DWORD step = 3 * sides;
    for (int s = 0; s < 3; ++s) {
        const DWORD count = m.end[s] - m.head[s];
        if (!count) continue;
        // Ordered pixels this segment covers, and the part the window wants.
        DWORD x0 = m.base[s], x1 = m.base[s] + count - 1;
        // The window is given in output pixels; for a mirrored side it is turned into sensor
        // pixels. With W = 2900, output pixels 0 to 99 are sensor pixels 2800 to 2899.
        DWORD lo = mirror ? W - 1 - last : first, hi = mirror ? W - 1 - first : last;
        if (x1 < lo || x0 > hi) continue;
        const DWORD a = x0 > lo ? x0 : lo, b = x1 < hi ? x1 : hi;
        // Example for a duplex back side, segment 1 with base 970 and head 10: pixel 1000 is clock
        // 10 + 30 = 40, so its sample is number 40 * 6 + 3 + 1 = 244.
        const T* src = raw + size_t(m.head[s] + (a - x0)) * step + side * 3 + s;
        if (!mirror) {
            T* dst = out + size_t(a - first) * stride + channel;
            if (table)
                for (DWORD x = a; x <= b; ++x, src += step, dst += stride) *dst = T(table[*src]);
            else
                for (DWORD x = a; x <= b; ++x, src += step, dst += stride) *dst = *src;
        } else {
            // Mirrored output is written backwards while the source runs forwards: with W = 2900
            // and first = 0, sensor pixel 2800 goes to output 99 and 2899 to output 0.
            T* dst = out + size_t(W - 1 - a - first) * stride + channel;
            if (table)
                for (DWORD x = a; x <= b; ++x, src += step, dst -= stride) *dst = T(table[*src]);
            else
                for (DWORD x = a; x <= b; ++x, src += step, dst -= stride) *dst = *src;
        }
    }
}
}  // namespace

// ------------------------------------------------------------ line forms

void MAINBOARD_VU50::ApplyGamma(BYTE* pbyLine, DWORD dwLength, BOOL bDuplex, DWORD dwChannel) const {
    // Works in place on samples still in raw order, before the sides are separated. A channel
    // above 2 leaves the line unchanged.
    if (!pbyLine || dwChannel > 2) return;
    const BYTE* front = m_byGammaTable[0][dwChannel];
    if (!bDuplex) {
        for (DWORD i = 0; i < dwLength; ++i) pbyLine[i] = front[pbyLine[i]];
        return;
    }
    const BYTE* back = m_byGammaTable[1][dwChannel];
    // A duplex line consists of groups of six samples, three front and three back. An incomplete
    // last group is left alone: of 14 bytes, the last two stay as they are.
    for (DWORD i = 0; i + 6 <= dwLength; i += 6) {
        for (DWORD j = 0; j < 3; ++j) pbyLine[i + j] = front[pbyLine[i + j]];
        for (DWORD j = 3; j < 6; ++j) pbyLine[i + j] = back[pbyLine[i + j]];
    }
}

// Splits one whole sensor line without tone correction. In colour a sensor line carries a single
// channel and fills every third output sample, so three calls with channels 0, 1 and 2 make up one
// image line. An output pointer may be null if that side is not wanted.
void MAINBOARD_VU50::DeinterleaveLine8(const BYTE* pbyRaw, const CIS_STRUCTURE& cis, BOOL bDuplex, BOOL bColor,
                                       DWORD dwChannel, BYTE* pbyFront, BYTE* pbyBack, BOOL bMirrorFront,
                                       BOOL bMirrorBack) {
    const SegmentMap m = MapSegments(cis);
    const DWORD sides = bDuplex ? 2 : 1, stride = bColor ? 3 : 1, channel = bColor ? dwChannel % 3 : 0;
    if (!pbyRaw || !m.width) return;
    if (pbyFront) ExtractSide<BYTE>(pbyRaw, m, sides, 0, stride, channel, bMirrorFront, 0, m.width - 1, pbyFront, nullptr);
    if (bDuplex && pbyBack)
        ExtractSide<BYTE>(pbyRaw, m, sides, 1, stride, channel, bMirrorBack, 0, m.width - 1, pbyBack, nullptr);
}

// Same as the 8-bit form, but strides and channels count 16-bit samples, so the output buffers
// need twice the bytes and all pointers must suit WORD access.
void MAINBOARD_VU50::DeinterleaveLine16(const BYTE* pbyRaw, const CIS_STRUCTURE& cis, BOOL bDuplex, BOOL bColor,
                                        DWORD dwChannel, BYTE* pbyFront, BYTE* pbyBack, BOOL bMirrorFront,
                                        BOOL bMirrorBack) {
    const SegmentMap m = MapSegments(cis);
    const DWORD sides = bDuplex ? 2 : 1, stride = bColor ? 3 : 1, channel = bColor ? dwChannel % 3 : 0;
    if (!pbyRaw || !m.width) return;
    const WORD* raw = reinterpret_cast<const WORD*>(pbyRaw);
    if (pbyFront)
        ExtractSide<WORD>(raw, m, sides, 0, stride, channel, bMirrorFront, 0, m.width - 1,
                          reinterpret_cast<WORD*>(pbyFront), nullptr);
    if (bDuplex && pbyBack)
        ExtractSide<WORD>(raw, m, sides, 1, stride, channel, bMirrorBack, 0, m.width - 1,
                          reinterpret_cast<WORD*>(pbyBack), nullptr);
}

// ------------------------------------------------------ buffers and window

// The block and page buffers of the previous page are kept when their
// sizes still fit (see ImageBlockBuffer::Allocate).
BOOL MAINBOARD_VU50::AllocateImageBuffers() {
    if (!m_pTimingTable) {
        FreeImageBuffers();
        SetError(ErrPair::kInvalidParameter, kIntParameter, "at MAINBOARD_VU50::AllocateImageBuffers(),if(m_pTimingTable==NULL)");
        return FALSE;
    }
    const TimingTable& t = *m_pTimingTable;
    // The sizes are computed in 64 bits so that the range check sees the true product. A page of 3
    // bytes * 10000 pixels * 200000 lines is 6000000000 bytes; in 32 bits it would wrap to
    // 1705032704 and pass.
    const uint64_t chunk = uint64_t(m_dwChunkLines) * t.getNCISLinePerLine() * t.getLineBytes();
    const uint64_t bpp = t.getBytesPerPixel();
    const uint64_t block = uint64_t(m_dwChunkLines) * bpp * m_ReadWindow.dwWidth;
    const uint64_t page = bpp * m_ReadWindow.dwWidth * m_ReadWindow.dwLength;
    // A width of 0 is refused here as well, so SetReadWindow must have succeeded before this is
    // called.
    if (!chunk || !block || chunk > 0x7FFFFFFF || block > 0x7FFFFFFF || page > 0x7FFFFFFF) {
        FreeImageBuffers();
        SetError(ErrPair::kInvalidParameter, kIntParameter, "at MAINBOARD_VU50::AllocateImageBuffers(),if(buffer size out of range)");
        return FALSE;
    }
    m_dwImageBufferChunkBytes = DWORD(chunk);
    // The raw chunk is read in place from the batch thread's ring; this
    // buffer only serves the copying form of the chunk hand-over.
    m_pbyCISRawDataBuffer = MakeOwnedBuffer<BYTE>(chunk);
    if (!m_pbyCISRawDataBuffer) {
        SetError(ErrPair::kNoMemory, kIntNoMemory, "m_pbyCISRawDataBuffer");
        FreeImageBuffers();
        return FALSE;
    }
    static const char* const kLineTags[2] = {"m_pbyImageLineBuffer[0]", "m_pbyImageLineBuffer[1]"};
    static const char* const kBlockTags[2] = {"m_pBlockImageBuffer[0]", "m_pBlockImageBuffer[1]"};
    for (int i = 0; i < 2; ++i) {
        m_pbyImageLineBuffer[i] = MakeOwnedBuffer<BYTE>(t.getRawLineBytes() + 1);
        if (!m_pbyImageLineBuffer[i]) {
            SetError(ErrPair::kNoMemory, kIntNoMemory, kLineTags[i]);
            FreeImageBuffers();
            return FALSE;
        }
        if (!m_pBlockImageBuffer[i]) m_pBlockImageBuffer[i] = MakeOwned<ImageBlockBuffer>();
        if (!m_pBlockImageBuffer[i] || !m_pBlockImageBuffer[i]->Allocate(DWORD(block))) {
            SetError(ErrPair::kNoMemory, kIntNoMemory, kBlockTags[i]);
            FreeImageBuffers();
            return FALSE;
        }
    }
    // Only a duplex page keeps its back side for later.
    if (!m_pPageImageBuffer1) m_pPageImageBuffer1 = MakeOwned<ImageBlockBuffer>();
    // A simplex page still gets a one-byte buffer, because SCAN_ReadWindow and
    // SCAN_ReadWindowImage refuse to work without the object.
    if (!m_pPageImageBuffer1 || !m_pPageImageBuffer1->Allocate(t.isDuplex() ? DWORD(page) : 1)) {
        SetError(ErrPair::kNoMemory, kIntNoMemory, "m_pPageImageBuffer1");
        FreeImageBuffers();
        return FALSE;
    }
    // These belong to the raw read and have to be cleared before the batch thread starts. The
    // reader's own page state is cleared in ResetPageState.
    m_dwRawLinesRead = 0;
    m_bEOPKnown = FALSE;
    m_dwEOPLines = 0;
    m_dwEOPRaw = 0;
    m_bLineRateSlowed = FALSE;
    m_bStopRequested = FALSE;
    return TRUE;
}

// Nobody may be using the buffers any more; Destroy, for instance, joins the batch thread before
// it calls this.
void MAINBOARD_VU50::FreeImageBuffers() {
    m_SpareDataRings.Free();
    m_pbyCISRawDataBuffer.reset();
    for (int i = 0; i < 2; ++i) {
        m_pbyImageLineBuffer[i].reset();
        m_pBlockImageBuffer[i].reset();
    }
    m_pPageImageBuffer1.reset();
}

// Prepares the reader for the next page and keeps the buffers. Without it m_bFrontSideFinished
// would stay TRUE, and SCAN_ReadWindow would go on serving the previous page's back side.
void MAINBOARD_VU50::ResetPageState() {
    m_dwPageLineCounter = 0;
    m_bEOPKnownReader = FALSE;
    for (int i = 0; i < 2; ++i) {
        m_bSideDone[i] = FALSE;
        m_dwEOPLine[i] = 0;
        if (m_pBlockImageBuffer[i]) m_pBlockImageBuffer[i]->Reset();
    }
    if (m_pPageImageBuffer1) m_pPageImageBuffer1->Reset();
    m_bFrontSideFinished = FALSE;
    m_bAllPageDataRead = FALSE;
}

// Call this before SetReadWindow: the offsets are used only there, when the side windows are
// computed.
void MAINBOARD_VU50::SetSideOffsets(const SIDE_OFFSET pOffsets[2]) {
    if (!pOffsets) return;
    m_SideOffset[0] = pOffsets[0];
    m_SideOffset[1] = pOffsets[1];
}

// Left, top, offsets and delays are in units of 1/300 inch and get scaled to the scan resolution,
// while width and length are already pixels and lines. The timing table must exist.
BOOL MAINBOARD_VU50::SetReadWindow(const SCAN_READ_WINDOW* pWindow) {
    if (!pWindow || !m_pTimingTable) {
        SetError(ErrPair::kInvalidParameter, kIntParameter, "at MAINBOARD_VU50::SetReadWindow(),if(pWindow==NULL)");
        return FALSE;
    }
    const TimingTable& t = *m_pTimingTable;
    const uint64_t W = t.getCisLinePixels();
    // Both sides are worked out here first and the members change only when both fit, so a refused
    // window leaves the previous one in force.
    SIDE_WINDOW sides[2];
    for (DWORD i = 0; i < 2; ++i) {
        const uint64_t xres = t.getHWXRes(), yres = t.getParameter().dwHW_YRes;
        // At 600 dpi an offset of 30 and a left edge of 150 give 60 + 300 = pixel 360. Each term
        // is divided and rounded down on its own.
        const uint64_t first_pixel = uint64_t(m_SideOffset[i].dwPixelOffset) * xres / 300 +
                                     uint64_t(pWindow->dwLeft) * xres / 300;
        const uint64_t first_line = uint64_t(t.getPreFeedDelay(i)) * yres / 300 +
                                    uint64_t(m_SideOffset[i].dwLineOffset) * yres / 300 +
                                    uint64_t(pWindow->dwTop) * yres / 300;
        // The window must lie on the sensor line and within a page the
        // controller can count; anything else would read past the line.
        if (!pWindow->dwWidth || !pWindow->dwLength || first_pixel + pWindow->dwWidth > W ||
            first_line + pWindow->dwLength > 0xFFFFFFFFull) {
            SetError(ErrPair::kInvalidParameter, kIntParameter, "at MAINBOARD_VU50::SetReadWindow(),if(window outside the line)");
            return FALSE;
        }
        // Last pixel and line are inclusive: start 360 with width 1000 ends at 1359.
        sides[i] = {DWORD(first_pixel), DWORD(first_line), DWORD(first_pixel + pWindow->dwWidth - 1),
                    DWORD(first_line + pWindow->dwLength - 1), pWindow->dwWidth, pWindow->dwLength};
    }
    m_ReadWindow = *pWindow;
    m_SideWindow[0] = sides[0];
    m_SideWindow[1] = sides[1];
    return TRUE;
}

// ------------------------------------------------------------- raw reads

BOOL MAINBOARD_VU50::SCAN_GetEOPStatus(BOOL* pbDetected, DWORD* pdwEOPLines, DWORD* pdwEOPRaw) {
    *pbDetected = FALSE;
    // Not having found an end yet is no error: the result is TRUE with *pbDetected FALSE. Both
    // counts are in raw sensor lines, not image lines.
    const TimingTable& t = *m_pTimingTable;
    // With a fixed line count the end is known from the start, so the controller is not asked.
    if (m_VU50_ScanParameter.bFixedLineCount) {
        *pdwEOPLines = t.getLineCount();
        *pdwEOPRaw = t.getLineCount();
        *pbDetected = TRUE;
        return TRUE;
    }
    DWORD pending = 0;
    STEP(ReadReg(R_SC_NUM, &pending));
    if (pending == 0) return TRUE;
    BYTE count[2] = {};
    if (!p_gl848->BulkReadData(0x1100002, count, 2)) return CopyASICError();
    const DWORD c = DWORD(count[0] | count[1] << 8);
    // An end was signalled, so a count of 0 contradicts it and is reported as an error instead of
    // an empty page.
    if (c == 0) {
        DWORD sc_cnt = 0;
        STEP(ReadReg(R_SCANCNT, &sc_cnt));
        SetError(ErrPair::kInternal, kIntEndCount,
                 "at void MAINBOARD_VU50::SCAN_GetEOPStatus(BOOL *bEOP,DWORD *pdwEOPLines),if(sc_cnt==0)");
        return FALSE;
    }
    // The end is rounded up to a whole group of k lines, so a colour page does not stop in the
    // middle of its channels. With b = 100 and k = 3, c = 2000 gives 2100, and c = 2001 gives
    // 2101, rounded to 2103.
    const DWORD b = t.getPostFeedSteps(), k = t.getLastChannel() + 1;
    const DWORD h = (b + c + k - 1) / k * k;
    if (h < t.getLineCount()) {
        *pdwEOPRaw = b + c;
        *pdwEOPLines = h;
        *pbDetected = TRUE;
    }
    return TRUE;
}

// Converts the length from 1/300 inch to raw lines: 3300 at 600 sensor lines per inch is 6600.
DWORD MAINBOARD_VU50::RawMultiFeedLength() const {
    return m_pTimingTable->getMaxDocumentLength(1) * m_pTimingTable->getCISLinesPerInch() / 300;
}

// Looks for the page end, trims the line count to it, adjusts the line rate, reads the data and
// then judges sheet length and cover. The line counter moves only after all checks have passed.
// pbyBuffer must hold dwMaxLines raw lines.
BOOL MAINBOARD_VU50::SCAN_ReadCISRawData(BYTE* pbyBuffer, DWORD dwMaxLines, BATCH_STATUS_RECORD* pRecord) {
    const TimingTable& t = *m_pTimingTable;
    const VU50_SCANPARAMETER& p = m_VU50_ScanParameter;
    pRecord->bPageEnd = 0;
    pRecord->bEOPDetected = 0;
    pRecord->bMultiFeed = 0;
    // The end is looked for until it is found, then kept for the rest of the page. bEOPDetected is
    // therefore set in only one record per page, and the reader has to remember it.
    if (!m_bEOPKnown) {
        BOOL detected = FALSE;
        DWORD eopLines = 0, eopRaw = 0;
        STEP(SCAN_GetEOPStatus(&detected, &eopLines, &eopRaw));
        if (detected) {
            m_bEOPKnown = TRUE;
            m_dwEOPLines = eopLines;
            m_dwEOPRaw = eopRaw;
            const DWORD L = t.getNCISLinePerLine() ? t.getNCISLinePerLine() : 1;
            for (DWORD i = 0; i < 2; ++i) {
                // Each side's end comes earlier by its own delay: 2103 raw lines at 3 per image
                // line are 701 lines, less a delay of 50 gives 651. A delay longer than the page
                // gives 0.
                const DWORD delay = t.scaleByYRes(t.getPostFeedDelay(i));
                const DWORD lines = eopLines / L;
                pRecord->dwEOPLine[i] = lines > delay ? lines - delay : 0;
            }
            pRecord->bEOPDetected = 1;
        }
    }
    DWORD n = dwMaxLines;
    if (m_bEOPKnown) {
        // An end reported behind lines already read ends the page at once
        // instead of wrapping the remaining count.
        const DWORD left = m_dwEOPLines > m_dwRawLinesRead ? m_dwEOPLines - m_dwRawLinesRead : 0;
        // With the end at 2103, 2000 lines read and room for 192, the chunk shrinks to 103 and
        // closes the page. Equality also closes it, so no empty chunk has to follow.
        if (dwMaxLines >= left) {
            n = left;
            pRecord->bPageEnd = 1;
        }
    }
    if (t.getPermitADFScanType() == 0) {
        DWORD v = 0;
        STEP(ReadReg(R_VALIDWORD, &v));
        const uint64_t high = uint64_t(t.getBufferSize()) * 1024;
        // With a buffer size of 1000, high is 1024000: the reaction starts above 614400 and is
        // undone below 409600. Between the marks nothing changes, which avoids switching back and
        // forth. The test of high keeps the subtraction from wrapping in a small buffer.
        if (!m_bLineRateSlowed && high > kFlowLowWater && v > high - kFlowLowWater) {
            STEP(WriteReg(R_MAXWD, 0xFFFFFF));
            m_bLineRateSlowed = TRUE;
            m_bLineRateChanged = TRUE;
        } else if (m_bLineRateSlowed && v < kFlowLowWater) {
            // Chooses the smallest divisor of 1, 2 and 4 that brings the rate below q. For 5000
            // and q = 3000, half is 2500, so R_LINESEL is 1 and R_STEPSEL 2. If even a quarter is
            // not below q, both registers keep their values and a warning is logged.
            const double pps = t.getScanPPS();
            const double q = t.getBufferFullMaxPPS();
            if (pps < q) {
                STEP(WriteReg(R_LINESEL, 0));
                STEP(WriteReg(R_STEPSEL, 1));
            } else if (q > pps / 2) {
                STEP(WriteReg(R_LINESEL, 1));
                STEP(WriteReg(R_STEPSEL, 2));
            } else if (q > pps / 4) {
                STEP(WriteReg(R_LINESEL, 3));
                STEP(WriteReg(R_STEPSEL, 3));
            } else {
                DebugClass::LogToFile(
                    "[WARNING]at MAINBOARD_VU50::SCAN_ReadCISRawData(),m_pTimingTable->getScanPPS()/4>=BUFFER_FULL_MAX_PPS\n");
            }
            // Done in each of the cases above, including the warning: the limit set at high water
            // has to be replaced by the normal one.
            STEP(WriteReg(R_MAXWD, t.getMAXWD(t.getLineBytes() * (t.getLastChannel() + 1) * 2)));
            m_bLineRateSlowed = FALSE;
        }
    }
    if (n && !p_gl848->BulkReadData(0x10000000, pbyBuffer, n * t.getLineBytes())) return CopyASICError();
    if (!p.bFixedLineCount && !p.bMotorOffRead) {
        const DWORD limit = t.getScanLength(TRUE);
        // True for just the one chunk that passes the limit: with 6528 lines read, 192 more and a
        // limit of 6600 it holds; in the next chunk 6720 is already beyond it.
        const BOOL crosses = m_dwRawLinesRead < limit && limit <= m_dwRawLinesRead + n;
        // The unrounded end decides whether the sheet was too long. An end at 6599 is rounded up
        // to 6600 and would touch a limit of 6600, although the sheet itself is shorter.
        if (crosses && !(m_bEOPKnown && m_dwEOPRaw < limit)) {
            const DWORD port2 = GetPaperSensorSelect();
            // An over-long sheet counts as a multi-feed only when detection is on and the scan
            // should stop for it; otherwise, also when scanning goes on after multi-feeds, it is a
            // jam.
            if (p.bEnableMultiFeedDetection && !p.bContinueInMultiFeed) {
                if (m_pGLOBAL_INFORMATION) {
                    m_pGLOBAL_INFORMATION->bMultiFeedDetected = 1;
                    m_pGLOBAL_INFORMATION->dwMultiFeedSensorSelect = port2;
                }
                SetError(ErrPair::kMultiFeedContinue, kIntMultiFeed,
                         "at MAINBOARD_VU50::SCAN_ReadCISRawData(),if(m_VU50_ScanParameter.bEnableMultiFeedDetection&&(!m_VU50_ScanParameter.bContinueInMultiFeed))");
                return FALSE;
            }
            if (m_pGLOBAL_INFORMATION) {
                m_pGLOBAL_INFORMATION->bJamDetected = 1;
                m_pGLOBAL_INFORMATION->dwJamSensorSelect = port2;
            }
            SetError(ErrPair::kPaperJam, kIntPaperJam,
                     "at MAINBOARD_VU50::SCAN_ReadCISRawData(),if(m_VU50_ScanParameter.bEnableMultiFeedDetection&&(!m_VU50_ScanParameter.bContinueInMultiFeed))=>else");
            return FALSE;
        }
        // Here the scan continues, so the event is only marked in the record of the chunk that
        // crosses the length, and taken back if the sheet is known to end before it.
        if (p.bEnableMultiFeedDetection && p.bContinueInMultiFeed) {
            const DWORD M = RawMultiFeedLength();
            if (m_dwRawLinesRead < M && M <= m_dwRawLinesRead + n) pRecord->bMultiFeed = 1;
            if (m_bEOPKnown && m_dwEOPRaw < M) pRecord->bMultiFeed = 0;
        }
    }
    // Checked after the transfer, so a cover opened meanwhile fails the chunk even though its data
    // arrived.
    STEP(SCAN_CheckCover());
    // The next call already belongs to the next page of the batch, so counting and end detection
    // start afresh.
    if (pRecord->bPageEnd) {
        m_dwRawLinesRead = 0;
        m_bEOPKnown = FALSE;
        m_dwEOPLines = 0;
        m_dwEOPRaw = 0;
        m_bLineRateSlowed = FALSE;
    } else {
        m_dwRawLinesRead += n;
    }
    pRecord->dwLinesRead = n;
    return TRUE;
}

// ------------------------------------------------------------ window reads

// Side i's window part of one ordered line, appended to where the side's
// data are collected: the front block buffer, or the page buffer that keeps
// a duplex back side until the front has been read.
ImageBlockBuffer* MAINBOARD_VU50::SideImageBuffer(DWORD dwSide) const {
    return dwSide == 0 ? m_pBlockImageBuffer[0].get() : m_pPageImageBuffer1.get();
}

// For sides that were split as a whole line: copies just the window's part. At 3 bytes per pixel,
// a first pixel of 360 starts at byte 1080.
void MAINBOARD_VU50::EmitWindowLine(DWORD dwSide, const BYTE* pbyOrderedLine) {
    const SIDE_WINDOW& w = m_SideWindow[dwSide];
    const DWORD bpp = m_pTimingTable->getBytesPerPixel();
    ImageBlockBuffer* target = SideImageBuffer(dwSide);
    if (target) target->Append(pbyOrderedLine + size_t(bpp) * w.dwFirstPixel, bpp * w.dwWidth);
}

// Which sides take this line of the page, and where: straight into the
// side's collecting buffer when the side needs no whole line, so that the
// ordered pixels are written once.
BOOL MAINBOARD_VU50::ReserveWindowLine(const BOOL bWhole[2], BOOL bWanted[2], BYTE* pbyDirect[2]) {
    const DWORD bpp = m_pTimingTable->getBytesPerPixel();
    const DWORD counter = m_dwPageLineCounter;
    for (DWORD i = 0; i < m_pTimingTable->getSideCount(); ++i) {
        const SIDE_WINDOW& w = m_SideWindow[i];
        // Both window limits are inclusive. Once a side is done, it takes no more lines even if
        // its window goes on.
        bWanted[i] = !m_bSideDone[i] && counter >= w.dwFirstLine && counter <= w.dwLastLine;
        if (!bWanted[i] || bWhole[i]) continue;
        ImageBlockBuffer* target = SideImageBuffer(i);
        // This only reserves space; the line counts as stored after CommitWindowLine. pbyDirect
        // stays null for sides that do not want the line or are split whole, and the later steps
        // skip them by that.
        pbyDirect[i] = target ? target->AppendSpace(bpp * w.dwWidth) : nullptr;
        if (!pbyDirect[i]) {
            SetError(ErrPair::kInternal, kIntBufferFull, "at MAINBOARD_VU50::SCAN_ReadWindowImage(),if(block full)");
            return FALSE;
        }
    }
    return TRUE;
}

// The raw line's sensor lines into ordered side pixels: the whole line into
// the side's line buffer, or the window part into its reserved space.
void MAINBOARD_VU50::SplitRawLine(const BYTE* pbyRawImageLine, const BOOL bWhole[2], BYTE* const pbyDirect[2]) {
    const TimingTable& t = *m_pTimingTable;
    const DWORD L = t.getNCISLinePerLine(), S = t.getSideCount(), lineBytes = t.getLineBytes();
    const BOOL is16 = t.is16Bit(), color = t.isColor();
    const DWORD stride = color ? 3 : 1;
    const SegmentMap m = MapSegments(t.getCisStructure());
    for (DWORD i = 0; i < L; ++i) {
        const BYTE* raw = pbyRawImageLine + size_t(i) * lineBytes;
        const DWORD channel = color ? (i + 2) % 3 : 0;
        for (DWORD side = 0; side < S; ++side) {
            // Mirroring and tone tables apply to 8-bit data only; 16-bit samples pass through in
            // sensor order and unchanged.
            const BOOL mirror = is16 ? FALSE : t.getSensorSelect(side) != 0;
            const BOOL full = bWhole[side];
            if (!full && !pbyDirect[side]) continue;
            const BYTE* table = is16 ? nullptr : m_byGammaTable[side][channel];
            const DWORD first = full ? 0 : m_SideWindow[side].dwFirstPixel;
            const DWORD last = full ? m.width - 1 : m_SideWindow[side].dwLastPixel;
            if (is16) {
                WORD* out = reinterpret_cast<WORD*>(full ? m_pbyImageLineBuffer[side].get() : pbyDirect[side]);
                ExtractSide<WORD>(reinterpret_cast<const WORD*>(raw), m, S, side, stride, channel, mirror, first, last,
                                  out, nullptr);
            } else {
                BYTE* out = full ? m_pbyImageLineBuffer[side].get() : pbyDirect[side];
                ExtractSide<BYTE>(raw, m, S, side, stride, channel, mirror, first, last, out, table);
            }
        }
    }
}

// Must follow SplitRawLine with the same pointers, and the size must equal the one reserved in
// ReserveWindowLine.
void MAINBOARD_VU50::CommitWindowLine(BYTE* const pbyDirect[2]) {
    const DWORD bpp = m_pTimingTable->getBytesPerPixel();
    for (DWORD side = 0; side < m_pTimingTable->getSideCount(); ++side)
        if (pbyDirect[side]) SideImageBuffer(side)->CommitAppend(bpp * m_SideWindow[side].dwWidth);
}

// The whole lines the skew detector sees, one file per side and batch page.
void MAINBOARD_VU50::DumpSkewLines() {
    const TimingTable& t = *m_pTimingTable;
    const int index = int(m_dwBatchContinuation);
    const BOOL twoSides = t.getSideCount() == 2;
    // The first line of a page removes the dump left under the same index, so that old lines do
    // not mix with the new page.
    if (m_dwPageLineCounter == 0) {
        DeleteRawData("SkewRaw", index);
        if (twoSides) DeleteRawData("SkewRearRaw", index);
    }
    DumpRawData(m_pbyImageLineBuffer[0].get(), t.getRawLineBytes(), "SkewRaw", index);
    if (twoSides) DumpRawData(m_pbyImageLineBuffer[1].get(), t.getRawLineBytes(), "SkewRearRaw", index);
}

// The front's whole line to the skew detector; FALSE when the sheet is skewed.
BOOL MAINBOARD_VU50::FeedSkewDetector() {
    const TimingTable& t = *m_pTimingTable;
    // For 5000 pixels in 8-bit colour this is 15000 bytes.
    const DWORD bytes = m_SkewDetectParams.dwPixelsPerLine * (t.is16Bit() ? 2 : 1) * (t.isColor() ? 3 : 1);
    // Without a loaded library the result is 0, which counts as a straight sheet, so scanning goes
    // on.
    const int int_ret = m_bSkewLibraryLoaded && m_pSkewDetectLib
                            ? m_pSkewDetectLib->CallProcessScanBuffer(m_SkewDetectParams.hDetector,
                                                                      m_pbyImageLineBuffer[0].get(), bytes)
                            : 0;
    if (int_ret == TFSKEW_DETECTED) {
        SetError(ErrPair::kSkewed, kIntSkew, "at MAINBOARD_VU50::SCAN_ReadWindowImage(),if(int_ret==TFSKEW_DETECTED)");
        return FALSE;
    }
    if (int_ret != 0) {
        SetError(ErrPair::kInvalidParameter, kIntSkew,
                 "at MAINBOARD_VU50::SCAN_ReadWindowImage(),if(int_ret==TFSKEW_DETECTED)=>else");
        return FALSE;
    }
    return TRUE;
}

// A side is done at its page end, once known, or at the end of its window.
void MAINBOARD_VU50::AdvancePageLine() {
    const DWORD counter = m_dwPageLineCounter;
    for (DWORD side = 0; side < m_pTimingTable->getSideCount(); ++side) {
        if (m_bSideDone[side]) continue;
        if ((m_bEOPKnownReader && counter + 1 >= m_dwEOPLine[side]) || counter >= m_SideWindow[side].dwLastLine)
            m_bSideDone[side] = TRUE;
    }
    // The counter moves last because reserving, skew detection and the test above all refer to the
    // line just processed.
    ++m_dwPageLineCounter;
}

// Takes one raw image line through reserve, split, commit, skew check and advance. The front's
// window part is stored only after the skew check, so the line on which skew is detected is not
// added to the front data.
BOOL MAINBOARD_VU50::ProcessWindowLine(const BYTE* pbyRawImageLine, DWORD /*unused*/) {
    const BOOL skew = m_VU50_ScanParameter.bSkewDetect != 0;
    const BOOL dumps = skew && DebugClass::GetLevel() == kDebugLevelFile;
    // The skew detector takes the front's whole line and a dump the back's;
    // their window parts are copied out of those afterwards.
    const BOOL whole[2] = {skew, dumps && m_pTimingTable->getSideCount() == 2};
    BOOL wanted[2] = {FALSE, FALSE};
    BYTE* direct[2] = {nullptr, nullptr};
    if (!ReserveWindowLine(whole, wanted, direct)) return FALSE;
    SplitRawLine(pbyRawImageLine, whole, direct);
    CommitWindowLine(direct);
    if (skew) {
        if (dumps) DumpSkewLines();
        // The detector judges the sheet's edges as the front sensor sees
        // them. Before the front window starts (a duplex page begins when the
        // sheet reaches the back sensor) and after the front side has ended,
        // the front sensor sees only the empty path: edge points from those
        // lines would bend the fit into a skew the sheet does not have.
        const BOOL frontOnSheet = !m_bSideDone[0] && m_dwPageLineCounter >= m_SideWindow[0].dwFirstLine;
        if (frontOnSheet && !FeedSkewDetector()) return FALSE;
        if (wanted[0]) EmitWindowLine(0, m_pbyImageLineBuffer[0].get());
    }
    if (whole[1] && wanted[1]) EmitWindowLine(1, m_pbyImageLineBuffer[1].get());
    AdvancePageLine();
    return TRUE;
}

// Processes exactly one chunk and may wait for the batch thread to deliver it.
BOOL MAINBOARD_VU50::SCAN_ReadWindowImage(BOOL* pbPageEnd, BOOL* pbMultiFeed) {
    if (!m_pBatchScanThread || !m_pTimingTable || !m_pBlockImageBuffer[0] || !m_pPageImageBuffer1) {
        SetError(ErrPair::kInternal, kIntBatchRead, "at MAINBOARD_VU50::SCAN_ReadWindowImage(),if(m_pBatchScanThread==NULL)");
        return FALSE;
    }
    // Drops whatever the front block still holds, so it has to be drained before; SCAN_ReadWindow
    // calls this only when it is empty. The page buffer is not reset, as it gathers the back side
    // over all chunks.
    m_pBlockImageBuffer[0]->Reset();
    if (m_pBlockImageBuffer[1]) m_pBlockImageBuffer[1]->Reset();
    const BYTE* chunk = nullptr;
    DWORD lines = 0, eop[2] = {0, 0};
    BOOL pageEnd = FALSE, detected = FALSE, multiFeed = FALSE;
    if (!m_pBatchScanThread->GetChunk(&chunk, &lines, &pageEnd, eop, &detected, &multiFeed)) {
        CopyErrorFrom(*m_pBatchScanThread);
        return FALSE;
    }
    if (pbMultiFeed) *pbMultiFeed = multiFeed;
    if (pbPageEnd) *pbPageEnd = pageEnd;
    // Taken over before the lines are processed, so that AdvancePageLine can end a side within
    // this very chunk.
    if (detected) {
        m_dwEOPLine[0] = eop[0];
        m_dwEOPLine[1] = eop[1];
        m_bEOPKnownReader = TRUE;
    }
    const DWORD L = m_pTimingTable->getNCISLinePerLine();
    const DWORD imageLines = L ? lines / L : 0;
    const size_t imageLineBytes = size_t(L) * m_pTimingTable->getLineBytes();
    BOOL ok = TRUE;
    for (DWORD b = 0; b < imageLines && ok; ++b) ok = ProcessWindowLine(chunk + b * imageLineBytes, b);
    // The chunk pointer leads into the thread's ring, so the chunk is given back only after its
    // last use, and also when a line failed; otherwise its place would stay occupied.
    m_pBatchScanThread->ReleaseChunk();
    return ok;
}

// Delivers a page in two phases: the front first, chunk by chunk, then the back from the page
// buffer. Each phase ends with *pbPageComplete TRUE, and a call may return fewer bytes than
// requested. ResetPageState has to run before the next page.
BOOL MAINBOARD_VU50::SCAN_ReadWindow(BYTE* pbyData, DWORD dwRequested, DWORD* pdwReturned, BOOL* pbPageComplete,
                                     BOOL* pbMultiFeed) {
    DWORD returned = 0;
    BOOL complete = FALSE, multiFeed = FALSE;
    if (pdwReturned) *pdwReturned = 0;
    if (pbPageComplete) *pbPageComplete = FALSE;
    if (pbMultiFeed) *pbMultiFeed = FALSE;
    if ((dwRequested && !pbyData) || !m_pBlockImageBuffer[0] || !m_pPageImageBuffer1) {
        SetError(ErrPair::kInvalidParameter, kIntParameter, "at MAINBOARD_VU50::SCAN_ReadWindow(),if(pData==NULL)");
        return FALSE;
    }
    if (m_bFrontSideFinished) {
        m_pPageImageBuffer1->CopyOut(pbyData, dwRequested, &returned);
        if (pdwReturned) *pdwReturned = returned;
        if (pbPageComplete) *pbPageComplete = m_pPageImageBuffer1->IsEmpty();
        return TRUE;
    }
    ImageBlockBuffer* front = m_pBlockImageBuffer[0].get();
    while (returned < dwRequested) {
        if (!front->IsEmpty()) {
            front->CopyOut(pbyData, dwRequested, &returned);
            // The end is reported in the same call that takes the last bytes, even if they fill
            // the request exactly. An empty block with the side not yet done just means that the
            // next chunk is needed.
            if (front->IsEmpty() && m_bSideDone[0]) {
                complete = TRUE;
                break;
            }
            continue;
        }
        // The page may end before the window does; then the front is complete with fewer lines
        // than the window asked for.
        if (m_bSideDone[0] || m_bAllPageDataRead) {
            complete = TRUE;
            break;
        }
        BOOL pageEnd = FALSE, mf = FALSE;
        if (!SCAN_ReadWindowImage(&pageEnd, &mf)) {
            if (pdwReturned) *pdwReturned = returned;
            return FALSE;
        }
        if (mf) multiFeed = TRUE;
        if (pageEnd) m_bAllPageDataRead = TRUE;
    }
    if (complete) {
        // The front is finished but the sheet may not be: the remaining chunks are read now so
        // that the back side is complete in the page buffer before it is served. A failure here
        // still reports the front bytes already copied.
        while (!m_bAllPageDataRead) {
            BOOL pageEnd = FALSE, mf = FALSE;
            if (!SCAN_ReadWindowImage(&pageEnd, &mf)) {
                if (pdwReturned) *pdwReturned = returned;
                return FALSE;
            }
            if (mf) multiFeed = TRUE;
            if (pageEnd) m_bAllPageDataRead = TRUE;
        }
        m_bFrontSideFinished = TRUE;
    }
    if (pdwReturned) *pdwReturned = returned;
    if (pbPageComplete) *pbPageComplete = complete;
    if (pbMultiFeed) *pbMultiFeed = multiFeed;
    return TRUE;
}
