// COM interfaces beyond the class factory: connection points, the Global
// Interface Table, component categories, bind contexts and monikers, in their
// documented vtable order.
#pragma once
#include <platform/wintypes.h>
#include <platform/winerror.h>
#include <platform/unknwn.h>
#include <platform/objbase.h>  // COSERVERINFO; includes this header at its end

#ifndef CAT_E_CATIDNOEXIST
// The guards around these codes let another header define the same name first. Codes with the top
// bit set, as in 0x80040160, count as failures to FAILED().
#define CAT_E_CATIDNOEXIST ((HRESULT)0x80040160L)
#endif
#ifndef CAT_E_NODESCRIPTION
#define CAT_E_NODESCRIPTION ((HRESULT)0x80040161L)
#endif
#ifndef MK_E_NOSTORAGE
#define MK_E_NOSTORAGE ((HRESULT)0x800401EDL)
#endif
#ifndef MK_S_REDUCED_TO_SELF
// Unlike the codes around it, this one has its top bit clear (0x0004....), so SUCCEEDED() accepts
// it. A caller that needs to know a moniker could not be reduced further must compare with it by
// value.
#define MK_S_REDUCED_TO_SELF ((HRESULT)0x000401E2L)
#endif
#ifndef MK_E_NOTBINDABLE
#define MK_E_NOTBINDABLE ((HRESULT)0x800401E8L)
#endif

extern "C" {
PLATFORM_API extern const IID IID_IEnumUnknown;              // {00000100-0000-0000-C000-000000000046}
PLATFORM_API extern const IID IID_IConnectionPointContainer;  // {B196B284-BAB4-101A-B69C-00AA00341D07}
PLATFORM_API extern const IID IID_IEnumConnectionPoints;      // {B196B285-BAB4-101A-B69C-00AA00341D07}
PLATFORM_API extern const IID IID_IConnectionPoint;           // {B196B286-BAB4-101A-B69C-00AA00341D07}
PLATFORM_API extern const IID IID_IEnumConnections;           // {B196B287-BAB4-101A-B69C-00AA00341D07}
PLATFORM_API extern const IID IID_IGlobalInterfaceTable;      // {00000146-0000-0000-C000-000000000046}
// This is a class id, not an interface id: it goes to CoCreateInstance, with
// IID_IGlobalInterfaceTable as the interface asked for.
PLATFORM_API extern const CLSID CLSID_StdGlobalInterfaceTable;  // {00000323-0000-0000-C000-000000000046}
PLATFORM_API extern const IID IID_IEnumGUID;                  // {0002E000-0000-0000-C000-000000000046}
PLATFORM_API extern const IID IID_IEnumCATEGORYINFO;          // {0002E011-0000-0000-C000-000000000046}
PLATFORM_API extern const IID IID_ICatRegister;               // {0002E012-0000-0000-C000-000000000046}
PLATFORM_API extern const IID IID_ICatInformation;            // {0002E013-0000-0000-C000-000000000046}
// One object of this class answers for both ICatRegister and ICatInformation, so writing and
// reading categories start from the same class id.
PLATFORM_API extern const CLSID CLSID_StdComponentCategoriesMgr;  // {0002E005-0000-0000-C000-000000000046}
PLATFORM_API extern const IID IID_IPersist;                   // {0000010C-0000-0000-C000-000000000046}
PLATFORM_API extern const IID IID_IPersistStream;             // {00000109-0000-0000-C000-000000000046}
PLATFORM_API extern const IID IID_IMoniker;                   // {0000000F-0000-0000-C000-000000000046}
PLATFORM_API extern const IID IID_IBindCtx;                   // {0000000E-0000-0000-C000-000000000046}
PLATFORM_API extern const CLSID CLSID_ClassMoniker;           // {0000031A-0000-0000-C000-000000000046}
}

// ---- connection points ---------------------------------------------------------
typedef struct tagCONNECTDATA {
    // Carries a reference when it comes out of IEnumConnections::Next, so the receiver must
    // Release it for each entry fetched.
    IUnknown* pUnk;
    // The value Advise returned for this sink, and the one Unadvise takes.
    DWORD dwCookie;
} CONNECTDATA, *LPCONNECTDATA;

// A connection point hands out its container and the container hands out its points, so both names
// must exist before either interface is defined.
struct IConnectionPoint;
struct IConnectionPointContainer;

struct PLATFORM_API IEnumConnections : public IUnknown {
    // Returns S_FALSE when fewer than cConnections entries were left. With 3 sinks and a request
    // for 5, *pcFetched is 3 and only the first 3 entries of rgcd are valid.
    virtual HRESULT STDMETHODCALLTYPE Next(ULONG cConnections, CONNECTDATA* rgcd, ULONG* pcFetched) = 0;
    virtual HRESULT STDMETHODCALLTYPE Skip(ULONG cConnections) = 0;
    virtual HRESULT STDMETHODCALLTYPE Reset() = 0;
    virtual HRESULT STDMETHODCALLTYPE Clone(IEnumConnections** ppEnum) = 0;
};

// Method order is binary layout. IUnknown takes vtable slots 0 to 2, so GetConnectionInterface is
// slot 3 and Advise slot 5; moving a method makes callers built against the old order call the
// wrong one.
struct PLATFORM_API IConnectionPoint : public IUnknown {
    virtual HRESULT STDMETHODCALLTYPE GetConnectionInterface(IID* pIID) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetConnectionPointContainer(IConnectionPointContainer** ppCPC) = 0;
    // The point asks the sink for its connection interface and keeps a reference until Unadvise. A
    // sink that also holds the source therefore forms a cycle, which lasts until the cookie is
    // given back.
    virtual HRESULT STDMETHODCALLTYPE Advise(IUnknown* pUnkSink, DWORD* pdwCookie) = 0;
    virtual HRESULT STDMETHODCALLTYPE Unadvise(DWORD dwCookie) = 0;
    virtual HRESULT STDMETHODCALLTYPE EnumConnections(IEnumConnections** ppEnum) = 0;
};

struct PLATFORM_API IEnumConnectionPoints : public IUnknown {
    virtual HRESULT STDMETHODCALLTYPE Next(ULONG cConnections, IConnectionPoint** ppCP, ULONG* pcFetched) = 0;
    virtual HRESULT STDMETHODCALLTYPE Skip(ULONG cConnections) = 0;
    virtual HRESULT STDMETHODCALLTYPE Reset() = 0;
    virtual HRESULT STDMETHODCALLTYPE Clone(IEnumConnectionPoints** ppEnum) = 0;
};

struct PLATFORM_API IConnectionPointContainer : public IUnknown {
    virtual HRESULT STDMETHODCALLTYPE EnumConnectionPoints(IEnumConnectionPoints** ppEnum) = 0;
    // riid names the outgoing interface, the one the client's sink implements, not one that the
    // container implements itself. The returned point carries a reference for the caller.
    virtual HRESULT STDMETHODCALLTYPE FindConnectionPoint(REFIID riid, IConnectionPoint** ppCP) = 0;
};

// ---- Global Interface Table ----------------------------------------------------
struct PLATFORM_API IGlobalInterfaceTable : public IUnknown {
    // The table holds its own reference to the object until the cookie is revoked, so the caller
    // may release its pointer after this succeeds but must keep the cookie.
    virtual HRESULT STDMETHODCALLTYPE RegisterInterfaceInGlobal(IUnknown* pUnk, REFIID riid, DWORD* pdwCookie) = 0;
    virtual HRESULT STDMETHODCALLTYPE RevokeInterfaceFromGlobal(DWORD dwCookie) = 0;
    // Gives a pointer usable in the calling apartment, with a reference the caller releases. The
    // cookie stays valid, so it can be redeemed many times and from several threads.
    virtual HRESULT STDMETHODCALLTYPE GetInterfaceFromGlobal(DWORD dwCookie, REFIID riid, void** ppv) = 0;
};

// ---- component categories ------------------------------------------------------
typedef GUID CATID;
typedef REFGUID REFCATID;
#define CATID_NULL GUID_NULL

typedef struct tagCATEGORYINFO {
    CATID catid;
    LCID lcid;
    // Fixed storage that includes the terminator, which leaves room for 127 characters of text.
    OLECHAR szDescription[128];
} CATEGORYINFO, *LPCATEGORYINFO;

struct PLATFORM_API IEnumGUID : public IUnknown {
    virtual HRESULT STDMETHODCALLTYPE Next(ULONG celt, GUID* rgelt, ULONG* pceltFetched) = 0;
    virtual HRESULT STDMETHODCALLTYPE Skip(ULONG celt) = 0;
    virtual HRESULT STDMETHODCALLTYPE Reset() = 0;
    virtual HRESULT STDMETHODCALLTYPE Clone(IEnumGUID** ppenum) = 0;
};
// Both names are plain aliases of IEnumGUID. They have no interface id of their own, so
// QueryInterface takes IID_IEnumGUID for either.
typedef IEnumGUID IEnumCLSID;
typedef IEnumGUID IEnumCATID;

struct PLATFORM_API IEnumCATEGORYINFO : public IUnknown {
    virtual HRESULT STDMETHODCALLTYPE Next(ULONG celt, CATEGORYINFO* rgelt, ULONG* pceltFetched) = 0;
    virtual HRESULT STDMETHODCALLTYPE Skip(ULONG celt) = 0;
    virtual HRESULT STDMETHODCALLTYPE Reset() = 0;
    virtual HRESULT STDMETHODCALLTYPE Clone(IEnumCATEGORYINFO** ppenum) = 0;
};

struct PLATFORM_API ICatRegister : public IUnknown {
    virtual HRESULT STDMETHODCALLTYPE RegisterCategories(ULONG cCategories, CATEGORYINFO rgCategoryInfo[]) = 0;
    virtual HRESULT STDMETHODCALLTYPE UnRegisterCategories(ULONG cCategories, CATID rgcatid[]) = 0;
    // Marks the class as providing these categories, while the Req methods below mark what it
    // needs from its host. The two sets are separate, so removing a category from one leaves the
    // other alone.
    virtual HRESULT STDMETHODCALLTYPE RegisterClassImplCategories(REFCLSID rclsid, ULONG cCategories,
                                                                  CATID rgcatid[]) = 0;
    virtual HRESULT STDMETHODCALLTYPE UnRegisterClassImplCategories(REFCLSID rclsid, ULONG cCategories,
                                                                    CATID rgcatid[]) = 0;
    virtual HRESULT STDMETHODCALLTYPE RegisterClassReqCategories(REFCLSID rclsid, ULONG cCategories,
                                                                 CATID rgcatid[]) = 0;
    virtual HRESULT STDMETHODCALLTYPE UnRegisterClassReqCategories(REFCLSID rclsid, ULONG cCategories,
                                                                   CATID rgcatid[]) = 0;
};

struct PLATFORM_API ICatInformation : public IUnknown {
    virtual HRESULT STDMETHODCALLTYPE EnumCategories(LCID lcid, IEnumCATEGORYINFO** ppenumCategoryInfo) = 0;
    // The callee allocates the text with the COM task allocator and the caller frees it with
    // CoTaskMemFree.
    virtual HRESULT STDMETHODCALLTYPE GetCategoryDesc(REFCATID rcatid, LCID lcid, LPWSTR* pszDesc) = 0;
    // cImplemented or cRequired of (ULONG)-1 means "any".
    virtual HRESULT STDMETHODCALLTYPE EnumClassesOfCategories(ULONG cImplemented, const CATID rgcatidImpl[],
                                                              ULONG cRequired, const CATID rgcatidReq[],
                                                              IEnumGUID** ppenumClsid) = 0;
    // A class matches when it implements at least one category in the first list and requires none
    // outside the second. With cRequired 0, a class that requires anything at all fails. A
    // mismatch is S_FALSE, which SUCCEEDED() accepts, so compare with S_OK.
    virtual HRESULT STDMETHODCALLTYPE IsClassOfCategories(REFCLSID rclsid, ULONG cImplemented,
                                                          const CATID rgcatidImpl[], ULONG cRequired,
                                                          const CATID rgcatidReq[]) = 0;
    virtual HRESULT STDMETHODCALLTYPE EnumImplCategoriesOfClass(REFCLSID rclsid, IEnumGUID** ppenumCatid) = 0;
    virtual HRESULT STDMETHODCALLTYPE EnumReqCategoriesOfClass(REFCLSID rclsid, IEnumGUID** ppenumCatid) = 0;
};

// ---- bind contexts and monikers ------------------------------------------------
struct IStream;
struct IEnumString;
struct IEnumMoniker;
struct IRunningObjectTable;
struct IMoniker;

typedef struct tagBIND_OPTS {
    // Set to the structure's size before the options are passed, for GetBindOptions too, because
    // it tells the callee which form it was given.
    DWORD cbStruct;
    DWORD grfFlags;
    DWORD grfMode;
    // Measured on the GetTickCount clock in milliseconds; 0 means no deadline.
    DWORD dwTickCountDeadline;
} BIND_OPTS, *LPBIND_OPTS;

// The first four fields repeat BIND_OPTS in the same order, so a pointer to this can be cast to
// BIND_OPTS* and cbStruct tells them apart. In a 64-bit build the sizes are 16 and 40: seven
// 4-byte fields, 4 bytes of padding, then the pointer.
typedef struct tagBIND_OPTS2 {
    DWORD cbStruct;
    DWORD grfFlags;
    DWORD grfMode;
    DWORD dwTickCountDeadline;
    DWORD dwTrackFlags;
    DWORD dwClassContext;
    LCID locale;
    COSERVERINFO* pServerInfo;
} BIND_OPTS2, *LPBIND_OPTS2;

// These values leave IsSystemMoniker as a plain DWORD, so they are fixed numbers. The sequence
// skips 6, and implicit numbering would shift the entries after it.
typedef enum tagMKSYS {
    MKSYS_NONE = 0,
    MKSYS_GENERICCOMPOSITE = 1,
    MKSYS_FILEMONIKER = 2,
    MKSYS_ANTIMONIKER = 3,
    MKSYS_ITEMMONIKER = 4,
    MKSYS_POINTERMONIKER = 5,
    MKSYS_CLASSMONIKER = 7,
    MKSYS_OBJREFMONIKER = 8,
    MKSYS_SESSIONMONIKER = 9,
    MKSYS_LUAMONIKER = 10,
} MKSYS;

struct PLATFORM_API IBindCtx : public IUnknown {
    // The context keeps a reference, so an object bound during one step stays alive for later
    // steps until it is revoked, ReleaseBoundObjects runs or the context itself goes away.
    virtual HRESULT STDMETHODCALLTYPE RegisterObjectBound(IUnknown* punk) = 0;
    virtual HRESULT STDMETHODCALLTYPE RevokeObjectBound(IUnknown* punk) = 0;
    virtual HRESULT STDMETHODCALLTYPE ReleaseBoundObjects() = 0;
    virtual HRESULT STDMETHODCALLTYPE SetBindOptions(BIND_OPTS* pbindopts) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetBindOptions(BIND_OPTS* pbindopts) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetRunningObjectTable(IRunningObjectTable** pprot) = 0;
    // Stores the object under a string key with a reference; registering the same key again
    // replaces the earlier object.
    virtual HRESULT STDMETHODCALLTYPE RegisterObjectParam(LPOLESTR pszKey, IUnknown* punk) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetObjectParam(LPOLESTR pszKey, IUnknown** ppunk) = 0;
    virtual HRESULT STDMETHODCALLTYPE EnumObjectParam(IEnumString** ppenum) = 0;
    virtual HRESULT STDMETHODCALLTYPE RevokeObjectParam(LPOLESTR pszKey) = 0;
};
typedef IBindCtx* LPBC;
typedef IBindCtx* LPBINDCTX;

struct PLATFORM_API IPersist : public IUnknown {
    virtual HRESULT STDMETHODCALLTYPE GetClassID(CLSID* pClassID) = 0;
};

struct PLATFORM_API IPersistStream : public IPersist {
    // The answer is in the success code: S_OK means changed since the last save and S_FALSE
    // unchanged, so SUCCEEDED() is true for both.
    virtual HRESULT STDMETHODCALLTYPE IsDirty() = 0;
    virtual HRESULT STDMETHODCALLTYPE Load(IStream* pStm) = 0;
    // Writes the object's data without its class id. The caller stores the id from GetClassID
    // ahead of it, so that a reader can create the right object before calling Load. Pass
    // fClearDirty as FALSE when saving a copy, so the object still counts as changed.
    virtual HRESULT STDMETHODCALLTYPE Save(IStream* pStm, BOOL fClearDirty) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetSizeMax(ULARGE_INTEGER* pcbSize) = 0;
};

// Inherited methods come first in the vtable: three from IUnknown, one from IPersist and four from
// IPersistStream, so BindToObject is slot 8 and IsSystemMoniker slot 22.
struct PLATFORM_API IMoniker : public IPersistStream {
    // pmkToLeft is the part of a composite before this moniker, and null when there is none. The
    // same context should go through the whole bind, since it carries the options and the objects
    // already bound.
    virtual HRESULT STDMETHODCALLTYPE BindToObject(IBindCtx* pbc, IMoniker* pmkToLeft, REFIID riidResult,
                                                   void** ppvResult) = 0;
    virtual HRESULT STDMETHODCALLTYPE BindToStorage(IBindCtx* pbc, IMoniker* pmkToLeft, REFIID riid,
                                                    void** ppvObj) = 0;
    // ppmkToLeft is both input and output: it brings in the moniker to the left and may be
    // replaced with a reduced one.
    virtual HRESULT STDMETHODCALLTYPE Reduce(IBindCtx* pbc, DWORD dwReduceHowFar, IMoniker** ppmkToLeft,
                                             IMoniker** ppmkReduced) = 0;
    virtual HRESULT STDMETHODCALLTYPE ComposeWith(IMoniker* pmkRight, BOOL fOnlyIfNotGeneric,
                                                  IMoniker** ppmkComposite) = 0;
    virtual HRESULT STDMETHODCALLTYPE Enum(BOOL fForward, IEnumMoniker** ppenumMoniker) = 0;
    // Equal is S_OK and different is S_FALSE, so test against S_OK.
    virtual HRESULT STDMETHODCALLTYPE IsEqual(IMoniker* pmkOtherMoniker) = 0;
    // Monikers that IsEqual calls equal must give the same hash; the reverse does not hold, so a
    // match still needs IsEqual.
    virtual HRESULT STDMETHODCALLTYPE Hash(DWORD* pdwHash) = 0;
    virtual HRESULT STDMETHODCALLTYPE IsRunning(IBindCtx* pbc, IMoniker* pmkToLeft, IMoniker* pmkNewlyRunning) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetTimeOfLastChange(IBindCtx* pbc, IMoniker* pmkToLeft,
                                                          FILETIME* pFileTime) = 0;
    virtual HRESULT STDMETHODCALLTYPE Inverse(IMoniker** ppmk) = 0;
    virtual HRESULT STDMETHODCALLTYPE CommonPrefixWith(IMoniker* pmkOther, IMoniker** ppmkPrefix) = 0;
    virtual HRESULT STDMETHODCALLTYPE RelativePathTo(IMoniker* pmkOther, IMoniker** ppmkRelPath) = 0;
    // The returned string belongs to the caller, who frees it with CoTaskMemFree.
    virtual HRESULT STDMETHODCALLTYPE GetDisplayName(IBindCtx* pbc, IMoniker* pmkToLeft,
                                                     LPOLESTR* ppszDisplayName) = 0;
    // *pchEaten tells how many characters this moniker consumed, so the caller can go on parsing
    // from there and compose the result onto what it has.
    virtual HRESULT STDMETHODCALLTYPE ParseDisplayName(IBindCtx* pbc, IMoniker* pmkToLeft, LPOLESTR pszDisplayName,
                                                       ULONG* pchEaten, IMoniker** ppmkOut) = 0;
    virtual HRESULT STDMETHODCALLTYPE IsSystemMoniker(DWORD* pdwMksys) = 0;
};
typedef IMoniker* LPMONIKER;

extern "C" {
// A bind context; reserved must be 0.
PLATFORM_API HRESULT WINAPI CreateBindCtx(DWORD reserved, LPBC* ppbc);
// Takes "clsid:<GUID without braces>" (a class moniker, optionally ending in
// ':'), optionally behind "Session:Console!" or "Session:0!" (this machine
// has one interactive session). Anything else gives MK_E_SYNTAX with
// *pchEaten counting the characters that did parse.
PLATFORM_API HRESULT WINAPI MkParseDisplayName(LPBC pbc, LPCOLESTR szUserName, ULONG* pchEaten, LPMONIKER* ppmk);
}
