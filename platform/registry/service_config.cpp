// QueryServiceConfigW and ChangeServiceConfigW: the configuration is the
// service's key in the database, read and written directly.
#include <platform/windows.h>
#include <platform/winsvc.h>

#include <cstring>
#include <cwchar>
#include <string>

#include "service_connect.h"

namespace {

// Serves a service's configuration straight from its registry key: the handle yields a service
// name, the name yields the key path, and values are read or written there on each call with
// nothing cached. The query substitutes defaults for values it cannot read and packs the strings
// behind the fixed structure in the caller's buffer. The change call writes just the values the
// caller supplied.
std::wstring key_path(const std::wstring& name) { return L"SYSTEM\\CurrentControlSet\\Services\\" + name; }

// RRF_RT_REG_DWORD makes a value of another type fail like a missing one, so both give the
// fallback.
DWORD get_dword(const std::wstring& path, const wchar_t* value, DWORD fallback) {
    DWORD v = 0, size = sizeof v;
    return RegGetValueW(HKEY_LOCAL_MACHINE, path.c_str(), value, RRF_RT_REG_DWORD, nullptr, &v, &size) ==
                   ERROR_SUCCESS
               ? v
               : fallback;
}

// String or multi-string value with its terminators (two for a multi-string).
std::wstring get_text(const std::wstring& path, const wchar_t* value, bool multi) {
    DWORD size = 0;
    // RRF_NOEXPAND returns references such as %SystemRoot% as they are stored, not replaced by
    // their values.
    const DWORD flags = (multi ? RRF_RT_REG_MULTI_SZ : RRF_RT_REG_SZ | RRF_RT_REG_EXPAND_SZ) | RRF_NOEXPAND;
    if (RegGetValueW(HKEY_LOCAL_MACHINE, path.c_str(), value, flags, nullptr, nullptr, &size) != ERROR_SUCCESS)
        return multi ? std::wstring(2, L'\0') : std::wstring(1, L'\0');
    // The two extra zero characters end the text even when the stored value lacks its terminators.
    std::wstring s(size / sizeof(wchar_t) + 2, L'\0');
    size = static_cast<DWORD>(s.size() * sizeof(wchar_t));
    RegGetValueW(HKEY_LOCAL_MACHINE, path.c_str(), value, flags, nullptr, s.data(), &size);
    if (!multi) return std::wstring(s.c_str()) + L'\0';
    // Steps over one string at a time until it meets an empty one. For the strings A and BC, end
    // goes 0, 2, 5, and the result is those five characters plus the closing terminator.
    size_t end = 0;
    while (end < s.size() && s[end]) end += wcslen(s.c_str() + end) + 1;
    return s.substr(0, end) + L'\0';
}

BOOL fail(DWORD e) {
    SetLastError(e);
    return FALSE;
}

}  // namespace

extern "C" {

BOOL WINAPI QueryServiceConfigW(SC_HANDLE hService, LPQUERY_SERVICE_CONFIGW lpServiceConfig, DWORD cbBufSize,
                                LPDWORD pcbBytesNeeded) {
    std::wstring name;
    if (!platform::scm::service_handle_name(hService, &name)) return fail(ERROR_INVALID_HANDLE);
    if (!pcbBytesNeeded) return fail(ERROR_INVALID_ADDRESS);
    const std::wstring path = key_path(name);
    const std::wstring texts[] = {get_text(path, L"ImagePath", false), get_text(path, L"Group", false),
                                  get_text(path, L"DependOnService", true), get_text(path, L"ObjectName", false),
                                  get_text(path, L"DisplayName", false)};
    // The size is stored before the buffer is checked, so a caller can pass a null buffer, learn
    // the size and call again. Each text already counts its own terminators.
    size_t need = sizeof(QUERY_SERVICE_CONFIGW);
    for (const auto& t : texts) need += t.size() * sizeof(wchar_t);
    *pcbBytesNeeded = static_cast<DWORD>(need);
    if (!lpServiceConfig || cbBufSize < need) return fail(ERROR_INSUFFICIENT_BUFFER);
    auto* cfg = lpServiceConfig;
    cfg->dwServiceType = get_dword(path, L"Type", SERVICE_WIN32_OWN_PROCESS);
    cfg->dwStartType = get_dword(path, L"Start", SERVICE_DEMAND_START);
    cfg->dwErrorControl = get_dword(path, L"ErrorControl", SERVICE_ERROR_NORMAL);
    cfg->dwTagId = 0;
    auto* out = reinterpret_cast<wchar_t*>(cfg + 1);
    // The order here must match that of texts above, since the loop pairs them by index. The
    // strings lie back to back after the structure, so the pointers are good only as long as the
    // caller's buffer.
    LPWSTR* fields[] = {&cfg->lpBinaryPathName, &cfg->lpLoadOrderGroup, &cfg->lpDependencies,
                        &cfg->lpServiceStartName, &cfg->lpDisplayName};
    for (size_t i = 0; i < 5; ++i) {
        *fields[i] = out;
        memcpy(out, texts[i].data(), texts[i].size() * sizeof(wchar_t));
        out += texts[i].size();
    }
    return TRUE;
}

BOOL WINAPI ChangeServiceConfigW(SC_HANDLE hService, DWORD dwServiceType, DWORD dwStartType, DWORD dwErrorControl,
                                 LPCWSTR lpBinaryPathName, LPCWSTR lpLoadOrderGroup, LPDWORD lpdwTagId,
                                 LPCWSTR lpDependencies, LPCWSTR lpServiceStartName, LPCWSTR,
                                 LPCWSTR lpDisplayName) {
    std::wstring name;
    if (!platform::scm::service_handle_name(hService, &name)) return fail(ERROR_INVALID_HANDLE);
    // A start type must be 2 (automatic) to 4 (disabled); 0 and 1, the driver start types, are
    // refused. Error control runs from 0 to 3, and being unsigned needs no lower test.
    // SERVICE_NO_CHANGE passes both tests.
    if (lpdwTagId || (dwStartType != SERVICE_NO_CHANGE && (dwStartType < SERVICE_AUTO_START ||
                                                             dwStartType > SERVICE_DISABLED)) ||
        (dwErrorControl != SERVICE_NO_CHANGE && dwErrorControl > SERVICE_ERROR_CRITICAL))
        return fail(ERROR_INVALID_PARAMETER);
    HKEY key;
    LSTATUS rc = RegOpenKeyExW(HKEY_LOCAL_MACHINE, key_path(name).c_str(), 0, KEY_ALL_ACCESS, &key);
    // The handle still carries a name but its key is gone, which is reported as a deleted service.
    if (rc == ERROR_FILE_NOT_FOUND) return fail(ERROR_SERVICE_MARKED_FOR_DELETE);
    if (rc != ERROR_SUCCESS) return fail(static_cast<DWORD>(rc));
    auto set_dword = [&](const wchar_t* v, DWORD d) {
        if (d != SERVICE_NO_CHANGE) RegSetValueExW(key, v, 0, REG_DWORD, reinterpret_cast<BYTE*>(&d), sizeof d);
    };
    auto set_text = [&](const wchar_t* v, DWORD type, LPCWSTR s) {
        // Null means no change, while an empty string is written as a lone terminator.
        if (s) RegSetValueExW(key, v, 0, type, reinterpret_cast<const BYTE*>(s),
                              static_cast<DWORD>((wcslen(s) + 1) * sizeof(wchar_t)));
    };
    set_dword(L"Type", dwServiceType);
    set_dword(L"Start", dwStartType);
    set_dword(L"ErrorControl", dwErrorControl);
    set_text(L"ImagePath", REG_EXPAND_SZ, lpBinaryPathName);
    set_text(L"Group", REG_SZ, lpLoadOrderGroup);
    set_text(L"ObjectName", REG_SZ, lpServiceStartName);
    set_text(L"DisplayName", REG_SZ, lpDisplayName);
    if (lpDependencies) {
        // Measures the list up to its empty string: for A and BC, n goes 0, 2, 5, and six
        // characters are written, the last being the closing terminator.
        size_t n = 0;
        while (lpDependencies[n]) n += wcslen(lpDependencies + n) + 1;
        RegSetValueExW(key, L"DependOnService", 0, REG_MULTI_SZ, reinterpret_cast<const BYTE*>(lpDependencies),
                       static_cast<DWORD>((n + 1) * sizeof(wchar_t)));
    }
    RegCloseKey(key);
    return TRUE;
}

}  // extern "C"
