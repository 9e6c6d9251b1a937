// The side texts of a read's <Result>s: one per result and side of every
// device read, so the common result (elements and text) is written in one
// pass over the parsed read; any other goes through a copy of it, edited and
// written by the store, which the pass gives the same text as.
#include "side_text.h"
#include "xml_walk.h"

#include <KirnRaster.h>
#include <libxml/parserInternals.h>
#include <platform/utf.h>

#include <string_view>
#include <tuple>

namespace {

// What the band's descriptor carries, dropped from the <Address> and from
// the <Result>.
const char* const kAddressGone[] = {"ImageSourceFrontSide", "ImageSourceBackSide", "StreamFrontSide",
                                    "StreamBackSide",       "LinesPerSide",        "SideOrder",
                                    "Page",                 "Image",               "LineOffset",
                                    "Side",                 "NumberOfLines"};
const char* const kResultGone[] = {"Format", "ImageDimensions", "Resolutions", "EstimateLength"};

template <class List>
bool Listed(std::string_view name, const List& list) {
    for (const char* n : list)
        if (name == n) return true;
    return false;
}

// The names are ASCII, so a wide name compares character by character.
bool Same(const std::wstring& name, const char* ascii) {
    size_t i = 0;
    for (; ascii[i]; ++i)
        if (i == name.size() || name[i] != static_cast<wchar_t>(ascii[i])) return false;
    return i == name.size();
}

template <class List>
bool Listed(const std::wstring& name, const List& list) {
    for (const char* n : list)
        if (Same(name, n)) return true;
    return false;
}

const char* SourceOfSide(LONG side) {
    return side == KIRN_SIDE_FRONT ? "ImageSourceFrontSide" : side == KIRN_SIDE_BACK ? "ImageSourceBackSide" : nullptr;
}
const char* StreamOfSide(LONG side) {
    return side == KIRN_SIDE_FRONT ? "StreamFrontSide" : side == KIRN_SIDE_BACK ? "StreamBackSide" : nullptr;
}

std::string_view NameOf(const xmlNode* element) { return reinterpret_cast<const char*>(element->name); }

// Element content as the store's serializer escapes it.
void AppendEscaped(std::string& xml, std::string_view text) {
    for (char c : text) {
        switch (c) {
        case '<': xml += "&lt;"; break;
        case '>': xml += "&gt;"; break;
        case '&': xml += "&amp;"; break;
        case '\r': xml += "&#13;"; break;
        default: xml += c;
        }
    }
}

// Elements without attributes and namespace declarations, outside any
// namespace, and text: what the pass writes as the serializer would. A
// namespace anywhere in the result, even in an element the side text drops,
// changes how the copy is written.
bool Plain(const xmlNode* node) {
    if (node->type == XML_TEXT_NODE) return node->name != xmlStringTextNoenc;
    if (node->type != XML_ELEMENT_NODE || node->ns || node->nsDef || node->properties || !node->name) return false;
    for (const xmlNode* child = node->children; child; child = child->next)
        if (!Plain(child)) return false;
    return true;
}

// A node of a plain result as it stands.
void AppendNode(std::string& xml, const xmlNode* node) {
    if (node->type == XML_TEXT_NODE) {
        if (node->content) AppendEscaped(xml, reinterpret_cast<const char*>(node->content));
        return;
    }
    xml += '<';
    xml += NameOf(node);
    if (!node->children) {
        xml += "/>";
        return;
    }
    xml += '>';
    for (const xmlNode* child = node->children; child; child = child->next) AppendNode(xml, child);
    xml += "</";
    xml += NameOf(node);
    xml += '>';
}

// An element whose children are written one by one, empty ("<name/>")
// unless one of them is kept.
class ElementWriter {
public:
    ElementWriter(std::string& xml, std::string_view name) : m_xml(xml), m_name(name) {
        m_xml += '<';
        m_xml += m_name;
    }
    // Before each child that is kept.
    std::string& Child() {
        if (!m_open) m_xml += '>';
        m_open = true;
        return m_xml;
    }
    void Close() {
        if (!m_open) {
            m_xml += "/>";
            return;
        }
        m_xml += "</";
        m_xml += m_name;
        m_xml += '>';
    }

private:
    std::string& m_xml;
    std::string_view m_name;
    bool m_open = false;
};

void AppendTextElement(std::string& xml, const char* name, const std::string& text) {
    xml += '<';
    xml += name;
    xml += '>';
    AppendEscaped(xml, text);
    xml += "</";
    xml += name;
    xml += '>';
}

// An <Address> of a plain result for the side: the first non-empty value of
// the side's source and stream goes into the first ImageSource and Stream,
// or into new ones at the end.
void AppendAddress(std::string& xml, const xmlNode* address, LONG bandSide) {
    const char* sourceOfSide = SourceOfSide(bandSide);
    const char* streamOfSide = StreamOfSide(bandSide);
    std::string source, stream;
    for (const xmlNode* field = address->children; field; field = field->next) {
        if (field->type != XML_ELEMENT_NODE) continue;
        if (sourceOfSide && NameOf(field) == sourceOfSide && source.empty()) source = NodeText(field);
        if (streamOfSide && NameOf(field) == streamOfSide && stream.empty()) stream = NodeText(field);
    }
    ElementWriter writer(xml, NameOf(address));
    bool hasSource = false, hasStream = false;
    for (const xmlNode* field = address->children; field; field = field->next) {
        if (field->type == XML_ELEMENT_NODE) {
            const std::string_view name = NameOf(field);
            if (name == "ImageSource" && !source.empty() && !hasSource) {
                AppendTextElement(writer.Child(), "ImageSource", source);
                hasSource = true;
                continue;
            }
            if (name == "Stream" && !stream.empty() && !hasStream) {
                AppendTextElement(writer.Child(), "Stream", stream);
                hasStream = true;
                continue;
            }
            if (Listed(name, kAddressGone)) continue;
        }
        AppendNode(writer.Child(), field);
    }
    if (!hasSource && !source.empty()) AppendTextElement(writer.Child(), "ImageSource", source);
    if (!hasStream && !stream.empty()) AppendTextElement(writer.Child(), "Stream", stream);
    writer.Close();
}

}  // namespace

bool WriteSideText(const xmlNode* result, LONG bandSide, SideText* out) {
    if (!result || !Plain(result) || result->type != XML_ELEMENT_NODE) return false;
    SideText text;
    text.xml.reserve(512);
    ElementWriter writer(text.xml, NameOf(result));
    for (const xmlNode* child = result->children; child; child = child->next) {
        if (child->type == XML_ELEMENT_NODE) {
            const std::string_view name = NameOf(child);
            if (name == "Address") {
                AppendAddress(writer.Child(), child, bandSide);
                continue;
            }
            if (name == "ImageSize") text.hasImageSize = true;
            if (name == "ControlSheet") text.hasControlSheet = true;
            if (name == "PageWasBlank") text.hasBlank = true;
            if (Listed(name, kResultGone)) continue;
        }
        AppendNode(writer.Child(), child);
    }
    writer.Close();
    *out = std::move(text);
    return true;
}

bool EditSideText(MSXML6StoreSTL& result, MSXML6StoreSTL& scratch, LONG bandSide, SideText* out) {
    MSXML6StoreSTL& doc = scratch;
    // The copy takes the place of a stand-in document element.
    if (!doc.Initialize() || !doc.AddElement(L"Result") || !doc.ReplaceWithCopyOf(&result) || !doc.MoveToRoot())
        return false;

    const char* sourceOfSide = SourceOfSide(bandSide);
    const char* streamOfSide = StreamOfSide(bandSide);
    *out = SideText{};
    EditChildren(doc, [&](const std::wstring& name) {
        if (Same(name, "Address")) {
            std::wstring source, stream;
            ForEachChild(doc, [&](const std::wstring& field) {
                if (sourceOfSide && Same(field, sourceOfSide) && source.empty()) source = NodeText(doc);
                if (streamOfSide && Same(field, streamOfSide) && stream.empty()) stream = NodeText(doc);
            });
            bool hasSource = false, hasStream = false;
            EditChildren(doc, [&](const std::wstring& field) {
                if (Same(field, "ImageSource") && !source.empty() && !hasSource) {
                    doc.SetNodeText(source.c_str());
                    hasSource = true;
                } else if (Same(field, "Stream") && !stream.empty() && !hasStream) {
                    doc.SetNodeText(stream.c_str());
                    hasStream = true;
                }
                return Listed(field, kAddressGone);
            });
            for (auto [has, element, text] :
                 {std::tuple{hasSource, L"ImageSource", &source}, std::tuple{hasStream, L"Stream", &stream}}) {
                if (!has && !text->empty() && doc.AddElement(element)) {
                    doc.SetNodeText(text->c_str());
                    doc.MoveToParent();
                }
            }
            return false;
        }
        if (Same(name, "ImageSize")) out->hasImageSize = true;
        if (Same(name, "ControlSheet")) out->hasControlSheet = true;
        if (Same(name, "PageWasBlank")) out->hasBlank = true;
        return Listed(name, kResultGone);
    });
    std::wstring xml;
    if (!doc.GetNodeXML(xml)) return false;
    out->xml = platform::to_utf8(xml);
    return true;
}
