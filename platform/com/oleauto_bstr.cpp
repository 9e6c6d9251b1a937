// BSTR allocation: one heap block holding a 32-bit byte length, the
// characters and a terminator, with the BSTR pointing just past the length.
#include <platform/oleauto.h>

#include <cstdlib>
#include <cstring>
#include <cwchar>

namespace {

// The header keeps the characters 8-byte aligned; the length is its last
// four bytes, right in front of the characters, where callers expect it.
constexpr size_t kHeader = 8;

UINT& byte_length(BSTR b) { return *reinterpret_cast<UINT*>(reinterpret_cast<char*>(b) - sizeof(UINT)); }

// Allocates room for bytes plus a whole wide terminator (two, rounded, for
// odd byte lengths) and copies from src when given; the rest is zero.
BSTR allocate(const void* src, size_t bytes) {
    constexpr size_t kLimit = 0xFFFFFFFFu - kHeader - 2 * sizeof(OLECHAR);
    if (bytes > kLimit) return nullptr;
    size_t body = (bytes + sizeof(OLECHAR) - 1) / sizeof(OLECHAR) * sizeof(OLECHAR) + sizeof(OLECHAR);
    auto* block = static_cast<char*>(malloc(kHeader + body));
    if (!block) return nullptr;
    memset(block, 0, kHeader);
    BSTR b = reinterpret_cast<BSTR>(block + kHeader);
    byte_length(b) = static_cast<UINT>(bytes);
    // Only what is not copied is cleared: a long text is not written twice.
    const size_t copied = src ? bytes : 0;
    if (copied) memmove(b, src, copied);
    memset(reinterpret_cast<char*>(b) + copied, 0, body - copied);
    return b;
}

}  // namespace

extern "C" {

BSTR WINAPI SysAllocString(const OLECHAR* psz) {
    if (!psz) return nullptr;
    return allocate(psz, wcslen(psz) * sizeof(OLECHAR));
}

BSTR WINAPI SysAllocStringLen(const OLECHAR* strIn, UINT ui) {
    if (ui > 0xFFFFFFFFu / sizeof(OLECHAR)) return nullptr;
    return allocate(strIn, size_t(ui) * sizeof(OLECHAR));
}

BSTR WINAPI SysAllocStringByteLen(LPCSTR psz, UINT len) { return allocate(psz, len); }

INT WINAPI SysReAllocStringLen(BSTR* pbstr, const OLECHAR* psz, UINT len) {
    if (!pbstr) return FALSE;
    // The new string is made before the old one goes: psz may point into it.
    BSTR fresh = SysAllocStringLen(psz, len);
    if (!fresh) return FALSE;
    SysFreeString(*pbstr);
    *pbstr = fresh;
    return TRUE;
}

INT WINAPI SysReAllocString(BSTR* pbstr, const OLECHAR* psz) {
    if (!pbstr) return FALSE;
    BSTR fresh = nullptr;
    if (psz && !(fresh = SysAllocString(psz))) return FALSE;
    SysFreeString(*pbstr);
    *pbstr = fresh;
    return TRUE;
}

void WINAPI SysFreeString(BSTR bstrString) {
    if (bstrString) free(reinterpret_cast<char*>(bstrString) - kHeader);
}

UINT WINAPI SysStringByteLen(BSTR bstr) { return bstr ? byte_length(bstr) : 0; }

UINT WINAPI SysStringLen(BSTR pbstr) { return pbstr ? byte_length(pbstr) / sizeof(OLECHAR) : 0; }

}  // extern "C"
