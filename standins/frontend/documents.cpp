// Builds the settings documents in the layout the HAL and the converter read:
// lists of items marked IsSet, enumerations with an IsCurrent value.
#include "documents.h"

#include <cstdio>
#include <cwchar>

namespace scanstack {
namespace {

// The converter takes only elements that carry its module id.
const wchar_t kConverterMark[] = L" ModuleID=\"C9B8BFF9-AD1C-49D6-8D28-3FB5587EEDF1\"";

std::wstring current(const std::wstring& name, const std::wstring& value, const std::wstring& mark = L"") {
    return L"<" + name + mark + L"><Enum><Value IsCurrent=\"true\">" + value + L"</Value></Enum></" + name + L">";
}

std::wstring range(const std::wstring& name, const std::wstring& value, const std::wstring& mark = L"") {
    return L"<" + name + mark + L"><Range><Value>" + value + L"</Value></Range></" + name + L">";
}

std::wstring thousandths(double inches) { return std::to_wstring(long(inches * 1000.0 + 0.5)); }

std::wstring stream_type(Mode mode) {
    switch (mode) {
        case Mode::Color: return L"Color";
        case Mode::Gray: return L"Gray";
        case Mode::LineArt: return L"Mono";
    }
    return L"Color";
}

// One document source holding the chosen sides, each with the stream items
// that `stream_item` makes.
template <class StreamItem>
std::wstring selection(const ScanChoice& c, const std::wstring& source_extra, StreamItem stream_item) {
    std::wstring images;
    for (bool back : {false, true}) {
        if (back && !c.duplex) break;
        images += L"<Item Name=\"ImageSource\" ID=\"" + image_source_id(back) +
                  L"\" IsSet=\"true\"><Streams><List>" + stream_item(back) + L"</List></Streams></Item>";
    }
    return L"<DocumentSources><List><Item Name=\"DocumentSource\" ID=\"" + c.source + L"\" IsSet=\"true\">" +
           source_extra + L"<ImageSources><List>" + images + L"</List></ImageSources></Item></List></DocumentSources>";
}

}  // namespace

std::wstring image_source_id(bool back) { return back ? L"Back1" : L"Front1"; }

std::wstring stream_id(Mode mode, bool back) { return stream_type(mode) + (back ? L"2" : L"1"); }

std::wstring scanner_settings(const ScanChoice& c) {
    const std::wstring frame = L"<Frame><Top>0</Top><Left>0</Left><Width>" + thousandths(c.width) +
                               L"</Width><Length>" + thousandths(c.length) + L"</Length></Frame>";
    return L"<Scanner>" + selection(c, L"", [&](bool back) {
               return L"<Item Name=\"Stream\" ID=\"" + stream_id(c.mode, back) + L"\" IsSet=\"true\">" + frame +
                      current(L"Resolutions", std::to_wstring(c.dpi)) + L"</Item>";
           }) + L"</Scanner>";
}

std::wstring converter_settings(const ScanChoice& c) {
    const std::wstring pixels = c.mode == Mode::Color ? L"RGB" : L"SingleChannel";
    std::wstring format = current(L"Pixels", pixels, kConverterMark);
    std::wstring scanner_level;
    if (c.jpeg) {
        format += current(L"Compressions", L"JPG", kConverterMark) +
                  range(L"CompressionRatio", std::to_wstring(c.quality), kConverterMark);
        scanner_level = current(L"Compress", L"On", kConverterMark);
    }
    return L"<Scanner>" + scanner_level + selection(c, L"", [&](bool back) {
               return L"<Item Name=\"Stream\" ID=\"" + stream_id(c.mode, back) + L"\" Type=\"" +
                      stream_type(c.mode) + L"\" IsSet=\"true\"><Format>" + format + L"</Format></Item>";
           }) + L"</Scanner>";
}

std::wstring collector_configuration() { return L"<Configure><Boundary>Image</Boundary></Configure>"; }

bool offers_source(const std::wstring& current_doc, const std::wstring& source) {
    return current_doc.find(L"ID=\"" + source + L"\"") != std::wstring::npos;
}

std::vector<int> offered_resolutions(const std::wstring& supported, const std::wstring& source,
                                     const std::wstring& stream) {
    std::vector<int> out;
    // The document source's item, then the stream's item inside it, then its
    // first resolution list.
    const size_t at_source = supported.find(L"ID=\"" + source + L"\"");
    if (at_source == std::wstring::npos) return out;
    const size_t at_stream = supported.find(L"ID=\"" + stream + L"\"", at_source);
    if (at_stream == std::wstring::npos) return out;
    const size_t begin = supported.find(L"<Resolutions", at_stream);
    const size_t end = supported.find(L"</Resolutions>", at_stream);
    if (begin == std::wstring::npos || end == std::wstring::npos || end < begin) return out;
    for (size_t v = supported.find(L"<Value", begin); v < end; v = supported.find(L"<Value", v + 1)) {
        const size_t text = supported.find(L'>', v);
        if (text == std::wstring::npos || text >= end) break;
        wchar_t* stop = nullptr;
        const long n = std::wcstol(supported.c_str() + text + 1, &stop, 10);
        if (stop != supported.c_str() + text + 1 && n > 0) out.push_back(int(n));
    }
    return out;
}

}  // namespace scanstack
