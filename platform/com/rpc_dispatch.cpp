// IDispatch across processes: the proxy's calls and the stub of the four
// IDispatch methods, shared by the pair for IDispatch itself and by the
// pairs of dual interfaces.
#include <platform/rpc_dispatch.h>

#include <cstring>
#include <vector>

#include "rpc_internal.h"
#include "typelib_model.h"

namespace platform {
namespace {

// More names or arguments than any caller passes: a message announcing more
// is refused before anything is allocated for it.
constexpr DWORD kMaxItems = 4096;

// Which [out] pointers the caller of Invoke gave.
enum : LONG { kHasResult = 1, kHasExcepInfo = 2, kHasArgErr = 4 };

// Bytes of the values a reference may point at; 0 for what cannot travel
// by reference (interfaces, arrays, records).
size_t referenced_size(VARTYPE base) {
    // The sizes are those of the VARIANT members, as they decide how many bytes are copied to and
    // from the caller's memory: 2 for VT_BOOL, 8 for VT_DATE.
    switch (base) {
    case VT_I1: case VT_UI1: return 1;
    case VT_I2: case VT_UI2: case VT_BOOL: return 2;
    case VT_I4: case VT_UI4: case VT_INT: case VT_UINT: case VT_ERROR: case VT_R4: return 4;
    case VT_I8: case VT_UI8: case VT_R8: case VT_DATE: case VT_CY: return 8;
    default: return 0;
    }
}

// The value a reference argument points at, as a VARIANT of its own.
HRESULT read_reference(const VARIANT& arg, VARIANT* value) {
    const VARTYPE base = arg.vt & ~VT_BYREF;
    // All members of the union share one address, so this single test covers each kind of
    // reference before it is followed.
    if (!arg.byref) return E_INVALIDARG;
    if (base == VT_VARIANT) {
        // One level of reference is followed; a variant that is itself a reference is refused.
        if (arg.pvarVal->vt & VT_BYREF) return DISP_E_BADVARTYPE;
        return VariantCopy(value, arg.pvarVal);
    }
    if (base == VT_BSTR) {
        BSTR s = *arg.pbstrVal;
        value->vt = VT_BSTR;
        // Copied by length, so embedded zeros survive. A null string stays null and succeeds; null
        // counts as out of memory only when there was a string to copy.
        value->bstrVal = s ? SysAllocStringLen(s, SysStringLen(s)) : nullptr;
        return s && !value->bstrVal ? E_OUTOFMEMORY : S_OK;
    }
    const size_t size = referenced_size(base);
    if (!size) return DISP_E_BADVARTYPE;
    value->vt = base;
    // The union's members start at the same address, so writing size bytes at llVal sets the
    // member base names: for VT_I4, 4 bytes that read back as lVal.
    memcpy(&value->llVal, arg.byref, size);
    return S_OK;
}

// Puts what the server left into the caller's reference: the old string or
// variant there is freed, as a callee of an [in, out] parameter does.
void write_reference(const VARIANT& arg, VARIANT* value) {
    const VARTYPE base = arg.vt & ~VT_BYREF;
    if (base == VT_VARIANT) {
        VariantClear(arg.pvarVal);
        *arg.pvarVal = *value;
        // Ownership of the contents has moved to the caller, so value must not be cleared here.
        return;
    }
    if (base == VT_BSTR && value->vt == VT_BSTR) {
        SysFreeString(*arg.pbstrVal);
        *arg.pbstrVal = value->bstrVal;
        // The string has moved too, and clearing value would free it under the caller.
        return;
    }
    const size_t size = referenced_size(base);
    // Copied when the type is still the one the reference declares. With another type the caller's
    // memory keeps its old value and the reply's is freed below.
    if (size && value->vt == base) memcpy(arg.byref, &value->llVal, size);
    VariantClear(value);
}

// Makes arg a reference of type ref_vt to target (which holds the value
// that came with it); false when the pair does not fit.
bool point_at(VARTYPE ref_vt, VARIANT* target, VARIANT* arg) {
    if (!(ref_vt & VT_BYREF)) return false;
    const VARTYPE base = ref_vt & ~VT_BYREF;
    if (base == VT_VARIANT) {
        arg->vt = ref_vt;
        // A VARIANT reference takes a target of whatever type, as the callee reads the type from
        // the target itself.
        arg->pvarVal = target;
        return true;
    }
    // Apart from VT_VARIANT, the value must have exactly the announced type: the callee trusts
    // ref_vt when it writes, and an unknown size would let it write past the value.
    if (target->vt != base || (base != VT_BSTR && !referenced_size(base))) return false;
    arg->vt = ref_vt;
    // arg borrows the target's storage, so the target must stay in place and outlive arg.
    arg->byref = base == VT_BSTR ? static_cast<void*>(&target->bstrVal) : static_cast<void*>(&target->llVal);
    return true;
}

}  // namespace

HRESULT RpcDispatchCalls::GetTypeInfoCount(RpcProxyBase* proxy, UINT* pctinfo) {
    if (!pctinfo) return E_INVALIDARG;
    *pctinfo = 0;
    RpcCall call(proxy, kRpcDispatchGetTypeInfoCount);
    DWORD count = 0;
    if (call.invoke() && call.out().get_dword(&count)) *pctinfo = count;
    return call.finish();
}

// The server's type information travels as the bytes of its library and the
// type's index there; the client loads its own copy of that library, so the
// ITypeInfo answers every later call without going back to the server.
HRESULT RpcDispatchCalls::GetTypeInfo(RpcProxyBase* proxy, UINT index, LCID lcid, ITypeInfo** info) {
    if (!info) return E_INVALIDARG;
    *info = nullptr;
    RpcCall call(proxy, kRpcDispatchGetTypeInfo);
    call.in().put_dword(index);
    call.in().put_dword(lcid);
    VARIANT bytes;
    VariantInit(&bytes);
    DWORD at = 0;
    if (call.invoke()) {
        call.out().get_variant(&bytes);
        call.out().get_dword(&at);
    }
    // The call's result is known from here on, so the bytes and index read above are used only if
    // it succeeded.
    HRESULT hr = call.finish();
    if (SUCCEEDED(hr)) {
        // Stands until the library is loaded, so a reply of the wrong type or shape falls through
        // with this code.
        hr = RPC_E_INVALID_DATA;
        void* data = nullptr;
        // With a single dimension, rgsabound[0].cElements is the length of the whole array in
        // bytes.
        if (bytes.vt == (VT_ARRAY | VT_UI1) && bytes.parray->cDims == 1 &&
            SUCCEEDED(SafeArrayAccessData(bytes.parray, &data))) {
            ITypeLib* lib = nullptr;
            hr = typelib::load_bytes(static_cast<const uint8_t*>(data), bytes.parray->rgsabound[0].cElements, &lib);
            SafeArrayUnaccessData(bytes.parray);
            if (SUCCEEDED(hr)) {
                // The index came from the server; one the library does not have fails here and is
                // reported as invalid data.
                hr = lib->GetTypeInfo(at, info);
                lib->Release();
            }
            if (FAILED(hr)) hr = RPC_E_INVALID_DATA;
        }
    }
    // Comes after SafeArrayUnaccessData because a locked array cannot be destroyed.
    VariantClear(&bytes);
    return hr;
}

// Sends riid, the count, the names and lcid, in the order names_stub reads them. The checks come
// first, so a bad argument costs no round trip.
HRESULT RpcDispatchCalls::GetIDsOfNames(RpcProxyBase* proxy, REFIID riid, LPOLESTR* names, UINT count, LCID lcid,
                                        DISPID* ids) {
    if (!names || !ids) return E_INVALIDARG;
    if (count > kMaxItems) return E_INVALIDARG;
    for (UINT i = 0; i < count; ++i)
        if (!names[i]) return E_INVALIDARG;
    RpcCall call(proxy, kRpcDispatchGetIDsOfNames);
    call.in().put_guid(riid);
    call.in().put_dword(count);
    for (UINT i = 0; i < count; ++i) {
        BSTR name = SysAllocString(names[i]);
        // Leaving with a half-written frame is harmless to the server, as nothing is sent before
        // invoke.
        if (!name) return E_OUTOFMEMORY;
        call.in().put_bstr(name);
        SysFreeString(name);
    }
    call.in().put_dword(lcid);
    if (call.invoke()) {
        for (UINT i = 0; i < count; ++i) {
            // The stub sends an id for each name even when the lookup fails, so the caller sees
            // which names are unknown; an id that cannot be read stays DISPID_UNKNOWN.
            LONG id = DISPID_UNKNOWN;
            call.out().get_long(&id);
            ids[i] = id;
        }
    }
    return call.finish();
}

// Flattens the call into one frame and spreads the reply over the caller's [out] pointers. Fields
// are written and read in the order invoke_stub uses; a change on one side must be made on the
// other.
HRESULT RpcDispatchCalls::Invoke(RpcProxyBase* proxy, DISPID member, REFIID riid, LCID lcid, WORD flags,
                                 DISPPARAMS* params, VARIANT* result, EXCEPINFO* excep, UINT* arg_err) {
    // Named arguments are the first entries of rgvarg, so there cannot be more of them than
    // arguments.
    if (!params || (params->cArgs && !params->rgvarg) || (params->cNamedArgs && !params->rgdispidNamedArgs) ||
        params->cNamedArgs > params->cArgs)
        return E_INVALIDARG;
    if (params->cArgs > kMaxItems) return DISP_E_BADPARAMCOUNT;
    // Zeroed before the call, so a caller that frees the strings after a failure finds null
    // pointers.
    if (excep) memset(excep, 0, sizeof *excep);
    RpcCall call(proxy, kRpcDispatchInvoke);
    RpcWriter& in = call.in();
    in.put_long(member);
    in.put_guid(riid);
    in.put_dword(lcid);
    in.put_dword(flags);
    in.put_dword(params->cArgs);
    in.put_dword(params->cNamedArgs);
    // A reference travels as its type and the value it points at; the
    // value the server leaves there comes back after the call.
    std::vector<UINT> refs;
    for (UINT i = 0; i < params->cArgs; ++i) {
        const VARIANT& arg = params->rgvarg[i];
        if (arg.vt & VT_BYREF) {
            VARIANT value;
            VariantInit(&value);
            HRESULT hr = read_reference(arg, &value);
            if (FAILED(hr)) return hr;
            // For VT_BYREF | VT_I4 this sends 0x4003, followed by a VT_I4 value.
            in.put_dword(arg.vt);
            in.put_variant(&value);
            VariantClear(&value);
            refs.push_back(i);
        } else {
            // Zero marks an argument passed by value; a reference has VT_BYREF set, so its type is
            // never zero.
            in.put_dword(0);
            in.put_variant(&arg);
        }
    }
    for (UINT i = 0; i < params->cNamedArgs; ++i) in.put_long(params->rgdispidNamedArgs[i]);
    // The stub writes just the parts whose bits are set, and the reads below test the same
    // pointers, so both sides agree on the reply's layout.
    in.put_long((result ? kHasResult : 0) | (excep ? kHasExcepInfo : 0) | (arg_err ? kHasArgErr : 0));
    if (call.invoke()) {
        RpcReader& out = call.out();
        if (result) {
            VARIANT v;
            VariantInit(&v);
            // Read into a local and then stored without clearing *result, which is an [out]
            // parameter and may hold nothing valid.
            out.get_variant(&v);
            *result = v;
        }
        if (excep) {
            DWORD code = 0, context = 0;
            LONG scode = 0;
            out.get_dword(&code);
            out.get_bstr(&excep->bstrSource);
            out.get_bstr(&excep->bstrDescription);
            out.get_bstr(&excep->bstrHelpFile);
            out.get_dword(&context);
            out.get_long(&scode);
            excep->wCode = WORD(code);
            excep->dwHelpContext = context;
            excep->scode = scode;
        }
        if (arg_err) {
            DWORD at = 0;
            if (out.get_dword(&at)) *arg_err = at;
        }
        // The values come back without indexes, in argument order. If arguments 0 and 2 were
        // references, refs is {0, 2} and the second value belongs to argument 2.
        for (UINT i : refs) {
            VARIANT v;
            VariantInit(&v);
            if (!out.get_variant(&v)) break;
            write_reference(params->rgvarg[i], &v);
        }
    }
    HRESULT hr = call.finish();
    // Some strings may have been read before the reply turned out malformed. They are freed and
    // zeroed, so the caller is not left owning part of an answer.
    if (hr == RPC_E_INVALID_DATA && excep) {
        SysFreeString(excep->bstrSource);
        SysFreeString(excep->bstrDescription);
        SysFreeString(excep->bstrHelpFile);
        memset(excep, 0, sizeof *excep);
    }
    return hr;
}

namespace {

// Rebuilds the arguments, calls the object and writes back what the caller asked for. Parsing
// failures do not return early once the vectors exist: they set ok to false and run on to the
// clean-up at the end.
HRESULT invoke_stub(IDispatch* object, RpcReader& in, RpcWriter& out) {
    LONG member = 0, wanted = 0;
    GUID riid{};
    DWORD lcid = 0, flags = 0, count = 0, named = 0;
    if (!in.get_long(&member) || !in.get_guid(&riid) || !in.get_dword(&lcid) || !in.get_dword(&flags) ||
        !in.get_dword(&count) || !in.get_dword(&named) || count > kMaxItems || named > count || flags > 0xFFFF)
        return RPC_E_INVALID_DATA;
    std::vector<VARIANT> args(count);
    // Done before reading, so the clean-up can clear entries the loop never reached.
    for (VARIANT& v : args) VariantInit(&v);
    // What the references point at on this side.
    std::vector<VARIANT> targets(count);
    // Sized once and never resized, as the references in args point into this storage.
    for (VARIANT& v : targets) VariantInit(&v);
    std::vector<DISPID> ids(named);
    bool ok = true;
    for (DWORD i = 0; ok && i < count; ++i) {
        DWORD ref_vt = 0;
        ok = in.get_dword(&ref_vt);
        if (!ok) break;
        if (ref_vt == 0) {
            ok = in.get_variant(&args[i]);
        } else {
            // The value is read first because point_at compares its type with the announced one.
            ok = in.get_variant(&targets[i]) && point_at(VARTYPE(ref_vt), &targets[i], &args[i]);
        }
    }
    // Testing ok first stops the reading at the first failure.
    for (DISPID& id : ids) ok = ok && in.get_long(&id);
    ok = ok && in.get_long(&wanted) && in.finish();
    HRESULT hr = RPC_E_INVALID_DATA;
    if (ok) {
        DISPPARAMS params{args.data(), ids.data(), count, named};
        VARIANT result;
        VariantInit(&result);
        EXCEPINFO excep;
        memset(&excep, 0, sizeof excep);
        UINT arg_err = 0;
        hr = object->Invoke(member, riid, lcid, WORD(flags), &params, (wanted & kHasResult) ? &result : nullptr,
                            (wanted & kHasExcepInfo) ? &excep : nullptr, (wanted & kHasArgErr) ? &arg_err : nullptr);
        // The callee may leave the details to this function, whose address means nothing in the
        // client's process, so it is run here before the strings are written.
        if (excep.pfnDeferredFillIn) {
            excep.pfnDeferredFillIn(&excep);
            excep.pfnDeferredFillIn = nullptr;
        }
        if (wanted & kHasResult) out.put_variant(&result);
        if (wanted & kHasExcepInfo) {
            out.put_dword(excep.wCode);
            out.put_bstr(excep.bstrSource);
            out.put_bstr(excep.bstrDescription);
            out.put_bstr(excep.bstrHelpFile);
            out.put_dword(excep.dwHelpContext);
            out.put_long(excep.scode);
        }
        if (wanted & kHasArgErr) out.put_dword(arg_err);
        for (DWORD i = 0; i < count; ++i)
            if (args[i].vt & VT_BYREF) out.put_variant(&targets[i]);
        // The frame has been written by now; the result and the strings belong to this side and
        // are freed.
        VariantClear(&result);
        SysFreeString(excep.bstrSource);
        SysFreeString(excep.bstrDescription);
        SysFreeString(excep.bstrHelpFile);
    }
    // References own nothing; what they point at is freed with targets below.
    for (VARIANT& v : args)
        if (!(v.vt & VT_BYREF)) VariantClear(&v);
    for (VARIANT& v : targets) VariantClear(&v);
    return hr;
}

// Sends the library's bytes and the type's index in it, the two things GetTypeInfo in the proxy
// needs to rebuild the ITypeInfo.
HRESULT type_info_stub(IDispatch* object, RpcReader& in, RpcWriter& out) {
    DWORD index = 0, lcid = 0;
    if (!in.get_dword(&index) || !in.get_dword(&lcid) || !in.finish()) return RPC_E_INVALID_DATA;
    ITypeInfo* info = nullptr;
    HRESULT hr = object->GetTypeInfo(index, lcid, &info);
    std::vector<uint8_t> bytes;
    UINT at = 0;
    // Success without an object is turned into an error, as there is nothing to take the bytes
    // from.
    if (SUCCEEDED(hr)) hr = info ? typelib::bytes_of(info, &bytes, &at) : E_UNEXPECTED;
    if (info) info->Release();
    VARIANT v;
    VariantInit(&v);
    if (SUCCEEDED(hr)) {
        v.parray = SafeArrayCreateVector(VT_UI1, 0, ULONG(bytes.size()));
        if (v.parray) {
            v.vt = VT_ARRAY | VT_UI1;
            if (!bytes.empty()) std::memcpy(v.parray->pvData, bytes.data(), bytes.size());
        } else {
            hr = E_OUTOFMEMORY;
        }
    }
    // On failure an empty variant and index 0 go out, which keeps the reply's shape.
    HRESULT put = out.put_variant(&v);
    out.put_dword(at);
    VariantClear(&v);
    // A failure to write the bytes outranks the object's success, since the client did not get
    // them.
    return FAILED(put) ? put : hr;
}

HRESULT names_stub(IDispatch* object, RpcReader& in, RpcWriter& out) {
    GUID riid{};
    DWORD count = 0, lcid = 0;
    if (!in.get_guid(&riid) || !in.get_dword(&count) || count > kMaxItems) return RPC_E_INVALID_DATA;
    std::vector<BSTR> names(count, nullptr);
    bool ok = true;
    // A null name is refused as well. After the first failure the remaining entries stay null,
    // which SysFreeString accepts.
    for (BSTR& name : names) ok = ok && in.get_bstr(&name) && name;
    ok = ok && in.get_dword(&lcid) && in.finish();
    HRESULT hr = RPC_E_INVALID_DATA;
    if (ok) {
        std::vector<DISPID> ids(count, DISPID_UNKNOWN);
        hr = object->GetIDsOfNames(riid, names.data(), count, lcid, ids.data());
        // Written whatever hr is, as a lookup may fail for one name and still resolve others.
        for (DISPID id : ids) out.put_long(id);
    }
    for (BSTR name : names) SysFreeString(name);
    return hr;
}

}  // namespace

// The entry point for both the IDispatch pair and dual interfaces, whose first methods after
// IUnknown are these four.
HRESULT RpcDispatchStub(IDispatch* object, ULONG method, RpcReader& in, RpcWriter& out) {
    switch (method) {
        case kRpcDispatchGetTypeInfoCount: {
            if (!in.finish()) return RPC_E_INVALID_DATA;
            UINT count = 0;
            HRESULT hr = object->GetTypeInfoCount(&count);
            out.put_dword(count);
            return hr;
        }
        case kRpcDispatchGetTypeInfo: return type_info_stub(object, in, out);
        case kRpcDispatchGetIDsOfNames: return names_stub(object, in, out);
        case kRpcDispatchInvoke: return invoke_stub(object, in, out);
        default: return RPC_E_INVALIDMETHOD;
    }
}

namespace {

struct DispatchProxy final : RpcDualProxy<IDispatch> {
    using RpcDualProxy::RpcDualProxy;
};

HRESULT dispatch_stub(IUnknown* object, ULONG method, RpcReader& in, RpcWriter& out) {
    return RpcDispatchStub(static_cast<IDispatch*>(object), method, in, out);
}

// Static initialisation registers the pair, so nothing has to call into this code first.
const bool installed = [] {
    RpcRegisterInterface(IID_IDispatch, rpc_proxy_factory<DispatchProxy, IDispatch>, dispatch_stub);
    return true;
}();

}  // namespace
}  // namespace platform
