// The stand-in source's images: image information, the page number and side,
// memory transfers in whole lines, and the pending-transfer count.
#include "source.h"

#include <algorithm>
#include <cstring>

namespace twainds {
namespace {

constexpr TW_UINT16 kDatSourceImageInfo = DAT_CUSTOMBASE + 1;

TW_UINT16 Fail(Source& s, TW_UINT16 condition) {
    s.condition = condition;
    return TWRC_FAILURE;
}

TW_UINT16 PageAndSide(Source& s, TW_EXTIMAGEINFO* info) {
    if (!info || !s.havePage) return Fail(s, TWCC_SEQERROR);
    for (TW_UINT32 i = 0; i < info->NumInfos && i < 8; ++i) {
        TW_INFO& item = info->Info[i];
        item.ItemType = TWTY_UINT32;
        item.NumItems = 1;
        item.ReturnCode = TWRC_SUCCESS;
        if (item.InfoID == TWEI_PAGENUMBER)
            item.Item = s.page.pageNumber;
        else if (item.InfoID == TWEI_PAGESIDE)
            item.Item = s.page.side;
        else
            item.ReturnCode = 8;  // information not supported
    }
    return TWRC_SUCCESS;
}

TW_UINT16 Transfer(Source& s, TW_IMAGEMEMXFER* xfer) {
    if (!xfer || !s.havePage) return Fail(s, TWCC_SEQERROR);
    auto failure = s.script.transferFailures.find(s.imageIndex);
    if (failure != s.script.transferFailures.end()) return Fail(s, failure->second);
    const uint32_t line = static_cast<uint32_t>(s.page.BytesPerLine());
    const uint32_t total = static_cast<uint32_t>(s.page.data.size());
    const uint32_t room = line ? xfer->Memory.Length / line * line : 0;
    const uint32_t n = std::min(room, total - s.offset);
    if (n && xfer->Memory.TheMem) memcpy(xfer->Memory.TheMem, s.page.data.data() + s.offset, n);
    xfer->Compression = TWCP_NONE;
    xfer->BytesPerRow = line;
    xfer->Columns = static_cast<TW_UINT32>(s.page.width);
    xfer->Rows = line ? n / line : 0;
    xfer->XOffset = 0;
    xfer->YOffset = line ? s.offset / line : 0;
    xfer->BytesWritten = n;
    s.offset += n;
    return s.offset >= total ? TWRC_XFERDONE : TWRC_SUCCESS;
}

}  // namespace

bool LoadNextPage(Source& s) {
    s.havePage = s.script.pages && s.script.pages->NextPage(&s.page);
    s.offset = 0;
    if (s.havePage) ++s.imageIndex;
    auto loaded = s.script.caps.find(CAP_FEEDERLOADED);
    if (loaded != s.script.caps.end())
        loaded->second.current = s.script.pages && s.script.pages->Pending() > 0 ? 1 : 0;
    return s.havePage;
}

TW_UINT16 ImageTriplet(Source& s, TW_UINT16 dat, TW_UINT16 msg, TW_MEMREF data) {
    switch (dat) {
    case DAT_IMAGEINFO: {
        if (msg != MSG_GET || !data || !s.havePage) return Fail(s, TWCC_SEQERROR);
        auto* info = static_cast<TW_IMAGEINFO*>(data);
        info->XResolution = TW_FIX32{200, 0};
        info->YResolution = TW_FIX32{200, 0};
        info->ImageWidth = s.page.width;
        info->ImageLength = s.page.length;
        info->SamplesPerPixel = s.page.pixelType == TWPT_RGB ? 3 : 1;
        info->BitsPerSample[0] = static_cast<TW_INT16>(s.page.bitsPerPixel / info->SamplesPerPixel);
        info->BitsPerPixel = s.page.bitsPerPixel;
        info->PixelType = s.page.pixelType;
        info->Compression = TWCP_NONE;
        return TWRC_SUCCESS;
    }
    case DAT_EXTIMAGEINFO:
    case kDatSourceImageInfo:
        if (msg != MSG_GET) break;
        return PageAndSide(s, static_cast<TW_EXTIMAGEINFO*>(data));
    case DAT_IMAGEMEMXFER:
        if (msg != MSG_GET) break;
        return Transfer(s, static_cast<TW_IMAGEMEMXFER*>(data));
    case DAT_IMAGELAYOUT: {
        if (msg != MSG_SET || !data) break;
        const TW_FRAME& f = static_cast<TW_IMAGELAYOUT*>(data)->Frame;
        auto raw = [](TW_FIX32 v) { return int64_t(v.Whole) * 65536 + v.Frac; };
        s.script.log.back().values = {raw(f.Left), raw(f.Top), raw(f.Right), raw(f.Bottom)};
        return TWRC_SUCCESS;
    }
    case DAT_GRAYRESPONSE:
    case DAT_RGBRESPONSE: {
        if (msg != MSG_SET || !data) break;
        const auto* e = static_cast<const TW_ELEMENT8*>(data);
        for (int i = 0; i < 256; ++i)
            s.script.log.back().values.push_back((int64_t(e[i].Channel1) << 16) | (e[i].Channel2 << 8) | e[i].Channel3);
        return TWRC_SUCCESS;
    }
    default:
        break;
    }
    return Fail(s, TWCC_BADPROTOCOL);
}

TW_UINT16 PendingTriplet(Source& s, TW_UINT16 msg, TW_PENDINGXFERS* pending) {
    if (!pending) return Fail(s, TWCC_BADVALUE);
    pending->EOJ = 0;
    if (msg == MSG_ENDXFER) {
        // Only an image taken whole moves the feeder on; ending one that was
        // not taken (a client that stops) feeds nothing more.
        const bool taken = s.havePage && s.offset >= s.page.data.size();
        if (s.script.pages && taken) s.script.pages->LookAhead();
        // The next image of the job is ready at once, without a new message.
        pending->Count = static_cast<TW_UINT16>(s.script.pages ? s.script.pages->Pending() : 0);
        if (pending->Count) {
            LoadNextPage(s);
            return TWRC_SUCCESS;
        }
        s.havePage = false;
        const TW_UINT16 why = s.script.pages ? s.script.pages->FailureCondition() : TWCC_SUCCESS;
        // The job is over: a source reading from the scanner lets it go.
        if (s.script.pages) s.script.pages->Discard();
        // A next sheet that jammed, or could not be read for another reason
        // the scanner named, is told rather than passed off as the end of
        // the paper.
        if (why != TWCC_SUCCESS && why != TWCC_NOMEDIA) return Fail(s, why);
        return TWRC_SUCCESS;
    }
    if (msg == MSG_RESET) {
        if (s.script.pages) s.script.pages->Discard();
        s.havePage = false;
        pending->Count = 0;
        return TWRC_SUCCESS;
    }
    return Fail(s, TWCC_BADPROTOCOL);
}

}  // namespace twainds
