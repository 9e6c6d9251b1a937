// Private-profile (INI) files.
#include <cstdio>
#include <cstring>
#include <string>

#include "probe.h"

namespace probe {
namespace {

// Writes an INI file with known bytes, reads it back through the private-profile functions, then
// edits it through them and reports both the calls and the resulting file. Reads of strings go
// through get, while write_raw and read_raw use plain file calls, so that the exact text going in
// and coming out is under control. The profiles function runs the cases in a fixed order: each
// write changes what later reads see. It works in a directory of its own, which it creates first
// and removes last.
const wchar_t kDir[] = L"C:\\ConformanceIni";
const wchar_t kFile[] = L"C:\\ConformanceIni\\probe.ini";
const wchar_t kMissing[] = L"C:\\ConformanceIni\\missing.ini";

// The size is the one announced to Windows and may not exceed the 128 characters of buf. It
// includes the terminator: HelloWorld needs 11, and with a size of 5 only four characters fit. The
// # filling makes characters the call did not write recognisable.
void get(const char* key, const wchar_t* app, const wchar_t* name, const wchar_t* def, DWORD size,
         const wchar_t* file) {
    WCHAR buf[128];
    for (auto& c : buf) c = L'#';
    SetLastError(0);
    DWORD n = GetPrivateProfileStringW(app, name, def, buf, size, file);
    // Taken straight after the call, before another function can change the last error.
    unsigned e = err();
    // A null section or key name asks for a list of names, separated by nulls and closed by an
    // extra one. Such a result is handed over with the whole buffer size, a single value with its
    // returned length.
    if (!app || !name)
        line(key, "ret=%u err=%u text=%s", (unsigned)n, e, multi(buf, size).c_str());
    else
        line(key, "ret=%u err=%u text=%s", (unsigned)n, e, text(buf, n).c_str());
}

// Replaces the whole file. The length comes from strlen, so the content cannot contain a null
// byte. The handle shares nothing and has to be closed before the profile functions can open the
// file.
void write_raw(const char* content) {
    HANDLE h = CreateFileW(kFile, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    DWORD written = 0;
    WriteFile(h, content, static_cast<DWORD>(std::strlen(content)), &written, nullptr);
    CloseHandle(h);
}

// Returns at most the first 512 bytes, or "none" when the file cannot be opened. Reading raw bytes
// shows line ends and spacing that the profile functions would hide.
std::string read_raw() {
    HANDLE h =
        CreateFileW(kFile, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) return "none";
    char buf[512];
    DWORD got = 0;
    ReadFile(h, buf, sizeof buf, &got, nullptr);
    CloseHandle(h);
    return bytes(buf, got);
}

}  // namespace

void profiles() {
    CreateDirectoryW(kDir, nullptr);
    // Removes a file left by an earlier run; the result is ignored, as there may be none.
    DeleteFileW(kFile);

    get("GetPrivateProfileStringW(missing_file)", L"Sec", L"Key", L"fallback", 64, kMissing);
    SetLastError(0);
    UINT n = GetPrivateProfileIntW(L"Sec", L"Key", 77, kMissing);
    line("GetPrivateProfileIntW(missing_file)", "ret=%u", n);

    // The lines differ in one respect each: blanks around key and value, quotes, an empty value,
    // number formats and a line without an equals sign. Later cases name these keys, so the two
    // must be changed together.
    write_raw(
        "; comment line\r\n"
        "[Main]\r\n"
        "Name=Scanner One\r\n"
        "Padded =  spaced value  \r\n"
        "Quoted=\"in quotes\"\r\n"
        "Single='single'\r\n"
        "Empty=\r\n"
        "Count=42\r\n"
        "Negative=-5\r\n"
        "Trailing=17abc\r\n"
        "Hex=0x10\r\n"
        "HexThenText=0x1fz\r\n"
        "Binary=0b101\r\n"
        "Long=HelloWorld\r\n"
        "NoEquals\r\n"
        "\r\n"
        "[Second]\r\n"
        "A=1\r\n"
        "b=2\r\n");

    get("GetPrivateProfileStringW(value)", L"Main", L"Name", L"d", 64, kFile);
    get("GetPrivateProfileStringW(other_case)", L"MAIN", L"name", L"d", 64, kFile);
    get("GetPrivateProfileStringW(padded_key_and_value)", L"Main", L"Padded", L"d", 64, kFile);
    get("GetPrivateProfileStringW(double_quotes)", L"Main", L"Quoted", L"d", 64, kFile);
    get("GetPrivateProfileStringW(single_quotes)", L"Main", L"Single", L"d", 64, kFile);
    get("GetPrivateProfileStringW(empty_value)", L"Main", L"Empty", L"d", 64, kFile);
    get("GetPrivateProfileStringW(missing_key)", L"Main", L"Nope", L"fallback", 64, kFile);
    get("GetPrivateProfileStringW(missing_section)", L"Nope", L"Name", L"fallback", 64, kFile);
    get("GetPrivateProfileStringW(default_trailing_blanks)", L"Main", L"Nope", L"fb   ", 64, kFile);
    get("GetPrivateProfileStringW(default_null)", L"Main", L"Nope", nullptr, 64, kFile);
    get("GetPrivateProfileStringW(buffer_too_small)", L"Main", L"Long", L"d", 5, kFile);
    get("GetPrivateProfileStringW(buffer_exact)", L"Main", L"Long", L"d", 11, kFile);
    get("GetPrivateProfileStringW(default_too_long)", L"Main", L"Nope", L"defaultvalue", 5, kFile);
    get("GetPrivateProfileStringW(keys_of_section)", L"Second", nullptr, L"d", 64, kFile);
    get("GetPrivateProfileStringW(keys,buffer_too_small)", L"Second", nullptr, L"d", 4, kFile);
    get("GetPrivateProfileStringW(section_names)", nullptr, nullptr, L"d", 64, kFile);
    get("GetPrivateProfileStringW(section_names,buffer_too_small)", nullptr, nullptr, L"d", 8, kFile);
    get("GetPrivateProfileStringW(keys_of_missing_section)", L"Nope", nullptr, L"d", 64, kFile);

    const struct {
        const char* key;
        const wchar_t* name;
    } ints[] = {
        {"GetPrivateProfileIntW(decimal)", L"Count"},
        {"GetPrivateProfileIntW(negative)", L"Negative"},
        {"GetPrivateProfileIntW(digits_then_text)", L"Trailing"},
        {"GetPrivateProfileIntW(hex_prefix)", L"Hex"},
        {"GetPrivateProfileIntW(hex_prefix_then_text)", L"HexThenText"},
        {"GetPrivateProfileIntW(binary_prefix)", L"Binary"},
        {"GetPrivateProfileIntW(text)", L"Name"},
        {"GetPrivateProfileIntW(empty)", L"Empty"},
        {"GetPrivateProfileIntW(missing_key)", L"Nope"},
    };
    // The default 9 is the value of none of these keys, so it marks a fallback. The function
    // returns an unsigned number: a -5 passed through would appear as 4294967291.
    for (auto& c : ints) line(c.key, "ret=%u", GetPrivateProfileIntW(L"Main", c.name, 9, kFile));

    SetLastError(0);
    BOOL ok = WritePrivateProfileStringW(L"Second", L"A", L"changed", kFile);
    line("WritePrivateProfileStringW(replace)", "ret=%d", ok);
    get("GetPrivateProfileStringW(after_replace)", L"Second", L"a", L"d", 64, kFile);
    ok = WritePrivateProfileStringW(L"Second", L"New", L"added", kFile);
    line("WritePrivateProfileStringW(new_key)", "ret=%d", ok);
    ok = WritePrivateProfileStringW(L"Third", L"K", L"v", kFile);
    line("WritePrivateProfileStringW(new_section)", "ret=%d", ok);
    // A null value deletes the key, and a null key name below deletes the whole section. After
    // both, [Second] keeps A and New, and [Third] remains beside it.
    ok = WritePrivateProfileStringW(L"Second", L"b", nullptr, kFile);
    line("WritePrivateProfileStringW(delete_key)", "ret=%d", ok);
    get("GetPrivateProfileStringW(keys_after_writes)", L"Second", nullptr, L"d", 64, kFile);
    ok = WritePrivateProfileStringW(L"Main", nullptr, nullptr, kFile);
    line("WritePrivateProfileStringW(delete_section)", "ret=%d", ok);
    get("GetPrivateProfileStringW(sections_after_writes)", nullptr, nullptr, L"d", 64, kFile);
    ok = WritePrivateProfileStringW(L"Nope", L"Nope", nullptr, kFile);
    line("WritePrivateProfileStringW(delete_missing_key)", "ret=%d", ok);
    line("WritePrivateProfileStringW(file_text)", "%s", read_raw().c_str());

    // The next write must find no file, to show that it creates one.
    DeleteFileW(kFile);
    SetLastError(0);
    ok = WritePrivateProfileStringW(L"Fresh", L"Key", L"value", kFile);
    line("WritePrivateProfileStringW(creates_file)", "ret=%d", ok);
    line("WritePrivateProfileStringW(created_file_text)", "%s", read_raw().c_str());
    // The directory "no" does not exist. A profile write can create a file but not the directories
    // leading to it.
    ok = outcome("WritePrivateProfileStringW(missing_directory)", [&] {
        return WritePrivateProfileStringW(L"Fresh", L"Key", L"value", L"C:\\ConformanceIni\\no\\dir.ini");
    });

    // RemoveDirectoryW accepts only an empty directory, so the file has to go first.
    DeleteFileW(kFile);
    RemoveDirectoryW(kDir);
}

}  // namespace probe
