// The XML store on OLE Automation strings: the adapter's documents arrive and
// leave as BSTRs through Control and Read, so its store hands out BSTRs.
#pragma once
#include <shared/xmlstore.h>

#include <platform/windows.h>

#include <utility>

#pragma GCC visibility push(hidden)

namespace ATL {

// Raised by CComBSTR when a string cannot be allocated; the adapter's
// exported entry points catch it.
struct CAtlException {
    HRESULT m_hr;
};

// Owner of one BSTR; a null BSTR stands for the empty string.
class CComBSTR {
public:
    CComBSTR() = default;
    explicit CComBSTR(const wchar_t* text) : m_str(Alloc(text)) {}
    CComBSTR(const wchar_t* text, UINT length) : m_str(AllocLen(text, length)) {}
    CComBSTR(const CComBSTR& other) : m_str(other.Copy()) {}
    CComBSTR(CComBSTR&& other) noexcept : m_str(std::exchange(other.m_str, nullptr)) {}
    CComBSTR& operator=(const CComBSTR& other) {
        if (this != &other) {
            BSTR copy = other.Copy();
            SysFreeString(m_str);
            m_str = copy;
        }
        return *this;
    }
    CComBSTR& operator=(CComBSTR&& other) noexcept {
        if (this != &other) {
            SysFreeString(m_str);
            m_str = std::exchange(other.m_str, nullptr);
        }
        return *this;
    }
    CComBSTR& operator=(const wchar_t* text) {
        BSTR copy = Alloc(text);
        SysFreeString(m_str);
        m_str = copy;
        return *this;
    }
    ~CComBSTR() { SysFreeString(m_str); }

    operator BSTR() const { return m_str; }
    UINT Length() const { return SysStringLen(m_str); }
    // A new BSTR with the same characters, owned by the caller (null for null).
    BSTR Copy() const { return m_str ? AllocLen(m_str, SysStringLen(m_str)) : nullptr; }
    BSTR Detach() { return std::exchange(m_str, nullptr); }
    void Attach(BSTR text) {
        if (text != m_str) SysFreeString(m_str);
        m_str = text;
    }
    void Empty() { Attach(nullptr); }
    // The characters, "" for a null BSTR.
    const wchar_t* c_str() const { return m_str ? m_str : L""; }

    BSTR m_str = nullptr;

private:
    static BSTR Alloc(const wchar_t* text) {
        if (!text) return nullptr;
        BSTR s = SysAllocString(text);
        if (!s) throw CAtlException{E_OUTOFMEMORY};
        return s;
    }
    static BSTR AllocLen(const wchar_t* text, UINT length) {
        BSTR s = SysAllocStringLen(text, length);
        if (!s) throw CAtlException{E_OUTOFMEMORY};
        return s;
    }
};

}  // namespace ATL

class MSXML6StoreBSTR : public MSXML6StoreTmpl<ATL::CComBSTR>, public MSXML6StoreBase {
    DECLARE_LOG_METHODS(MSXML6StoreBSTR)
public:
    MSXML6StoreBSTR() = default;
    ~MSXML6StoreBSTR() override = default;

    int IntToString(wchar_t*& buffer, int value) override;
    void BSTRToString(ATL::CComBSTR& out, const CBstrWrapper& in) override;
    void StringToBSTR(CBstrWrapper& out, const ATL::CComBSTR& in) override;
    void CharsToBSTR(CBstrWrapper& out, const wchar_t* in) override;
    void FreeString(wchar_t*& buffer) override;
    const wchar_t* StringToChars(const ATL::CComBSTR& in, bool& mustFree) override;
};

#pragma GCC visibility pop
