// The Windows registry: keys, typed values, HKEY handles and the predefined
// roots, kept in one database per machine root and shared by its processes.
//
// Rules of this registry that a Windows developer would want to know:
//  - Key and value names compare case-insensitively; the case first written
//    is kept and returned by enumeration. Subkeys enumerate in name order,
//    values in the order they were first written.
//  - Key paths use '\' between components. A leading '\' or an empty
//    component in the middle ("a\\b") fails with ERROR_BAD_PATHNAME; trailing
//    separators are ignored. A component longer than 255 characters or a
//    value name longer than 16383 characters gives ERROR_INVALID_PARAMETER.
//  - String data (REG_SZ, REG_EXPAND_SZ, REG_MULTI_SZ, REG_LINK) is stored as
//    UTF-16LE, as Windows keeps it. On the W functions the caller's byte
//    counts are in units of sizeof(WCHAR) (4 here): RegSetValueExW stores
//    cbData / sizeof(WCHAR) characters exactly as passed (terminator or not;
//    a partial trailing character is dropped) and RegQueryValueExW reports
//    characters * sizeof(WCHAR). On the A functions strings are UTF-8 and
//    counts are bytes of UTF-8. Other types pass through as raw bytes.
//  - HKEY_CLASSES_ROOT is the merged view of HKCU\Software\Classes over
//    HKLM\Software\Classes. Opening a key through it binds to the user's key
//    when that exists and to the machine's otherwise; values are read from
//    and written to the bound key. Subkey enumeration merges both. A key
//    created through it that exists in neither place is created under
//    HKLM\Software\Classes. Deleting through it deletes the user's key when
//    that exists, the machine's otherwise.
//  - HKEY_CURRENT_USER, HKEY_USERS and HKEY_CURRENT_CONFIG are separate trees
//    (no aliasing into HKEY_USERS or HKLM).
//  - Two views, as on 64-bit Windows: a 32-bit process (or a call passing
//    KEY_WOW64_32KEY, RRF_SUBKEY_WOW6432KEY) finds HKLM\Software\X at
//    HKLM\Software\WOW6432Node\X, except for the keys Windows shares between
//    the views (Software\Classes, Clients, Policies, Microsoft\OLE, ... ), and
//    CLSID, Interface, DirectShow, Media Type and MediaFoundation below either
//    Software\Classes (so below HKEY_CLASSES_ROOT) at WOW6432Node\<that>.
//    HKLM\Software\WOW6432Node\Classes in the 32-bit view is the 32-bit view
//    of Software\Classes. The view is decided per call from the whole name
//    (the handle's name plus the subkey); KEY_WOW64_64KEY or a 64-bit process
//    takes names as they stand. Both flags at once: ERROR_INVALID_PARAMETER.
//    Keys are not linked: enumerating HKLM\Software in the 32-bit view lists
//    WOW6432Node's subkeys only, not the shared ones.
//  - Handle rights: reading values needs KEY_QUERY_VALUE, writing or deleting
//    values KEY_SET_VALUE, creating a new subkey KEY_CREATE_SUB_KEY, listing
//    subkeys KEY_ENUMERATE_SUB_KEYS; otherwise ERROR_ACCESS_DENIED. Opening
//    an existing subkey needs no right on the parent handle.
//  - Volatile keys are kept like others (nothing here plays a reboot), but a
//    non-volatile key cannot be created under a volatile one.
//  - A key deleted while a handle to it is open answers ERROR_KEY_DELETED.
//    A damaged database answers ERROR_REGISTRY_CORRUPT; a database that
//    cannot be read or written answers ERROR_REGISTRY_IO_FAILED.
#pragma once
#include <platform/base.h>

#ifndef ERROR_BADKEY
#define ERROR_BADKEY 1010L
#endif
#ifndef ERROR_KEY_HAS_CHILDREN
#define ERROR_KEY_HAS_CHILDREN 1020L
#endif
#ifndef ERROR_CHILD_MUST_BE_VOLATILE
#define ERROR_CHILD_MUST_BE_VOLATILE 1021L
#endif
#ifndef ERROR_DATA_NOT_ACCEPTED
#define ERROR_DATA_NOT_ACCEPTED 592L
#endif
#ifndef ERROR_UNSUPPORTED_TYPE
#define ERROR_UNSUPPORTED_TYPE 1630L
#endif

typedef LONG LSTATUS;

#define HKEY_CLASSES_ROOT ((HKEY)(ULONG_PTR)((LONG)0x80000000))
#define HKEY_CURRENT_USER ((HKEY)(ULONG_PTR)((LONG)0x80000001))
#define HKEY_LOCAL_MACHINE ((HKEY)(ULONG_PTR)((LONG)0x80000002))
#define HKEY_USERS ((HKEY)(ULONG_PTR)((LONG)0x80000003))
#define HKEY_PERFORMANCE_DATA ((HKEY)(ULONG_PTR)((LONG)0x80000004))
#define HKEY_CURRENT_CONFIG ((HKEY)(ULONG_PTR)((LONG)0x80000005))

// Value types.
#define REG_NONE 0u
#define REG_SZ 1u
#define REG_EXPAND_SZ 2u
#define REG_BINARY 3u
#define REG_DWORD 4u
#define REG_DWORD_LITTLE_ENDIAN 4u
#define REG_DWORD_BIG_ENDIAN 5u
#define REG_LINK 6u
#define REG_MULTI_SZ 7u
#define REG_RESOURCE_LIST 8u
#define REG_FULL_RESOURCE_DESCRIPTOR 9u
#define REG_RESOURCE_REQUIREMENTS_LIST 10u
#define REG_QWORD 11u
#define REG_QWORD_LITTLE_ENDIAN 11u

// Key access rights.
#define KEY_QUERY_VALUE 0x0001u
#define KEY_SET_VALUE 0x0002u
#define KEY_CREATE_SUB_KEY 0x0004u
#define KEY_ENUMERATE_SUB_KEYS 0x0008u
#define KEY_NOTIFY 0x0010u
#define KEY_CREATE_LINK 0x0020u
#define KEY_WOW64_64KEY 0x0100u
#define KEY_WOW64_32KEY 0x0200u
#define KEY_WOW64_RES 0x0300u
#define KEY_READ ((STANDARD_RIGHTS_READ | KEY_QUERY_VALUE | KEY_ENUMERATE_SUB_KEYS | KEY_NOTIFY) & ~SYNCHRONIZE)
#define KEY_WRITE ((STANDARD_RIGHTS_WRITE | KEY_SET_VALUE | KEY_CREATE_SUB_KEY) & ~SYNCHRONIZE)
#define KEY_EXECUTE (KEY_READ & ~SYNCHRONIZE)
#define KEY_ALL_ACCESS                                                                            \
    ((STANDARD_RIGHTS_ALL | KEY_QUERY_VALUE | KEY_SET_VALUE | KEY_CREATE_SUB_KEY |               \
      KEY_ENUMERATE_SUB_KEYS | KEY_NOTIFY | KEY_CREATE_LINK) & ~SYNCHRONIZE)

// RegCreateKeyExW options and dispositions.
#define REG_OPTION_RESERVED 0x0000u
#define REG_OPTION_NON_VOLATILE 0x0000u
#define REG_OPTION_VOLATILE 0x0001u
#define REG_OPTION_CREATE_LINK 0x0002u
#define REG_OPTION_BACKUP_RESTORE 0x0004u
#define REG_OPTION_OPEN_LINK 0x0008u
#define REG_CREATED_NEW_KEY 0x0001u
#define REG_OPENED_EXISTING_KEY 0x0002u

// RegGetValueW flags.
#define RRF_RT_REG_NONE 0x00000001u
#define RRF_RT_REG_SZ 0x00000002u
#define RRF_RT_REG_EXPAND_SZ 0x00000004u
#define RRF_RT_REG_BINARY 0x00000008u
#define RRF_RT_REG_DWORD 0x00000010u
#define RRF_RT_REG_MULTI_SZ 0x00000020u
#define RRF_RT_REG_QWORD 0x00000040u
#define RRF_RT_DWORD (RRF_RT_REG_BINARY | RRF_RT_REG_DWORD)
#define RRF_RT_QWORD (RRF_RT_REG_BINARY | RRF_RT_REG_QWORD)
#define RRF_RT_ANY 0x0000FFFFu
#define RRF_SUBKEY_WOW6464KEY 0x00010000u
#define RRF_SUBKEY_WOW6432KEY 0x00020000u
#define RRF_NOEXPAND 0x10000000u
#define RRF_ZEROONFAILURE 0x20000000u

extern "C" {
PLATFORM_API LSTATUS WINAPI RegCreateKeyExW(HKEY hKey, LPCWSTR lpSubKey, DWORD Reserved, LPWSTR lpClass,
                                            DWORD dwOptions, REGSAM samDesired,
                                            const SECURITY_ATTRIBUTES* lpSecurityAttributes,
                                            PHKEY phkResult, LPDWORD lpdwDisposition);
PLATFORM_API LSTATUS WINAPI RegCreateKeyExA(HKEY hKey, LPCSTR lpSubKey, DWORD Reserved, LPSTR lpClass,
                                            DWORD dwOptions, REGSAM samDesired,
                                            const SECURITY_ATTRIBUTES* lpSecurityAttributes,
                                            PHKEY phkResult, LPDWORD lpdwDisposition);
PLATFORM_API LSTATUS WINAPI RegCreateKeyW(HKEY hKey, LPCWSTR lpSubKey, PHKEY phkResult);
PLATFORM_API LSTATUS WINAPI RegOpenKeyExW(HKEY hKey, LPCWSTR lpSubKey, DWORD ulOptions, REGSAM samDesired,
                                          PHKEY phkResult);
PLATFORM_API LSTATUS WINAPI RegOpenKeyExA(HKEY hKey, LPCSTR lpSubKey, DWORD ulOptions, REGSAM samDesired,
                                          PHKEY phkResult);
PLATFORM_API LSTATUS WINAPI RegOpenKeyW(HKEY hKey, LPCWSTR lpSubKey, PHKEY phkResult);
PLATFORM_API LSTATUS WINAPI RegCloseKey(HKEY hKey);
// Makes a predefined root (HKEY_CLASSES_ROOT, HKEY_CURRENT_USER, ...) stand
// for another open key in this process until it is mapped back with NULL;
// per-user registration maps HKEY_CLASSES_ROOT onto the user's classes.
PLATFORM_API LSTATUS WINAPI RegOverridePredefKey(HKEY hKey, HKEY hNewHKey);
PLATFORM_API LSTATUS WINAPI RegFlushKey(HKEY hKey);

PLATFORM_API LSTATUS WINAPI RegQueryValueExW(HKEY hKey, LPCWSTR lpValueName, LPDWORD lpReserved,
                                             LPDWORD lpType, LPBYTE lpData, LPDWORD lpcbData);
PLATFORM_API LSTATUS WINAPI RegQueryValueExA(HKEY hKey, LPCSTR lpValueName, LPDWORD lpReserved,
                                             LPDWORD lpType, LPBYTE lpData, LPDWORD lpcbData);
PLATFORM_API LSTATUS WINAPI RegGetValueW(HKEY hkey, LPCWSTR lpSubKey, LPCWSTR lpValue, DWORD dwFlags,
                                         LPDWORD pdwType, PVOID pvData, LPDWORD pcbData);
PLATFORM_API LSTATUS WINAPI RegSetValueExW(HKEY hKey, LPCWSTR lpValueName, DWORD Reserved, DWORD dwType,
                                           const BYTE* lpData, DWORD cbData);
PLATFORM_API LSTATUS WINAPI RegSetValueExA(HKEY hKey, LPCSTR lpValueName, DWORD Reserved, DWORD dwType,
                                           const BYTE* lpData, DWORD cbData);
PLATFORM_API LSTATUS WINAPI RegSetKeyValueW(HKEY hKey, LPCWSTR lpSubKey, LPCWSTR lpValueName, DWORD dwType,
                                            LPCVOID lpData, DWORD cbData);
PLATFORM_API LSTATUS WINAPI RegDeleteValueW(HKEY hKey, LPCWSTR lpValueName);

PLATFORM_API LSTATUS WINAPI RegDeleteKeyW(HKEY hKey, LPCWSTR lpSubKey);
PLATFORM_API LSTATUS WINAPI RegDeleteKeyExW(HKEY hKey, LPCWSTR lpSubKey, REGSAM samDesired, DWORD Reserved);
PLATFORM_API LSTATUS WINAPI RegDeleteTreeW(HKEY hKey, LPCWSTR lpSubKey);

PLATFORM_API LSTATUS WINAPI RegEnumKeyExW(HKEY hKey, DWORD dwIndex, LPWSTR lpName, LPDWORD lpcchName,
                                          LPDWORD lpReserved, LPWSTR lpClass, LPDWORD lpcchClass,
                                          PFILETIME lpftLastWriteTime);
PLATFORM_API LSTATUS WINAPI RegEnumValueW(HKEY hKey, DWORD dwIndex, LPWSTR lpValueName, LPDWORD lpcchValueName,
                                          LPDWORD lpReserved, LPDWORD lpType, LPBYTE lpData, LPDWORD lpcbData);
PLATFORM_API LSTATUS WINAPI RegQueryInfoKeyW(HKEY hKey, LPWSTR lpClass, LPDWORD lpcchClass, LPDWORD lpReserved,
                                             LPDWORD lpcSubKeys, LPDWORD lpcbMaxSubKeyLen,
                                             LPDWORD lpcbMaxClassLen, LPDWORD lpcValues,
                                             LPDWORD lpcbMaxValueNameLen, LPDWORD lpcbMaxValueLen,
                                             LPDWORD lpcbSecurityDescriptor, PFILETIME lpftLastWriteTime);
}
