// ITypeLib and ITypeInfo over a loaded library, loading from files and
// modules, and registration under TypeLib\{LIBID} and Interface\{IID}.
#include <platform/files.h>
#include <platform/modules.h>
#include <platform/objbase.h>
#include <platform/registry.h>
#include <platform/strings.h>
#include <platform/typelib.h>

#include <atomic>
#include <cstring>
#include <cwchar>
#include <cwctype>
#include <map>
#include <memory>
#include <mutex>
#include <tuple>
#include <new>

#include "registry_db.h"
#include "rpc_internal.h"
#include "version_record.h"
#include "typelib_model.h"

extern "C" {
const IID IID_ITypeInfo = {0x00020401, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
const IID IID_ITypeLib = {0x00020402, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
}

namespace platform::typelib {

// The type-library marshaller's class, written for oleautomation interfaces.
const CLSID CLSID_PSOAInterface = {0x00020424, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};

namespace {

// Reference numbers of imported types carry this bit.
constexpr HREFTYPE kImportedRef = 0x40000000u;

// Compares without regard to case, one wchar_t at a time through towlower. The lengths are
// compared first, so "Item" does not match "Items". A null b matches nothing, not even an empty
// name.
bool same_name(const std::wstring& a, LPCOLESTR b) {
    if (!b) return false;
    size_t n = std::wcslen(b);
    if (n != a.size()) return false;
    for (size_t i = 0; i < n; ++i)
        if (std::towlower(a[i]) != std::towlower(b[i])) return false;
    return true;
}

// Copies by length rather than up to a terminator. The caller owns the result and frees it with
// SysFreeString. An empty string yields an empty BSTR and not null, so callers that want null for
// "no text" test for it first.
BSTR bstr(const std::wstring& s) { return SysAllocStringLen(s.data(), UINT(s.size())); }

// A GUID in braces takes 38 characters plus the terminator, so 40 is enough. The result serves as
// a registry key name and as part of a map key.
std::wstring text_of(REFGUID g) {
    WCHAR text[40];
    StringFromGUID2(g, text, 40);
    return text;
}

// Deep copy of a type into caller-owned descriptions: the TYPEDESC chain
// lives in one block that ReleaseFuncDesc frees with the FUNCDESC.
size_t typedesc_count(const Type& t) { return 1 + (t.inner.empty() ? 0 : typedesc_count(t.inner[0])); }

// spare is a cursor shared by the types of one function: each wrapped level takes the next free
// slot and moves it on. The outermost TYPEDESC is supplied by the caller, so a pointer to a
// pointer to a record counts as 3 in typedesc_count but takes only 2 slots here.
void fill_typedesc(const Type& t, TYPEDESC* d, TYPEDESC** spare) {
    d->vt = t.vt;
    d->lptdesc = nullptr;
    // hreftype and lptdesc share storage in a TYPEDESC. The pointer is therefore cleared before
    // this test and not after it, or the reference number would be wiped.
    if (t.vt == VT_USERDEFINED) {
        d->hreftype = t.ref;
    } else if (!t.inner.empty()) {
        TYPEDESC* inner = (*spare)++;
        d->lptdesc = inner;
        fill_typedesc(t.inner[0], inner, spare);
    }
}

class TypeLibObject;

// A view of one type: it holds the library pointer and an index, and reads through data() on each
// call instead of keeping a copy. Its reference count is the library's own, so holding any type
// info keeps the whole library and its sibling type infos alive.
class TypeInfoObject final : public ITypeInfo {
public:
    TypeInfoObject(TypeLibObject* lib, UINT index);
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override {
        if (!ppv) return E_POINTER;
        if (riid == IID_IUnknown || riid == IID_ITypeInfo) {
            *ppv = static_cast<ITypeInfo*>(this);
            AddRef();
            return S_OK;
        }
        *ppv = nullptr;
        return E_NOINTERFACE;
    }
    ULONG STDMETHODCALLTYPE AddRef() override;
    ULONG STDMETHODCALLTYPE Release() override;

    // The TYPEATTR is a separate allocation holding plain values. It must go back through
    // ReleaseTypeAttr, whose delete matches the new here.
    HRESULT STDMETHODCALLTYPE GetTypeAttr(TYPEATTR** out) override {
        if (!out) return E_INVALIDARG;
        auto* a = new (std::nothrow) TYPEATTR{};
        if (!a) return E_OUTOFMEMORY;
        const auto& t = data();
        a->guid = t.guid;
        a->lcid = lcid();
        a->memidConstructor = MEMBERID_NIL;
        a->memidDestructor = MEMBERID_NIL;
        a->typekind = t.kind;
        a->cFuncs = WORD(t.funcs.size());
        a->cImplTypes = WORD(t.impls.size());
        // The model counts vtable slots while callers expect bytes: an interface with two methods
        // on top of IUnknown has 5 slots, which is 40 bytes with 8-byte pointers. A coclass has no
        // vtable of its own and reports 0.
        a->cbSizeVft = t.kind == TKIND_COCLASS ? 0 : WORD(t.vtable_size * sizeof(void*));
        const bool data_kind = t.kind == TKIND_RECORD || t.kind == TKIND_ENUM;
        a->cVars = WORD(t.vars.size());
        // Records and enumerations report the size and alignment stored in the library. An
        // instance of any other kind is handled through a pointer, so it reports the size and
        // alignment of one.
        a->cbSizeInstance = data_kind ? t.size : sizeof(void*);
        a->cbAlignment = WORD(data_kind ? t.align : alignof(void*));
        a->wTypeFlags = t.flags;
        a->wMajorVerNum = t.major;
        a->wMinorVerNum = t.minor;
        *out = a;
        return S_OK;
    }
    void STDMETHODCALLTYPE ReleaseTypeAttr(TYPEATTR* a) override { delete a; }
    HRESULT STDMETHODCALLTYPE GetTypeComp(ITypeComp** out) override {
        if (out) *out = nullptr;
        return E_NOTIMPL;
    }
    // Builds the description in two passes: count the TYPEDESCs needed, then allocate once and
    // fill. Nothing in the result points into the library, so it can be read until
    // ReleaseFuncDesc, whatever happens to the type info.
    HRESULT STDMETHODCALLTYPE GetFuncDesc(UINT index, FUNCDESC** out) override {
        if (!out) return E_INVALIDARG;
        *out = nullptr;
        const auto& t = data();
        if (index >= t.funcs.size()) return TYPE_E_ELEMENTNOTFOUND;
        const Func& f = t.funcs[index];
        // The count includes the outermost TYPEDESC of each type, though that one sits inside its
        // ELEMDESC, so the block has slack. A plain result and one pointer parameter count 1 + 2 =
        // 3, of which fill_typedesc takes 1.
        size_t descs = typedesc_count(f.result);
        for (auto& p : f.params) descs += typedesc_count(p.type);
        // One block: the FUNCDESC, its ELEMDESCs, then every inner TYPEDESC.
        size_t bytes = sizeof(FUNCDESC) + f.params.size() * sizeof(ELEMDESC) + descs * sizeof(TYPEDESC);
        // Raw memory from ::operator new, so ReleaseFuncDesc must free it with ::operator delete
        // on the same address. The parameter array and the inner TYPEDESCs are parts of this block
        // and must not be freed separately.
        auto* block = static_cast<unsigned char*>(::operator new(bytes, std::nothrow));
        if (!block) return E_OUTOFMEMORY;
        // Fields not assigned below stay zero or null, and cParamsOpt needs the zero because the
        // parameter loop counts it up.
        std::memset(block, 0, bytes);
        auto* fd = reinterpret_cast<FUNCDESC*>(block);
        auto* params = reinterpret_cast<ELEMDESC*>(block + sizeof(FUNCDESC));
        auto* spare = reinterpret_cast<TYPEDESC*>(block + sizeof(FUNCDESC) + f.params.size() * sizeof(ELEMDESC));
        fd->memid = f.memid;
        fd->funckind = FUNC_PUREVIRTUAL;
        fd->invkind = INVOKEKIND(f.invkind);
        fd->callconv = CC_STDCALL;
        fd->cParams = SHORT(f.params.size());
        // The slot number becomes a byte offset into the vtable: slot 7 is offset 56 with 8-byte
        // pointers.
        fd->oVft = SHORT(f.vtable_index * sizeof(void*));
        fd->lprgelemdescParam = f.params.empty() ? nullptr : params;
        fill_typedesc(f.result, &fd->elemdescFunc.tdesc, &spare);
        for (size_t i = 0; i < f.params.size(); ++i) {
            fill_typedesc(f.params[i].type, &params[i].tdesc, &spare);
            params[i].paramdesc.wParamFlags = f.params[i].flags;
            if (f.params[i].flags & PARAMFLAG_FOPT) ++fd->cParamsOpt;
        }
        *out = fd;
        return S_OK;
    }
    void STDMETHODCALLTYPE ReleaseFuncDesc(FUNCDESC* fd) override { ::operator delete(fd); }
    HRESULT STDMETHODCALLTYPE GetVarDesc(UINT, void** out) override {
        if (out) *out = nullptr;
        return TYPE_E_ELEMENTNOTFOUND;
    }
    void STDMETHODCALLTYPE ReleaseVarDesc(void*) override {}
    // The first function with this memid is used, so where several functions share one, as
    // property accessors may, the names are those of the earliest in the list. The function's name
    // comes first, then its parameters in order, up to max. The caller frees each string.
    HRESULT STDMETHODCALLTYPE GetNames(MEMBERID memid, BSTR* names, UINT max, UINT* count) override {
        if (!names || !count) return E_INVALIDARG;
        *count = 0;
        for (auto& f : data().funcs) {
            if (f.memid != memid) continue;
            // With no room for names, the answer still tells whether the member exists: S_OK and a
            // count of 0 if it does, TYPE_E_ELEMENTNOTFOUND if it doesn't.
            if (max == 0) return S_OK;
            names[(*count)++] = bstr(f.name);
            for (auto& p : f.params) {
                // Tested before each write, so the array is not overrun: max 2 on a function of
                // three parameters gives its name and the first parameter, and a count of 2.
                if (*count >= max) break;
                names[(*count)++] = bstr(p.name);
            }
            return S_OK;
        }
        return TYPE_E_ELEMENTNOTFOUND;
    }
    // The top two bits tell the kinds of reference apart, and GetRefTypeInfo undoes the coding.
    // Local type 5 gives 5, external 2 gives 0x40000002, and IDispatch gives 0x80000002. A change
    // to the values here must be made there too.
    HRESULT STDMETHODCALLTYPE GetRefTypeOfImplType(UINT index, HREFTYPE* out) override {
        if (!out) return E_INVALIDARG;
        const auto& t = data();
        if (index >= t.impls.size()) return TYPE_E_ELEMENTNOTFOUND;
        // Local types by their index; IUnknown and IDispatch past them.
        const Impl& im = t.impls[index];
        *out = im.kind == kRefLocal      ? im.index
               : im.kind == kRefImported ? kImportedRef | im.index
                                         : 0x80000000u | im.kind;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetImplTypeFlags(UINT index, INT* out) override {
        if (!out) return E_INVALIDARG;
        const auto& t = data();
        if (index >= t.impls.size()) return TYPE_E_ELEMENTNOTFOUND;
        *out = t.kind == TKIND_COCLASS ? t.impls[index].flags : 0;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetIDsOfNames(LPOLESTR* names, UINT count, MEMBERID* ids) override;
    HRESULT STDMETHODCALLTYPE Invoke(PVOID instance, MEMBERID memid, WORD flags, DISPPARAMS* params,
                                     VARIANT* result, EXCEPINFO* excep, UINT* argerr) override;
    // MEMBERID_NIL asks about the type itself, any other value about the first function with that
    // memid. Each out parameter may be null if the caller doesn't want it.
    HRESULT STDMETHODCALLTYPE GetDocumentation(MEMBERID memid, BSTR* name, BSTR* doc, DWORD* context,
                                               BSTR* helpfile) override {
        const auto& t = data();
        const std::wstring* n = nullptr;
        const std::wstring* d = nullptr;
        if (memid == MEMBERID_NIL) {
            n = &t.name;
            d = &t.doc;
        } else {
            for (auto& f : t.funcs)
                if (f.memid == memid) {
                    n = &f.name;
                    d = &f.doc;
                    break;
                }
            if (!n) return TYPE_E_ELEMENTNOTFOUND;
        }
        if (name) *name = bstr(*n);
        if (doc) *doc = d->empty() ? nullptr : bstr(*d);
        if (context) *context = 0;
        if (helpfile) *helpfile = nullptr;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetDllEntry(MEMBERID, INVOKEKIND, BSTR*, BSTR*, WORD*) override {
        return TYPE_E_ELEMENTNOTFOUND;
    }
    HRESULT STDMETHODCALLTYPE GetRefTypeInfo(HREFTYPE ref, ITypeInfo** out) override;
    HRESULT STDMETHODCALLTYPE AddressOfMember(MEMBERID, INVOKEKIND, PVOID* ppv) override {
        if (ppv) *ppv = nullptr;
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE CreateInstance(IUnknown*, REFIID, PVOID* ppv) override {
        if (ppv) *ppv = nullptr;
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE GetMops(MEMBERID, BSTR* out) override {
        if (out) *out = nullptr;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetContainingTypeLib(ITypeLib** lib, UINT* index) override;

    const TypeInfoData& data() const;
    LCID lcid() const;
    const Library& library() const;

private:
    TypeLibObject* lib_;  // the library holds its type infos; each keeps it alive
    UINT index_;
};

// Owns the library data and one TypeInfoObject per type, with infos_[i] describing lib_.types[i].
// The two lists are indexed alike, so types must not be added, removed or reordered once the
// object is built.
class TypeLibObject final : public ITypeLib {
public:
    explicit TypeLibObject(Library lib) : lib_(std::move(lib)) {
        // Handing out this before construction ends is harmless because the TypeInfoObject
        // constructor only stores the pointer; the library is first read in later calls.
        for (UINT i = 0; i < lib_.types.size(); ++i) infos_.emplace_back(new TypeInfoObject(this, i));
    }
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override {
        if (!ppv) return E_POINTER;
        if (riid == IID_IUnknown || riid == IID_ITypeLib) {
            *ppv = static_cast<ITypeLib*>(this);
            AddRef();
            return S_OK;
        }
        *ppv = nullptr;
        return E_NOINTERFACE;
    }
    // One count for the library and its type infos together.
    ULONG STDMETHODCALLTYPE AddRef() override { return ++refs_; }
    // The last release may come through a type info, and the delete then destroys that type info
    // as well, since infos_ owns it. The count is returned from a local because no member can be
    // read after the delete.
    ULONG STDMETHODCALLTYPE Release() override {
        ULONG n = --refs_;
        if (n == 0) delete this;
        return n;
    }
    UINT STDMETHODCALLTYPE GetTypeInfoCount() override { return UINT(lib_.types.size()); }
    // The pointer comes from infos_, which keeps ownership. The AddRef is on the library, the
    // count the caller's later Release on the type info will lower.
    HRESULT STDMETHODCALLTYPE GetTypeInfo(UINT index, ITypeInfo** out) override {
        if (!out) return E_INVALIDARG;
        *out = nullptr;
        if (index >= infos_.size()) return TYPE_E_ELEMENTNOTFOUND;
        *out = infos_[index].get();
        AddRef();
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetTypeInfoType(UINT index, TYPEKIND* out) override {
        if (!out) return E_INVALIDARG;
        if (index >= lib_.types.size()) return TYPE_E_ELEMENTNOTFOUND;
        *out = lib_.types[index].kind;
        return S_OK;
    }
    // Searches in library order, and the first type with the GUID wins. GetTypeInfo adds the
    // reference, so the result outlives the caller's own reference to the library.
    HRESULT STDMETHODCALLTYPE GetTypeInfoOfGuid(REFGUID guid, ITypeInfo** out) override {
        if (!out) return E_INVALIDARG;
        *out = nullptr;
        for (UINT i = 0; i < lib_.types.size(); ++i)
            if (lib_.types[i].guid == guid) return GetTypeInfo(i, out);
        return TYPE_E_ELEMENTNOTFOUND;
    }
    HRESULT STDMETHODCALLTYPE GetLibAttr(TLIBATTR** out) override {
        if (!out) return E_INVALIDARG;
        auto* a = new (std::nothrow) TLIBATTR{};
        if (!a) return E_OUTOFMEMORY;
        a->guid = lib_.guid;
        a->lcid = lib_.lcid;
        // Taken from the pointer size of the running process, not from the library's bytes.
        // register_lib chooses the win64 or win32 key by it.
        a->syskind = sizeof(void*) == 8 ? SYS_WIN64 : SYS_WIN32;
        a->wMajorVerNum = lib_.major;
        a->wMinorVerNum = lib_.minor;
        a->wLibFlags = lib_.flags;
        *out = a;
        return S_OK;
    }
    void STDMETHODCALLTYPE ReleaseTLibAttr(TLIBATTR* a) override { delete a; }
    HRESULT STDMETHODCALLTYPE GetTypeComp(ITypeComp** out) override {
        if (out) *out = nullptr;
        return E_NOTIMPL;
    }
    // Index -1 stands for the library itself; other valid indexes are passed on to that type's own
    // documentation.
    HRESULT STDMETHODCALLTYPE GetDocumentation(INT index, BSTR* name, BSTR* doc, DWORD* context,
                                               BSTR* helpfile) override {
        if (index == -1) {
            if (name) *name = bstr(lib_.name);
            // Null, not an empty string, when there is no description: register_lib falls back to
            // the library's name only if this is null.
            if (doc) *doc = lib_.doc.empty() ? nullptr : bstr(lib_.doc);
            if (context) *context = 0;
            if (helpfile) *helpfile = nullptr;
            return S_OK;
        }
        // The sign is tested before the cast, which would turn a negative index into a huge one.
        if (index < 0 || size_t(index) >= infos_.size()) return TYPE_E_ELEMENTNOTFOUND;
        return infos_[index]->GetDocumentation(MEMBERID_NIL, name, doc, context, helpfile);
    }
    // Looks through type names, then each type's functions and their parameters, and stops at the
    // first match. A name that isn't found is still S_OK, with *found left FALSE.
    HRESULT STDMETHODCALLTYPE IsName(LPOLESTR name, ULONG, BOOL* found) override {
        if (!name || !found) return E_INVALIDARG;
        *found = FALSE;
        // On a match the caller's buffer is rewritten in place, so "getitem" may come back as
        // "GetItem". This fits because same_name accepts only equal lengths, and the terminator
        // already there stays valid.
        auto hit = [&](const std::wstring& n) {
            if (!same_name(n, name)) return false;
            std::memcpy(name, n.c_str(), n.size() * sizeof(wchar_t));  // the library's spelling, as oleaut32
            *found = TRUE;
            return true;
        };
        for (auto& t : lib_.types) {
            if (hit(t.name)) return S_OK;
            for (auto& f : t.funcs) {
                if (hit(f.name)) return S_OK;
                for (auto& p : f.params)
                    if (hit(p.name)) return S_OK;
            }
        }
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE FindName(LPOLESTR, ULONG, ITypeInfo**, MEMBERID*, USHORT* found) override {
        if (found) *found = 0;
        return E_NOTIMPL;
    }

    const Library& lib() const { return lib_; }
    // Borrowed: neither a reference is added nor the index checked. GetRefTypeInfo does both
    // around its call.
    ITypeInfo* info(UINT i) { return infos_[i].get(); }

private:
    // Private, so the object can't live on the stack or be deleted from outside; Release is the
    // way it ends.
    ~TypeLibObject() = default;
    // Starts at 1, the reference of whoever creates the object. load_bytes hands that one to its
    // caller without another AddRef.
    std::atomic<ULONG> refs_{1};
    Library lib_;
    std::vector<std::unique_ptr<TypeInfoObject>> infos_;
};

// These members are defined here because they call into TypeLibObject, which is only declared
// where TypeInfoObject is defined.
TypeInfoObject::TypeInfoObject(TypeLibObject* lib, UINT index) : lib_(lib), index_(index) {}
ULONG TypeInfoObject::AddRef() { return lib_->AddRef(); }
ULONG TypeInfoObject::Release() { return lib_->Release(); }
const TypeInfoData& TypeInfoObject::data() const { return lib_->lib().types[index_]; }
LCID TypeInfoObject::lcid() const { return lib_->lib().lcid; }
const Library& TypeInfoObject::library() const { return lib_->lib(); }
// The library comes back with a reference the caller must release. The index is optional.
HRESULT TypeInfoObject::GetContainingTypeLib(ITypeLib** lib, UINT* index) {
    if (!lib) return E_INVALIDARG;
    *lib = lib_;
    lib_->AddRef();
    if (index) *index = index_;
    return S_OK;
}
// Decodes the reference numbers made by GetRefTypeOfImplType. The high bit is tested first, then
// the imported bit; a number with neither is an index into this library's types.
HRESULT TypeInfoObject::GetRefTypeInfo(HREFTYPE ref, ITypeInfo** out) {
    if (!out) return E_INVALIDARG;
    *out = nullptr;
    if (ref & 0x80000000u) {
        // IUnknown or IDispatch: the standard library's, as registered, else
        // the system's own copy of it.
        const uint32_t kind = ref & ~0x80000000u;
        if (kind != kRefIUnknown && kind != kRefIDispatch) return TYPE_E_ELEMENTNOTFOUND;
        ITypeLib* standard = nullptr;
        // Whichever way it is obtained, standard holds exactly one reference: from LoadRegTypeLib,
        // or the initial count of the new object.
        if (FAILED(LoadRegTypeLib(kLibidStdOle, 2, 0, 0, &standard))) {
            standard = new (std::nothrow) TypeLibObject(standard_library());
            if (!standard) return E_OUTOFMEMORY;
        }
        HRESULT hr = standard->GetTypeInfoOfGuid(kind == kRefIUnknown ? IID_IUnknown : IID_IDispatch, out);
        // The type info just returned has its own reference on the same count, so this release
        // doesn't destroy the library under it. If the lookup failed, this is the last reference
        // and the library goes.
        standard->Release();
        return hr;
    }
    if (ref & kImportedRef) {
        // A type of an imported library: that library as registered.
        const Library& l = lib_->lib();
        uint32_t i = ref & ~kImportedRef;
        if (i >= l.externals.size()) return TYPE_E_ELEMENTNOTFOUND;
        // The external's import index is used without a check here, so it must have been validated
        // when the library was read. The bound tested above covers only the external itself.
        const Import& im = l.imports[l.externals[i].import];
        ITypeLib* other = nullptr;
        HRESULT hr = LoadRegTypeLib(im.libid, im.major, im.minor, 0, &other);
        if (FAILED(hr)) return hr;
        hr = other->GetTypeInfoOfGuid(l.externals[i].iid, out);
        other->Release();
        return hr;
    }
    if (ref >= lib_->lib().types.size()) return TYPE_E_ELEMENTNOTFOUND;
    *out = lib_->info(ref);
    (*out)->AddRef();
    return S_OK;
}

// names[0] is the member and the rest are names of its parameters, whose ids are their positions.
// For Open(path, mode), asking for "open" and "MODE" gives Open's memid and 1.
HRESULT TypeInfoObject::GetIDsOfNames(LPOLESTR* names, UINT count, MEMBERID* ids) {
    if (!names || !ids || count == 0) return E_INVALIDARG;
    // Set before the search so that after DISP_E_UNKNOWNNAME the entries still at MEMBERID_NIL are
    // the names that weren't found.
    for (UINT i = 0; i < count; ++i) ids[i] = MEMBERID_NIL;
    // Members of base interfaces of the library are found too.
    const TypeInfoData* t = &data();
    // Starts at the type itself and moves to its base, so a derived member hides a base member of
    // the same name. The limit of 16 levels ends the walk even if bases refer to each other in a
    // circle.
    for (int depth = 0; t && depth < 16; ++depth) {
        for (auto& f : t->funcs) {
            if (!same_name(f.name, names[0])) continue;
            ids[0] = f.memid;
            HRESULT hr = S_OK;
            for (UINT i = 1; i < count; ++i) {
                for (size_t k = 0; k < f.params.size(); ++k)
                    if (same_name(f.params[k].name, names[i])) ids[i] = MEMBERID(k);
                // The error is kept but the loop goes on, so the remaining parameter names still
                // get their ids.
                if (ids[i] == MEMBERID_NIL) hr = DISP_E_UNKNOWNNAME;
            }
            return hr;
        }
        const TypeInfoData* next = nullptr;
        // Only a base within this library is followed; IUnknown, IDispatch or an imported base
        // ends the walk. The entries of a coclass are interfaces it implements, not bases, so they
        // are not searched.
        if (!t->impls.empty() && t->impls[0].kind == kRefLocal && t->kind != TKIND_COCLASS)
            next = &library().types[t->impls[0].index];
        t = next;
    }
    return DISP_E_UNKNOWNNAME;
}

}  // namespace

// Invoke through a type info of this library (typelib_dispatch.cpp).
HRESULT invoke_function(const Library& lib, const TypeInfoData& type, void* instance, MEMBERID memid, WORD flags,
                        DISPPARAMS* params, VARIANT* result, EXCEPINFO* excep, UINT* argerr);

namespace {

HRESULT TypeInfoObject::Invoke(PVOID instance, MEMBERID memid, WORD flags, DISPPARAMS* params, VARIANT* result,
                               EXCEPINFO* excep, UINT* argerr) {
    if (!instance) return E_INVALIDARG;
    // Calls are made on interfaces only; a coclass, record or enumeration has no functions to call
    // through an instance.
    if (data().kind != TKIND_INTERFACE) return TYPE_E_ELEMENTNOTFOUND;
    return invoke_function(library(), data(), instance, memid, flags, params, result, excep, argerr);
}

// --------------------------------------------------------------- loading
bool full_path(LPCOLESTR p) {
    // A leading slash or backslash, or a colon in second place, counts as full. p[0] is tested
    // before p[1] so that an empty string is not read past its terminator.
    return p[0] == L'/' || p[0] == L'\\' || (p[0] && p[1] == L':');
}

HRESULT read_file(LPCOLESTR path, std::vector<uint8_t>* out) {
    HANDLE h = CreateFileW(path, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    if (h == INVALID_HANDLE_VALUE) return TYPE_E_CANTLOADLIBRARY;
    LARGE_INTEGER size{};
    HRESULT hr = S_OK;
    // At most 64 MiB (67,108,864 bytes) is accepted, which also lets the size fit the DWORD that
    // ReadFile takes.
    if (!GetFileSizeEx(h, &size) || size.QuadPart > (64 << 20)) {
        hr = TYPE_E_INVDATAREAD;
    } else {
        out->resize(size_t(size.QuadPart));
        DWORD got = 0;
        // An empty file skips the read and succeeds with no bytes, leaving the parser to judge it.
        // A read that returns fewer bytes than the file's size is a failure.
        if (!out->empty() && (!ReadFile(h, out->data(), DWORD(out->size()), &got, nullptr) || got != out->size()))
            hr = TYPE_E_INVDATAREAD;
    }
    CloseHandle(h);
    return hr;
}

// The TYPELIB resource of a module. The module is loaded for the copy only.
HRESULT read_module(LPCOLESTR path, WORD id, std::vector<uint8_t>* out) {
    HMODULE m = LoadLibraryW(path);
    if (!m) return TYPE_E_CANTLOADLIBRARY;
    // Stands unless the copy succeeds, so a module without the resource gives the same error as
    // one that can't be loaded.
    HRESULT hr = TYPE_E_CANTLOADLIBRARY;
    if (HRSRC r = FindResourceW(m, MAKEINTRESOURCEW(id), L"TYPELIB")) {
        HGLOBAL g = LoadResource(m, r);
        auto* p = static_cast<const uint8_t*>(LockResource(g));
        DWORD n = SizeofResource(m, r);
        if (p) {
            // The resource lies inside the loaded module, so it has to be copied before
            // FreeLibrary below.
            out->assign(p, p + n);
            hr = S_OK;
        }
    }
    FreeLibrary(m);
    return hr;
}

bool is_module(const std::vector<uint8_t>& head) {
    // The four-byte mark that begins every ELF file. The size is tested first, so shorter files
    // are simply not modules.
    return head.size() >= 4 && head[0] == 0x7F && head[1] == 'E' && head[2] == 'L' && head[3] == 'F';
}

// Resource 1 is also kept in the file's ".platform_typelib" section, where
// it is read without loading the module (programs cannot be loaded).
HRESULT read_module_section(LPCOLESTR file, std::vector<uint8_t>* out) {
    std::string path;
    DWORD error = 0;
    // The section is tried first; if the path can't be resolved or the section can't be read, the
    // module is loaded and resource 1 taken from it.
    if (platform::resolve_version_file(file, &path) && platform::read_elf_section(path, ".platform_typelib", out, &error))
        return S_OK;
    return read_module(file, 1, out);
}

// The whole path is tried as a file first, and only if that fails is it read as "module\N".
// "srv.so\2", with no such file, becomes resource 2 of "srv.so".
HRESULT load(LPCOLESTR file, std::vector<uint8_t>* bytes) {
    HRESULT hr = read_file(file, bytes);
    if (SUCCEEDED(hr)) return is_module(*bytes) ? read_module_section(file, bytes) : S_OK;
    // "module\N": resource N of the module.
    std::wstring path = file;
    size_t slash = path.find_last_of(L"\\/");
    // With no separator, or nothing after it, there can be no resource number, and the error from
    // opening the file is the one reported.
    if (slash == std::wstring::npos || slash + 1 >= path.size()) return hr;
    wchar_t* end = nullptr;
    unsigned long id = std::wcstoul(path.c_str() + slash + 1, &end, 10);
    // Rejects trailing text, zero and anything over 65535, which would not fit the WORD id. For a
    // missing "dir\a.tlb" the parse stops at 'a', so the caller sees the file's error.
    if (*end || id == 0 || id > 0xFFFF) return hr;
    return read_module(path.substr(0, slash).c_str(), WORD(id), bytes);
}

// ---------------------------------------------------------- registration
struct Root {
    // One of the predefined root keys, not a handle opened here, so a Root can be copied freely
    // and needs no closing.
    HKEY key;
    std::wstring prefix;  // "" or "Software\Classes\"
};

// A null name writes the key's default value. The size is in bytes and includes the terminator, as
// REG_SZ requires.
LSTATUS set_text(const Root& root, const std::wstring& key, LPCWSTR name, const std::wstring& value) {
    return RegSetKeyValueW(root.key, (root.prefix + key).c_str(), name, REG_SZ, value.c_str(),
                           DWORD((value.size() + 1) * sizeof(wchar_t)));
}

// Reads in the classes root go through rpc::classes_string, others directly. In the direct case a
// value that doesn't fit 1024 characters with its terminator counts as absent. *out is written
// there only on success.
bool get_text(const Root& root, const std::wstring& key, LPCWSTR name, std::wstring* out) {
    if (root.key == HKEY_CLASSES_ROOT && root.prefix.empty()) return rpc::classes_string(key, name, out);
    wchar_t buf[1024];
    DWORD size = sizeof buf;
    if (RegGetValueW(root.key, (root.prefix + key).c_str(), name, RRF_RT_REG_SZ, nullptr, buf, &size) !=
        ERROR_SUCCESS)
        return false;
    *out = buf;
    return true;
}

// The parts are hexadecimal, so version 1.10 becomes "1.a". registered_path parses key names with
// %x to match.
std::wstring version_text(WORD major, WORD minor) {
    wchar_t v[32];
    swprintf(v, 32, L"%x.%x", major, minor);
    return v;
}

std::wstring folder_of(const std::wstring& path) {
    size_t slash = path.find_last_of(L"\\/");
    return slash == std::wstring::npos ? std::wstring() : path.substr(0, slash);
}

// Writes the TypeLib branch first, then an Interface key for each eligible interface. Failure in
// the first part ends the call; failure on one interface is remembered while the others are still
// written. Values already written are not taken back.
HRESULT register_lib(ITypeLib* ptlib, LPCOLESTR path, LPCOLESTR helpdir, const Root& root) {
    if (!ptlib || !path) return E_INVALIDARG;
    platform::reg::CopyBatch batch;
    TLIBATTR* attr = nullptr;
    HRESULT hr = ptlib->GetLibAttr(&attr);
    if (FAILED(hr)) return hr;
    // Copied so the attributes can be released at once, leaving no later return that has to do it.
    const TLIBATTR a = *attr;
    ptlib->ReleaseTLibAttr(attr);
    BSTR name = nullptr, doc = nullptr;
    ptlib->GetDocumentation(-1, &name, &doc, nullptr, nullptr);
    // The description is preferred, then the name, then empty text.
    std::wstring title = doc ? doc : (name ? name : L"");
    SysFreeString(name);
    SysFreeString(doc);

    const std::wstring libid = text_of(a.guid);
    const std::wstring version = version_text(a.wMajorVerNum, a.wMinorVerNum);
    const std::wstring base = L"TypeLib\\" + libid + L"\\" + version;
    wchar_t lcid[16];
    // Hexadecimal without leading zeros: 0x0409 becomes "409". registered_path builds its key the
    // same way, and the two must agree.
    swprintf(lcid, 16, L"%lx", static_cast<unsigned long>(a.lcid));
    const wchar_t* sys = a.syskind == SYS_WIN64 ? L"win64" : L"win32";
    // The writes run in order and stop at the first failure. For version 1.0 and a neutral lcid
    // the path goes under "TypeLib\{LIBID}\1.0\0\win64" in a 64-bit process. Unlike the version
    // and lcid, the flags are written in decimal.
    bool ok = set_text(root, base, nullptr, title) == ERROR_SUCCESS &&
              set_text(root, base + L"\\" + lcid + L"\\" + sys, nullptr, path) == ERROR_SUCCESS &&
              set_text(root, base + L"\\FLAGS", nullptr, std::to_wstring(a.wLibFlags & ~LIBFLAG_FHASDISKIMAGE)) ==
                  ERROR_SUCCESS &&
              set_text(root, base + L"\\HELPDIR", nullptr, helpdir ? helpdir : folder_of(path)) == ERROR_SUCCESS;
    if (!ok) return TYPE_E_REGISTRYACCESS;

    const std::wstring marshaller = text_of(CLSID_PSOAInterface);
    for (UINT i = 0, n = ptlib->GetTypeInfoCount(); i < n; ++i) {
        ITypeInfo* info = nullptr;
        if (FAILED(ptlib->GetTypeInfo(i, &info))) continue;
        TYPEATTR* ta = nullptr;
        if (SUCCEEDED(info->GetTypeAttr(&ta))) {
            // Either flag, OLE automation or dual, is enough. Interfaces without one get no entry,
            // so their existing registration isn't touched.
            if ((ta->typekind == TKIND_INTERFACE || ta->typekind == TKIND_DISPATCH) &&
                (ta->wTypeFlags & (TYPEFLAG_FOLEAUTOMATION | TYPEFLAG_FDUAL))) {
                BSTR iname = nullptr;
                info->GetDocumentation(MEMBERID_NIL, &iname, nullptr, nullptr, nullptr);
                const std::wstring key = L"Interface\\" + text_of(ta->guid);
                std::wstring existing;
                ok = set_text(root, key, nullptr, iname ? iname : L"") == ERROR_SUCCESS &&
                     set_text(root, key + L"\\TypeLib", nullptr, libid) == ERROR_SUCCESS &&
                     set_text(root, key + L"\\TypeLib", L"Version", version) == ERROR_SUCCESS;
                // A proxy/stub library registered for the interface keeps
                // serving it: the type-library marshaller is named only
                // where nothing else is.
                if (ok && !get_text(root, key + L"\\ProxyStubClsid32", nullptr, &existing))
                    ok = set_text(root, key + L"\\ProxyStubClsid32", nullptr, marshaller) == ERROR_SUCCESS &&
                         set_text(root, key + L"\\ProxyStubClsid", nullptr, marshaller) == ERROR_SUCCESS;
                SysFreeString(iname);
                // Recorded in hr because ok is set afresh for the next interface.
                if (!ok) hr = TYPE_E_REGISTRYACCESS;
            }
            info->ReleaseTypeAttr(ta);
        }
        info->Release();
    }
    return hr;
}

bool key_exists(const Root& root, const std::wstring& key) {
    HKEY k = nullptr;
    if (RegOpenKeyExW(root.key, (root.prefix + key).c_str(), 0, KEY_READ, &k) != ERROR_SUCCESS) return false;
    RegCloseKey(k);
    return true;
}

// A missing key and a key without children both give an empty list. unregister_lib relies on this
// to see when no version is left.
std::vector<std::wstring> subkeys(const Root& root, const std::wstring& key) {
    std::vector<std::wstring> out;
    HKEY k = nullptr;
    if (RegOpenKeyExW(root.key, (root.prefix + key).c_str(), 0, KEY_READ, &k) != ERROR_SUCCESS) return out;
    for (DWORD i = 0;; ++i) {
        wchar_t name[256];
        // Reset on each pass because the call replaces it with the length of the name. 256 holds
        // the longest key name, 255 characters, and its terminator.
        DWORD n = 256;
        if (RegEnumKeyExW(k, i, name, &n, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) break;
        out.emplace_back(name, n);
    }
    RegCloseKey(k);
    return out;
}

// The path of the registered library: exact major, highest minor at least
// the one asked; the lcid, its primary language, then neutral.
HRESULT registered_path(const Root& root, REFGUID libid, WORD major, WORD minor, LCID lcid, SYSKIND sys,
                        std::wstring* path, std::wstring* version_key) {
    const std::wstring lib_key = L"TypeLib\\" + text_of(libid);
    // Below any real minor version, so that minor 0 can still be chosen.
    int best_minor = -1;
    std::wstring best;
    for (auto& v : subkeys(root, lib_key)) {
        unsigned ma = 0, mi = 0;
        wchar_t tail = 0;
        // The third conversion is there to catch trailing text: "1.2" yields 2 results and is
        // taken, "1.2x" yields 3 and is skipped.
        if (swscanf(v.c_str(), L"%x.%x%lc", &ma, &mi, &tail) != 2) continue;
        // With keys 1.0, 1.2 and 1.a, a request for 1.1 drops 1.0, takes 1.2 and then replaces it
        // with 1.a, since hexadecimal a is minor 10.
        if (ma != major || mi < minor || int(mi) <= best_minor) continue;
        best_minor = int(mi);
        best = v;
    }
    if (best_minor < 0) return TYPE_E_LIBNOTREGISTERED;
    // From here only the chosen version is searched; if it has no usable path, lower versions are
    // not tried.
    const std::wstring base = lib_key + L"\\" + best + L"\\";
    // A 64-bit process also takes a library registered for win32 only.
    const wchar_t* sysnames[] = {sys == SYS_WIN32 ? L"win32" : L"win64", sys == SYS_WIN32 ? nullptr : L"win32"};
    // The low ten bits of an lcid are its primary language: 0x0409 is tried as 409, then 9, then
    // 0.
    const LCID tries[] = {lcid, LCID(lcid & 0x3FF), 0};
    // The platform is the outer loop, so a neutral win64 entry is preferred to a win32 entry in
    // the exact language.
    for (const wchar_t* sysname : sysnames) {
        if (!sysname) continue;
        for (LCID l : tries) {
            wchar_t lt[16];
            swprintf(lt, 16, L"%lx", static_cast<unsigned long>(l));
            if (get_text(root, base + lt + L"\\" + sysname, nullptr, path) && !path->empty()) {
                if (version_key) *version_key = lib_key + L"\\" + best;
                return S_OK;
            }
        }
    }
    return TYPE_E_LIBNOTREGISTERED;
}

// Works in the reverse order of registration: the path must be read and the interfaces cleaned up
// while the TypeLib key still exists, and that key is deleted last.
HRESULT unregister_lib(REFGUID libid, WORD major, WORD minor, LCID lcid, SYSKIND sys, const Root& root) {
    platform::reg::CopyBatch batch;
    std::wstring path, version_key;
    const std::wstring lib_key = L"TypeLib\\" + text_of(libid);
    const std::wstring exact = lib_key + L"\\" + version_text(major, minor);
    // The exact version must be registered; a higher minor doesn't count here.
    // PlatformRegisterTypeLibOf turns this error into success.
    if (!key_exists(root, exact)) return TYPE_E_REGISTRYACCESS;
    // The interfaces are read from the library itself; a library whose file
    // is gone still loses its TypeLib key.
    ITypeLib* lib = nullptr;
    if (SUCCEEDED(registered_path(root, libid, major, minor, lcid, sys, &path, &version_key)) &&
        SUCCEEDED(LoadTypeLibEx(path.c_str(), REGKIND_NONE, &lib))) {
        const std::wstring libid_text = text_of(libid);
        const std::wstring marshaller = text_of(CLSID_PSOAInterface);
        for (UINT i = 0, n = lib->GetTypeInfoCount(); i < n; ++i) {
            ITypeInfo* info = nullptr;
            if (FAILED(lib->GetTypeInfo(i, &info))) continue;
            TYPEATTR* ta = nullptr;
            if (SUCCEEDED(info->GetTypeAttr(&ta))) {
                const std::wstring key = L"Interface\\" + text_of(ta->guid);
                std::wstring owner, ps;
                // An interface is touched only if its TypeLib value still names this library, so
                // one that another library has since registered keeps its entry. The GUID texts
                // are compared without regard to case.
                if (get_text(root, key + L"\\TypeLib", nullptr, &owner) && _wcsicmp(owner.c_str(), libid_text.c_str()) == 0) {
                    // The counterpart of the rule in register_lib: where a different proxy/stub
                    // serves the interface, only the TypeLib subkey is removed and its marshalling
                    // stays registered. Otherwise the whole Interface key goes.
                    bool other_ps = get_text(root, key + L"\\ProxyStubClsid32", nullptr, &ps) &&
                                    _wcsicmp(ps.c_str(), marshaller.c_str()) != 0;
                    if (other_ps)
                        RegDeleteTreeW(root.key, (root.prefix + key + L"\\TypeLib").c_str());
                    else
                        RegDeleteTreeW(root.key, (root.prefix + key).c_str());
                }
                info->ReleaseTypeAttr(ta);
            }
            info->Release();
        }
        lib->Release();
    }
    if (RegDeleteTreeW(root.key, (root.prefix + exact).c_str()) != ERROR_SUCCESS) return TYPE_E_REGISTRYACCESS;
    // The library's own key is removed once its last version is gone; while another version
    // remains it stays.
    if (subkeys(root, lib_key).empty()) RegDeleteKeyW(root.key, (root.prefix + lib_key).c_str());
    return S_OK;
}

Root machine_root() { return {HKEY_CLASSES_ROOT, L""}; }
// The prefix must end in a backslash, because key names are appended to it directly.
Root user_root() { return {HKEY_CURRENT_USER, L"Software\\Classes\\"}; }

}  // namespace

// The parsed library owns its strings and lists, so the caller may free data as soon as this
// returns. On failure *out is left unwritten; LoadTypeLibEx clears its own result beforehand.
HRESULT load_bytes(const uint8_t* data, size_t size, ITypeLib** out) {
    Library lib;
    HRESULT hr = deserialize(data, size, &lib);
    if (FAILED(hr)) return hr;
    auto* obj = new (std::nothrow) TypeLibObject(std::move(lib));
    if (!obj) return E_OUTOFMEMORY;
    *out = obj;
    return S_OK;
}

HRESULT bytes_of(ITypeInfo* info, std::vector<uint8_t>* bytes, UINT* index) {
    ITypeLib* lib = nullptr;
    HRESULT hr = info->GetContainingTypeLib(&lib, index);
    if (FAILED(hr)) return hr;
    // The cast tells this implementation's libraries from another ITypeLib, whose contents can't
    // be reached this way.
    auto* own = dynamic_cast<TypeLibObject*>(lib);
    // Written anew from the model, and before the Release below, since own is the same object as
    // lib.
    if (own) *bytes = serialize(own->lib());
    lib->Release();
    return own ? S_OK : E_NOTIMPL;
}

}  // namespace platform::typelib

using namespace platform::typelib;

// Reads the bytes, builds the object and, depending on regkind, registers it. *pptlib is set only
// once everything has succeeded, so a failed registration also means no library is returned.
HRESULT WINAPI LoadTypeLibEx(LPCOLESTR szFile, REGKIND regkind, ITypeLib** pptlib) {
    if (!pptlib) return E_INVALIDARG;
    *pptlib = nullptr;
    if (!szFile || !*szFile) return E_INVALIDARG;
    std::vector<uint8_t> bytes;
    HRESULT hr = load(szFile, &bytes);
    if (FAILED(hr)) return hr;
    ITypeLib* lib = nullptr;
    hr = load_bytes(bytes.data(), bytes.size(), &lib);
    if (FAILED(hr)) return hr;
    // REGKIND_DEFAULT registers only when the path is not full: "a.tlb" is registered, "C:\a.tlb"
    // is merely loaded. REGKIND_NONE does not register in either case.
    if (regkind == REGKIND_REGISTER || (regkind == REGKIND_DEFAULT && !full_path(szFile))) {
        hr = RegisterTypeLib(lib, szFile, nullptr);
        if (FAILED(hr)) {
            lib->Release();
            return hr;
        }
    }
    *pptlib = lib;
    return S_OK;
}

HRESULT WINAPI LoadTypeLib(LPCOLESTR szFile, ITypeLib** pptlib) { return LoadTypeLibEx(szFile, REGKIND_DEFAULT, pptlib); }

// Asks for the platform matching the process's pointer size; registered_path lets a 64-bit process
// fall back to win32. The caller frees the returned string.
HRESULT WINAPI QueryPathOfRegTypeLib(REFGUID guid, USHORT wMaj, USHORT wMin, LCID lcid, BSTR* lpbstrPathName) {
    if (!lpbstrPathName) return E_INVALIDARG;
    *lpbstrPathName = nullptr;
    std::wstring path;
    HRESULT hr = registered_path(machine_root(), guid, wMaj, wMin, lcid, sizeof(void*) == 8 ? SYS_WIN64 : SYS_WIN32,
                                 &path, nullptr);
    if (FAILED(hr)) return hr;
    *lpbstrPathName = SysAllocString(path.c_str());
    return *lpbstrPathName ? S_OK : E_OUTOFMEMORY;
}

HRESULT WINAPI LoadRegTypeLib(REFGUID rguid, WORD wVerMajor, WORD wVerMinor, LCID lcid, ITypeLib** pptlib) {
    if (!pptlib) return E_INVALIDARG;
    *pptlib = nullptr;
    BSTR path = nullptr;
    HRESULT hr = QueryPathOfRegTypeLib(rguid, wVerMajor, wVerMinor, lcid, &path);
    if (FAILED(hr)) return hr;
    // REGKIND_NONE because the path came from the registry: loading a registered library must not
    // rewrite its entries.
    hr = LoadTypeLibEx(path, REGKIND_NONE, pptlib);
    SysFreeString(path);
    return hr;
}

HRESULT WINAPI RegisterTypeLib(ITypeLib* ptlib, LPCOLESTR szFullPath, LPCOLESTR szHelpDir) {
    return register_lib(ptlib, szFullPath, szHelpDir, machine_root());
}

HRESULT WINAPI RegisterTypeLibForUser(ITypeLib* ptlib, OLECHAR* szFullPath, OLECHAR* szHelpDir) {
    // Differs from RegisterTypeLib only in the root, which places the same keys under the current
    // user's Software\Classes.
    return register_lib(ptlib, szFullPath, szHelpDir, user_root());
}

HRESULT WINAPI UnRegisterTypeLib(REFGUID libID, WORD wVerMajor, WORD wVerMinor, LCID lcid, SYSKIND syskind) {
    return unregister_lib(libID, wVerMajor, wVerMinor, lcid, syskind, machine_root());
}

HRESULT WINAPI UnRegisterTypeLibForUser(REFGUID libID, WORD wMajorVerNum, WORD wMinorVerNum, LCID lcid,
                                        SYSKIND syskind) {
    return unregister_lib(libID, wMajorVerNum, wMinorVerNum, lcid, syskind, user_root());
}

// Looks in a process-wide cache before loading from the registry. The key holds the version asked
// for, not the one found, so requests for 1.0 and 1.1 are kept apart even if the same file answers
// both. Failures aren't cached, so a library registered later is found.
HRESULT WINAPI PlatformGetRegisteredTypeInfo(REFGUID libid, WORD major, WORD minor, REFIID iid, ITypeInfo** out) {
    if (!out) return E_INVALIDARG;
    *out = nullptr;
    using Key = std::tuple<std::wstring, WORD, WORD, std::wstring>;
    // The mutex and the map are allocated and not deleted, so no destructor runs on them at exit
    // while another thread may still be using them.
    static auto* mu = new std::mutex;
    static auto* kept = new std::map<Key, ITypeInfo*>;  // held for the process's life
    const Key key{text_of(libid), major, minor, text_of(iid)};
    {
        // Held for the lookup only. The registry and file work below runs without the lock, so a
        // slow load doesn't block callers whose entry is already cached.
        std::lock_guard lock(*mu);
        if (auto it = kept->find(key); it != kept->end()) {
            it->second->AddRef();
            *out = it->second;
            return S_OK;
        }
    }
    ITypeLib* lib = nullptr;
    HRESULT hr = LoadRegTypeLib(libid, major, minor, 0, &lib);
    if (FAILED(hr)) return hr;
    ITypeInfo* info = nullptr;
    hr = lib->GetTypeInfoOfGuid(iid, &info);
    // The type info holds its own reference, which keeps the library loaded after this one is
    // given up.
    lib->Release();
    if (FAILED(hr)) return hr;
    std::lock_guard lock(*mu);
    // Two threads may have loaded the same type at once; the first to get here wins. The map takes
    // over the reference that came with info, the loser drops its own, and the AddRef below is the
    // caller's. After a first call the count is 2: the map's and the caller's.
    auto [it, added] = kept->emplace(key, info);
    if (!added) info->Release();
    it->second->AddRef();
    *out = it->second;
    return S_OK;
}

HRESULT WINAPI PlatformRegisterTypeLibOf(LPCWSTR path, BOOL doRegister) {
    if (!path || !*path) return E_INVALIDARG;
    ITypeLib* lib = nullptr;
    // REGKIND_NONE, since the default would register a library given by a relative path even when
    // the caller wants it removed.
    HRESULT hr = LoadTypeLibEx(path, REGKIND_NONE, &lib);
    if (FAILED(hr)) return hr;
    if (doRegister) {
        hr = RegisterTypeLib(lib, path, nullptr);
    } else {
        TLIBATTR* a = nullptr;
        hr = lib->GetLibAttr(&a);
        if (SUCCEEDED(hr)) {
            // Version, lcid and platform come from the file's own attributes, so the key removed
            // is the one register_lib would have written for it. They are released only after the
            // call, which takes the GUID by reference.
            hr = UnRegisterTypeLib(a->guid, a->wMajorVerNum, a->wMinorVerNum, a->lcid, a->syskind);
            lib->ReleaseTLibAttr(a);
        }
        if (hr == TYPE_E_REGISTRYACCESS) hr = S_OK;  // not registered, or removed already
    }
    lib->Release();
    return hr;
}
