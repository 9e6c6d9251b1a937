// Dispatch through type information: arguments are matched to the
// parameters of the described method, coerced to their types and the
// method is called through the object's vtable (libffi builds the call for
// the machine's calling convention).
#include <platform/objbase.h>
#include <platform/typelib.h>

#include <ffi.h>

#include <atomic>
#include <cstring>
#include <new>
#include <vector>

#include "typelib_model.h"

namespace platform::typelib {

// Calls a method described by type information on a live object, and builds a ready-made IDispatch
// over any such object. The function is looked up by member id and invocation kind, the caller's
// reversed argument array is mapped onto its parameters, and each used argument is coerced into a
// Slot whose address is handed to libffi for the vtable call. Slots own the temporaries, so they
// have to outlive the call. The exported Disp functions forward to the ITypeInfo they are given,
// and the object from CreateStdDispatch goes through them with its stored instance and type info.
HRESULT invoke_function(const Library& lib, const TypeInfoData& type, void* instance, MEMBERID memid, WORD flags,
                        DISPPARAMS* params, VARIANT* result, EXCEPINFO* excep, UINT* argerr);

namespace {

// The bytes of a VARIANT and of a DECIMAL passed by value: libffi places
// them as the ABI does from their size and members.
ffi_type* variant_ffi_type() {
    // libffi walks this list up to the nullptr. Three 8-byte words cover the 24 bytes of a 64-bit
    // VARIANT. The storage is static because the descriptor returned here is still read when the
    // call is made.
    static ffi_type* elements[] = {&ffi_type_uint64, &ffi_type_uint64, &ffi_type_uint64, nullptr};
    static ffi_type t = {sizeof(VARIANT), alignof(VARIANT), FFI_TYPE_STRUCT, elements};
    return &t;
}
ffi_type* decimal_ffi_type() {
    static ffi_type* elements[] = {&ffi_type_uint64, &ffi_type_uint64, nullptr};
    static ffi_type t = {sizeof(DECIMAL), alignof(DECIMAL), FFI_TYPE_STRUCT, elements};
    return &t;
}

// Doubles as the test for a supported type: nullptr makes the callers refuse the parameter or take
// another path. The signed and unsigned entries matter, since libffi widens small integers
// according to them.
ffi_type* ffi_type_of(VARTYPE vt) {
    switch (vt) {
    case VT_I1: return &ffi_type_sint8;
    case VT_UI1: return &ffi_type_uint8;
    case VT_I2: case VT_BOOL: return &ffi_type_sint16;
    case VT_UI2: return &ffi_type_uint16;
    case VT_I4: case VT_INT: case VT_ERROR: case VT_HRESULT: return &ffi_type_sint32;
    case VT_UI4: case VT_UINT: return &ffi_type_uint32;
    case VT_I8: case VT_CY: return &ffi_type_sint64;
    case VT_UI8: return &ffi_type_uint64;
    case VT_R4: return &ffi_type_float;
    case VT_R8: case VT_DATE: return &ffi_type_double;
    case VT_VARIANT: return variant_ffi_type();
    case VT_DECIMAL: return decimal_ffi_type();
    case VT_BSTR: case VT_UNKNOWN: case VT_DISPATCH: case VT_PTR: case VT_SAFEARRAY: case VT_USERDEFINED:
        return &ffi_type_pointer;
    default: return nullptr;
    }
}

// The argument value of one parameter, kept until the call returns.
struct Slot {
    // Starts as VT_EMPTY, so clearing it in the destructor is harmless when the argument was only
    // borrowed from the caller.
    VARIANT owned;        // a coerced copy the slot frees
    VARIANT* target = nullptr;  // what a pointer parameter points at
    void* pointer = nullptr;    // pointer-sized arguments
    IUnknown* queried = nullptr;  // an interface obtained for the call
    // Address of the argument, not the argument itself. For pointer-sized arguments it is the
    // address of the pointer field of this same slot, so a slot must not move once it is bound;
    // copying is deleted for that reason too.
    void* value = nullptr;      // what libffi reads
    Slot() { VariantInit(&owned); }
    ~Slot() {
        VariantClear(&owned);
        if (queried) queried->Release();
    }
    Slot(const Slot&) = delete;
    Slot& operator=(const Slot&) = delete;
};

// Where a VARIANT of type vt keeps its value.
void* value_of(VARIANT* v, VARTYPE vt) {
    // A DECIMAL overlays the VARIANT from its first byte, while the other values share one union
    // behind the type header. An address taken from llVal therefore also serves an lVal, a dblVal
    // or a bstrVal.
    return vt == VT_DECIMAL ? static_cast<void*>(&v->decVal) : static_cast<void*>(&v->llVal);
}

// Searches the type's own functions first, then follows its first implemented interface as long as
// that lives in the same library. Property get and put can share one memid, so a match on the id
// alone is not enough and the search goes on until the kind fits too.
const Func* find_func(const Library& lib, const TypeInfoData& type, MEMBERID memid, WORD flags, bool* id_seen) {
    const TypeInfoData* t = &type;
    // The limit of 16 types ends the walk even if the inheritance chain loops back on itself.
    for (int depth = 0; t && depth < 16; ++depth) {
        for (auto& f : t->funcs) {
            if (f.memid != memid) continue;
            *id_seen = true;
            if (f.invkind & flags) return &f;
        }
        t = (!t->impls.empty() && t->impls[0].kind == kRefLocal) ? &lib.types[t->impls[0].index] : nullptr;
    }
    return nullptr;
}

// Coerces the argument src to the parameter p into slot; DISP_E_* on a
// mismatch.
HRESULT bind(const Library& lib, const Param& p, VARIANT* src, Slot* slot) {
    const Type& t = p.type;
    VARIANT* deref = src;
    // Scripting callers often pass a variable as a reference to a VARIANT. The coercions below
    // work on the inner value, while src is kept because the pointer cases need to know how the
    // argument was passed.
    if (src && src->vt == (VT_BYREF | VT_VARIANT)) deref = src->pvarVal;
    if (!deref) return DISP_E_TYPEMISMATCH;

    if (t.vt == VT_PTR) {
        const Type& in = t.inner[0];
        if (in.vt == VT_VARIANT) {
            // A VARIANT* takes the caller's variant itself: by reference
            // when given so, else the argument in the array.
            slot->pointer = src->vt == (VT_BYREF | VT_VARIANT) ? static_cast<void*>(src->pvarVal)
                                                                : static_cast<void*>(src);
        } else if (src->vt == (VT_BYREF | in.vt)) {
            // The types match exactly, so the method gets the caller's own storage and anything it
            // writes lands there. No conversion is possible here: VT_BYREF|VT_I4 suits a pointer
            // to VT_I4 but not one to VT_I2.
            slot->pointer = src->byref;
        } else if (!(p.flags & PARAMFLAG_FOUT) && ffi_type_of(in.vt) && in.vt != VT_PTR &&
                   in.vt != VT_USERDEFINED && in.vt != VT_SAFEARRAY) {
            // An [in] pointer to a value: the value, coerced, by address.
            HRESULT hr = VariantChangeType(&slot->owned, deref, 0, in.vt);
            if (FAILED(hr)) return hr;
            slot->pointer = value_of(&slot->owned, in.vt);
        } else {
            return DISP_E_TYPEMISMATCH;
        }
        if (!slot->pointer) return DISP_E_TYPEMISMATCH;
        // libffi wants the address of each argument, and the argument here is itself a pointer,
        // hence the extra level.
        slot->value = &slot->pointer;
        return S_OK;
    }
    if (t.vt == VT_VARIANT) {
        // A deep copy, so the method works on its own string or array and the slot frees it
        // afterwards.
        HRESULT hr = VariantCopy(&slot->owned, deref);
        if (FAILED(hr)) return hr;
        slot->value = &slot->owned;
        return S_OK;
    }
    if (t.vt == VT_SAFEARRAY) {
        // Element types have to agree exactly, as arrays are not converted: for VT_I4 elements
        // this is 0x2000 | 3 = 0x2003. The array is lent to the method without a copy, and the
        // slot does not free it.
        VARTYPE want = VARTYPE(VT_ARRAY | t.inner[0].vt);
        if (deref->vt == want) slot->pointer = deref->parray;
        else if (deref->vt == (VT_BYREF | want)) slot->pointer = *deref->pparray;
        else return DISP_E_TYPEMISMATCH;
        slot->value = &slot->pointer;
        return S_OK;
    }
    if (t.vt == VT_UNKNOWN || t.vt == VT_DISPATCH || t.vt == VT_USERDEFINED) {
        // Direct and by-reference interface pointers are treated alike. VT_EMPTY and VT_NULL leave
        // unk null, which is passed on as a null interface pointer.
        VARTYPE vt = deref->vt & ~VT_BYREF;
        IUnknown* unk = nullptr;
        if (vt == VT_UNKNOWN || vt == VT_DISPATCH)
            unk = (deref->vt & VT_BYREF) ? *deref->ppunkVal : deref->punkVal;
        else if (vt != VT_EMPTY && vt != VT_NULL)
            return DISP_E_TYPEMISMATCH;
        // A plain IUnknown parameter takes the pointer as it is, with no extra reference. For
        // others the exact interface is requested, since the method will call through that
        // interface's vtable; the reference gained is released by the slot after the call.
        if (unk && t.vt != VT_UNKNOWN) {
            const IID& iid = t.vt == VT_DISPATCH ? IID_IDispatch : lib.types[t.ref].guid;
            void* q = nullptr;
            if (FAILED(unk->QueryInterface(iid, &q)) || !q) return DISP_E_TYPEMISMATCH;
            slot->queried = static_cast<IUnknown*>(q);
            unk = slot->queried;
        }
        slot->pointer = unk;
        slot->value = &slot->pointer;
        return S_OK;
    }
    if (!ffi_type_of(t.vt)) return DISP_E_BADVARTYPE;
    // Covers numbers, strings, dates and the like. A string "42" given for a VT_I4 parameter
    // becomes the integer 42, and a BSTR made by the conversion belongs to the slot.
    HRESULT hr = VariantChangeType(&slot->owned, deref, 0, t.vt);
    if (FAILED(hr)) return hr;
    slot->value = value_of(&slot->owned, t.vt);
    return S_OK;
}

// The VARIANT type a [retval] of type t is handed back as.
VARTYPE result_type(const Library& lib, const Type& t) {
    // Interface results are tagged VT_DISPATCH only when the described type is flagged as
    // dispatchable, so the receiver knows whether it may call Invoke on the pointer.
    if (t.vt == VT_USERDEFINED)
        return (lib.types[t.ref].flags & TYPEFLAG_FDISPATCHABLE) ? VARTYPE(VT_DISPATCH) : VARTYPE(VT_UNKNOWN);
    if (t.vt == VT_SAFEARRAY) return VARTYPE(VT_ARRAY | t.inner[0].vt);
    return t.vt;
}

}  // namespace

HRESULT invoke_function(const Library& lib, const TypeInfoData& type, void* instance, MEMBERID memid, WORD flags,
                        DISPPARAMS* params, VARIANT* result, EXCEPINFO* excep, UINT* argerr) {
    if (!params || (params->cArgs && !params->rgvarg) || params->cNamedArgs > params->cArgs ||
        (params->cNamedArgs && !params->rgdispidNamedArgs))
        return E_INVALIDARG;
    bool id_seen = false;
    const Func* f = find_func(lib, type, memid, flags, &id_seen);
    if (!f) return DISP_E_MEMBERNOTFOUND;

    // Parameters the caller fills: all but the [retval] and [lcid] ones.
    std::vector<size_t> callable;
    size_t retval = SIZE_MAX;
    // For parameters (lcid, x, retval) this yields callable = {1} and retval = 2, so the first
    // positional argument goes to x and not to the locale.
    for (size_t i = 0; i < f->params.size(); ++i) {
        if (f->params[i].flags & PARAMFLAG_FRETVAL) retval = i;
        else if (!(f->params[i].flags & PARAMFLAG_FLCID)) callable.push_back(i);
    }
    const UINT positional = params->cArgs - params->cNamedArgs;
    if (params->cArgs > callable.size()) return DISP_E_BADPARAMCOUNT;

    // Which argument (index in rgvarg, reversed order) feeds each parameter.
    std::vector<int> source(f->params.size(), -1);
    // Arguments lie in reverse, with the named ones first. With cArgs = 3 and one named argument,
    // callable[0] takes rgvarg[2], callable[1] takes rgvarg[1], and rgvarg[0] is left for the
    // named one.
    for (UINT k = 0; k < positional; ++k) source[callable[k]] = int(params->cArgs - 1 - k);
    for (UINT j = 0; j < params->cNamedArgs; ++j) {
        DISPID id = params->rgdispidNamedArgs[j];
        size_t target = SIZE_MAX;
        // The new value of a property goes to the last parameter the caller fills. For an indexed
        // put (index, value), rgvarg[1] feeds the index and rgvarg[0] the value. callable cannot
        // be empty here, because the count check above already demanded room for this argument.
        if (id == DISPID_PROPERTYPUT && (f->invkind & (INVOKE_PROPERTYPUT | INVOKE_PROPERTYPUTREF)))
            target = callable.back();
        else if (id >= 0 && size_t(id) < f->params.size() && int(id) != int(retval))
            target = size_t(id);
        // Catches an id that names no usable parameter as well as a parameter that already has an
        // argument, whether positional or named.
        if (target == SIZE_MAX || source[target] != -1) {
            if (argerr) *argerr = j;
            return DISP_E_PARAMNOTFOUND;
        }
        source[target] = int(j);
    }

    // Sized once and never grown, because values will hold addresses that point into these slots.
    std::vector<Slot> slots(f->params.size());
    // The instance pointer goes first, as the hidden this argument of a COM method. Parameter i
    // thus sits at index i + 1 in both lists, which must stay the same length and order.
    std::vector<ffi_type*> types{&ffi_type_pointer};
    std::vector<void*> values{&instance};
    // Declared outside the loop because a VARIANT* parameter may be bound to its address, which
    // has to stay valid until the method returns.
    VARIANT missing;
    VariantInit(&missing);
    missing.vt = VT_ERROR;
    missing.scode = DISP_E_PARAMNOTFOUND;
    VARIANT retval_store;
    VariantInit(&retval_store);

    for (size_t i = 0; i < f->params.size(); ++i) {
        const Param& p = f->params[i];
        Slot& slot = slots[i];
        ffi_type* ft = ffi_type_of(p.type.vt);
        if (!ft) return DISP_E_BADVARTYPE;
        if (i == retval) {
            // Written by the method, handed back in pVarResult.
            slot.pointer = p.type.inner[0].vt == VT_VARIANT ? static_cast<void*>(&retval_store)
                                                            : value_of(&retval_store, p.type.inner[0].vt);
            slot.value = &slot.pointer;
        } else if (p.flags & PARAMFLAG_FLCID) {
            slot.owned.vt = VT_I4;
            slot.owned.lVal = 0;
            slot.value = &slot.owned.lVal;
        } else if (source[i] < 0) {
            if (!(p.flags & PARAMFLAG_FOPT)) return DISP_E_BADPARAMCOUNT;
            // An omitted optional argument: a VARIANT holding
            // DISP_E_PARAMNOTFOUND, as a caller leaving it out would pass.
            HRESULT hr = bind(lib, p, &missing, &slot);
            // A parameter whose type cannot carry the marker, such as a number or an interface
            // pointer, receives zero or null instead. The VARIANT is zeroed whole, so a read of
            // any width from it yields zero.
            if (FAILED(hr)) {
                slot.owned = VARIANT{};
                slot.pointer = nullptr;
                slot.value = p.type.vt == VT_VARIANT ? static_cast<void*>(&slot.owned)
                                                     : static_cast<void*>(&slot.owned.llVal);
            }
        } else {
            HRESULT hr = bind(lib, p, &params->rgvarg[source[i]], &slot);
            if (FAILED(hr)) {
                if (argerr) *argerr = UINT(source[i]);
                return hr;
            }
        }
        types.push_back(ft);
        values.push_back(slot.value);
    }

    ffi_cif cif;
    if (ffi_prep_cif(&cif, FFI_DEFAULT_ABI, unsigned(types.size()), &ffi_type_sint32, types.data()) != FFI_OK)
        return DISP_E_BADVARTYPE;
    // A COM object begins with the pointer to its vtable, and vtable_index picks the entry within
    // it.
    void** vtable = *static_cast<void***>(instance);
    ffi_arg rc = 0;
    ffi_call(&cif, FFI_FN(vtable[f->vtable_index]), &rc, values.data());
    // libffi returns small integers in a register-wide ffi_arg. Cutting it to 32 bits restores the
    // HRESULT with its sign, which the FAILED test relies on.
    const HRESULT hr = HRESULT(int32_t(rc));

    if (retval != SIZE_MAX) {
        // The method wrote only the bare value, so the type tag is added here. A VARIANT result is
        // left alone because the method has set its type itself.
        VARTYPE vt = result_type(lib, f->params[retval].type.inner[0]);
        // A DECIMAL's first bytes are the VARIANT's type: set after the call.
        if (f->params[retval].type.inner[0].vt != VT_VARIANT) retval_store.vt = vt;
        if (SUCCEEDED(hr) && result) {
            VariantClear(result);
            *result = retval_store;
        } else if (SUCCEEDED(hr)) {
            // The caller wants no result, so a returned string or interface is freed here.
            VariantClear(&retval_store);
        }
    }
    // The method's own failure code travels in scode, while the return value only says that the
    // method failed. Errors found before the call are returned directly, so the two can be told
    // apart.
    if (FAILED(hr)) {
        if (excep) {
            std::memset(excep, 0, sizeof *excep);
            excep->scode = hr;
            excep->bstrSource = SysAllocStringLen(type.name.data(), UINT(type.name.size()));
        }
        return DISP_E_EXCEPTION;
    }
    return S_OK;
}

}  // namespace platform::typelib

HRESULT WINAPI DispGetIDsOfNames(ITypeInfo* ptinfo, OLECHAR** rgszNames, UINT cNames, DISPID* rgdispid) {
    if (!ptinfo) return E_INVALIDARG;
    return ptinfo->GetIDsOfNames(rgszNames, cNames, rgdispid);
}

HRESULT WINAPI DispInvoke(void* _this, ITypeInfo* ptinfo, DISPID dispidMember, WORD wFlags, DISPPARAMS* pparams,
                          VARIANT* pvarResult, EXCEPINFO* pexcepinfo, UINT* puArgErr) {
    if (!ptinfo) return E_INVALIDARG;
    return ptinfo->Invoke(_this, dispidMember, wFlags, pparams, pvarResult, pexcepinfo, puArgErr);
}

namespace {

// CreateStdDispatch's object: its own IUnknown (the inner one when
// aggregated) and an IDispatch answering from the type info.
class StdDispatch final : public IDispatch {
public:
    // The outer object is stored without a reference, since it owns this one and a counted pointer
    // back would keep both alive forever. object_ is not counted either, so the caller has to keep
    // it valid for as long as this object is used; only the type info is held.
    StdDispatch(IUnknown* outer, void* object, ITypeInfo* info)
        : outer_(outer ? outer : &inner_), object_(object), info_(info) {
        inner_.self = this;
        info_->AddRef();
    }
    IUnknown* inner() { return &inner_; }

    // Identity and lifetime belong to the controlling object. Without an aggregator outer_ is
    // inner_, and these three calls end up there.
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override {
        return outer_->QueryInterface(riid, ppv);
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return outer_->AddRef(); }
    ULONG STDMETHODCALLTYPE Release() override { return outer_->Release(); }
    HRESULT STDMETHODCALLTYPE GetTypeInfoCount(UINT* count) override {
        if (!count) return E_INVALIDARG;
        *count = 1;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetTypeInfo(UINT index, LCID, ITypeInfo** out) override {
        if (!out) return E_INVALIDARG;
        *out = nullptr;
        if (index != 0) return DISP_E_BADINDEX;
        info_->AddRef();
        *out = info_;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetIDsOfNames(REFIID riid, LPOLESTR* names, UINT count, LCID,
                                            DISPID* ids) override {
        if (riid != IID_NULL) return DISP_E_UNKNOWNINTERFACE;
        return DispGetIDsOfNames(info_, names, count, ids);
    }
    HRESULT STDMETHODCALLTYPE Invoke(DISPID id, REFIID riid, LCID, WORD flags, DISPPARAMS* params, VARIANT* result,
                                     EXCEPINFO* excep, UINT* argerr) override {
        if (riid != IID_NULL) return DISP_E_UNKNOWNINTERFACE;
        return DispInvoke(object_, info_, id, flags, params, result, excep, argerr);
    }

private:
    // Holds the count that decides when the whole object dies. It must not delegate to outer_: an
    // aggregator asks here for IDispatch, and passing the question back would go round in circles.
    struct Inner final : IUnknown {
        StdDispatch* self = nullptr;
        std::atomic<ULONG> refs{1};
        HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override {
            if (!ppv) return E_POINTER;
            if (riid == IID_IUnknown) {
                *ppv = static_cast<IUnknown*>(this);
                AddRef();
                return S_OK;
            }
            if (riid == IID_IDispatch) {
                *ppv = static_cast<IDispatch*>(self);
                // Counted through self, so under aggregation the reference lands on the outer
                // object, whereas the IUnknown branch counts on this inner one.
                self->AddRef();
                return S_OK;
            }
            *ppv = nullptr;
            return E_NOINTERFACE;
        }
        ULONG STDMETHODCALLTYPE AddRef() override { return ++refs; }
        ULONG STDMETHODCALLTYPE Release() override {
            // The new count is kept in a local because deleting self destroys this member along
            // with refs.
            ULONG n = --refs;
            if (n == 0) delete self;
            return n;
        }
    };
    ~StdDispatch() { info_->Release(); }
    Inner inner_;
    IUnknown* outer_;
    void* object_;
    ITypeInfo* info_;
};

}  // namespace

// The object starts with a count of one, and that reference passes to the caller. The pointer
// returned is the inner IUnknown, so an aggregator can own it and others query it for IDispatch.
// On failure the output is null, provided ppunkStdDisp itself was given.
HRESULT WINAPI CreateStdDispatch(IUnknown* punkOuter, void* pvThis, ITypeInfo* ptinfo, IUnknown** ppunkStdDisp) {
    if (!ppunkStdDisp) return E_INVALIDARG;
    *ppunkStdDisp = nullptr;
    if (!pvThis || !ptinfo) return E_INVALIDARG;
    auto* obj = new (std::nothrow) StdDispatch(punkOuter, pvThis, ptinfo);
    if (!obj) return E_OUTOFMEMORY;
    *ppunkStdDisp = obj->inner();
    return S_OK;
}
