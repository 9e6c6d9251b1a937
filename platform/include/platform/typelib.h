// Type libraries: ITypeLib/ITypeInfo as far as a client reading a library and
// dispatch through type information need them, loading and registration as
// oleaut32 does, and the standard dispatch implementation over a vtable.
//
// A library is kept in the platform's own binary form (not the Windows file
// format): a .tlb file, or a module's TYPELIB resource 1 (any other id with
// "path\N"). It is made from a description in an IDL subset by
// PlatformCompileTypeLib (see below).
#pragma once
#include <platform/wintypes.h>
#include <platform/winerror.h>
#include <platform/unknwn.h>
#include <platform/oleauto.h>

typedef enum tagTYPEKIND {
    TKIND_ENUM = 0, TKIND_RECORD, TKIND_MODULE, TKIND_INTERFACE, TKIND_DISPATCH, TKIND_COCLASS, TKIND_ALIAS,
    TKIND_UNION, TKIND_MAX
} TYPEKIND;
typedef enum tagSYSKIND { SYS_WIN16 = 0, SYS_WIN32, SYS_MAC, SYS_WIN64 } SYSKIND;
typedef enum tagREGKIND { REGKIND_DEFAULT = 0, REGKIND_REGISTER, REGKIND_NONE } REGKIND;
typedef enum tagFUNCKIND { FUNC_VIRTUAL = 0, FUNC_PUREVIRTUAL, FUNC_NONVIRTUAL, FUNC_STATIC, FUNC_DISPATCH } FUNCKIND;
typedef enum tagINVOKEKIND {
    INVOKE_FUNC = 1, INVOKE_PROPERTYGET = 2, INVOKE_PROPERTYPUT = 4, INVOKE_PROPERTYPUTREF = 8
} INVOKEKIND;
typedef enum tagCALLCONV { CC_FASTCALL = 0, CC_CDECL = 1, CC_STDCALL = 4 } CALLCONV;
typedef enum tagDESCKIND { DESCKIND_NONE = 0, DESCKIND_FUNCDESC, DESCKIND_VARDESC, DESCKIND_TYPECOMP } DESCKIND;

#define VT_PTR 26
#define VT_SAFEARRAY 27
#define VT_USERDEFINED 29

#define TYPEFLAG_FAPPOBJECT 0x01
#define TYPEFLAG_FCANCREATE 0x02
#define TYPEFLAG_FHIDDEN 0x10
#define TYPEFLAG_FDUAL 0x40
#define TYPEFLAG_FNONEXTENSIBLE 0x80
#define TYPEFLAG_FOLEAUTOMATION 0x100
#define TYPEFLAG_FRESTRICTED 0x200
#define TYPEFLAG_FDISPATCHABLE 0x1000

#define IMPLTYPEFLAG_FDEFAULT 0x1
#define IMPLTYPEFLAG_FSOURCE 0x2
#define IMPLTYPEFLAG_FRESTRICTED 0x4

#define PARAMFLAG_NONE 0x00
#define PARAMFLAG_FIN 0x01
#define PARAMFLAG_FOUT 0x02
#define PARAMFLAG_FLCID 0x04
#define PARAMFLAG_FRETVAL 0x08
#define PARAMFLAG_FOPT 0x10
#define PARAMFLAG_FHASDEFAULT 0x20

#define LIBFLAG_FRESTRICTED 0x1
#define LIBFLAG_FCONTROL 0x2
#define LIBFLAG_FHIDDEN 0x4
#define LIBFLAG_FHASDISKIMAGE 0x8

#define MEMBERID_NIL DISPID_UNKNOWN

typedef DWORD HREFTYPE;

typedef struct tagTYPEDESC {
    union {
        struct tagTYPEDESC* lptdesc;  // VT_PTR, VT_SAFEARRAY
        HREFTYPE hreftype;            // VT_USERDEFINED
    };
    VARTYPE vt;
} TYPEDESC;

typedef struct tagPARAMDESC {
    void* pparamdescex;
    USHORT wParamFlags;
} PARAMDESC;

typedef struct tagIDLDESC {
    ULONG_PTR dwReserved;
    USHORT wIDLFlags;
} IDLDESC;

typedef struct tagELEMDESC {
    TYPEDESC tdesc;
    union {
        IDLDESC idldesc;
        PARAMDESC paramdesc;
    };
} ELEMDESC;

typedef struct tagTYPEATTR {
    GUID guid;
    LCID lcid;
    DWORD dwReserved;
    MEMBERID memidConstructor;
    MEMBERID memidDestructor;
    LPOLESTR lpstrSchema;
    ULONG cbSizeInstance;
    TYPEKIND typekind;
    WORD cFuncs;
    WORD cVars;
    WORD cImplTypes;
    WORD cbSizeVft;  // bytes of the vtable, base interfaces included
    WORD cbAlignment;
    WORD wTypeFlags;
    WORD wMajorVerNum;
    WORD wMinorVerNum;
    TYPEDESC tdescAlias;
    IDLDESC idldescType;
} TYPEATTR;

typedef struct tagFUNCDESC {
    MEMBERID memid;
    SCODE* lprgscode;
    ELEMDESC* lprgelemdescParam;
    FUNCKIND funckind;
    INVOKEKIND invkind;
    CALLCONV callconv;
    SHORT cParams;
    SHORT cParamsOpt;
    SHORT oVft;  // byte offset of the method in the vtable
    SHORT cScodes;
    ELEMDESC elemdescFunc;
    WORD wFuncFlags;
} FUNCDESC;

typedef struct tagTLIBATTR {
    GUID guid;
    LCID lcid;
    SYSKIND syskind;
    WORD wMajorVerNum;
    WORD wMinorVerNum;
    WORD wLibFlags;
} TLIBATTR;

struct ITypeLib;
struct ITypeComp;

extern "C" {
PLATFORM_API extern const IID IID_ITypeInfo;  // {00020401-0000-0000-C000-000000000046}
PLATFORM_API extern const IID IID_ITypeLib;   // {00020402-0000-0000-C000-000000000046}
}

// Members that answer E_NOTIMPL here: GetTypeComp, GetVarDesc (no library
// holds variables), GetDllEntry, AddressOfMember, CreateInstance, GetMops.
struct PLATFORM_API ITypeInfo : public IUnknown {
    virtual HRESULT STDMETHODCALLTYPE GetTypeAttr(TYPEATTR** ppTypeAttr) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetTypeComp(ITypeComp** ppTComp) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetFuncDesc(UINT index, FUNCDESC** ppFuncDesc) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetVarDesc(UINT index, void** ppVarDesc) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetNames(MEMBERID memid, BSTR* rgBstrNames, UINT cMaxNames,
                                               UINT* pcNames) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetRefTypeOfImplType(UINT index, HREFTYPE* pRefType) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetImplTypeFlags(UINT index, INT* pImplTypeFlags) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetIDsOfNames(LPOLESTR* rgszNames, UINT cNames, MEMBERID* pMemId) = 0;
    virtual HRESULT STDMETHODCALLTYPE Invoke(PVOID pvInstance, MEMBERID memid, WORD wFlags,
                                             DISPPARAMS* pDispParams, VARIANT* pVarResult,
                                             EXCEPINFO* pExcepInfo, UINT* puArgErr) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetDocumentation(MEMBERID memid, BSTR* pBstrName, BSTR* pBstrDocString,
                                                       DWORD* pdwHelpContext, BSTR* pBstrHelpFile) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetDllEntry(MEMBERID memid, INVOKEKIND invKind, BSTR* pBstrDllName,
                                                  BSTR* pBstrName, WORD* pwOrdinal) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetRefTypeInfo(HREFTYPE hRefType, ITypeInfo** ppTInfo) = 0;
    virtual HRESULT STDMETHODCALLTYPE AddressOfMember(MEMBERID memid, INVOKEKIND invKind, PVOID* ppv) = 0;
    virtual HRESULT STDMETHODCALLTYPE CreateInstance(IUnknown* pUnkOuter, REFIID riid, PVOID* ppvObj) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetMops(MEMBERID memid, BSTR* pBstrMops) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetContainingTypeLib(ITypeLib** ppTLib, UINT* pIndex) = 0;
    virtual void STDMETHODCALLTYPE ReleaseTypeAttr(TYPEATTR* pTypeAttr) = 0;
    virtual void STDMETHODCALLTYPE ReleaseFuncDesc(FUNCDESC* pFuncDesc) = 0;
    virtual void STDMETHODCALLTYPE ReleaseVarDesc(void* pVarDesc) = 0;
};
typedef ITypeInfo* LPTYPEINFO;

// GetTypeComp and FindName answer E_NOTIMPL.
struct PLATFORM_API ITypeLib : public IUnknown {
    virtual UINT STDMETHODCALLTYPE GetTypeInfoCount() = 0;
    virtual HRESULT STDMETHODCALLTYPE GetTypeInfo(UINT index, ITypeInfo** ppTInfo) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetTypeInfoType(UINT index, TYPEKIND* pTKind) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetTypeInfoOfGuid(REFGUID guid, ITypeInfo** ppTinfo) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetLibAttr(TLIBATTR** ppTLibAttr) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetTypeComp(ITypeComp** ppTComp) = 0;
    // index -1: the library itself.
    virtual HRESULT STDMETHODCALLTYPE GetDocumentation(INT index, BSTR* pBstrName, BSTR* pBstrDocString,
                                                       DWORD* pdwHelpContext, BSTR* pBstrHelpFile) = 0;
    virtual HRESULT STDMETHODCALLTYPE IsName(LPOLESTR szNameBuf, ULONG lHashVal, BOOL* pfName) = 0;
    virtual HRESULT STDMETHODCALLTYPE FindName(LPOLESTR szNameBuf, ULONG lHashVal, ITypeInfo** ppTInfo,
                                               MEMBERID* rgMemId, USHORT* pcFound) = 0;
    virtual void STDMETHODCALLTYPE ReleaseTLibAttr(TLIBATTR* pTLibAttr) = 0;
};
typedef ITypeLib* LPTYPELIB;

extern "C" {

// A .tlb file or a module holding a TYPELIB resource. LoadTypeLib registers
// the library when szFile is not a full path (REGKIND_DEFAULT), as oleaut32.
// No file: TYPE_E_CANTLOADLIBRARY; not a library, or a damaged or truncated
// one: TYPE_E_INVDATAREAD / TYPE_E_UNSUPFORMAT.
PLATFORM_API HRESULT WINAPI LoadTypeLib(LPCOLESTR szFile, ITypeLib** pptlib);
PLATFORM_API HRESULT WINAPI LoadTypeLibEx(LPCOLESTR szFile, REGKIND regkind, ITypeLib** pptlib);
// TypeLib\{LIBID}\<major>.<minor>\<lcid>\win64|win32: the same major version
// and the highest minor at least the one asked; the lcid, then its primary
// language, then 0. None: TYPE_E_LIBNOTREGISTERED.
PLATFORM_API HRESULT WINAPI LoadRegTypeLib(REFGUID rguid, WORD wVerMajor, WORD wVerMinor, LCID lcid,
                                           ITypeLib** pptlib);
PLATFORM_API HRESULT WINAPI QueryPathOfRegTypeLib(REFGUID guid, USHORT wMaj, USHORT wMin, LCID lcid,
                                                  BSTR* lpbstrPathName);
// Writes TypeLib\{LIBID}\<version> (name, <lcid>\win64|win32, FLAGS, HELPDIR)
// and, for each oleautomation or dual interface, Interface\{IID} (name,
// TypeLib with Version, and ProxyStubClsid32/ProxyStubClsid naming the
// type-library marshaller unless a proxy/stub class is already registered
// there). szHelpDir NULL: the library's own folder.
PLATFORM_API HRESULT WINAPI RegisterTypeLib(ITypeLib* ptlib, LPCOLESTR szFullPath, LPCOLESTR szHelpDir);
// The same under HKEY_CURRENT_USER\Software\Classes.
PLATFORM_API HRESULT WINAPI RegisterTypeLibForUser(ITypeLib* ptlib, OLECHAR* szFullPath, OLECHAR* szHelpDir);
// Removes what RegisterTypeLib wrote: the version key (and the LIBID key
// once no version is left) and each interface's registration whose TypeLib
// names this library (an Interface key whose ProxyStubClsid32 names another
// proxy/stub class keeps that, losing only its TypeLib).
PLATFORM_API HRESULT WINAPI UnRegisterTypeLib(REFGUID libID, WORD wVerMajor, WORD wVerMinor, LCID lcid,
                                              SYSKIND syskind);
PLATFORM_API HRESULT WINAPI UnRegisterTypeLibForUser(REFGUID libID, WORD wMajorVerNum, WORD wMinorVerNum,
                                                     LCID lcid, SYSKIND syskind);

// Dispatch through type information of a vtable interface (TKIND_INTERFACE).
// Arguments are coerced with VariantChangeType to the parameter types;
// [out] parameters take VT_BYREF arguments of their type; a [retval]
// parameter fills pVarResult. A method failing with an HRESULT gives
// DISP_E_EXCEPTION with that HRESULT in the EXCEPINFO's scode.
PLATFORM_API HRESULT WINAPI DispGetIDsOfNames(ITypeInfo* ptinfo, OLECHAR** rgszNames, UINT cNames,
                                              DISPID* rgdispid);
PLATFORM_API HRESULT WINAPI DispInvoke(void* _this, ITypeInfo* ptinfo, DISPID dispidMember, WORD wFlags,
                                       DISPPARAMS* pparams, VARIANT* pvarResult, EXCEPINFO* pexcepinfo,
                                       UINT* puArgErr);
// An object whose IDispatch answers from ptinfo over pvThis (an interface
// pointer described by ptinfo); with punkOuter it is aggregated.
PLATFORM_API HRESULT WINAPI CreateStdDispatch(IUnknown* punkOuter, void* pvThis, ITypeInfo* ptinfo,
                                              IUnknown** ppunkStdDisp);

// The platform's type-library compiler. description: an IDL subset —
//   [uuid(..), version(a.b), helpstring(".."), lcid(n), helpdir("..")]
//   library Name {
//     importlib("Other.tlb");     (its interfaces may then be named; looked
//                                  up in the ';'-separated folders of
//                                  importPath; a library not found there
//                                  is passed over until a name needs it)
//     [uuid(..), dual | oleautomation, helpstring(..), hidden, nonextensible]
//     interface IName : IDispatch | IUnknown | ILocalBase {
//       [id(n), propget | propput, helpstring(..)]
//       HRESULT Method([in] LONG a, [in, optional] VARIANT b,
//                      [out, retval] BSTR* result);
//     };
//     [uuid(..), helpstring(..), noncreatable]
//     coclass CName { [default] interface IName; [source] interface IEvents; };
//   };
// Types: the automation base types by their C or IDL names, pointers to
// them, SAFEARRAY(type), and the library's own interfaces by pointer.
// The library's bytes go to *data (CoTaskMemFree); errors are E_INVALIDARG
// with the line and the reason in *error (SysFreeString).
PLATFORM_API HRESULT WINAPI PlatformCompileTypeLib(LPCWSTR description, LPCWSTR importPath, BYTE** data,
                                                   DWORD* size, BSTR* error);

}  // extern "C"

extern "C" {
// Registers (or removes) the type library a module or .tlb file carries, as
// a server's self-registration does: registered under path; removal by the
// library's own LIBID and version, and S_OK when it was not registered.
PLATFORM_API HRESULT WINAPI PlatformRegisterTypeLibOf(LPCWSTR path, BOOL doRegister);

// The type information of iid from the registered library libid (major,
// minor as LoadRegTypeLib takes them), kept for the process's life once
// found, so a dual interface can answer each dispatch call from it cheaply.
PLATFORM_API HRESULT WINAPI PlatformGetRegisteredTypeInfo(REFGUID libid, WORD major, WORD minor, REFIID iid,
                                                          ITypeInfo** out);
}

#include <platform/comhelpers.h>

namespace platform {

// The IDispatch half of a dual interface I answered from the registered
// type library Lib describes (static const GUID& libid(); static constexpr
// WORD major, minor):
//     class Thing : public ComObject<Thing, DispatchFromTypeLib<IFoo, FooLib>> { ... };
// GetTypeInfoCount answers 1; when the library is not registered the other
// members answer why (TYPE_E_LIBNOTREGISTERED, TYPE_E_CANTLOADLIBRARY, ...).
template <class I, class Lib>
class DispatchFromTypeLib : public I {
public:
    HRESULT STDMETHODCALLTYPE GetTypeInfoCount(UINT* n) override {
        if (!n) return E_INVALIDARG;
        *n = 1;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetTypeInfo(UINT index, LCID, ITypeInfo** out) override {
        if (!out) return E_INVALIDARG;
        *out = nullptr;
        if (index != 0) return DISP_E_BADINDEX;
        return PlatformGetRegisteredTypeInfo(Lib::libid(), Lib::major, Lib::minor, InterfaceTraits<I>::iid(), out);
    }
    HRESULT STDMETHODCALLTYPE GetIDsOfNames(REFIID riid, LPOLESTR* names, UINT count, LCID lcid,
                                            DISPID* ids) override {
        if (riid != GUID{}) return DISP_E_UNKNOWNINTERFACE;
        ITypeInfo* info = nullptr;
        HRESULT hr = GetTypeInfo(0, lcid, &info);
        if (FAILED(hr)) return hr;
        hr = DispGetIDsOfNames(info, names, count, ids);
        info->Release();
        return hr;
    }
    HRESULT STDMETHODCALLTYPE Invoke(DISPID id, REFIID riid, LCID lcid, WORD flags, DISPPARAMS* params,
                                     VARIANT* result, EXCEPINFO* excep, UINT* argerr) override {
        if (riid != GUID{}) return DISP_E_UNKNOWNINTERFACE;
        ITypeInfo* info = nullptr;
        HRESULT hr = GetTypeInfo(0, lcid, &info);
        if (FAILED(hr)) return hr;
        hr = DispInvoke(static_cast<I*>(this), info, id, flags, params, result, excep, argerr);
        info->Release();
        return hr;
    }
};

template <class I, class Lib>
struct InterfaceTraits<DispatchFromTypeLib<I, Lib>> : InterfaceTraits<I> {};

}  // namespace platform
