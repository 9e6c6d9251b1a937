// The XML store: one document with a current node, moved by XPath selection
// and by parent, child and sibling steps, read and edited through wide strings.
#pragma once
#include <shared/logmethods.h>

#include <platform/windows.h>

#include <atomic>
#include <string>

#pragma GCC visibility push(hidden)

// DOM objects of the store; reference counted, defined by the library.
struct XmlDomDocument;
struct XmlDomNode;
struct XmlDomSelection;
struct XmlDomSchemaCache;
// A saved position: current node, iteration node and selection.
struct XmlStoreContext;
// libxml2's node, for read-only walks (see MSXML6Root::CurrentXmlNode).
struct _xmlNode;

// A reference-counted owner of one BSTR; an empty wrapper holds none.
class CBstrWrapper {
public:
    CBstrWrapper() = default;
    explicit CBstrWrapper(const wchar_t* text) { Assign(text); }
    // Copies share one BSTR and only raise its count; no characters are copied.
    CBstrWrapper(const CBstrWrapper& other) : m_rep(other.m_rep) {
        if (m_rep) m_rep->refs.fetch_add(1);
    }
    CBstrWrapper& operator=(const CBstrWrapper& other) {
        // The new reference is taken before the old one is dropped. In a self-assignment the count
        // therefore never reaches zero and the string survives.
        if (other.m_rep) other.m_rep->refs.fetch_add(1);
        Release();
        m_rep = other.m_rep;
        return *this;
    }
    ~CBstrWrapper() { Release(); }

    // Takes ownership of bstr (NULL empties the wrapper).
    void Attach(BSTR bstr) {
        // The old string goes first, so bstr must not be the one this wrapper already holds: as
        // its last owner, Release would free it before it is stored again.
        Release();
        if (bstr) m_rep = new Rep{{1}, bstr};
    }
    // A new BSTR with the characters of text; NULL empties the wrapper.
    void Assign(const wchar_t* text) { Attach(text ? SysAllocString(text) : nullptr); }
    // Copies exactly length characters, embedded nulls included, where the other overload stops at
    // the first null.
    void Assign(const wchar_t* text, size_t length) {
        Attach(SysAllocStringLen(text, static_cast<UINT>(length)));
    }
    // The string stays owned by the wrappers sharing it: callers must not free it, nor use it
    // after the last of them is gone.
    BSTR Get() const { return m_rep ? m_rep->str : nullptr; }
    UINT Length() const { return m_rep ? SysStringLen(m_rep->str) : 0; }
    // Tells whether a BSTR is held, not whether it has characters: after Assign(L"") the wrapper
    // is not Empty, yet Length is 0.
    bool Empty() const { return m_rep == nullptr; }

private:
    // One block per BSTR, shared by every copy of the wrapper. The atomic count lets copies be
    // dropped on different threads; the m_rep pointer of a single wrapper has no such protection.
    struct Rep {
        std::atomic<long> refs;
        BSTR str;
    };
    void Release() {
        // fetch_sub returns the count before the subtraction, so 1 means this was the last owner.
        if (m_rep && m_rep->refs.fetch_sub(1) == 1) {
            SysFreeString(m_rep->str);
            delete m_rep;
        }
        m_rep = nullptr;
    }
    Rep* m_rep = nullptr;
};

// The operations that need no string type. Its derived classes inherit it virtually, so a concrete
// store that joins the typed half and the navigation half has one root, and a call made in one
// half reaches the override in the other.
class XmlStoreRoot {
public:
    virtual ~XmlStoreRoot() {}
    virtual bool Initialize() = 0;
    virtual void Close() = 0;
    virtual void Destroy() = 0;
    virtual bool MoveToRoot() = 0;
    virtual bool MoveToParent() = 0;
    virtual bool MoveToFirstChild() = 0;
    virtual bool MoveToNextSibling() = 0;
    virtual bool MoveToNextSelected() = 0;
    virtual unsigned GetNodeNameLength() = 0;
    // The source is taken as the root type, so a store on another string type can be passed as
    // well.
    virtual bool AppendCopyOf(XmlStoreRoot* other) = 0;
    virtual bool ReplaceWithCopyOf(XmlStoreRoot* other) = 0;
    virtual bool RemoveNode() = 0;
    // The caller keeps the returned context and hands it to FreeContext when done. Restoring does
    // not use it up: xmlstore_fuzz.cpp restores a context first and frees it afterwards.
    virtual XmlStoreContext* SaveContext() = 0;
    virtual void FreeContext(XmlStoreContext* context) = 0;
    virtual void RestoreContext(XmlStoreContext* context) = 0;
    virtual bool SetNodeInt(int value) = 0;
    virtual unsigned GetNodeTextLength() = 0;
    virtual int GetNodeInt(int defaultValue) = 0;
    virtual void ShowContext() = 0;
};

// The DOM state of a store and the operations on it that do not depend on
// the string type.
class MSXML6Root : public virtual XmlStoreRoot {
    DECLARE_LOG_METHODS(MSXML6Root)
public:
    MSXML6Root();
    ~MSXML6Root() override;
    // The store holds raw pointers to reference-counted DOM objects; a memberwise copy would
    // release the same references twice.
    MSXML6Root(const MSXML6Root&) = delete;
    MSXML6Root& operator=(const MSXML6Root&) = delete;

    // XPath 1.0: ".." is the parent; an absolute path runs from the document,
    // a relative one from the current node. The first hit becomes current.
    bool SelectNodes(const wchar_t* xpath);
    // The current node's attribute text in a new BSTR (the caller frees it).
    bool GetAttributeText(const wchar_t* name, BSTR* text);
    // The result of the most recent DOM call (S_FALSE counts as failure).
    HRESULT GetLastResult() const { return m_hrLast; }
    // The current node as libxml2 holds it, or nullptr: for reading a
    // subtree in UTF-8 without a handle and a wide string per step. Valid
    // while the node stays current and the document unchanged; no lock is
    // taken, so only for a document that one thread alone uses.
    const _xmlNode* CurrentXmlNode() const;

protected:
    // Releases everything the store holds.
    void ReleaseDom();
    bool NewDocument();
    void SetPosition(XmlDomNode* node);  // current and iteration node; takes a reference of its own
    // Reports through ok whether text gave a number. Callers preset *value to 0 and *ok to false,
    // and use their default value unless ok comes back true.
    static void ReadInt(const wchar_t* text, int* value, bool* ok);

    // The Dom functions work on BSTRs. Strings passed in stay with the caller, whose wrappers free
    // them; a string returned through out belongs to the caller, which must free it. line and
    // reason serve only the log line.
    HRESULT DomParse(BSTR text, long* line, std::wstring* reason);
    HRESULT DomLoadFile(BSTR path);
    HRESULT DomSave(BSTR path);
    HRESULT DomDocumentElementXml(BSTR* out);
    HRESULT DomNodeXml(BSTR* out);
    HRESULT DomNodeName(BSTR* out);
    HRESULT DomAddElement(BSTR name, BSTR namespaceUri);
    HRESULT DomSetAttribute(BSTR name, BSTR value);
    HRESULT DomRemoveAttribute(BSTR name);
    HRESULT DomSetText(BSTR text);
    HRESULT DomGetText(BSTR* out);
    HRESULT DomGetValue(BSTR xpath, BSTR* out);
    HRESULT DomSetValue(BSTR xpath, BSTR text);
    // Which step of adding a schema failed, for the line the store logs.
    enum class SchemaFailure { None, Cache, Document, Parse };
    // failure selects the message that AddSchema logs, while the HRESULT alone decides its return
    // value.
    HRESULT DomAddSchema(BSTR namespaceUri, BSTR text, long* line, std::wstring* reason, SchemaFailure* failure);
    HRESULT DomRemoveSchemas();
    HRESULT DomValidate(long* line, std::wstring* reason);
    void LogStoreError(const wchar_t* format, ...);

    XmlDomDocument* m_pDocument = nullptr;
    XmlDomNode* m_pCurrentNode = nullptr;
    XmlDomNode* m_pIterationNode = nullptr;
    XmlDomSelection* m_pSelection = nullptr;
    // Kept for GetLastResult, since the typed methods reduce the HRESULT to true or false.
    HRESULT m_hrLast = S_OK;
    XmlDomSchemaCache* m_pSchemaCache = nullptr;

    // A derived class may use protected members only through objects of its own type. The
    // friendship lets MSXML6StoreBase reach them on any MSXML6Root, such as another store.
    friend class MSXML6StoreBase;
};

// The typed interface: wide C strings in, text of type T out.
template <class T>
class XmlStoreTmpl : public virtual XmlStoreRoot {
public:
    // Methods returning bool give false on failure. In MSXML6StoreTmpl a getter that fails leaves
    // out as it was, so callers must test the result before using the text.
    virtual bool LoadXML(const wchar_t* xml) = 0;
    virtual bool GetXML(T& out) = 0;
    virtual bool GetNodeXML(T& out) = 0;
    virtual bool Select(const wchar_t* xpath) = 0;
    virtual bool GetNodeName(T& out) = 0;
    virtual bool AddElementNS(const wchar_t* name, const wchar_t* namespaceUri) = 0;
    virtual bool AddElement(const wchar_t* name) = 0;
    virtual bool SetAttribute(const wchar_t* name, const wchar_t* value) = 0;
    virtual bool GetAttribute(const wchar_t* name, T& out) = 0;
    virtual bool SetAttributeInt(const wchar_t* name, int value) = 0;
    virtual unsigned GetAttributeLength(const wchar_t* name) = 0;
    // defaultValue stands both for a missing attribute and for text that is not read as a number;
    // a caller that must tell them apart needs GetAttribute.
    virtual int GetAttributeInt(const wchar_t* name, int defaultValue) = 0;
    virtual bool RemoveAttribute(const wchar_t* name) = 0;
    virtual bool SetNodeText(const wchar_t* text) = 0;
    virtual bool SetValue(const wchar_t* xpath, const wchar_t* text) = 0;
    virtual bool SetValueInt(const wchar_t* xpath, int value) = 0;
    virtual bool GetNodeText(T& out) = 0;
    virtual bool GetValue(const wchar_t* xpath, T& out) = 0;
    virtual unsigned GetValueLength(const wchar_t* xpath) = 0;
    virtual int GetValueInt(const wchar_t* xpath, int defaultValue) = 0;
    virtual bool SaveToFile(const wchar_t* path) = 0;
    virtual bool LoadFromFile(const wchar_t* path) = 0;
    virtual bool AddSchema(const wchar_t* namespaceUri, const wchar_t* schema) = 0;
    virtual bool RemoveSchemas() = 0;
    virtual bool Validate() = 0;
    // The string-type contract of a concrete store.
    virtual int IntToString(wchar_t*& buffer, int value) = 0;
    virtual void BSTRToString(T& out, const CBstrWrapper& in) = 0;
    virtual void StringToBSTR(CBstrWrapper& out, const T& in) = 0;
    virtual void CharsToBSTR(CBstrWrapper& out, const wchar_t* in) = 0;
    // Releases the buffer that IntToString handed out. Each IntToString call needs one, also when
    // the step between them fails.
    virtual void FreeString(wchar_t*& buffer) = 0;
    virtual const wchar_t* StringToChars(const T& in, bool& mustFree) = 0;
};

// The typed operations on the DOM, once for every string type.
template <class T>
class MSXML6StoreTmpl : public XmlStoreTmpl<T>, public virtual MSXML6Root {
    DECLARE_LOG_METHODS(MSXML6StoreTmpl)
public:
    bool LoadXML(const wchar_t* xml) override {
        // Closing comes before parsing, so a failed load does not fall back to the earlier
        // document. Close and Initialize are pure virtual here and reach MSXML6StoreBase through
        // the shared root.
        this->Close();
        if (!this->Initialize()) return false;
        CBstrWrapper text;
        // Members that come from XmlStoreTmpl<T> need this->, because unqualified names are not
        // looked up in a base that depends on T. The Dom functions come from MSXML6Root, which
        // does not depend on T, and need no prefix.
        this->CharsToBSTR(text, xml);
        long line = 0;
        std::wstring reason;
        HRESULT hr = DomParse(text.Get(), &line, &reason);
        // The level and the log object are tested only for the message; the return value is the
        // same with logging off. S_FALSE counts as a failed parse here.
        if (hr != S_OK && (this->_getFeatureFlag() & LEC_ERROR) && this->GetLogObject()) {
            LogStoreError(L"Parse error in line %d: %s\n", static_cast<int>(line), reason.c_str());
        }
        return hr == S_OK;
    }
    // The argument is evaluated before ReturnText runs, so the DOM call has already put its string
    // in m_scratch when ReturnText collects it. The other getters written this way rely on the
    // same order.
    bool GetXML(T& out) override { return ReturnText(DomDocumentElementXml(&m_scratch), out); }
    bool GetNodeXML(T& out) override { return ReturnText(DomNodeXml(&m_scratch), out); }
    bool Select(const wchar_t* xpath) override { return this->SelectNodes(xpath); }
    bool GetNodeName(T& out) override { return ReturnText(DomNodeName(&m_scratch), out); }
    bool AddElementNS(const wchar_t* name, const wchar_t* namespaceUri) override {
        CBstrWrapper n, ns;
        this->CharsToBSTR(n, name);
        this->CharsToBSTR(ns, namespaceUri);
        return DomAddElement(n.Get(), ns.Get()) == S_OK;
    }
    bool AddElement(const wchar_t* name) override { return AddElementNS(name, L""); }
    bool SetAttribute(const wchar_t* name, const wchar_t* value) override {
        CBstrWrapper n, v;
        this->CharsToBSTR(n, name);
        this->CharsToBSTR(v, value);
        return DomSetAttribute(n.Get(), v.Get()) == S_OK;
    }
    bool GetAttribute(const wchar_t* name, T& out) override {
        BSTR text = nullptr;
        if (!this->GetAttributeText(name, &text)) return false;
        CBstrWrapper wrapper;
        // From here the wrapper owns the BSTR and frees it on return, after BSTRToString has read
        // it.
        wrapper.Attach(text);
        this->BSTRToString(out, wrapper);
        return true;
    }
    bool SetAttributeInt(const wchar_t* name, int value) override {
        wchar_t* buffer = nullptr;
        this->IntToString(buffer, value);
        bool ok = SetAttribute(name, buffer);
        // Freed only after SetAttribute has returned, as it reads the buffer, and freed whether or
        // not the attribute was set.
        this->FreeString(buffer);
        return ok;
    }
    unsigned GetAttributeLength(const wchar_t* name) override {
        BSTR text = nullptr;
        if (!this->GetAttributeText(name, &text)) return 0;
        // wcslen must not be given a null pointer, hence the test; SysFreeString accepts null. The
        // count ends at the first null character, and 0 is also the answer for a missing
        // attribute.
        unsigned length = text ? static_cast<unsigned>(wcslen(text)) : 0;
        SysFreeString(text);
        return length;
    }
    int GetAttributeInt(const wchar_t* name, int defaultValue) override {
        BSTR text = nullptr;
        if (!this->GetAttributeText(name, &text)) return defaultValue;
        int value = 0;
        bool ok = false;
        // A null BSTR is read as empty text, so ReadInt gets a valid pointer. ok then decides:
        // with defaultValue -1, text that is refused gives -1, not the preset 0.
        ReadInt(text ? text : L"", &value, &ok);
        SysFreeString(text);
        return ok ? value : defaultValue;
    }
    bool RemoveAttribute(const wchar_t* name) override {
        CBstrWrapper n;
        this->CharsToBSTR(n, name);
        return DomRemoveAttribute(n.Get()) == S_OK;
    }
    bool SetNodeText(const wchar_t* text) override {
        CBstrWrapper t;
        this->CharsToBSTR(t, text);
        return DomSetText(t.Get()) == S_OK;
    }
    bool SetValue(const wchar_t* xpath, const wchar_t* text) override {
        CBstrWrapper x, t;
        this->CharsToBSTR(x, xpath);
        this->CharsToBSTR(t, text);
        return DomSetValue(x.Get(), t.Get()) == S_OK;
    }
    bool SetValueInt(const wchar_t* xpath, int value) override {
        wchar_t* buffer = nullptr;
        this->IntToString(buffer, value);
        bool ok = SetValue(xpath, buffer);
        this->FreeString(buffer);
        return ok;
    }
    bool GetNodeText(T& out) override { return ReturnText(DomGetText(&m_scratch), out); }
    bool GetValue(const wchar_t* xpath, T& out) override {
        CBstrWrapper x;
        this->CharsToBSTR(x, xpath);
        // x has to outlive the DOM call, which borrows its BSTR; the result travels through
        // m_scratch like that of the other text getters.
        return ReturnText(DomGetValue(x.Get(), &m_scratch), out);
    }
    unsigned GetValueLength(const wchar_t* xpath) override {
        CBstrWrapper x;
        this->CharsToBSTR(x, xpath);
        BSTR text = nullptr;
        if (DomGetValue(x.Get(), &text) != S_OK) return 0;
        // SysStringLen reads the length stored with the BSTR and takes null as 0, so no test is
        // needed, and embedded nulls are counted.
        unsigned length = SysStringLen(text);
        SysFreeString(text);
        return length;
    }
    int GetValueInt(const wchar_t* xpath, int defaultValue) override {
        CBstrWrapper x;
        this->CharsToBSTR(x, xpath);
        BSTR text = nullptr;
        if (DomGetValue(x.Get(), &text) != S_OK) return defaultValue;
        int value = 0;
        bool ok = false;
        ReadInt(text ? text : L"", &value, &ok);
        SysFreeString(text);
        return ok ? value : defaultValue;
    }
    bool SaveToFile(const wchar_t* path) override {
        CBstrWrapper p;
        this->CharsToBSTR(p, path);
        // Any success code will do here, S_FALSE included, unlike the loading and editing methods,
        // which insist on S_OK.
        return SUCCEEDED(DomSave(p.Get()));
    }
    bool LoadFromFile(const wchar_t* path) override {
        this->Close();
        if (!this->Initialize()) return false;
        CBstrWrapper p;
        this->CharsToBSTR(p, path);
        // A failure is reported by the return value alone; unlike LoadXML, this method logs no
        // line number or reason.
        return DomLoadFile(p.Get()) == S_OK;
    }
    bool AddSchema(const wchar_t* namespaceUri, const wchar_t* schema) override {
        CBstrWrapper ns, text;
        this->CharsToBSTR(ns, namespaceUri);
        this->CharsToBSTR(text, schema);
        long line = 0;
        std::wstring reason;
        SchemaFailure failure = SchemaFailure::None;
        HRESULT hr = DomAddSchema(ns.Get(), text.Get(), &line, &reason, &failure);
        // Logging depends on the failed step and not on hr, so an hr other than S_OK with failure
        // still None returns false without a line.
        if (failure != SchemaFailure::None && (this->_getFeatureFlag() & LEC_ERROR) && this->GetLogObject()) {
            // The Cache and Document steps have just an HRESULT to show; a Parse failure has a
            // line and a reason and is worded as in LoadXML.
            if (failure == SchemaFailure::Cache)
                this->_LogFmtError(L"MSXML6StoreTmpl::AddSchema failed, hr=%x\n", static_cast<unsigned>(hr));
            else if (failure == SchemaFailure::Document)
                this->_LogFmtError(L"MSXML6Store::Initialize failed, hr=%x\n", static_cast<unsigned>(hr));
            else
                LogStoreError(L"Parse error in line %d: %s\n", static_cast<int>(line), reason.c_str());
        }
        return hr == S_OK;
    }
    bool RemoveSchemas() override { return DomRemoveSchemas() == S_OK; }
    bool Validate() override {
        long line = 0;
        std::wstring reason;
        HRESULT hr = DomValidate(&line, &reason);
        // A failure that comes without a reason has nothing to report, so it returns false and
        // logs nothing.
        if (hr != S_OK && !reason.empty() && (this->_getFeatureFlag() & LEC_ERROR) && this->GetLogObject()) {
            LogStoreError(L"Parse error in line %d: %s\n", static_cast<int>(line), reason.c_str());
        }
        return hr == S_OK;
    }

private:
    // Hands a BSTR made by the DOM to the string type; false unless S_OK.
    bool ReturnText(HRESULT hr, T& out) {
        CBstrWrapper wrapper;
        // Attached before hr is tested, so a string left by a failed call is freed too.
        wrapper.Attach(m_scratch);
        // The wrapper owns the string now. Were the pointer kept, a later DOM call that writes no
        // string would have this one attached and freed a second time.
        m_scratch = nullptr;
        if (hr != S_OK) return false;
        this->BSTRToString(out, wrapper);
        return true;
    }
    // Holds a string only between a DOM call and ReturnText and is null otherwise. It is one slot
    // per store, so two text getters must not overlap on the same store.
    BSTR m_scratch = nullptr;
};

// The root operations on the DOM.
class MSXML6StoreBase : public virtual XmlStoreRoot, public virtual MSXML6Root {
    DECLARE_LOG_METHODS(MSXML6StoreBase)
public:
    // LoadXML and LoadFromFile call this right after Close and give up when it returns false.
    bool Initialize() override;
    void Close() override;
    void Destroy() override;
    bool MoveToRoot() override;
    bool MoveToParent() override;
    bool MoveToFirstChild() override;
    bool MoveToNextSibling() override;
    bool MoveToNextSelected() override;
    unsigned GetNodeNameLength() override;
    bool AppendCopyOf(XmlStoreRoot* other) override;
    bool ReplaceWithCopyOf(XmlStoreRoot* other) override;
    bool RemoveNode() override;
    XmlStoreContext* SaveContext() override;
    void FreeContext(XmlStoreContext* context) override;
    void RestoreContext(XmlStoreContext* context) override;
    bool SetNodeInt(int value) override;
    unsigned GetNodeTextLength() override;
    int GetNodeInt(int defaultValue) override;
    void ShowContext() override;

private:
    // other arrives as the root interface, which gives no access to DOM nodes; those members are
    // declared in MSXML6Root.
    bool CopyFrom(XmlStoreRoot* other, bool replace);
};

// The store on std::wstring, used throughout the system.
class MSXML6StoreSTL : public MSXML6StoreTmpl<std::wstring>, public MSXML6StoreBase {
    // Required here, not only for the feature name: both bases override the log methods of their
    // shared MSXML6Root, and without overrides in this class the compiler would find no single
    // final one.
    DECLARE_LOG_METHODS(MSXML6StoreSTL)
public:
    MSXML6StoreSTL() = default;
    ~MSXML6StoreSTL() override = default;

    // These conversions are the only part that knows std::wstring; the template calls them through
    // virtual functions, so a store on another string type supplies its own set and reuses the
    // rest.
    int IntToString(wchar_t*& buffer, int value) override;
    void BSTRToString(std::wstring& out, const CBstrWrapper& in) override;
    void StringToBSTR(CBstrWrapper& out, const std::wstring& in) override;
    void CharsToBSTR(CBstrWrapper& out, const wchar_t* in) override;
    void FreeString(wchar_t*& buffer) override;
    const wchar_t* StringToChars(const std::wstring& in, bool& mustFree) override;
};

#pragma GCC visibility pop
