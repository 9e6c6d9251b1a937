// The descriptor of a raster block from the adapter's metadata of a read,
// and the metadata buffer that carries the reads' documents to the client.
#include "plain_result.h"
#include "scanner_internal.h"

#include <platform/utf.h>

#include <cstring>

namespace halscanner {

namespace {
using Setter = HRESULT (STDMETHODCALLTYPE IKirnRasterDescriptor::*)(LONG);

// One spelling the metadata may use and the number the descriptor gets for it. ValueOf compares
// the whole text exactly, so case and blanks count.
struct TextValue {
    const wchar_t* text;
    LONG value;
};

// A text of the metadata that names one of a fixed set of values.
struct EnumProperty {
    // Used only to name the property in the log line when its element is missing; the lookup
    // itself goes by path.
    const wchar_t* element;
    const wchar_t* path;
    Setter setter;
    const TextValue* values;
    size_t count;
    // Given to the setter when the element is there but its text is not in values. A missing
    // element never gets this far: it ends the copy.
    LONG otherwise;
};

// An integer of the metadata with its value when it is missing.
struct IntProperty {
    const wchar_t* path;
    Setter setter;
    LONG missing;
};

// The numbers go to the descriptor's setters unchanged. With this table "JPG" gives 1, while "jpg"
// matches no entry and gives the property's otherwise, -1.
constexpr TextValue kCompression[] = {{L"None", 0}, {L"JPG", 1}, {L"Group4", 2}};
constexpr TextValue kPixels[] = {{L"RGB", 0}, {L"BGR", 1}, {L"SingleChannel", 2}};
constexpr TextValue kInterleave[] = {{L"Pixel", 0}, {L"Line", 1}};
constexpr TextValue kLineOrder[] = {{L"TopDown", 0}, {L"BottomUp", 1}};
constexpr TextValue kPixelOrder[] = {{L"LeftRight", 0}, {L"RightLeft", 1}};
constexpr TextValue kPixelGender[] = {{L"BlackIsZero", 0}, {L"WhiteIsZero", 1}};
constexpr TextValue kBitOrder[] = {{L"MSBFirst", 0}, {L"LSBFirst", 1}};
constexpr TextValue kSide[] = {{L"Front", 0}, {L"Back", 1}, {L"Both", 2}};

// Expands to two initialisers, the table's address and its entry count, so it needs a real array
// and not a pointer.
#define KIRN_VALUES(table) table, sizeof(table) / sizeof(table[0])
// Side must stay the eighth entry, because SideFromText picks it by index 7. Interleave falls back
// to 2 where the other entries fall back to -1.
const EnumProperty kEnumProperties[] = {
    {L"Compression", L"/Result/Format/Compression", &IKirnRasterDescriptor::put_Compression,
     KIRN_VALUES(kCompression), -1},
    {L"Pixels", L"/Result/Format/Pixels", &IKirnRasterDescriptor::put_Pixels, KIRN_VALUES(kPixels), -1},
    {L"Interleave", L"/Result/Format/Interleave", &IKirnRasterDescriptor::put_Interleave, KIRN_VALUES(kInterleave),
     2},
    {L"LineOrder", L"/Result/Format/LineOrder", &IKirnRasterDescriptor::put_LineOrder, KIRN_VALUES(kLineOrder), -1},
    {L"PixelOrder", L"/Result/Format/PixelOrder", &IKirnRasterDescriptor::put_PixelOrder, KIRN_VALUES(kPixelOrder),
     -1},
    {L"PixelGender", L"/Result/Format/PixelGender", &IKirnRasterDescriptor::put_PixelGender,
     KIRN_VALUES(kPixelGender), -1},
    {L"BitOrder", L"/Result/Format/BitOrder", &IKirnRasterDescriptor::put_BitOrder, KIRN_VALUES(kBitOrder), -1},
    {L"Side", L"/Result/Address/Side", &IKirnRasterDescriptor::put_Side, KIRN_VALUES(kSide), -1},
};
#undef KIRN_VALUES

// None of these is required: a missing element is set to the last column, 0 for dimensions,
// resolutions, LinesPerSide and SideOrder, and -1 for the rest.
const IntProperty kIntProperties[] = {
    {L"/Result/Address/LinesPerSide", &IKirnRasterDescriptor::put_LinesPerSide, 0},
    {L"/Result/Address/SideOrder", &IKirnRasterDescriptor::put_SideOrder, 0},
    {L"/Result/Format/Alignment", &IKirnRasterDescriptor::put_Alignment, -1},
    {L"/Result/Format/BytesPerLine", &IKirnRasterDescriptor::put_BytesPerLine, -1},
    {L"/Result/Address/Page", &IKirnRasterDescriptor::put_Page, -1},
    {L"/Result/Address/Image", &IKirnRasterDescriptor::put_Image, -1},
    {L"/Result/Address/LineOffset", &IKirnRasterDescriptor::put_LineOffset, -1},
    {L"/Result/Address/NumberOfLines", &IKirnRasterDescriptor::put_NumberOfLines, -1},
    {L"/Result/ImageDimensions/Left", &IKirnRasterDescriptor::put_Left, 0},
    {L"/Result/ImageDimensions/Top", &IKirnRasterDescriptor::put_Top, 0},
    {L"/Result/ImageDimensions/Width", &IKirnRasterDescriptor::put_Width, 0},
    {L"/Result/ImageDimensions/Length", &IKirnRasterDescriptor::put_Length, 0},
    {L"/Result/Resolutions/X", &IKirnRasterDescriptor::put_XResolution, 0},
    {L"/Result/Resolutions/Y", &IKirnRasterDescriptor::put_YResolution, 0},
    {L"/Result/Format/BitsPerPixel", &IKirnRasterDescriptor::put_BitsPerPixel, -1},
};

// Takes the first entry that matches; an empty text matches none of the tables and so yields
// otherwise.
LONG ValueOf(const EnumProperty& property, const std::wstring& text) {
    for (size_t i = 0; i < property.count; ++i)
        if (text == property.values[i].text) return property.values[i].value;
    return property.otherwise;
}
}  // namespace

// Goes through the same table as the descriptor's Side, so both agree: "Back" gives 1 and an
// unknown text gives -1.
LONG SideFromText(const std::wstring& text) { return ValueOf(kEnumProperties[7], text); }

// Sets the named values first and the integers second, stopping at the first failure. Properties
// set before that keep their new values, so after false the descriptor is only partly filled.
template <class Meta>
bool CopyMetaToRasterBlock(CLogMethods& log, Meta& meta, IKirnRasterDescriptor* descriptor) {
    for (const EnumProperty& property : kEnumProperties) {
        std::wstring text;
        if (!meta.GetValue(property.path, text)) {
            LogLine(log, LEC_ERROR, false, L"CopyMetaToRasterBlock failed to read %s", property.element);
            return false;
        }
        // A setter's refusal ends the copy without a log line; only a missing element is logged
        // here.
        if (FAILED((descriptor->*property.setter)(ValueOf(property, text)))) return false;
    }
    for (const IntProperty& property : kIntProperties)
        if (FAILED((descriptor->*property.setter)(meta.GetValueInt(property.path, property.missing)))) return false;
    return true;
}
// The header only declares the template and its body is in this source, so each Meta type that
// other sources use must be instantiated here, or their calls do not link.
template bool CopyMetaToRasterBlock(CLogMethods&, MSXML6StoreSTL&, IKirnRasterDescriptor*);
template bool CopyMetaToRasterBlock(CLogMethods&, PlainResult&, IKirnRasterDescriptor*);

// Computes offsets only and copies no raster. For "<Operation/>", 12 characters, the text takes 24
// bytes plus 2 for the NUL: XmlOffset is 40, XmlBytes 26 and DataOffset 66. With 1000 background
// bytes Size() is 1066.
MetaBufferContent LayOutMetaBuffer(const std::wstring& operationXml, size_t backgroundBytes) {
    MetaBufferContent content{};
    content.text = platform::to_utf16le_bytes(operationXml);
    // Two zero bytes make one UTF-16 NUL. They are added before the size is taken, so XmlBytes
    // counts them.
    content.text.push_back(0);
    content.text.push_back(0);
    MetaBufferHeader& header = content.header;
    header.XmlOffset = sizeof header;
    header.XmlBytes = content.text.size();
    header.DataOffset = header.XmlOffset + header.XmlBytes;
    header.DataBytes = backgroundBytes;
    header.BackgroundSides = 2;
    return content;
}

// Does no bounds check; the caller provides Size() bytes. The background pointer is not read when
// DataBytes is 0, so it may then be null.
void MetaBufferContent::WriteTo(BYTE* view, const BYTE* background) const {
    // The fields are little-endian in the buffer, as they are on this machine.
    static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__);
    std::memcpy(view, &header, sizeof header);
    std::memcpy(view + header.XmlOffset, text.data(), text.size());
    if (header.DataBytes) std::memcpy(view + header.DataOffset, background, header.DataBytes);
}

}  // namespace halscanner
