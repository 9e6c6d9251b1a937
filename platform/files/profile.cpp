// Private-profile (INI) files with the Windows rules for lookup, listing,
// truncation and rewriting; every rewrite replaces the file atomically.
#include <platform/files.h>
#include <platform/utf.h>

#include <cerrno>
#include <cstring>
#include <cwctype>
#include <fcntl.h>
#include <optional>
#include <string>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "object.h"
#include "paths.h"
#include "root.h"

namespace platform {
namespace {

// Implements the Win32 private-profile calls on an in-memory list of text lines. Each reader maps
// the name to a Linux path, loads the file into an Ini and scans its lines for a header and its
// keys; nothing is cached between calls. The writers hand a lambda to modify, which holds the
// folder lock across load, edit and save. Lines that an edit does not touch are kept whole, so
// blank lines and comments elsewhere survive, while the encoding and line ending that load found
// steer encode. Readers and writers classify lines through the same section_name and key_line, so
// they agree on what a header or a key is.
enum class Encoding { Utf8, Utf8Bom, Utf16Bom, Latin1 };

// The lines carry no terminators. Headers and keys are addressed by their index in this vector, so
// an insert or erase makes indexes found earlier stale from that point on.
struct Ini {
    Encoding encoding = Encoding::Utf8;
    std::wstring eol = L"\r\n";  // Windows writes CRLF; an existing file keeps its own
    std::vector<std::wstring> lines;
};

constexpr size_t npos = std::wstring::npos;

// wcschr also finds the terminator of its search set, so NUL characters at either end are trimmed
// along with the blanks. An all-blank input gives an empty string, because b runs up to e.
std::wstring trim(std::wstring_view s) {
    size_t b = 0, e = s.size();
    while (b < e && std::wcschr(L" \t\r\n\v\f", s[b])) ++b;
    while (e > b && std::wcschr(L" \t\r\n\v\f", s[e - 1])) --e;
    return std::wstring(s.substr(b, e - b));
}

// A file name without a folder lies in the Windows folder.
std::wstring resolve_name(LPCWSTR file) {
    std::wstring name = file ? std::wstring(file) : std::wstring(L"win.ini");
    // "app.ini" becomes C:\Windows\app.ini, while ".\app.ini" and "C:app.ini" are left for
    // map_path to resolve.
    if (name.find_first_of(L"\\/") == npos && !(name.size() >= 2 && name[1] == L':')) {
        // The Windows folder always exists on a machine.
        make_dirs(machine_root() + "/drive_c/Windows");
        return L"C:\\Windows\\" + name;
    }
    return name;
}

// Tests the shape of the sequences, lead byte and continuation bytes, to choose between UTF-8 and
// the single-byte fallback in load. Pure ASCII and an empty file count as UTF-8.
bool valid_utf8(const std::string& s) {
    for (size_t i = 0; i < s.size();) {
        unsigned char c = static_cast<unsigned char>(s[i]);
        // Counts the continuation bytes that the lead byte announces; 4 marks a byte that cannot
        // start a sequence, such as a stray 0x80.
        size_t extra = c < 0x80 ? 0 : (c & 0xE0) == 0xC0 ? 1 : (c & 0xF0) == 0xE0 ? 2 : (c & 0xF8) == 0xF0 ? 3 : 4;
        // For ASCII the bound is size + 1, which i cannot reach here. A longer sequence must end
        // inside the string: a lone 0xC3 gives 0 + 1 >= 1 and is rejected, which also keeps the
        // loop below in bounds.
        if (extra == 4 || i + extra >= s.size() + (extra ? 0 : 1)) return false;
        for (size_t k = 1; k <= extra; ++k) {
            if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80) return false;
        }
        i += extra + 1;
    }
    return true;
}

// True means that end of file was reached. After a read error the bytes gathered so far stay in
// the output, but the answer is false.
bool read_all(const std::string& path, std::string* bytes) {
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    char buf[8192];
    ssize_t n;
    while ((n = read(fd, buf, sizeof buf)) != 0) {
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) break;
        bytes->append(buf, static_cast<size_t>(n));
    }
    close(fd);
    return n == 0;
}

// Loads the file; false when it does not exist (ini stays empty).
bool load(const std::string& path, Ini* ini) {
    std::string bytes;
    if (!read_all(path, &bytes)) return false;
    std::wstring text;
    // The byte-order marks are tested before the content. A UTF-8 mark is itself valid UTF-8, so
    // with the general check first the file would count as unmarked and lose its mark on the next
    // save.
    if (bytes.size() >= 2 && static_cast<unsigned char>(bytes[0]) == 0xFF && static_cast<unsigned char>(bytes[1]) == 0xFE) {
        ini->encoding = Encoding::Utf16Bom;
        text = from_utf16le_bytes(bytes.data() + 2, bytes.size() - 2);
    } else if (bytes.compare(0, 3, "\xEF\xBB\xBF") == 0) {
        ini->encoding = Encoding::Utf8Bom;
        text = from_utf8(std::string_view(bytes).substr(3));
    } else if (valid_utf8(bytes)) {
        ini->encoding = Encoding::Utf8;
        text = from_utf8(bytes);
    } else {
        ini->encoding = Encoding::Latin1;
        text.assign(bytes.begin(), bytes.end());
        // Where char is signed, assign sign-extends bytes from 0x80 up; the cast brings 0xE9 back
        // to U+00E9 instead of a huge value.
        for (auto& c : text) c = static_cast<unsigned char>(c);
    }
    size_t first_nl = text.find(L'\n');
    // The first line break decides for the whole file, so a file with mixed endings is made
    // uniform by its next rewrite. A file without any break keeps the CRLF default.
    if (first_nl != npos) ini->eol = (first_nl > 0 && text[first_nl - 1] == L'\r') ? L"\r\n" : L"\n";
    // "a\r\nb" and "a\r\nb\r\n" both give the lines "a" and "b": a final line break does not add
    // an empty line.
    for (size_t pos = 0; pos < text.size();) {
        size_t nl = text.find(L'\n', pos);
        size_t end = nl == npos ? text.size() : nl;
        std::wstring line = text.substr(pos, end - pos);
        if (!line.empty() && line.back() == L'\r') line.pop_back();
        ini->lines.push_back(std::move(line));
        pos = nl == npos ? text.size() : nl + 1;
    }
    return true;
}

std::string encode(const Ini& ini) {
    std::wstring text;
    // Every line gets a terminator, so a file whose last line had none gains one when it is
    // rewritten.
    for (const auto& line : ini.lines) text += line + ini.eol;
    switch (ini.encoding) {
    case Encoding::Utf16Bom: {
        auto bytes = to_utf16le_bytes(text);
        std::string out("\xFF\xFE");
        out.append(reinterpret_cast<const char*>(bytes.data()), bytes.size());
        return out;
    }
    case Encoding::Utf8Bom: return "\xEF\xBB\xBF" + to_utf8(text);
    case Encoding::Latin1: {
        std::string out;
        // Characters above 0xFF have no single-byte form here and are written as '?'.
        for (wchar_t c : text) out.push_back(c < 0x100 ? static_cast<char>(c) : '?');
        return out;
    }
    default: return to_utf8(text);
    }
}

// Writes a sibling temporary file and renames it over the original, so a
// crash leaves either the old or the new file, never a torn one.
DWORD save(const std::string& path, const Ini& ini) {
    // The temporary name lies in the target's own folder because rename cannot move a file between
    // file systems.
    std::string tmpl = path + ".XXXXXX";
    int fd = mkstemp(tmpl.data());
    if (fd < 0) return error_from_errno(errno, path);
    struct stat st;
    mode_t mode = stat(path.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0644;
    // mkstemp creates the file readable by its owner alone, so the old file's permission bits, or
    // 0644 for a new file, are set explicitly. Otherwise each rewrite would shut other accounts
    // out.
    fchmod(fd, mode);
    std::string bytes = encode(ini);
    size_t done = 0;
    while (done < bytes.size()) {
        ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) break;
        done += static_cast<size_t>(n);
    }
    // fsync must succeed before the rename, or the new name could point at data that never reached
    // the disk. errno is taken here, before close can change it.
    int err = done == bytes.size() && fsync(fd) == 0 ? 0 : errno;
    close(fd);
    if (err == 0 && rename(tmpl.c_str(), path.c_str()) != 0) err = errno;
    if (err != 0) {
        // After a failure the original is still in place, so just the temporary file has to go.
        unlink(tmpl.c_str());
        return error_from_errno(err, path);
    }
    return ERROR_SUCCESS;
}

// Writers of one folder take turns, so two read-modify-write cycles never
// lose each other's change. A writer holds the lock only for its cycle;
// one held longer is another account's that may read the folder (any such
// account may lock it), and the write fails instead of waiting for ever.
class FolderLock {
public:
    // Locks the folder and not the profile itself, because save replaces the file by rename: a
    // lock on the old file would say nothing about the new one. The path must contain a slash; for
    // "/x.ini" the folder is "/".
    explicit FolderLock(const std::string& file) {
        size_t slash = file.find_last_of('/');
        std::string dir = slash == 0 ? "/" : file.substr(0, slash);
        fd_ = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        constexpr int kPatienceMs = 2000;
        bool held = false;
        // The lock is tried before the patience test, so a free lock costs no sleep. While it is
        // held elsewhere, up to 2000 sleeps of one millisecond follow, at least about two seconds
        // in all, and then the loop gives up.
        for (int waited = 0; fd_ >= 0 && !(held = flock(fd_, LOCK_EX | LOCK_NB) == 0) && waited < kPatienceMs; ++waited)
            usleep(1000);
        if (fd_ >= 0 && !held) {
            close(fd_);
            // A descriptor of -1 is what ok() reports as failure, and it keeps the destructor from
            // closing the same number twice.
            fd_ = -1;
            error_ = ERROR_SHARING_VIOLATION;
        }
    }
    DWORD error() const { return error_; }
    ~FolderLock() {
        // Closing the descriptor also releases the flock lock, so no explicit unlock is needed.
        if (fd_ >= 0) close(fd_);
    }
    bool ok() const { return fd_ >= 0; }

private:
    int fd_ = -1;
    // This start value is the answer when the folder cannot be opened; the constructor replaces it
    // when the lock stays taken.
    DWORD error_ = ERROR_PATH_NOT_FOUND;
};

// Line classification.
bool section_name(const std::wstring& line, std::wstring* name) {
    std::wstring t = trim(line);
    if (t.empty() || t[0] != L'[') return false;
    // Text after the bracket is ignored: "[ab] x" has its bracket at 3, so 3 - 1 = 2 characters
    // from index 1 give "ab". Without a closing bracket the rest of the line is the name.
    size_t close = t.find(L']');
    *name = trim(std::wstring_view(t).substr(1, close == npos ? npos : close - 1));
    return true;
}

// Accepts a line without '=' as a key with an empty value. Just the first '=' splits, so "a = b=c"
// gives "a" and "b=c".
bool key_line(const std::wstring& line, std::wstring* key, std::wstring* value) {
    std::wstring t = trim(line);
    if (t.empty() || t[0] == L';' || t[0] == L'[') return false;
    size_t eq = t.find(L'=');
    *key = trim(std::wstring_view(t).substr(0, eq));
    *value = eq == npos ? std::wstring() : trim(std::wstring_view(t).substr(eq + 1));
    return true;
}

// The first header with the name wins; a later section of the same name is not searched.
size_t find_section(const Ini& ini, std::wstring_view name) {
    std::wstring s;
    for (size_t i = 0; i < ini.lines.size(); ++i) {
        if (section_name(ini.lines[i], &s) && names_equal(s, name)) return i;
    }
    return npos;
}

// Gives the index of the next header, or the number of lines for the last section, so callers can
// use it as an exclusive end.
size_t section_end(const Ini& ini, size_t header) {
    std::wstring s;
    size_t i = header + 1;
    while (i < ini.lines.size() && !section_name(ini.lines[i], &s)) ++i;
    return i;
}

// Stays within the section at header and returns the first of duplicate keys. The value pointer
// may be null when the caller needs just the position.
size_t find_key(const Ini& ini, size_t header, std::wstring_view key, std::wstring* value) {
    std::wstring k, v;
    for (size_t i = header + 1, end = section_end(ini, header); i < end; ++i) {
        if (key_line(ini.lines[i], &k, &v) && names_equal(k, key)) {
            if (value) *value = v;
            return i;
        }
    }
    return npos;
}

// Removes one matching pair: "'a'" becomes "a", but a lone quote or two different quotes stay. The
// size test keeps a single quote character from matching itself.
std::wstring unquote(const std::wstring& v) {
    if (v.size() >= 2 && (v[0] == L'"' || v[0] == L'\'') && v.back() == v[0]) return v.substr(1, v.size() - 2);
    return v;
}

// One string: truncated to size-1 characters when it does not fit.
DWORD copy_string(const std::wstring& s, LPWSTR out, DWORD size) {
    // The strict comparison leaves room for the NUL. "hello" with size 5 does not fit: "hell" is
    // stored and 4 returned. Size must be at least 1, which the callers check.
    if (s.size() < size) {
        std::wmemcpy(out, s.c_str(), s.size() + 1);
        return static_cast<DWORD>(s.size());
    }
    std::wmemcpy(out, s.c_str(), size - 1);
    out[size - 1] = L'\0';
    set_last_error(ERROR_MORE_DATA);
    return size - 1;
}

// A double-NUL-terminated list: when it does not fit, the last string is
// cut and two NULs end the buffer, and the answer is size-2.
DWORD copy_list(const std::vector<std::wstring>& items, LPWSTR out, DWORD size) {
    std::wstring all;
    for (const auto& s : items) {
        all += s;
        all.push_back(L'\0');
    }
    // For "ab" and "cd" the joined text has 6 characters and needs a buffer of 7. With 6, the four
    // characters "ab", NUL, "c" are kept, two NULs follow and the answer is 4.
    if (all.size() + 1 <= size) {
        std::wmemcpy(out, all.data(), all.size());
        out[all.size()] = L'\0';
        // An empty list has no string NUL of its own, so the second terminator is added by hand
        // where there is room.
        if (all.empty() && size > 1) out[1] = L'\0';
        return static_cast<DWORD>(all.size());
    }
    // Size is unsigned, so size - 2 below would wrap to a huge count for a buffer of one
    // character.
    if (size < 2) {
        out[0] = L'\0';
        return 0;
    }
    std::wmemcpy(out, all.data(), size - 2);
    out[size - 2] = L'\0';
    out[size - 1] = L'\0';
    set_last_error(ERROR_MORE_DATA);
    return size - 2;
}

bool map_profile(LPCWSTR file, std::string* path) {
    std::wstring name = resolve_name(file);
    DWORD error = ERROR_SUCCESS;
    if (map_path(name.c_str(), path, &error)) return true;
    set_last_error(error);
    return false;
}

// Looks a value up; nullopt when the file, section or key is missing.
std::optional<std::wstring> lookup(const Ini& ini, LPCWSTR app, LPCWSTR key) {
    // Both names must be non-null here, as they are compared as strings; the callers sort out null
    // arguments first.
    size_t header = find_section(ini, app);
    std::wstring value;
    if (header == npos || find_key(ini, header, key, &value) == npos) return std::nullopt;
    return unquote(value);
}

// Applies a change under the folder lock and saves it when anything changed.
template <class Edit>
BOOL modify(LPCWSTR file, Edit edit) {
    std::string path;
    if (!map_profile(file, &path)) return FALSE;
    // The lock lives until modify returns, so the load sees the last writer's result and the save
    // is finished before the next writer starts.
    FolderLock lock(path);
    if (!lock.ok()) {
        set_last_error(lock.error());
        return FALSE;
    }
    Ini ini;
    bool existed = load(path, &ini);
    // The edit returns false when there was nothing to change. That counts as success, and the
    // file is not rewritten.
    if (!edit(ini, existed)) return TRUE;
    DWORD error = save(path, ini);
    if (error != ERROR_SUCCESS) {
        set_last_error(error);
        return FALSE;
    }
    return TRUE;
}

// Removes the header together with everything up to the next header, comments and blank lines
// included.
void erase_section(Ini& ini, size_t header) {
    ini.lines.erase(ini.lines.begin() + static_cast<long>(header),
                    ini.lines.begin() + static_cast<long>(section_end(ini, header)));
}

// Where a new line of a section goes: after its last non-blank line.
size_t insert_point(const Ini& ini, size_t header) {
    // Blank lines at the end of a section stay below the new line and go on separating it from the
    // next header. In a section with no other text the answer is header + 1.
    size_t end = section_end(ini, header);
    while (end > header + 1 && trim(ini.lines[end - 1]).empty()) --end;
    return end;
}

}  // namespace
}  // namespace platform

using namespace platform;

extern "C" {

// A null section name lists the sections, a null key lists the keys of one section, and otherwise
// one value is returned. The lists keep file order and duplicates.
DWORD WINAPI GetPrivateProfileStringW(LPCWSTR lpAppName, LPCWSTR lpKeyName, LPCWSTR lpDefault,
                                      LPWSTR lpReturnedString, DWORD nSize, LPCWSTR lpFileName) {
    if (!lpReturnedString || nSize == 0) {
        set_last_error(ERROR_INVALID_PARAMETER);
        return 0;
    }
    std::string path;
    if (!map_profile(lpFileName, &path)) {
        lpReturnedString[0] = L'\0';
        return 0;
    }
    Ini ini;
    bool found_file = load(path, &ini);
    // Set before the copy helpers run, so that their ERROR_MORE_DATA for a cut result is what the
    // caller sees.
    set_last_error(found_file ? ERROR_SUCCESS : ERROR_FILE_NOT_FOUND);
    if (!lpAppName) {
        std::vector<std::wstring> names;
        std::wstring s;
        for (const auto& line : ini.lines) {
            if (section_name(line, &s)) names.push_back(s);
        }
        return copy_list(names, lpReturnedString, nSize);
    }
    if (!lpKeyName) {
        std::vector<std::wstring> keys;
        size_t header = find_section(ini, lpAppName);
        std::wstring k, v;
        if (header != npos) {
            for (size_t i = header + 1, end = section_end(ini, header); i < end; ++i) {
                if (key_line(ini.lines[i], &k, &v)) keys.push_back(k);
            }
        }
        return copy_list(keys, lpReturnedString, nSize);
    }
    if (auto value = lookup(ini, lpAppName, lpKeyName)) return copy_string(*value, lpReturnedString, nSize);
    if (found_file) set_last_error(ERROR_FILE_NOT_FOUND);
    // Trailing blanks of the default are dropped, as documented.
    std::wstring def = lpDefault ? std::wstring(lpDefault) : std::wstring();
    while (!def.empty() && def.back() == L' ') def.pop_back();
    return copy_string(def, lpReturnedString, nSize);
}

// The default is for a missing or empty value. Text that does not begin with a number gives 0, not
// the default.
UINT WINAPI GetPrivateProfileIntW(LPCWSTR lpAppName, LPCWSTR lpKeyName, INT nDefault, LPCWSTR lpFileName) {
    if (!lpAppName || !lpKeyName) return static_cast<UINT>(nDefault);
    std::string path;
    if (!map_profile(lpFileName, &path)) return static_cast<UINT>(nDefault);
    Ini ini;
    load(path, &ini);
    auto value = lookup(ini, lpAppName, lpKeyName);
    if (!value || value->empty()) return static_cast<UINT>(nDefault);
    // An optional sign, then digits of the base that a 0x, 0o or 0b prefix
    // names (decimal without one), as the kernel's string-to-integer
    // conversion reads them; anything else ends the number.
    const std::wstring& v = *value;
    size_t i = 0;
    bool negative = false;
    if (i < v.size() && (v[i] == L'-' || v[i] == L'+')) negative = v[i++] == L'-';
    uint32_t base = 10;
    if (i + 1 < v.size() && v[i] == L'0') {
        wchar_t prefix = static_cast<wchar_t>(towlower(v[i + 1]));
        base = prefix == L'x' ? 16 : (prefix == L'o' ? 8 : (prefix == L'b' ? 2 : 10));
        // "0x1F" skips two characters and gives 1 * 16 + 15 = 31. "010" has no known prefix and is
        // read as decimal 10.
        if (base != 10) i += 2;
    }
    uint32_t n = 0;
    for (; i < v.size(); ++i) {
        wchar_t c = static_cast<wchar_t>(towlower(v[i]));
        // A character that is no digit is given the value base, which ends the loop at the test
        // below; so does a digit too large for the base, like 'a' in decimal.
        uint32_t digit = c >= L'0' && c <= L'9' ? static_cast<uint32_t>(c - L'0')
                         : (c >= L'a' && c <= L'f' ? static_cast<uint32_t>(c - L'a' + 10) : base);
        if (digit >= base) break;
        // Unsigned arithmetic wraps modulo 2^32, so "4294967297" gives 1, and "-12" ends up as
        // 0xFFFFFFF4, the bits of -12.
        n = n * base + digit;
    }
    return negative ? 0u - n : n;
}

BOOL WINAPI WritePrivateProfileStringW(LPCWSTR lpAppName, LPCWSTR lpKeyName, LPCWSTR lpString,
                                       LPCWSTR lpFileName) {
    // With nothing to write, Windows only flushes its cache and says FALSE;
    // there is no cache here.
    if (!lpAppName && !lpKeyName && !lpString) return FALSE;
    if (!lpAppName) {
        set_last_error(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    return modify(lpFileName, [&](Ini& ini, bool) {
        size_t header = find_section(ini, lpAppName);
        // A null key removes the whole section, whatever lpString holds; a null string with a key
        // removes that key's line.
        if (!lpKeyName) {
            if (header == npos) return false;
            erase_section(ini, header);
            return true;
        }
        size_t line = header == npos ? npos : find_key(ini, header, lpKeyName, nullptr);
        if (!lpString) {
            if (line == npos) return false;
            ini.lines.erase(ini.lines.begin() + static_cast<long>(line));
            return true;
        }
        if (line != npos) {
            std::wstring k, v;
            key_line(ini.lines[line], &k, &v);
            // The key keeps the spelling it has in the file, while blanks around the key and '='
            // are lost. The new value is written as given.
            ini.lines[line] = k + L"=" + lpString;
        } else if (header != npos) {
            ini.lines.insert(ini.lines.begin() + static_cast<long>(insert_point(ini, header)),
                             std::wstring(lpKeyName) + L"=" + lpString);
        } else {
            ini.lines.push_back(L"[" + std::wstring(lpAppName) + L"]");
            ini.lines.push_back(std::wstring(lpKeyName) + L"=" + lpString);
        }
        return true;
    });
}

// Returns the section's entries as "key=value" with outer blanks trimmed. Values keep their quotes
// here, unlike in GetPrivateProfileStringW.
DWORD WINAPI GetPrivateProfileSectionW(LPCWSTR lpAppName, LPWSTR lpReturnedString, DWORD nSize,
                                       LPCWSTR lpFileName) {
    if (!lpAppName || !lpReturnedString || nSize == 0) {
        set_last_error(ERROR_INVALID_PARAMETER);
        return 0;
    }
    std::string path;
    if (!map_profile(lpFileName, &path)) {
        lpReturnedString[0] = L'\0';
        return 0;
    }
    Ini ini;
    load(path, &ini);
    std::vector<std::wstring> entries;
    size_t header = find_section(ini, lpAppName);
    std::wstring k, v;
    if (header != npos) {
        for (size_t i = header + 1, end = section_end(ini, header); i < end; ++i) {
            if (!key_line(ini.lines[i], &k, &v)) continue;
            // A line without '=' is listed as the bare key, so it stays distinct from "key=" with
            // an empty value.
            entries.push_back(ini.lines[i].find(L'=') == npos ? k : k + L"=" + v);
        }
    }
    return copy_list(entries, lpReturnedString, nSize);
}

BOOL WINAPI WritePrivateProfileSectionW(LPCWSTR lpAppName, LPCWSTR lpString, LPCWSTR lpFileName) {
    if (!lpAppName) {
        set_last_error(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    return modify(lpFileName, [&](Ini& ini, bool) {
        size_t header = find_section(ini, lpAppName);
        if (!lpString) {
            if (header == npos) return false;
            erase_section(ini, header);
            return true;
        }
        std::vector<std::wstring> entries;
        // The input is a list ended by an empty string. A list that starts with one has no
        // entries, and the section is left as a bare header.
        for (const wchar_t* p = lpString; *p; p += std::wcslen(p) + 1) entries.emplace_back(p);
        if (header == npos) {
            header = ini.lines.size();
            ini.lines.push_back(L"[" + std::wstring(lpAppName) + L"]");
        }
        // Clears the old body, comments included, but leaves trailing blank lines as the gap
        // before the next section. For a header just appended the range is empty.
        ini.lines.erase(ini.lines.begin() + static_cast<long>(header + 1),
                        ini.lines.begin() + static_cast<long>(insert_point(ini, header)));
        ini.lines.insert(ini.lines.begin() + static_cast<long>(header + 1), entries.begin(), entries.end());
        return true;
    });
}

}  // extern "C"
