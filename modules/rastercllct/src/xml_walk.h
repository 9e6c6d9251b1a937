// Walking an XML store's children by name: the per-read and per-band
// metadata work looks at a few dozen elements, which a walk reaches without
// evaluating an XPath expression per element.
#pragma once
#include <shared/xmlstore.h>

#include <libxml/tree.h>

#include <cwchar>
#include <string>
#include <string_view>

#pragma GCC visibility push(hidden)

// f(name) for each element child of the current node, that child current;
// f leaves the child current. The node is current again afterwards.
template <class F>
void ForEachChild(MSXML6StoreSTL& doc, F&& f) {
    if (!doc.MoveToFirstChild()) return;
    do {
        std::wstring name;
        if (doc.GetNodeName(name) && !name.empty() && name[0] != L'#') f(name);
    } while (doc.MoveToNextSibling());
    doc.MoveToParent();
}

// As ForEachChild, but a child for which f answers true is removed.
template <class F>
void EditChildren(MSXML6StoreSTL& doc, F&& f) {
    size_t kept = 0;
    for (;;) {
        if (!doc.MoveToFirstChild()) return;
        size_t elements = 0;
        bool removed = false;
        do {
            std::wstring name;
            if (!doc.GetNodeName(name) || name.empty() || name[0] == L'#') continue;
            if (elements++ < kept) continue;
            if (f(name)) {
                doc.RemoveNode();  // the parent is current again
                removed = true;
                break;
            }
            ++kept;
        } while (doc.MoveToNextSibling());
        if (!removed) {
            doc.MoveToParent();
            return;
        }
    }
}

// The text of the current node.
inline std::wstring NodeText(MSXML6StoreSTL& doc) {
    std::wstring text;
    doc.GetNodeText(text);
    return text;
}

// The walks above on libxml2's nodes (MSXML6Root::CurrentXmlNode), in
// UTF-8: the per-read work visits every element of every <Result>, where a
// handle and a wide name per step cost more than the rest of the read.

// The name the store gives a node (GetNodeName): "prefix:name" for an
// element, "#text" and the like for nodes without a name of their own.
// scratch holds a prefixed name.
inline std::string_view NodeName(const xmlNode* node, std::string& scratch) {
    auto text = [](const xmlChar* s) {
        return s ? std::string_view(reinterpret_cast<const char*>(s)) : std::string_view();
    };
    switch (node->type) {
    case XML_DOCUMENT_NODE: case XML_HTML_DOCUMENT_NODE: return "#document";
    case XML_TEXT_NODE: return "#text";
    case XML_CDATA_SECTION_NODE: return "#cdata-section";
    case XML_COMMENT_NODE: return "#comment";
    case XML_DOCUMENT_FRAG_NODE: return "#document-fragment";
    case XML_ELEMENT_NODE: case XML_ATTRIBUTE_NODE:
        if (!node->ns || !node->ns->prefix) return text(node->name);
        scratch.assign(text(node->ns->prefix));
        scratch += ':';
        scratch += text(node->name);
        return scratch;
    default: return text(node->name);
    }
}

// f(child, name) for each child of node that the store's walk above visits
// (elements, and processing instructions by their target).
template <class F>
void ForEachChild(const xmlNode* node, F&& f) {
    if (node->type == XML_ENTITY_REF_NODE || node->type == XML_DTD_NODE) return;
    std::string scratch;
    for (const xmlNode* child = node->children; child; child = child->next) {
        if (child->type == XML_DTD_NODE) continue;
        const std::string_view name = NodeName(child, scratch);
        if (!name.empty() && name[0] != '#') f(child, name);
    }
}

// The text of a node as the store reads it (NodeText): the text of the
// node and its descendants without leading and trailing white space.
inline std::string NodeText(const xmlNode* node) {
    xmlChar* content = xmlNodeGetContent(node);
    std::string_view text = content ? std::string_view(reinterpret_cast<const char*>(content)) : std::string_view();
    auto space = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
    while (!text.empty() && space(text.front())) text.remove_prefix(1);
    while (!text.empty() && space(text.back())) text.remove_suffix(1);
    std::string out(text);
    xmlFree(content);
    return out;
}

// A decimal integer as the store reads one: leading blanks, a sign and
// digits, clamped to int; a text without digits reads 0.
template <class C>
int ParseInt(const std::basic_string<C>& text) {
    const C* p = text.c_str();
    while (*p == L' ' || *p == L'\t' || *p == L'\r' || *p == L'\n' || *p == L'\v' || *p == L'\f') ++p;
    bool negative = false;
    if (*p == L'+' || *p == L'-') negative = *p++ == L'-';
    long long n = 0;
    while (*p >= L'0' && *p <= L'9') {
        n = n * 10 + (*p++ - L'0');
        if (n > 2147483648LL) n = 2147483648LL;
    }
    if (negative) n = -n;
    if (n > 2147483647LL) n = 2147483647LL;
    return static_cast<int>(n);
}

#pragma GCC visibility pop
