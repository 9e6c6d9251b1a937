// String functions of the Windows C runtime and kernel32 with their Windows
// meanings: printf with the wide-format rule, the bounded "_s" family,
// case-insensitive compares, code-page conversion and system message texts.
#pragma once
#include <platform/wintypes.h>
#include <platform/winerror.h>

// The C++ library is brought in before the renames at the end of this file,
// so its own headers are always read with the C library's names.
#include <cerrno>
#include <clocale>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <cwctype>
#include <string>

#ifndef ERROR_NO_UNICODE_TRANSLATION
#define ERROR_NO_UNICODE_TRANSLATION 1113L
#endif
#ifndef ERROR_MR_MID_NOT_FOUND
#define ERROR_MR_MID_NOT_FOUND 317L
#endif
#ifndef ERROR_RESOURCE_LANG_NOT_FOUND
#define ERROR_RESOURCE_LANG_NOT_FOUND 15100L
#endif

typedef int errno_t;
#ifndef STRUNCATE
#define STRUNCATE 80
#endif
#ifndef _TRUNCATE
#define _TRUNCATE ((size_t)-1)
#endif

// Locale objects of the Microsoft C runtime. Category numbers are the LC_*
// values of <clocale>; "C" gives the fixed C locale whatever the process's.
typedef struct platform_crt_locale* _locale_t;

extern "C" {

// ---- Wide formatting ------------------------------------------------------
// In a wide format %s and %c take a wide string or character, %S and %C a
// narrow (UTF-8) one; %hs/%hc are always narrow, %ls/%lc/%ws/%wc always wide.
// Sizes: hh, h, l (32 bits, as LONG and DWORD), ll, I64, I32, I (pointer
// size), z, t, j, L (long double). %p prints the pointer as 16 upper-case hex
// digits. %n and unknown conversions make the call fail as an invalid format.
// Floating-point text uses the calling thread's locale unless a _l function
// is given a locale.

// Fails (-1) when buffer or format is NULL or count is 0; when the text and
// its terminator do not fit, buffer becomes "" and the result is -1.
PLATFORM_API int swprintf_s(wchar_t* buffer, size_t count, const wchar_t* format, ...);
PLATFORM_API int vswprintf_s(wchar_t* buffer, size_t count, const wchar_t* format, va_list args);
// Legacy form: when the text is exactly count characters it is stored
// without terminator; when longer, count characters are stored, no
// terminator, and the result is -1. buffer NULL with count 0 measures.
PLATFORM_API int _snwprintf(wchar_t* buffer, size_t count, const wchar_t* format, ...);
PLATFORM_API int _vsnwprintf(wchar_t* buffer, size_t count, const wchar_t* format, va_list args);
// Stores at most count characters (or, with _TRUNCATE, as many as fit) and
// always terminates; cut text gives -1. Text that must not be cut but does not
// fit in sizeOfBuffer empties buffer and gives -1 (errno ERANGE).
PLATFORM_API int _snwprintf_s(wchar_t* buffer, size_t sizeOfBuffer, size_t count, const wchar_t* format, ...);
PLATFORM_API int _vsnwprintf_s(wchar_t* buffer, size_t sizeOfBuffer, size_t count, const wchar_t* format,
                               va_list args);
// The standard-named forms with the Windows rule: cut text is terminated and
// gives -1. Code that includes this header and calls swprintf/vswprintf gets
// these (see the end of the header).
PLATFORM_API int platform_swprintf(wchar_t* buffer, size_t count, const wchar_t* format, ...);
PLATFORM_API int platform_vswprintf(wchar_t* buffer, size_t count, const wchar_t* format, va_list args);
// Number of characters the text needs, without terminator; -1 on a bad format.
PLATFORM_API int _scwprintf(const wchar_t* format, ...);
PLATFORM_API int _vscwprintf(const wchar_t* format, va_list args);
// user32's formatter: at most 1024 characters including the terminator; the
// result is the number stored without the terminator.
PLATFORM_API int WINAPIV wsprintfW(LPWSTR buffer, LPCWSTR format, ...);
PLATFORM_API int WINAPI wvsprintfW(LPWSTR buffer, LPCWSTR format, va_list args);

// ---- Narrow formatting (the C rule: %s narrow, %ls/%S wide) ----------------
PLATFORM_API int sprintf_s(char* buffer, size_t count, const char* format, ...);
PLATFORM_API int vsprintf_s(char* buffer, size_t count, const char* format, va_list args);
PLATFORM_API int _snprintf(char* buffer, size_t count, const char* format, ...);
PLATFORM_API int _vsnprintf(char* buffer, size_t count, const char* format, va_list args);
PLATFORM_API int _snprintf_s(char* buffer, size_t sizeOfBuffer, size_t count, const char* format, ...);
PLATFORM_API int _vsnprintf_s(char* buffer, size_t sizeOfBuffer, size_t count, const char* format, va_list args);
PLATFORM_API int _scprintf(const char* format, ...);
PLATFORM_API int _vscprintf(const char* format, va_list args);

// ---- Locale objects and formatting/parsing in a given locale --------------
PLATFORM_API _locale_t _create_locale(int category, const char* locale);
PLATFORM_API void _free_locale(_locale_t locale);
PLATFORM_API int _swprintf_s_l(wchar_t* buffer, size_t count, const wchar_t* format, _locale_t locale, ...);
PLATFORM_API int _vswprintf_s_l(wchar_t* buffer, size_t count, const wchar_t* format, _locale_t locale,
                                va_list args);
PLATFORM_API int _snwprintf_s_l(wchar_t* buffer, size_t sizeOfBuffer, size_t count, const wchar_t* format,
                                _locale_t locale, ...);
PLATFORM_API int _vsnwprintf_s_l(wchar_t* buffer, size_t sizeOfBuffer, size_t count, const wchar_t* format,
                                 _locale_t locale, va_list args);
PLATFORM_API int _scwprintf_l(const wchar_t* format, _locale_t locale, ...);
PLATFORM_API int _vscwprintf_l(const wchar_t* format, _locale_t locale, va_list args);
PLATFORM_API int _snprintf_s_l(char* buffer, size_t sizeOfBuffer, size_t count, const char* format,
                               _locale_t locale, ...);
PLATFORM_API int _vsnprintf_s_l(char* buffer, size_t sizeOfBuffer, size_t count, const char* format,
                                _locale_t locale, va_list args);
PLATFORM_API double _wcstod_l(const wchar_t* str, wchar_t** endptr, _locale_t locale);
PLATFORM_API double _strtod_l(const char* str, char** endptr, _locale_t locale);

// ---- Bounded copies (errno_t results; 0, EINVAL, ERANGE or STRUNCATE) ------
// A destination too small for the text is emptied and ERANGE returned; a NULL
// source empties the destination and returns EINVAL.
PLATFORM_API errno_t wcscpy_s(wchar_t* dest, size_t numberOfElements, const wchar_t* src);
PLATFORM_API errno_t wcsncpy_s(wchar_t* dest, size_t numberOfElements, const wchar_t* src, size_t count);
PLATFORM_API errno_t wcscat_s(wchar_t* dest, size_t numberOfElements, const wchar_t* src);
PLATFORM_API errno_t strcpy_s(char* dest, size_t numberOfElements, const char* src);
PLATFORM_API errno_t strncpy_s(char* dest, size_t numberOfElements, const char* src, size_t count);
PLATFORM_API errno_t strcat_s(char* dest, size_t numberOfElements, const char* src);
PLATFORM_API wchar_t* wcstok_s(wchar_t* str, const wchar_t* delimiters, wchar_t** context);
// Allocated with malloc; free with free().
PLATFORM_API wchar_t* _wcsdup(const wchar_t* str);

// ---- Case ----------------------------------------------------------------
// The C runtime compares after lower-casing A-Z only (its "C" locale), so
// '_' sorts before letters as on Windows.
PLATFORM_API int _wcsicmp(const wchar_t* a, const wchar_t* b);
PLATFORM_API int _wcsnicmp(const wchar_t* a, const wchar_t* b, size_t count);
PLATFORM_API int _stricmp(const char* a, const char* b);
PLATFORM_API int _strnicmp(const char* a, const char* b, size_t count);
PLATFORM_API errno_t _wcsupr_s(wchar_t* str, size_t numberOfElements);
PLATFORM_API errno_t _wcslwr_s(wchar_t* str, size_t numberOfElements);
// user32 case mapping covers all of Unicode. A pointer whose high bits are
// zero carries one character in its low word, which is converted and
// returned the same way.
PLATFORM_API LPWSTR WINAPI CharUpperW(LPWSTR lpsz);
PLATFORM_API LPWSTR WINAPI CharLowerW(LPWSTR lpsz);

// ---- Numbers -------------------------------------------------------------
// _wtoi saturates at INT_MIN/INT_MAX; _wtol at the 32-bit LONG range.
PLATFORM_API int _wtoi(const wchar_t* str);
PLATFORM_API LONG _wtol(const wchar_t* str);
PLATFORM_API errno_t _itow_s(int value, wchar_t* buffer, size_t sizeInCharacters, int radix);
PLATFORM_API errno_t _ultow_s(ULONG value, wchar_t* buffer, size_t sizeInCharacters, int radix);
PLATFORM_API errno_t _i64tow_s(LONGLONG value, wchar_t* buffer, size_t sizeInCharacters, int radix);
PLATFORM_API errno_t _ui64tow_s(ULONGLONG value, wchar_t* buffer, size_t sizeInCharacters, int radix);

// ---- kernel32 string functions ---------------------------------------------
PLATFORM_API int WINAPI lstrlenW(LPCWSTR lpString);  // NULL gives 0
PLATFORM_API LPWSTR WINAPI lstrcpyW(LPWSTR lpString1, LPCWSTR lpString2);
// Ordinal compare after full Unicode upper-casing. Equality is what Windows
// answers; Windows orders linguistically, so punctuation may sort differently.
PLATFORM_API int WINAPI lstrcmpiW(LPCWSTR lpString1, LPCWSTR lpString2);

// ---- Code pages ------------------------------------------------------------
// WCHAR is UTF-32 here, so counts of wide characters are code points. CP_ACP,
// CP_OEMCP and CP_THREAD_ACP are UTF-8 (the Linux system code page), not 1252;
// 1252 and 28591 (Latin-1) are available by number.
#define CP_ACP 0
#define CP_OEMCP 1
#define CP_THREAD_ACP 3
#define CP_UTF8 65001
#define MB_PRECOMPOSED 0x00000001
#define MB_ERR_INVALID_CHARS 0x00000008
#define WC_NO_BEST_FIT_CHARS 0x00000400
#define WC_ERR_INVALID_CHARS 0x00000080
PLATFORM_API int WINAPI MultiByteToWideChar(UINT CodePage, DWORD dwFlags, LPCSTR lpMultiByteStr, int cbMultiByte,
                                            LPWSTR lpWideCharStr, int cchWideChar);
PLATFORM_API int WINAPI WideCharToMultiByte(UINT CodePage, DWORD dwFlags, LPCWSTR lpWideCharStr, int cchWideChar,
                                            LPSTR lpMultiByteStr, int cbMultiByte, LPCSTR lpDefaultChar,
                                            LPBOOL lpUsedDefaultChar);

// ---- System message texts ----------------------------------------------
#define FORMAT_MESSAGE_ALLOCATE_BUFFER 0x00000100
#define FORMAT_MESSAGE_IGNORE_INSERTS 0x00000200
#define FORMAT_MESSAGE_FROM_STRING 0x00000400
#define FORMAT_MESSAGE_FROM_HMODULE 0x00000800
#define FORMAT_MESSAGE_FROM_SYSTEM 0x00001000
#define FORMAT_MESSAGE_ARGUMENT_ARRAY 0x00002000
#define FORMAT_MESSAGE_MAX_WIDTH_MASK 0x000000FF
#define LANG_NEUTRAL 0x00
#define LANG_ENGLISH 0x09
#define SUBLANG_NEUTRAL 0x00
#define SUBLANG_DEFAULT 0x01
#define SUBLANG_ENGLISH_US 0x01
#define MAKELANGID(p, s) ((((WORD)(s)) << 10) | (WORD)(p))
#define PRIMARYLANGID(lgid) ((WORD)(lgid) & 0x3ff)
// English texts of the system table (Win32 codes and common HRESULTs), each
// ending in "\r\n". With FORMAT_MESSAGE_ALLOCATE_BUFFER, lpBuffer is really a
// LPWSTR* that receives a LocalAlloc'ed buffer (free with LocalFree). Message
// tables of modules are not supported (ERROR_RESOURCE_TYPE_NOT_FOUND).
// A nonzero width in the low byte drops the text's own line breaks but does
// not re-wrap lines.
PLATFORM_API DWORD WINAPI FormatMessageW(DWORD dwFlags, LPCVOID lpSource, DWORD dwMessageId, DWORD dwLanguageId,
                                         LPWSTR lpBuffer, DWORD nSize, va_list* Arguments);
PLATFORM_API DWORD WINAPI FormatMessageA(DWORD dwFlags, LPCVOID lpSource, DWORD dwMessageId, DWORD dwLanguageId,
                                         LPSTR lpBuffer, DWORD nSize, va_list* Arguments);

}  // extern "C"

// Parsing: the C library's swscanf is used as it is. Numeric conversions
// (%X, %d, %u, with no size for 32-bit values such as DWORD) behave as on
// Windows; there, %s/%c/%[ in a wide format store wide text, while here they
// store narrow text, so wide targets must be written %ls/%lc/%l[. Also %lX
// stores 64 bits here: use %X for DWORD targets.

// The standard names swprintf and vswprintf take the Windows rule for %s in
// code that includes this header: unqualified calls reach platform_swprintf
// and platform_vswprintf. <cwchar> has already declared the C library's
// versions above, which the C++ library's own headers, read before this
// point, keep using. Call them unqualified: after this header std::swprintf
// names nothing.
#define swprintf platform_swprintf
#define vswprintf platform_vswprintf
