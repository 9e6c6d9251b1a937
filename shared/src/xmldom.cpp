// The store's DOM on libxml2. libxml2 frees nodes with their document and
// frees children when text is replaced; the handles here keep every node a
// caller still holds alive instead, and the XML declaration is kept as the
// document's first child, as the store's users expect.
#include "xmldom.h"

#include <platform/utf.h>

#include <libxml/parser.h>
#include <libxml/parserInternals.h>
#include <libxml/xmlsave.h>
#include <libxml/xmlschemas.h>
#include <libxml/xpath.h>
#include <libxml/xpathInternals.h>

#include <cstring>
#include <new>
#include <memory>
#include <mutex>
#include <unordered_map>

// The compiled schemas, looked up by namespace. An entry owns both its schema and the document it
// was compiled from, and the two are freed together.
struct XmlDomSchemaCache {
    struct Entry {
        // Empty for a schema without a target namespace. add_schema keeps at most one entry for a
        // namespace.
        std::string ns;
        xmlDocPtr source;
        xmlSchemaPtr schema;
    };
    std::vector<Entry> schemas;
};

namespace xmldom {
namespace {

// Nothing outside the document is ever fetched: no network, no file named by
// a DTD or entity, no schema import.
xmlParserInputPtr refuse_external(const char*, const char*, xmlParserCtxtPtr) { return nullptr; }

// Runs before the first libxml2 use on the paths that create, parse or select. The entity loader
// is a setting of the whole process, so it is installed once and not per parse.
void init_library() {
    static std::once_flag once;
    std::call_once(once, [] {
        xmlInitParser();
        xmlSetExternalEntityLoader(refuse_external);
    });
}

// These two take messages and drop them, so that libxml2 does not print them to the error stream.
void ignore_structured(void*, xmlErrorPtr) {}
void ignore_generic(void*, const char*, ...) {}

// A UTF-8 copy of a wide text; code points that are not Unicode become U+FFFD.
std::string utf8(const wchar_t* text, size_t length) {
    return text ? platform::to_utf8(std::wstring_view(text, length)) : std::string();
}
// Null, which libxml2 uses for a missing name or value, becomes an empty string.
std::wstring wide(const xmlChar* text) {
    return text ? platform::from_utf8(reinterpret_cast<const char*>(text)) : std::wstring();
}

// libxml2 ends its messages with a line break, which is cut here so that the reason can stand
// inside a line of text.
std::wstring trimmed_reason(const char* message) {
    std::wstring reason = message ? platform::from_utf8(message) : std::wstring(L"Unknown error.");
    while (!reason.empty() && (reason.back() == L'\n' || reason.back() == L'\r' || reason.back() == L' ')) {
        reason.pop_back();
    }
    return reason;
}

// These are the four characters that XML counts as white space. Others, such as the no-break
// space, are content and survive trim.
bool is_xml_space(wchar_t c) { return c == L' ' || c == L'\t' || c == L'\r' || c == L'\n'; }

std::wstring trim(const std::wstring& text) {
    size_t b = 0, e = text.size();
    while (b < e && is_xml_space(text[b])) ++b;
    while (e > b && is_xml_space(text[e - 1])) --e;
    // If the text is all white space, b has reached e and the result is empty.
    return text.substr(b, e - b);
}

// Tells the declaration node made by add_declaration from ordinary processing instructions.
// Cloning and appending refuse such a node, while saving and validating look for it as the first
// child.
bool is_decl(xmlNodePtr n) {
    return n && n->type == XML_PI_NODE && n->name && strcmp(reinterpret_cast<const char*>(n->name), "xml") == 0;
}

// ---- handles and lifetimes -------------------------------------------------

bool subtree_has_handles(xmlNodePtr n) {
    // wrap stores the handle in _private, so a non-null value means that a caller still holds this
    // node.
    if (n->_private) return true;
    if (n->type == XML_ELEMENT_NODE) {
        // Attributes hang on their own list and not among the children, so they are searched
        // separately. The cast works because libxml2 gives xmlAttr and xmlNode the same leading
        // fields.
        for (xmlAttrPtr a = n->properties; a; a = a->next) {
            if (subtree_has_handles(reinterpret_cast<xmlNodePtr>(a))) return true;
        }
    }
    if (n->type == XML_ENTITY_REF_NODE) return false;  // children belong to the entity
    for (xmlNodePtr c = n->children; c; c = c->next) {
        if (subtree_has_handles(c)) return true;
    }
    return false;
}

// Visits the same nodes as subtree_has_handles and clears their links to handles. It is used
// before orphans are freed and on fresh copies, which must not point to handles of another node.
void clear_private(xmlNodePtr n) {
    n->_private = nullptr;
    if (n->type == XML_ELEMENT_NODE) {
        for (xmlAttrPtr a = n->properties; a; a = a->next) clear_private(reinterpret_cast<xmlNodePtr>(a));
    }
    if (n->type == XML_ENTITY_REF_NODE) return;
    for (xmlNodePtr c = n->children; c; c = c->next) clear_private(c);
}

// For a node in the tree this is the document. For a removed one it is the root of the removed
// subtree, which is what the orphans set stores.
xmlNodePtr top_of(xmlNodePtr n) {
    while (n->parent) n = n->parent;
    return n;
}

// Called with the owner's lock held, for a node just unlinked from the tree.
void orphan_locked(XmlDomDocument* owner, xmlNodePtr n) {
    if (subtree_has_handles(n)) {
        // The subtree now belongs to the owner's orphans. It is freed when the last handle into it
        // goes, or with the document's content.
        owner->orphans.insert(n);
    } else {
        xmlFreeNode(n);
    }
}

// Unlinks a node by hand (libxml2's helpers merge adjacent text nodes).
void unlink_node(xmlNodePtr n) {
    // Attributes are linked from the element's properties list, which the code below does not know
    // about. They have no text neighbours that could be merged.
    if (n->type == XML_ATTRIBUTE_NODE) {
        xmlUnlinkNode(n);
        return;
    }
    xmlNodePtr parent = n->parent;
    if (parent) {
        if (parent->children == n) parent->children = n->next;
        if (parent->last == n) parent->last = n->prev;
    }
    if (n->prev) n->prev->next = n->next;
    if (n->next) n->next->prev = n->prev;
    // The doc field is left as it is, since a removed node still belongs to its document and may
    // be put back.
    n->parent = n->prev = n->next = nullptr;
}

// Appends without merging. xmlAddChild would join a text node to a text node before it and free
// the one passed in, leaving a handle to it dangling. The child must already be unlinked.
void link_last(xmlNodePtr parent, xmlNodePtr child) {
    child->parent = parent;
    child->next = nullptr;
    child->prev = parent->last;
    if (parent->last) parent->last->next = child;
    else parent->children = child;
    parent->last = child;
}

// Gives out the one handle of a node, with a reference that the caller must release. A second
// request for the same node returns the same handle. It takes the owner's lock itself, so it must
// not be called with that lock held.
XmlDomNode* wrap(XmlDomDocument* owner, xmlNodePtr n) {
    if (!n) return nullptr;
    std::lock_guard<std::mutex> guard(owner->lock);
    if (n->_private) {
        XmlDomNode* existing = static_cast<XmlDomNode*>(n->_private);
        ++existing->refs;
        return existing;
    }
    XmlDomNode* handle = new XmlDomNode;
    handle->node = n;
    handle->owner = owner;
    n->_private = handle;
    // A handle holds one reference on the document however many references it has itself. release
    // gives it back when the handle dies, so the document outlives its handles.
    owner->refs.fetch_add(1);
    return handle;
}

// The document structure begins with the same fields as a node, _private among them, so it can
// have a handle like any other node.
XmlDomNode* wrap_doc(XmlDomDocument* owner) { return wrap(owner, reinterpret_cast<xmlNodePtr>(owner->doc)); }

// Must run when no handles are left. release calls it with the count at 0 and parse_into with the
// count at 1, and a live handle would have added to that count.
void free_content(XmlDomDocument* owner) {
    // Orphans go before the document, because freeing a node still looks at the document it
    // belongs to.
    for (xmlNodePtr n : owner->orphans) {
        clear_private(n);
        xmlFreeNode(n);
    }
    owner->orphans.clear();
    if (owner->doc) {
        owner->doc->_private = nullptr;
        xmlFreeDoc(owner->doc);
        owner->doc = nullptr;
    }
}

// ---- whitespace and the XML declaration -------------------------------------

// Whitespace-only text between elements is formatting, not content, and is
// dropped on load unless xml:space="preserve" says otherwise.
void strip_formatting(xmlNodePtr parent) {
    // A first pass finds out whether there is any element child. Blank text beside elements is
    // layout, but blank text alone in an element is its value and stays.
    bool hasElement = false;
    for (xmlNodePtr c = parent->children; c; c = c->next) {
        if (c->type == XML_ELEMENT_NODE) hasElement = true;
    }
    // The library call also looks at the ancestors, so a setting further up holds here until an
    // element in between changes it.
    bool preserve = parent->type == XML_ELEMENT_NODE && xmlNodeGetSpacePreserve(parent) == 1;
    for (xmlNodePtr c = parent->children; c;) {
        // Read ahead, because c may be freed below.
        xmlNodePtr next = c->next;
        if (c->type == XML_TEXT_NODE && hasElement && !preserve && xmlIsBlankNode(c)) {
            unlink_node(c);
            xmlFreeNode(c);
        } else if (c->type == XML_ELEMENT_NODE) {
            strip_formatting(c);
        }
        c = next;
    }
}

// The pseudo-attributes of an "<?xml ...?>" at the start of text, or empty.
std::string declaration_of(const std::string& text) {
    // The declaration may follow a UTF-8 byte-order mark, which takes three bytes.
    size_t start = 0;
    if (text.compare(0, 3, "\xEF\xBB\xBF") == 0) start = 3;
    if (text.compare(start, 5, "<?xml") != 0 || text.size() <= start + 5) return {};
    // White space must follow the name. Otherwise an instruction such as xml-stylesheet would be
    // taken for the declaration.
    char after = text[start + 5];
    if (after != ' ' && after != '\t' && after != '\r' && after != '\n') return {};
    size_t end = text.find("?>", start + 5);
    if (end == std::string::npos) return {};
    // What remains is the inside, for example version="1.0" encoding="UTF-8", without the white
    // space around it.
    std::string inner = text.substr(start + 5, end - start - 5);
    size_t b = inner.find_first_not_of(" \t\r\n");
    size_t e = inner.find_last_not_of(" \t\r\n");
    return b == std::string::npos ? std::string() : inner.substr(b, e - b + 1);
}

// The first bytes of a file as text, decoded by its byte-order mark.
std::string file_head(const std::vector<unsigned char>& bytes) {
    // Just the first 1024 bytes are decoded, so a declaration has to end within them to be kept as
    // a node.
    size_t n = std::min<size_t>(bytes.size(), 1024);
    // Without a mark, the opening angle bracket shows the byte order: 3C 00 is little-endian, 00
    // 3C big-endian. In that case no bytes are skipped.
    if (n >= 2 && ((bytes[0] == 0xFF && bytes[1] == 0xFE) || (bytes[0] == 0x3C && bytes[1] == 0x00))) {
        size_t skip = bytes[0] == 0xFF ? 2 : 0;
        std::u16string u;
        // The bytes 3C 00 give 0x003C. The test on i + 1 leaves out half a character at the end.
        for (size_t i = skip; i + 1 < n; i += 2) u.push_back(static_cast<char16_t>(bytes[i] | (bytes[i + 1] << 8)));
        return platform::to_utf8(platform::from_utf16(u));
    }
    if (n >= 2 && ((bytes[0] == 0xFE && bytes[1] == 0xFF) || (bytes[0] == 0x00 && bytes[1] == 0x3C))) {
        size_t skip = bytes[0] == 0xFE ? 2 : 0;
        std::u16string u;
        for (size_t i = skip; i + 1 < n; i += 2) u.push_back(static_cast<char16_t>((bytes[i] << 8) | bytes[i + 1]));
        return platform::to_utf8(platform::from_utf16(u));
    }
    return std::string(reinterpret_cast<const char*>(bytes.data()), n);
}

// Puts the declaration in front of the existing children. Empty text adds nothing, so a document
// that had no declaration stays without one.
void add_declaration(xmlDocPtr doc, const std::string& decl) {
    if (decl.empty()) return;
    xmlNodePtr pi = xmlNewDocPI(doc, BAD_CAST "xml", BAD_CAST decl.c_str());
    if (!pi) return;
    pi->parent = reinterpret_cast<xmlNodePtr>(doc);
    pi->next = doc->children;
    // In a document with no children the new node is the last as well as the first.
    if (doc->children) doc->children->prev = pi;
    else doc->last = pi;
    doc->children = pi;
}

// Counts from 1. With one line break before pos the answer is 2.
long line_of(const std::string& text, size_t pos) {
    long line = 1;
    for (size_t i = 0; i < pos && i < text.size(); ++i) {
        if (text[i] == '\n') ++line;
    }
    return line;
}

// Parses into a new tree and swaps it in at the end, so the old content survives a failure.
// S_FALSE means the text was rejected and error, if given, says why. head is the decoded start of
// the text, from which the declaration is kept.
HRESULT parse_into(XmlDomDocument* owner, const char* data, size_t size, const char* encoding, int extraOptions,
                   bool prohibitDtd, const std::string& head, ParseError* error) {
    init_library();
    // A count of 1 means that nobody but the caller refers to the document. Each node handle adds
    // one, and replacing the tree would leave it pointing at freed nodes. The size limit is there
    // because libxml2 takes an int.
    if (owner->refs.load() != 1 || size > static_cast<size_t>(INT32_MAX)) return E_UNEXPECTED;
    xmlParserCtxtPtr ctxt = xmlNewParserCtxt();
    if (!ctxt) return E_OUTOFMEMORY;
    // NOENT puts the text of entities in place of their references, and NODICT gives each name its
    // own memory instead of a place in a shared dictionary.
    int options = XML_PARSE_NONET | XML_PARSE_NOENT | XML_PARSE_NOERROR | XML_PARSE_NOWARNING | XML_PARSE_NODICT |
                  extraOptions;
    xmlDocPtr doc = xmlCtxtReadMemory(ctxt, data, static_cast<int>(size), nullptr, encoding, options);
    HRESULT hr = S_OK;
    if (!doc || !ctxt->wellFormed) {
        // The error record belongs to the parser context, so its line and message are copied
        // before the context is freed.
        xmlErrorPtr err = xmlCtxtGetLastError(ctxt);
        if (error) {
            error->line = err ? err->line : 0;
            error->reason = trimmed_reason(err ? err->message : nullptr);
        }
        hr = S_FALSE;
    } else if (prohibitDtd && doc->intSubset) {
        if (error) {
            error->line = line_of(head, head.find("<!DOCTYPE"));
            error->reason = L"DTD is prohibited.";
        }
        hr = S_FALSE;
    }
    xmlFreeParserCtxt(ctxt);
    if (hr != S_OK) {
        // A tree that parsed but holds a prohibited DTD is still ours and has to be freed.
        if (doc) xmlFreeDoc(doc);
        return hr;
    }
    // The document type node stays out of the navigable tree.
    if (doc->intSubset) {
        xmlDtdPtr dtd = doc->intSubset;
        xmlUnlinkNode(reinterpret_cast<xmlNodePtr>(dtd));
        // Unlinking a DTD also clears intSubset. It is set again so that xmlFreeDoc finds the DTD
        // and frees it.
        doc->intSubset = dtd;
        // Entities were substituted, so the declarations are no longer needed
        // in the tree; the document still owns and frees them.
    }
    // Up to here the new tree is known to this call alone, so it is prepared without the lock.
    strip_formatting(reinterpret_cast<xmlNodePtr>(doc));
    add_declaration(doc, declaration_of(head));
    std::lock_guard<std::mutex> guard(owner->lock);
    free_content(owner);
    owner->doc = doc;
    return S_OK;
}

// ---- serialisation ----------------------------------------------------------

std::string dump_node(xmlNodePtr n, const char* encoding) {
    // The declaration is written out just as it was kept, with its own order and quotes. That is
    // also why the saver below is told to write none.
    if (is_decl(n)) {
        return std::string("<?xml ") + (n->content ? reinterpret_cast<const char*>(n->content) : "") + "?>";
    }
    // An attribute on its own is put together by hand as prefix:name="value", with the value
    // escaped.
    if (n->type == XML_ATTRIBUTE_NODE) {
        xmlChar* value = xmlNodeGetContent(n);
        xmlChar* escaped = value ? xmlEncodeSpecialChars(n->doc, value) : nullptr;
        std::string text;
        xmlAttrPtr a = reinterpret_cast<xmlAttrPtr>(n);
        if (a->ns && a->ns->prefix) text = std::string(reinterpret_cast<const char*>(a->ns->prefix)) + ":";
        text += reinterpret_cast<const char*>(n->name);
        text += "=\"";
        if (escaped) {
            for (const xmlChar* p = escaped; *p; ++p) text += *p == '"' ? std::string("&quot;") : std::string(1, *p);
        }
        text += "\"";
        xmlFree(escaped);
        xmlFree(value);
        return text;
    }
    xmlBufferPtr buffer = xmlBufferCreate();
    if (!buffer) return {};
    xmlSaveCtxtPtr save = xmlSaveToBuffer(buffer, encoding, XML_SAVE_NO_DECL | XML_SAVE_AS_XML);
    std::string text;
    if (save) {
        xmlSaveTree(save, n);
        // Closing flushes what the saver still holds, so the buffer is read after it.
        xmlSaveClose(save);
        text.assign(reinterpret_cast<const char*>(xmlBufferContent(buffer)), xmlBufferLength(buffer));
    }
    xmlBufferFree(buffer);
    return text;
}

std::string dump_document(xmlDocPtr doc, const char* encoding) {
    std::string text;
    for (xmlNodePtr c = doc->children; c; c = c->next) {
        // The document type is left out here, as it is in navigation.
        if (c->type == XML_DTD_NODE) continue;
        text += dump_node(c, encoding);
        // Each top-level node ends with a line break, so the declaration and the root start on
        // lines of their own.
        text += "\r\n";
    }
    return text;
}

// Finds the name, then the first quote of either kind after it, then the next quote of the same
// kind. From version="1.0" encoding='UTF-16' the name encoding gives UTF-16. A missing name or
// quote gives an empty string.
std::string pseudo_attribute(const std::string& decl, const char* name) {
    size_t pos = decl.find(name);
    if (pos == std::string::npos) return {};
    size_t q = decl.find_first_of("\"'", pos);
    if (q == std::string::npos) return {};
    size_t e = decl.find(decl[q], q + 1);
    return e == std::string::npos ? std::string() : decl.substr(q + 1, e - q - 1);
}

}  // namespace

// ---- reference counting -------------------------------------------------------

void add_ref(XmlDomDocument* doc) {
    if (doc) doc->refs.fetch_add(1);
}

void release(XmlDomDocument* doc) {
    // fetch_sub returns the count before the subtraction, so 1 marks the last reference.
    if (!doc || doc->refs.fetch_sub(1) != 1) return;
    {
        // The guard has its own block because the lock is part of doc. It must be unlocked before
        // doc is deleted.
        std::lock_guard<std::mutex> guard(doc->lock);
        free_content(doc);
    }
    delete doc;
}

void add_ref(XmlDomNode* node) {
    if (!node) return;
    std::lock_guard<std::mutex> guard(node->owner->lock);
    ++node->refs;
}

// Dropping the last reference cuts the link from the node. If the node was in a removed subtree
// that no other handle reaches, the subtree is freed too.
void release(XmlDomNode* node) {
    if (!node) return;
    // Copied out, as it is needed after the handle is deleted.
    XmlDomDocument* owner = node->owner;
    {
        std::lock_guard<std::mutex> guard(owner->lock);
        if (--node->refs > 0) return;
        xmlNodePtr n = node->node;
        n->_private = nullptr;
        // A removed subtree goes with the last handle into it.
        xmlNodePtr top = top_of(n);
        auto found = owner->orphans.find(top);
        // For a node still in the tree, top is the document. That is not in the set, so nothing is
        // freed.
        if (found != owner->orphans.end() && !subtree_has_handles(top)) {
            owner->orphans.erase(found);
            xmlFreeNode(top);
        }
    }
    delete node;
    // Comes last and outside the lock, because it may delete the document together with its mutex.
    release(owner);
}

void add_ref(XmlDomSelection* sel) {
    if (sel) sel->refs.fetch_add(1);
}

void release(XmlDomSelection* sel) {
    if (!sel || sel->refs.fetch_sub(1) != 1) return;
    // The selection owns one reference to each handle in its list. Handles that next_node gave out
    // have a reference of their own and live on.
    for (XmlDomNode* n : sel->nodes) release(n);
    delete sel;
}

void release(XmlDomSchemaCache* cache) {
    if (!cache) return;
    for (auto& e : cache->schemas) {
        // The schema was compiled from the source document and may refer to its nodes, so it goes
        // first.
        xmlSchemaFree(e.schema);
        xmlFreeDoc(e.source);
    }
    delete cache;
}

// ---- documents ---------------------------------------------------------------

XmlDomDocument* create_document() {
    init_library();
    std::unique_ptr<XmlDomDocument> owner(new (std::nothrow) XmlDomDocument);
    if (!owner) return nullptr;
    owner->doc = xmlNewDoc(BAD_CAST "1.0");
    // If this returns, the unique_ptr deletes the half-built owner.
    if (!owner->doc) return nullptr;
    return owner.release();
}

// Replaces the content of doc with the parsed text. Any document type is refused here, while
// load_file accepts one. The whole text serves as head, so the line of a document type is found
// wherever it stands.
HRESULT parse_text(XmlDomDocument* doc, const wchar_t* text, size_t length, ParseError* error) {
    if (!doc) return E_POINTER;
    std::string bytes = utf8(text, length);
    // The text is already decoded: whatever encoding its declaration names
    // describes the bytes it came from, not these.
    return parse_into(doc, bytes.data(), bytes.size(), "UTF-8", XML_PARSE_IGNORE_ENC, true, bytes, error);
}

HRESULT load_file(XmlDomDocument* doc, const std::wstring& path, ParseError* error) {
    if (!doc) return E_POINTER;
    // Opened as binary, since the parser must see the bytes exactly as stored to recognise their
    // encoding.
    FILE* file = _wfopen(path.c_str(), L"rb");
    if (!file) {
        if (error) {
            error->line = 0;
            error->reason = L"The system cannot locate the object specified.";
        }
        return S_FALSE;
    }
    std::vector<unsigned char> bytes;
    unsigned char chunk[65536];
    size_t n;
    while ((n = fread(chunk, 1, sizeof chunk, file)) > 0) bytes.insert(bytes.end(), chunk, chunk + n);
    fclose(file);
    // No encoding is named, so libxml2 works it out from the byte-order mark or the declaration.
    return parse_into(doc, reinterpret_cast<const char*>(bytes.data()), bytes.size(), nullptr, 0, false,
                      file_head(bytes), error);
}

// Writes the document in the encoding its declaration names, or in UTF-8 when it names none. The
// output is built in memory before the file is opened, because opening empties an existing file.
// An unknown encoding therefore fails with the old file untouched.
HRESULT save_file(XmlDomDocument* doc, const std::wstring& path) {
    if (!doc || !doc->doc) return E_POINTER;
    std::string decl;
    if (is_decl(doc->doc->children)) decl = reinterpret_cast<const char*>(doc->doc->children->content);
    std::string encoding = pseudo_attribute(decl, "encoding");
    // The names are compared in capitals, so "utf-16" takes the same path as "UTF-16".
    for (char& c : encoding) c = static_cast<char>(toupper(static_cast<unsigned char>(c)));
    std::vector<unsigned char> out;
    if (encoding == "UTF-16" || encoding == "UNICODE" || encoding == "UTF-16LE") {
        std::string text;
        {
            // The lock covers the walk over the tree but not the slower conversion and writing.
            std::lock_guard<std::mutex> guard(doc->lock);
            text = dump_document(doc->doc, "UTF-8");
        }
        std::vector<uint8_t> utf16 = platform::to_utf16le_bytes(platform::from_utf8(text));
        // The little-endian byte-order mark goes first, and load_file recognises the file by it.
        out = {0xFF, 0xFE};
        out.insert(out.end(), utf16.begin(), utf16.end());
    } else {
        const char* target = encoding.empty() ? "UTF-8" : encoding.c_str();
        if (!xmlFindCharEncodingHandler(target)) return E_FAIL;
        std::string text;
        {
            std::lock_guard<std::mutex> guard(doc->lock);
            text = dump_document(doc->doc, target);
        }
        out.assign(text.begin(), text.end());
    }
    FILE* file = _wfopen(path.c_str(), L"wb");
    if (!file) return E_ACCESSDENIED;
    bool ok = fwrite(out.data(), 1, out.size(), file) == out.size();
    // Closing writes out what is still buffered and can fail on its own. fclose stands on the left
    // of the && so that the file is closed after a failed write as well.
    ok = fclose(file) == 0 && ok;
    return ok ? S_OK : E_FAIL;
}

HRESULT document_node(XmlDomDocument* doc, XmlDomNode** out) {
    *out = doc && doc->doc ? wrap_doc(doc) : nullptr;
    return *out ? S_OK : E_POINTER;
}

HRESULT document_element(XmlDomDocument* doc, XmlDomNode** out) {
    *out = nullptr;
    if (!doc || !doc->doc) return E_POINTER;
    // A document without an element gives null here, which wrap passes on and which ends as
    // S_FALSE.
    xmlNodePtr root = xmlDocGetRootElement(doc->doc);
    *out = wrap(doc, root);
    return *out ? S_OK : S_FALSE;
}

// ---- navigation ----------------------------------------------------------------

HRESULT parent(XmlDomNode* node, XmlDomNode** out) {
    *out = nullptr;
    if (!node) return E_POINTER;
    xmlNodePtr n = node->node;
    // An attribute has no parent node in the DOM.
    if (n->type == XML_ATTRIBUTE_NODE || !n->parent) return S_FALSE;
    *out = wrap(node->owner, n->parent);
    // For the root element the parent is the document node. The caller gets a reference and has to
    // release it.
    return S_OK;
}

HRESULT first_child(XmlDomNode* node, XmlDomNode** out) {
    *out = nullptr;
    if (!node) return E_POINTER;
    xmlNodePtr n = node->node;
    // The children of an entity reference belong to the entity declaration, and document types are
    // kept out of navigation. Both count as having no children.
    if (n->type == XML_ENTITY_REF_NODE || n->type == XML_DTD_NODE) return S_FALSE;
    xmlNodePtr c = n->children;
    while (c && c->type == XML_DTD_NODE) c = c->next;
    if (!c) return S_FALSE;
    *out = wrap(node->owner, c);
    return S_OK;
}

HRESULT next_sibling(XmlDomNode* node, XmlDomNode** out) {
    *out = nullptr;
    if (!node) return E_POINTER;
    xmlNodePtr n = node->node;
    // libxml2 chains attributes through next, but in the DOM they are not siblings.
    if (n->type == XML_ATTRIBUTE_NODE) return S_FALSE;
    xmlNodePtr s = n->next;
    while (s && s->type == XML_DTD_NODE) s = s->next;
    if (!s) return S_FALSE;
    *out = wrap(node->owner, s);
    return S_OK;
}

namespace {
// Selecting is frequent and the same few paths come back again and again,
// while a new XPath context registers every XPath function anew: contexts
// and compiled expressions are kept for reuse, process-wide. Each is lent
// to one evaluation at a time (evaluation writes into both), and neither
// belongs to a document until lent.
// The idle contexts and compiled expressions of this module. The pool is an
// ordinary static, so it is emptied when the module is unloaded or the
// process ends; a selection that runs after that (another thread while the
// process exits) neither takes from nor gives back to it and frees its own.
class XPathPool {
public:
    XPathPool() = default;
    ~XPathPool() {
        // Marks the pool closed and empties it under the lock, so a take or give running at that
        // moment finishes first and later ones see closed_.
        std::lock_guard<std::mutex> guard(mu_);
        closed_ = true;
        for (xmlXPathContextPtr ctx : contexts_) xmlXPathFreeContext(ctx);
        for (auto& [expr, comp] : expressions_) xmlXPathFreeCompExpr(comp);
        // Swapping with an empty container also gives back the memory, which clear would not have
        // to do.
        std::vector<xmlXPathContextPtr>().swap(contexts_);
        std::unordered_multimap<std::string, xmlXPathCompExprPtr>().swap(expressions_);
    }
    XPathPool(const XPathPool&) = delete;
    XPathPool& operator=(const XPathPool&) = delete;

    // Moves out an idle context and a compiled form of expr, if there are any. What is not found
    // is left as the caller set it, so XPathTools starts with null and makes the missing part
    // itself. Removing the entries is what keeps two evaluations from sharing one.
    void take(const std::string& expr, xmlXPathContextPtr* ctx, xmlXPathCompExprPtr* comp) {
        std::lock_guard<std::mutex> guard(mu_);
        if (closed_) return;
        if (!contexts_.empty()) {
            *ctx = contexts_.back();
            contexts_.pop_back();
        }
        if (auto it = expressions_.find(expr); it != expressions_.end()) {
            *comp = it->second;
            expressions_.erase(it);
        }
    }
    // Takes back what fits and sets the local pointer to null for it. Whatever is still non-null
    // afterwards was not kept and is freed, outside the lock.
    void give(const std::string& expr, xmlXPathContextPtr ctx, xmlXPathCompExprPtr comp) {
        {
            std::lock_guard<std::mutex> guard(mu_);
            if (!closed_) {
                if (ctx && contexts_.size() < kMaxIdle) {
                    contexts_.push_back(ctx);
                    ctx = nullptr;
                }
                if (comp && expressions_.size() < kMaxIdle) {
                    // Two threads may have compiled the same expression at the same time. The
                    // multimap keeps both, so both can be lent out again.
                    expressions_.emplace(expr, comp);
                    comp = nullptr;
                }
            }
        }
        if (ctx) xmlXPathFreeContext(ctx);
        if (comp) xmlXPathFreeCompExpr(comp);
    }

private:
    // The limit holds for contexts and for expressions separately, so a caller with ever new
    // expressions does not make the pool grow without end.
    static constexpr size_t kMaxIdle = 256;
    // std::mutex has a trivial destructor, so it stays usable for the late
    // selections that find the pool closed.
    std::mutex mu_;
    bool closed_ = false;
    std::vector<xmlXPathContextPtr> contexts_;
    std::unordered_multimap<std::string, xmlXPathCompExprPtr> expressions_;
};
// Made at the first selection, so that it is there whenever one runs.
XPathPool& xpath_pool() {
    static XPathPool pool;
    return pool;
}

// Selecting is frequent and the same few paths come back again and again,
// while a new XPath context registers every XPath function anew: contexts
// and compiled expressions are kept for reuse in the module's pool. Each is
// lent to one evaluation at a time (evaluation writes into both), and
// neither belongs to a document until lent.
class XPathTools {
public:
    // expr_ is a reference, so the string must outlive this object. In select_nodes it is declared
    // in the outer scope.
    explicit XPathTools(const std::string& expr) : expr_(expr) { xpath_pool().take(expr_, &ctx_, &comp_); }
    ~XPathTools() { xpath_pool().give(expr_, ctx_, comp_); }
    XPathTools(const XPathTools&) = delete;
    XPathTools& operator=(const XPathTools&) = delete;

    // A context at node, as a new one would be.
    xmlXPathContextPtr context(xmlNodePtr node) {
        if (!ctx_) {
            ctx_ = xmlXPathNewContext(node->doc);
            if (!ctx_) return nullptr;
            ctx_->error = ignore_structured;
            // Evaluation fails once it has used this many steps, which bounds the time an
            // expensive expression can hold the document's lock. A pooled context keeps this limit
            // and the error handler.
            ctx_->opLimit = 20000000;
        }
        // A pooled context still carries the state of its last use. Above all the step count must
        // start from 0, or a context used often would reach its limit on a cheap expression.
        ctx_->doc = node->doc;
        ctx_->node = node;
        ctx_->contextSize = -1;
        ctx_->proximityPosition = -1;
        ctx_->opCount = 0;
        ctx_->depth = 0;
        return ctx_;
    }
    // The expression compiled, or nullptr when it does not compile.
    xmlXPathCompExprPtr expression() {
        // Compiles through ctx_, so context must have been called first. A failed compile leaves
        // comp_ null, and give then has nothing to keep.
        if (!comp_) comp_ = xmlXPathCtxtCompile(ctx_, BAD_CAST expr_.c_str());
        return comp_;
    }

private:
    const std::string& expr_;
    xmlXPathContextPtr ctx_ = nullptr;
    xmlXPathCompExprPtr comp_ = nullptr;
};

// Absolute paths of plain element names ("/Result/Address/Page") are most
// of what is selected. They need no XPath machinery: such a path selects the
// elements reached by its names in turn from the document, none in a
// namespace, in document order.
bool plain_path(const std::string& expr, std::vector<std::string>* steps) {
    // Splits the path into steps, or returns false if it is anything else. "/Result/Address" gives
    // Result and Address, while "/a[1]" or a relative path goes to the XPath evaluator. After
    // false, steps may hold the names read so far and must not be used.
    if (expr.size() < 2 || expr[0] != '/') return false;
    size_t at = 1;
    for (;;) {
        // For the last name find returns npos, which min turns into the end of the text.
        const size_t end = std::min(expr.find('/', at), expr.size());
        if (end == at) return false;  // "//" or a trailing "/"
        for (size_t i = at; i < end; ++i) {
            const char c = expr[i];
            const bool letter = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_';
            const bool more = (c >= '0' && c <= '9') || c == '-' || c == '.';
            // Digits, hyphens and dots may not begin a name. A name with a colon or a letter
            // outside ASCII is also refused and left to XPath, which gives the full treatment.
            if (!letter && !(more && i > at)) return false;
        }
        steps->push_back(expr.substr(at, end - at));
        if (end == expr.size()) return true;
        at = end + 1;
    }
}

// Goes down one level per step and keeps children in order. For "/R/P" it looks for R under the
// document and collects every P directly under it. All matches lie at the same depth, so this
// order is document order.
void walk_path(xmlNodePtr parent, const std::vector<std::string>& steps, size_t step, std::vector<xmlNodePtr>* found) {
    for (xmlNodePtr c = parent->children; c; c = c->next) {
        if (c->type != XML_ELEMENT_NODE || c->ns || std::strcmp(reinterpret_cast<const char*>(c->name), steps[step].c_str()) != 0)
            continue;
        if (step + 1 == steps.size()) found->push_back(c);
        else walk_path(c, steps, step + 1, found);
    }
}
}  // namespace

HRESULT select_nodes(XmlDomNode* context, const wchar_t* xpath, size_t length, XmlDomSelection** out) {
    *out = nullptr;
    if (!context) return E_POINTER;
    // Both ways of selecting fill found under the lock, and handles are made afterwards. No match
    // is still S_OK, with an empty selection. E_FAIL stands for an expression that is refused,
    // does not compile, fails to evaluate or does not yield nodes.
    init_library();
    std::string expr = utf8(xpath, length);
    // The library reads a C string and would silently evaluate just the part before the zero.
    if (expr.find('\0') != std::string::npos) return E_FAIL;
    // Deeply nested expressions would recurse without bound in the evaluator.
    int depth = 0, maxDepth = 0;
    for (char c : expr) {
        // For "a[b[c]]" the depth reaches 2. Brackets inside quoted strings are counted too, so
        // this may overstate the depth.
        if (c == '(' || c == '[') maxDepth = std::max(maxDepth, ++depth);
        else if (c == ')' || c == ']') --depth;
    }
    if (maxDepth > 200 || expr.size() > 65536) return E_FAIL;
    XmlDomDocument* owner = context->owner;
    std::unique_ptr<XmlDomSelection> sel(new XmlDomSelection);
    std::vector<xmlNodePtr> found;
    {
        std::lock_guard<std::mutex> guard(owner->lock);
        std::vector<std::string> steps;
        if (plain_path(expr, &steps)) {
            // An absolute path starts at the document wherever the context node is.
            walk_path(reinterpret_cast<xmlNodePtr>(context->node->doc), steps, 0, &found);
        } else {
            xmlSetGenericErrorFunc(nullptr, ignore_generic);
            XPathTools tools(expr);
            xmlXPathContextPtr ctx = tools.context(context->node);
            if (!ctx) return E_OUTOFMEMORY;
            xmlXPathCompExprPtr comp = tools.expression();
            xmlXPathObjectPtr result = comp ? xmlXPathCompiledEval(comp, ctx) : nullptr;
            HRESULT hr = S_OK;
            if (!result || result->type != XPATH_NODESET) {
                hr = E_FAIL;
            } else if (result->nodesetval) {
                for (int i = 0; i < result->nodesetval->nodeNr; ++i) {
                    xmlNodePtr n = result->nodesetval->nodeTab[i];
                    // In a node set a namespace is a different structure under a node pointer and
                    // cannot carry a handle. Document types are hidden as elsewhere.
                    if (n->type == XML_NAMESPACE_DECL || n->type == XML_DTD_NODE) continue;
                    found.push_back(n);
                }
            }
            // This frees the list of results. The nodes in found belong to the document and stay.
            if (result) xmlXPathFreeObject(result);
            if (FAILED(hr)) return hr;
        }
    }
    // wrap takes the lock itself, and std::mutex cannot be locked twice by one thread, so this
    // loop stands after the locked block.
    for (xmlNodePtr n : found) sel->nodes.push_back(wrap(owner, n));
    *out = sel.release();
    return S_OK;
}

HRESULT next_node(XmlDomSelection* sel, XmlDomNode** out) {
    *out = nullptr;
    if (!sel) return E_POINTER;
    if (sel->next >= sel->nodes.size()) return S_FALSE;
    *out = sel->nodes[sel->next++];
    // The selection keeps its own reference until it is released, so the caller needs a second
    // one.
    add_ref(*out);
    return S_OK;
}

// ---- names, text, XML ----------------------------------------------------------

HRESULT node_name(XmlDomNode* node, std::wstring& out) {
    if (!node) return E_POINTER;
    xmlNodePtr n = node->node;
    // Nodes without a name of their own get the fixed names of the DOM. Elements and attributes
    // keep their prefix, as in "x:id", and a processing instruction gives its target.
    switch (n->type) {
    case XML_DOCUMENT_NODE: case XML_HTML_DOCUMENT_NODE: out = L"#document"; break;
    case XML_TEXT_NODE: out = L"#text"; break;
    case XML_CDATA_SECTION_NODE: out = L"#cdata-section"; break;
    case XML_COMMENT_NODE: out = L"#comment"; break;
    case XML_DOCUMENT_FRAG_NODE: out = L"#document-fragment"; break;
    case XML_ELEMENT_NODE: case XML_ATTRIBUTE_NODE:
        out = (n->ns && n->ns->prefix) ? wide(n->ns->prefix) + L":" + wide(n->name) : wide(n->name);
        break;
    default: out = wide(n->name); break;
    }
    return S_OK;
}

HRESULT get_text(XmlDomNode* node, std::wstring& out) {
    if (!node) return E_POINTER;
    std::lock_guard<std::mutex> guard(node->owner->lock);
    xmlNodePtr n = node->node;
    xmlChar* content = nullptr;
    if (n->type == XML_DOCUMENT_NODE) {
        // The text of a document is that of its root element, so a declaration or comment beside
        // the root adds nothing.
        xmlNodePtr root = xmlDocGetRootElement(reinterpret_cast<xmlDocPtr>(n));
        content = root ? xmlNodeGetContent(root) : nullptr;
    } else {
        content = xmlNodeGetContent(n);
    }
    // White space goes from both ends but not from the middle: "  a b " gives "a b".
    out = trim(wide(content));
    xmlFree(content);
    return S_OK;
}

HRESULT put_text(XmlDomNode* node, const wchar_t* text, size_t length) {
    if (!node) return E_POINTER;
    // The text is stored as plain characters and not read as markup. A "<" in it stays a character
    // and is escaped when the node is written out.
    std::string value = utf8(text, length);
    XmlDomDocument* owner = node->owner;
    std::lock_guard<std::mutex> guard(owner->lock);
    xmlNodePtr n = node->node;
    switch (n->type) {
    case XML_ELEMENT_NODE: case XML_ATTRIBUTE_NODE: case XML_DOCUMENT_FRAG_NODE: {
        // The children go, but stay alive for handles that still point at them.
        while (xmlNodePtr c = n->children) {
            unlink_node(c);
            orphan_locked(owner, c);
        }
        n->children = n->last = nullptr;
        // Empty text leaves the node with no children at all, not with an empty text node.
        if (!value.empty()) {
            xmlNodePtr t = xmlNewDocTextLen(n->doc, BAD_CAST value.data(), static_cast<int>(value.size()));
            if (!t) return E_OUTOFMEMORY;
            link_last(n, t);
        }
        return S_OK;
    }
    case XML_TEXT_NODE: case XML_CDATA_SECTION_NODE: case XML_COMMENT_NODE: case XML_PI_NODE:
        // These nodes hold their text themselves and have no children, so it is replaced in place
        // and their handles stay good.
        xmlNodeSetContentLen(n, BAD_CAST value.data(), static_cast<int>(value.size()));
        return S_OK;
    default:
        return E_FAIL;
    }
}

HRESULT get_xml(XmlDomNode* node, std::wstring& out) {
    if (!node) return E_POINTER;
    std::lock_guard<std::mutex> guard(node->owner->lock);
    xmlNodePtr n = node->node;
    // A document is written as its top-level nodes one after the other, each with a line break,
    // and any other node as itself.
    std::string text = n->type == XML_DOCUMENT_NODE ? dump_document(reinterpret_cast<xmlDocPtr>(n), "UTF-8")
                                                    : dump_node(n, "UTF-8");
    out = platform::from_utf8(text);
    return S_OK;
}

// ---- attributes ------------------------------------------------------------------

namespace {

// Compares names as written, prefix included, and not by namespace. "x:id" is not found under
// another prefix, even if that stands for the same namespace.
xmlAttrPtr find_attribute(xmlNodePtr element, const std::string& qname) {
    for (xmlAttrPtr a = element->properties; a; a = a->next) {
        std::string name;
        if (a->ns && a->ns->prefix) name = std::string(reinterpret_cast<const char*>(a->ns->prefix)) + ":";
        name += reinterpret_cast<const char*>(a->name);
        if (name == qname) return a;
    }
    return nullptr;
}

}  // namespace

HRESULT get_attribute(XmlDomNode* node, const wchar_t* name, size_t length, std::wstring& out) {
    if (!node) return E_POINTER;
    std::lock_guard<std::mutex> guard(node->owner->lock);
    if (node->node->type != XML_ELEMENT_NODE) return E_FAIL;
    xmlAttrPtr a = find_attribute(node->node, utf8(name, length));
    // S_FALSE means there is no such attribute, and out is left as it was. An attribute with an
    // empty value gives S_OK and an empty string.
    if (!a) return S_FALSE;
    xmlChar* value = xmlNodeGetContent(reinterpret_cast<xmlNodePtr>(a));
    out = wide(value);
    xmlFree(value);
    return S_OK;
}

HRESULT set_attribute(XmlDomNode* node, const wchar_t* name, size_t nameLength, const wchar_t* value,
                      size_t valueLength) {
    if (!node) return E_POINTER;
    std::string qname = utf8(name, nameLength);
    std::string text = utf8(value, valueLength);
    XmlDomDocument* owner = node->owner;
    std::lock_guard<std::mutex> guard(owner->lock);
    xmlNodePtr n = node->node;
    if (n->type != XML_ELEMENT_NODE) return E_FAIL;
    // An existing attribute keeps its node and just its text is exchanged, so handles to the
    // attribute see the new value.
    if (xmlAttrPtr a = find_attribute(n, qname)) {
        xmlNodePtr an = reinterpret_cast<xmlNodePtr>(a);
        while (xmlNodePtr c = an->children) {
            unlink_node(c);
            orphan_locked(owner, c);
        }
        an->children = an->last = nullptr;
        if (!text.empty()) {
            xmlNodePtr t = xmlNewDocTextLen(n->doc, BAD_CAST text.data(), static_cast<int>(text.size()));
            if (!t) return E_OUTOFMEMORY;
            link_last(an, t);
        }
        return S_OK;
    }
    // A return value of 0 means a valid name. It is checked after the search, because a name that
    // was found needs no check.
    if (xmlValidateQName(BAD_CAST qname.c_str(), 0) != 0) return E_FAIL;
    xmlAttrPtr created = nullptr;
    size_t colon = qname.find(':');
    if (colon != std::string::npos) {
        std::string prefix = qname.substr(0, colon);
        // The prefix has to be declared on this element or above it. Otherwise the call fails,
        // apart from xmlns itself, which is stored under its full name.
        xmlNsPtr ns = xmlSearchNs(n->doc, n, BAD_CAST prefix.c_str());
        if (!ns && prefix != "xmlns") return E_FAIL;
        // For "x:id" the colon is at 1, so the local name starts at offset 2.
        created = ns ? xmlNewNsProp(n, ns, BAD_CAST qname.c_str() + colon + 1, BAD_CAST text.c_str())
                     : xmlNewProp(n, BAD_CAST qname.c_str(), BAD_CAST text.c_str());
    } else {
        created = xmlNewProp(n, BAD_CAST qname.c_str(), BAD_CAST text.c_str());
    }
    return created ? S_OK : E_FAIL;
}

HRESULT remove_attribute(XmlDomNode* node, const wchar_t* name, size_t length) {
    if (!node) return E_POINTER;
    std::string qname = utf8(name, length);
    XmlDomDocument* owner = node->owner;
    std::lock_guard<std::mutex> guard(owner->lock);
    if (node->node->type != XML_ELEMENT_NODE) return E_FAIL;
    xmlAttrPtr a = find_attribute(node->node, qname);
    if (!a) return S_FALSE;
    xmlNodePtr an = reinterpret_cast<xmlNodePtr>(a);
    xmlUnlinkNode(an);
    // While a caller holds the attribute it stays alive as an orphan. Otherwise it is freed at
    // once, as xmlFreeNode also handles attributes.
    orphan_locked(owner, an);
    return S_OK;
}

// ---- building ----------------------------------------------------------------------

HRESULT create_element(XmlDomDocument* doc, const wchar_t* name, size_t nameLength, const wchar_t* ns,
                       size_t nsLength, XmlDomNode** out) {
    *out = nullptr;
    if (!doc || !doc->doc) return E_POINTER;
    // Makes an element outside the tree, owned by the orphans set. append_child or replace_child
    // takes it from there into the tree. If the caller drops the handle without doing so, release
    // frees the element.
    std::string qname = utf8(name, nameLength);
    std::string uri = utf8(ns, nsLength);
    if (qname.empty() || qname.find('\0') != std::string::npos || xmlValidateQName(BAD_CAST qname.c_str(), 0) != 0) {
        return E_FAIL;
    }
    std::string prefix, local = qname;
    size_t colon = qname.find(':');
    if (colon != std::string::npos) {
        prefix = qname.substr(0, colon);
        local = qname.substr(colon + 1);
        if (uri.empty()) return E_FAIL;  // a prefix needs a namespace
    }
    xmlNodePtr element;
    {
        std::lock_guard<std::mutex> guard(doc->lock);
        element = xmlNewDocNode(doc->doc, nullptr, BAD_CAST local.c_str(), nullptr);
        if (!element) return E_OUTOFMEMORY;
        if (!uri.empty()) {
            // The new element declares its namespace itself, as it has no parent yet to take one
            // from. append_child may remove the declaration later.
            xmlNsPtr nsDecl = xmlNewNs(element, BAD_CAST uri.c_str(), prefix.empty() ? nullptr : BAD_CAST prefix.c_str());
            if (!nsDecl) {
                xmlFreeNode(element);
                return E_FAIL;
            }
            xmlSetNs(element, nsDecl);
        }
        doc->orphans.insert(element);  // not in the tree until appended
    }
    *out = wrap(doc, element);
    return S_OK;
}

HRESULT clone_into(XmlDomNode* node, XmlDomDocument* doc, XmlDomNode** out) {
    *out = nullptr;
    if (!node || !doc || !doc->doc) return E_POINTER;
    // Makes a deep copy that belongs to doc and is not in its tree yet. Documents, document types,
    // attributes and the declaration cannot be copied this way.
    xmlNodePtr src = node->node;
    if (src->type == XML_DOCUMENT_NODE || src->type == XML_DTD_NODE || src->type == XML_ATTRIBUTE_NODE ||
        is_decl(src)) {
        return E_FAIL;
    }
    xmlNodePtr copy;
    if (node->owner == doc) {
        // Source and target share one mutex here, so it must be locked once and not twice.
        std::lock_guard<std::mutex> guard(doc->lock);
        copy = xmlDocCopyNode(src, doc->doc, 1);
        if (copy) {
            clear_private(copy);
            doc->orphans.insert(copy);
        }
    } else {
        // Two documents: lock in address order.
        XmlDomDocument* first = node->owner < doc ? node->owner : doc;
        XmlDomDocument* second = node->owner < doc ? doc : node->owner;
        // Two threads cloning in opposite directions would otherwise each hold one lock and wait
        // for the other.
        std::lock_guard<std::mutex> g1(first->lock);
        std::lock_guard<std::mutex> g2(second->lock);
        copy = xmlDocCopyNode(src, doc->doc, 1);
        if (copy) {
            clear_private(copy);
            doc->orphans.insert(copy);
        }
    }
    if (!copy) return E_OUTOFMEMORY;
    *out = wrap(doc, copy);
    return S_OK;
}

namespace {

// Says which child may stand under which parent. Text needs an element or fragment around it, and
// the declaration node may not be placed anywhere.
bool may_hold(xmlNodePtr parent, xmlNodePtr child) {
    switch (child->type) {
    case XML_ELEMENT_NODE:
        // A document takes one root element, so a second one is refused.
        if (parent->type == XML_DOCUMENT_NODE) return xmlDocGetRootElement(reinterpret_cast<xmlDocPtr>(parent)) == nullptr;
        return parent->type == XML_ELEMENT_NODE || parent->type == XML_DOCUMENT_FRAG_NODE;
    case XML_TEXT_NODE: case XML_CDATA_SECTION_NODE: case XML_ENTITY_REF_NODE:
        return parent->type == XML_ELEMENT_NODE || parent->type == XML_DOCUMENT_FRAG_NODE;
    case XML_COMMENT_NODE: case XML_PI_NODE:
        return !is_decl(child) && (parent->type == XML_ELEMENT_NODE || parent->type == XML_DOCUMENT_NODE ||
                                   parent->type == XML_DOCUMENT_FRAG_NODE);
    default:
        return false;
    }
}

// The node or one of its ancestors.
bool is_within(xmlNodePtr node, xmlNodePtr ancestor) {
    // The node itself counts as well, so this also stops a node from becoming its own child.
    for (xmlNodePtr p = node; p; p = p->parent) {
        if (p == ancestor) return true;
    }
    return false;
}

}  // namespace

HRESULT append_child(XmlDomNode* parent, XmlDomNode* child) {
    if (!parent || !child) return E_POINTER;
    if (parent->owner != child->owner) return E_INVALIDARG;
    XmlDomDocument* owner = parent->owner;
    std::lock_guard<std::mutex> guard(owner->lock);
    xmlNodePtr p = parent->node, c = child->node;
    // All checks come before the first change, so a refused call leaves the tree as it was. A node
    // must not go below itself, since that would cut a closed ring off from the tree.
    if (!may_hold(p, c) || is_within(p, c)) return E_FAIL;
    if (c->parent) {
        // A child that already has a place is moved from there. One without a parent is an orphan
        // and leaves that set, because the tree owns it from now on.
        unlink_node(c);
    } else {
        owner->orphans.erase(c);
    }
    link_last(p, c);
    if (c->type == XML_ELEMENT_NODE && !c->ns && p->type == XML_ELEMENT_NODE) {
        // An element without namespace under a default namespace keeps its
        // own (empty) default when written out.
        xmlNsPtr def = xmlSearchNs(p->doc, p, nullptr);
        if (def && def->href && def->href[0]) xmlNewNs(c, BAD_CAST "", nullptr);
    } else if (c->type == XML_ELEMENT_NODE && c->ns && c->nsDef == c->ns && c->ns->next == nullptr && !c->children &&
               !c->properties) {
        // A namespace the parent already declares need not be declared again.
        xmlNsPtr same = xmlSearchNs(p->doc, p, c->ns->prefix);
        if (same && same->href && c->ns->href && xmlStrEqual(same->href, c->ns->href)) {
            // The element has no children or attributes and no second declaration, so nothing else
            // uses this one. It is freed after ns points to the declaration of the parent.
            xmlNsPtr own = c->nsDef;
            c->nsDef = nullptr;
            c->ns = same;
            xmlFreeNs(own);
        }
    }
    return S_OK;
}

HRESULT replace_child(XmlDomNode* parentNode, XmlDomNode* newChild, XmlDomNode* oldChild) {
    if (!parentNode || !newChild || !oldChild) return E_POINTER;
    if (parentNode->owner != newChild->owner || parentNode->owner != oldChild->owner) return E_INVALIDARG;
    XmlDomDocument* owner = parentNode->owner;
    std::lock_guard<std::mutex> guard(owner->lock);
    xmlNodePtr p = parentNode->node, n = newChild->node, o = oldChild->node;
    // The new child must have no parent. Unlike append_child, this call does not move a node from
    // another place.
    if (o->parent != p || n == o || n->parent || is_within(p, n)) return E_FAIL;
    // The old child's place may take the new one even where a second root
    // element would not be allowed.
    if (!(n->type == XML_ELEMENT_NODE && o->type == XML_ELEMENT_NODE) && !may_hold(p, n)) return E_FAIL;
    // The new node passes from the orphans set to the tree, and the old one goes the other way
    // below.
    owner->orphans.erase(n);
    n->parent = p;
    // The new node takes over the old one's neighbours, so the order of the other children does
    // not change. Where there is no neighbour, the parent's first or last pointer is set instead.
    n->prev = o->prev;
    n->next = o->next;
    if (o->prev) o->prev->next = n;
    else p->children = n;
    if (o->next) o->next->prev = n;
    else p->last = n;
    o->parent = o->prev = o->next = nullptr;
    orphan_locked(owner, o);
    return S_OK;
}

HRESULT remove_child(XmlDomNode* parentNode, XmlDomNode* child) {
    if (!parentNode || !child) return E_POINTER;
    XmlDomDocument* owner = parentNode->owner;
    if (child->owner != owner) return E_INVALIDARG;
    std::lock_guard<std::mutex> guard(owner->lock);
    xmlNodePtr c = child->node;
    // An attribute names its element as parent and would pass the first test. It has to go through
    // remove_attribute.
    if (c->parent != parentNode->node || c->type == XML_ATTRIBUTE_NODE) return E_INVALIDARG;
    unlink_node(c);
    // The caller's handle still refers to the child, so it becomes an orphan here and can be
    // appended again.
    orphan_locked(owner, c);
    return S_OK;
}

// ---- schemas ---------------------------------------------------------------------

namespace {

// Passed to libxml2 as user data during a schema parse or a validation. error may be null, and
// seen is set even then.
struct ErrorSink {
    bool seen = false;
    ParseError* error;
};

void record_first(void* data, xmlErrorPtr err) {
    auto* sink = static_cast<ErrorSink*>(data);
    // Warnings are passed over, and after the first error later ones do not overwrite it.
    if (sink->seen || !err || err->level < XML_ERR_ERROR) return;
    sink->seen = true;
    if (sink->error) {
        sink->error->line = err->line;
        sink->error->reason = trimmed_reason(err->message);
    }
}

}  // namespace

XmlDomSchemaCache* create_schema_cache() { return new (std::nothrow) XmlDomSchemaCache; }

HRESULT add_schema(XmlDomSchemaCache* cache, const wchar_t* ns, size_t nsLength, XmlDomDocument* holder,
                   const wchar_t* text, size_t length, ParseError* error) {
    // Parses the text into holder, compiles a private copy and stores it under the namespace.
    // holder keeps the parsed text as its content and can be used again, since the cache does not
    // refer to it. Text that does not parse gives S_FALSE, and a schema that does not compile or
    // belongs to another namespace gives E_FAIL.
    if (!cache || !holder) return E_POINTER;
    if (parse_text(holder, text, length, error) != S_OK) return S_FALSE;
    xmlDocPtr source;
    {
        std::lock_guard<std::mutex> guard(holder->lock);
        source = xmlCopyDoc(holder->doc, 1);
    }
    if (!source) return E_OUTOFMEMORY;
    // The copy carries the declaration as a node; the schema reader wants
    // only the schema element.
    if (is_decl(source->children)) {
        xmlNodePtr decl = source->children;
        xmlUnlinkNode(decl);
        xmlFreeNode(decl);
    }
    xmlSchemaParserCtxtPtr pctxt = xmlSchemaNewDocParserCtxt(source);
    if (!pctxt) {
        xmlFreeDoc(source);
        return E_OUTOFMEMORY;
    }
    ErrorSink sink{false, error};
    // The context keeps a pointer to the local sink, and it is freed before the sink goes out of
    // scope.
    xmlSchemaSetParserStructuredErrors(pctxt, record_first, &sink);
    xmlSchemaPtr schema = xmlSchemaParse(pctxt);
    xmlSchemaFreeParserCtxt(pctxt);
    if (!schema) {
        // The cache does not own the copy yet, so every failure from here to the push_back has to
        // free it.
        xmlFreeDoc(source);
        return E_FAIL;
    }
    // The namespace it is added under must be the one the schema describes.
    std::string uri = utf8(ns, nsLength);
    std::string target;
    if (xmlNodePtr root = xmlDocGetRootElement(source)) {
        xmlChar* tns = xmlGetProp(root, BAD_CAST "targetNamespace");
        // Without the attribute target stays empty, so such a schema must be added under an empty
        // namespace.
        if (tns) target = reinterpret_cast<const char*>(tns);
        xmlFree(tns);
    }
    if (uri != target) {
        xmlSchemaFree(schema);
        xmlFreeDoc(source);
        return E_FAIL;
    }
    for (auto it = cache->schemas.begin(); it != cache->schemas.end(); ++it) {
        // The earlier schema for this namespace is replaced. Erasing makes the iterator invalid,
        // so the loop ends at once.
        if (it->ns == uri) {
            xmlSchemaFree(it->schema);
            xmlFreeDoc(it->source);
            cache->schemas.erase(it);
            break;
        }
    }
    // From here on the cache owns source and schema, and release of the cache frees them.
    cache->schemas.push_back({uri, source, schema});
    return S_OK;
}

HRESULT validate(XmlDomDocument* doc, XmlDomSchemaCache* cache, ParseError* error) {
    // Checks the document against the schema of its root element's namespace. S_OK means it
    // matches and S_FALSE that it does not, or that it has no root or no known schema. E_FAIL
    // means that the check itself broke down.
    if (!doc || !doc->doc || !cache) return E_POINTER;
    std::lock_guard<std::mutex> guard(doc->lock);
    xmlNodePtr root = xmlDocGetRootElement(doc->doc);
    if (!root) {
        if (error) {
            error->line = 0;
            error->reason = L"The document has no root element.";
        }
        return S_FALSE;
    }
    // A root without a namespace looks for the schema that was added under the empty one.
    std::string uri = root->ns && root->ns->href ? reinterpret_cast<const char*>(root->ns->href) : "";
    xmlSchemaPtr schema = nullptr;
    for (auto& e : cache->schemas) {
        if (e.ns == uri) schema = e.schema;
    }
    if (!schema) {
        if (error) {
            error->line = root->line;
            error->reason = L"No schema is known for the namespace '" + wide(BAD_CAST uri.c_str()) + L"'.";
        }
        return S_FALSE;
    }
    xmlSchemaValidCtxtPtr vctxt = xmlSchemaNewValidCtxt(schema);
    if (!vctxt) return E_OUTOFMEMORY;
    ErrorSink sink{false, error};
    xmlSchemaSetValidStructuredErrors(vctxt, record_first, &sink);
    // The declaration node is the store's own; the validator must not see a
    // processing instruction named "xml" before the root.
    xmlNodePtr decl = is_decl(doc->doc->children) ? doc->doc->children : nullptr;
    if (decl) unlink_node(decl);
    int rc = xmlSchemaValidateDoc(vctxt, doc->doc);
    if (decl) {
        // The node goes back to the front before any return. The lock is held all the while, so a
        // thread that takes it does not find the document without its declaration.
        decl->parent = reinterpret_cast<xmlNodePtr>(doc->doc);
        decl->next = doc->doc->children;
        if (doc->doc->children) doc->doc->children->prev = decl;
        else doc->doc->last = decl;
        doc->doc->children = decl;
    }
    xmlSchemaFreeValidCtxt(vctxt);
    // The library returns 0 for a valid document, a positive code for an invalid one and a
    // negative one for an internal error.
    if (rc == 0) return S_OK;
    if (rc < 0) return E_FAIL;
    // Used when the document failed but no error reached the sink, so that the caller still gets a
    // reason.
    if (error && !sink.seen) {
        error->line = 0;
        error->reason = L"The document does not match its schema.";
    }
    return S_FALSE;
}

}  // namespace xmldom
