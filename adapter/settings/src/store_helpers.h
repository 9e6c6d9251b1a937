// Small conveniences over the BSTR store shared by the settings sources.
#pragma once
#include <adapter_settings/msxml6_store_bstr.h>

#include <string>

#pragma GCC visibility push(hidden)

namespace settings_detail {

// Puts the store back where it was when the guard was made.
class PositionGuard {
public:
    explicit PositionGuard(MSXML6StoreBSTR& store) : m_store(store), m_context(store.SaveContext()) {}
    ~PositionGuard() {
        if (m_context) {
            m_store.RestoreContext(m_context);
            m_store.FreeContext(m_context);
        }
    }
    PositionGuard(const PositionGuard&) = delete;
    PositionGuard& operator=(const PositionGuard&) = delete;

private:
    MSXML6StoreBSTR& m_store;
    XmlStoreContext* m_context;
};

inline std::wstring ToString(const ATL::CComBSTR& text) { return std::wstring(text.c_str()); }

// The text at xpath (relative to the current node unless absolute).
inline bool ReadValue(MSXML6StoreBSTR& store, const std::wstring& xpath, std::wstring& out) {
    ATL::CComBSTR text;
    if (!store.GetValue(xpath.c_str(), text)) return false;
    out = ToString(text);
    return true;
}

inline bool ReadNodeText(MSXML6StoreBSTR& store, std::wstring& out) {
    ATL::CComBSTR text;
    if (!store.GetNodeText(text)) return false;
    out = ToString(text);
    return true;
}

inline bool ReadAttribute(MSXML6StoreBSTR& store, const wchar_t* name, std::wstring& out) {
    ATL::CComBSTR text;
    if (!store.GetAttribute(name, text)) return false;
    out = ToString(text);
    return true;
}

inline bool AttributeIs(MSXML6StoreBSTR& store, const wchar_t* name, const wchar_t* value) {
    std::wstring text;
    return ReadAttribute(store, name, text) && text == value;
}

inline bool HasAttribute(MSXML6StoreBSTR& store, const wchar_t* name) {
    std::wstring text;
    return ReadAttribute(store, name, text);
}

inline std::wstring NodeName(MSXML6StoreBSTR& store) {
    ATL::CComBSTR name;
    if (!store.GetNodeName(name)) return std::wstring();
    return ToString(name);
}

// An XPath string literal for text: double quotes as the paths are written,
// single quotes when the text holds a double quote, and concat() when it
// holds both, so an ID can never end the literal and add steps of its own.
std::wstring XPathLiteral(const std::wstring& text);

}  // namespace settings_detail

#pragma GCC visibility pop
