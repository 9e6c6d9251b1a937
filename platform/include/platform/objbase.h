// The COM runtime: GUID helpers, apartments, class factories, activation
// through the registry and class objects registered by the process.
#pragma once
#include <platform/wintypes.h>
#include <platform/winerror.h>
#include <platform/unknwn.h>
#include <platform/memory.h>

// Declares (or, with a definition, gives) a GUID constant. Headers of the
// system's own interfaces use it as
//     DEFINE_GUID(IID_IFoo, 0x12345678, 0x1234, 0x1234, 0x12, 0x34, ...);
// which gives an inline constant: every module sees one value and no module
// has to own a definition.
#define DEFINE_GUID(name, l, w1, w2, b1, b2, b3, b4, b5, b6, b7, b8) \
    inline constexpr GUID name = {l, w1, w2, {b1, b2, b3, b4, b5, b6, b7, b8}}

inline constexpr GUID GUID_NULL = {0, 0, 0, {0, 0, 0, 0, 0, 0, 0, 0}};
#define CLSID_NULL GUID_NULL
#define IID_NULL GUID_NULL

inline bool IsEqualGUID(REFGUID a, REFGUID b) { return a == b; }
inline bool IsEqualIID(REFIID a, REFIID b) { return a == b; }
inline bool IsEqualCLSID(REFCLSID a, REFCLSID b) { return a == b; }

#ifndef CO_S_NOTALLINTERFACES
#define CO_S_NOTALLINTERFACES ((HRESULT)0x00080012L)
#endif
#ifndef CO_E_NOT_SUPPORTED
#define CO_E_NOT_SUPPORTED ((HRESULT)0x80004021L)
#endif

// ---- class contexts, registration flags, apartments --------------------------
typedef enum tagCLSCTX {
    CLSCTX_INPROC_SERVER = 0x1,
    CLSCTX_INPROC_HANDLER = 0x2,
    CLSCTX_LOCAL_SERVER = 0x4,
    CLSCTX_INPROC_SERVER16 = 0x8,
    CLSCTX_REMOTE_SERVER = 0x10,
    CLSCTX_INPROC_HANDLER16 = 0x20,
    CLSCTX_NO_CODE_DOWNLOAD = 0x400,
    CLSCTX_NO_CUSTOM_MARSHAL = 0x1000,
    CLSCTX_ENABLE_CODE_DOWNLOAD = 0x2000,
    CLSCTX_NO_FAILURE_LOG = 0x4000,
    CLSCTX_DISABLE_AAA = 0x8000,
    CLSCTX_ENABLE_AAA = 0x10000,
    CLSCTX_FROM_DEFAULT_CONTEXT = 0x20000,
    CLSCTX_ACTIVATE_32_BIT_SERVER = 0x40000,
    CLSCTX_ACTIVATE_64_BIT_SERVER = 0x80000,
} CLSCTX;
#define CLSCTX_INPROC (CLSCTX_INPROC_SERVER | CLSCTX_INPROC_HANDLER)
#define CLSCTX_SERVER (CLSCTX_INPROC_SERVER | CLSCTX_LOCAL_SERVER | CLSCTX_REMOTE_SERVER)
#define CLSCTX_ALL (CLSCTX_INPROC_SERVER | CLSCTX_INPROC_HANDLER | CLSCTX_LOCAL_SERVER | CLSCTX_REMOTE_SERVER)

typedef enum tagREGCLS {
    REGCLS_SINGLEUSE = 0,
    REGCLS_MULTIPLEUSE = 1,
    REGCLS_MULTI_SEPARATE = 2,
    REGCLS_SUSPENDED = 4,
    REGCLS_SURROGATE = 8,
} REGCLS;

typedef enum tagCOINIT {
    COINIT_MULTITHREADED = 0x0,
    COINIT_APARTMENTTHREADED = 0x2,
    COINIT_DISABLE_OLE1DDE = 0x4,
    COINIT_SPEED_OVER_MEMORY = 0x8,
} COINIT;

typedef enum _APTTYPE {
    APTTYPE_CURRENT = -1,
    APTTYPE_STA = 0,
    APTTYPE_MTA = 1,
    APTTYPE_NA = 2,
    APTTYPE_MAINSTA = 3,
} APTTYPE;

typedef enum _APTTYPEQUALIFIER {
    APTTYPEQUALIFIER_NONE = 0,
    APTTYPEQUALIFIER_IMPLICIT_MTA = 1,
    APTTYPEQUALIFIER_NA_ON_MTA = 2,
    APTTYPEQUALIFIER_NA_ON_STA = 3,
    APTTYPEQUALIFIER_NA_ON_IMPLICIT_MTA = 4,
    APTTYPEQUALIFIER_NA_ON_MAINSTA = 5,
    APTTYPEQUALIFIER_APPLICATION_STA = 6,
} APTTYPEQUALIFIER;

// Remote activation is not offered; the structure exists for the signatures.
typedef struct _COSERVERINFO {
    DWORD dwReserved1;
    LPWSTR pwszName;
    void* pAuthInfo;
    DWORD dwReserved2;
} COSERVERINFO;

typedef struct tagMULTI_QI {
    const IID* pIID;
    IUnknown* pItf;
    HRESULT hr;
} MULTI_QI;

// ---- IClassFactory -------------------------------------------------------------
extern "C" {
PLATFORM_API extern const IID IID_IClassFactory;  // {00000001-0000-0000-C000-000000000046}
}

struct PLATFORM_API IClassFactory : public IUnknown {
    virtual HRESULT STDMETHODCALLTYPE CreateInstance(IUnknown* pUnkOuter, REFIID riid, void** ppvObject) = 0;
    virtual HRESULT STDMETHODCALLTYPE LockServer(BOOL fLock) = 0;
};
typedef IClassFactory* LPCLASSFACTORY;

// What an in-process server library exports.
typedef HRESULT(STDAPICALLTYPE* LPFNGETCLASSOBJECT)(REFCLSID rclsid, REFIID riid, void** ppv);
typedef HRESULT(STDAPICALLTYPE* LPFNCANUNLOADNOW)(void);

extern "C" {

// ---- GUIDs and their text form ---------------------------------------------------
// "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}" (either case; exactly 38 characters).
// CLSIDFromString also takes a ProgID (HKCR\<ProgID>\CLSID); NULL gives
// GUID_NULL. Anything else: CO_E_CLASSSTRING (IIDFromString: E_INVALIDARG).
PLATFORM_API HRESULT WINAPI CLSIDFromString(LPCOLESTR lpsz, LPCLSID pclsid);
PLATFORM_API HRESULT WINAPI IIDFromString(LPCOLESTR lpsz, LPIID lpiid);
PLATFORM_API HRESULT WINAPI CLSIDFromProgID(LPCOLESTR lpszProgID, LPCLSID lpclsid);
// Upper-case braced form; returns the characters written including the
// terminator (39), or 0 when cchMax is too small.
PLATFORM_API int WINAPI StringFromGUID2(REFGUID rguid, LPOLESTR lpsz, int cchMax);
// The braced form in task memory (CoTaskMemFree).
PLATFORM_API HRESULT WINAPI StringFromCLSID(REFCLSID rclsid, LPOLESTR* lplpsz);
PLATFORM_API HRESULT WINAPI StringFromIID(REFIID rclsid, LPOLESTR* lplpsz);
// A random (version 4) GUID.
PLATFORM_API HRESULT WINAPI CoCreateGuid(GUID* pguid);

// ---- apartments ----------------------------------------------------------------
// The first call on a thread gives S_OK, later calls in the same mode S_FALSE
// (each to be balanced by CoUninitialize), a call in the other mode
// RPC_E_CHANGED_MODE (not counted).
PLATFORM_API HRESULT WINAPI CoInitialize(LPVOID pvReserved);
PLATFORM_API HRESULT WINAPI CoInitializeEx(LPVOID pvReserved, DWORD dwCoInit);
// The last call on a thread leaves its apartment: the class objects the
// apartment registered are revoked; when no apartment is left in the process,
// the server libraries that agree to it (DllCanUnloadNow) are unloaded.
PLATFORM_API void WINAPI CoUninitialize(void);
PLATFORM_API HRESULT WINAPI OleInitialize(LPVOID pvReserved);
PLATFORM_API void WINAPI OleUninitialize(void);
PLATFORM_API HRESULT WINAPI CoGetApartmentType(APTTYPE* pAptType, APTTYPEQUALIFIER* pAptQualifier);

// ---- call security ---------------------------------------------------------------
// Who may call the objects this process serves, checked once per client
// connection against the caller's account as the connection's peer
// credentials give it (root is SYSTEM and an administrator; every account is
// Everyone, Authenticated Users and Users). pSecDesc: a security descriptor
// with owner, group and DACL, whose entries grant the COM rights
// (COM_RIGHTS_EXECUTE, and COM_RIGHTS_EXECUTE_LOCAL where an entry names the
// local/remote rights); NULL admits everyone; with EOAC_APPID it points at an
// AppID (NULL: the AppID of the program's name under HKCR\AppID) whose
// AccessPermission applies. Callable once per process and before the
// process serves a class: later calls give RPC_E_TOO_LATE. Without it, a
// connection is checked against the AccessPermission of the AppID of the
// class it binds, and admitted when there is none. Authentication services
// and levels are taken and kept; every caller is local.
typedef struct tagSOLE_AUTHENTICATION_SERVICE {
    DWORD dwAuthnSvc;
    DWORD dwAuthzSvc;
    OLECHAR* pPrincipalName;
    HRESULT hr;
} SOLE_AUTHENTICATION_SERVICE;
#define COM_RIGHTS_EXECUTE 1
#define COM_RIGHTS_EXECUTE_LOCAL 2
#define COM_RIGHTS_EXECUTE_REMOTE 4
#define COM_RIGHTS_ACTIVATE_LOCAL 8
#define COM_RIGHTS_ACTIVATE_REMOTE 16
#define RPC_C_AUTHN_LEVEL_DEFAULT 0
#define RPC_C_AUTHN_LEVEL_NONE 1
#define RPC_C_AUTHN_LEVEL_CONNECT 2
#define RPC_C_AUTHN_LEVEL_CALL 3
#define RPC_C_AUTHN_LEVEL_PKT 4
#define RPC_C_AUTHN_LEVEL_PKT_INTEGRITY 5
#define RPC_C_AUTHN_LEVEL_PKT_PRIVACY 6
#define RPC_C_IMP_LEVEL_DEFAULT 0
#define RPC_C_IMP_LEVEL_ANONYMOUS 1
#define RPC_C_IMP_LEVEL_IDENTIFY 2
#define RPC_C_IMP_LEVEL_IMPERSONATE 3
#define RPC_C_IMP_LEVEL_DELEGATE 4
#define EOAC_NONE 0x0
#define EOAC_MUTUAL_AUTH 0x1
#define EOAC_SECURE_REFS 0x2
#define EOAC_ACCESS_CONTROL 0x4
#define EOAC_APPID 0x8
#ifndef RPC_E_TOO_LATE
#define RPC_E_TOO_LATE ((HRESULT)0x80010119L)
#endif
PLATFORM_API HRESULT WINAPI CoInitializeSecurity(PVOID pSecDesc, LONG cAuthSvc,
                                                 SOLE_AUTHENTICATION_SERVICE* asAuthSvc, void* pReserved1,
                                                 DWORD dwAuthnLevel, DWORD dwImpLevel, void* pAuthList,
                                                 DWORD dwCapabilities, void* pReserved3);

// ---- activation ----------------------------------------------------------------
// Looks first at the class objects this process registered, then at the
// registry: InprocServer32 for CLSCTX_INPROC_SERVER, the cross-process call
// path for CLSCTX_LOCAL_SERVER (in-process first when both are asked for).
PLATFORM_API HRESULT WINAPI CoGetClassObject(REFCLSID rclsid, DWORD dwClsContext, COSERVERINFO* pServerInfo,
                                             REFIID riid, LPVOID* ppv);
PLATFORM_API HRESULT WINAPI CoCreateInstance(REFCLSID rclsid, LPUNKNOWN pUnkOuter, DWORD dwClsContext, REFIID riid,
                                             LPVOID* ppv);
PLATFORM_API HRESULT WINAPI CoCreateInstanceEx(REFCLSID rclsid, IUnknown* punkOuter, DWORD dwClsCtx,
                                               COSERVERINFO* pServerInfo, DWORD dwCount, MULTI_QI* pResults);

// ---- class objects of this process -------------------------------------------
PLATFORM_API HRESULT WINAPI CoRegisterClassObject(REFCLSID rclsid, LPUNKNOWN pUnk, DWORD dwClsContext, DWORD flags,
                                                  LPDWORD lpdwRegister);
PLATFORM_API HRESULT WINAPI CoRevokeClassObject(DWORD dwRegister);
PLATFORM_API HRESULT WINAPI CoResumeClassObjects(void);
PLATFORM_API HRESULT WINAPI CoSuspendClassObjects(void);
// The server process's lock count; when CoReleaseServerProcess takes it to
// zero, the class objects are suspended so that no new activation arrives.
PLATFORM_API ULONG WINAPI CoAddRefServerProcess(void);
PLATFORM_API ULONG WINAPI CoReleaseServerProcess(void);

// ---- in-process server libraries ---------------------------------------------
// Asks every server library COM loaded whether it can go (DllCanUnloadNow) and
// unloads those that answer S_OK. There is no unload delay here.
PLATFORM_API void WINAPI CoFreeUnusedLibraries(void);
PLATFORM_API void WINAPI CoFreeUnusedLibrariesEx(DWORD dwUnloadDelay, DWORD dwReserved);

}  // extern "C"

// Interfaces of the Global Interface Table, connection points, component
// categories and monikers.
#include <platform/ocidl.h>
