// Class objects of the classes the runtime itself implements.
#include <platform/comhelpers.h>

#include "com_builtin.h"

namespace platform {
namespace {

using CreateFn = HRESULT (*)(IUnknown* outer, REFIID riid, void** ppv);

// Turns a plain create function into a class object, so one factory class serves each built-in
// class. It keeps only the function pointer.
class BuiltinFactory final : public ComObject<BuiltinFactory, IClassFactory> {
public:
    explicit BuiltinFactory(CreateFn create) : create_(create) {}
    HRESULT STDMETHODCALLTYPE CreateInstance(IUnknown* outer, REFIID riid, void** ppv) override {
        if (!ppv) return E_POINTER;
        *ppv = nullptr;
        // The create function decides whether an outer object is accepted.
        return create_(outer, riid, ppv);
    }
    // The runtime's own classes never unload.
    HRESULT STDMETHODCALLTYPE LockServer(BOOL) override { return S_OK; }

private:
    CreateFn create_;
};

}  // namespace

// The return value says only whether clsid is built in; success or failure is in hr.
bool builtin_class_object(REFCLSID clsid, REFIID riid, void** ppv, HRESULT* hr) {
    CreateFn create = nullptr;
    if (clsid == CLSID_StdGlobalInterfaceTable)
        create = create_global_interface_table;
    else if (clsid == CLSID_StdComponentCategoriesMgr)
        create = create_category_manager;
    else
        return false;
    // The local reference ends with this function, so the caller's reference from QueryInterface
    // is what keeps the factory alive.
    ComPtr<BuiltinFactory> factory = BuiltinFactory::make(create);
    *hr = factory ? factory->QueryInterface(riid, ppv) : E_OUTOFMEMORY;
    return true;
}

}  // namespace platform
