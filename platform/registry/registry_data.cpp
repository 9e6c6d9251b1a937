// Conversion of value data at the API boundary.
#include "registry_data.h"

#include <platform/registry.h>
#include <platform/utf.h>

#include <cstring>
#include <string>

namespace platform::reg {

// Turns value data into its stored form and back, and hands results to callers. is_string_type
// decides whether bytes are converted or merely copied, so both directions must agree on it. A
// read converts first and then calls copy_out, so the size a caller sees is that of the converted
// data.
bool is_string_type(DWORD type) {
    return type == REG_SZ || type == REG_EXPAND_SZ || type == REG_MULTI_SZ || type == REG_LINK;
}

std::vector<uint8_t> stored_from_wide(DWORD type, const BYTE* data, DWORD cb) {
    if (!is_string_type(type)) return std::vector<uint8_t>(data, data + cb);
    // The division drops an incomplete last character: with a 4-byte wchar_t, cb = 10 gives two
    // characters.
    std::wstring w(cb / sizeof(wchar_t), L'\0');
    if (!w.empty()) memcpy(w.data(), data, w.size() * sizeof(wchar_t));
    return to_utf16le_bytes(w);
}

std::vector<uint8_t> stored_from_narrow(DWORD type, const BYTE* data, DWORD cb) {
    if (!is_string_type(type)) return std::vector<uint8_t>(data, data + cb);
    return to_utf16le_bytes(from_utf8(std::string_view(reinterpret_cast<const char*>(data), cb)));
}

std::vector<uint8_t> wide_from_stored(DWORD type, const std::vector<uint8_t>& stored) {
    if (!is_string_type(type)) return stored;
    std::wstring w = from_utf16le_bytes(stored.data(), stored.size());
    std::vector<uint8_t> out(w.size() * sizeof(wchar_t));
    if (!out.empty()) memcpy(out.data(), w.data(), out.size());
    return out;
}

std::vector<uint8_t> narrow_from_stored(DWORD type, const std::vector<uint8_t>& stored) {
    if (!is_string_type(type)) return stored;
    std::string s = to_utf8(from_utf16le_bytes(stored.data(), stored.size()));
    return std::vector<uint8_t>(s.begin(), s.end());
}

LONG copy_out(const std::vector<uint8_t>& bytes, LPBYTE data, LPDWORD cb) {
    if (!cb) return ERROR_SUCCESS;
    // The capacity must be saved before *cb is overwritten with the size needed. With room for 4
    // bytes and 6 to give, *cb becomes 6 and data stays untouched.
    DWORD have = *cb;
    *cb = static_cast<DWORD>(bytes.size());
    if (!data) return ERROR_SUCCESS;
    if (have < bytes.size()) return ERROR_MORE_DATA;
    if (!bytes.empty()) memcpy(data, bytes.data(), bytes.size());
    return ERROR_SUCCESS;
}

LONG copy_name(const std::wstring& name, LPWSTR buf, LPDWORD cch) {
    // buf and cch must not be null. "abc" needs *cch of at least 4; on failure both stay as they
    // were.
    if (*cch < name.size() + 1) return ERROR_MORE_DATA;
    wmemcpy(buf, name.data(), name.size());
    buf[name.size()] = L'\0';
    *cch = static_cast<DWORD>(name.size());
    return ERROR_SUCCESS;
}

}  // namespace platform::reg
