// Shared by the probe sections. The same sources build against the platform
// layer and, with MinGW, against the Windows headers, so only names both
// declare are used here.
#pragma once
#ifdef _WIN32
#include <objbase.h>
#include <oleauto.h>
#include <windows.h>
#else
#include <platform/windows.h>
#endif

#include <string>

namespace probe {

// One observation: "<key> <text>". Keys carry no spaces; the comparison
// script pairs the two runs' lines by key.
void line(const char* key, const char* format, ...)
#if defined(__GNUC__)
    __attribute__((format(printf, 2, 3)))
#endif
    ;

// Wide text as quoted UTF-8 with control characters escaped; the same
// characters print the same whether WCHAR is UTF-16 or UTF-32. count < 0
// means up to the terminator; NULL prints as null.
std::string text(const wchar_t* s, long count = -1);
// Narrow bytes as quoted text, bytes outside printable ASCII as \xNN.
std::string bytes(const char* s, long count);
// A list of strings, each terminated, ending with an empty one (the
// double-terminated lists of the profile and registry functions).
std::string multi(const wchar_t* s, long max_chars);

inline const char* ptr(const void* p) {
    return p ? "nonnull" : "null";
}
// File and find handles fail with INVALID_HANDLE_VALUE, kernel objects with NULL.
inline const char* handle(HANDLE h) {
    return h == INVALID_HANDLE_VALUE ? "invalid" : (h ? "valid" : "null");
}
inline unsigned err() {
    return static_cast<unsigned>(GetLastError());
}
inline unsigned hr(HRESULT h) {
    return static_cast<unsigned>(h);
}

// Runs a call with the last error cleared and prints what it gave (an
// object or not; success or not) and the last error after it.
template <class Call>
HANDLE object(const char* key, Call call) {
    SetLastError(0);
    HANDLE h = call();
    line(key, "ret=%s err=%u", ptr(h), err());
    return h;
}
template <class Call>
BOOL outcome(const char* key, Call call) {
    SetLastError(0);
    BOOL ok = call();
    line(key, "ret=%d err=%u", ok, err());
    return ok;
}

// Sections; each leaves nothing behind that a later section could see.
void sync_objects();
void registry();
void registry_views();
void profiles();
void files();
void strings();
void oleauto();
void guids();
void messages();

}  // namespace probe
