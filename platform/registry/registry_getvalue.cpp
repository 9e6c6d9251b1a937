// RegGetValueW: a value read with a type filter, strings made safe to use
// (always terminated) and REG_EXPAND_SZ expanded unless asked not to.
#include <platform/environment.h>
#include <platform/registry.h>
#include <platform/utf.h>

#include <cstring>

#include "registry_data.h"
#include "registry_values.h"

using namespace platform::reg;

namespace {
// Reads one value and shapes it for the caller. get_value checks the flags, opens the subkey if
// one is named, loads the value and closes that key again. It then expands or terminates strings,
// applies the type filter and copies the result out. The filter comes after expansion, so an
// expanded REG_EXPAND_SZ is matched and reported as REG_SZ. RegGetValueW wraps this to clear the
// caller's buffer on failure.
DWORD type_flag(DWORD type) {
    switch (type) {
    case REG_NONE: return RRF_RT_REG_NONE;
    case REG_SZ: return RRF_RT_REG_SZ;
    case REG_EXPAND_SZ: return RRF_RT_REG_EXPAND_SZ;
    case REG_BINARY: return RRF_RT_REG_BINARY;
    case REG_DWORD: return RRF_RT_REG_DWORD;
    case REG_MULTI_SZ: return RRF_RT_REG_MULTI_SZ;
    case REG_QWORD: return RRF_RT_REG_QWORD;
    default: return 0;  // only RRF_RT_ANY lets other types through
    }
}

// Expansion follows the layer's environment rules (case-insensitive names,
// unknown references kept as written).
std::wstring expand(const std::wstring& in) {
    // The 64 spare characters let modest growth fit on the first call.
    std::wstring out(in.size() + 64, L'\0');
    for (int tries = 0; tries < 4; ++tries) {
        DWORD need = ExpandEnvironmentStringsW(in.c_str(), out.data(), static_cast<DWORD>(out.size()));
        if (need == 0) return in;
        if (need <= out.size()) {
            // need counts the terminator: a result of 10 characters gives 11, and the string is
            // cut back to 10.
            out.resize(need - 1);
            return out;
        }
        out.assign(need, L'\0');  // the environment may grow between calls
    }
    // After four buffers that were too small, the text is returned unexpanded.
    return in;
}

std::wstring as_wide(const std::vector<uint8_t>& bytes) {
    std::wstring w(bytes.size() / sizeof(wchar_t), L'\0');
    if (!w.empty()) memcpy(w.data(), bytes.data(), w.size() * sizeof(wchar_t));
    return w;
}

std::vector<uint8_t> as_bytes(const std::wstring& w) {
    std::vector<uint8_t> out(w.size() * sizeof(wchar_t));
    if (!out.empty()) memcpy(out.data(), w.data(), out.size());
    return out;
}

// Strings come back terminated even when stored without terminator;
// multi-strings end with an empty string.
std::wstring terminated(std::wstring w, DWORD type) {
    // The second test relies on the first having put a terminator last. For REG_MULTI_SZ, "a\0b"
    // becomes "a\0b\0" and then "a\0b\0\0".
    if (w.empty() || w.back() != L'\0') w.push_back(L'\0');
    if (type == REG_MULTI_SZ && w.size() >= 2 && w[w.size() - 2] != L'\0') w.push_back(L'\0');
    return w;
}

LONG get_value(HKEY hkey, LPCWSTR sub, LPCWSTR name, DWORD flags, LPDWORD pdwType, PVOID pvData,
               LPDWORD pcbData) {
    if (pvData && !pcbData) return ERROR_INVALID_PARAMETER;
    DWORD wanted = flags & RRF_RT_ANY;
    if (wanted == 0) return ERROR_INVALID_PARAMETER;
    // This combination could not match, since expansion turns the type into REG_SZ before the
    // filter runs.
    if (wanted == RRF_RT_REG_EXPAND_SZ && !(flags & RRF_NOEXPAND)) return ERROR_INVALID_PARAMETER;

    HKEY key = hkey;
    // With a null or empty subkey the value is read from hkey itself, and the view flags play no
    // part.
    if (sub && *sub) {
        const DWORD view = flags & (RRF_SUBKEY_WOW6464KEY | RRF_SUBKEY_WOW6432KEY);
        if (view == (RRF_SUBKEY_WOW6464KEY | RRF_SUBKEY_WOW6432KEY)) return ERROR_INVALID_PARAMETER;
        const REGSAM sam = KEY_QUERY_VALUE | (view == RRF_SUBKEY_WOW6464KEY   ? KEY_WOW64_64KEY
                                              : view == RRF_SUBKEY_WOW6432KEY ? KEY_WOW64_32KEY
                                                                              : 0);
        if (LONG rc = RegOpenKeyExW(hkey, sub, 0, sam, &key)) return rc;
    }
    KeyRef ref;
    ValueRow v;
    LONG rc = ref_from_hkey(key, &ref);
    if (rc == ERROR_SUCCESS) rc = load_value(ref, name, &v);
    // Only a key opened here is closed, never the caller's handle. The result is checked
    // afterwards so that a failed load does not leak the key.
    if (key != hkey) RegCloseKey(key);
    if (rc != ERROR_SUCCESS) return rc;

    DWORD type = v.type;
    std::vector<uint8_t> data = wide_from_stored(type, v.data);
    if (type == REG_EXPAND_SZ && !(flags & RRF_NOEXPAND)) {
        std::wstring w = as_wide(data);
        // Text after the first terminator is cut off before expansion; without a terminator, find
        // gives npos and substr keeps everything.
        w = expand(w.substr(0, w.find(L'\0')));
        data = as_bytes(terminated(std::move(w), REG_SZ));
        type = REG_SZ;
    } else if (type == REG_SZ || type == REG_EXPAND_SZ || type == REG_MULTI_SZ) {
        data = as_bytes(terminated(as_wide(data), type));
    }

    if (wanted != RRF_RT_ANY) {
        if (!(type_flag(type) & wanted)) return ERROR_UNSUPPORTED_TYPE;
        // Binary data stands in for a DWORD or QWORD only at that exact size.
        if (type == REG_BINARY && (wanted & (RRF_RT_REG_DWORD | RRF_RT_REG_QWORD))) {
            // RRF_RT_DWORD combines the binary and DWORD flags: 4 bytes of REG_BINARY pass, 5 are
            // refused.
            bool fits = ((wanted & RRF_RT_REG_DWORD) && data.size() == 4) ||
                        ((wanted & RRF_RT_REG_QWORD) && data.size() == 8);
            if (!fits) return ERROR_DATA_NOT_ACCEPTED;
        }
    }
    // Set before copy_out, so the type is known even when the buffer is too small.
    if (pdwType) *pdwType = type;
    return copy_out(data, static_cast<LPBYTE>(pvData), pcbData);
}
}  // namespace

extern "C" LSTATUS WINAPI RegGetValueW(HKEY hkey, LPCWSTR lpSubKey, LPCWSTR lpValue, DWORD dwFlags,
                                       LPDWORD pdwType, PVOID pvData, LPDWORD pcbData) {
    // Saved first because copy_out replaces *pcbData with the size needed. If 4 bytes were given
    // and 10 are needed, clearing 10 would overrun the buffer.
    DWORD size_given = (pvData && pcbData) ? *pcbData : 0;
    LONG rc = get_value(hkey, lpSubKey, lpValue, dwFlags, pdwType, pvData, pcbData);
    if (rc != ERROR_SUCCESS && (dwFlags & RRF_ZEROONFAILURE) && pvData && size_given)
        memset(pvData, 0, size_given);
    return rc;
}
