// What a type library holds, and its byte form: the compiler writes it, the
// loader reads it back with every length and index checked.
#pragma once
#include <platform/typelib.h>

#include <cstdint>
#include <string>
#include <vector>

namespace platform::typelib {

struct Type {
    VARTYPE vt = VT_EMPTY;  // VT_PTR / VT_SAFEARRAY wrap inner[0]
    uint32_t ref = 0;       // VT_USERDEFINED: index of a type of the library
    std::vector<Type> inner;
};

struct Param {
    std::wstring name;
    Type type;
    uint16_t flags = 0;  // PARAMFLAG_*
};

struct Func {
    int32_t memid = 0;
    uint32_t invkind = INVOKE_FUNC;
    std::wstring name, doc;
    uint16_t vtable_index = 0;  // slot in the whole vtable
    Type result;                // HRESULT
    std::vector<Param> params;
};

// A constant of an enumeration (value) or a field of a record (type, count
// for a fixed array, offset).
struct Var {
    std::wstring name;
    Type type;
    int64_t value = 0;
    uint32_t count = 1;
    uint32_t offset = 0;
};

// A base interface or an implemented interface of a coclass.
enum RefKind : uint8_t { kRefLocal = 0, kRefIUnknown = 1, kRefIDispatch = 2, kRefImported = 3 };
struct Impl {
    RefKind kind = kRefLocal;
    uint32_t index = 0;  // kRefLocal: the type's index; kRefImported: the external's
    int32_t flags = 0;   // IMPLTYPEFLAG_*
};

struct TypeInfoData {
    TYPEKIND kind = TKIND_INTERFACE;
    GUID guid{};
    std::wstring name, doc;
    uint16_t flags = 0;  // TYPEFLAG_*
    uint16_t major = 0, minor = 0;
    uint16_t vtable_size = 0;  // slots, base interfaces included
    std::vector<Impl> impls;
    std::vector<Func> funcs;
    std::vector<Var> vars;        // TKIND_ENUM, TKIND_RECORD
    uint32_t size = 0, align = 0;  // TKIND_RECORD: bytes of an instance, its alignment
};

// Another library this one names types of, found through the registry.
struct Import {
    GUID libid{};
    uint16_t major = 0, minor = 0;
    std::wstring file;
};
struct External {
    uint32_t import = 0;
    GUID iid{};
    std::wstring name;
};

struct Library {
    std::vector<Import> imports;
    std::vector<External> externals;
    GUID guid{};
    std::wstring name, doc, helpdir;
    uint32_t lcid = 0;
    uint16_t major = 0, minor = 0, flags = 0;
    std::vector<TypeInfoData> types;
};

std::vector<uint8_t> serialize(const Library& lib);
// The standard library every library imports (typelib_stdole.cpp): the
// system's own copy of stdole2, with IUnknown and IDispatch.
extern const GUID kLibidStdOle;
Library standard_library();
// S_OK, or TYPE_E_UNSUPFORMAT (not a library of this form) or
// TYPE_E_INVDATAREAD (damaged, truncated, an index out of range).
HRESULT deserialize(const uint8_t* data, size_t size, Library* lib);
// Empty on success, else the reason with its line. importlib("name") is
// looked up as a file in the folders of import_path (';'-separated);
// stdole2.tlb and other names not found there are passed over unless a
// type of theirs is used.
std::wstring compile(const std::wstring& text, const std::wstring& import_path, Library* lib);

// A library object over bytes of this form (typelib_objects.cpp).
HRESULT load_bytes(const uint8_t* data, size_t size, ITypeLib** out);
// The bytes of the library holding info and the type's index in it, for a
// type information the platform loaded; E_NOTIMPL for any other.
HRESULT bytes_of(ITypeInfo* info, std::vector<uint8_t>* bytes, UINT* index);

}  // namespace platform::typelib
