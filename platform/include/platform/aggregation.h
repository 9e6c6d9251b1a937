// Aggregation: an outer object takes a class's object into itself, so that
// the object's interfaces are the outer object's own. The outer object's
// IUnknown then answers identity and lifetime for every interface of the
// inner object; only the inner object's own IUnknown (handed to the outer
// object at creation) keeps it alive and asks it for its interfaces.
//
//   class Thing final : public platform::Aggregatable<Thing, platform::ComObject<Thing, IFoo, IBar>> {...};
//   ... platform::AggregatingClassFactory<Thing>::make() serves it.
#pragma once
#include <platform/comhelpers.h>

#include <atomic>
#include <new>

namespace platform {

template <class Derived, class Object>
class Aggregatable : public Object {
public:
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override {
        return outer_ ? outer_->QueryInterface(riid, ppv) : Object::QueryInterface(riid, ppv);
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return outer_ ? outer_->AddRef() : Object::AddRef(); }
    ULONG STDMETHODCALLTYPE Release() override { return outer_ ? outer_->Release() : Object::Release(); }

    // For the inner IUnknown: the object's own answers and its own count.
    HRESULT own_query_interface(REFIID riid, void** ppv) { return Object::QueryInterface(riid, ppv); }
    ULONG own_release() { return Object::Release(); }
    void set_outer(IUnknown* outer) { outer_ = outer; }

private:
    IUnknown* outer_ = nullptr;  // not counted: the outer object holds us
};

// The IUnknown of an aggregated object that only its outer object holds.
template <class T>
class InnerUnknown final : public IUnknown {
public:
    explicit InnerUnknown(T* object) : object_(object) {}
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override {
        if (!ppv) return E_POINTER;
        if (riid == IID_IUnknown) {
            *ppv = static_cast<IUnknown*>(this);
            AddRef();
            return S_OK;
        }
        // Interfaces other than IUnknown count on the outer object.
        return object_->own_query_interface(riid, ppv);
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return refs_.fetch_add(1, std::memory_order_relaxed) + 1; }
    ULONG STDMETHODCALLTYPE Release() override {
        ULONG left = refs_.fetch_sub(1, std::memory_order_acq_rel) - 1;
        if (left == 0) {
            object_->own_release();
            delete this;
        }
        return left;
    }

private:
    T* object_;  // one reference of the object's own count
    std::atomic<ULONG> refs_{1};
};

// A class factory whose objects may be aggregated: with an outer object,
// only IUnknown may be asked for (anything else gives CLASS_E_NOAGGREGATION,
// as COM requires) and the inner IUnknown comes back.
template <class T>
class AggregatingClassFactory final : public ComObject<AggregatingClassFactory<T>, IClassFactory> {
public:
    HRESULT STDMETHODCALLTYPE CreateInstance(IUnknown* outer, REFIID riid, void** ppv) override {
        if (!ppv) return E_POINTER;
        *ppv = nullptr;
        if (outer && riid != IID_IUnknown) return CLASS_E_NOAGGREGATION;
        ComPtr<T> object = T::make();
        if (!object) return E_OUTOFMEMORY;
        if (!outer) return object->QueryInterface(riid, ppv);
        auto* inner = new (std::nothrow) InnerUnknown<T>(object.Get());
        if (!inner) return E_OUTOFMEMORY;
        object->set_outer(outer);
        object.Detach();  // the inner IUnknown's reference now
        *ppv = static_cast<IUnknown*>(inner);
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE LockServer(BOOL lock) override {
        if (lock)
            ModuleLock::lock();
        else
            ModuleLock::unlock();
        return S_OK;
    }
};

}  // namespace platform
