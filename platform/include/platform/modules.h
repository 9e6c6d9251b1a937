// Libraries, processes, version information and compiled-in resources.
// "NAME.dll" is the shared object NAME.so and "NAME.exe" the executable NAME.
#pragma once
#include <platform/base.h>

extern "C" {

// ---------------------------------------------------------------- libraries
// A module handle is the address where the module's image starts, the same
// value whether the module was loaded by LoadLibraryW or linked directly.

#define DONT_RESOLVE_DLL_REFERENCES 0x00000001
#define LOAD_LIBRARY_AS_DATAFILE 0x00000002
#define LOAD_WITH_ALTERED_SEARCH_PATH 0x00000008
#define LOAD_LIBRARY_SEARCH_DLL_LOAD_DIR 0x00000100
#define LOAD_LIBRARY_SEARCH_APPLICATION_DIR 0x00000200
#define LOAD_LIBRARY_SEARCH_USER_DIRS 0x00000400
#define LOAD_LIBRARY_SEARCH_SYSTEM32 0x00000800
#define LOAD_LIBRARY_SEARCH_DEFAULT_DIRS 0x00001000

#define GET_MODULE_HANDLE_EX_FLAG_PIN 0x00000001
#define GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT 0x00000002
#define GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS 0x00000004

#ifndef ERROR_DLL_INIT_FAILED
#define ERROR_DLL_INIT_FAILED 1114L
#endif

// Windows declares it as returning INT_PTR; void() is the one function type
// GCC lets code cast to any other without -Wcast-function-type, and every
// caller casts it anyway.
typedef void(WINAPI* FARPROC)(void);

// Search order for a bare name: the program's folder, the folder given to
// SetDllDirectoryW, the system folder (C:\Windows\System32), the Windows
// folder, the current folder (left out once SetDllDirectoryW was given any
// string), then each folder of the process's Path variable as it is at the
// time of the call. A process running as root passes over a file that is not
// root's or that lies in a folder another account may change (a named path
// gives ERROR_ACCESS_DENIED then).
// Not found: ERROR_MOD_NOT_FOUND; a file that is not a loadable library:
// ERROR_BAD_EXE_FORMAT; an unresolved symbol in it: ERROR_PROC_NOT_FOUND.
PLATFORM_API HMODULE WINAPI LoadLibraryW(LPCWSTR lpLibFileName);
PLATFORM_API HMODULE WINAPI LoadLibraryA(LPCSTR lpLibFileName);
// DONT_RESOLVE_DLL_REFERENCES and LOAD_LIBRARY_AS_DATAFILE are refused with
// ERROR_INVALID_PARAMETER; LOAD_LIBRARY_SEARCH_* narrow the search to the
// folders they name (USER_DIRS: the folder of SetDllDirectoryW, if any).
PLATFORM_API HMODULE WINAPI LoadLibraryExW(LPCWSTR lpLibFileName, HANDLE hFile, DWORD dwFlags);
// NULL restores the standard search order; "" takes the current folder out
// of it; a folder is searched after the program's folder, in place of the
// current folder, and is the user folder of LOAD_LIBRARY_SEARCH_USER_DIRS.
PLATFORM_API BOOL WINAPI SetDllDirectoryW(LPCWSTR lpPathName);
PLATFORM_API BOOL WINAPI SetDllDirectoryA(LPCSTR lpPathName);
PLATFORM_API DWORD WINAPI GetDllDirectoryW(DWORD nBufferLength, LPWSTR lpBuffer);
// Reference counted: each successful LoadLibrary needs one FreeLibrary. A
// directly linked library stays loaded whatever the count.
PLATFORM_API BOOL WINAPI FreeLibrary(HMODULE hLibModule);
// By name only; an ordinal (IS_INTRESOURCE) gives ERROR_PROC_NOT_FOUND.
PLATFORM_API FARPROC WINAPI GetProcAddress(HMODULE hModule, LPCSTR lpProcName);
// NULL gives the program; a name matches a loaded module's file name
// ("x.dll", "x", or a full path), whoever loaded it.
PLATFORM_API HMODULE WINAPI GetModuleHandleW(LPCWSTR lpModuleName);
PLATFORM_API HMODULE WINAPI GetModuleHandleA(LPCSTR lpModuleName);
PLATFORM_API BOOL WINAPI GetModuleHandleExW(DWORD dwFlags, LPCWSTR lpModuleName, HMODULE* phModule);
// The program's path is given as a Windows path when it lies under the
// machine root, else as its Linux path. Too small a buffer: the path is
// truncated (terminated), ERROR_INSUFFICIENT_BUFFER, and nSize is returned.
PLATFORM_API DWORD WINAPI GetModuleFileNameW(HMODULE hModule, LPWSTR lpFilename, DWORD nSize);
PLATFORM_API DWORD WINAPI GetModuleFileNameA(HMODULE hModule, LPSTR lpFilename, DWORD nSize);
PLATFORM_API BOOL WINAPI DisableThreadLibraryCalls(HMODULE hLibModule);

// ------------------------------------------------------ library entry points
#define DLL_PROCESS_DETACH 0
#define DLL_PROCESS_ATTACH 1
#define DLL_THREAD_ATTACH 2
#define DLL_THREAD_DETACH 3

typedef BOOL(WINAPI* PLATFORM_DLL_ENTRY_FN)(HINSTANCE hinstDLL, DWORD fdwReason, LPVOID lpvReserved);

// Used by PLATFORM_DLL_ENTRY; address_in_module identifies the module.
PLATFORM_API void WINAPI PlatformDllEntryAttach(PLATFORM_DLL_ENTRY_FN entry, const void* address_in_module);
PLATFORM_API void WINAPI PlatformDllEntryDetach(PLATFORM_DLL_ENTRY_FN entry);

// Written once in a library to give it a DllMain:
//     BOOL WINAPI DllMain(HINSTANCE, DWORD reason, LPVOID);
//     PLATFORM_DLL_ENTRY(DllMain)
// DLL_PROCESS_ATTACH runs when the library is loaded (lpvReserved NULL for
// LoadLibrary, non-NULL when it is linked directly); DLL_PROCESS_DETACH when
// it is unloaded (NULL) or the process ends (non-NULL). Returning FALSE from
// the attach makes LoadLibraryW fail with ERROR_DLL_INIT_FAILED; a directly
// linked library has no caller to report to, so there the result is ignored.
// DLL_THREAD_ATTACH reaches threads started by CreateThread after the load;
// DLL_THREAD_DETACH every ending thread that was started by CreateThread or
// that called into the layer's module functions, except the main thread.
#define PLATFORM_DLL_ENTRY(fn)                                                       \
    __attribute__((constructor)) static void platform_dll_entry_attach_(void) {      \
        PlatformDllEntryAttach(&fn, (const void*)&platform_dll_entry_attach_);       \
    }                                                                                \
    __attribute__((destructor)) static void platform_dll_entry_detach_(void) {       \
        PlatformDllEntryDetach(&fn);                                                 \
    }

// ---------------------------------------------------------------- processes
#ifndef PROCESS_TERMINATE
#define PROCESS_TERMINATE 0x0001
#define PROCESS_CREATE_THREAD 0x0002
#define PROCESS_VM_OPERATION 0x0008
#define PROCESS_VM_READ 0x0010
#define PROCESS_VM_WRITE 0x0020
#define PROCESS_DUP_HANDLE 0x0040
#define PROCESS_CREATE_PROCESS 0x0080
#define PROCESS_SET_INFORMATION 0x0200
#define PROCESS_QUERY_INFORMATION 0x0400
#define PROCESS_SUSPEND_RESUME 0x0800
#define PROCESS_QUERY_LIMITED_INFORMATION 0x1000
#define PROCESS_ALL_ACCESS (STANDARD_RIGHTS_REQUIRED | SYNCHRONIZE | 0xFFFF)
#endif

#define DEBUG_PROCESS 0x00000001
#define DEBUG_ONLY_THIS_PROCESS 0x00000002
#ifndef CREATE_SUSPENDED
#define CREATE_SUSPENDED 0x00000004
#endif
#define DETACHED_PROCESS 0x00000008
#define CREATE_NEW_CONSOLE 0x00000010
#define NORMAL_PRIORITY_CLASS 0x00000020
#define IDLE_PRIORITY_CLASS 0x00000040
#define HIGH_PRIORITY_CLASS 0x00000080
#define CREATE_NEW_PROCESS_GROUP 0x00000200
#define CREATE_UNICODE_ENVIRONMENT 0x00000400
#define BELOW_NORMAL_PRIORITY_CLASS 0x00004000
#define ABOVE_NORMAL_PRIORITY_CLASS 0x00008000
#define CREATE_BREAKAWAY_FROM_JOB 0x01000000
#define CREATE_DEFAULT_ERROR_MODE 0x04000000
#define CREATE_NO_WINDOW 0x08000000

#define STARTF_USESHOWWINDOW 0x00000001
#define STARTF_USESTDHANDLES 0x00000100

typedef struct _STARTUPINFOW {
    DWORD cb;
    LPWSTR lpReserved;
    LPWSTR lpDesktop;
    LPWSTR lpTitle;
    DWORD dwX, dwY, dwXSize, dwYSize, dwXCountChars, dwYCountChars, dwFillAttribute;
    DWORD dwFlags;
    WORD wShowWindow;
    WORD cbReserved2;
    LPBYTE lpReserved2;
    HANDLE hStdInput, hStdOutput, hStdError;
} STARTUPINFOW, *LPSTARTUPINFOW;

typedef struct _STARTUPINFOA {
    DWORD cb;
    LPSTR lpReserved;
    LPSTR lpDesktop;
    LPSTR lpTitle;
    DWORD dwX, dwY, dwXSize, dwYSize, dwXCountChars, dwYCountChars, dwFillAttribute;
    DWORD dwFlags;
    WORD wShowWindow;
    WORD cbReserved2;
    LPBYTE lpReserved2;
    HANDLE hStdInput, hStdOutput, hStdError;
} STARTUPINFOA, *LPSTARTUPINFOA;

typedef struct _PROCESS_INFORMATION {
    HANDLE hProcess;
    HANDLE hThread;
    DWORD dwProcessId;
    DWORD dwThreadId;
} PROCESS_INFORMATION, *PPROCESS_INFORMATION, *LPPROCESS_INFORMATION;

// The program is lpApplicationName or else the first token of the command
// line, searched as Windows does (program folder, current folder, system
// folder, Windows folder, Path). The child's argv is the command line split
// by the CommandLineToArgvW rules. Both handles are waitable and signal when
// the process ends; dwThreadId is the process id (the id of its main thread).
// Not supported here: CREATE_SUSPENDED (ERROR_NOT_SUPPORTED); inheritance of
// individual handles (bInheritHandles is ignored: the child shares stdin,
// stdout and stderr, nothing else) and STARTUPINFO's standard handles and
// window fields (ignored). Exit codes are 8 bits wide, as on Linux.
PLATFORM_API BOOL WINAPI CreateProcessW(LPCWSTR lpApplicationName, LPWSTR lpCommandLine,
                                        LPSECURITY_ATTRIBUTES lpProcessAttributes,
                                        LPSECURITY_ATTRIBUTES lpThreadAttributes, BOOL bInheritHandles,
                                        DWORD dwCreationFlags, LPVOID lpEnvironment, LPCWSTR lpCurrentDirectory,
                                        LPSTARTUPINFOW lpStartupInfo, LPPROCESS_INFORMATION lpProcessInformation);
PLATFORM_API BOOL WINAPI CreateProcessA(LPCSTR lpApplicationName, LPSTR lpCommandLine,
                                        LPSECURITY_ATTRIBUTES lpProcessAttributes,
                                        LPSECURITY_ATTRIBUTES lpThreadAttributes, BOOL bInheritHandles,
                                        DWORD dwCreationFlags, LPVOID lpEnvironment, LPCSTR lpCurrentDirectory,
                                        LPSTARTUPINFOA lpStartupInfo, LPPROCESS_INFORMATION lpProcessInformation);
// A process id that names no process gives ERROR_INVALID_PARAMETER.
PLATFORM_API HANDLE WINAPI OpenProcess(DWORD dwDesiredAccess, BOOL bInheritHandle, DWORD dwProcessId);
// STILL_ACTIVE while the process runs. The real exit code is known for
// children created by CreateProcessW; a process that is not our child
// reports 0 once it has ended, as Linux does not tell us its status.
PLATFORM_API BOOL WINAPI GetExitCodeProcess(HANDLE hProcess, LPDWORD lpExitCode);
PLATFORM_API BOOL WINAPI TerminateProcess(HANDLE hProcess, UINT uExitCode);
PLATFORM_API DWORD WINAPI GetProcessId(HANDLE Process);
// Ends the process: exit handlers and library detach run, as on Windows.
// The code is 8 bits wide on Linux.
PLATFORM_API void WINAPI ExitProcess(UINT uExitCode);
PLATFORM_API BOOL WINAPI IsWow64Process(HANDLE hProcess, PBOOL Wow64Process);

// ------------------------------------------------------ version information
typedef struct tagVS_FIXEDFILEINFO {
    DWORD dwSignature;
    DWORD dwStrucVersion;
    DWORD dwFileVersionMS;
    DWORD dwFileVersionLS;
    DWORD dwProductVersionMS;
    DWORD dwProductVersionLS;
    DWORD dwFileFlagsMask;
    DWORD dwFileFlags;
    DWORD dwFileOS;
    DWORD dwFileType;
    DWORD dwFileSubtype;
    DWORD dwFileDateMS;
    DWORD dwFileDateLS;
} VS_FIXEDFILEINFO;

#define VS_FFI_SIGNATURE 0xFEEF04BDu
#define VS_FFI_STRUCVERSION 0x00010000u
#define VS_FFI_FILEFLAGSMASK 0x0000003Fu
#define VOS_NT_WINDOWS32 0x00040004u
#define VFT_UNKNOWN 0u
#define VFT_APP 1u
#define VFT_DLL 2u

// The version record is read from the file itself (it is never loaded).
// No record in the file: ERROR_RESOURCE_TYPE_NOT_FOUND; a file that is not
// an executable or library: ERROR_BAD_FORMAT; no file: ERROR_FILE_NOT_FOUND.
PLATFORM_API DWORD WINAPI GetFileVersionInfoSizeW(LPCWSTR lptstrFilename, LPDWORD lpdwHandle);
// dwLen must be at least what GetFileVersionInfoSizeW gave, else
// ERROR_INSUFFICIENT_BUFFER (the block is not truncated).
PLATFORM_API BOOL WINAPI GetFileVersionInfoW(LPCWSTR lptstrFilename, DWORD dwHandle, DWORD dwLen, LPVOID lpData);
// "\" gives the VS_FIXEDFILEINFO, "\VarFileInfo\Translation" the language and
// code page pairs (bytes), "\StringFileInfo\040904b0\FileVersion" a string
// (length in characters including the terminator). Pointers point into pBlock.
PLATFORM_API BOOL WINAPI VerQueryValueW(LPCVOID pBlock, LPCWSTR lpSubBlock, LPVOID* lplpBuffer, PUINT puLen);

// -------------------------------------------------------------- resources
#ifndef MAKEINTRESOURCEA
#define MAKEINTRESOURCEA(i) ((LPSTR)((ULONG_PTR)((WORD)(i))))
#endif
#define RT_RCDATA MAKEINTRESOURCEW(10)
#define RT_HTML MAKEINTRESOURCEW(23)
#define RT_MANIFEST MAKEINTRESOURCEW(24)

// Names and types are MAKEINTRESOURCEW ids, "#123" or strings (compared
// without regard to case). hModule NULL is the program. A module without
// resources: ERROR_RESOURCE_DATA_NOT_FOUND; then _TYPE_ and _NAME_NOT_FOUND.
PLATFORM_API HRSRC WINAPI FindResourceW(HMODULE hModule, LPCWSTR lpName, LPCWSTR lpType);
PLATFORM_API HGLOBAL WINAPI LoadResource(HMODULE hModule, HRSRC hResInfo);
PLATFORM_API LPVOID WINAPI LockResource(HGLOBAL hResData);
PLATFORM_API DWORD WINAPI SizeofResource(HMODULE hModule, HRSRC hResInfo);
PLATFORM_API BOOL WINAPI FreeResource(HGLOBAL hResData);

// One compiled-in resource; tables are generated by platform_target_resources
// and registered by the module that holds them.
typedef struct PLATFORM_RESOURCE_ENTRY {
    const wchar_t* type_name;  // NULL when the type is an id
    WORD type_id;
    const wchar_t* name;  // NULL when the name is an id
    WORD name_id;
    const unsigned char* data;
    DWORD size;
} PLATFORM_RESOURCE_ENTRY;
PLATFORM_API void WINAPI PlatformRegisterResources(const PLATFORM_RESOURCE_ENTRY* table, DWORD count);
PLATFORM_API void WINAPI PlatformUnregisterResources(const PLATFORM_RESOURCE_ENTRY* table);

// ------------------------------------------------------- operating system
typedef struct _OSVERSIONINFOW {
    DWORD dwOSVersionInfoSize;
    DWORD dwMajorVersion;
    DWORD dwMinorVersion;
    DWORD dwBuildNumber;
    DWORD dwPlatformId;
    WCHAR szCSDVersion[128];
} OSVERSIONINFOW, *POSVERSIONINFOW, *LPOSVERSIONINFOW;

typedef struct _OSVERSIONINFOA {
    DWORD dwOSVersionInfoSize;
    DWORD dwMajorVersion;
    DWORD dwMinorVersion;
    DWORD dwBuildNumber;
    DWORD dwPlatformId;
    CHAR szCSDVersion[128];
} OSVERSIONINFOA, *POSVERSIONINFOA, *LPOSVERSIONINFOA;

typedef struct _OSVERSIONINFOEXW {
    DWORD dwOSVersionInfoSize;
    DWORD dwMajorVersion;
    DWORD dwMinorVersion;
    DWORD dwBuildNumber;
    DWORD dwPlatformId;
    WCHAR szCSDVersion[128];
    WORD wServicePackMajor;
    WORD wServicePackMinor;
    WORD wSuiteMask;
    BYTE wProductType;
    BYTE wReserved;
} OSVERSIONINFOEXW, *POSVERSIONINFOEXW, *LPOSVERSIONINFOEXW;

typedef struct _OSVERSIONINFOEXA {
    DWORD dwOSVersionInfoSize;
    DWORD dwMajorVersion;
    DWORD dwMinorVersion;
    DWORD dwBuildNumber;
    DWORD dwPlatformId;
    CHAR szCSDVersion[128];
    WORD wServicePackMajor;
    WORD wServicePackMinor;
    WORD wSuiteMask;
    BYTE wProductType;
    BYTE wReserved;
} OSVERSIONINFOEXA, *POSVERSIONINFOEXA, *LPOSVERSIONINFOEXA;

#define VER_PLATFORM_WIN32_NT 2
#define VER_NT_WORKSTATION 1

// Reports Windows 10 (10.0.19045). dwOSVersionInfoSize must be the size of
// the plain or the EX record, else ERROR_INSUFFICIENT_BUFFER.
PLATFORM_API BOOL WINAPI GetVersionExW(LPOSVERSIONINFOW lpVersionInformation);
PLATFORM_API BOOL WINAPI GetVersionExA(LPOSVERSIONINFOA lpVersionInformation);
}

#ifdef __cplusplus
static_assert(sizeof(OSVERSIONINFOA) == 148, "OSVERSIONINFOA keeps its Windows size");
static_assert(sizeof(OSVERSIONINFOEXA) == 156, "OSVERSIONINFOEXA keeps its Windows size");
#endif
