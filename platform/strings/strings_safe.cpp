// The bounded copy and concatenation functions of the C runtime ("_s"
// family), answering errno_t codes instead of overrunning a buffer.
#include <platform/strings.h>

#include <cstdlib>

namespace {

// Never reads s[max], so s may lack a terminator. A result equal to max means that none was found
// within the limit.
template <class Char>
size_t length_within(const Char* s, size_t max) {
    size_t n = 0;
    while (n < max && s[n]) ++n;
    return n;
}

// The source is measured before anything is copied. With size 4, "abc" gives n = 3 and fits with
// its terminator; "abcd" gives n = 4, so dest becomes "" and the answer is ERANGE.
template <class Char>
errno_t copy_s(Char* dest, size_t size, const Char* src) {
    if (!dest || size == 0) return EINVAL;
    if (!src) {
        dest[0] = Char(0);
        return EINVAL;
    }
    size_t n = length_within(src, size);
    if (n == size) {
        dest[0] = Char(0);
        return ERANGE;
    }
    for (size_t i = 0; i < n; ++i) dest[i] = src[i];
    dest[n] = Char(0);
    return 0;
}

// Copies at most count characters and always adds a terminator. From "abcd" into size 4, a count
// of 2 stores "ab" and answers 0, while _TRUNCATE stores "abc" and answers STRUNCATE.
template <class Char>
errno_t ncopy_s(Char* dest, size_t size, const Char* src, size_t count) {
    // Must precede the check below, which would answer EINVAL for this empty request.
    if (count == 0 && !dest && size == 0) return 0;
    if (!dest || size == 0) return EINVAL;
    // Tested before src, so a null source is accepted when nothing is to be copied.
    if (count == 0) {
        dest[0] = Char(0);
        return 0;
    }
    if (!src) {
        dest[0] = Char(0);
        return EINVAL;
    }
    // Under _TRUNCATE count is no real limit, so size bounds the scan; that is enough to tell
    // whether the text fits.
    size_t n = length_within(src, count == _TRUNCATE ? size : count);
    errno_t result = 0;
    if (n >= size) {
        if (count != _TRUNCATE) {
            dest[0] = Char(0);
            return ERANGE;
        }
        n = size - 1;
        result = STRUNCATE;
    }
    for (size_t i = 0; i < n; ++i) dest[i] = src[i];
    dest[n] = Char(0);
    return result;
}

// With size 6 and "abc" in dest, adding "de" uses five places plus the terminator. Adding "def"
// reaches 6, which answers ERANGE and also wipes the "abc" already there.
template <class Char>
errno_t cat_s(Char* dest, size_t size, const Char* src) {
    if (!dest || size == 0) return EINVAL;
    if (!src) {
        dest[0] = Char(0);
        return EINVAL;
    }
    size_t used = length_within(dest, size);
    if (used == size) {  // destination not terminated within its size
        dest[0] = Char(0);
        return EINVAL;
    }
    // used is below size here, so the difference is at least 1 and cannot wrap.
    size_t n = length_within(src, size - used);
    if (used + n >= size) {
        dest[0] = Char(0);
        return ERANGE;
    }
    for (size_t i = 0; i < n; ++i) dest[used + i] = src[i];
    dest[used + n] = Char(0);
    return 0;
}

// The runtime sets errno only when it reports a failure.
errno_t report(errno_t r) {
    // STRUNCATE is returned to the caller but leaves errno alone.
    if (r == EINVAL || r == ERANGE) errno = r;
    return r;
}

// An empty delimiter set matches nothing, so the whole remaining string becomes one token.
bool is_delimiter(wchar_t c, const wchar_t* delimiters) {
    for (const wchar_t* d = delimiters; *d; ++d)
        if (*d == c) return true;
    return false;
}

}  // namespace

extern "C" {

errno_t wcscpy_s(wchar_t* dest, size_t numberOfElements, const wchar_t* src) {
    return report(copy_s(dest, numberOfElements, src));
}
errno_t strcpy_s(char* dest, size_t numberOfElements, const char* src) {
    return report(copy_s(dest, numberOfElements, src));
}
errno_t wcsncpy_s(wchar_t* dest, size_t numberOfElements, const wchar_t* src, size_t count) {
    return report(ncopy_s(dest, numberOfElements, src, count));
}
errno_t strncpy_s(char* dest, size_t numberOfElements, const char* src, size_t count) {
    return report(ncopy_s(dest, numberOfElements, src, count));
}
errno_t wcscat_s(wchar_t* dest, size_t numberOfElements, const wchar_t* src) {
    return report(cat_s(dest, numberOfElements, src));
}
errno_t strcat_s(char* dest, size_t numberOfElements, const char* src) {
    return report(cat_s(dest, numberOfElements, src));
}

// Cuts tokens in place, keeping its position only in *context, so separate strings can be walked
// in turn. For "a,,b" with "," the first call returns "a" and leaves the context at ",b"; a call
// with null str skips that comma and returns "b"; the next returns null.
wchar_t* wcstok_s(wchar_t* str, const wchar_t* delimiters, wchar_t** context) {
    if (!delimiters || !context || (!str && !*context)) {
        errno = EINVAL;
        return nullptr;
    }
    wchar_t* p = str ? str : *context;
    while (*p && is_delimiter(*p, delimiters)) ++p;
    if (!*p) {
        *context = p;
        return nullptr;
    }
    wchar_t* token = p;
    while (*p && !is_delimiter(*p, delimiters)) ++p;
    // Steps on only when a delimiter was overwritten. At the end of the string p stays on the
    // terminator, so the next call finds nothing instead of reading past it.
    if (*p) *p++ = L'\0';
    *context = p;
    return token;
}

// The copy comes from malloc, so the caller owns it and releases it with free.
wchar_t* _wcsdup(const wchar_t* str) {
    if (!str) return nullptr;
    size_t n = wcslen(str) + 1;
    auto* copy = static_cast<wchar_t*>(malloc(n * sizeof(wchar_t)));
    if (copy) wmemcpy(copy, str, n);
    else errno = ENOMEM;
    return copy;
}

}  // extern "C"
