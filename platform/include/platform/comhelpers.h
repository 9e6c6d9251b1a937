// Small C++ helpers for using and writing COM objects: a smart pointer, an
// object base with reference counting and a QueryInterface table, a class
// factory, enumerators and a connection point that holds advised sinks.
#pragma once
#include <platform/objbase.h>
#include <platform/ocidl.h>
#include <platform/oleauto.h>

#include <atomic>
#include <cstddef>
#include <memory>
#include <mutex>
#include <new>
#include <type_traits>
#include <utility>
#include <vector>

namespace platform {

// ---- interface ids ---------------------------------------------------------------
// Each interface names its IID and the interface it derives from, so that
// QueryInterface can answer for the whole chain (IDispatch for a dual
// interface, IUnknown for all). Specialise it for an interface with
//     PLATFORM_INTERFACE(IFoo, IDispatch, IID_IFoo);
// at global scope.
template <class I>
struct InterfaceTraits;

#define PLATFORM_INTERFACE(Interface, BaseInterface, iid_value)     \
    template <>                                                     \
    struct platform::InterfaceTraits<Interface> {                   \
        static const IID& iid() { return iid_value; }               \
        using Base = BaseInterface;                                 \
    }

template <class I>
inline const IID& IidOf() {
    return InterfaceTraits<I>::iid();
}

template <class T>
inline const IID& iid_of_pointer(T**) {
    return InterfaceTraits<T>::iid();
}
template <class T>
inline void** ppv_of_pointer(T** pp) {
    return reinterpret_cast<void**>(pp);
}

}  // namespace platform

template <>
struct platform::InterfaceTraits<IUnknown> {
    static const IID& iid() { return IID_IUnknown; }
    using Base = void;
};
PLATFORM_INTERFACE(IDispatch, IUnknown, IID_IDispatch);
PLATFORM_INTERFACE(IClassFactory, IUnknown, IID_IClassFactory);
PLATFORM_INTERFACE(IConnectionPointContainer, IUnknown, IID_IConnectionPointContainer);
PLATFORM_INTERFACE(IConnectionPoint, IUnknown, IID_IConnectionPoint);
PLATFORM_INTERFACE(IEnumConnectionPoints, IUnknown, IID_IEnumConnectionPoints);
PLATFORM_INTERFACE(IEnumConnections, IUnknown, IID_IEnumConnections);
PLATFORM_INTERFACE(IGlobalInterfaceTable, IUnknown, IID_IGlobalInterfaceTable);
PLATFORM_INTERFACE(IEnumGUID, IUnknown, IID_IEnumGUID);
PLATFORM_INTERFACE(IEnumCATEGORYINFO, IUnknown, IID_IEnumCATEGORYINFO);
PLATFORM_INTERFACE(ICatRegister, IUnknown, IID_ICatRegister);
PLATFORM_INTERFACE(ICatInformation, IUnknown, IID_ICatInformation);
PLATFORM_INTERFACE(IBindCtx, IUnknown, IID_IBindCtx);
PLATFORM_INTERFACE(IPersist, IUnknown, IID_IPersist);
PLATFORM_INTERFACE(IPersistStream, IPersist, IID_IPersistStream);
PLATFORM_INTERFACE(IMoniker, IPersistStream, IID_IMoniker);

// The interface id and out-pointer of a typed out parameter:
//     CoCreateInstance(clsid, NULL, CLSCTX_ALL, IID_PPV_ARGS(&p));
#define IID_PPV_ARGS(pp) ::platform::iid_of_pointer(pp), ::platform::ppv_of_pointer(pp)

namespace platform {

// ---- smart pointer -----------------------------------------------------------------
template <class T>
class ComPtr;

// What &ptr gives for a ComPtr.
template <class T>
class ComPtrRef {
public:
    explicit ComPtrRef(ComPtr<T>* p) : p_(p) {}
    operator ComPtr<T>*() const { return p_; }
    operator T**() const { return p_->ReleaseAndGetAddressOf(); }
    operator void**() const { return reinterpret_cast<void**>(p_->ReleaseAndGetAddressOf()); }

private:
    ComPtr<T>* p_;
};

template <class T>
class ComPtr {
public:
    ComPtr() = default;
    ComPtr(std::nullptr_t) {}
    ComPtr(T* p) : p_(p) { add_ref(); }
    ComPtr(const ComPtr& other) : p_(other.p_) { add_ref(); }
    ComPtr(ComPtr&& other) noexcept : p_(other.p_) { other.p_ = nullptr; }
    template <class U, class = std::enable_if_t<std::is_convertible_v<U*, T*>>>
    ComPtr(const ComPtr<U>& other) : p_(other.Get()) { add_ref(); }
    ~ComPtr() { Reset(); }

    ComPtr& operator=(T* p) {
        ComPtr(p).Swap(*this);
        return *this;
    }
    ComPtr& operator=(const ComPtr& other) {
        ComPtr(other).Swap(*this);
        return *this;
    }
    ComPtr& operator=(ComPtr&& other) noexcept {
        ComPtr(std::move(other)).Swap(*this);
        return *this;
    }
    ComPtr& operator=(std::nullptr_t) {
        Reset();
        return *this;
    }

    T* Get() const { return p_; }
    T* operator->() const { return p_; }
    explicit operator bool() const { return p_ != nullptr; }
    // For out parameters: &p drops what is held (the callee overwrites it)
    // and converts to T**, void** or ComPtr<T>*.
    ComPtrRef<T> operator&() { return ComPtrRef<T>(this); }
    T** GetAddressOf() { return &p_; }
    T** ReleaseAndGetAddressOf() {
        Reset();
        return &p_;
    }

    void Reset() {
        T* p = p_;
        p_ = nullptr;
        if (p) p->Release();
    }
    // Takes over a reference the caller owns.
    void Attach(T* p) {
        Reset();
        p_ = p;
    }
    // Hands the reference to the caller.
    T* Detach() {
        T* p = p_;
        p_ = nullptr;
        return p;
    }
    void Swap(ComPtr& other) noexcept { std::swap(p_, other.p_); }

    HRESULT CopyTo(T** pp) const {
        if (!pp) return E_POINTER;
        *pp = p_;
        add_ref();
        return S_OK;
    }
    template <class U>
    HRESULT As(ComPtr<U>* out) const {
        if (!out) return E_POINTER;
        if (!p_) {
            out->Reset();
            return E_POINTER;
        }
        return p_->QueryInterface(IidOf<U>(), reinterpret_cast<void**>(out->ReleaseAndGetAddressOf()));
    }
    template <class U>
    HRESULT As(ComPtrRef<U> out) const {
        return As(static_cast<ComPtr<U>*>(out));
    }
    template <class U>
    ComPtr<U> As() const {
        ComPtr<U> out;
        As(&out);
        return out;
    }
    HRESULT CoCreateInstance(REFCLSID clsid, IUnknown* outer = nullptr, DWORD context = CLSCTX_ALL) {
        return ::CoCreateInstance(clsid, outer, context, IidOf<T>(),
                                  reinterpret_cast<void**>(ReleaseAndGetAddressOf()));
    }

private:
    void add_ref() const {
        if (p_) p_->AddRef();
    }
    T* p_ = nullptr;
};

template <class T>
inline const IID& iid_of_pointer(ComPtrRef<T>) {
    return InterfaceTraits<T>::iid();
}
template <class T>
inline void** ppv_of_pointer(ComPtrRef<T> ref) {
    return ref;
}

template <class T, class U>
bool operator==(const ComPtr<T>& a, const ComPtr<U>& b) {
    return a.Get() == b.Get();
}
template <class T>
bool operator==(const ComPtr<T>& a, std::nullptr_t) {
    return a.Get() == nullptr;
}

// ---- module lock count ---------------------------------------------------------------
// Counts the live objects and LockServer locks of the module the code is
// compiled into (the variable is hidden, so each library has its own), which
// is what a server's DllCanUnloadNow answers from.
__attribute__((visibility("hidden"))) inline std::atomic<long> module_lock_count{0};

struct ModuleLock {
    static void lock() { module_lock_count.fetch_add(1, std::memory_order_relaxed); }
    static void unlock() { module_lock_count.fetch_sub(1, std::memory_order_acq_rel); }
    static long count() { return module_lock_count.load(std::memory_order_acquire); }
    // S_OK when nothing of the module is alive.
    static HRESULT can_unload_now() { return count() == 0 ? S_OK : S_FALSE; }
};

// ---- dual interfaces without a type library --------------------------------------
// The system's dual interfaces are called through their vtables only; no type
// library stands behind their IDispatch half, so it answers that it has none.
//     class Thing : public ComObject<Thing, WithoutTypeInfo<IFoo>> { ... };
template <class I>
class WithoutTypeInfo : public I {
public:
    HRESULT STDMETHODCALLTYPE GetTypeInfoCount(UINT* n) override {
        if (n) *n = 0;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE Invoke(DISPID, REFIID, LCID, WORD, DISPPARAMS*, VARIANT*, EXCEPINFO*, UINT*) override {
        return E_NOTIMPL;
    }
};

}  // namespace platform

template <class I>
struct platform::InterfaceTraits<platform::WithoutTypeInfo<I>> : platform::InterfaceTraits<I> {};

namespace platform {

// ---- object base ---------------------------------------------------------------------
// struct Thing : platform::ComObject<Thing, IFoo, IBar> { ...IFoo and IBar methods... };
// gives AddRef/Release (atomic; the object deletes itself at zero) and a
// QueryInterface that answers IUnknown through the first interface (one
// identity whatever interface is asked), each listed interface and the
// interfaces it derives from, and E_NOINTERFACE for anything else. A derived
// class may answer more ids by defining
//     void* query_more(REFIID riid);  // the interface pointer or nullptr
// Every live object holds the module lock.
template <class Derived, class First, class... Rest>
class ComObject : public First, public Rest... {
public:
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override {
        if (!ppv) return E_POINTER;
        *ppv = nullptr;
        if (riid == IID_IUnknown) {
            *ppv = static_cast<IUnknown*>(static_cast<First*>(this));
        } else if (!find<First>(riid, ppv)) {
            (void)(find<Rest>(riid, ppv) || ...);
        }
        if (!*ppv) {
            if constexpr (requires(Derived& d) { d.query_more(riid); })
                *ppv = static_cast<Derived*>(this)->query_more(riid);
        }
        if (!*ppv) return E_NOINTERFACE;
        static_cast<IUnknown*>(*ppv)->AddRef();
        return S_OK;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return refs_.fetch_add(1, std::memory_order_relaxed) + 1; }
    ULONG STDMETHODCALLTYPE Release() override {
        ULONG left = refs_.fetch_sub(1, std::memory_order_acq_rel) - 1;
        if (left == 0) delete static_cast<Derived*>(this);
        return left;
    }

    // A new object with one reference held by the result; empty when memory
    // runs out (no exception reaches a COM caller).
    template <class... Args>
    static ComPtr<Derived> make(Args&&... args) {
        Derived* p = new (std::nothrow) Derived(std::forward<Args>(args)...);
        return ComPtr<Derived>(p);
    }

    IUnknown* identity() { return static_cast<IUnknown*>(static_cast<First*>(this)); }

protected:
    ComObject() { ModuleLock::lock(); }
    ~ComObject() { ModuleLock::unlock(); }
    ComObject(const ComObject&) = delete;
    ComObject& operator=(const ComObject&) = delete;

private:
    template <class I, class Via = I>
    bool find(REFIID riid, void** ppv) {
        if (riid == InterfaceTraits<Via>::iid()) {
            *ppv = static_cast<I*>(this);
            return true;
        }
        using Base = typename InterfaceTraits<Via>::Base;
        if constexpr (!std::is_void_v<Base>) return find<I, Base>(riid, ppv);
        return false;
    }

    std::atomic<ULONG> refs_{0};
};

// ---- class factory ---------------------------------------------------------------
// Makes a new T for each CreateInstance; T is default constructible and
// derives from ComObject. Aggregation is refused.
template <class T>
class ClassFactory final : public ComObject<ClassFactory<T>, IClassFactory> {
public:
    HRESULT STDMETHODCALLTYPE CreateInstance(IUnknown* outer, REFIID riid, void** ppv) override {
        if (!ppv) return E_POINTER;
        *ppv = nullptr;
        if (outer) return CLASS_E_NOAGGREGATION;
        ComPtr<T> object = T::make();
        if (!object) return E_OUTOFMEMORY;
        return object->QueryInterface(riid, ppv);
    }
    HRESULT STDMETHODCALLTYPE LockServer(BOOL lock) override {
        if (lock)
            ModuleLock::lock();
        else
            ModuleLock::unlock();
        return S_OK;
    }
};

// ---- enumerators ---------------------------------------------------------------------
// How an enumerator hands out its items: plain values are copied; interface
// pointers and CONNECTDATA carry a reference that the receiver releases.
template <class T>
struct CopyPlain {
    static void copy(T* to, const T& from) { *to = from; }
    static void destroy(T&) {}
};
template <class I>
struct CopyInterface {
    static void copy(I** to, I* const& from) {
        *to = from;
        if (from) from->AddRef();
    }
    static void destroy(I*& p) {
        if (p) p->Release();
    }
};
struct CopyConnectData {
    static void copy(CONNECTDATA* to, const CONNECTDATA& from) {
        *to = from;
        if (from.pUnk) from.pUnk->AddRef();
    }
    static void destroy(CONNECTDATA& d) {
        if (d.pUnk) d.pUnk->Release();
    }
};

// An IEnumXxx over a fixed list taken when the enumerator is made; clones
// share the list and keep their own position.
template <class IEnum, class Item, class Copy>
class Enumerator final : public ComObject<Enumerator<IEnum, Item, Copy>, IEnum> {
    struct Items {
        std::vector<Item> v;
        ~Items() {
            for (Item& i : v) Copy::destroy(i);
        }
    };

public:
    // items' references (if any) pass to the enumerator.
    static HRESULT create(std::vector<Item>&& items, IEnum** out) {
        if (!out) return E_POINTER;
        *out = nullptr;
        std::shared_ptr<Items> list(new (std::nothrow) Items);
        if (!list) {
            for (Item& i : items) Copy::destroy(i);
            return E_OUTOFMEMORY;
        }
        list->v = std::move(items);
        ComPtr<Enumerator> e = Enumerator::make(std::move(list), 0);
        if (!e) return E_OUTOFMEMORY;
        *out = e.Detach();
        return S_OK;
    }

    Enumerator(std::shared_ptr<Items> items, size_t pos) : items_(std::move(items)), pos_(pos) {}

    HRESULT STDMETHODCALLTYPE Next(ULONG celt, Item* rgelt, ULONG* fetched) override {
        if (!rgelt || (celt != 1 && !fetched)) return E_POINTER;
        std::lock_guard lock(mu_);
        ULONG n = 0;
        while (n < celt && pos_ < items_->v.size()) Copy::copy(&rgelt[n++], items_->v[pos_++]);
        if (fetched) *fetched = n;
        return n == celt ? S_OK : S_FALSE;
    }
    HRESULT STDMETHODCALLTYPE Skip(ULONG celt) override {
        std::lock_guard lock(mu_);
        size_t left = items_->v.size() - pos_;
        pos_ += celt < left ? celt : left;
        return celt <= left ? S_OK : S_FALSE;
    }
    HRESULT STDMETHODCALLTYPE Reset() override {
        std::lock_guard lock(mu_);
        pos_ = 0;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE Clone(IEnum** out) override {
        if (!out) return E_POINTER;
        std::lock_guard lock(mu_);
        ComPtr<Enumerator> e = Enumerator::make(items_, pos_);
        *out = e.Detach();
        return *out ? S_OK : E_OUTOFMEMORY;
    }

private:
    std::mutex mu_;
    std::shared_ptr<Items> items_;
    size_t pos_;
};

using EnumGUID = Enumerator<IEnumGUID, GUID, CopyPlain<GUID>>;
using EnumCategoryInfo = Enumerator<IEnumCATEGORYINFO, CATEGORYINFO, CopyPlain<CATEGORYINFO>>;
using EnumConnections = Enumerator<IEnumConnections, CONNECTDATA, CopyConnectData>;
using EnumConnectionPointList = Enumerator<IEnumConnectionPoints, IConnectionPoint*, CopyInterface<IConnectionPoint>>;

// ---- connection points ----------------------------------------------------------------
// One outgoing interface of a connection-point container. Advise keeps the
// sink's pointer for the outgoing interface (a sink that does not have it
// cannot connect); the owner fires an event by walking a snapshot of the
// sinks, so a sink may unadvise while it is being called. The point does not
// hold its container (the container holds it); the container calls
// disconnect() when it goes away.
class ConnectionPoint final : public ComObject<ConnectionPoint, IConnectionPoint> {
public:
    ConnectionPoint(REFIID iid, IConnectionPointContainer* container) : iid_(iid), container_(container) {}
    ~ConnectionPoint() { disconnect(); }

    HRESULT STDMETHODCALLTYPE GetConnectionInterface(IID* piid) override {
        if (!piid) return E_POINTER;
        *piid = iid_;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetConnectionPointContainer(IConnectionPointContainer** pp) override {
        if (!pp) return E_POINTER;
        std::lock_guard lock(mu_);
        *pp = container_;
        if (!container_) return E_UNEXPECTED;
        container_->AddRef();
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE Advise(IUnknown* sink, DWORD* cookie) override {
        if (!cookie) return E_POINTER;
        *cookie = 0;
        if (!sink) return E_POINTER;
        void* outgoing = nullptr;
        if (FAILED(sink->QueryInterface(iid_, &outgoing)) || !outgoing) return CONNECT_E_CANNOTCONNECT;
        std::unique_lock lock(mu_);
        try {
            DWORD c = next_cookie_++;
            if (next_cookie_ == 0) next_cookie_ = 1;
            sinks_.push_back(CONNECTDATA{static_cast<IUnknown*>(outgoing), c});
            *cookie = c;
        } catch (...) {
            lock.unlock();
            static_cast<IUnknown*>(outgoing)->Release();
            return E_OUTOFMEMORY;
        }
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE Unadvise(DWORD cookie) override {
        IUnknown* sink = nullptr;
        {
            std::lock_guard lock(mu_);
            for (auto it = sinks_.begin(); it != sinks_.end(); ++it) {
                if (it->dwCookie == cookie) {
                    sink = it->pUnk;
                    sinks_.erase(it);
                    break;
                }
            }
        }
        if (!sink) return CONNECT_E_NOCONNECTION;
        sink->Release();
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE EnumConnections(IEnumConnections** pp) override {
        if (!pp) return E_POINTER;
        *pp = nullptr;
        std::vector<CONNECTDATA> copy;
        try {
            std::lock_guard lock(mu_);
            copy = sinks_;
        } catch (...) {
            return E_OUTOFMEMORY;
        }
        for (CONNECTDATA& d : copy) d.pUnk->AddRef();
        return platform::EnumConnections::create(std::move(copy), pp);
    }

    // The advised sinks, each as its outgoing-interface pointer (Sink*).
    template <class Sink>
    std::vector<ComPtr<Sink>> sinks() {
        std::vector<ComPtr<Sink>> out;
        std::lock_guard lock(mu_);
        out.reserve(sinks_.size());
        for (const CONNECTDATA& d : sinks_) out.emplace_back(static_cast<Sink*>(d.pUnk));
        return out;
    }
    // Calls f(Sink*) for every sink advised when the call starts.
    template <class Sink, class F>
    void fire(F&& f) {
        for (const ComPtr<Sink>& s : sinks<Sink>()) f(s.Get());
    }
    size_t connection_count() {
        std::lock_guard lock(mu_);
        return sinks_.size();
    }
    const IID& iid() const { return iid_; }

    // Forgets the container and releases every sink.
    void disconnect() {
        std::vector<CONNECTDATA> gone;
        {
            std::lock_guard lock(mu_);
            container_ = nullptr;
            gone.swap(sinks_);
        }
        for (CONNECTDATA& d : gone) d.pUnk->Release();
    }

private:
    const IID iid_;
    std::mutex mu_;
    IConnectionPointContainer* container_;
    std::vector<CONNECTDATA> sinks_;
    DWORD next_cookie_ = 1;
};

// The connection points of one container object; its FindConnectionPoint and
// EnumConnectionPoints forward here. Lives as a member of the container.
class ConnectionPoints {
public:
    explicit ConnectionPoints(IConnectionPointContainer* owner) : owner_(owner) {}
    ~ConnectionPoints() {
        for (auto& cp : points_) cp->disconnect();
    }
    ConnectionPoints(const ConnectionPoints&) = delete;
    ConnectionPoints& operator=(const ConnectionPoints&) = delete;

    // Adds a point for an outgoing interface; null when memory runs out.
    ConnectionPoint* add(REFIID iid) {
        ComPtr<ConnectionPoint> cp = ConnectionPoint::make(iid, owner_);
        if (!cp) return nullptr;
        try {
            points_.push_back(cp);
        } catch (...) {
            return nullptr;
        }
        return cp.Get();
    }
    ConnectionPoint* find(REFIID iid) const {
        for (const auto& cp : points_)
            if (cp->iid() == iid) return cp.Get();
        return nullptr;
    }
    HRESULT FindConnectionPoint(REFIID riid, IConnectionPoint** pp) const {
        if (!pp) return E_POINTER;
        *pp = find(riid);
        if (!*pp) return CONNECT_E_NOCONNECTION;
        (*pp)->AddRef();
        return S_OK;
    }
    HRESULT EnumConnectionPoints(IEnumConnectionPoints** pp) const {
        if (!pp) return E_POINTER;
        *pp = nullptr;
        std::vector<IConnectionPoint*> list;
        try {
            for (const auto& cp : points_) list.push_back(cp.Get());
        } catch (...) {
            return E_OUTOFMEMORY;
        }
        for (IConnectionPoint* cp : list) cp->AddRef();
        return EnumConnectionPointList::create(std::move(list), pp);
    }

private:
    IConnectionPointContainer* owner_;
    std::vector<ComPtr<ConnectionPoint>> points_;
};

}  // namespace platform
