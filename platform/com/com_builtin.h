// Classes the COM runtime serves itself (the Global Interface Table and the
// component categories manager), found before the registry.
#pragma once
#include <platform/objbase.h>

namespace platform {

HRESULT create_global_interface_table(IUnknown* outer, REFIID riid, void** ppv);
HRESULT create_category_manager(IUnknown* outer, REFIID riid, void** ppv);

// The class object of a built-in class; false when clsid is none of them.
bool builtin_class_object(REFCLSID clsid, REFIID riid, void** ppv, HRESULT* hr);

}  // namespace platform
