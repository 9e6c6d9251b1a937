// GUIDs: the interface and class ids COM itself defines, their braced text
// form, ProgID lookup and new random GUIDs.
#include <platform/objbase.h>
#include <platform/registry.h>

#include <sys/random.h>

#include <cerrno>
#include <cstring>
#include <string>

// Defines COM's well-known ids and converts GUIDs to and from text. Each conversion to text goes
// through one formatter and each parse through one strict parser, so they agree on a single form
// of 38 characters plus the terminator. Strings that do not start with a brace are treated by
// CLSIDFromString as ProgIDs and resolved through the registry, whose answer goes through the same
// parser. The parsing functions clear the caller's id first and fill it only after complete
// success. New ids are made from the kernel's random bytes.
#define COM_GUID(name, l, w1, w2, b1, b2, b3, b4, b5, b6, b7, b8) \
    const GUID name = {l, w1, w2, {b1, b2, b3, b4, b5, b6, b7, b8}}

extern "C" {
// These values are a binary contract: components compare them byte for byte, so one changed digit
// makes an interface or class unknown to its users. As text, this one reads
// {00000001-0000-0000-C000-000000000046}.
COM_GUID(IID_IClassFactory, 0x00000001, 0x0000, 0x0000, 0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46);
COM_GUID(IID_IEnumUnknown, 0x00000100, 0x0000, 0x0000, 0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46);
COM_GUID(IID_IConnectionPointContainer, 0xB196B284, 0xBAB4, 0x101A, 0xB6, 0x9C, 0x00, 0xAA, 0x00, 0x34, 0x1D, 0x07);
COM_GUID(IID_IEnumConnectionPoints, 0xB196B285, 0xBAB4, 0x101A, 0xB6, 0x9C, 0x00, 0xAA, 0x00, 0x34, 0x1D, 0x07);
COM_GUID(IID_IConnectionPoint, 0xB196B286, 0xBAB4, 0x101A, 0xB6, 0x9C, 0x00, 0xAA, 0x00, 0x34, 0x1D, 0x07);
COM_GUID(IID_IEnumConnections, 0xB196B287, 0xBAB4, 0x101A, 0xB6, 0x9C, 0x00, 0xAA, 0x00, 0x34, 0x1D, 0x07);
COM_GUID(IID_IGlobalInterfaceTable, 0x00000146, 0x0000, 0x0000, 0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46);
COM_GUID(CLSID_StdGlobalInterfaceTable, 0x00000323, 0x0000, 0x0000, 0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46);
COM_GUID(IID_IEnumGUID, 0x0002E000, 0x0000, 0x0000, 0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46);
COM_GUID(IID_IEnumCATEGORYINFO, 0x0002E011, 0x0000, 0x0000, 0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46);
COM_GUID(IID_ICatRegister, 0x0002E012, 0x0000, 0x0000, 0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46);
COM_GUID(IID_ICatInformation, 0x0002E013, 0x0000, 0x0000, 0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46);
COM_GUID(CLSID_StdComponentCategoriesMgr, 0x0002E005, 0x0000, 0x0000, 0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
         0x46);
COM_GUID(IID_IPersist, 0x0000010C, 0x0000, 0x0000, 0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46);
COM_GUID(IID_IPersistStream, 0x00000109, 0x0000, 0x0000, 0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46);
COM_GUID(IID_IMoniker, 0x0000000F, 0x0000, 0x0000, 0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46);
COM_GUID(IID_IBindCtx, 0x0000000E, 0x0000, 0x0000, 0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46);
COM_GUID(CLSID_ClassMoniker, 0x0000031A, 0x0000, 0x0000, 0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46);
}

namespace {

// Returns -1 for a character that is no hex digit, the terminator included, which lets read_hex
// stop at the end of a string.
int hex_value(OLECHAR c) {
    if (c >= L'0' && c <= L'9') return c - L'0';
    if (c >= L'a' && c <= L'f') return c - L'a' + 10;
    if (c >= L'A' && c <= L'F') return c - L'A' + 10;
    return -1;
}

// Reads `digits` hex digits at s; false on anything else.
bool read_hex(const OLECHAR* s, int digits, uint32_t* out) {
    uint32_t v = 0;
    for (int i = 0; i < digits; ++i) {
        int h = hex_value(s[i]);
        if (h < 0) return false;
        // Each digit shifts the earlier ones up by four bits: "1F" gives 1, then 1 << 4 | 15 = 31.
        // Eight digits just fill the 32 bits, so digits must not exceed 8.
        v = v << 4 | static_cast<uint32_t>(h);
    }
    *out = v;
    return true;
}

// Exactly "{8-4-4-4-12}" and nothing after it.
bool parse_braced(const OLECHAR* s, GUID* g) {
    if (s[0] != L'{') return false;
    // Proves that the string reaches index 37 before the fixed positions below are read; without
    // it a short string would be read past its end.
    for (int i = 1; i <= 37; ++i)
        if (s[i] == 0) return false;
    if (s[9] != L'-' || s[14] != L'-' || s[19] != L'-' || s[24] != L'-' || s[37] != L'}' || s[38] != 0)
        return false;
    uint32_t v;
    // On a bad digit the GUID may be half filled, so callers parse into a local one and copy it
    // only on success.
    if (!read_hex(s + 1, 8, &v)) return false;
    g->Data1 = v;
    if (!read_hex(s + 10, 4, &v)) return false;
    g->Data2 = static_cast<uint16_t>(v);
    if (!read_hex(s + 15, 4, &v)) return false;
    g->Data3 = static_cast<uint16_t>(v);
    // Where each byte's two digits start. Bytes 0 and 1 are the fourth group at 20 to 23; the jump
    // from 22 to 25 steps over the dash at 24.
    static const int positions[8] = {20, 22, 25, 27, 29, 31, 33, 35};
    for (int i = 0; i < 8; ++i) {
        if (!read_hex(s + positions[i], 2, &v)) return false;
        g->Data4[i] = static_cast<uint8_t>(v);
    }
    return true;
}

// Writes 39 characters including the terminator, and the caller must provide that room.
void format_braced(const GUID& g, OLECHAR* out) {
    static const OLECHAR digits[] = L"0123456789ABCDEF";
    OLECHAR* p = out;
    auto put = [&](uint32_t v, int n) {
        // Writes exactly n digits from the highest down, so leading zeros are kept: 0x2E005 with n
        // = 8 becomes 0002E005.
        for (int i = n - 1; i >= 0; --i) *p++ = digits[(v >> (4 * i)) & 0xF];
    };
    *p++ = L'{';
    put(g.Data1, 8);
    *p++ = L'-';
    put(g.Data2, 4);
    *p++ = L'-';
    put(g.Data3, 4);
    *p++ = L'-';
    put(g.Data4[0], 2);
    put(g.Data4[1], 2);
    *p++ = L'-';
    for (int i = 2; i < 8; ++i) put(g.Data4[i], 2);
    *p++ = L'}';
    *p = 0;
}

// The string comes from CoTaskMemAlloc, so the caller frees it with CoTaskMemFree. The 39
// characters are the 38 visible ones and the terminator.
HRESULT string_in_task_memory(const GUID& g, LPOLESTR* out) {
    if (!out) return E_INVALIDARG;
    *out = static_cast<LPOLESTR>(CoTaskMemAlloc(39 * sizeof(OLECHAR)));
    if (!*out) return E_OUTOFMEMORY;
    format_braced(g, *out);
    return S_OK;
}

}  // namespace

extern "C" {

HRESULT WINAPI CLSIDFromProgID(LPCOLESTR lpszProgID, LPCLSID lpclsid) {
    if (!lpszProgID || !lpclsid) return E_INVALIDARG;
    *lpclsid = GUID_NULL;
    // A ProgID is a key name, so it has no backslash and is not empty.
    if (!*lpszProgID || wcschr(lpszProgID, L'\\')) return CO_E_CLASSSTRING;
    std::wstring key = std::wstring(lpszProgID) + L"\\CLSID";
    WCHAR text[64];
    // Counted in bytes, as RegGetValueW expects, not in characters.
    DWORD size = sizeof(text);
    // The null value name reads the key's default value. A missing key, a value of another type
    // and text too long for the buffer all end as CO_E_CLASSSTRING.
    if (RegGetValueW(HKEY_CLASSES_ROOT, key.c_str(), nullptr, RRF_RT_REG_SZ, nullptr, text, &size) != ERROR_SUCCESS)
        return CO_E_CLASSSTRING;
    GUID g;
    if (!parse_braced(text, &g)) return CO_E_CLASSSTRING;
    *lpclsid = g;
    return S_OK;
}

HRESULT WINAPI CLSIDFromString(LPCOLESTR lpsz, LPCLSID pclsid) {
    if (!pclsid) return E_INVALIDARG;
    *pclsid = GUID_NULL;
    // A null string is not an error here: it stands for GUID_NULL, which has already been stored.
    if (!lpsz) return S_OK;
    GUID g;
    // The first character alone decides. Malformed text after a brace fails at once and is not
    // tried as a ProgID.
    if (lpsz[0] == L'{') {
        if (!parse_braced(lpsz, &g)) return CO_E_CLASSSTRING;
        *pclsid = g;
        return S_OK;
    }
    return CLSIDFromProgID(lpsz, pclsid);
}

HRESULT WINAPI IIDFromString(LPCOLESTR lpsz, LPIID lpiid) {
    if (!lpiid) return E_INVALIDARG;
    *lpiid = GUID_NULL;
    if (!lpsz) return S_OK;
    GUID g;
    // Unlike CLSIDFromString, this has no ProgID fallback and reports bad text as E_INVALIDARG.
    if (!parse_braced(lpsz, &g)) return E_INVALIDARG;
    *lpiid = g;
    return S_OK;
}

int WINAPI StringFromGUID2(REFGUID rguid, LPOLESTR lpsz, int cchMax) {
    // A buffer that is too small is left untouched and gives 0; the 39 returned on success counts
    // the terminator.
    if (!lpsz || cchMax < 39) return 0;
    format_braced(rguid, lpsz);
    return 39;
}

HRESULT WINAPI StringFromCLSID(REFCLSID rclsid, LPOLESTR* lplpsz) { return string_in_task_memory(rclsid, lplpsz); }

HRESULT WINAPI StringFromIID(REFIID rclsid, LPOLESTR* lplpsz) { return string_in_task_memory(rclsid, lplpsz); }

HRESULT WINAPI CoCreateGuid(GUID* pguid) {
    if (!pguid) return E_INVALIDARG;
    unsigned char bytes[16];
    size_t got = 0;
    // getrandom may be interrupted by a signal or return fewer bytes than asked, so the loop goes
    // on until all 16 are there.
    while (got < sizeof(bytes)) {
        ssize_t n = getrandom(bytes + got, sizeof(bytes) - got, 0);
        if (n < 0) {
            if (errno == EINTR) continue;
            return HRESULT_FROM_WIN32(ERROR_GEN_FAILURE);
        }
        got += static_cast<size_t>(n);
    }
    GUID g;
    memcpy(&g, bytes, sizeof(g));
    // Replaces only the top four bits: 0xABCD becomes 0x4BCD.
    g.Data3 = static_cast<uint16_t>((g.Data3 & 0x0FFF) | 0x4000);  // version 4: random
    // Forces the top two bits to binary 10 and keeps the other six random: 0xFF becomes 0xBF.
    g.Data4[0] = static_cast<uint8_t>((g.Data4[0] & 0x3F) | 0x80);  // the RFC 4122 variant
    *pguid = g;
    return S_OK;
}

}  // extern "C"
