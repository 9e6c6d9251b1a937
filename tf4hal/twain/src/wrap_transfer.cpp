// Image transfer: enabling the source and waiting for its transfer-ready
// message, memory transfers into the caller's buffer, and ending or
// cancelling transfers.
#include <tf4hal/TWAINwrap.h>

#include <algorithm>

namespace tf4hal {
namespace {

#pragma pack(push, 2)
// The page-number-and-side query: two items where the record has room for one.
struct PageSideInfo {
    // ReadPageAndSide passes this struct as a TW_EXTIMAGEINFO, so the field order and the two-byte
    // packing must match that record.
    TW_UINT32 NumInfos;
    TW_INFO Info[2];
};
#pragma pack(pop)

PageSideInfo PageSideQuery() {
    PageSideInfo q{};
    q.NumInfos = 2;
    q.Info[0].InfoID = TWEI_PAGENUMBER;
    q.Info[1].InfoID = TWEI_PAGESIDE;
    return q;
}

// Rows are handled one at a time because they may end in padding: five 24-bit pixels take 15 bytes
// in a 16-byte row, so a swap running straight through the buffer would slip out of step after the
// first row. Bytes after the last whole row are left alone, and widthBytes must not be zero.
void SwapRedBlue(uint8_t* buffer, int32_t count, int32_t widthBytes, int32_t pixelBits) {
    const int32_t lines = count / widthBytes;
    for (int32_t line = 0; line < lines; ++line) {
        uint8_t* p = buffer + size_t(line) * widthBytes;
        if (pixelBits == 24) {
            for (int32_t g = 0; g < widthBytes / 3; ++g) std::swap(p[g * 3], p[g * 3 + 2]);
        } else {
            // 48 bits: three 16-bit samples a pixel. Red and blue trade
            // places as whole samples; swapping the bytes of 3-byte groups,
            // as for 24 bits, would tear each sample in two and mix the
            // halves of neighbouring samples.
            for (int32_t g = 0; g < widthBytes / 6; ++g) {
                // Bytes 0 and 1 trade with 4 and 5; the green sample in bytes 2 and 3 stays.
                std::swap(p[g * 6], p[g * 6 + 4]);
                std::swap(p[g * 6 + 1], p[g * 6 + 5]);
            }
        }
    }
}

}  // namespace

// The flag picks the query that the session's state allows: before the transfer the source's own,
// afterwards the standard one, which needs state 7. If the query fails, the record keeps its
// values, including the side Start worked out.
void CTWAINwrap::ReadPageAndSide(CTWAINSession* session, _TFSCANINFO* pinfo, bool afterTransfer) {
    PageSideInfo q = PageSideQuery();
    auto* record = reinterpret_cast<TW_EXTIMAGEINFO*>(&q);
    TW_UINT32 r = afterTransfer ? session->GetExtImageInfo(record) : session->GetSourceImageInfo(record);
    if (r != 0) return;
    pinfo->PagesScanned = static_cast<int32_t>(q.Info[0].Item);
    pinfo->ActiveSide = q.Info[1].Item == TWCS_BOTTOM ? 1 : 0;
}

// Pumps the thread's messages until the source says a transfer is ready.
// Only time without messages counts against the idle budget.
_TFSTATUS CTWAINwrap::WaitForTransferReady(CTWAINSession* session) {
    DWORD idle = 0;
    bool quit = false;
    WPARAM quitCode = 0;
    _TFSTATUS result = TFHARDWARE_STATUS_OK;
    for (;;) {
        MSG msg;
        if (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
            // PeekMessageW has taken the quit request off the queue, so its code is kept and
            // posted again after the loop.
            if (msg.message == WM_QUIT) {
                quit = true;
                quitCode = msg.wParam;
                break;
            }
            bool sourceEvent = false;
            // The source sees each message first. One that it claims must not be dispatched again
            // by the host.
            TW_UINT32 r = session->ProcessEvent(&msg, &sourceEvent);
            if (!sourceEvent) {
                TranslateMessage(&msg);
                DispatchMessageW(&msg);
            }
            // A transfer-ready message ends the loop here, with the session already in state 6.
            if (r != 0) break;
        } else {
            TFSleep(kIdleStepMs);
            idle += kIdleStepMs;
            if (idle > kIdleBudgetMs) {
                result = TFHARDWARE_STATUS_USERCANCEL;
                break;
            }
        }
        // The zero timeout makes this a poll, so that messages keep flowing. It catches a source
        // that signals through the event instead of the message queue; the last message must then
        // be transfer-ready, or the wait counts as cancelled.
        DWORD wait = WaitForSingleObject(session->Event(), 0);
        if (wait == WAIT_TIMEOUT) continue;
        if (wait != WAIT_OBJECT_0 || session->LastMessage() != MSG_XFERREADY) result = TFHARDWARE_STATUS_USERCANCEL;
        break;
    }
    // The host's own loop must still see its quit request.
    if (quit) PostQuitMessage(static_cast<int>(quitCode));
    return result;
}

// Only the first page of a job enables the source. Finish leaves jobActive_ set while images are
// pending, so later pages go straight to the image information. If enabling or waiting fails, the
// flag stays set until Finish, Cancel or Close ends the job.
_TFSTATUS CTWAINwrap::Start(_TFSCANINFO* pinfo) {
    CTWAINSession* session = Session();
    if (!session || !pinfo) return TFHARDWARE_STATUS_FAIL;
    if (!jobActive_) {
        TW_UINT32 r = session->SendSourceValue(static_cast<intptr_t>(pinfo->ScanDirection));
        if (r == kTWBummer) return CloseAfterFailure(session);
        jobActive_ = 1;
        r = session->EnableDS(nullptr);
        _TFSTATUS enabled = MapTWAINStatus(r);
        if (TFStatusIsError(enabled)) return enabled;
        if (r == 0) {
            _TFSTATUS ready = WaitForTransferReady(session);
            if (ready != TFHARDWARE_STATUS_OK) return ready;
        }
        TW_SETUPMEMXFER setup;
        session->SetupMemXfer(&setup);
        jobActive_ = 1;
    }
    TW_IMAGEINFO info;
    _TFSTATUS status = MapTWAINStatus(session->GetImageInfo(&info));
    if (status == TFHARDWARE_STATUS_OK) {
        // Bits are rounded up to bytes and then to a multiple of four: 1700 pixels of 1 bit give
        // 213 bytes, padded to 216.
        pinfo->WidthBytes = ((info.BitsPerPixel * info.ImageWidth + 7) / 8 + 3) / 4 * 4;
        pinfo->WidthPixels = info.ImageWidth;
        pinfo->Lines = info.ImageLength;
        pinfo->PixelBits = info.BitsPerPixel;
        if (info.PixelType == TWPT_BW)
            pinfo->DataType = TFSCANMODE_BITONAL;
        else if (info.PixelType == TWPT_GRAY)
            pinfo->DataType = info.BitsPerPixel <= 8 ? TFSCANMODE_GREY : TFSCANMODE_GREY16;
        else if (info.PixelType == TWPT_RGB)
            pinfo->DataType = info.BitsPerPixel <= 24 ? TFSCANMODE_COLOR : TFSCANMODE_COLOR48;
    }
    pinfo->LinesScanned = 0;
    // Sides are taken to alternate from the second page on. This is a fallback, overwritten when
    // the source answers the query that follows.
    if (pinfo->PagesScanned != 0 && pinfo->Duplex != 0) pinfo->ActiveSide ^= 1;
    ReadPageAndSide(session, pinfo, false);
    bytesRead_ = 0;
    // The product is formed in 64 bits, since lines times row bytes can exceed 32. A total of zero
    // or beyond 32 bits becomes 0, which makes Read report the end of the image at once.
    int64_t expected = int64_t(pinfo->Lines) * pinfo->WidthBytes;
    bytesExpected_ = expected > 0 && expected <= 0xFFFFFFFF ? static_cast<uint32_t>(expected) : 0;
    return status;
}

int32_t CTWAINwrap::Read(_TFSCANINFO* pinfo, uint8_t* buffer, int32_t size, _TFSTATUS* status, bool* endOfImage) {
    *endOfImage = false;
    CTWAINSession* session = Session();
    if (!session || !pinfo) {
        *status = TFHARDWARE_STATUS_FAIL;
        return 0;
    }
    // No source call is made here, and the caller's status is left as it was.
    if (bytesRead_ >= bytesExpected_) {
        *endOfImage = true;
        return 0;
    }
    // A record or buffer that cannot describe a transfer reaches no source.
    const int32_t widthBytes = pinfo->WidthBytes;
    if (widthBytes <= 0 || size < 0 || (!buffer && size > 0)) {
        *status = lastReadStatus_ = TFHARDWARE_STATUS_FAIL;
        return 0;
    }
    TW_IMAGEMEMXFER xfer{};
    xfer.Memory.Flags = TWMF_APPOWNS | TWMF_POINTER;
    // Only whole rows are requested: a 64000-byte buffer with 216-byte rows gives 296 rows, or
    // 63936 bytes.
    xfer.Memory.Length = static_cast<TW_UINT32>(size / widthBytes * widthBytes);
    xfer.Memory.TheMem = buffer;
    TW_UINT32 r = session->MemXfer(&xfer);
    _TFSTATUS st = MapTWAINStatus(r);
    // Packed record: its fields are read by value.
    const TW_UINT32 written = xfer.BytesWritten, asked = xfer.Memory.Length;
    bytesRead_ += written;
    // The caller is never told of more bytes than were requested, whatever the source reports.
    int32_t count = static_cast<int32_t>(std::min(written, asked));
    if (TFStatusIsError(st)) {
        count = 0;
    } else if ((pinfo->Compression & 0xFFFF) != 1 && (pinfo->PixelBits == 24 || pinfo->PixelBits == 48)) {
        // Only uncompressed 24-bit and 48-bit data is swapped; in a compressed stream these bytes
        // are not pixels.
        SwapRedBlue(buffer, count, widthBytes, pinfo->PixelBits);
    }
    // This must come before bytesRead_ is raised to the expected total below, or a short image
    // would report rows that never arrived.
    pinfo->LinesScanned = static_cast<int32_t>(bytesRead_ / static_cast<uint32_t>(widthBytes));
    if (r == TWRC_XFERDONE) {
        // The source's word ends the image even if fewer bytes came than expected, and the next
        // Read then stops at its first check.
        bytesRead_ = bytesExpected_;
        *endOfImage = true;
        ReadPageAndSide(session, pinfo, true);
    }
    // Finish reads this to decide whether the job ended well.
    lastReadStatus_ = st;
    *status = st;
    return count;
}

// While images are pending and the transfer ended well, the job stays open and the source enabled,
// ready for the next Start. Otherwise the job ends and the source is disabled, even when the
// status is an error.
_TFSTATUS CTWAINwrap::Finish(_TFSCANINFO* pinfo) {
    CTWAINSession* session = Session();
    if (!session || !pinfo) return TFHARDWARE_STATUS_FAIL;
    if (pinfo->ScanDirection > 100) {
        if (session->SendSourceValue(static_cast<intptr_t>(pinfo->ScanDirection)) == kTWBummer)
            return CloseAfterFailure(session);
    }
    bool more = false;
    _TFSTATUS status = MapTWAINStatus(session->EndXfer(&more));
    morePending_ = more;
    if (more && status == TFHARDWARE_STATUS_OK) return TFHARDWARE_STATUS_OK;
    jobActive_ = 0;
    // After a failed page the flag is not set here, so GetADFStatus can ask the feeder again.
    if (status == TFHARDWARE_STATUS_OK && lastReadStatus_ == TFHARDWARE_STATUS_OK) noMorePages_ = 1;
    session->DisableDS();
    return status;
}

// The source stays open; only the job is brought down, and the results of the steps are ignored.
// Setting noMorePages_ makes GetADFStatus report an empty feeder without asking the source.
_TFSTATUS CTWAINwrap::Cancel() {
    CTWAINSession* session = Session();
    if (!session) return TFHARDWARE_STATUS_FAIL;
    session->EndXfer(nullptr);
    session->ResetXfers();
    session->DisableDS();
    jobActive_ = 0;
    morePending_ = 0;
    noMorePages_ = 1;
    return TFHARDWARE_STATUS_OK;
}

}  // namespace tf4hal
