// Reading and writing one value through a key handle (checks rights, binds
// the key and tells a missing value from a deleted key).
#pragma once
#include "registry_handles.h"
#include "registry_store.h"

namespace platform::reg {

// name NULL stands for the key's default value.
LONG load_value(KeyRef& ref, const wchar_t* name, ValueRow* out);
LONG store_value(KeyRef& ref, const wchar_t* name, DWORD type, std::vector<uint8_t> data);

}  // namespace platform::reg
