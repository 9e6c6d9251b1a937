// The metadata document of a read: where its bytes belong (page, image,
// side, lines, sources and stream), their format and the image's size,
// written into the library's template from the window, the counters and the
// current settings.
#include "kirn_merak_oem_lld.h"

#include <shared/win32utils.h>
#include <shared/xmlstore.h>

namespace {
bool OverscanOn(const SCANPARAMETER& w) {
    const bool support = (ProcessRecords::Instance().Ability().dw118 & 0x80) != 0;
    return (w.AdapterFlags & 0x3) && support && w.ScanMethod != 0;
}

// The IsCurrent value of a setting's Enum under the current node.
bool CurrentValue(MSXML6StoreSTL& store, const std::wstring& setting, std::wstring& out) {
    return store.GetValue((setting + L"/Enum/Value[@IsCurrent=\"true\"]").c_str(), out) && !out.empty();
}
}  // namespace

bool CKirnMerakOEMLLD::GenerateMetaData(const SCANPARAMETER& w, DWORD lines, bool endOfImage, BSTR* meta,
                                        const std::wstring& documentSourceId) {
    DWORD result_ = LLD_ERR_NONE;
    LLD_TRACE(L"GenerateMetaData", result_, L"dwLines = %d, bEndOfImage = %d, pstrMetaData = 0x%X", int(lines),
              int(endOfImage), unsigned(uintptr_t(meta)));
    auto fail = [&](const wchar_t* format, const wchar_t* detail = L"") {
        LogError(L"GenerateMetaData", (std::wstring(L"GenerateMetaData failed because ") + format).c_str(), detail);
        result_ = 1;
        return false;
    };
    *meta = nullptr;
    BSTR templateText = nullptr;
    if (!GetXMLfromResources(GetModuleInstance(), &templateText, kMetadataTemplateResource))
        return fail(L"GetXMLfromResources() failed");
    MSXML6StoreSTL doc;
    const bool parsed = doc.LoadXML(templateText);
    SysFreeString(templateText);
    if (!parsed) return fail(L"ParseXML(strMetaData) failed");
    std::wstring current;
    if (!m_Settings->GetCurrent(current)) return fail(L"GetCurrent() failed");
    MSXML6StoreSTL settings;
    if (!settings.LoadXML(current.c_str())) return fail(L"ParseXML(strCurrenSet) failed");

    const bool back = (m_bBackSideActive && !m_bSidesSwapped) || (m_bSidesSwapped && !m_bBackSideActive);
    const wchar_t* side = back ? L"Back" : L"Front";
    const DWORD sideLines = m_bBackSideActive ? m_dwBackLines : m_dwFrontLines;
    const struct {
        const wchar_t* path;
        long value;
        const wchar_t* failure;
    } numbers[] = {
        {L"EstimateLength", long(w.ScanLines + w.BottomOverscanLines + w.TopOverscanLines),
         L"SetInt(EstimateLength) failed"},
        // The table places Page under Address with its siblings.
        {L"Address/Page", m_nPageNumber, L"SetInt(Page) failed"},
        {L"Address/Image", m_nImageNumber, L"SetInt(Image) failed"},
    };
    doc.MoveToRoot();
    for (const auto& n : numbers)
        if (!doc.SetValueInt(n.path, int(n.value))) return fail(n.failure);
    if (!doc.SetValue(L"Address/Side", side)) return fail(L"SetString(Side) failed");
    const struct {
        const wchar_t* path;
        long value;
        const wchar_t* failure;
    } more[] = {
        {L"Address/LineOffset", long(sideLines) - long(lines), L"SetInt(LineOffset) failed"},
        {L"Address/NumberOfLines", long(lines), L"SetInt(NumberOfLines) failed"},
    };
    for (const auto& n : more)
        if (!doc.SetValueInt(n.path, int(n.value))) return fail(n.failure);
    if (!doc.SetValue(L"Address/ScanMode", w.ScanMethod == 4 ? L"Duplex" : L"Simplex"))
        return fail(L"SetString(ScanMode) failed");
    if (!doc.SetValue(L"Address/OverScan", OverscanOn(w) ? L"On" : L"Off")) return fail(L"SetString(OverScan) failed");
    const struct {
        const wchar_t* path;
        long value;
        const wchar_t* failure;
    } sizes[] = {
        {L"Format/BytesPerLine", long(w.BytesPerLine), L"SetInt(BytesPerLine) failed"},
        {L"ImageDimensions/Length", endOfImage ? long(sideLines) : 0, L"SetInt(Length) failed"},
        {L"Resolutions/X", long(w.XResolution), L"SetInt(Resolutions/X) failed"},
        {L"Resolutions/Y", long(w.YResolution), L"SetInt(Resolutions/Y) failed"},
    };
    for (const auto& n : sizes)
        if (!doc.SetValueInt(n.path, int(n.value))) return fail(n.failure);

    // The stream of this side: the source in use, its image source of the
    // side, and the stream set there.
    if (!settings.MoveToRoot()) return fail(L"SeekRootNode() failed");
    const std::wstring sourcePath = L"//Item[@Name=\"DocumentSource\"][@ID=\"" + documentSourceId + L"\"]";
    if (!settings.Select(sourcePath.c_str())) return fail(L"SetContext(%s) failed", sourcePath.c_str());
    const std::wstring imagePath = std::wstring(L".//Item[@Name=\"ImageSource\"][@Type=\"") + side + L"\"][@IsSet=\"true\"]";
    if (!settings.Select(imagePath.c_str()))
        return fail(L"SetContext(%s) failed", L".//Item[@Name=\"ImageSource\"][@IsSet=\"true\"]");
    std::wstring imageId;
    if (!settings.GetAttribute(L"ID", imageId) || imageId.empty())
        return fail(L"strTemp.find(ImageSources ID) failed");
    const wchar_t* streamPath = L".//Item[@Name=\"Stream\"][@IsSet=\"true\"]";
    if (!settings.Select(streamPath)) return fail(L"SetContext(%s) failed", streamPath);
    std::wstring streamId;
    if (!settings.GetAttribute(L"ID", streamId) || streamId.empty()) return fail(L"strTemp.find(Streams ID) failed");
    if (documentSourceId.empty()) return fail(L"strTemp.find(DocumentSources ID) failed");
    if (!doc.SetValue(L"Address/DocumentSource", documentSourceId.c_str()))
        return fail(L"SetString(DocumentSource) failed");
    if (!doc.SetValue(L"Address/ImageSource", imageId.c_str())) return fail(L"SetString(ImageSource) failed");
    if (!doc.SetValue(L"Address/Stream", streamId.c_str())) return fail(L"SetString(Stream) failed");
    const int fromStream = m_nPageNumber - (documentSourceId == L"ADF" ? m_nTrayPages : 0);
    if (!doc.SetValueInt(L"Address/ImageFromTheStream", fromStream)) return fail(L"SetInt(ImageInTheStream) failed");

    if (!settings.Select(L"Format")) return fail(L"SetContext(Format) failed");
    std::wstring value;
    if (!CurrentValue(settings, L"Pixels", value)) return fail(L"GetString(%s) failed", L"Pixels");
    if (!doc.SetValue(L"Format/Pixels", value.c_str())) return fail(L"SetString(Pixels) failed");
    if (value != L"SingleChannel") {
        if (!CurrentValue(settings, L"Interleaves", value)) return fail(L"GetString(%s) failed", L"Interleaves");
        if (!doc.SetValue(L"Format/Interleave", value.c_str())) return fail(L"SetString(Interleave) failed");
    }
    std::wstring alignText;
    const int alignment = settings.GetValue(L"Alignments/Range/Value", alignText) ? _wtoi(alignText.c_str()) : 0;
    if (alignment < 1) return fail(L"GetInt(%s) failed", L"Alignments/Range/Value");
    if (!doc.SetValueInt(L"Format/Alignment", alignment)) return fail(L"SetInt(Alignment) failed");
    const struct {
        const wchar_t* setting;
        const wchar_t* path;
        const wchar_t* failure;
    } formats[] = {
        {L"Compressions", L"Format/Compression", L"SetString(Compression) failed"},
        {L"LineOrders", L"Format/LineOrder", L"SetString(LineOrder) failed"},
        {L"PixelOrders", L"Format/PixelOrder", L"SetString(PixelOrder) failed"},
        {L"PixelGenders", L"Format/PixelGender", L"SetString(PixelGender) failed"},
        {L"BitOrders", L"Format/BitOrder", L"SetString(BitOrder) failed"},
    };
    for (const auto& f : formats) {
        if (!CurrentValue(settings, f.setting, value)) return fail(L"GetString(%s) failed", f.setting);
        if (!doc.SetValue(f.path, value.c_str())) return fail(f.failure);
    }
    if (!settings.MoveToParent()) return fail(L"SeekParent() failed");
    const int bitDepth = settings.GetAttributeInt(L"BitDepth", 0);
    if (bitDepth < 1) return fail(L"GetAttributeInt(kBITDEPTH) failed");
    if (!doc.SetValueInt(L"Format/BitsPerPixel", bitDepth)) return fail(L"SetInt(BitsPerPixel) failed");
    if (!doc.SetValueInt(L"ImageDimensions/Width", int(int64_t(w.BytesPerLine) * 8 / bitDepth)))
        return fail(L"SetInt(Width) failed");
    std::wstring frame;
    const int left = settings.GetValue(L"Frame/Left", frame) ? _wtoi(frame.c_str()) : -1;
    if (left < 0) return fail(L"GetInt(%s) failed", L"Frame/Left");
    if (!doc.SetValueInt(L"ImageDimensions/Left", int(int64_t(left) * w.XResolution / 1000)))
        return fail(L"SetInt(Left) failed");
    const int top = settings.GetValue(L"Frame/Top", frame) ? _wtoi(frame.c_str()) : -1;
    if (top < 0) return fail(L"GetInt(%s) failed", L"Frame/Top");
    if (!doc.SetValueInt(L"ImageDimensions/Top", int(int64_t(top) * w.YResolution / 1000)))
        return fail(L"SetInt(Top) failed");

    if (sideLines == 0 && endOfImage && lines == 0) {
        doc.MoveToRoot();
        if (!doc.AddElement(L"PageWasBlank")) return fail(L"CreateNode PageWasBlank failed  ");
    }
    std::wstring text;
    if (!doc.GetXML(text)) return fail(L"GetXML failed");
    *meta = SysAllocString(text.c_str());
    return *meta != nullptr;
}
