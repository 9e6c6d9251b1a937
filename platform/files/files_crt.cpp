// The C runtime's wide file calls over the machine root, including the
// encoded-text ("ccs=") stream modes.
#include <platform/base.h>

#include <cerrno>
#include <cstdio>
#include <cwchar>
#include <locale.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "files_object.h"
#include "paths.h"

using namespace platform;

namespace {

bool map_or_errno(const wchar_t* name, std::string* path) {
    DWORD error = ERROR_SUCCESS;
    if (!name) {
        errno = EINVAL;
        return false;
    }
    if (map_path(name, path, &error)) return true;
    switch (error) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_BAD_PATHNAME:
    case ERROR_FILENAME_EXCED_RANGE: errno = ENOENT; break;
    default: errno = EINVAL; break;
    }
    return false;
}

std::wstring trim(std::wstring s) {
    while (!s.empty() && s.front() == L' ') s.erase(s.begin());
    while (!s.empty() && s.back() == L' ') s.pop_back();
    return s;
}

struct Mode {
    char kind = 0;          // 'r', 'w' or 'a'
    bool plus = false;
    bool exclusive = false;
    std::string encoding;   // glibc's name for the ccs= encoding, or empty
};

// Windows mode strings: "r|w|a" then any of "+btxcnNSRTD", then an optional
// ", ccs=ENCODING".
bool parse_mode(const wchar_t* text, Mode* mode) {
    std::wstring s(text);
    std::wstring flags = s, ccs;
    size_t comma = s.find(L',');
    if (comma != std::wstring::npos) {
        flags = s.substr(0, comma);
        std::wstring rest = trim(s.substr(comma + 1));
        if (rest.size() < 4 || !names_equal(rest.substr(0, 4), L"ccs=")) return false;
        ccs = trim(rest.substr(4));
    }
    flags = trim(flags);
    if (flags.empty() || (flags[0] != L'r' && flags[0] != L'w' && flags[0] != L'a')) return false;
    mode->kind = static_cast<char>(flags[0]);
    for (size_t i = 1; i < flags.size(); ++i) {
        wchar_t c = flags[i];
        if (c == L'+') mode->plus = true;
        else if (c == L'x') mode->exclusive = true;
        else if (std::wstring_view(L"btcnNSRTD").find(c) == std::wstring_view::npos) return false;
    }
    if (mode->exclusive && mode->kind != 'w') return false;
    if (comma != std::wstring::npos) {
        if (names_equal(ccs, L"UTF-8")) mode->encoding = "UTF-8";
        else if (names_equal(ccs, L"UTF-16LE") || names_equal(ccs, L"UNICODE")) mode->encoding = "UTF-16LE";
        else return false;
    }
    return true;
}

locale_t utf8_locale() {
    static locale_t loc = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(0));
    return loc;
}

// A stream takes its character conversion from the thread's locale when it
// becomes wide-oriented, so UTF-8 streams are oriented under a UTF-8 locale
// (whatever locale the process uses). glibc's own ",ccs=" conversion leaks
// its converter on every open, so it is used only for UTF-16LE, which no
// locale can provide.
FILE* open_encoded(const std::string& path, const std::string& mode, const std::string& encoding) {
    if (encoding != "UTF-8") return fopen(path.c_str(), (mode + ",ccs=" + encoding).c_str());
    FILE* f = fopen(path.c_str(), mode.c_str());
    locale_t loc = utf8_locale();
    if (f && loc) {
        locale_t old = uselocale(loc);
        fwide(f, 1);
        uselocale(old);
    }
    return f;
}

}  // namespace

extern "C" {

FILE* _wfopen(const wchar_t* filename, const wchar_t* mode) {
    Mode m;
    if (!mode || !parse_mode(mode, &m)) {
        errno = EINVAL;
        return nullptr;
    }
    std::string path;
    if (!map_or_errno(filename, &path)) return nullptr;
    struct stat st;
    bool empty_before = stat(path.c_str(), &st) != 0 || st.st_size == 0;

    std::string posix_mode(1, m.kind);
    if (m.plus) posix_mode += '+';
    if (m.exclusive) posix_mode += 'x';
    posix_mode += 'e';
    if (m.encoding.empty()) return fopen(path.c_str(), posix_mode.c_str());
    FILE* f = open_encoded(path, posix_mode, m.encoding);
    if (!f) return nullptr;

    // Encoded text files carry a byte-order mark: written when the stream
    // starts a file, skipped when reading from the start of one.
    if (m.kind == 'w' || (m.kind == 'a' && empty_before) || (m.kind == 'r' && m.plus && empty_before)) {
        fputwc(0xFEFF, f);
    } else if (m.kind == 'r') {
        wint_t first = fgetwc(f);
        if (first != 0xFEFF && first != WEOF) ungetwc(first, f);
        clearerr(f);
    }
    return f;
}

errno_t _wfopen_s(FILE** pFile, const wchar_t* filename, const wchar_t* mode) {
    if (!pFile) return EINVAL;
    *pFile = _wfopen(filename, mode);
    return *pFile ? 0 : errno;
}

int _wremove(const wchar_t* path) {
    std::string p;
    if (!map_or_errno(path, &p)) return -1;
    struct stat st;
    if (lstat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
        errno = EACCES;
        return -1;
    }
    return unlink(p.c_str()) == 0 ? 0 : -1;
}

int _wmkdir(const wchar_t* dirname) {
    std::string p;
    if (!map_or_errno(dirname, &p)) return -1;
    return mkdir(p.c_str(), 0777) == 0 ? 0 : -1;
}

int _waccess(const wchar_t* path, int mode) {
    if (mode & ~6) {
        errno = EINVAL;
        return -1;
    }
    std::string p;
    if (!map_or_errno(path, &p)) return -1;
    struct stat st;
    if (stat(p.c_str(), &st) != 0) return -1;
    // Windows answers write access from the read-only attribute.
    if ((mode & 2) && (attributes_from_stat(st) & FILE_ATTRIBUTE_READONLY)) {
        errno = EACCES;
        return -1;
    }
    return 0;
}

}  // extern "C"
