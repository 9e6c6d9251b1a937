// The process environment and command line as Win32 code sees them: variable
// names are case-insensitive, and the values live in the real process
// environment so that child processes inherit them.
#pragma once
#include <platform/base.h>

extern "C" {

// Success: the length of the value without the terminator. Buffer too small:
// the size needed including the terminator (buffer untouched). Missing: 0
// with ERROR_ENVVAR_NOT_FOUND. An empty value gives 0 with ERROR_SUCCESS.
PLATFORM_API DWORD WINAPI GetEnvironmentVariableW(LPCWSTR lpName, LPWSTR lpBuffer, DWORD nSize);
PLATFORM_API DWORD WINAPI GetEnvironmentVariableA(LPCSTR lpName, LPSTR lpBuffer, DWORD nSize);
// A NULL value deletes the variable. When the variable exists under another
// case ("Path" vs "PATH"), that one is updated and keeps its spelling.
PLATFORM_API BOOL WINAPI SetEnvironmentVariableW(LPCWSTR lpName, LPCWSTR lpValue);
PLATFORM_API BOOL WINAPI SetEnvironmentVariableA(LPCSTR lpName, LPCSTR lpValue);
// Replaces each %NAME% of a defined variable; undefined references stay as
// written. Returns the characters needed including the terminator (when
// larger than nSize nothing useful is stored), 0 on failure.
PLATFORM_API DWORD WINAPI ExpandEnvironmentStringsW(LPCWSTR lpSrc, LPWSTR lpDst, DWORD nSize);
PLATFORM_API DWORD WINAPI ExpandEnvironmentStringsA(LPCSTR lpSrc, LPSTR lpDst, DWORD nSize);
// "NAME=value\0...\0\0"; free with FreeEnvironmentStringsW.
PLATFORM_API LPWSTR WINAPI GetEnvironmentStringsW(void);
PLATFORM_API BOOL WINAPI FreeEnvironmentStringsW(LPWSTR penv);

// The command line of the process, rebuilt from its arguments with the
// quoting that CommandLineToArgvW undoes. Valid for the life of the process.
PLATFORM_API LPWSTR WINAPI GetCommandLineW(void);
PLATFORM_API LPSTR WINAPI GetCommandLineA(void);
// Splits a command line by the Windows rules; free the result with one
// LocalFree. An empty line gives the path of the program.
PLATFORM_API LPWSTR* WINAPI CommandLineToArgvW(LPCWSTR lpCmdLine, int* pNumArgs);
}
