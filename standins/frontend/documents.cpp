// Builds the settings documents in the layout the HAL and the converter read:
// lists of items marked IsSet, enumerations with an IsCurrent value.
#include "documents.h"

#include <libxml/parser.h>
#include <libxml/xpath.h>
#include <platform/utf.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <cwchar>

namespace scanstack {
namespace {

// The converter takes only elements that carry its module id.
const wchar_t kConverterMark[] = L" ModuleID=\"C9B8BFF9-AD1C-49D6-8D28-3FB5587EEDF1\"";

// An element whose one enumeration value is the current one. The mark goes straight after the name
// in the opening tag, so it must bring its own leading space. Name and value are inserted as they
// stand and must already be valid XML text.
std::wstring current(const std::wstring& name, const std::wstring& value, const std::wstring& mark = L"") {
    return L"<" + name + mark + L"><Enum><Value IsCurrent=\"true\">" + value + L"</Value></Enum></" + name + L">";
}

// The counterpart of current() for numeric settings: the value sits in a Range and carries no
// IsCurrent.
std::wstring range(const std::wstring& name, const std::wstring& value, const std::wstring& mark = L"") {
    return L"<" + name + mark + L"><Range><Value>" + value + L"</Value></Range></" + name + L">";
}

std::wstring thousandths(double inches) { return std::to_wstring(long(inches * 1000.0 + 0.5)); }

// The name serves both as the stream's Type and as the start of its default ID, so changing one
// here changes stream_id too. Line art is called Mono.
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
    // The front side is written in every case and comes first; the back follows only for duplex.
    std::wstring images;
    for (bool back : {false, true}) {
        if (back && !c.duplex) break;
        images += L"<Item Name=\"ImageSource\" ID=\"" + image_source_id(c, back) +
                  L"\" IsSet=\"true\"><Streams><List>" + stream_item(back) + L"</List></Streams></Item>";
    }
    return L"<DocumentSources><List><Item Name=\"DocumentSource\" ID=\"" + c.source + L"\" IsSet=\"true\">" +
           source_extra + L"<ImageSources><List>" + images + L"</List></ImageSources></Item></List></DocumentSources>";
}

}  // namespace

// An ID found by resolve_ids wins over the default name. The flag doubles as the array index:
// front is 0, back is 1.
std::wstring image_source_id(const ScanChoice& c, bool back) {
    if (!c.image_ids[back].empty()) return c.image_ids[back];
    return back ? L"Back1" : L"Front1";
}

// Without a resolved ID the name is built from the mode and side: the back in gray becomes Gray2,
// the front in line art Mono1.
std::wstring stream_id(const ScanChoice& c, bool back) {
    if (!c.stream_ids[back].empty()) return c.stream_ids[back];
    return stream_type(c.mode) + (back ? L"2" : L"1");
}

std::wstring scanner_settings(const ScanChoice& c, const std::wstring& source_limits) {
    // The frame starts at the top left corner and is the same for both sides; 8.5 by 11 inches
    // becomes 8500 by 11000.
    const std::wstring frame = L"<Frame><Top>0</Top><Left>0</Left><Width>" + thousandths(c.width) +
                               L"</Width><Length>" + thousandths(c.length) + L"</Length></Frame>";
    return L"<Scanner>" + selection(c, source_limits, [&](bool back) {
               return L"<Item Name=\"Stream\" ID=\"" + stream_id(c, back) + L"\" Type=\"" +
                      stream_type(c.mode) + L"\" IsSet=\"true\">" + frame +
                      current(L"Resolutions", std::to_wstring(c.dpi)) + L"</Item>";
           }) + L"</Scanner>";
}

namespace {

// A parsed document and XPath queries on it; an unparsable text answers
// nothing to every query.
class Document {
public:
    // When parsing fails doc_ stays null and no XPath context is made, which is what first()
    // checks. The parser is also barred from fetching anything over the network.
    explicit Document(const std::wstring& text) {
        const std::string utf8 = platform::to_utf8(text);
        doc_ = xmlReadMemory(utf8.data(), int(utf8.size()), nullptr, nullptr,
                             XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING);
        if (doc_) xpath_ = xmlXPathNewContext(doc_);
    }
    // The context refers to the document, so it goes first. Both calls accept null, as after a
    // failed parse.
    ~Document() {
        xmlXPathFreeContext(xpath_);
        xmlFreeDoc(doc_);
    }
    // A copy would free the same document and context a second time.
    Document(const Document&) = delete;
    Document& operator=(const Document&) = delete;

    bool has(const std::string& path) const { return first(path) != nullptr; }
    // The first node's text, empty when there is none.
    std::wstring text(const std::string& path) const {
        // The node may also be an attribute, as with the paths ending in @ID; its content is then
        // the attribute's value. libxml2 returns an allocated copy, which has to be released with
        // xmlFree.
        xmlNodePtr node = first(path);
        xmlChar* content = node ? xmlNodeGetContent(node) : nullptr;
        std::wstring text = content ? platform::from_utf8(reinterpret_cast<const char*>(content)) : std::wstring();
        xmlFree(content);
        return text;
    }
    // The first node's XML text, empty when there is none.
    std::wstring xml(const std::string& path) const {
        xmlNodePtr node = first(path);
        if (!node) return {};
        xmlBufferPtr buffer = xmlBufferCreate();
        std::wstring text;
        // The zero level and format add no indentation, so the element comes out as it was read.
        // The text belongs to the buffer and must be converted before the buffer is freed.
        if (buffer && xmlNodeDump(buffer, doc_, node, 0, 0) > 0)
            text = platform::from_utf8(reinterpret_cast<const char*>(xmlBufferContent(buffer)));
        xmlBufferFree(buffer);
        return text;
    }

private:
    // The node belongs to the document, not to the query result, so it stays valid after the
    // result is freed and for as long as this object lives.
    xmlNodePtr first(const std::string& path) const {
        if (!xpath_) return nullptr;
        xmlXPathObjectPtr found = xmlXPathEvalExpression(BAD_CAST path.c_str(), xpath_);
        xmlNodePtr node = found && found->nodesetval && found->nodesetval->nodeNr > 0 ? found->nodesetval->nodeTab[0]
                                                                                     : nullptr;
        xmlXPathFreeObject(found);
        return node;
    }

    xmlDocPtr doc_ = nullptr;
    xmlXPathContextPtr xpath_ = nullptr;
};

}  // namespace

std::wstring source_limits(const std::wstring& current, const std::wstring& source) {
    // An ID that would end the XPath's quotation is no source's.
    if (source.find(L'\'') != std::wstring::npos) return {};
    // The Limits element comes back whole, ready for scanner_settings to insert as it stands. An
    // unknown source or one without limits gives an empty string.
    return Document(current).xml("/Scanner/DocumentSources/List/Item[@Name='DocumentSource' and @ID='" +
                                 platform::to_utf8(source) + "']/Limits");
}

// Only the front side is looked up, also for duplex. The IDs are those the choice holds now, so
// resolve_ids has to run first where the scanner's differ from the defaults. With an empty result
// pipeline_settings leaves the pixel gender out.
std::wstring pixel_gender(const std::wstring& supported, const ScanChoice& c) {
    for (const std::wstring& id : {c.source, image_source_id(c, false), stream_id(c, false)})
        if (id.find(L'\'') != std::wstring::npos) return {};
    return Document(supported).text(
        "/Scanner/DocumentSources/List/Item[@Name='DocumentSource' and @ID='" + platform::to_utf8(c.source) +
        "']/ImageSources/List/Item[@ID='" + platform::to_utf8(image_source_id(c, false)) +
        "']/Streams/List/Item[@ID='" + platform::to_utf8(stream_id(c, false)) +
        "']/Format/PixelGenders/Enum/Value[@IsCurrent='true']");
}

void resolve_ids(const std::wstring& supported, ScanChoice* c) {
    // An ID that would end the XPath's quotation is no source's.
    if (c->source.find(L'\'') != std::wstring::npos) return;
    const Document doc(supported);
    // The path stops inside the quotation of @Type; the loop adds Front or Back and closes it.
    const std::string images = "/Scanner/DocumentSources/List/Item[@Name='DocumentSource' and @ID='" +
                               platform::to_utf8(c->source) + "']/ImageSources/List/Item[@Name='ImageSource' and @Type='";
    for (bool back : {false, true}) {
        const std::string image = images + (back ? "Back" : "Front") + "']";
        const std::wstring image_id = doc.text(image + "/@ID");
        // A side the scanner does not list keeps the IDs it had, and its stream is not looked for.
        if (image_id.empty()) continue;
        c->image_ids[back] = image_id;
        const std::wstring stream = doc.text(image + "/Streams/List/Item[@Name='Stream' and @Type='" +
                                             platform::to_utf8(stream_type(c->mode)) + "']/@ID");
        // With no stream of this mode the earlier ID stays; if that is empty, stream_id goes on
        // using its default.
        if (!stream.empty()) c->stream_ids[back] = stream;
    }
}

ConverterOffer converter_offer(const std::wstring& capabilities, Mode mode) {
    ConverterOffer offer;
    const Document doc(capabilities);
    auto has = [&](const std::string& path) { return doc.has(path); };
    // The stream is looked for below any document source, so the offer depends on the mode but not
    // on the chosen source.
    const std::string stream =
        "/Scanner//Item[@Name='Stream' and @Type='" + platform::to_utf8(stream_type(mode)) + "']";
    // Tone is all or nothing, because pipeline_settings marks brightness, contrast and gamma
    // together by this one flag.
    offer.tone = has(stream + "/ImageQuality/Brightness/Range") && has(stream + "/ImageQuality/Contrast/Range") &&
                 has(stream + "/ImageQuality/GammaCorrection/Range");
    offer.invert = has(stream + "/ImageQuality/Invert/Enum/Value[.='On']");
    // JPEG takes two settings, one on the stream and one at scanner level, and pipeline_settings
    // writes both; either one missing means no offer.
    offer.jpeg = has(stream + "/Format/Compressions/Enum/Value[.='JPG']") &&
                 has("/Scanner/Compress/Enum/Value[.='On']");
    return offer;
}

// Only offer.tone is consulted here. Invert and JPEG are written whenever the choice asks for
// them, so the caller has to compare those with the offer beforehand.
std::wstring pipeline_settings(const ScanChoice& c, const ConverterOffer& offer, const std::wstring& gender) {
    const std::wstring pixels = c.mode == Mode::Color ? L"RGB" : L"SingleChannel";
    std::wstring format = current(L"Pixels", pixels, kConverterMark);
    // The converter inverts only what it hands on in a pixel gender it was
    // given: the scanner's own, so that the inversion is all that changes.
    if (c.invert && !gender.empty()) format += current(L"PixelGenders", gender, kConverterMark);
    std::wstring scanner_level;
    if (c.jpeg) {
        format += current(L"Compressions", L"JPG", kConverterMark) +
                  range(L"CompressionRatio", std::to_wstring(c.quality), kConverterMark);
        scanner_level = current(L"Compress", L"On", kConverterMark);
    }
    std::wstring quality;
    if (c.invert) quality += current(L"Invert", L"On", kConverterMark);
    if (!c.neutral_tone()) {
        // A tone the converter does not apply in this mode is the scanner's:
        // the converter hands it upstream unmarked.
        const std::wstring mark = offer.tone ? kConverterMark : L"";
        char gamma[16];
        // Two decimals, so 1.8 is written as 1.80.
        snprintf(gamma, sizeof gamma, "%.2f", c.gamma);
        quality += range(L"Brightness", std::to_wstring(c.brightness), mark) +
                   range(L"Contrast", std::to_wstring(c.contrast), mark) +
                   range(L"GammaCorrection", std::wstring(gamma, gamma + strlen(gamma)), mark);
    }
    // Without inversion or tone there is no ImageQuality element at all, rather than an empty one.
    if (!quality.empty()) quality = L"<ImageQuality>" + quality + L"</ImageQuality>";
    return L"<Scanner>" + scanner_level + selection(c, L"", [&](bool back) {
               return L"<Item Name=\"Stream\" ID=\"" + stream_id(c, back) + L"\" Type=\"" +
                      stream_type(c.mode) + L"\" IsSet=\"true\"><Format>" + format + L"</Format>" + quality +
                      L"</Item>";
           }) + L"</Scanner>";
}

std::wstring collector_configuration() { return L"<Configure><Boundary>Image</Boundary></Configure>"; }

// Sizes the buffer from a quarter inch of scan lines. Color at 8.5 inches and 300 dpi has 2550
// pixels, 7650 bytes a line and 75 lines, so 573750 bytes are wanted. The block is capped at
// 524288, two blocks are needed, and VBufSize becomes 1048576.
std::wstring collector_configuration(const ScanChoice& c) {
    // The adapter reads at most this much at once; a larger block only
    // takes a read of this size.
    constexpr long long kReadLimit = 0x80000;
    const long long pixels = static_cast<long long>(c.width * c.dpi + 0.5);
    // Line art packs eight pixels into a byte, rounded up: 2550 pixels take 319 bytes.
    const long long line = c.mode == Mode::Color ? 3 * pixels : c.mode == Mode::Gray ? pixels : (pixels + 7) / 8;
    // Both lower bounds keep a zero width or a resolution below 4 from giving a size of zero.
    const long long wanted = std::max(1LL, line) * std::max(1, c.dpi / 4);
    const long long block = std::min(kReadLimit, std::max(wanted, 16384LL));
    // Rounds up, so the buffer is a whole number of blocks and never smaller than wanted; a small
    // scan gets one block of 16384.
    const long long blocks = (std::max(wanted, block) + block - 1) / block;
    return L"<Configure><VBufSize>" + std::to_wstring(block * blocks) + L"</VBufSize><BlockSize>" +
           std::to_wstring(block) + L"</BlockSize><Boundary>Image</Boundary></Configure>";
}

// A plain text search, not a parse: an item counts only if Name is its first attribute and written
// exactly like this. IDs come in document order, repeats included.
std::vector<std::wstring> document_sources(const std::wstring& doc) {
    std::vector<std::wstring> ids;
    const std::wstring item = L"<Item Name=\"DocumentSource\"";
    for (size_t at = doc.find(item); at != std::wstring::npos; at = doc.find(item, at + item.size())) {
        const size_t tag_end = doc.find(L'>', at);
        const size_t id = doc.find(L" ID=\"", at);
        // An ID beyond the end of this tag belongs to a later element, so the item is passed over.
        if (id == std::wstring::npos || id > tag_end) continue;
        const size_t quote = doc.find(L'"', id + 5);
        if (quote == std::wstring::npos || quote > tag_end) continue;
        ids.push_back(doc.substr(id + 5, quote - id - 5));
    }
    return ids;
}

bool offers_source(const std::wstring& current_doc, const std::wstring& source) {
    const std::vector<std::wstring> ids = document_sources(current_doc);
    return std::find(ids.begin(), ids.end(), source) != ids.end();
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
    // A failed search gives npos, the largest size_t, so the one comparison with end also stops
    // the loop when no value is left.
    for (size_t v = supported.find(L"<Value", begin); v < end; v = supported.find(L"<Value", v + 1)) {
        const size_t text = supported.find(L'>', v);
        if (text == std::wstring::npos || text >= end) break;
        wchar_t* stop = nullptr;
        const long n = std::wcstol(supported.c_str() + text + 1, &stop, 10);
        // When stop has not moved there were no digits; such entries, zero and negative numbers
        // are left out.
        if (stop != supported.c_str() + text + 1 && n > 0) out.push_back(int(n));
    }
    return out;
}

}  // namespace scanstack
