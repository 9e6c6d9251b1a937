// Registrar scripts: the text format in which COM servers describe the
// registry keys and values they own, registered and unregistered by one
// interpreter.
#pragma once
#include <platform/registry.h>
#include <platform/wintypes.h>

#include <map>
#include <string>
#include <string_view>

namespace platform {

// Replacement variables by name (compared without case): %NAME% in the
// script stands for the value. A single quote in a value that lands inside a
// quoted string is doubled, so callers pass plain text. %% is a literal %.
using RegistrarReplacements = std::map<std::wstring, std::wstring>;

// Runs a script. The whole script is read and checked first; a syntax error
// or an unknown variable answers DISP_E_EXCEPTION and touches no key.
//
// Script form: root keys (HKCR, HKCU, HKLM, HKU, HKCC or their HKEY_ names)
// each followed by a { } block of keys. A key is
//     [NoRemove | ForceRemove | Delete] name [= type value] [{ ... }]
// and a block holds keys and values "val name = type value". Names are bare
// words or '...' with '' standing for a quote. Types: s (REG_SZ),
// e (REG_EXPAND_SZ), d (REG_DWORD: decimal or 0x hex, quoted or not),
// b (REG_BINARY: hex digits, two per byte), m (REG_MULTI_SZ: strings
// separated by \0 in the text).
//
// Register creates every key and value; a ForceRemove key is deleted with
// its subtree first; a Delete key is deleted and nothing is created. When a
// registry call fails the keys written so far are unregistered again and its
// error comes back as an HRESULT.
// Unregister deletes ForceRemove keys with their subtrees and the values the
// script names; a plain key goes once it has no subkeys left; NoRemove keys
// stay (their children are unregistered as usual). Missing keys and values
// are not an error.
PLATFORM_API HRESULT RegistrarRun(std::wstring_view script, bool do_register,
                                  const RegistrarReplacements& replacements);

// Runs the script a module carries as its REGISTRY resource id (UTF-8 text);
// HRESULT_FROM_WIN32(ERROR_RESOURCE_DATA_NOT_FOUND) when it has none. A null
// module is the program.
PLATFORM_API HRESULT RegistrarRunResource(HMODULE module, WORD id, bool do_register,
                                          const RegistrarReplacements& replacements);

// For the life of the object (when active), HKEY_CLASSES_ROOT stands for the
// current user's own classes key, so that a server's registration (its
// scripts and its category marks alike) lands there: per-user registration.
class PerUserClassesRoot {
public:
    explicit PerUserClassesRoot(bool active) {
        HKEY classes = nullptr;
        if (!active || RegCreateKeyExW(HKEY_CURRENT_USER, L"Software\\Classes", 0, nullptr, 0, KEY_ALL_ACCESS,
                                       nullptr, &classes, nullptr) != ERROR_SUCCESS) {
            return;
        }
        m_active = RegOverridePredefKey(HKEY_CLASSES_ROOT, classes) == ERROR_SUCCESS;
        RegCloseKey(classes);
    }
    ~PerUserClassesRoot() {
        if (m_active) RegOverridePredefKey(HKEY_CLASSES_ROOT, nullptr);
    }
    PerUserClassesRoot(const PerUserClassesRoot&) = delete;
    PerUserClassesRoot& operator=(const PerUserClassesRoot&) = delete;

private:
    bool m_active = false;
};

}  // namespace platform
