// Search folders and case-insensitive file lookup for libraries and programs.
#include "modules_paths.h"

#include <platform/utf.h>

#include <cwctype>
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include "paths.h"
#include "process_environ.h"

namespace platform {
namespace {

// ASCII letters are folded by arithmetic, whatever the locale: 'a' (97) becomes 'A' (65). Other
// characters depend on towupper and so on the current locale. One character always yields one,
// which lets names_equal_nocase compare lengths first.
wchar_t fold(wchar_t c) {
    if (c < 0x80) return (c >= L'a' && c <= L'z') ? static_cast<wchar_t>(c - 32) : c;
    return static_cast<wchar_t>(std::towupper(static_cast<wint_t>(c)));
}

bool is_regular_file(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// Drops the error code: a path that cannot be mapped comes back empty, which path_folders skips
// and find_path and find_in_folder treat as not found.
std::string mapped(const wchar_t* windows_path) {
    std::string out;
    DWORD error = 0;
    return map_path(windows_path, &out, &error) ? out : std::string();
}

// The result is a view into the caller's string, so that string must outlive it. An item of only
// blanks and quotes becomes empty.
std::wstring_view trim_quotes(std::wstring_view s) {
    while (!s.empty() && (s.front() == L' ' || s.front() == L'"')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == L' ' || s.back() == L'"')) s.remove_suffix(1);
    return s;
}

}  // namespace

bool names_equal_nocase(std::wstring_view a, std::wstring_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (fold(a[i]) != fold(b[i])) return false;
    return true;
}

bool ends_with_nocase(std::wstring_view s, std::wstring_view suffix) {
    // The size test comes first because the subtraction would wrap around for a suffix longer than
    // s.
    return s.size() >= suffix.size() && names_equal_nocase(s.substr(s.size() - suffix.size()), suffix);
}

bool has_folder(std::wstring_view name) { return name.find_first_of(L"\\/") != std::wstring_view::npos; }

const std::string& program_path() {
    static const std::string* path = [] {
        char buf[4096];
        ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
        // readlink writes no terminator, so the length must come from n. A failed read leaves the
        // path empty for the rest of the process, as it is read only once.
        return new std::string(n > 0 ? std::string(buf, n) : std::string());
    }();
    return *path;
}

std::string program_folder() {
    const std::string& p = program_path();
    size_t slash = p.rfind('/');
    // For "/opt/app" this gives "/opt"; for "/app" the slash is at 0 and one character is kept, so
    // the root stays "/" instead of becoming empty.
    return slash == std::string::npos ? std::string() : p.substr(0, slash ? slash : 1);
}

std::string system_folder() { return mapped(L"C:\\Windows\\System32"); }
std::string windows_folder() { return mapped(L"C:\\Windows"); }

std::string current_folder() {
    char buf[4096];
    return getcwd(buf, sizeof buf) ? std::string(buf) : std::string();
}

std::vector<std::string> path_folders() {
    std::vector<std::string> out;
    std::wstring path;
    if (!env_lookup(L"Path", &path)) return out;
    size_t pos = 0;
    // Each round moves pos past the separator, and the last one sets it to size + 1, which ends
    // the loop: "a;b" is cut at 0 and 2, then pos is 4.
    while (pos <= path.size()) {
        size_t end = path.find(L';', pos);
        if (end == std::wstring::npos) end = path.size();
        std::wstring_view item = trim_quotes(std::wstring_view(path).substr(pos, end - pos));
        pos = end + 1;
        if (item.empty()) continue;
        // Only items that start with '/' are split at ':', since in "C:\Tools" the colon belongs
        // to the drive.
        if (item.front() == L'/') {
            // A Linux search list inside the Windows one.
            size_t p = 0;
            while (p <= item.size()) {
                size_t e = item.find(L':', p);
                if (e == std::wstring_view::npos) e = item.size();
                if (e > p) out.push_back(to_utf8(item.substr(p, e - p)));
                p = e + 1;
            }
        } else {
            std::string folder = mapped(std::wstring(item).c_str());
            if (!folder.empty()) out.push_back(folder);
        }
    }
    return out;
}

bool find_in_folder(const std::string& folder, std::wstring_view file_name, std::string* found) {
    if (folder.empty() || file_name.empty()) return false;
    std::string prefix = folder.back() == '/' ? folder : folder + "/";
    std::string exact = prefix + to_utf8(file_name);
    // An exact match wins over names that differ only in case and saves reading the folder.
    // Without one, the first match in readdir's order is taken.
    if (is_regular_file(exact)) {
        *found = exact;
        return true;
    }
    DIR* dir = opendir(folder.c_str());
    if (!dir) return false;
    bool ok = false;
    while (dirent* d = readdir(dir)) {
        if (names_equal_nocase(from_utf8(d->d_name), file_name) && is_regular_file(prefix + d->d_name)) {
            *found = prefix + d->d_name;
            ok = true;
            break;
        }
    }
    closedir(dir);
    return ok;
}

bool find_path(std::wstring_view path, std::string* found) {
    size_t slash = path.find_last_of(L"\\/");
    if (slash == std::wstring_view::npos) return find_in_folder(current_folder(), path, found);
    // "C:\Tools\x.dll" has its last slash at 8, giving folder "C:\Tools" and file "x.dll". A slash
    // at 0 keeps "/" as the folder. A path ending in a slash leaves an empty file name, which
    // find_in_folder refuses.
    std::wstring folder(path.substr(0, slash ? slash : 1));
    if (folder.size() == 2 && folder[1] == L':') folder += L'\\';  // "C:" alone means the drive's root here
    std::string linux_folder = mapped(folder.c_str());
    return !linux_folder.empty() && find_in_folder(linux_folder, path.substr(slash + 1), found);
}

}  // namespace platform
