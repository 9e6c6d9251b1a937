// The metadata document of a read: where its bytes belong (page, image,
// side, lines, sources and stream), their format and the image's size,
// written into the library's template from the window, the counters and the
// current settings.
#include "kirn_merak_oem_lld.h"

#include <shared/win32utils.h>
#include <shared/xmlstore.h>

#include <iterator>

namespace {
// Needs all three at once: one of the two low AdapterFlags bits, bit 0x80 of the shared ability
// record and a non-zero ScanMethod. AdapterFlags 0x2000 alone gives false, since the mask 0x3
// drops it.
bool OverscanOn(const SCANPARAMETER& w) {
    const bool support = (ProcessRecords::Instance().Ability().dw118 & 0x80) != 0;
    return (w.AdapterFlags & 0x3) && support && w.ScanMethod != 0;
}

// The IsCurrent value of a setting's Enum under the current node.
bool CurrentValue(MSXML6StoreSTL& store, const std::wstring& setting, std::wstring& out) {
    // The path is relative, so the caller must have selected the Format node first. An entry that
    // is marked current but empty counts as missing.
    return store.GetValue((setting + L"/Enum/Value[@IsCurrent=\"true\"]").c_str(), out) && !out.empty();
}
}  // namespace

namespace {
// Where each format setting goes in the metadata, in the order StreamFacts
// keeps them.
const struct {
    // A row's index is also the index into the formats of StreamFacts: ReadStreamFacts fills an
    // entry from the setting, and SideDocument writes it to the path. SideDocument names rows 0 to
    // 4 one by one, so a further row needs an entry there too.
    const wchar_t* setting;
    const wchar_t* path;
    const wchar_t* failure;
} kFormats[] = {
    {L"Compressions", L"Format/Compression", L"SetString(Compression) failed"},
    {L"LineOrders", L"Format/LineOrder", L"SetString(LineOrder) failed"},
    {L"PixelOrders", L"Format/PixelOrder", L"SetString(PixelOrder) failed"},
    {L"PixelGenders", L"Format/PixelGender", L"SetString(PixelGender) failed"},
    {L"BitOrders", L"Format/BitOrder", L"SetString(BitOrder) failed"},
};
}  // namespace

// Works on f.current, f.documentSourceId and f.side, which SideDocument sets beforehand. It walks
// down the settings from source to image source to stream to Format, and stops at the first item
// that is missing or out of range. On false, failure holds a message and detail the text for its
// %s, if it has one.
bool CKirnMerakOEMLLD::ReadStreamFacts(StreamFacts& f, const wchar_t*& failure, std::wstring& detail) {
    // Only the pointer of the message is kept, so it must be a literal or a table entry that
    // outlives the call; the detail is copied.
    auto fail = [&](const wchar_t* message, const std::wstring& what = L"") {
        failure = message;
        detail = what;
        return false;
    };
    MSXML6StoreSTL settings;
    if (!settings.LoadXML(f.current.c_str())) return fail(L"ParseXML(strCurrenSet) failed");
    // The stream of this side: the source in use, its image source of the
    // side, and the stream set there.
    if (!settings.MoveToRoot()) return fail(L"SeekRootNode() failed");
    const std::wstring sourcePath = L"//Item[@Name=\"DocumentSource\"][@ID=\"" + f.documentSourceId + L"\"]";
    if (!settings.Select(sourcePath.c_str())) return fail(L"SetContext(%s) failed", sourcePath);
    const std::wstring imagePath = L".//Item[@Name=\"ImageSource\"][@Type=\"" + f.side + L"\"][@IsSet=\"true\"]";
    // Each Select narrows the current node, and the paths starting with .// search below it. The
    // order source, image source, stream therefore matters: it keeps the other side's or another
    // source's stream from being picked.
    if (!settings.Select(imagePath.c_str()))
        return fail(L"SetContext(%s) failed", L".//Item[@Name=\"ImageSource\"][@IsSet=\"true\"]");
    if (!settings.GetAttribute(L"ID", f.imageId) || f.imageId.empty())
        return fail(L"strTemp.find(ImageSources ID) failed");
    const wchar_t* streamPath = L".//Item[@Name=\"Stream\"][@IsSet=\"true\"]";
    if (!settings.Select(streamPath)) return fail(L"SetContext(%s) failed", streamPath);
    if (!settings.GetAttribute(L"ID", f.streamId) || f.streamId.empty())
        return fail(L"strTemp.find(Streams ID) failed");
    if (f.documentSourceId.empty()) return fail(L"strTemp.find(DocumentSources ID) failed");

    if (!settings.Select(L"Format")) return fail(L"SetContext(Format) failed");
    if (!CurrentValue(settings, L"Pixels", f.pixels)) return fail(L"GetString(%s) failed", L"Pixels");
    // Cleared first because f is reused between sides. A single channel has no interleave to look
    // up, and the empty string later tells SideDocument to skip that element.
    f.interleave.clear();
    if (f.pixels != L"SingleChannel" && !CurrentValue(settings, L"Interleaves", f.interleave))
        return fail(L"GetString(%s) failed", L"Interleaves");
    std::wstring text;
    // A missing value and text that is no number both become 0, which the check below refuses.
    f.alignment = settings.GetValue(L"Alignments/Range/Value", text) ? _wtoi(text.c_str()) : 0;
    if (f.alignment < 1) return fail(L"GetInt(%s) failed", L"Alignments/Range/Value");
    for (size_t i = 0; i < std::size(kFormats); ++i)
        if (!CurrentValue(settings, kFormats[i].setting, f.formats[i]))
            return fail(L"GetString(%s) failed", kFormats[i].setting);
    // BitDepth and the Frame values belong to the stream, one level above Format.
    if (!settings.MoveToParent()) return fail(L"SeekParent() failed");
    // SideDocument divides by this depth, so a value below 1 must not get past here.
    f.bitDepth = settings.GetAttributeInt(L"BitDepth", 0);
    if (f.bitDepth < 1) return fail(L"GetAttributeInt(kBITDEPTH) failed");
    // Zero is a valid offset, so a missing value is turned into -1 to tell the two apart.
    f.left = settings.GetValue(L"Frame/Left", text) ? _wtoi(text.c_str()) : -1;
    if (f.left < 0) return fail(L"GetInt(%s) failed", L"Frame/Left");
    f.top = settings.GetValue(L"Frame/Top", text) ? _wtoi(text.c_str()) : -1;
    if (f.top < 0) return fail(L"GetInt(%s) failed", L"Frame/Top");
    return true;
}

namespace {
// Replaces the text of the document's one element of that name.
bool SetElementText(std::wstring& document, const wchar_t* name, long value) {
    // Works on plain text without parsing, so the element must stand in the document as a bare tag
    // without attributes. The closing bracket is part of the search: looking for Page does not
    // match PageWasBlank.
    const std::wstring open = std::wstring(L"<") + name + L">", close = std::wstring(L"</") + name + L">";
    const size_t from = document.find(open);
    if (from == std::wstring::npos) return false;
    const size_t begin = from + open.size(), end = document.find(close, begin);
    if (end == std::wstring::npos) return false;
    document.replace(begin, end - begin, std::to_wstring(value));
    return true;
}
}  // namespace

// Builds the part of the metadata that stays the same from read to read of a side, and keeps it in
// m_streamFacts.document. GenerateMetaData calls it for each read, but the settings are parsed and
// the template filled again only when one of the compared inputs has changed.
bool CKirnMerakOEMLLD::SideDocument(const SCANPARAMETER& w, const std::wstring& documentSourceId, const wchar_t* side,
                                    const wchar_t*& failure, std::wstring& detail) {
    StreamFacts& f = m_streamFacts;
    std::wstring current;
    if (!m_Settings->GetCurrent(current)) {
        failure = L"GetCurrent() failed";
        return false;
    }
    // An upper estimate with both overscans: 3300 window lines with 50 at the top and 50 at the
    // bottom give 3400.
    const long estimate = long(w.ScanLines + w.BottomOverscanLines + w.TopOverscanLines);
    const bool duplex = w.ScanMethod == 4, overscan = OverscanOn(w);
    // Any new input that affects the document must be added to this comparison, or a stale
    // document would be reused. There is one slot, so a change of side also rebuilds.
    if (!f.document.empty() && f.current == current && f.documentSourceId == documentSourceId && f.side == side &&
        f.estimateLength == estimate && f.duplex == duplex && f.overscan == overscan &&
        f.bytesPerLine == long(w.BytesPerLine) && f.xResolution == long(w.XResolution) &&
        f.yResolution == long(w.YResolution))
        return true;
    // An empty document marks the slot as invalid. Clearing it before the keys change means that a
    // failure further down cannot leave new keys paired with an old document.
    f.document.clear();
    f.current = std::move(current);
    f.documentSourceId = documentSourceId;
    f.side = side;
    if (!ReadStreamFacts(f, failure, detail)) return false;
    f.estimateLength = estimate;
    f.duplex = duplex;
    f.overscan = overscan;
    f.bytesPerLine = long(w.BytesPerLine);
    f.xResolution = long(w.XResolution);
    f.yResolution = long(w.YResolution);

    // The string is owned here and is freed right after parsing, before the result is tested, so
    // both outcomes release it.
    BSTR templateText = nullptr;
    if (!GetXMLfromResources(GetModuleInstance(), &templateText, kMetadataTemplateResource)) {
        failure = L"GetXMLfromResources() failed";
        return false;
    }
    MSXML6StoreSTL doc;
    const bool parsed = doc.LoadXML(templateText);
    SysFreeString(templateText);
    if (!parsed) {
        failure = L"ParseXML(strMetaData) failed";
        return false;
    }
    // Width comes from the line size: 7650 bytes at 24 bits are 7650 * 8 / 24 = 2550 pixels. Left
    // and Top are scaled by the resolution over 1000: 250 at 300 gives 75, with fractions cut off.
    // The products are taken in 64 bits so that they don't overflow before the division.
    const struct {
        const wchar_t* path;
        long value;
        const wchar_t* failure;
    } numbers[] = {
        {L"EstimateLength", estimate, L"SetInt(EstimateLength) failed"},
        {L"Format/BytesPerLine", long(w.BytesPerLine), L"SetInt(BytesPerLine) failed"},
        {L"Resolutions/X", long(w.XResolution), L"SetInt(Resolutions/X) failed"},
        {L"Resolutions/Y", long(w.YResolution), L"SetInt(Resolutions/Y) failed"},
        {L"Format/Alignment", f.alignment, L"SetInt(Alignment) failed"},
        {L"Format/BitsPerPixel", f.bitDepth, L"SetInt(BitsPerPixel) failed"},
        {L"ImageDimensions/Width", long(int64_t(w.BytesPerLine) * 8 / f.bitDepth), L"SetInt(Width) failed"},
        {L"ImageDimensions/Left", long(int64_t(f.left) * w.XResolution / 1000), L"SetInt(Left) failed"},
        {L"ImageDimensions/Top", long(int64_t(f.top) * w.YResolution / 1000), L"SetInt(Top) failed"},
    };
    // The values point into f and documentSourceId, so neither may change until the loop over this
    // table is done. A null value leaves the template's text in place.
    const struct {
        const wchar_t* path;
        const wchar_t* value;
        const wchar_t* failure;
    } texts[] = {
        {L"Address/Side", side, L"SetString(Side) failed"},
        {L"Address/ScanMode", duplex ? L"Duplex" : L"Simplex", L"SetString(ScanMode) failed"},
        {L"Address/OverScan", overscan ? L"On" : L"Off", L"SetString(OverScan) failed"},
        {L"Address/DocumentSource", documentSourceId.c_str(), L"SetString(DocumentSource) failed"},
        {L"Address/ImageSource", f.imageId.c_str(), L"SetString(ImageSource) failed"},
        {L"Address/Stream", f.streamId.c_str(), L"SetString(Stream) failed"},
        {L"Format/Pixels", f.pixels.c_str(), L"SetString(Pixels) failed"},
        // A single channel keeps the template's interleave.
        {L"Format/Interleave", f.interleave.empty() ? nullptr : f.interleave.c_str(), L"SetString(Interleave) failed"},
        {kFormats[0].path, f.formats[0].c_str(), kFormats[0].failure},
        {kFormats[1].path, f.formats[1].c_str(), kFormats[1].failure},
        {kFormats[2].path, f.formats[2].c_str(), kFormats[2].failure},
        {kFormats[3].path, f.formats[3].c_str(), kFormats[3].failure},
        {kFormats[4].path, f.formats[4].c_str(), kFormats[4].failure},
    };
    doc.MoveToRoot();
    for (const auto& n : numbers) {
        if (!doc.SetValueInt(n.path, int(n.value))) {
            failure = n.failure;
            return false;
        }
    }
    for (const auto& t : texts) {
        if (t.value && !doc.SetValue(t.path, t.value)) {
            failure = t.failure;
            return false;
        }
    }
    std::wstring text;
    if (!doc.GetXML(text)) {
        failure = L"GetXML failed";
        return false;
    }
    // Stored last, so the slot becomes valid only once every value has been written.
    f.document = std::move(text);
    return true;
}

// Joins the cached side document with the counts of one read. The line counter of the side must
// already include this read's lines, because the offset is worked out backwards from it.
bool CKirnMerakOEMLLD::GenerateMetaData(const SCANPARAMETER& w, DWORD lines, bool endOfImage, BSTR* meta,
                                        const std::wstring& documentSourceId) {
    DWORD result_ = LLD_ERR_NONE;
    LLD_TRACE(L"GenerateMetaData", result_, L"dwLines = %d, bEndOfImage = %d, pstrMetaData = 0x%X", int(lines),
              int(endOfImage), unsigned(uintptr_t(meta)));
    if (trace_ && meta) trace_->AddOutputParams(L"*pstrMetaData = \r\n%s", meta, FT_WSZ, nullptr);
    auto fail = [&](const wchar_t* format, const wchar_t* detail = L"") {
        LogError(L"GenerateMetaData", (std::wstring(L"GenerateMetaData failed because ") + format).c_str(), detail);
        result_ = 1;
        return false;
    };
    *meta = nullptr;
    // True when exactly one of the two flags is set. Swapping changes only the label: the line
    // counter below is still chosen by m_bBackSideActive alone.
    const bool back = (m_bBackSideActive && !m_bSidesSwapped) || (m_bSidesSwapped && !m_bBackSideActive);
    const wchar_t* failure = nullptr;
    std::wstring detail;
    if (!SideDocument(w, documentSourceId, back ? L"Back" : L"Front", failure, detail))
        return fail(failure, detail.c_str());

    // The counts of this read go into the side's document.
    const DWORD sideLines = m_bBackSideActive ? m_dwBackLines : m_dwFrontLines;
    // Pages counted in m_nTrayPages are left out for the ADF: page 7 with 3 tray pages is image 4
    // of the stream. Other sources use the page number itself.
    const int fromStream = m_nPageNumber - (documentSourceId == L"ADF" ? m_nTrayPages : 0);
    // With 300 lines in so far and 100 of them from this read, LineOffset is 200. Length stays 0
    // until the side ends, when the total is known.
    const struct {
        const wchar_t* name;
        long value;
        const wchar_t* failure;
    } counts[] = {
        {L"Page", m_nPageNumber, L"SetInt(Page) failed"},
        {L"Image", m_nImageNumber, L"SetInt(Image) failed"},
        {L"LineOffset", long(sideLines) - long(lines), L"SetInt(LineOffset) failed"},
        {L"NumberOfLines", long(lines), L"SetInt(NumberOfLines) failed"},
        {L"ImageFromTheStream", fromStream, L"SetInt(ImageInTheStream) failed"},
        {L"Length", endOfImage ? long(sideLines) : 0, L"SetInt(Length) failed"},
    };
    // A copy, so the cached document is not altered by the counts of one read.
    std::wstring text = m_streamFacts.document;
    for (const auto& c : counts)
        if (!SetElementText(text, c.name, c.value)) return fail(c.failure);
    // A side that ends without a single line is marked blank. Only this case pays for parsing the
    // document again.
    if (sideLines == 0 && endOfImage && lines == 0) {
        MSXML6StoreSTL doc;
        if (!doc.LoadXML(text.c_str()) || !doc.MoveToRoot() || !doc.AddElement(L"PageWasBlank"))
            return fail(L"CreateNode PageWasBlank failed  ");
        if (!doc.GetXML(text)) return fail(L"GetXML failed");
    }
    *meta = SysAllocString(text.c_str());
    // SysAllocString returns null when memory runs out, and the call then reports false. Otherwise
    // the caller owns the string and frees it with SysFreeString.
    return *meta != nullptr;
}
