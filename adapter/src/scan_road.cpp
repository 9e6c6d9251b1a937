// The device object's scan road: a job is prepared at the first read, then
// each read hands out one chunk of one side image with its metadata and the
// boundary it reached; the end of a side, a page and the job is decided here.
#include "kirn_merak_oem_lld.h"
#include "merak_oem.h"

#include <algorithm>
#include <cstring>
#include <new>

namespace {
// Session boundaries a read reports.
constexpr DWORD kBoundaryBand = 1;
constexpr DWORD kBoundaryImage = 2;
constexpr DWORD kBoundaryPage = 3;
constexpr DWORD kBoundarySession = 6;

constexpr BYTE kMethodFlatbed = 0;
constexpr BYTE kMethodDuplex = 4;
constexpr BYTE kMethodBackOnly = 5;

// An adapter code on its way out of the scan road.
struct Thrown {
    DWORD code;
};
[[noreturn]] void Throw(DWORD code) { throw Thrown{code}; }

// Gates both TuneScanLength calls in PrepareOrThrow; without this ability bit neither overscan
// length is sent.
bool OverscanSupported() { return (ProcessRecords::Instance().Ability().dw118 & 0x80) != 0; }
}  // namespace

// Checks the lock state, the engine and the window in that order, then lets ReadOrThrow do the
// work. Failures raised inside it arrive as Thrown and are turned into a return code here, so no
// exception leaves the method. Returns go through result_ because the trace object was given that
// variable.
DWORD CKirnMerakOEMLLD::Read(BYTE* buffer, size_t* size, BSTR* meta, DWORD* boundary) {
    DWORD result_ = LLD_ERR_NONE;
    LLD_TRACE(L"Read", result_, L"pbyBufferOut = 0x%X, pstActualSizeOut = 0x%X, pstrMetaOut = 0x%X, pdwBoundary = 0x%X",
              unsigned(uintptr_t(buffer)), unsigned(uintptr_t(size)), unsigned(uintptr_t(meta)),
              unsigned(uintptr_t(boundary)));
    // What the call hands back, read when it returns; the metadata text is
    // only formatted while the data feature traces.
    if (trace_ && buffer && size && meta && boundary)
        trace_->AddOutputParams(L"*pbyBufferOut = %d", static_cast<void*>(buffer), FT_BYTE,
                                L"*pstActualSizeOut = %d", static_cast<void*>(size), FT_PTR,
                                L"*pstrMetaOut = \r\n%s\r\n", static_cast<void*>(meta), FT_WSZ,
                                L"*pdwBoundary = %d", static_cast<void*>(boundary), FT_DWORD, nullptr);
    // Cleared before the first early return, so a caller that frees the text after a failed read
    // never sees a stale pointer.
    if (meta) *meta = nullptr;
    if (m_ulStatus < LLD_STATE_LOCKED) {
        LogError(L"Read", L"Read failed because m_ulStatus is %d", int(m_ulStatus));
        return result_ = LLD_ERR_WRONG_SEQUENCE;
    }
    CMerakOEM& binding = MerakOEM();
    if (!binding.IsLoaded()) {
        // The engine went away (another thread released it) before this
        // read: nothing was read, and a job under way is lost with it.
        const DWORD last = binding.GetLastErr();
        if (size) *size = 0;
        // Only a job under way is reset to the locked state. With the boundary already at the
        // session end, m_ulStatus keeps its value.
        if (m_dwBoundaryState != kBoundarySession) {
            m_dwBoundaryState = kBoundarySession;
            m_dwPagesFed = 0;
            m_ulStatus = LLD_STATE_LOCKED;
        }
        if (boundary) *boundary = m_dwBoundaryState;
        return result_ = (last == LLD_ERR_PAPER_JAM || last == LLD_ERR_COVER_OPEN) ? last : LLD_ERR_CONNECT_FAILED;
    }
    SCANPARAMETER window{};
    // Without a scan window from the settings there is nothing to scan.
    if (!m_Settings->GetWindowDescription(window)) return result_ = LLD_ERR_UNIMPLEMENTED;
    bool duplex = window.ScanMethod == kMethodDuplex;
    DWORD result = LLD_ERR_NONE;
    try {
        result = ReadOrThrow(buffer, size, meta, window, duplex);
    } catch (const Thrown& t) {
        // A thrown code ends the whole job: the boundary goes to session, which makes the next
        // Read prepare from scratch, and the size becomes 0 so that no partial chunk is taken for
        // data.
        result = t.code;
        m_dwBoundaryState = kBoundarySession;
        m_dwPagesFed = 0;
        if (size) *size = 0;
        if (meta && *meta) {
            SysFreeString(*meta);
            *meta = nullptr;
        }
        // Lamp warm-up gets its own state, so the caller can tell waiting from a real failure;
        // other codes fall back to locked.
        m_ulStatus = result == LLD_ERR_LAMP_WARMING_UP ? LLD_STATE_WARMING_UP : LLD_STATE_LOCKED;
        EndJobAfterError();
    }
    // Written after failures too, so the caller sees the session boundary together with the error
    // code.
    if (boundary) *boundary = m_dwBoundaryState;
    return result_ = result;
}

// Closes the engine job after a failed read. If the job will not close, the engine library is
// reloaded, and the reinitialise mark is cleared afterwards so that the next PrepareOrThrow does
// not reload it a second time.
void CKirnMerakOEMLLD::EndJobAfterError() {
    CMerakOEM& binding = MerakOEM();
    binding.ClearPageEndMark();
    Sleep(1000);
    if (binding.JobOpen() && !binding.EndScanJob()) {
        binding.UpdateLastError();
        binding.RequestReload();
        binding.LoadLLD(m_strDevicePath, m_strDriverFileName, m_dwVendorId, m_dwProductId, m_bHandleMode,
                        m_bSeparateBackGamma, true);
        binding.ClearReinitialise();
    }
}

// Prepares a job if none is under way, reads one chunk, decides the boundary, builds the metadata
// and only then advances the counters. window and duplex are references because preparing can
// change the source, and the caller's first copy would then describe the wrong one.
DWORD CKirnMerakOEMLLD::ReadOrThrow(BYTE* buffer, size_t* size, BSTR* meta, SCANPARAMETER& window, bool& duplex) {
    CMerakOEM& binding = MerakOEM();
    // The session boundary doubles as the mark for no job under way, so this branch runs on the
    // first read of each job.
    if (m_dwBoundaryState == kBoundarySession) {
        m_nImageNumber = 1;
        m_nPageNumber = 1;
        m_nTrayPages = 0;
        const DWORD prepared = PrepareScan();
        if (prepared != LLD_ERR_NONE) {
            LogError(L"Read", L"Read failed because PrepareScan() failed");
            Throw(prepared);
        }
        // Fetched again because PrepareScan may have switched to the second source, whose method
        // and line width can differ.
        if (!m_Settings->GetWindowDescription(window)) Throw(LLD_ERR_UNRESPONSIVE);
        duplex = window.ScanMethod == kMethodDuplex;
        m_bSidesSwapped = m_bTrayFeed && duplex;
    }
    // Line counts restart only on a new page. After a band the side is unfinished, and after an
    // image boundary the back side of the same page follows, its count still 0 from the page
    // start.
    if (m_dwBoundaryState != kBoundaryBand && m_dwBoundaryState != kBoundaryImage) {
        m_dwFrontLines = m_dwBackLines = 0;
        // The starting side is chosen once per job. Later pages rely on the toggle at the end of
        // this method, which leaves a back-only job on the back side.
        if (m_dwBoundaryState == kBoundarySession) m_bBackSideActive = window.ScanMethod == kMethodBackOnly;
    }
    const DWORD limit = window.ScanMode < 3 ? m_dwOtherReadLimit : m_dwColorReadLimit;
    // The smaller of the caller's room and the limit: room for 100000 bytes with a limit of 65536
    // asks for 65536. A null size asks for 0 bytes.
    const DWORD wanted = DWORD(std::min<size_t>(size ? *size : 0, limit));
    DWORD delivered = 0;
    bool endOfImage = false;
    // Bound to the side being read now. The reference stays on that counter when m_bBackSideActive
    // flips further down, which the final empty-image test depends on.
    DWORD& sideLines = m_bBackSideActive ? m_dwBackLines : m_dwFrontLines;
    if (!buffer || !binding.ReadImageData(buffer, wanted, delivered, &sideLines, endOfImage)) {
        LogError(L"Read", L"Read failed because ReadImageData() failed");
        Throw(buffer ? binding.GetLastErr() : DWORD(LLD_ERR_INVALID_PARAMETER));
    }
    if (size) *size = delivered;
    m_ulStatus = LLD_STATE_SCANNING;

    // A duplex page runs through band (1) while data remains, image (2) when the front ends, then
    // page (3) or session (6) when the back ends. A one-sided page skips the image boundary.
    if (!endOfImage) {
        m_dwBoundaryState = kBoundaryBand;
    } else if (duplex && !m_bBackSideActive) {
        m_dwBoundaryState = kBoundaryImage;
    } else {
        if (m_bTrayFeed) ++m_nTrayPages;
        m_dwBoundaryState = kBoundaryPage;
        ++m_dwPagesFed;
        const bool second = m_Settings->HasSecondSource();
        // Without continuous feed, the job ends with this page unless it came from the tray and a
        // second source exists; that case goes on to the paper check, as continuous feed does.
        if ((!second || !m_bTrayFeed) && !(window.AdapterFlags & kAdapterContinuousFeed)) {
            m_dwBoundaryState = kBoundarySession;
            m_ulStatus = LLD_STATE_LOCKED;
            m_dwPagesFed = 0;
            if (second && !m_bTrayFeed) {
                BYTE status = 0;
                binding.MediaCheck(status);
            }
            if (binding.JobOpen() && !binding.EndScanJob()) {
                binding.UpdateLastError();
                LogError(L"Read", L"Read() failed because EndScanJob() failed");
                binding.RequestReload();
                binding.LoadLLD(m_strDevicePath, m_strDriverFileName, m_dwVendorId, m_dwProductId, m_bHandleMode,
                                m_bSeparateBackGamma, true);
                Throw(binding.GetLastErr());
            }
        } else {
            // Stays true for the flatbed method, which asks no paper sensor, so such a page
            // reports a page boundary.
            bool paper = true;
            if (window.ScanMethod != kMethodFlatbed) {
                BYTE status = 0;
                if (!binding.MediaCheck(status)) {
                    LogError(L"Read", L"Read() failed because MediaCheck() failed");
                    Throw(binding.GetLastErr());
                }
                paper = (status & 1) != 0;
            }
            if (!paper) {
                m_dwBoundaryState = kBoundarySession;
                m_ulStatus = LLD_STATE_LOCKED;
                // Out of paper. A job not fed from the tray, or one on a scanner with feeder and
                // flatbed, ends here. Otherwise the front-slot sheet is done and the feeder may
                // hold more, so preparation is tried again.
                if (!m_bTrayFeed || m_Settings->HasADFAndFlatbed()) {
                    m_dwPagesFed = 0;
                } else {
                    Sleep(1000);
                    // m_dwPagesFed is above 0 by now, so PrepareOrThrow cannot choose the front
                    // slot again and moves on to the feeder. Success restores the page boundary,
                    // and the next Read continues without preparing; no paper is a normal end of
                    // session, and other codes are thrown.
                    const DWORD next = PrepareScan();
                    if (next == LLD_ERR_NONE) {
                        m_dwBoundaryState = kBoundaryPage;
                        m_ulStatus = LLD_STATE_SCANNING;
                    } else if (next == LLD_ERR_NO_PAPER) {
                        m_dwPagesFed = 0;
                    } else {
                        Throw(next);
                    }
                }
            }
        }
    }

    // Whole lines in this chunk: 51000 bytes at 2550 per line give 20. The test avoids dividing by
    // zero when the window has no line width.
    const DWORD lines = window.BytesPerLine ? delivered / window.BytesPerLine : 0;
    BSTR document = nullptr;
    if (!GenerateMetaData(window, lines, endOfImage, &document, m_Settings->GetDocumentSourceID())) {
        LogError(L"Read", L"Read failed because GenerateMetaData() failed");
        Throw(LLD_ERR_UNRESPONSIVE);
    }
    // The object keeps its own copy, while the generated string passes to the caller through meta
    // or is freed when the caller wants none.
    if (m_bstrLastMetadata) SysFreeString(m_bstrLastMetadata);
    m_bstrLastMetadata = SysAllocString(document);
    if (meta)
        *meta = document;
    else
        SysFreeString(document);

    const DWORD sideCount = sideLines;
    // Advanced only after the metadata is generated. In duplex, the first front end moves the
    // image from 1 to 2 and keeps page 1; the back end moves them to 3 and 2 and returns to the
    // front side.
    if (endOfImage) {
        ++m_nImageNumber;
        if (!duplex || m_bBackSideActive) ++m_nPageNumber;
        // The swap covers only the first sheet, the one from the tray, and ends with its back
        // side.
        if (m_bBackSideActive) m_bSidesSwapped = false;
        if (duplex) m_bBackSideActive = !m_bBackSideActive;
    }
    // A side that ended without a single line or byte is reported by a code of its own. It is
    // returned, not thrown, so the job is not torn down.
    if (sideCount == 0 && endOfImage && delivered == 0)
        return m_dwBoundaryState == kBoundarySession ? LLD_ERR_END_OF_SESSION : LLD_ERR_END_OF_IMAGE;
    return LLD_ERR_NONE;
}

// Turns a thrown code into a return value, since ReadOrThrow treats a missing sheet as an error at
// the start of a job but as a normal end between pages.
DWORD CKirnMerakOEMLLD::PrepareScan() {
    DWORD result_ = LLD_ERR_NONE;
    LLD_TRACE(L"PrepareScan", result_);
    try {
        PrepareOrThrow();
    } catch (const Thrown& t) {
        return result_ = t.code;
    }
    return result_ = LLD_ERR_NONE;
}

// Order matters: the engine and job come first, then the source is picked from the paper sensors,
// then the window is sent, and gamma tables, overscan lengths and background follow for that
// window.
void CKirnMerakOEMLLD::PrepareOrThrow() {
    CMerakOEM& binding = MerakOEM();
    if (binding.ReinitialiseNeeded()) {
        binding.RequestReload();
        binding.LoadLLD(m_strDevicePath, m_strDriverFileName, m_dwVendorId, m_dwProductId, m_bHandleMode,
                        m_bSeparateBackGamma, true);
    }
    binding.ClearPageStarted();
    binding.ClearPageEndMark();
    // A job still open, as when moving from the front slot to the feeder, is reused.
    if (!binding.JobOpen() && !binding.StartScanJob()) {
        Sleep(2500);
        binding.UpdateLastError();
        // Saved before the forced EndScanJob and put back after it, so the reported error is the
        // one from the failed start.
        const DWORD error = binding.GetLastErr();
        binding.EndScanJob(true);
        binding.SetLastErr(error);
        LogError(L"PrepareScan", L"PrepareScan failed because StartScanJob() failed");
        Throw(error);
    }
    // Selection begins at the first source each time; a choice left from an earlier job would
    // otherwise supply the window.
    m_Settings->SetUseSecondSource(false);
    SCANPARAMETER window{};
    if (!m_Settings->GetWindowDescription(window)) Throw(LLD_ERR_UNRESPONSIVE);
    bool duplex = window.ScanMethod == kMethodDuplex;
    const bool adfAndFlatbed = m_Settings->HasADFAndFlatbed();
    const bool second = m_Settings->HasSecondSource();
    if (window.ScanMethod != kMethodFlatbed) {
        BYTE status = 0;
        if (!binding.MediaCheck(status)) {
            LogError(L"PrepareScan", L"PrepareScan failed because MediaCheck() failed");
            Throw(binding.GetLastErr());
        }
        if (adfAndFlatbed) {
            m_bTrayFeed = (status & 1) != 0;
        } else {
            // A sheet waits in the front-feed slot.
            m_bTrayFeed = (status & 0x30) == 0x20 && m_dwPagesFed == 0;
        }
        // An empty feeder is acceptable when a flatbed can take over as second source, or when a
        // sheet waits in the front slot.
        if (!(status & 1) && !(adfAndFlatbed && second)) {
            LogError(L"PrepareScan", L"PrepareScan failed because ADF is empty");
            if (!m_bTrayFeed) {
                m_dwPagesFed = 0;
                Throw(LLD_ERR_NO_PAPER);
            }
        }
    }
    if (second && !m_bTrayFeed) {
        m_Settings->SetUseSecondSource(true);
        if (!m_Settings->GetWindowDescription(window)) Throw(LLD_ERR_UNRESPONSIVE);
        duplex = window.ScanMethod == kMethodDuplex;
    }
    // The front slot takes one sheet, so continuous feed is off. For one-sided scans method 1
    // becomes 5 and others become 1, the counterpart of m_bSidesSwapped in duplex. Only this local
    // copy changes; ReadOrThrow fetches its own window from the settings.
    if (m_bTrayFeed && !adfAndFlatbed) {
        window.ContinuousFeed = 0;
        if (duplex) {
            window.Sides = 2;
        } else {
            window.Sides = 1;
            window.ScanMethod = window.ScanMethod == 1 ? kMethodBackOnly : 1;
        }
    } else if (window.AdapterFlags & kAdapterContinuousFeed) {
        window.ContinuousFeed = 1;
        window.Sides = 0;
    } else {
        window.ContinuousFeed = 0;
        window.Sides = duplex ? 2 : 1;
    }
    window.BackgroundLines = BYTE(m_dwBackgroundLines);
    ApplySkewSettings(&window);
    ApplyEjectSetting(&window);
    if (!binding.SetWindow(window)) {
        LogError(L"PrepareScan", L"PrepareScan failed because SetWindow() failed");
        Throw(binding.GetLastErr());
    }
    for (int side = 0; side < (duplex ? 2 : 1); ++side) {
        BYTE *red = nullptr, *green = nullptr, *blue = nullptr;
        WORD tableSize = 0;
        m_Settings->GetGammaTable(&red, &green, &blue, &tableSize, side == 0);
        // Missing tables set an error code first, so both failures can leave through the same
        // Throw.
        if (!red || !binding.SendGammaTables(red, green, blue, tableSize, side == 0)) {
            if (!red) binding.SetLastErr(LLD_ERR_UNRESPONSIVE);
            LogError(L"PrepareScan", L"PrepareScan failed because SendGammaTables() failed");
            Throw(binding.GetLastErr());
        }
    }
    // Both ends are sent whenever overscan is supported, with 0 lines for an end whose flag or
    // line count is unset.
    if (OverscanSupported()) {
        const DWORD top =
            (window.AdapterFlags & kAdapterOverscanTop) && window.TopOverscanLines ? m_Settings->OverscanTop() : 0;
        if (!binding.TuneScanLength(top, 0)) {
            binding.UpdateLastError();
            LogError(L"PrepareScan", L"PrepareScan failed because SendTruncLen(false) failed");
            Throw(binding.GetLastErr());
        }
        const DWORD bottom = (window.AdapterFlags & kAdapterOverscanBottom) && window.BottomOverscanLines
                                 ? m_Settings->OverscanBottom()
                                 : 0;
        if (!binding.TuneScanLength(bottom, 1)) {
            binding.UpdateLastError();
            LogError(L"PrepareScan", L"PrepareScan failed because SendTruncLen(true) failed");
            Throw(binding.GetLastErr());
        }
    }
    // Room for each scanned side: 8 lines of 2550 bytes in duplex make 40800.
    DWORD length = DWORD(window.BackgroundLines) * window.BytesPerLine * (duplex ? 2 : 1);
    if (length != 0) {
        delete[] m_pBackground;
        m_dwBackgroundLength = length;
        // Zeroed: a shorter raster from the engine must not hand out old heap.
        m_pBackground = new (std::nothrow) BYTE[length]();
        // The length returns to 0 with the null pointer, so the two members never disagree.
        if (!m_pBackground) {
            m_dwBackgroundLength = 0;
            LogError(L"PrepareScan", L"ReadBackground failed because malloc(%d) failed", int(length));
            Throw(LLD_ERR_OUT_OF_MEMORY);
        }
        // The local length is passed, so a shorter count written back leaves m_dwBackgroundLength
        // at the allocated size.
        const DWORD read = ReadBackground(m_pBackground, &length);
        if (read != LLD_ERR_NONE) {
            LogError(L"PrepareScan", L"PrepareScan failed because ReadBackground() failed");
            Throw(read);
        }
    }
}

// The window is that of the source PrepareOrThrow has just chosen. A flatbed gets a constant fill
// over the full length; other methods take the raster from the engine.
DWORD CKirnMerakOEMLLD::ReadBackground(BYTE* buffer, DWORD* length) {
    SCANPARAMETER window{};
    if (!m_Settings->GetWindowDescription(window)) return LLD_ERR_UNRESPONSIVE;
    if (window.ScanMethod == kMethodFlatbed) {
        std::memset(buffer, m_byBackgroundFill, *length);
        return LLD_ERR_NONE;
    }
    CMerakOEM& binding = MerakOEM();
    if (!binding.GetBackground(buffer, length)) {
        LogError(L"ReadBackground", L"ReadBackground failed");
        return binding.GetLastErr();
    }
    return LLD_ERR_NONE;
}
