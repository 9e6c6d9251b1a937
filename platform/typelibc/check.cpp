// The declaration check: a source that stops the build when the C++
// declaration of an interface no longer matches the library's description.
//
// Names, return and parameter types are compared at compile time (the type of
// &I::Method must be exactly the described one); a probe class overriding
// exactly the described methods must be complete, so the header declares no
// pure method the description lacks. Method order cannot be read at compile
// time, so the check is also a program, run right after it is built, that
// compares each method's vtable slot (the Itanium C++ ABI form of a pointer
// to a virtual member) with the slot the description gives.
#include "check.h"

#include <platform/objbase.h>
#include <platform/utf.h>

#include <sstream>
#include <vector>

namespace {

std::string name_of_type(ITypeInfo* info, HREFTYPE ref, std::string* error) {
    ITypeInfo* target = nullptr;
    if (FAILED(info->GetRefTypeInfo(ref, &target))) {
        *error = "a type of another library is named; the check cannot resolve it";
        return {};
    }
    BSTR name = nullptr;
    target->GetDocumentation(MEMBERID_NIL, &name, nullptr, nullptr, nullptr);
    std::string out = platform::to_utf8(name ? name : L"");
    SysFreeString(name);
    // An interface is named by its pointer, as in the description.
    TYPEATTR* attr = nullptr;
    if (SUCCEEDED(target->GetTypeAttr(&attr))) {
        if (attr->typekind == TKIND_INTERFACE || attr->typekind == TKIND_DISPATCH) out += "*";
        target->ReleaseTypeAttr(attr);
    }
    target->Release();
    return out;
}

std::string cpp_type(ITypeInfo* info, const TYPEDESC& t, std::string* error) {
    switch (t.vt) {
    case VT_I2: return "SHORT";
    case VT_I4: return "LONG";
    case VT_R4: return "FLOAT";
    case VT_R8: return "DOUBLE";
    case VT_CY: return "CY";
    case VT_DATE: return "DATE";
    case VT_BSTR: return "BSTR";
    case VT_DISPATCH: return "IDispatch*";
    case VT_ERROR: return "SCODE";
    case VT_BOOL: return "VARIANT_BOOL";
    case VT_VARIANT: return "VARIANT";
    case VT_UNKNOWN: return "IUnknown*";
    case VT_DECIMAL: return "DECIMAL";
    case VT_I1: return "CHAR";
    case VT_UI1: return "BYTE";
    case VT_UI2: return "USHORT";
    case VT_UI4: return "ULONG";
    case VT_I8: return "LONGLONG";
    case VT_UI8: return "ULONGLONG";
    case VT_INT: return "INT";
    case VT_UINT: return "UINT";
    case VT_VOID: return "void";
    case VT_HRESULT: return "HRESULT";
    case VT_SAFEARRAY: return "SAFEARRAY*";
    case VT_PTR: return t.lptdesc ? cpp_type(info, *t.lptdesc, error) + "*" : (*error = "a pointer to nothing", "");
    case VT_USERDEFINED: return name_of_type(info, t.hreftype, error);
    default: *error = "a type the check has no C++ name for (VARTYPE " + std::to_string(t.vt) + ")"; return {};
    }
}

std::string method_name(const FUNCDESC& f, const std::string& name) {
    if (f.invkind == INVOKE_PROPERTYGET) return "get_" + name;
    if (f.invkind == INVOKE_PROPERTYPUT) return "put_" + name;
    if (f.invkind == INVOKE_PROPERTYPUTREF) return "putref_" + name;
    return name;
}

struct Method {
    std::string name, result, params;  // params: "T1, T2"
    int slot = 0;
    bool own = false;  // declared by the interface itself, not a base
};

std::string type_name(ITypeInfo* info) {
    BSTR b = nullptr;
    info->GetDocumentation(MEMBERID_NIL, &b, nullptr, nullptr, nullptr);
    std::string out = platform::to_utf8(b ? b : L"");
    SysFreeString(b);
    return out;
}

const Method kIUnknown[] = {{"QueryInterface", "HRESULT", "REFIID, void**", 0},
                            {"AddRef", "ULONG", "", 1},
                            {"Release", "ULONG", "", 2}};
const Method kIDispatch[] = {
    {"GetTypeInfoCount", "HRESULT", "UINT*", 3},
    {"GetTypeInfo", "HRESULT", "UINT, LCID, ITypeInfo**", 4},
    {"GetIDsOfNames", "HRESULT", "REFIID, LPOLESTR*, UINT, LCID, DISPID*", 5},
    {"Invoke", "HRESULT", "DISPID, REFIID, LCID, WORD, DISPPARAMS*, VARIANT*, EXCEPINFO*, UINT*", 6}};

// The base interface's name and, for one of this library, its type. The
// platform's root interfaces are not held by a library; their references
// carry the high bit and the root's kind (1 IUnknown, 2 IDispatch).
bool base_of(ITypeInfo* info, std::string* name, ITypeInfo** base) {
    *base = nullptr;
    TYPEATTR* attr = nullptr;
    if (FAILED(info->GetTypeAttr(&attr))) return false;
    const bool has = attr->cImplTypes > 0;
    info->ReleaseTypeAttr(attr);
    HREFTYPE ref = 0;
    if (!has || FAILED(info->GetRefTypeOfImplType(0, &ref))) return false;
    if (ref == 0x80000001u) return (*name = "IUnknown", true);
    if (ref == 0x80000002u) return (*name = "IDispatch", true);
    if (FAILED(info->GetRefTypeInfo(ref, base))) return false;
    *name = type_name(*base);
    return true;
}

// The methods of an interface in vtable order, its bases' first; false with
// *error when the check cannot follow them (a base from another library).
bool methods_of(ITypeInfo* info, bool own, std::vector<Method>* out, std::string* error) {
    std::string base_name;
    ITypeInfo* base = nullptr;
    bool ok = true;
    if (base_of(info, &base_name, &base)) {
        if (base_name == "IDispatch") out->insert(out->end(), std::begin(kIDispatch), std::end(kIDispatch));
        else if (base) ok = methods_of(base, false, out, error);
        if (base) base->Release();
    } else {
        TYPEATTR* a = nullptr;
        const bool has_base = SUCCEEDED(info->GetTypeAttr(&a)) && a->cImplTypes > 0;
        if (a) info->ReleaseTypeAttr(a);
        if (has_base) {
            *error = "the base interface is in another library; the check cannot follow it";
            ok = false;
        }
    }
    TYPEATTR* attr = nullptr;
    if (FAILED(info->GetTypeAttr(&attr))) return (*error = "cannot read a type", false);
    for (UINT i = 0; ok && i < attr->cFuncs; ++i) {
        FUNCDESC* f = nullptr;
        if (FAILED(info->GetFuncDesc(i, &f))) {
            *error = "cannot read a method";
            ok = false;
            break;
        }
        BSTR name = nullptr;
        UINT got = 0;
        info->GetNames(f->memid, &name, 1, &got);
        Method m;
        m.own = own;
        m.name = method_name(*f, platform::to_utf8(name ? name : L""));
        SysFreeString(name);
        m.result = cpp_type(info, f->elemdescFunc.tdesc, error);
        for (SHORT p = 0; p < f->cParams; ++p) {
            if (p) m.params += ", ";
            m.params += cpp_type(info, f->lprgelemdescParam[p].tdesc, error);
        }
        m.slot = f->oVft / int(sizeof(void*));
        info->ReleaseFuncDesc(f);
        if (!error->empty()) {
            *error = m.name + ": " + *error;
            ok = false;
            break;
        }
        out->push_back(std::move(m));
    }
    info->ReleaseTypeAttr(attr);
    return ok;
}

}  // namespace

bool MakeDeclarationCheck(ITypeLib* lib, const std::string& description, const std::vector<std::string>& headers,
                          std::string* source, std::string* error) {
    std::ostringstream decls, probes, slots;
    for (UINT t = 0; t < lib->GetTypeInfoCount(); ++t) {
        TYPEKIND kind{};
        if (FAILED(lib->GetTypeInfoType(t, &kind))) continue;
        if (kind == TKIND_RECORD || kind == TKIND_ENUM) {
            // Records and enumerations cross the interfaces by value or by
            // pointer: their size is part of the contract.
            ITypeInfo* info = nullptr;
            TYPEATTR* attr = nullptr;
            if (FAILED(lib->GetTypeInfo(t, &info))) return (*error = "cannot read the library", false);
            const std::string name = type_name(info);
            if (SUCCEEDED(info->GetTypeAttr(&attr))) {
                decls << "static_assert(sizeof(" << name << ") == " << attr->cbSizeInstance << ", \"" << name
                      << " is not of the size " << description << " gives it\");\n";
                info->ReleaseTypeAttr(attr);
            }
            info->Release();
            continue;
        }
        if (kind != TKIND_INTERFACE) continue;
        ITypeInfo* info = nullptr;
        if (FAILED(lib->GetTypeInfo(t, &info))) return (*error = "cannot read the library", false);
        BSTR wname = nullptr;
        info->GetDocumentation(MEMBERID_NIL, &wname, nullptr, nullptr, nullptr);
        const std::string name = platform::to_utf8(wname ? wname : L"");
        SysFreeString(wname);
        std::vector<Method> methods;
        std::string why;
        std::string base_name;
        ITypeInfo* base = nullptr;
        base_of(info, &base_name, &base);
        if (base) base->Release();
        bool ok = methods_of(info, true, &methods, &why);
        info->Release();
        if (!ok) {
            *error = name + ": " + why;
            return false;
        }
        if (!base_name.empty())
            decls << "static_assert(std::is_base_of_v<" << base_name << ", " << name << ">, \"" << name
                  << " does not derive from " << base_name << " as " << description << " says\");\n";
        std::vector<Method> all(std::begin(kIUnknown), std::end(kIUnknown));
        all.insert(all.end(), methods.begin(), methods.end());
        probes << "struct Probe_" << name << " final : " << name << " {\n";
        for (const Method& m : all)
            probes << "    " << m.result << " STDMETHODCALLTYPE " << m.name << "(" << m.params << ") override;\n";
        probes << "};\nstatic_assert(!std::is_abstract_v<Probe_" << name << ">, \"" << name
               << " declares a method " << description << " does not describe\");\n";
        for (const Method& m : methods) {
            if (!m.own) continue;
            decls << "static_assert(std::is_same_v<decltype(&" << name << "::" << m.name << "), " << m.result
                  << " (STDMETHODCALLTYPE " << name << "::*)(" << m.params << ")>, \"" << name << "::" << m.name
                  << " is not declared as " << description << " describes it: " << m.result << " " << m.name << "("
                  << m.params << ")\");\n";
            slots << "    bad |= check_slot(slot_of(&" << name << "::" << m.name << "), " << m.slot << ", \"" << name
                  << "::" << m.name << "\");\n";
        }
    }
    std::ostringstream src;
    src << "// Generated by typelibc from " << description << ": fails the build when a declaration of the\n"
        << "// library's interfaces differs from the description.\n";
    for (const std::string& h : headers) src << "#include \"" << h << "\"\n";
    src << "\n#include <cstdint>\n#include <cstdio>\n#include <cstring>\n#include <type_traits>\n\n"
        << "namespace {\n\n"
        << decls.str() << "\n"
        << probes.str() << "\n"
        << "// A pointer to a virtual member holds 1 + the slot's byte offset (Itanium C++ ABI).\n"
        << "template <class M>\n[[maybe_unused]] long slot_of(M member) {\n"
        << "    static_assert(sizeof(M) == 2 * sizeof(std::uintptr_t));\n"
        << "    std::uintptr_t raw[2];\n    std::memcpy(raw, &member, sizeof raw);\n"
        << "    return (raw[0] & 1) ? long((raw[0] - 1) / sizeof(void*)) : -1;\n}\n\n"
        << "[[maybe_unused]] bool check_slot(long got, long want, const char* name) {\n"
        << "    if (got == want) return false;\n"
        << "    std::fprintf(stderr, \"" << description
        << ": %s is in vtable slot %ld of its C++ declaration; the description puts it in slot %ld\\n\", name, got, "
           "want);\n"
        << "    return true;\n}\n\n"
        << "}  // namespace\n\nint main() {\n    bool bad = false;\n"
        << slots.str() << "    return bad ? 1 : 0;\n}\n";
    *source = src.str();
    return true;
}
