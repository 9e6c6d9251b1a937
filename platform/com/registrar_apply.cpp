// Writing a parsed registrar script to the registry and taking it out again.
#include <platform/registrar.h>
#include <platform/registry.h>

#include "registrar_script.h"
#include "registry_db.h"

namespace platform {
namespace registrar {
namespace {

// A null name addresses the key's default value. The size is in bytes and includes the terminators
// that the parser appended to strings.
LSTATUS set_value(HKEY key, const Value& v) {
    return RegSetValueExW(key, v.name.empty() ? nullptr : v.name.c_str(), 0, v.type, v.data.data(),
                          static_cast<DWORD>(v.data.size()));
}

// Removes the key and everything below it. Finding nothing at either step counts as success, so
// deleting a missing key is not an error.
LSTATUS delete_tree(HKEY parent, const std::wstring& name) {
    LSTATUS rc = RegDeleteTreeW(parent, name.c_str());
    if (rc == ERROR_FILE_NOT_FOUND) return ERROR_SUCCESS;
    if (rc != ERROR_SUCCESS) return rc;
    rc = RegDeleteKeyW(parent, name.c_str());
    return rc == ERROR_FILE_NOT_FOUND ? ERROR_SUCCESS : rc;
}

// Works relative to parent and recurses with the newly opened key. Delete ignores any contents
// listed for the key, and ForceRemove empties the old tree before creating it again.
LSTATUS register_key(HKEY parent, const Key& k) {
    if (k.mode == KeyMode::Delete) return delete_tree(parent, k.name);
    if (k.mode == KeyMode::ForceRemove) {
        if (LSTATUS rc = delete_tree(parent, k.name); rc != ERROR_SUCCESS) return rc;
    }
    HKEY key = nullptr;
    LSTATUS rc = RegCreateKeyExW(parent, k.name.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE,
                                 KEY_ALL_ACCESS, nullptr, &key, nullptr);
    if (rc != ERROR_SUCCESS) return rc;
    if (k.has_default) rc = set_value(key, k.default_value);
    // The first error stops both loops through rc, and control still reaches the single
    // RegCloseKey.
    for (size_t i = 0; rc == ERROR_SUCCESS && i < k.values.size(); ++i) rc = set_value(key, k.values[i]);
    for (size_t i = 0; rc == ERROR_SUCCESS && i < k.subkeys.size(); ++i) rc = register_key(key, k.subkeys[i]);
    RegCloseKey(key);
    return rc;
}

// Best effort: a key that is missing or cannot be removed is left alone, as
// unregistering what another registration still uses must not fail.
void unregister_key(HKEY parent, const Key& k) {
    // Registering such an entry only removed a key, so there is nothing to take back.
    if (k.mode == KeyMode::Delete) return;
    if (k.mode == KeyMode::ForceRemove) {
        delete_tree(parent, k.name);
        return;
    }
    HKEY key = nullptr;
    if (RegOpenKeyExW(parent, k.name.c_str(), 0, KEY_ALL_ACCESS, &key) != ERROR_SUCCESS) return;
    for (const Value& v : k.values) RegDeleteValueW(key, v.name.c_str());
    // Children go first, so that a key left without subkeys can be removed after them.
    for (const Key& sub : k.subkeys) unregister_key(key, sub);
    DWORD subkeys = 0;
    LSTATUS rc = RegQueryInfoKeyW(key, nullptr, nullptr, nullptr, &subkeys, nullptr, nullptr, nullptr, nullptr,
                                  nullptr, nullptr, nullptr);
    RegCloseKey(key);
    // NoRemove protects only the key itself: its listed values and subkeys have been handled by
    // now. A remaining subkey, perhaps from another registration, also keeps the key.
    if (k.mode == KeyMode::NoRemove || rc != ERROR_SUCCESS || subkeys != 0) return;
    RegDeleteKeyW(parent, k.name.c_str());
}

}  // namespace
}  // namespace registrar

// Substitution and parsing finish before any key is touched, and either failure gives
// DISP_E_EXCEPTION. Unregistering returns S_OK whatever could be removed, while registering stops
// at the first error and undoes the script.
HRESULT RegistrarRun(std::wstring_view script, bool do_register, const RegistrarReplacements& replacements) {
    using namespace registrar;
    std::wstring text;
    std::vector<Root> roots;
    if (!substitute(script, replacements, &text) || !parse(text, &roots)) return DISP_E_EXCEPTION;
    platform::reg::CopyBatch batch;
    if (!do_register) {
        for (const Root& r : roots)
            for (const Key& k : r.keys) unregister_key(r.hive, k);
        return S_OK;
    }
    for (const Root& r : roots) {
        for (const Key& k : r.keys) {
            if (LSTATUS rc = register_key(r.hive, k); rc != ERROR_SUCCESS) {
                // Leave no half registration behind.
                for (const Root& u : roots)
                    for (const Key& uk : u.keys) unregister_key(u.hive, uk);
                return HRESULT_FROM_WIN32(static_cast<unsigned long>(rc));
            }
        }
    }
    return S_OK;
}

}  // namespace platform
