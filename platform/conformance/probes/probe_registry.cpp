// Registry keys and values under HKCU\Software\ConformanceProbe.
#include <algorithm>
#include <string>
#include <vector>

#include "probe.h"

namespace probe {
namespace {

// Creates, reads, lists and deletes registry keys and values and reports the return codes. The
// registry function owns one test key under the current user: it clears leftovers, builds subkeys,
// passes the open handle to set_values, query_values and enumerate in that order, and then takes
// the tree apart until the key itself is gone. Separately, registry_views creates keys in the
// 32-bit view, checks with seen where they show up and deletes them again, then reads the program
// folder variables through env. Values and names set in one step are expected by the later ones.
const wchar_t kRoot[] = L"Software\\ConformanceProbe";

// Byte counts of string data are printed in characters, the unit a caller
// of the W functions works in whatever the width of WCHAR.
unsigned chars(DWORD cb) {
    return static_cast<unsigned>(cb / sizeof(WCHAR));
}

// Sizes are given in bytes and, for the arrays, include the terminator: "Hello" counts as 6
// characters. The names and types set here are those query_values reads back, so the two functions
// must be kept in step.
void set_values(HKEY k) {
    const wchar_t hello[] = L"Hello";
    line("RegSetValueExW(sz)", "ret=%d",
         (int)RegSetValueExW(k, L"Greeting", 0, REG_SZ, reinterpret_cast<const BYTE*>(hello), sizeof hello));
    DWORD d = 0x12345678;
    line("RegSetValueExW(dword)", "ret=%d",
         (int)RegSetValueExW(k, L"Number", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&d), sizeof d));
    ULONGLONG q = 0x1122334455667788ull;
    line("RegSetValueExW(qword)", "ret=%d",
         (int)RegSetValueExW(k, L"Big", 0, REG_QWORD, reinterpret_cast<const BYTE*>(&q), sizeof q));
    const BYTE bin[3] = {1, 0, 0xFF};
    line("RegSetValueExW(binary)", "ret=%d", (int)RegSetValueExW(k, L"Blob", 0, REG_BINARY, bin, sizeof bin));
    // The literal ends in an explicit null and the compiler adds another, which gives the empty
    // string that closes a list: 4 + 4 + 1 makes 9 characters.
    const wchar_t ms[] = L"one\0two\0";
    line("RegSetValueExW(multi_sz)", "ret=%d",
         (int)RegSetValueExW(k, L"List", 0, REG_MULTI_SZ, reinterpret_cast<const BYTE*>(ms), sizeof ms));
    const wchar_t ex[] = L"%SystemRoot%\\x";
    line("RegSetValueExW(expand_sz)", "ret=%d",
         (int)RegSetValueExW(k, L"Path", 0, REG_EXPAND_SZ, reinterpret_cast<const BYTE*>(ex), sizeof ex));
    // Stored without its terminator.
    line("RegSetValueExW(sz,unterminated)", "ret=%d",
         (int)RegSetValueExW(k, L"Bare", 0, REG_SZ, reinterpret_cast<const BYTE*>(L"abc"), 3 * sizeof(WCHAR)));
    // A null name addresses the key's default value; query_values reads it back with an empty
    // name, which means the same.
    const wchar_t def[] = L"default";
    line("RegSetValueExW(default_value)", "ret=%d",
         (int)RegSetValueExW(k, nullptr, 0, REG_SZ, reinterpret_cast<const BYTE*>(def), sizeof def));
    SetLastError(0);
    // Declares a DWORD but passes only two of its four bytes, to show whether the type is checked
    // against the size.
    line("RegSetValueExW(dword,short_data)", "ret=%d",
         (int)RegSetValueExW(k, L"Short", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&d), 2));
}

// cb is both input and output: capacity in bytes on entry, size of the data on return. It
// therefore has to be set again before each call, or the next query would see the previous result
// as its capacity. The 99 in type is a marker for a call that wrote nothing.
void query_values(HKEY k) {
    WCHAR buf[64] = {};
    DWORD type = 99, cb = sizeof buf;
    LONG r = RegQueryValueExW(k, L"Greeting", nullptr, &type, reinterpret_cast<BYTE*>(buf), &cb);
    line("RegQueryValueExW(sz)", "ret=%d type=%u chars=%u data=%s", (int)r, (unsigned)type, chars(cb),
         text(buf).c_str());
    cb = sizeof buf;
    r = RegQueryValueExW(k, L"GREETING", nullptr, &type, reinterpret_cast<BYTE*>(buf), &cb);
    line("RegQueryValueExW(sz,name_other_case)", "ret=%d data=%s", (int)r, text(buf).c_str());
    // Without a buffer the call succeeds and only gives the size needed, 6 characters for "Hello"
    // with its terminator.
    cb = 0;
    type = 99;
    r = RegQueryValueExW(k, L"Greeting", nullptr, &type, nullptr, &cb);
    line("RegQueryValueExW(sz,size_only)", "ret=%d type=%u chars=%u", (int)r, (unsigned)type, chars(cb));
    // Room for 2 characters where 6 are needed: the call fails with ERROR_MORE_DATA and puts the
    // required size in cb.
    cb = 2 * sizeof(WCHAR);
    r = RegQueryValueExW(k, L"Greeting", nullptr, &type, reinterpret_cast<BYTE*>(buf), &cb);
    line("RegQueryValueExW(sz,small_buffer)", "ret=%d chars=%u", (int)r, chars(cb));
    DWORD d = 0;
    cb = sizeof d;
    r = RegQueryValueExW(k, L"Number", nullptr, &type, reinterpret_cast<BYTE*>(&d), &cb);
    line("RegQueryValueExW(dword)", "ret=%d type=%u cb=%u data=0x%08X", (int)r, (unsigned)type, (unsigned)cb,
         (unsigned)d);
    ULONGLONG q = 0;
    cb = sizeof q;
    r = RegQueryValueExW(k, L"Big", nullptr, &type, reinterpret_cast<BYTE*>(&q), &cb);
    // The number is reported as two 32-bit halves, high one first, 11223344 and then 55667788.
    line("RegQueryValueExW(qword)", "ret=%d type=%u cb=%u data=0x%08X%08X", (int)r, (unsigned)type, (unsigned)cb,
         (unsigned)(q >> 32), (unsigned)q);
    BYTE bin[8] = {};
    cb = sizeof bin;
    r = RegQueryValueExW(k, L"Blob", nullptr, &type, bin, &cb);
    line("RegQueryValueExW(binary)", "ret=%d type=%u cb=%u data=%02X%02X%02X", (int)r, (unsigned)type, (unsigned)cb,
         bin[0], bin[1], bin[2]);
    cb = sizeof buf;
    r = RegQueryValueExW(k, L"List", nullptr, &type, reinterpret_cast<BYTE*>(buf), &cb);
    line("RegQueryValueExW(multi_sz)", "ret=%d type=%u chars=%u data=%s", (int)r, (unsigned)type, chars(cb),
         multi(buf, 64).c_str());
    cb = sizeof buf;
    // RegQueryValueExW returns the stored text, so %SystemRoot% stays as written.
    r = RegQueryValueExW(k, L"Path", nullptr, &type, reinterpret_cast<BYTE*>(buf), &cb);
    line("RegQueryValueExW(expand_sz,not_expanded)", "ret=%d type=%u data=%s", (int)r, (unsigned)type,
         text(buf).c_str());
    // This value was stored as three characters without a terminator. Reading four characters from
    // a buffer filled with # shows whether the call added a null or left the # in place.
    for (auto& c : buf) c = L'#';
    cb = sizeof buf;
    r = RegQueryValueExW(k, L"Bare", nullptr, &type, reinterpret_cast<BYTE*>(buf), &cb);
    line("RegQueryValueExW(sz,unterminated)", "ret=%d chars=%u data=%s", (int)r, chars(cb), text(buf, 4).c_str());
    cb = sizeof buf;
    r = RegQueryValueExW(k, L"", nullptr, &type, reinterpret_cast<BYTE*>(buf), &cb);
    line("RegQueryValueExW(default_by_empty_name)", "ret=%d data=%s", (int)r, text(buf).c_str());
    cb = sizeof buf;
    r = RegQueryValueExW(k, L"Nothing", nullptr, &type, reinterpret_cast<BYTE*>(buf), &cb);
    line("RegQueryValueExW(missing)", "ret=%d", (int)r);

    for (auto& c : buf) c = L'#';
    cb = sizeof buf;
    // Unlike the query above, RegGetValueW ensures that string data ends in a null, so text needs
    // no length here.
    r = RegGetValueW(k, nullptr, L"Bare", RRF_RT_REG_SZ, &type, buf, &cb);
    line("RegGetValueW(sz,unterminated)", "ret=%d chars=%u data=%s", (int)r, chars(cb), text(buf).c_str());
    cb = sizeof d;
    // The flag admits DWORD data only, so a string value is refused rather than converted.
    r = RegGetValueW(k, nullptr, L"Greeting", RRF_RT_REG_DWORD, &type, &d, &cb);
    line("RegGetValueW(sz_as_dword)", "ret=%d", (int)r);
    cb = sizeof d;
    d = 0;
    // Starts from the root key and names the subkey, so this read does not use the handle k.
    r = RegGetValueW(HKEY_CURRENT_USER, kRoot, L"Number", RRF_RT_DWORD, &type, &d, &cb);
    line("RegGetValueW(subkey,dword)", "ret=%d type=%u data=0x%08X", (int)r, (unsigned)type, (unsigned)d);
    cb = 0;
    r = RegGetValueW(k, nullptr, L"Greeting", RRF_RT_REG_SZ, &type, nullptr, &cb);
    line("RegGetValueW(sz,size_only)", "ret=%d chars=%u", (int)r, chars(cb));
    cb = sizeof buf;
    r = RegGetValueW(k, nullptr, L"Missing", RRF_RT_ANY, &type, buf, &cb);
    line("RegGetValueW(missing)", "ret=%d", (int)r);
}

// Expects the state registry has prepared: the subkeys Alpha and beta, and the values from
// set_values.
void enumerate(HKEY k) {
    std::vector<std::string> names;
    LONG r = 0;
    for (DWORD i = 0;; ++i) {
        WCHAR name[64];
        // Capacity on entry, name length without the terminator on return, so it is declared anew
        // for each index.
        DWORD cch = 64;
        r = RegEnumKeyExW(k, i, name, &cch, nullptr, nullptr, nullptr, nullptr);
        // Any failure ends the loop. The code is reported as end, so a normal finish,
        // ERROR_NO_MORE_ITEMS, can be told from another error.
        if (r != ERROR_SUCCESS) break;
        names.push_back(text(name, cch));
    }
    // Windows documents no order for subkeys, so the set is compared.
    std::sort(names.begin(), names.end());
    std::string all;
    for (auto& n : names) all += (all.empty() ? "" : ",") + n;
    line("RegEnumKeyExW(all)", "end=%d names=[%s]", (int)r, all.c_str());
    // Four characters are too few for either subkey, since beta needs five with its terminator.
    // The case therefore does not depend on which of them comes first.
    WCHAR small[4];
    DWORD cch = 4;
    r = RegEnumKeyExW(k, 0, small, &cch, nullptr, nullptr, nullptr, nullptr);
    line("RegEnumKeyExW(small_buffer)", "ret=%d", (int)r);

    names.clear();
    for (DWORD i = 0;; ++i) {
        WCHAR name[64];
        DWORD cchName = 64, type = 0;
        r = RegEnumValueW(k, i, name, &cchName, nullptr, &type, nullptr, nullptr);
        if (r != ERROR_SUCCESS) break;
        // Each name is joined with its type number, for example 1 for REG_SZ and 4 for REG_DWORD.
        // The data is not requested.
        names.push_back(text(name, cchName) + ":" + std::to_string(type));
    }
    std::sort(names.begin(), names.end());
    all.clear();
    for (auto& n : names) all += (all.empty() ? "" : ",") + n;
    line("RegEnumValueW(all)", "end=%d values=[%s]", (int)r, all.c_str());

    // Only direct subkeys count, so Alpha and beta make 2 and the keys below Alpha are left out.
    // Lengths exclude the terminator: 5 for Alpha, 8 for Greeting.
    DWORD subkeys = 99, max_subkey = 99, values = 99, max_name = 99;
    r = RegQueryInfoKeyW(k, nullptr, nullptr, nullptr, &subkeys, &max_subkey, nullptr, &values, &max_name, nullptr,
                         nullptr, nullptr);
    line("RegQueryInfoKeyW", "ret=%d subkeys=%u max_subkey_chars=%u values=%u max_value_name_chars=%u", (int)r,
         (unsigned)subkeys, (unsigned)max_subkey, (unsigned)values, (unsigned)max_name);
}

}  // namespace

void registry() {
    // Removes what an interrupted run may have left, because the next steps expect the key to be
    // missing and then newly created. The results are ignored, as there is normally nothing to
    // delete.
    RegDeleteTreeW(HKEY_CURRENT_USER, kRoot);
    RegDeleteKeyW(HKEY_CURRENT_USER, kRoot);

    HKEY k = nullptr;
    LONG r = RegOpenKeyExW(HKEY_CURRENT_USER, kRoot, 0, KEY_READ, &k);
    line("RegOpenKeyExW(missing)", "ret=%d", (int)r);
    DWORD disp = 0;
    r = RegCreateKeyExW(HKEY_CURRENT_USER, kRoot, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &k, &disp);
    line("RegCreateKeyExW(new)", "ret=%d disp=%u", (int)r, (unsigned)disp);
    HKEY k2 = nullptr;
    // Key names ignore case, so this opens the key just created. The disposition tells the two
    // apart: 1 for a new key, 2 for an existing one.
    r = RegCreateKeyExW(HKEY_CURRENT_USER, L"SOFTWARE\\conformanceprobe", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &k2,
                        &disp);
    line("RegCreateKeyExW(existing,other_case)", "ret=%d disp=%u", (int)r, (unsigned)disp);
    // Closes just the second handle; k refers to the same key and stays open for the work below.
    RegCloseKey(k2);

    HKEY child = nullptr;
    // Creates the missing levels in between as well. The handle returned is for the last one,
    // Deeper.
    r = RegCreateKeyExW(k, L"Alpha\\Deep\\Deeper", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &child, &disp);
    line("RegCreateKeyExW(nested_path)", "ret=%d disp=%u", (int)r, (unsigned)disp);
    RegCloseKey(child);
    r = RegCreateKeyExW(k, L"beta", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &child, &disp);
    RegCloseKey(child);
    r = RegOpenKeyExW(k, L"ALPHA\\deep", 0, KEY_READ, &child);
    line("RegOpenKeyExW(nested,other_case)", "ret=%d", (int)r);
    if (r == ERROR_SUCCESS) RegCloseKey(child);
    r = RegOpenKeyExW(k, L"Alpha\\Missing", 0, KEY_READ, &child);
    line("RegOpenKeyExW(nested,missing)", "ret=%d", (int)r);

    // Filling comes first, and the listing needs both these values and the two subkeys made above.
    set_values(k);
    query_values(k);
    enumerate(k);

    r = RegDeleteValueW(k, L"nothing");
    line("RegDeleteValueW(missing)", "ret=%d", (int)r);
    r = RegDeleteValueW(k, L"BLOB");
    line("RegDeleteValueW(other_case)", "ret=%d", (int)r);
    DWORD cb = 0;
    r = RegQueryValueExW(k, L"Blob", nullptr, nullptr, nullptr, &cb);
    line("RegQueryValueExW(after_delete)", "ret=%d", (int)r);
    // RegDeleteKeyW refuses a key that has subkeys, so Alpha survives this call and is there for
    // RegDeleteTreeW below.
    r = RegDeleteKeyW(k, L"Alpha");
    line("RegDeleteKeyW(has_children)", "ret=%d", (int)r);
    r = RegDeleteKeyW(k, L"Missing");
    line("RegDeleteKeyW(missing)", "ret=%d", (int)r);
    r = RegDeleteKeyW(k, L"BETA");
    line("RegDeleteKeyW(leaf,other_case)", "ret=%d", (int)r);
    // Removes Alpha with everything under it; the open that follows checks that Deep went too.
    r = RegDeleteTreeW(k, L"Alpha");
    line("RegDeleteTreeW(subtree)", "ret=%d", (int)r);
    r = RegOpenKeyExW(k, L"Alpha\\Deep", 0, KEY_READ, &child);
    line("RegOpenKeyExW(after_delete_tree)", "ret=%d", (int)r);
    r = RegDeleteTreeW(k, L"Alpha");
    line("RegDeleteTreeW(missing)", "ret=%d", (int)r);

    r = RegCloseKey(k);
    line("RegCloseKey(open)", "ret=%d", (int)r);
    r = RegOpenKeyExW(nullptr, kRoot, 0, KEY_READ, &child);
    line("RegOpenKeyExW(null_parent)", "ret=%d", (int)r);
    // By now the subkeys are gone but most values are still there. Values do not prevent deletion;
    // they disappear with the key.
    r = RegDeleteKeyW(HKEY_CURRENT_USER, kRoot);
    line("RegDeleteKeyW(emptied_root)", "ret=%d", (int)r);
    r = RegOpenKeyExW(HKEY_CURRENT_USER, kRoot, 0, KEY_READ, &child);
    line("RegOpenKeyExW(deleted)", "ret=%d", (int)r);
}

namespace {

// Whether a key exists in the view sam names.
const char* seen(HKEY root, const wchar_t* path, REGSAM view) {
    HKEY k = nullptr;
    LONG r = RegOpenKeyExW(root, path, 0, KEY_READ | view, &k);
    if (r == ERROR_SUCCESS) RegCloseKey(k);
    return r == ERROR_SUCCESS ? "present" : (r == ERROR_FILE_NOT_FOUND ? "absent" : "error");
}

// On success the result is the length without the terminator. If the buffer is too small it is the
// size required, at least 260 here, so the upper check keeps unfilled text from being used. Such a
// value is reported as missing, and so is an empty one.
std::string env(const wchar_t* name) {
    wchar_t buf[260];
    DWORD n = GetEnvironmentVariableW(name, buf, 260);
    return n && n < 260 ? text(buf, n) : std::string("missing");
}

}  // namespace

// The two views of the registry a 64-bit process reaches with the
// KEY_WOW64_* flags, and the program folder variables of a 64-bit process.
void registry_views() {
    // named is the path used with the 32-bit flag, and lands is where the same key should appear
    // when looked up in the 64-bit view. For redirected keys that path contains Wow6432Node. The
    // System branch is shared by both views, so its two paths are equal.
    struct Case {
        const char* key;
        HKEY root;
        const wchar_t* named;
        HKEY lands_root;
        const wchar_t* lands;
    } cases[] = {
        {"software", HKEY_LOCAL_MACHINE, L"Software\\ConformanceProbeView", HKEY_LOCAL_MACHINE,
         L"Software\\Wow6432Node\\ConformanceProbeView"},
        {"clsid", HKEY_CLASSES_ROOT, L"CLSID\\{6C3E03B1-52C7-4F0C-9C52-5A3B61D0B1E1}", HKEY_LOCAL_MACHINE,
         L"Software\\Classes\\Wow6432Node\\CLSID\\{6C3E03B1-52C7-4F0C-9C52-5A3B61D0B1E1}"},
        {"interface", HKEY_CLASSES_ROOT, L"Interface\\{6C3E03B1-52C7-4F0C-9C52-5A3B61D0B1E2}", HKEY_LOCAL_MACHINE,
         L"Software\\Classes\\Wow6432Node\\Interface\\{6C3E03B1-52C7-4F0C-9C52-5A3B61D0B1E2}"},
        {"system", HKEY_LOCAL_MACHINE, L"System\\ConformanceProbeView", HKEY_LOCAL_MACHINE,
         L"System\\ConformanceProbeView"},
    };
    for (const Case& c : cases) {
        HKEY k = nullptr;
        LONG r = RegCreateKeyExW(c.root, c.named, 0, nullptr, 0, KEY_ALL_ACCESS | KEY_WOW64_32KEY, nullptr, &k,
                                 nullptr);
        std::string key = std::string("RegCreateKeyExW(view32,") + c.key + ")";
        line(key.c_str(), "ret=%d", (int)r);
        // Creating keys under the local machine root usually needs administrator rights. When it
        // fails, there is nothing to look up or delete.
        if (r != ERROR_SUCCESS) continue;
        RegCloseKey(k);
        key = std::string("RegOpenKeyExW(view32,") + c.key + ")";
        // For a redirected key such as software, the expected result is present, absent, present;
        // for the shared system key all three are present.
        line(key.c_str(), "view32=%s view64=%s landed=%s", seen(c.root, c.named, KEY_WOW64_32KEY),
             seen(c.root, c.named, KEY_WOW64_64KEY), seen(c.lands_root, c.lands, KEY_WOW64_64KEY));
        // The Ex form is used because it takes a view flag, which RegDeleteKeyW lacks. Looking at
        // the landing path afterwards shows whether the right key was removed.
        r = RegDeleteKeyExW(c.root, c.named, KEY_WOW64_32KEY, 0);
        key = std::string("RegDeleteKeyExW(view32,") + c.key + ")";
        line(key.c_str(), "ret=%d after=%s", (int)r, seen(c.lands_root, c.lands, KEY_WOW64_64KEY));
    }
    HKEY k = nullptr;
    // The two flags contradict each other, and the case records how the call answers. The handle
    // is closed only if one was opened.
    LONG r = RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"Software", 0, KEY_READ | KEY_WOW64_32KEY | KEY_WOW64_64KEY, &k);
    line("RegOpenKeyExW(both_views)", "ret=%d", (int)r);
    if (r == ERROR_SUCCESS) RegCloseKey(k);

    for (const wchar_t* name : {L"ProgramFiles", L"ProgramFiles(x86)", L"ProgramW6432", L"CommonProgramFiles",
                                L"CommonProgramFiles(x86)", L"CommonProgramW6432"}) {
        // Narrows the name one character at a time, which is correct because these names are plain
        // ASCII.
        std::string key = "GetEnvironmentVariableW(" + std::string(name, name + wcslen(name)) + ")";
        line(key.c_str(), "%s", env(name).c_str());
    }
}

}  // namespace probe
