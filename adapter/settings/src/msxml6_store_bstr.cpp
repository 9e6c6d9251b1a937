// The string-type slots of the BSTR store.
#include <adapter_settings/msxml6_store_bstr.h>

#include <shared/win32utils.h>

#include <cwchar>

// Backs the store's string type with BSTR memory. Integers are formatted into a 32-character
// buffer that is allocated on first use and released through FreeString, and failed allocations
// surface as CAtlException.
int MSXML6StoreBSTR::IntToString(wchar_t*& buffer, int value) {
    if (!buffer) {
        buffer = SysAllocStringLen(nullptr, 32);
        if (!buffer) throw ATL::CAtlException{E_OUTOFMEMORY};
    }
    return FormatBuffer(buffer, 32, L"%d", value);
}

void MSXML6StoreBSTR::BSTRToString(ATL::CComBSTR& out, const CBstrWrapper& in) {
    BSTR source = in.Get();
    // When both sides already share one string there is nothing to copy, and releasing the target
    // below would take the source with it.
    if (source && source == out.m_str) return;
    if (!source) {
        out.Empty();
        return;
    }
    // The text ends at its first null character, as a C string would.
    out.Attach(nullptr);
    out = ATL::CComBSTR(source, static_cast<UINT>(wcsnlen(source, in.Length())));
}

void MSXML6StoreBSTR::StringToBSTR(CBstrWrapper& out, const ATL::CComBSTR& in) {
    out.Assign(in.c_str(), in.Length());
    if (!out.Get()) throw ATL::CAtlException{E_OUTOFMEMORY};
}

void MSXML6StoreBSTR::CharsToBSTR(CBstrWrapper& out, const wchar_t* in) {
    if (!in) {
        out.Attach(nullptr);
        return;
    }
    out.Assign(in);
    if (!out.Get()) throw ATL::CAtlException{E_OUTOFMEMORY};
}

void MSXML6StoreBSTR::FreeString(wchar_t*& buffer) {
    SysFreeString(buffer);
    buffer = nullptr;
}

const wchar_t* MSXML6StoreBSTR::StringToChars(const ATL::CComBSTR& in, bool& mustFree) {
    mustFree = false;
    // The pointer is the string's own memory, so the caller must not free it and may use it only
    // while the string lives unchanged.
    return in.m_str;
}
