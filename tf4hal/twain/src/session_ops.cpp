// The session's triplets between enabling the source and ending transfers,
// and the image settings that are records rather than capabilities.
#include <tf4hal/TWAINSession.h>

namespace tf4hal {

// The answer carries the return code in its low half. Anything but success or check status puts
// the session back to state 4. The event handle is handed out even when enabling failed, but not
// after a sequence error.
TW_UINT32 CTWAINSession::EnableDS(HANDLE* event) {
    if (state_ != 4) return kTWSeqError;
    // A signal or message left from an earlier job would otherwise end the next wait in
    // WaitForTransferReady before the source is ready.
    ResetEvent(event_);
    lastMessage_ = 0;
    state_ = 5;
    TW_USERINTERFACE ui{FALSE, FALSE, parent_};
    TW_UINT32 r = Triplet(DG_CONTROL, DAT_USERINTERFACE, MSG_ENABLEDS, &ui);
    TW_UINT16 rc = static_cast<TW_UINT16>(r & 0xFFFF);
    if (rc != TWRC_SUCCESS && rc != TWRC_CHECKSTATUS) state_ = 4;
    if (event) *event = event_;
    return r;
}

// State 4 is taken before the source is asked and kept even if it refuses, so that CloseDS can
// still follow.
TW_UINT32 CTWAINSession::DisableDS() {
    if (state_ < 5) return kTWSeqError;
    state_ = 4;
    TW_USERINTERFACE ui{FALSE, FALSE, parent_};
    return Triplet(DG_CONTROL, DAT_USERINTERFACE, MSG_DISABLEDS, &ui);
}

// A return of 0 has two meanings, told apart by sourceEvent: the message was not the source's and
// still needs dispatching, or it was and there is nothing to report. A failure comes back as a
// composite code with sourceEvent false.
TW_UINT32 CTWAINSession::ProcessEvent(MSG* message, bool* sourceEvent) {
    *sourceEvent = false;
    if (state_ < 5) return kTWSeqError;
    TW_EVENT event{message, MSG_NULL};
    bool threw = false;
    TW_UINT16 rc = Call(&app_, DG_CONTROL, DAT_EVENT, MSG_PROCESSEVENT, &event, &threw);
    if (threw) return kTWBummer;
    if (rc == TWRC_NOTDSEVENT) return 0;
    if (rc == TWRC_DSEVENT) {
        *sourceEvent = true;
        // State 6 is what GetImageInfo and MemXfer require, so it must be set before the caller
        // acts on the returned message.
        if (event.TWMessage == MSG_XFERREADY) state_ = 6;
        return event.TWMessage;
    }
    return Compose(rc);
}

TW_UINT32 CTWAINSession::GetImageInfo(TW_IMAGEINFO* info) {
    if (state_ < 6) return kTWSeqError;
    *info = TW_IMAGEINFO{};
    return Triplet(DG_IMAGE, DAT_IMAGEINFO, MSG_GET, info);
}

// This query fits only state 7, after MemXfer has seen the end of the image; GetSourceImageInfo
// already answers from state 6.
TW_UINT32 CTWAINSession::GetExtImageInfo(TW_EXTIMAGEINFO* info) {
    if (state_ != 7) return kTWSeqError;
    return Triplet(DG_IMAGE, DAT_EXTIMAGEINFO, MSG_GET, info);
}

TW_UINT32 CTWAINSession::GetSourceImageInfo(TW_EXTIMAGEINFO* info) {
    if (state_ < 6) return kTWSeqError;
    return Triplet(DG_IMAGE, kDatSourceImageInfo, MSG_GET, info);
}

TW_UINT32 CTWAINSession::SetupMemXfer(TW_SETUPMEMXFER* setup) {
    if (state_ < 4 || state_ > 6) return kTWSeqError;
    *setup = TW_SETUPMEMXFER{};
    return Triplet(DG_CONTROL, DAT_SETUPMEMXFER, MSG_GET, setup);
}

TW_UINT32 CTWAINSession::MemXfer(TW_IMAGEMEMXFER* xfer) {
    if (state_ != 6 && state_ != 7) return kTWSeqError;
    TW_UINT32 r = Triplet(DG_IMAGE, DAT_IMAGEMEMXFER, MSG_GET, xfer);
    // Plain success means that more of the image follows, so the state moves only on the final
    // transfer.
    if (r == TWRC_XFERDONE) state_ = 7;
    return r;
}

// Any nonzero count means another image, including 0xFFFF, which TWAIN uses for an unknown number.
// More images leave state 6, none leaves state 5. If the source does not answer with success, the
// state stays 6 and morePending stays false.
TW_UINT32 CTWAINSession::EndXfer(bool* morePending) {
    if (morePending) *morePending = false;
    if (state_ < 5) return kTWSeqError;
    state_ = 6;
    TW_PENDINGXFERS pending{};
    TW_UINT32 r = Triplet(DG_CONTROL, DAT_PENDINGXFERS, MSG_ENDXFER, &pending);
    if (r == 0) {
        bool more = pending.Count != 0;
        state_ = more ? 6 : 5;
        if (morePending) *morePending = more;
    }
    return r;
}

TW_UINT32 CTWAINSession::ResetXfers() {
    if (state_ < 5) return kTWSeqError;
    state_ = 5;
    TW_PENDINGXFERS pending{};
    return Triplet(DG_CONTROL, DAT_PENDINGXFERS, MSG_RESET, &pending);
}

TW_UINT32 CTWAINSession::ResetAllCaps() {
    if (state_ != 4) return kTWSeqError;
    TW_CAPABILITY cap{CAP_SUPPORTEDCAPS, TWON_ENUMERATION, nullptr};
    return Triplet(DG_CONTROL, DAT_CAPABILITY, MSG_RESETALL, &cap);
}

// The number itself travels in the pointer argument; it is not an address to be read.
TW_UINT32 CTWAINSession::SendSourceValue(intptr_t value) {
    if (state_ < 4) return kTWSeqError;
    return Triplet(DG_CONTROL, DAT_USERINTERFACE, kMsgSourceValue, reinterpret_cast<TW_MEMREF>(value));
}

// The edges arrive in inches and are converted to unit_, the unit OpenDS read back from the
// source, so this depends on a completed open.
TW_UINT32 CTWAINSession::SetImageLayout(FixValue left, FixValue top, FixValue right, FixValue bottom,
                                        TW_UINT32 document, TW_UINT32 page, TW_UINT32 frame) {
    if (state_ != 4) return kTWSeqError;
    TW_IMAGELAYOUT layout{};
    layout.Frame.Left = InchesToUnit(left, unit_).ToFix32();
    layout.Frame.Top = InchesToUnit(top, unit_).ToFix32();
    layout.Frame.Right = InchesToUnit(right, unit_).ToFix32();
    layout.Frame.Bottom = InchesToUnit(bottom, unit_).ToFix32();
    layout.DocumentNumber = document;
    layout.PageNumber = page;
    layout.FrameNumber = frame;
    return Triplet(DG_IMAGE, DAT_IMAGELAYOUT, MSG_SET, &layout);
}

TW_UINT32 CTWAINSession::SetGrayResponse(const TW_ELEMENT8* elements) {
    if (state_ != 4) return kTWSeqError;
    return Triplet(DG_IMAGE, DAT_GRAYRESPONSE, MSG_SET, const_cast<TW_ELEMENT8*>(elements));
}

TW_UINT32 CTWAINSession::SetRGBResponse(const TW_ELEMENT8* elements) {
    if (state_ != 4) return kTWSeqError;
    return Triplet(DG_IMAGE, DAT_RGBRESPONSE, MSG_SET, const_cast<TW_ELEMENT8*>(elements));
}

}  // namespace tf4hal
