// The parsed form of a registrar script, shared by the parser and the code
// that writes it to the registry.
#pragma once
#include <platform/registrar.h>
#include <platform/registry.h>

#include <memory>
#include <string>
#include <vector>

namespace platform::registrar {

struct Value {
    std::wstring name;  // empty: the key's default value
    DWORD type = REG_SZ;
    std::vector<BYTE> data;
};

enum class KeyMode { Normal, NoRemove, ForceRemove, Delete };

struct Key {
    std::wstring name;
    KeyMode mode = KeyMode::Normal;
    bool has_default = false;
    Value default_value;
    std::vector<Value> values;  // "val" entries
    std::vector<Key> subkeys;
};

struct Root {
    HKEY hive = nullptr;
    std::vector<Key> keys;
};

// Substitutes %NAME% variables; false on an unknown or unterminated name.
bool substitute(std::wstring_view script, const RegistrarReplacements& vars, std::wstring* out);
// Parses substituted text; false on any syntax error.
bool parse(std::wstring_view text, std::vector<Root>* roots);

}  // namespace platform::registrar
