// The Global Interface Table. Every apartment of this process shares one
// address space and no interface crosses it through a proxy, so the table
// hands back the registered object itself (AddRef'd, through QueryInterface):
// no cross-apartment marshalling happens in-process.
#include <platform/comhelpers.h>

#include <map>
#include <mutex>

#include "com_builtin.h"

namespace platform {
namespace {

// One table per process, never destroyed; its reference count is nominal,
// as the system's is.
class GlobalInterfaceTable final : public IGlobalInterfaceTable {
public:
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override {
        if (!ppv) return E_POINTER;
        if (riid == IID_IUnknown || riid == IID_IGlobalInterfaceTable) {
            *ppv = static_cast<IGlobalInterfaceTable*>(this);
            return S_OK;
        }
        *ppv = nullptr;
        return E_NOINTERFACE;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return 2; }
    ULONG STDMETHODCALLTYPE Release() override { return 1; }

    HRESULT STDMETHODCALLTYPE RegisterInterfaceInGlobal(IUnknown* pUnk, REFIID riid, DWORD* pdwCookie) override {
        if (!pdwCookie) return E_INVALIDARG;
        *pdwCookie = 0;
        if (!pUnk) return E_INVALIDARG;
        IUnknown* held = nullptr;
        HRESULT hr = pUnk->QueryInterface(riid, reinterpret_cast<void**>(&held));
        if (FAILED(hr)) return hr;
        std::lock_guard lock(mu_);
        try {
            DWORD cookie = next_++;
            if (next_ == 0) next_ = 1;
            entries_.emplace(cookie, held);
            *pdwCookie = cookie;
        } catch (const std::bad_alloc&) {
            held->Release();
            return E_OUTOFMEMORY;
        }
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE RevokeInterfaceFromGlobal(DWORD dwCookie) override {
        IUnknown* held = nullptr;
        {
            std::lock_guard lock(mu_);
            auto found = entries_.find(dwCookie);
            if (found == entries_.end()) return E_INVALIDARG;
            held = found->second;
            entries_.erase(found);
        }
        held->Release();
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetInterfaceFromGlobal(DWORD dwCookie, REFIID riid, void** ppv) override {
        if (!ppv) return E_INVALIDARG;
        *ppv = nullptr;
        IUnknown* held = nullptr;
        {
            std::lock_guard lock(mu_);
            auto found = entries_.find(dwCookie);
            if (found == entries_.end()) return E_INVALIDARG;
            held = found->second;
            held->AddRef();  // the entry may be revoked while we ask it
        }
        HRESULT hr = held->QueryInterface(riid, ppv);
        held->Release();
        return hr;
    }

private:
    std::mutex mu_;
    std::map<DWORD, IUnknown*> entries_;
    DWORD next_ = 0x100;
};

}  // namespace

HRESULT create_global_interface_table(IUnknown* outer, REFIID riid, void** ppv) {
    if (outer) return CLASS_E_NOAGGREGATION;
    static GlobalInterfaceTable* table = new GlobalInterfaceTable;
    return table->QueryInterface(riid, ppv);
}

}  // namespace platform
