// Membership of the pipeline modules in the component category through
// which a pipeline builder finds them.
#pragma once
#include <platform/objbase.h>

#pragma GCC visibility push(hidden)

// {8457C2BA-C251-4067-96A9-020BBA31B91B}
DEFINE_GUID(KIRN_MODULE_CATEGORY_ID, 0x8457C2BA, 0xC251, 0x4067, 0x96, 0xA9, 0x02, 0x0B, 0xBA, 0x31, 0xB9, 0x1B);
inline constexpr const wchar_t* KIRN_MODULE_CATEGORY_DESCRIPTION = L"A Lumeran Pipeline Module";
inline constexpr LCID KIRN_MODULE_CATEGORY_LOCALE = 1033;

// Registers the category and marks the class as implementing it.
HRESULT RegisterPipelineModuleCategory(REFCLSID clsid);
// Removes the class's mark; the category stays for the other modules.
HRESULT UnregisterPipelineModuleCategory(REFCLSID clsid);

#pragma GCC visibility pop
