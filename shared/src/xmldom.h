// The store's DOM on libxml2: reference-counted node handles that keep their
// nodes alive after removal and after the document is closed, XPath
// selection, text and attribute access, copies between documents and XSD.
#pragma once
#include <platform/windows.h>

#include <libxml/tree.h>

#include <atomic>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#pragma GCC visibility push(hidden)

// A document and every node taken from it. Nodes unlinked from the tree while
// a handle (or a handle below them) exists are kept here and freed when the
// last such handle goes, or with the document.
struct XmlDomDocument {
    std::atomic<long> refs{1};
    std::mutex lock;
    xmlDocPtr doc = nullptr;
    std::set<xmlNodePtr> orphans;
};

// One handle per libxml2 node (found through the node's _private pointer).
struct XmlDomNode {
    long refs = 1;  // guarded by owner->lock
    xmlNodePtr node = nullptr;
    XmlDomDocument* owner = nullptr;
};

struct XmlDomSelection {
    std::atomic<long> refs{1};
    std::vector<XmlDomNode*> nodes;  // one reference each
    size_t next = 0;
};

struct XmlDomSchemaCache;

struct XmlStoreContext {
    XmlDomNode* current = nullptr;
    XmlDomNode* iteration = nullptr;
    XmlDomSelection* selection = nullptr;
};

namespace xmldom {

struct ParseError {
    long line = 0;
    std::wstring reason;
};

void add_ref(XmlDomDocument* doc);
void release(XmlDomDocument* doc);
void add_ref(XmlDomNode* node);
void release(XmlDomNode* node);
void add_ref(XmlDomSelection* sel);
void release(XmlDomSelection* sel);
void release(XmlDomSchemaCache* cache);

// A new empty document.
XmlDomDocument* create_document();
// Replaces the (fresh) document's content: S_OK, S_FALSE on a parse error.
HRESULT parse_text(XmlDomDocument* doc, const wchar_t* text, size_t length, ParseError* error);
HRESULT load_file(XmlDomDocument* doc, const std::wstring& path, ParseError* error);
HRESULT save_file(XmlDomDocument* doc, const std::wstring& path);

// Handles (each with a reference for the caller). S_FALSE and null when none.
HRESULT document_node(XmlDomDocument* doc, XmlDomNode** out);
HRESULT document_element(XmlDomDocument* doc, XmlDomNode** out);
HRESULT parent(XmlDomNode* node, XmlDomNode** out);
HRESULT first_child(XmlDomNode* node, XmlDomNode** out);
HRESULT next_sibling(XmlDomNode* node, XmlDomNode** out);

// XPath 1.0 from context; E_FAIL when the expression does not compile or
// does not give a node set.
HRESULT select_nodes(XmlDomNode* context, const wchar_t* xpath, size_t length, XmlDomSelection** out);
// The next node of the selection: S_OK, or S_FALSE at its end.
HRESULT next_node(XmlDomSelection* sel, XmlDomNode** out);

HRESULT node_name(XmlDomNode* node, std::wstring& out);
// Text of the node and its descendants, leading and trailing white space removed.
HRESULT get_text(XmlDomNode* node, std::wstring& out);
HRESULT put_text(XmlDomNode* node, const wchar_t* text, size_t length);
HRESULT get_xml(XmlDomNode* node, std::wstring& out);

// Attributes of an element: S_FALSE when absent; E_FAIL for other node kinds.
HRESULT get_attribute(XmlDomNode* node, const wchar_t* name, size_t length, std::wstring& out);
HRESULT set_attribute(XmlDomNode* node, const wchar_t* name, size_t nameLength, const wchar_t* value,
                      size_t valueLength);
HRESULT remove_attribute(XmlDomNode* node, const wchar_t* name, size_t length);

// A new element, not yet in the tree; E_FAIL for a name that is not a valid
// (qualified) element name.
HRESULT create_element(XmlDomDocument* doc, const wchar_t* name, size_t nameLength, const wchar_t* ns,
                       size_t nsLength, XmlDomNode** out);
// Deep copy of node into doc, not yet in the tree.
HRESULT clone_into(XmlDomNode* node, XmlDomDocument* doc, XmlDomNode** out);
HRESULT append_child(XmlDomNode* parent, XmlDomNode* child);
HRESULT replace_child(XmlDomNode* parent, XmlDomNode* newChild, XmlDomNode* oldChild);
HRESULT remove_child(XmlDomNode* parent, XmlDomNode* child);

// Null when there is no memory for it.
XmlDomSchemaCache* create_schema_cache();
// Parses text into holder, a new document of the caller's, and adds the
// schema it holds. S_OK when added; S_FALSE with error filled when the text
// does not parse as XML; E_FAIL when it is not a usable schema for that
// namespace.
HRESULT add_schema(XmlDomSchemaCache* cache, const wchar_t* ns, size_t nsLength, XmlDomDocument* holder,
                   const wchar_t* text, size_t length, ParseError* error);
// S_OK when valid; S_FALSE with error filled when not.
HRESULT validate(XmlDomDocument* doc, XmlDomSchemaCache* cache, ParseError* error);

}  // namespace xmldom

#pragma GCC visibility pop
