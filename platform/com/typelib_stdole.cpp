// The OLE Automation standard library (stdole2.tlb), which every library
// here imports: the system's own copy, as oleaut32 carries it, holding the
// two interfaces every automation interface derives from, so that a client
// walks a library's interfaces down to IUnknown.
#include "typelib_model.h"

namespace platform::typelib {

// {00020430-0000-0000-C000-000000000046}
const GUID kLibidStdOle = {0x00020430, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};

namespace {

// Leaves the nested list empty, so it suits only types that a VARTYPE describes alone. A pointer
// needs its target in that list and goes through pointer_to instead.
Type of(VARTYPE vt) { return Type{vt, 0, {}}; }
// Nests the target type, so calls stack: pointer_to(any) below gives VT_PTR to VT_PTR to VT_VOID,
// a void** in C terms.
Type pointer_to(Type t) { return Type{VT_PTR, 0, {std::move(t)}}; }

// The slot is an index into the vtable, not a byte offset. Both it and the memid are given by
// hand, so adding or moving a method means renumbering the ones after it.
Func method(const wchar_t* name, int32_t memid, uint16_t slot, VARTYPE result, std::vector<Param> params = {}) {
    Func f;
    f.memid = memid;
    f.name = name;
    f.vtable_index = slot;
    f.result = of(result);
    f.params = std::move(params);
    return f;
}
Param in(const wchar_t* name, Type t) { return Param{name, std::move(t), PARAMFLAG_FIN}; }
Param out(const wchar_t* name, Type t) { return Param{name, std::move(t), PARAMFLAG_FOUT}; }

}  // namespace

Library standard_library() {
    Library lib;
    lib.guid = kLibidStdOle;
    lib.name = L"stdole";
    lib.doc = L"OLE Automation";
    lib.major = 2;
    lib.minor = 0;

    TypeInfoData unknown;
    unknown.kind = TKIND_INTERFACE;
    unknown.guid = IID_IUnknown;
    unknown.name = L"IUnknown";
    unknown.flags = TYPEFLAG_FHIDDEN;
    unknown.vtable_size = 3;
    // Interface ids, name arrays and the DISPPARAMS and EXCEPINFO arguments are all described as
    // void*, so the library needs no type entries for those structures.
    const Type any = pointer_to(of(VT_VOID));
    unknown.funcs = {method(L"QueryInterface", 0x60000000, 0, VT_HRESULT,
                            {in(L"riid", any), out(L"ppvObj", pointer_to(any))}),
                     method(L"AddRef", 0x60000001, 1, VT_UI4), method(L"Release", 0x60000002, 2, VT_UI4)};

    TypeInfoData dispatch;
    dispatch.kind = TKIND_INTERFACE;
    dispatch.guid = IID_IDispatch;
    dispatch.name = L"IDispatch";
    dispatch.flags = TYPEFLAG_FRESTRICTED;
    // Counts the inherited slots too: three from IUnknown plus four of its own, which therefore
    // start at slot 3.
    dispatch.vtable_size = 7;
    dispatch.impls = {Impl{kRefLocal, 0, 0}};
    // The memids restart at 0x60010000 while the slots carry on from the base, so Invoke has low
    // word 3 but slot 6.
    dispatch.funcs = {
        method(L"GetTypeInfoCount", 0x60010000, 3, VT_HRESULT, {out(L"pctinfo", pointer_to(of(VT_UINT)))}),
        method(L"GetTypeInfo", 0x60010001, 4, VT_HRESULT,
               {in(L"itinfo", of(VT_UINT)), in(L"lcid", of(VT_UI4)), out(L"pptinfo", pointer_to(any))}),
        method(L"GetIDsOfNames", 0x60010002, 5, VT_HRESULT,
               {in(L"riid", any), in(L"rgszNames", any), in(L"cNames", of(VT_UINT)), in(L"lcid", of(VT_UI4)),
                out(L"rgdispid", pointer_to(of(VT_I4)))}),
        method(L"Invoke", 0x60010003, 6, VT_HRESULT,
               {in(L"dispidMember", of(VT_I4)), in(L"riid", any), in(L"lcid", of(VT_UI4)),
                in(L"wFlags", of(VT_UI2)), in(L"pdispparams", any), out(L"pvarResult", pointer_to(of(VT_VARIANT))),
                out(L"pexcepinfo", any), out(L"puArgErr", pointer_to(of(VT_UINT)))})};

    // IUnknown must stay first: the base reference in dispatch.impls is local and uses zeros,
    // matching index 0 here.
    lib.types = {std::move(unknown), std::move(dispatch)};
    return lib;
}

}  // namespace platform::typelib
