// The library's COM entry points: class objects for the four classes and
// their registration as in-process classes that any apartment may use.
#include <platform/modules.h>
#include <platform/registrar.h>
#include <platform/windows.h>

#include <string>

#include "classes.h"
#include "vbuffer.h"

namespace kirnraster {
namespace {

using Creator = HRESULT (*)(REFIID riid, void** ppv);

// One class serves all four CLSIDs: what differs is the create function that DllGetClassObject
// picks and hands to the constructor.
class Factory final : public platform::ComObject<Factory, IClassFactory> {
public:
    explicit Factory(Creator create) : create_(create) {}
    HRESULT STDMETHODCALLTYPE CreateInstance(IUnknown* outer, REFIID riid, void** ppv) override {
        if (!ppv) return E_POINTER;
        *ppv = nullptr;
        // Aggregation is refused after *ppv is cleared, so a caller that ignores the result still
        // finds null there.
        if (outer) return CLASS_E_NOAGGREGATION;
        return create_(riid, ppv);
    }
    // The lock is counted for the whole module, not for this factory: DllCanUnloadNow asks the
    // same ModuleLock. Each call with TRUE needs a later one with FALSE.
    HRESULT STDMETHODCALLTYPE LockServer(BOOL lock) override {
        if (lock)
            platform::ModuleLock::lock();
        else
            platform::ModuleLock::unlock();
        return S_OK;
    }

private:
    Creator create_;
};

// The CLSIDs here must stay those that DllGetClassObject compares against, or a registered class
// could not be created. NoRemove keeps the shared CLSID key when the library is unregistered;
// ForceRemove marks the keys that are the library's own. run_script supplies the text for
// %MODULE%.
const wchar_t kScript[] = LR"(HKCR
{
    NoRemove CLSID
    {
        ForceRemove {C289EC9A-8AE8-4068-8DF3-D45BE383F8FD} = s 'KirnVBuffer Class'
        {
            InprocServer32 = s '%MODULE%'
            {
                val ThreadingModel = s 'Both'
            }
        }
        ForceRemove {8B4AE5ED-4BC2-4F21-8BCC-75B66F8F954F} = s 'KirnRasterBlocks Class'
        {
            InprocServer32 = s '%MODULE%'
            {
                val ThreadingModel = s 'Both'
            }
        }
        ForceRemove {1760550B-E0AB-45DD-89F8-CC018A39AB61} = s 'KirnRasterBlockDescriptor Class'
        {
            InprocServer32 = s '%MODULE%'
            {
                val ThreadingModel = s 'Both'
            }
        }
        ForceRemove {5F28F49D-00F6-40FD-976A-4762C172BD12} = s 'KirnRasterBand Class'
        {
            InprocServer32 = s '%MODULE%'
            {
                val ThreadingModel = s 'Both'
            }
        }
    }
}
)";

std::wstring module_path() {
    HMODULE self = nullptr;
    // The address of a function in this library finds the library's own module; a null name would
    // give the host program instead. The reference count is left unchanged, so nothing has to be
    // freed afterwards.
    GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                       reinterpret_cast<LPCWSTR>(&module_path), &self);
    wchar_t path[MAX_PATH * 4];
    // A failed call returns 0, which makes the result an empty string; run_script takes that as
    // failure and touches no key.
    DWORD n = GetModuleFileNameW(self, path, MAX_PATH * 4);
    return std::wstring(path, n);
}

HRESULT run_script(bool do_register) {
    std::wstring self = module_path();
    if (self.empty()) return SELFREG_E_CLASS;
    return platform::RegistrarRun(kScript, do_register, {{L"MODULE", self}});
}

}  // namespace

HRESULT create_vbuffer(REFIID riid, void** ppv) { return create_object<VBuffer>(riid, ppv); }

// Writes *buffer only on success; on failure the caller's pointer stays as it was. The prefix is
// copied into a BSTR for the call and freed on both outcomes.
HRESULT new_buffer(LONGLONG size, const wchar_t* prefix, platform::ComPtr<IKirnVBuffer>* buffer, bool reusable) {
    auto object = VBuffer::make();
    if (!object) return E_OUTOFMEMORY;
    BSTR name = SysAllocString(prefix);
    if (!name) return E_OUTOFMEMORY;
    HRESULT hr = reusable ? object->CreateReusable(size, name) : object->Create(size, name);
    SysFreeString(name);
    if (SUCCEEDED(hr)) *buffer = object.Get();
    return hr;
}

}  // namespace kirnraster

namespace {

BOOL WINAPI DllMain(HINSTANCE, DWORD reason, LPVOID reserved) {
    // Unloaded by its caller, once no object of the library is left: what it
    // keeps for the process goes. At the process's end nothing is torn down.
    if (reason == DLL_PROCESS_DETACH && !reserved) {
        kirnraster::free_made_for();
        kirnraster::free_served_pools();
    }
    return TRUE;
}
PLATFORM_DLL_ENTRY(DllMain)

}  // namespace

extern "C" {

// Clears *ppv before the class is looked up, so an unknown class also leaves null behind.
DECLSPEC_EXPORT HRESULT STDAPICALLTYPE DllGetClassObject(REFCLSID rclsid, REFIID riid, void** ppv) {
    using namespace kirnraster;
    if (!ppv) return E_POINTER;
    *ppv = nullptr;
    Creator create = nullptr;
    if (rclsid == CLSID_KirnVBuffer)
        create = create_vbuffer;
    else if (rclsid == CLSID_KirnRasterBlocks)
        create = create_blocks;
    else if (rclsid == CLSID_KirnRasterBlockDescriptor)
        create = create_descriptor;
    else if (rclsid == CLSID_KirnRasterBand)
        create = create_band;
    else
        return CLASS_E_CLASSNOTAVAILABLE;
    auto factory = Factory::make(create);
    if (!factory) return E_OUTOFMEMORY;
    // QueryInterface takes the caller's reference. If riid is not one the factory answers, the
    // local pointer holds the last reference and the factory goes on return.
    return factory->QueryInterface(riid, ppv);
}

DECLSPEC_EXPORT HRESULT STDAPICALLTYPE DllCanUnloadNow() { return platform::ModuleLock::can_unload_now(); }

DECLSPEC_EXPORT HRESULT STDAPICALLTYPE DllRegisterServer() { return kirnraster::run_script(true); }

// Runs the same script the other way, so a class added to it is registered and unregistered alike.
DECLSPEC_EXPORT HRESULT STDAPICALLTYPE DllUnregisterServer() { return kirnraster::run_script(false); }
}
