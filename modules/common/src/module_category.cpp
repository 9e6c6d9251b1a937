// Registering pipeline modules in their component category.
#include <module_utils/module_category.h>

#include <platform/comhelpers.h>
#include <platform/ocidl.h>

#include <cwchar>

namespace {

// Puts a class into the pipeline module category or takes it out, through the system's component
// category manager. Both entry points get a manager of their own here and return the first failing
// HRESULT, so COM must already be initialized on the calling thread.
HRESULT category_manager(platform::ComPtr<ICatRegister>& manager) {
    return CoCreateInstance(CLSID_StdComponentCategoriesMgr, nullptr, CLSCTX_INPROC_SERVER,
                            IID_PPV_ARGS(&manager));
}

}  // namespace

HRESULT RegisterPipelineModuleCategory(REFCLSID clsid) {
    platform::ComPtr<ICatRegister> manager;
    HRESULT hr = category_manager(manager);
    if (FAILED(hr)) return hr;
    CATEGORYINFO info{};
    info.catid = KIRN_MODULE_CATEGORY_ID;
    info.lcid = KIRN_MODULE_CATEGORY_LOCALE;
    // Copies at most 127 characters into the 128-element array that info{} zeroed, so the
    // description stays terminated even if its text grows.
    wcsncpy(info.szDescription, KIRN_MODULE_CATEGORY_DESCRIPTION, 127);
    hr = manager->RegisterCategories(1, &info);
    if (FAILED(hr)) return hr;
    CATID categories[] = {KIRN_MODULE_CATEGORY_ID};
    return manager->RegisterClassImplCategories(clsid, 1, categories);
}

HRESULT UnregisterPipelineModuleCategory(REFCLSID clsid) {
    platform::ComPtr<ICatRegister> manager;
    HRESULT hr = category_manager(manager);
    if (FAILED(hr)) return hr;
    CATID categories[] = {KIRN_MODULE_CATEGORY_ID};
    return manager->UnRegisterClassImplCategories(clsid, 1, categories);
}
