// Environment variables with Windows semantics over the real process
// environment, so that children started by any means inherit them.
#include <platform/environment.h>
#include <platform/utf.h>

#include <cstdlib>
#include <cstring>
#include <cwctype>
#include <mutex>
#include <string>

#include "process_environ.h"

extern char** environ;

namespace platform {
namespace {

std::mutex& env_mutex() {
    static std::mutex* m = new std::mutex;  // never destroyed: used during exit
    return *m;
}

wchar_t fold(wchar_t c) {
    if (c < 0x80) return (c >= L'a' && c <= L'z') ? static_cast<wchar_t>(c - 32) : c;
    return static_cast<wchar_t>(std::towupper(static_cast<wint_t>(c)));
}

// The environ entry whose name matches (without case); the caller holds the lock.
const char* find_entry_locked(std::wstring_view name, std::string* actual_name) {
    if (!environ) return nullptr;
    for (char** e = environ; *e; ++e) {
        const char* eq = strchr(*e + 1, '=');  // a name may itself start with '='
        if (!eq) continue;
        std::wstring entry_name = from_utf8(std::string_view(*e, eq - *e));
        if (env_name_equal(entry_name, name)) {
            if (actual_name) actual_name->assign(*e, eq - *e);
            return eq + 1;
        }
    }
    return nullptr;
}

bool valid_name(std::wstring_view name) {
    return !name.empty() && name.find(L'=') == std::wstring_view::npos;
}

// Copies value into a caller buffer of size characters with the
// GetEnvironmentVariable return rule.
template <class Ch>
DWORD copy_out(const std::basic_string<Ch>& value, Ch* buffer, DWORD size) {
    if (value.size() >= size || !buffer) return static_cast<DWORD>(value.size() + 1);
    memcpy(buffer, value.c_str(), (value.size() + 1) * sizeof(Ch));
    if (value.empty()) SetLastError(ERROR_SUCCESS);
    return static_cast<DWORD>(value.size());
}

std::wstring expand(std::wstring_view src) {
    std::wstring out;
    size_t i = 0;
    while (i < src.size()) {
        if (src[i] != L'%') {
            out += src[i++];
            continue;
        }
        size_t close = src.find(L'%', i + 1);
        if (close == std::wstring_view::npos) {
            out.append(src.substr(i));
            break;
        }
        std::wstring value;
        std::wstring_view name = src.substr(i + 1, close - i - 1);
        if (valid_name(name) && env_lookup(name, &value)) {
            out += value;
            i = close + 1;
        } else {
            // Not a defined variable: keep "%NAME" and let the closing '%'
            // start the next reference, as Windows does.
            out.append(src.substr(i, close - i));
            i = close;
        }
    }
    return out;
}

// The program folder variables 64-bit Windows gives each process: a 32-bit
// process has the (x86) folders as ProgramFiles and CommonProgramFiles, a
// 64-bit one the native folders, and both have the (x86) and W6432 names
// for the folders of either kind. The same folders as the known folders.
struct ProgramFolderVariables {
    ProgramFolderVariables() {
        constexpr const char* kNative = "C:\\Program Files";
        constexpr const char* kX86 = "C:\\Program Files (x86)";
        constexpr const char* kNativeCommon = "C:\\Program Files\\Common Files";
        constexpr const char* kX86Common = "C:\\Program Files (x86)\\Common Files";
        std::lock_guard lock(env_mutex());
        // Fixed names of the system's folders, set when the process lacks them.
        const char* fixed[][2] = {{"ProgramFiles(x86)", kX86},
                                  {"CommonProgramFiles(x86)", kX86Common},
                                  {"ProgramW6432", kNative},
                                  {"CommonProgramW6432", kNativeCommon}};
        for (auto& [name, value] : fixed) set_if_missing(name, value);
        // The names whose folder depends on the bitness: taken as the process's
        // own at its start, whatever a parent of the other bitness passed on.
        const bool is32 = sizeof(void*) == 4;
        set_own("ProgramFiles", is32 ? "ProgramFiles(x86)" : "ProgramW6432", is32 ? kX86 : kNative);
        set_own("CommonProgramFiles", is32 ? "CommonProgramFiles(x86)" : "CommonProgramW6432",
                is32 ? kX86Common : kNativeCommon);
    }
    static std::string value_of(const char* name) {
        const char* v = find_entry_locked(from_utf8(name), nullptr);
        return v ? std::string(v) : std::string();
    }
    static void set_if_missing(const char* name, const char* value) {
        if (!find_entry_locked(from_utf8(name), nullptr)) setenv(name, value, 1);
    }
    // name gets the folder of the process's bitness (from the variable that
    // names it for every bitness) when it is missing or names the other
    // bitness's folder; a value set to something else on purpose stays.
    static void set_own(const char* name, const char* own_from, const char* fallback) {
        std::string own = value_of(own_from);
        if (own.empty()) own = fallback;
        std::string actual;
        const char* v = find_entry_locked(from_utf8(name), &actual);
        if (v && std::string(v) == own) return;
        std::string other_native = value_of("ProgramW6432"), other_x86 = value_of("ProgramFiles(x86)");
        std::string common_native = value_of("CommonProgramW6432"), common_x86 = value_of("CommonProgramFiles(x86)");
        const bool names_a_program_folder =
            v && (v == other_native || v == other_x86 || v == common_native || v == common_x86);
        if (v && !names_a_program_folder) return;
        setenv(v ? actual.c_str() : name, own.c_str(), 1);
    }
};
const ProgramFolderVariables program_folder_variables;

}  // namespace

bool env_name_equal(std::wstring_view a, std::wstring_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (fold(a[i]) != fold(b[i])) return false;
    return true;
}

bool env_lookup(std::wstring_view name, std::wstring* value) {
    std::lock_guard lock(env_mutex());
    const char* v = find_entry_locked(name, nullptr);
    if (!v) return false;
    if (value) *value = from_utf8(v);
    return true;
}

std::vector<std::string> env_snapshot() {
    std::lock_guard lock(env_mutex());
    std::vector<std::string> out;
    if (environ)
        for (char** e = environ; *e; ++e) out.emplace_back(*e);
    return out;
}

}  // namespace platform

using namespace platform;

extern "C" {

DWORD WINAPI GetEnvironmentVariableW(LPCWSTR lpName, LPWSTR lpBuffer, DWORD nSize) {
    if (!lpName) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    std::wstring value;
    if (!valid_name(lpName) || !env_lookup(lpName, &value)) {
        SetLastError(ERROR_ENVVAR_NOT_FOUND);
        return 0;
    }
    return copy_out(value, lpBuffer, nSize);
}

DWORD WINAPI GetEnvironmentVariableA(LPCSTR lpName, LPSTR lpBuffer, DWORD nSize) {
    if (!lpName) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    std::wstring value;
    std::wstring name = from_utf8(lpName);
    if (!valid_name(name) || !env_lookup(name, &value)) {
        SetLastError(ERROR_ENVVAR_NOT_FOUND);
        return 0;
    }
    return copy_out(to_utf8(value), lpBuffer, nSize);
}

BOOL WINAPI SetEnvironmentVariableW(LPCWSTR lpName, LPCWSTR lpValue) {
    if (!lpName || !valid_name(lpName)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    std::lock_guard lock(env_mutex());
    std::string actual;
    if (!find_entry_locked(lpName, &actual)) actual = to_utf8(lpName);
    int rc = lpValue ? setenv(actual.c_str(), to_utf8(lpValue).c_str(), 1) : unsetenv(actual.c_str());
    if (rc != 0) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return FALSE;
    }
    return TRUE;
}

BOOL WINAPI SetEnvironmentVariableA(LPCSTR lpName, LPCSTR lpValue) {
    if (!lpName) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    std::wstring value = lpValue ? from_utf8(lpValue) : std::wstring();
    return SetEnvironmentVariableW(from_utf8(lpName).c_str(), lpValue ? value.c_str() : nullptr);
}

DWORD WINAPI ExpandEnvironmentStringsW(LPCWSTR lpSrc, LPWSTR lpDst, DWORD nSize) {
    if (!lpSrc) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    std::wstring out = expand(lpSrc);
    DWORD needed = static_cast<DWORD>(out.size() + 1);
    if (lpDst && nSize >= needed) memcpy(lpDst, out.c_str(), needed * sizeof(wchar_t));
    return needed;
}

DWORD WINAPI ExpandEnvironmentStringsA(LPCSTR lpSrc, LPSTR lpDst, DWORD nSize) {
    if (!lpSrc) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    std::string out = to_utf8(expand(from_utf8(lpSrc)));
    DWORD needed = static_cast<DWORD>(out.size() + 1);
    if (lpDst && nSize >= needed) memcpy(lpDst, out.c_str(), needed);
    return needed;
}

LPWSTR WINAPI GetEnvironmentStringsW(void) {
    std::wstring block;
    for (const std::string& e : env_snapshot()) {
        block += from_utf8(e);
        block += L'\0';
    }
    block += L'\0';
    if (block.size() == 1) block += L'\0';  // an empty block is still double-terminated
    auto* out = static_cast<wchar_t*>(malloc(block.size() * sizeof(wchar_t)));
    if (!out) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
    memcpy(out, block.data(), block.size() * sizeof(wchar_t));
    return out;
}

BOOL WINAPI FreeEnvironmentStringsW(LPWSTR penv) {
    free(penv);
    return TRUE;
}

}  // extern "C"
