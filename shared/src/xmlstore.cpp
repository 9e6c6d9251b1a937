// The XML store's root operations and DOM state: position, selection,
// copies between stores, saved contexts, and the wide-string store.
#include <shared/xmlstore.h>
#include <shared/win32utils.h>

#include "xmldom.h"

#include <climits>

namespace {

// The length comes from the BSTR itself through SysStringLen, so a NUL inside the string does not
// cut it short. COM treats a null BSTR as an empty string; this function and bstr_text answer for
// it together with 0 and an empty literal.
size_t bstr_length(BSTR s) { return s ? SysStringLen(s) : 0; }
const wchar_t* bstr_text(BSTR s) { return s ? s : L""; }

// The caller owns the result and frees it with SysFreeString. Empty text gives a non-null BSTR of
// length 0, so null means that the allocation failed.
BSTR to_bstr(const std::wstring& text) { return SysAllocStringLen(text.data(), static_cast<UINT>(text.size())); }

}  // namespace

// ---- MSXML6Root ------------------------------------------------------------------

MSXML6Root::MSXML6Root() = default;

MSXML6Root::~MSXML6Root() { ReleaseDom(); }

// Clears each pointer after its release, so a second call, such as the destructor's after Close,
// has nothing left to drop. Members may already be null here, so the release functions have to
// accept null. Saved contexts hold references of their own and are not touched.
void MSXML6Root::ReleaseDom() {
    xmldom::release(m_pCurrentNode);
    m_pCurrentNode = nullptr;
    xmldom::release(m_pIterationNode);
    m_pIterationNode = nullptr;
    xmldom::release(m_pSelection);
    m_pSelection = nullptr;
    xmldom::release(m_pDocument);
    m_pDocument = nullptr;
    xmldom::release(m_pSchemaCache);
    m_pSchemaCache = nullptr;
}

// Overwrites m_pDocument without releasing it, so an earlier document must be gone by then;
// Initialize calls Close for that.
bool MSXML6Root::NewDocument() {
    m_pDocument = xmldom::create_document();
    m_hrLast = m_pDocument ? S_OK : E_OUTOFMEMORY;
    return m_pDocument != nullptr;
}

// Both members end up on the same node and each owns one reference, hence two add_ref calls. They
// come before the releases because node may be the handle already held here, whose last reference
// could otherwise go first. The caller keeps its own reference and still has to release it.
// Initialize passes null to clear the position.
void MSXML6Root::SetPosition(XmlDomNode* node) {
    xmldom::add_ref(node);
    xmldom::add_ref(node);
    xmldom::release(m_pCurrentNode);
    xmldom::release(m_pIterationNode);
    m_pCurrentNode = node;
    m_pIterationNode = node;
}

// Skips white space, takes an optional sign and stops at the first character that is no digit:
// "12abc" gives 12, and text without digits gives 0. ok is set to true in either case.
void MSXML6Root::ReadInt(const wchar_t* text, int* value, bool* ok) {
    const wchar_t* p = text;
    while (*p == L' ' || *p == L'\t' || *p == L'\r' || *p == L'\n' || *p == L'\v' || *p == L'\f') ++p;
    bool negative = false;
    if (*p == L'+' || *p == L'-') negative = *p++ == L'-';
    long long n = 0;
    while (*p >= L'0' && *p <= L'9') {
        n = n * 10 + (*p++ - L'0');
        // Clamping to INT_MAX + 1 at each digit keeps n from overflowing and leaves room for
        // INT_MIN. With "99999999999" n reaches 9999999999, is cut to 2147483648, and is cut to
        // that again at the next digit; the result is 2147483647, or -2147483648 after a minus
        // sign.
        if (n > static_cast<long long>(INT_MAX) + 1) n = static_cast<long long>(INT_MAX) + 1;
    }
    if (negative) n = -n;
    if (n > INT_MAX) n = INT_MAX;
    *value = static_cast<int>(n);
    *ok = true;
}

// Replaces the selection and moves to its first match. When nothing matches or the expression
// fails, the position stays, but the old selection is already gone. The path ".." is a plain move
// to the parent and keeps the selection.
bool MSXML6Root::SelectNodes(const wchar_t* xpath) {
    if (xpath && wcscmp(xpath, L"..") == 0) return MoveToParent();
    xmldom::release(m_pSelection);
    m_pSelection = nullptr;
    if (!m_pDocument) return false;
    const wchar_t* expr = xpath ? xpath : L"";
    XmlDomNode* context = nullptr;
    // A relative expression starts at the current node. One that begins with '/', or one used
    // while no position is set, starts at the document element and therefore fails on a document
    // without one.
    if (m_pCurrentNode && expr[0] != L'/') {
        context = m_pCurrentNode;
        xmldom::add_ref(context);
    } else {
        m_hrLast = xmldom::document_element(m_pDocument, &context);
        if (m_hrLast != S_OK) return false;
    }
    m_hrLast = xmldom::select_nodes(context, expr, wcslen(expr), &m_pSelection);
    xmldom::release(context);
    if (m_hrLast != S_OK) return false;
    XmlDomNode* first = nullptr;
    // Taking the first node here advances the selection, so MoveToNextSelected goes on with the
    // second.
    m_hrLast = xmldom::next_node(m_pSelection, &first);
    if (m_hrLast != S_OK) return false;
    SetPosition(first);
    xmldom::release(first);
    return true;
}

// An attribute that is present but empty succeeds with an empty, non-null BSTR; an absent one
// returns false with *text null. The caller frees the string.
bool MSXML6Root::GetAttributeText(const wchar_t* name, BSTR* text) {
    if (!text) return false;
    *text = nullptr;
    if (!m_pCurrentNode) return false;
    std::wstring value;
    const wchar_t* n = name ? name : L"";
    m_hrLast = xmldom::get_attribute(m_pCurrentNode, n, wcslen(n), value);
    if (m_hrLast != S_OK) return false;
    *text = to_bstr(value);
    return *text != nullptr;
}

// The pointer is borrowed from the current handle and carries no reference, so it must not be kept
// past a move or Close.
const _xmlNode* MSXML6Root::CurrentXmlNode() const { return m_pCurrentNode ? m_pCurrentNode->node : nullptr; }

void MSXML6Root::LogStoreError(const wchar_t* format, ...) {
    va_list args;
    va_start(args, format);
    _getLogMethods().LogV(LEC_ERROR, false, L"_LogFmtError", format, args);
    va_end(args);
}

// line and reason are optional and are written on success too. A parse error is S_FALSE, which
// SUCCEEDED accepts, so callers have to compare with S_OK.
HRESULT MSXML6Root::DomParse(BSTR text, long* line, std::wstring* reason) {
    if (!m_pDocument) return m_hrLast = E_FAIL;
    xmldom::ParseError error;
    m_hrLast = xmldom::parse_text(m_pDocument, bstr_text(text), bstr_length(text), &error);
    if (line) *line = error.line;
    if (reason) *reason = error.reason;
    return m_hrLast;
}

HRESULT MSXML6Root::DomLoadFile(BSTR path) {
    if (!m_pDocument) return m_hrLast = E_FAIL;
    if (!path || !*path) return m_hrLast = E_INVALIDARG;
    // Needed only for the call: line and reason are dropped, and the caller gets the HRESULT
    // alone.
    xmldom::ParseError error;
    return m_hrLast = xmldom::load_file(m_pDocument, std::wstring(path, bstr_length(path)), &error);
}

HRESULT MSXML6Root::DomSave(BSTR path) {
    // A missing document shows in the return value only; m_hrLast keeps the result of the call
    // before.
    if (!m_pDocument) return E_FAIL;
    if (!path || !*path) return m_hrLast = E_INVALIDARG;
    return m_hrLast = xmldom::save_file(m_pDocument, std::wstring(path, bstr_length(path)));
}

HRESULT MSXML6Root::DomDocumentElementXml(BSTR* out) {
    *out = nullptr;
    if (!m_pDocument) return E_FAIL;
    XmlDomNode* root = nullptr;
    m_hrLast = xmldom::document_element(m_pDocument, &root);
    if (m_hrLast != S_OK) return m_hrLast;
    std::wstring xml;
    m_hrLast = xmldom::get_xml(root, xml);
    xmldom::release(root);
    if (m_hrLast == S_OK) *out = to_bstr(xml);
    return m_hrLast;
}

HRESULT MSXML6Root::DomNodeXml(BSTR* out) {
    *out = nullptr;
    if (!m_pCurrentNode) return E_FAIL;
    std::wstring xml;
    m_hrLast = xmldom::get_xml(m_pCurrentNode, xml);
    if (m_hrLast == S_OK) *out = to_bstr(xml);
    return m_hrLast;
}

HRESULT MSXML6Root::DomNodeName(BSTR* out) {
    *out = nullptr;
    // Asking for the name while no position is set first moves the store to the root, so this call
    // can change the position.
    if (!m_pIterationNode && !MoveToRoot()) return E_FAIL;
    if (!m_pIterationNode) return E_FAIL;
    std::wstring name;
    m_hrLast = xmldom::node_name(m_pIterationNode, name);
    if (m_hrLast == S_OK) *out = to_bstr(name);
    return m_hrLast;
}

// The position moves to the new element, so successive calls nest: adding "a" and then "b" to an
// empty document gives <a><b/></a>. To add a sibling, the caller has to move back to the parent
// first.
HRESULT MSXML6Root::DomAddElement(BSTR name, BSTR namespaceUri) {
    if (!m_pDocument) return E_FAIL;
    XmlDomNode* element = nullptr;
    m_hrLast = xmldom::create_element(m_pDocument, bstr_text(name), bstr_length(name), bstr_text(namespaceUri),
                                      bstr_length(namespaceUri), &element);
    if (m_hrLast != S_OK) return m_hrLast;
    XmlDomNode* parent = m_pCurrentNode;
    // Without a position the element goes directly under the document node. The add_ref matches
    // the reference document_node hands out, so one release below serves both cases.
    if (parent) {
        xmldom::add_ref(parent);
    } else {
        xmldom::document_node(m_pDocument, &parent);
    }
    m_hrLast = parent ? xmldom::append_child(parent, element) : E_FAIL;
    xmldom::release(parent);
    if (m_hrLast == S_OK) SetPosition(element);
    xmldom::release(element);
    return m_hrLast;
}

HRESULT MSXML6Root::DomSetAttribute(BSTR name, BSTR value) {
    if (!m_pCurrentNode) return E_FAIL;
    return m_hrLast = xmldom::set_attribute(m_pCurrentNode, bstr_text(name), bstr_length(name), bstr_text(value),
                                            bstr_length(value));
}

HRESULT MSXML6Root::DomRemoveAttribute(BSTR name) {
    if (!m_pCurrentNode) return E_FAIL;
    return m_hrLast = xmldom::remove_attribute(m_pCurrentNode, bstr_text(name), bstr_length(name));
}

HRESULT MSXML6Root::DomSetText(BSTR text) {
    if (!m_pCurrentNode) return E_FAIL;
    return m_hrLast = xmldom::put_text(m_pCurrentNode, bstr_text(text), bstr_length(text));
}

HRESULT MSXML6Root::DomGetText(BSTR* out) {
    *out = nullptr;
    if (!m_pCurrentNode) return E_FAIL;
    std::wstring text;
    m_hrLast = xmldom::get_text(m_pCurrentNode, text);
    if (m_hrLast == S_OK) *out = to_bstr(text);
    return m_hrLast;
}

// Reads the first match only. The selection is a local one, so the position and m_pSelection stay
// as they are. No match returns S_FALSE with *out null.
HRESULT MSXML6Root::DomGetValue(BSTR xpath, BSTR* out) {
    *out = nullptr;
    if (!m_pCurrentNode) return E_FAIL;
    XmlDomSelection* sel = nullptr;
    m_hrLast = xmldom::select_nodes(m_pCurrentNode, bstr_text(xpath), bstr_length(xpath), &sel);
    if (m_hrLast != S_OK) return m_hrLast;
    XmlDomNode* node = nullptr;
    m_hrLast = xmldom::next_node(sel, &node);
    // The selection can go before the text is read because next_node gave node a reference of its
    // own.
    xmldom::release(sel);
    if (m_hrLast != S_OK) return m_hrLast;
    std::wstring text;
    m_hrLast = xmldom::get_text(node, text);
    xmldom::release(node);
    if (m_hrLast == S_OK) *out = to_bstr(text);
    return m_hrLast;
}

// Writes to the first match of xpath, else to the current node if xpath is its name, else to a new
// child element of that name. The position does not move.
HRESULT MSXML6Root::DomSetValue(BSTR xpath, BSTR text) {
    if (!m_pCurrentNode) return E_FAIL;
    const wchar_t* path = bstr_text(xpath);
    size_t pathLength = bstr_length(xpath);
    XmlDomSelection* sel = nullptr;
    XmlDomNode* target = nullptr;
    // The result is not kept: an expression that fails counts as no match and goes on to the cases
    // below.
    if (xmldom::select_nodes(m_pCurrentNode, path, pathLength, &sel) == S_OK) xmldom::next_node(sel, &target);
    xmldom::release(sel);
    if (target) {
        m_hrLast = xmldom::put_text(target, bstr_text(text), bstr_length(text));
        xmldom::release(target);
        return m_hrLast;
    }
    std::wstring name;
    // With the position on <item> and no match for "item" below it, the path "item" means the
    // current node itself.
    if (xmldom::node_name(m_pCurrentNode, name) == S_OK && name == std::wstring(path, pathLength)) {
        return m_hrLast = xmldom::put_text(m_pCurrentNode, bstr_text(text), bstr_length(text));
    }
    XmlDomNode* element = nullptr;
    // Here the path has to serve as an element name, so an unmatched "a/b" fails instead of
    // building two levels. The document comes from the current node, so that parent and child
    // share an owner.
    m_hrLast = xmldom::create_element(m_pCurrentNode->owner, path, pathLength, L"", 0, &element);
    if (m_hrLast != S_OK) return m_hrLast;
    // The text is set before the element is linked, so a failure here leaves the tree unchanged.
    m_hrLast = xmldom::put_text(element, bstr_text(text), bstr_length(text));
    if (m_hrLast == S_OK) m_hrLast = xmldom::append_child(m_pCurrentNode, element);
    xmldom::release(element);
    return m_hrLast;
}

HRESULT MSXML6Root::DomAddSchema(BSTR namespaceUri, BSTR text, long* line, std::wstring* reason,
                                 SchemaFailure* failure) {
    *failure = SchemaFailure::None;
    if (!m_pDocument) return E_FAIL;
    // The cache is made on first use and kept, so schemas from successive calls add up until
    // DomRemoveSchemas or Close.
    if (!m_pSchemaCache) {
        m_pSchemaCache = xmldom::create_schema_cache();
        m_hrLast = m_pSchemaCache ? S_OK : E_OUTOFMEMORY;
        if (!m_pSchemaCache) {
            *failure = SchemaFailure::Cache;
            return m_hrLast;
        }
    }
    // The schema is read into a document of its own, dropped once added.
    XmlDomDocument* holder = xmldom::create_document();
    m_hrLast = holder ? S_OK : E_OUTOFMEMORY;
    if (!holder) {
        *failure = SchemaFailure::Document;
        return m_hrLast;
    }
    xmldom::ParseError error;
    m_hrLast = xmldom::add_schema(m_pSchemaCache, bstr_text(namespaceUri), bstr_length(namespaceUri), holder,
                                  bstr_text(text), bstr_length(text), &error);
    xmldom::release(holder);
    // Only a parse error fills line and reason, which must not be null here. A schema that parses
    // but is unusable returns E_FAIL with failure still None, so callers have to check the result
    // as well.
    if (m_hrLast == S_FALSE) {
        *failure = SchemaFailure::Parse;
        *line = error.line;
        *reason = error.reason;
    }
    return m_hrLast;
}

// Drops all schemas at once. Until DomAddSchema makes a new cache, DomValidate returns E_FAIL.
HRESULT MSXML6Root::DomRemoveSchemas() {
    if (!m_pDocument || !m_pSchemaCache) return E_FAIL;
    xmldom::release(m_pSchemaCache);
    m_pSchemaCache = nullptr;
    return S_OK;
}

// An invalid document gives S_FALSE, which SUCCEEDED accepts. Without a document or cache, line
// and reason are not written.
HRESULT MSXML6Root::DomValidate(long* line, std::wstring* reason) {
    if (!m_pDocument || !m_pSchemaCache) return E_FAIL;
    xmldom::ParseError error;
    m_hrLast = xmldom::validate(m_pDocument, m_pSchemaCache, &error);
    *line = error.line;
    *reason = error.reason;
    return m_hrLast;
}

// ---- MSXML6StoreBase -------------------------------------------------------------

bool MSXML6StoreBase::Initialize() {
    // Close also drops the schema cache, so schemas have to be added again after a second
    // Initialize.
    if (m_pDocument) Close();
    SetPosition(nullptr);
    if (!NewDocument()) {
        if ((_getFeatureFlag() & LEC_ERROR) && GetLogObject()) {
            _LogFmtError(L"MSXML6StoreBase::Initialize failed, hr=%x\n", static_cast<unsigned>(m_hrLast));
        }
        ReleaseDom();
        return false;
    }
    return true;
}

void MSXML6StoreBase::Close() { ReleaseDom(); }

// The object must have been created with new, and the caller must not touch it afterwards.
void MSXML6StoreBase::Destroy() { delete this; }

// The path "/" selects the document node, and the step to its first child follows; the result of
// that step is ignored. The old selection is replaced by one whose single node is already used up,
// so MoveToNextSelected then returns false.
bool MSXML6StoreBase::MoveToRoot() {
    if (!SelectNodes(L"/")) return false;
    MoveToFirstChild();
    return true;
}

bool MSXML6StoreBase::MoveToParent() {
    if (!m_pCurrentNode) return false;
    XmlDomNode* parent = nullptr;
    m_hrLast = xmldom::parent(m_pCurrentNode, &parent);
    if (m_hrLast != S_OK) return false;
    SetPosition(parent);
    xmldom::release(parent);
    return true;
}

// MoveToRoot calls back into this method, but by then SelectNodes has set m_pIterationNode, so the
// recursion ends there. Without a position the move starts from the root: on <a><b/></a> it lands
// on b, not a.
bool MSXML6StoreBase::MoveToFirstChild() {
    if (!m_pIterationNode && !MoveToRoot()) return false;
    if (!m_pIterationNode) return false;
    XmlDomNode* child = nullptr;
    m_hrLast = xmldom::first_child(m_pIterationNode, &child);
    if (m_hrLast != S_OK) return false;
    SetPosition(child);
    xmldom::release(child);
    return true;
}

// Without a position this goes to the root first and stays there if the root has no next sibling,
// although it returns false.
bool MSXML6StoreBase::MoveToNextSibling() {
    if (!m_pIterationNode && !MoveToRoot()) return false;
    if (!m_pIterationNode) return false;
    XmlDomNode* sibling = nullptr;
    m_hrLast = xmldom::next_sibling(m_pIterationNode, &sibling);
    if (m_hrLast != S_OK) return false;
    SetPosition(sibling);
    xmldom::release(sibling);
    return true;
}

// Goes on through the selection regardless of moves made in between. At the end it returns false
// and the position stays on the last node reached.
bool MSXML6StoreBase::MoveToNextSelected() {
    if (!m_pCurrentNode || !m_pSelection) return false;
    XmlDomNode* next = nullptr;
    m_hrLast = xmldom::next_node(m_pSelection, &next);
    if (m_hrLast != S_OK) return false;
    SetPosition(next);
    xmldom::release(next);
    return true;
}

// Counts wide characters without a terminator, so a caller's buffer needs one more. A failure also
// gives 0.
unsigned MSXML6StoreBase::GetNodeNameLength() {
    if (!m_pIterationNode && !MoveToRoot()) return 0;
    if (!m_pIterationNode) return 0;
    std::wstring name;
    m_hrLast = xmldom::node_name(m_pIterationNode, name);
    return m_hrLast == S_OK ? static_cast<unsigned>(name.size()) : 0;
}

// Both stores need a position, and other must be an MSXML6StoreBase, or the cast gives null. On
// success the position moves to the copy.
bool MSXML6StoreBase::CopyFrom(XmlStoreRoot* other, bool replace) {
    MSXML6StoreBase* source = dynamic_cast<MSXML6StoreBase*>(other);
    if (!source || !source->m_pCurrentNode || !m_pCurrentNode) return false;
    XmlDomNode* parent = nullptr;
    // The parent is looked up before anything is copied, so a node without one fails with the tree
    // untouched.
    if (replace) {
        m_hrLast = xmldom::parent(m_pCurrentNode, &parent);
        if (m_hrLast != S_OK) return false;
    }
    XmlDomNode* copy = nullptr;
    // The copy is made for the target's document and finished before it is linked, so a store can
    // also be its own source.
    m_hrLast = xmldom::clone_into(source->m_pCurrentNode, m_pCurrentNode->owner, &copy);
    if (m_hrLast == S_OK) {
        m_hrLast = replace ? xmldom::replace_child(parent, copy, m_pCurrentNode)
                           : xmldom::append_child(m_pCurrentNode, copy);
    }
    if (m_hrLast == S_OK) SetPosition(copy);
    xmldom::release(copy);
    xmldom::release(parent);
    return m_hrLast == S_OK;
}

bool MSXML6StoreBase::AppendCopyOf(XmlStoreRoot* other) { return CopyFrom(other, false); }

bool MSXML6StoreBase::ReplaceWithCopyOf(XmlStoreRoot* other) { return CopyFrom(other, true); }

bool MSXML6StoreBase::RemoveNode() {
    if (!m_pCurrentNode) return false;
    XmlDomNode* parent = nullptr;
    // The parent has to be fetched while the node is still linked; it then becomes the new
    // position.
    m_hrLast = xmldom::parent(m_pCurrentNode, &parent);
    if (m_hrLast != S_OK) return false;
    m_hrLast = xmldom::remove_child(parent, m_pCurrentNode);
    if (m_hrLast == S_OK) SetPosition(parent);
    xmldom::release(parent);
    return m_hrLast == S_OK;
}

// The context holds its own references and goes back through FreeContext. It shares the selection
// object, including its cursor: MoveToNextSelected after the save also advances the saved
// selection, while SelectNodes makes a new one and leaves the saved one alone.
XmlStoreContext* MSXML6StoreBase::SaveContext() {
    if (!m_pCurrentNode) return nullptr;
    XmlStoreContext* context = new XmlStoreContext;
    context->current = m_pCurrentNode;
    context->iteration = m_pIterationNode;
    context->selection = m_pSelection;
    xmldom::add_ref(context->current);
    xmldom::add_ref(context->iteration);
    xmldom::add_ref(context->selection);
    return context;
}

void MSXML6StoreBase::FreeContext(XmlStoreContext* context) {
    if (!context) return;
    xmldom::release(context->current);
    xmldom::release(context->iteration);
    xmldom::release(context->selection);
    delete context;
}

// The references are added before the old ones go, since both sides may hold the same handles. The
// context stays the caller's: it can be restored again and still needs FreeContext.
void MSXML6StoreBase::RestoreContext(XmlStoreContext* context) {
    if (!context) return;
    xmldom::add_ref(context->current);
    xmldom::add_ref(context->iteration);
    xmldom::add_ref(context->selection);
    xmldom::release(m_pCurrentNode);
    xmldom::release(m_pIterationNode);
    xmldom::release(m_pSelection);
    m_pCurrentNode = context->current;
    m_pIterationNode = context->iteration;
    m_pSelection = context->selection;
}

bool MSXML6StoreBase::SetNodeInt(int value) {
    if (!m_pCurrentNode) return false;
    // The longest value, -2147483648, takes 11 characters and the terminator, so 31 is enough.
    wchar_t text[31];
    int n = FormatBuffer(text, 31, L"%d", value);
    if (n < 0) return false;
    m_hrLast = xmldom::put_text(m_pCurrentNode, text, static_cast<size_t>(n));
    return m_hrLast == S_OK;
}

unsigned MSXML6StoreBase::GetNodeTextLength() {
    if (!m_pCurrentNode) return 0;
    std::wstring text;
    m_hrLast = xmldom::get_text(m_pCurrentNode, text);
    return m_hrLast == S_OK ? static_cast<unsigned>(text.size()) : 0;
}

// The default is returned only without a position or when the text cannot be read. Text that is
// not a number gives 0 through ReadInt.
int MSXML6StoreBase::GetNodeInt(int defaultValue) {
    if (!m_pCurrentNode) return defaultValue;
    std::wstring text;
    m_hrLast = xmldom::get_text(m_pCurrentNode, text);
    if (m_hrLast != S_OK) return defaultValue;
    int value = 0;
    bool ok = false;
    ReadInt(text.c_str(), &value, &ok);
    return ok ? value : defaultValue;
}

// The message box is modal and holds up the calling thread until it is closed. The null message
// also appears when the XML cannot be produced.
void MSXML6StoreBase::ShowContext() {
    std::wstring xml;
    if (m_pCurrentNode && xmldom::get_xml(m_pCurrentNode, xml) == S_OK) {
        MessageBoxW(nullptr, xml.c_str(), L"Document from Context", MB_OK);
    } else {
        MessageBoxW(nullptr, L"Context is Null.", L"Document from Context", MB_OK);
    }
}

// ---- MSXML6StoreSTL -------------------------------------------------------------

int MSXML6StoreSTL::IntToString(wchar_t*& buffer, int value) {
    // A buffer passed in must hold at least 31 wide characters, the size given to FormatBuffer.
    // One allocated here goes back through FreeString.
    if (!buffer) buffer = new wchar_t[32];
    return FormatBuffer(buffer, 31, L"%d", value);
}

// Copies by length, so a NUL inside the string is kept; a null BSTR becomes an empty string.
void MSXML6StoreSTL::BSTRToString(std::wstring& out, const CBstrWrapper& in) {
    if (in.Get()) out.assign(in.Get(), in.Length());
    else out.clear();
}

void MSXML6StoreSTL::StringToBSTR(CBstrWrapper& out, const std::wstring& in) { out.Assign(in.data(), in.size()); }

void MSXML6StoreSTL::CharsToBSTR(CBstrWrapper& out, const wchar_t* in) {
    if (in) out.Assign(in);
    else out.Attach(nullptr);
}

// Uses delete[], so the buffer must come from new[], as in IntToString. The pointer is cleared, so
// a repeated call does nothing.
void MSXML6StoreSTL::FreeString(wchar_t*& buffer) {
    delete[] buffer;
    buffer = nullptr;
}

// Nothing is copied: the pointer belongs to in and is valid only until that string changes or goes
// away. mustFree is false, so it must not be passed to FreeString.
const wchar_t* MSXML6StoreSTL::StringToChars(const std::wstring& in, bool& mustFree) {
    mustFree = false;
    return in.c_str();
}
