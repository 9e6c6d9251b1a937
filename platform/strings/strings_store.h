// How the formatting functions store finished text in the caller's buffer:
// the secure, the legacy, the truncating and the standard rule of the
// Microsoft C runtime, shared by the narrow and wide variants.
#pragma once
#include <cerrno>
#include <cstddef>
#include <cstring>
#include <string>

namespace platform {

inline constexpr size_t kTruncate = static_cast<size_t>(-1);

template <class Char>
void copy_text(Char* dst, const std::basic_string<Char>& text, size_t n, bool terminate) {
    if (n) std::memcpy(dst, text.data(), n * sizeof(Char));
    if (terminate) dst[n] = Char(0);
}

// sprintf_s/swprintf_s: the whole text and its terminator, or "" and -1.
template <class Char>
int store_secure(Char* buf, size_t count, const std::basic_string<Char>& text, bool ok) {
    if (!buf || count == 0) {
        errno = EINVAL;
        return -1;
    }
    if (!ok) {
        buf[0] = Char(0);
        errno = EINVAL;
        return -1;
    }
    if (text.size() + 1 > count) {
        buf[0] = Char(0);
        errno = ERANGE;
        return -1;
    }
    copy_text(buf, text, text.size(), true);
    return static_cast<int>(text.size());
}

// _snprintf/_snwprintf: no terminator when the text exactly fills the
// buffer; -1 when it is longer. A NULL buffer of size 0 measures.
template <class Char>
int store_legacy(Char* buf, size_t count, const std::basic_string<Char>& text, bool ok) {
    if (!ok || (!buf && count != 0)) {
        errno = EINVAL;
        return -1;
    }
    if (!buf) return static_cast<int>(text.size());
    if (text.size() < count) {
        copy_text(buf, text, text.size(), true);
        return static_cast<int>(text.size());
    }
    copy_text(buf, text, count, false);
    return text.size() == count ? static_cast<int>(count) : -1;
}

// _snprintf_s/_snwprintf_s: at most count characters (as many as fit with
// _TRUNCATE), always terminated; cut text answers -1.
template <class Char>
int store_truncating(Char* buf, size_t size, size_t count, const std::basic_string<Char>& text, bool ok) {
    if (!buf || size == 0) {
        errno = EINVAL;
        return -1;
    }
    if (!ok) {
        buf[0] = Char(0);
        errno = EINVAL;
        return -1;
    }
    if (count == kTruncate) {
        size_t n = text.size() < size ? text.size() : size - 1;
        copy_text(buf, text, n, true);
        return n == text.size() ? static_cast<int>(n) : -1;
    }
    size_t n = text.size() < count ? text.size() : count;
    if (n + 1 > size) {
        buf[0] = Char(0);
        errno = ERANGE;
        return -1;
    }
    copy_text(buf, text, n, true);
    return n == text.size() ? static_cast<int>(n) : -1;
}

// swprintf/vswprintf: cut text is terminated and answers -1.
template <class Char>
int store_standard(Char* buf, size_t count, const std::basic_string<Char>& text, bool ok) {
    if (!ok || !buf || count == 0) {
        if (buf && count) buf[0] = Char(0);
        errno = EINVAL;
        return -1;
    }
    if (text.size() < count) {
        copy_text(buf, text, text.size(), true);
        return static_cast<int>(text.size());
    }
    copy_text(buf, text, count - 1, true);
    return -1;
}

}  // namespace platform
