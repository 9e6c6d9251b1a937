// The pairs COM's standard marshalling gives connection points: a
// container, its points and their enumerators, and the connections of a
// point, whose sinks stay the client's own objects.
#include <platform/ocidl.h>

#include <vector>

#include "rpc_internal.h"

namespace platform::rpc {
namespace {

// More than any caller asks for at once: refused before anything is sent.
constexpr ULONG kMaxFetch = 4096;

// Method numbers follow the vtables.
enum : ULONG { kEnumPoints = 3, kFindPoint = 4 };
// These numbers travel in the call frame, so client and server must agree on them. Slots 0 to 2
// are IUnknown's, which makes kGetInterface 3, kAdvise 5 and kEnumConnections 7.
enum : ULONG { kGetInterface = 3, kGetContainer, kAdvise, kUnadvise, kEnumConnections };
// Shared by both enumerators: Next, Skip, Reset and Clone sit at slots 3 to 6 of either vtable.
enum : ULONG { kNext = 3, kSkip, kReset, kClone };

// How an enumerator's items travel.
struct PointItem {
    using Item = IConnectionPoint*;
    static void put(RpcWriter& w, const Item& item) { w.put_interface(IID_IConnectionPoint, item); }
    static bool get(RpcReader& r, Item* item) {
        return r.get_interface(IID_IConnectionPoint, reinterpret_cast<void**>(item));
    }
    // The pointer is nulled after the release, so clearing an empty item, or the same item twice,
    // does nothing.
    static void clear(Item* item) {
        if (*item) (*item)->Release();
        *item = nullptr;
    }
};
struct ConnectionItem {
    using Item = CONNECTDATA;
    static void put(RpcWriter& w, const Item& item) {
        w.put_interface(IID_IUnknown, item.pUnk);
        w.put_dword(item.dwCookie);
    }
    // Reads in the order put writes: the sink, then the cookie. A sink that cannot be read stops
    // it before the cookie.
    static bool get(RpcReader& r, Item* item) {
        return r.get_interface(IID_IUnknown, reinterpret_cast<void**>(&item->pUnk)) && r.get_dword(&item->dwCookie);
    }
    // The sink is the one part that owns something; the cookie is a plain number, zeroed along
    // with it.
    static void clear(Item* item) {
        if (item->pUnk) item->pUnk->Release();
        *item = CONNECTDATA{};
    }
};

// One proxy serves both enumerators: Itf gives the vtable, Traits says how an item is read and
// released, and kIid is the interface Clone expects back. Its server half is enum_stub, which must
// read and write the same fields in the same order.
template <class Itf, class Traits, const IID& kIid>
struct EnumProxy : RpcProxy<Itf> {
    using RpcProxy<Itf>::RpcProxy;
    using Item = typename Traits::Item;

    // Fetches a whole batch in one round trip: count goes out, then the number of items and the
    // items themselves come back. The HRESULT is passed on as it is, so the S_FALSE of a short
    // batch reaches the caller: with 10 asked for and 3 left, *fetched becomes 3.
    HRESULT STDMETHODCALLTYPE Next(ULONG count, Item* items, ULONG* fetched) override {
        if (fetched) *fetched = 0;
        // By COM's enumerator rules a null fetched goes with a count of 1, where S_OK or S_FALSE
        // alone tells whether the item came.
        if (!items || (!fetched && count != 1)) return E_POINTER;
        if (count > kMaxFetch) return E_INVALIDARG;
        RpcCall call(this, kNext);
        call.in().put_dword(count);
        DWORD got = 0;
        // items has room for count entries, so the announced number is compared before one is
        // written: a reply of 5 to a request for 3 has none of its items read.
        if (call.invoke() && call.out().get_dword(&got) && got <= count) {
            for (DWORD i = 0; i < got; ++i) Traits::get(call.out(), &items[i]);
        }
        HRESULT hr = call.finish();
        if (FAILED(hr) || got > count) {
            for (DWORD i = 0; i < got && i < count; ++i) Traits::clear(&items[i]);
            return FAILED(hr) ? hr : RPC_E_INVALID_DATA;
        }
        // Set after the failure checks, so a failed call leaves the 0 stored on entry.
        if (fetched) *fetched = got;
        return hr;
    }
    HRESULT STDMETHODCALLTYPE Skip(ULONG count) override {
        RpcCall call(this, kSkip);
        call.in().put_dword(count);
        call.invoke();
        return call.finish();
    }
    HRESULT STDMETHODCALLTYPE Reset() override {
        RpcCall call(this, kReset);
        call.invoke();
        return call.finish();
    }
    HRESULT STDMETHODCALLTYPE Clone(Itf** out) override {
        if (!out) return E_POINTER;
        *out = nullptr;
        RpcCall call(this, kClone);
        if (call.invoke()) call.out().get_interface(kIid, reinterpret_cast<void**>(out));
        HRESULT hr = call.finish();
        // The clone is read before finish gives the final result, so a failure may find a
        // reference already in *out; it is released and the caller gets null.
        if (FAILED(hr) && *out) {
            (*out)->Release();
            *out = nullptr;
        }
        return hr;
    }
};

// The server half of EnumProxy. Arguments are read in full before the enumerator is called, so a
// malformed request leaves its position unchanged.
template <class Itf, class Traits, const IID& kIid>
HRESULT enum_stub(IUnknown* object, ULONG method, RpcReader& in, RpcWriter& out) {
    // The cast checks nothing: object must be a pointer to the interface this stub is registered
    // for.
    auto* e = static_cast<Itf*>(object);
    switch (method) {
        case kNext: {
            DWORD count = 0;
            // The limit is tested again on this side because the next line allocates by a number
            // from the frame: 4096 passes, 4097 is refused.
            if (!in.get_dword(&count) || !in.finish() || count > kMaxFetch) return RPC_E_INVALID_DATA;
            // The items are value-initialised, so pointers the enumerator does not fill stay null.
            std::vector<typename Traits::Item> items(count);
            ULONG got = 0;
            HRESULT hr = e->Next(count, items.data(), &got);
            // A failure, or a number larger than the request, sends an empty batch; hr still goes
            // back unchanged.
            if (FAILED(hr) || got > count) got = 0;
            out.put_dword(got);
            for (ULONG i = 0; i < got; ++i) {
                // Written first, cleared second: the other way round a null would travel, and
                // without the clear the enumerator's reference would leak.
                Traits::put(out, items[i]);
                Traits::clear(&items[i]);
            }
            return hr;
        }
        case kSkip: {
            DWORD count = 0;
            if (!in.get_dword(&count) || !in.finish()) return RPC_E_INVALID_DATA;
            return e->Skip(count);
        }
        case kReset: return in.finish() ? e->Reset() : RPC_E_INVALID_DATA;
        case kClone: {
            if (!in.finish()) return RPC_E_INVALID_DATA;
            Itf* clone = nullptr;
            HRESULT hr = e->Clone(&clone);
            if (FAILED(hr) && clone) {
                clone->Release();
                clone = nullptr;
            }
            // Written even when null, so the reply has the same shape for success and failure.
            out.put_interface(kIid, clone);
            if (clone) clone->Release();
            return hr;
        }
        default: return RPC_E_INVALIDMETHOD;
    }
}

using EnumPointsProxy = EnumProxy<IEnumConnectionPoints, PointItem, IID_IEnumConnectionPoints>;
using EnumConnectionsProxy = EnumProxy<IEnumConnections, ConnectionItem, IID_IEnumConnections>;

// An [out] interface of a call: the reference the method gave, handed over.
template <class Itf>
HRESULT hand_over(RpcWriter& out, REFIID iid, HRESULT hr, Itf* object) {
    // An object left beside a failing HRESULT is dropped here, and the client receives null.
    if (FAILED(hr) && object) {
        object->Release();
        object = nullptr;
    }
    // The local reference is given up after the object is written, since it may be the last one
    // keeping the object alive until then.
    out.put_interface(iid, object);
    if (object) object->Release();
    return hr;
}

// The proxy's half of the same.
template <class Itf>
HRESULT take_over(RpcCall& call, REFIID iid, Itf** out) {
    if (call.invoke()) call.out().get_interface(iid, reinterpret_cast<void**>(out));
    HRESULT hr = call.finish();
    // *out is tested even when nothing was read, so callers must null it before they come here.
    if (FAILED(hr) && *out) {
        (*out)->Release();
        *out = nullptr;
    }
    return hr;
}

// Both methods return an interface, so they check and null the caller's pointer, write their
// arguments and leave the exchange to take_over.
struct ContainerProxy : RpcProxy<IConnectionPointContainer> {
    using RpcProxy::RpcProxy;
    HRESULT STDMETHODCALLTYPE EnumConnectionPoints(IEnumConnectionPoints** out) override {
        if (!out) return E_POINTER;
        *out = nullptr;
        RpcCall call(this, kEnumPoints);
        return take_over(call, IID_IEnumConnectionPoints, out);
    }
    HRESULT STDMETHODCALLTYPE FindConnectionPoint(REFIID riid, IConnectionPoint** out) override {
        if (!out) return E_POINTER;
        *out = nullptr;
        RpcCall call(this, kFindPoint);
        // riid names the outgoing interface being looked for and is sent as an argument; what
        // comes back is an IConnectionPoint whatever riid is.
        call.in().put_guid(riid);
        return take_over(call, IID_IConnectionPoint, out);
    }
};

// Answers ContainerProxy. Results go through hand_over, which writes the pointer and drops the
// reference the container gave.
HRESULT container_stub(IUnknown* object, ULONG method, RpcReader& in, RpcWriter& out) {
    auto* c = static_cast<IConnectionPointContainer*>(object);
    switch (method) {
        case kEnumPoints: {
            if (!in.finish()) return RPC_E_INVALID_DATA;
            IEnumConnectionPoints* e = nullptr;
            const HRESULT hr = c->EnumConnectionPoints(&e);
            return hand_over(out, IID_IEnumConnectionPoints, hr, e);
        }
        case kFindPoint: {
            IID iid{};
            if (!in.get_guid(&iid) || !in.finish()) return RPC_E_INVALID_DATA;
            IConnectionPoint* p = nullptr;
            const HRESULT hr = c->FindConnectionPoint(iid, &p);
            return hand_over(out, IID_IConnectionPoint, hr, p);
        }
        default: return RPC_E_INVALIDMETHOD;
    }
}

struct PointProxy : RpcProxy<IConnectionPoint> {
    using RpcProxy::RpcProxy;
    HRESULT STDMETHODCALLTYPE GetConnectionInterface(IID* iid) override {
        if (!iid) return E_POINTER;
        RpcCall call(this, kGetInterface);
        if (call.invoke()) call.out().get_guid(iid);
        return call.finish();
    }
    HRESULT STDMETHODCALLTYPE GetConnectionPointContainer(IConnectionPointContainer** out) override {
        if (!out) return E_POINTER;
        *out = nullptr;
        RpcCall call(this, kGetContainer);
        return take_over(call, IID_IConnectionPointContainer, out);
    }
    // The cookie is checked and zeroed before the sink is looked at, so a null sink also leaves 0
    // in it.
    HRESULT STDMETHODCALLTYPE Advise(IUnknown* sink, DWORD* cookie) override {
        if (!cookie) return E_POINTER;
        *cookie = 0;
        if (!sink) return E_POINTER;
        RpcCall call(this, kAdvise);
        // The sink travels as plain IUnknown, the type Advise declares; asking it for the outgoing
        // interface is the point's own business.
        call.in().put_interface(IID_IUnknown, sink);
        DWORD got = 0;
        if (call.invoke() && call.out().get_dword(&got)) *cookie = got;
        return call.finish();
    }
    HRESULT STDMETHODCALLTYPE Unadvise(DWORD cookie) override {
        RpcCall call(this, kUnadvise);
        call.in().put_dword(cookie);
        call.invoke();
        return call.finish();
    }
    HRESULT STDMETHODCALLTYPE EnumConnections(IEnumConnections** out) override {
        if (!out) return E_POINTER;
        *out = nullptr;
        RpcCall call(this, kEnumConnections);
        return take_over(call, IID_IEnumConnections, out);
    }
};

HRESULT point_stub(IUnknown* object, ULONG method, RpcReader& in, RpcWriter& out) {
    auto* p = static_cast<IConnectionPoint*>(object);
    switch (method) {
        case kGetInterface: {
            if (!in.finish()) return RPC_E_INVALID_DATA;
            IID iid{};
            HRESULT hr = p->GetConnectionInterface(&iid);
            // Sent whatever hr says; a method that fails without setting iid sends the zeroed one.
            out.put_guid(iid);
            return hr;
        }
        case kGetContainer: {
            if (!in.finish()) return RPC_E_INVALID_DATA;
            IConnectionPointContainer* c = nullptr;
            const HRESULT hr = p->GetConnectionPointContainer(&c);
            return hand_over(out, IID_IConnectionPointContainer, hr, c);
        }
        case kAdvise: {
            IUnknown* sink = nullptr;
            if (!in.get_interface(IID_IUnknown, reinterpret_cast<void**>(&sink)) || !in.finish()) {
                // The sink may have been read before the check of the remaining bytes fails, and
                // its reference would otherwise be lost.
                if (sink) sink->Release();
                // The reader's own error goes back when it has one, as it says more than the
                // general code, for instance why the sink could not be unmarshalled.
                return FAILED(in.error()) ? in.error() : RPC_E_INVALID_DATA;
            }
            DWORD cookie = 0;
            HRESULT hr = p->Advise(sink, &cookie);
            // This is the reader's reference. A point that keeps the sink takes its own during
            // Advise, by COM's rules.
            if (sink) sink->Release();
            out.put_dword(cookie);
            return hr;
        }
        case kUnadvise: {
            DWORD cookie = 0;
            if (!in.get_dword(&cookie) || !in.finish()) return RPC_E_INVALID_DATA;
            return p->Unadvise(cookie);
        }
        case kEnumConnections: {
            if (!in.finish()) return RPC_E_INVALID_DATA;
            IEnumConnections* e = nullptr;
            const HRESULT hr = p->EnumConnections(&e);
            return hand_over(out, IID_IEnumConnections, hr, e);
        }
        default: return RPC_E_INVALIDMETHOD;
    }
}

// The initialiser runs when the module's static objects are set up, which registers the pairs
// before ordinary calls need them. Each IID must be given the proxy and stub of the same
// interface, since the stubs cast without checking.
const bool installed = [] {
    RpcRegisterInterface(IID_IConnectionPointContainer,
                         rpc_proxy_factory<ContainerProxy, IConnectionPointContainer>, container_stub);
    RpcRegisterInterface(IID_IConnectionPoint, rpc_proxy_factory<PointProxy, IConnectionPoint>, point_stub);
    RpcRegisterInterface(IID_IEnumConnectionPoints, rpc_proxy_factory<EnumPointsProxy, IEnumConnectionPoints>,
                         enum_stub<IEnumConnectionPoints, PointItem, IID_IEnumConnectionPoints>);
    RpcRegisterInterface(IID_IEnumConnections, rpc_proxy_factory<EnumConnectionsProxy, IEnumConnections>,
                         enum_stub<IEnumConnections, ConnectionItem, IID_IEnumConnections>);
    return true;
}();

}  // namespace
}  // namespace platform::rpc
