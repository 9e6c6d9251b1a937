// Windows path syntax (drives, separators, "..", "\\?\", reserved characters)
// resolved onto the machine root, with case-insensitive lookup of existing names.
#include "paths.h"

#include <platform/files.h>
#include <platform/utf.h>

#include <cerrno>
#include <clocale>
#include <cwctype>
#include <dirent.h>
#include <limits.h>
#include <locale.h>
#include <memory>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "root.h"

namespace platform {
namespace {

// Names longer than this never exist on the Linux side either.
constexpr size_t kMaxComponent = 255;
// The "\\?\" form lifts MAX_PATH up to the length Windows allows there.
constexpr size_t kMaxLongPath = 32767;

bool is_sep(wchar_t c) { return c == L'\\' || c == L'/'; }
bool is_letter(wchar_t c) { return (c >= L'a' && c <= L'z') || (c >= L'A' && c <= L'Z'); }

bool starts_with_ci(std::wstring_view s, std::wstring_view prefix) {
    return s.size() >= prefix.size() && names_equal(s.substr(0, prefix.size()), prefix);
}

// A path split into where it starts and the names below that.
struct Split {
    enum Kind { Drive, Linux } kind = Drive;
    wchar_t drive = L'c';                 // lower case, for Drive
    std::vector<std::wstring> parts;      // names below the drive, or below "/" for Linux
    size_t fixed = 0;                     // leading parts that are existing Linux names (cwd)
    bool long_form = false;
    bool trailing_sep = false;
};

std::string drive_dir(wchar_t drive) {
    std::string dir = machine_root() + "/drive_";
    dir.push_back(static_cast<char>(drive));
    return dir;
}

std::string current_dir() {
    std::vector<char> buf(PATH_MAX);
    while (!getcwd(buf.data(), buf.size())) {
        if (errno != ERANGE) return "/";
        buf.resize(buf.size() * 2);
    }
    return buf.data();
}

// The current folder as a starting point: a drive of the root when it lies
// there, else the Linux folder itself.
Split current_split() {
    Split s;
    std::wstring cwd = unmap_path(current_dir());
    if (cwd.size() >= 3 && is_letter(cwd[0]) && cwd[1] == L':' && cwd[2] == L'\\') {
        s.kind = Split::Drive;
        s.drive = static_cast<wchar_t>(std::towlower(cwd[0]));
        cwd = cwd.substr(3);
    } else {
        s.kind = Split::Linux;
    }
    size_t pos = 0;
    while (pos < cwd.size()) {
        size_t next = cwd.find_first_of(s.kind == Split::Drive ? L"\\" : L"/", pos);
        if (next == std::wstring::npos) next = cwd.size();
        if (next > pos) s.parts.push_back(cwd.substr(pos, next - pos));
        pos = next + 1;
    }
    s.fixed = s.parts.size();
    return s;
}

bool invalid_char(wchar_t c) {
    return c < 32 || c == L'<' || c == L'>' || c == L':' || c == L'"' || c == L'|' || c == L'?' ||
           c == L'*';
}

// Appends the names of rest to s, applying ".", ".." and the trailing dot rules.
bool append_parts(Split* s, std::wstring_view rest, bool check_chars, DWORD* error) {
    std::vector<std::wstring_view> names;
    size_t pos = 0;
    while (pos <= rest.size()) {
        size_t next = pos;
        while (next < rest.size() && !is_sep(rest[next])) ++next;
        if (next > pos) names.push_back(rest.substr(pos, next - pos));
        pos = next + 1;
    }
    s->trailing_sep = !rest.empty() && is_sep(rest.back());
    for (size_t i = 0; i < names.size(); ++i) {
        std::wstring name(names[i]);
        if (name == L".") continue;
        if (name == L"..") {
            // Never above the drive (or "/"); a drive's root is its own parent.
            if (!s->parts.empty()) s->parts.pop_back();
            if (s->fixed > s->parts.size()) s->fixed = s->parts.size();
            continue;
        }
        if (!s->long_form) {
            bool last = i + 1 == names.size() && !s->trailing_sep;
            if (last) {
                while (!name.empty() && (name.back() == L'.' || name.back() == L' ')) name.pop_back();
                if (name.empty()) continue;
            } else if (name.size() >= 2 && name.back() == L'.' && name[name.size() - 2] != L'.') {
                name.pop_back();
            }
        }
        if (check_chars) {
            for (wchar_t c : name) {
                if (invalid_char(c)) {
                    *error = ERROR_INVALID_NAME;
                    return false;
                }
            }
        }
        if (name.size() > kMaxComponent) {
            *error = ERROR_FILENAME_EXCED_RANGE;
            return false;
        }
        s->parts.push_back(std::move(name));
    }
    return true;
}

std::wstring join(const Split& s) {
    std::wstring out;
    if (s.kind == Split::Drive) {
        out.push_back(static_cast<wchar_t>(std::towupper(s.drive)));
        out += L":\\";
        for (size_t i = 0; i < s.parts.size(); ++i) {
            if (i) out.push_back(L'\\');
            out += s.parts[i];
        }
        if (s.trailing_sep && !s.parts.empty()) out.push_back(L'\\');
    } else {
        for (const auto& p : s.parts) out += L"/" + p;
        if (out.empty()) out = L"/";
        else if (s.trailing_sep) out.push_back(L'/');
    }
    return out;
}

// Parses path into a Split. Linux absolute paths set *passthrough instead.
bool split_path(const wchar_t* path, bool check_chars, Split* out, bool* passthrough, DWORD* error) {
    *passthrough = false;
    if (!path) {
        *error = ERROR_INVALID_PARAMETER;
        return false;
    }
    std::wstring_view p(path);
    if (p.empty()) {
        *error = ERROR_PATH_NOT_FOUND;
        return false;
    }
    if (is_device_path(path)) {
        *error = ERROR_PATH_NOT_FOUND;
        return false;
    }
    Split s;
    if (p.size() >= 4 && p.substr(0, 4) == L"\\\\?\\") {
        s.long_form = true;
        p.remove_prefix(4);
        if (starts_with_ci(p, L"UNC\\")) {
            *error = ERROR_BAD_PATHNAME;
            return false;
        }
        // Only a drive can follow here: anything else was a device path.
    } else if (p.size() >= 2 && is_sep(p[0]) && is_sep(p[1])) {
        // A network share: the machine has no network.
        *error = ERROR_BAD_PATHNAME;
        return false;
    } else if (p[0] == L'/') {
        *passthrough = true;
        return true;
    }

    if (p.size() >= 2 && is_letter(p[0]) && p[1] == L':') {
        s.kind = Split::Drive;
        s.drive = static_cast<wchar_t>(std::towlower(p[0]));
        p.remove_prefix(2);
        if (p.empty() || !is_sep(p[0])) {
            // "X:name" is relative to the drive's current folder; only the
            // process's own folder is known, other drives start at the root.
            Split cur = current_split();
            if (cur.kind == Split::Drive && cur.drive == s.drive) {
                s.parts = std::move(cur.parts);
                s.fixed = 0;
            }
        }
    } else if (is_sep(p[0])) {
        Split cur = current_split();
        s.kind = Split::Drive;
        s.drive = cur.kind == Split::Drive ? cur.drive : L'c';
    } else {
        bool long_form = s.long_form;
        s = current_split();
        s.long_form = long_form;
    }
    if (!append_parts(&s, p, check_chars, error)) return false;

    size_t limit = s.long_form ? kMaxLongPath : MAX_PATH;
    size_t length = s.kind == Split::Drive ? join(s).size() : std::wcslen(path);
    if (length >= limit) {
        *error = ERROR_FILENAME_EXCED_RANGE;
        return false;
    }
    *out = std::move(s);
    return true;
}

// The existing entry of dir whose name equals name without regard to case.
bool find_ci(const std::string& dir, const std::wstring& name, std::string* found) {
    DIR* d = opendir(dir.c_str());
    if (!d) return false;
    bool ok = false;
    while (struct dirent* e = readdir(d)) {
        std::string entry = e->d_name;
        if (entry == "." || entry == "..") continue;
        // Several Linux names may differ only in case; take the smallest so
        // the answer does not depend on directory order.
        if (names_equal(from_utf8(entry), name) && (!ok || entry < *found)) {
            *found = entry;
            ok = true;
        }
    }
    closedir(d);
    return ok;
}

locale_t utf8_locale() {
    static locale_t loc = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(0));
    return loc;
}

}  // namespace

wchar_t upcase(wchar_t c) {
    if (c < 128) return (c >= L'a' && c <= L'z') ? static_cast<wchar_t>(c - 32) : c;
    locale_t loc = utf8_locale();
    return loc ? static_cast<wchar_t>(towupper_l(static_cast<wint_t>(c), loc)) : c;
}

bool names_equal(std::wstring_view a, std::wstring_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        if (a[i] != b[i] && upcase(a[i]) != upcase(b[i])) return false;
    }
    return true;
}

bool is_device_path(const wchar_t* path) {
    if (!path) return false;
    std::wstring_view p(path);
    if (p.size() < 4 || p[0] != L'\\' || p[1] != L'\\' || p[3] != L'\\') return false;
    if (p[2] == L'.') return true;
    if (p[2] != L'?') return false;
    std::wstring_view rest = p.substr(4);
    bool drive = rest.size() >= 2 && is_letter(rest[0]) && rest[1] == L':';
    return !drive && !starts_with_ci(rest, L"UNC\\");
}

bool map_path(const wchar_t* windows_path, std::string* linux_path, DWORD* error) {
    Split s;
    bool passthrough = false;
    if (!split_path(windows_path, true, &s, &passthrough, error)) return false;
    if (passthrough) {
        *linux_path = to_utf8(windows_path);
        return true;
    }
    std::string cur;
    if (s.kind == Split::Drive && s.drive == L'c' && s.parts.size() >= 2) redirect_system_folder(s.parts[0], s.parts[1]);
    if (s.kind == Split::Drive) {
        cur = drive_dir(s.drive);
        if (s.drive == L'c') make_dirs(cur);
    }
    // A path whose every name is spelled as on disk (nearly every path a
    // program uses again and again) is found with one look, without a look
    // per component.
    if (!s.parts.empty()) {
        std::string exact = cur;
        for (const std::wstring& part : s.parts) {
            exact.push_back('/');
            exact += to_utf8(part);
        }
        struct stat st;
        if (lstat(exact.c_str(), &st) == 0) {
            *linux_path = std::move(exact);
            return true;
        }
    }
    bool exists = true;
    for (size_t i = 0; i < s.parts.size(); ++i) {
        std::string name = to_utf8(s.parts[i]);
        if (exists && i >= s.fixed) {
            struct stat st;
            std::string exact = cur + "/" + name;
            std::string found;
            if (lstat(exact.c_str(), &st) != 0) {
                if (find_ci(cur.empty() ? "/" : cur, s.parts[i], &found)) name = found;
                else exists = false;
            }
        }
        cur.push_back('/');
        cur += name;
    }
    *linux_path = cur.empty() ? std::string(1, '/') : std::move(cur);
    return true;
}

bool full_windows_path(const wchar_t* path, std::wstring* full, DWORD* error) {
    Split s;
    bool passthrough = false;
    if (!split_path(path, false, &s, &passthrough, error)) return false;
    *full = passthrough ? std::wstring(path) : join(s);
    return true;
}

std::wstring unmap_path(const std::string& linux_path) {
    std::string root = machine_root();
    auto under = [&](const std::string& base, std::wstring* out) {
        std::string prefix = base + "/drive_";
        if (linux_path.compare(0, prefix.size(), prefix) != 0) return false;
        if (linux_path.size() < prefix.size() + 1) return false;
        char letter = linux_path[prefix.size()];
        if (letter < 'a' || letter > 'z') return false;
        std::string rest = linux_path.substr(prefix.size() + 1);
        if (!rest.empty() && rest[0] != '/') return false;
        std::wstring w;
        w.push_back(static_cast<wchar_t>(letter - 'a' + 'A'));
        w += L":\\";
        std::wstring tail = from_utf8(rest);
        size_t start = 0;
        while (start < tail.size() && tail[start] == L'/') ++start;
        for (size_t i = start; i < tail.size(); ++i) w.push_back(tail[i] == L'/' ? L'\\' : tail[i]);
        while (w.size() > 3 && w.back() == L'\\') w.pop_back();
        *out = std::move(w);
        return true;
    };
    std::wstring out;
    if (under(root, &out)) return out;
    // The current folder comes back from the kernel with symbolic links
    // resolved; the root may have been named through one.
    std::unique_ptr<char, decltype(&free)> real(realpath(root.c_str(), nullptr), &free);
    if (real && root != real.get() && under(real.get(), &out)) return out;
    return from_utf8(linux_path);
}

DWORD error_from_errno(int err, const std::string& linux_path) {
    switch (err) {
    case 0: return ERROR_SUCCESS;
    case ENOENT: {
        if (!linux_path.empty()) {
            size_t slash = linux_path.find_last_of('/');
            std::string parent = slash == 0 ? "/" : linux_path.substr(0, slash);
            struct stat st;
            if (slash != std::string::npos && (stat(parent.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)))
                return ERROR_PATH_NOT_FOUND;
        }
        return ERROR_FILE_NOT_FOUND;
    }
    case ENOTDIR: return ERROR_PATH_NOT_FOUND;
    case EACCES:
    case EPERM:
    case EISDIR: return ERROR_ACCESS_DENIED;
    case EEXIST: return ERROR_ALREADY_EXISTS;
    case ENAMETOOLONG: return ERROR_FILENAME_EXCED_RANGE;
    case ENOSPC:
    case EDQUOT: return ERROR_DISK_FULL;
    case EMFILE:
    case ENFILE: return ERROR_TOO_MANY_OPEN_FILES;
    case ENOTEMPTY: return ERROR_DIR_NOT_EMPTY;
    case EROFS: return ERROR_WRITE_PROTECT;
    case EBADF: return ERROR_INVALID_HANDLE;
    case EINVAL: return ERROR_INVALID_PARAMETER;
    case ENOMEM: return ERROR_NOT_ENOUGH_MEMORY;
    case EBUSY:
    case ETXTBSY: return ERROR_SHARING_VIOLATION;
    case EXDEV: return ERROR_NOT_SAME_DEVICE;
    case ELOOP: return ERROR_CANT_RESOLVE_FILENAME;
    default: return ERROR_GEN_FAILURE;
    }
}

}  // namespace platform
