// Registrar scripts: registering and unregistering a class-style script,
// NoRemove/ForceRemove/Delete, value types, variables and quoting, and
// scripts that must be refused without touching the registry.
#include <platform/registrar.h>
#include <platform/windows.h>

#include <string>
#include <vector>

#include "test_root.h"

namespace {

using platform::RegistrarRun;

// Opens the key for reading and closes it at once, so no handle stays open between checks. Any
// failure to open counts as absent, not only a key that was not found.
bool key_exists(HKEY root, const std::wstring& path) {
    HKEY k;
    if (RegOpenKeyExW(root, path.c_str(), 0, KEY_READ, &k) != ERROR_SUCCESS) return false;
    RegCloseKey(k);
    return true;
}

// The string value, or "<missing>".
std::wstring string_value(HKEY root, const std::wstring& path, const wchar_t* name) {
    // Room for 512 characters. The size handed to RegGetValueW is in bytes, and a value that does
    // not fit comes back as "<missing>" too. A null name reads the key's default value.
    wchar_t buf[512];
    DWORD size = sizeof buf;
    if (RegGetValueW(root, path.c_str(), name, RRF_RT_ANY, nullptr, buf, &size) != ERROR_SUCCESS) return L"<missing>";
    return buf;
}

// Returns the stored type, or REG_NONE when the read fails, in which case data is left as it was.
// RRF_NOEXPAND keeps an expandable string as stored, so it is reported as REG_EXPAND_SZ and not as
// its expanded text.
DWORD value_type(HKEY root, const std::wstring& path, const wchar_t* name, std::vector<BYTE>* data = nullptr) {
    BYTE buf[512];
    DWORD size = sizeof buf, type = 0;
    if (RegGetValueW(root, path.c_str(), name, RRF_RT_ANY | RRF_NOEXPAND, &type, buf, &size) != ERROR_SUCCESS)
        return REG_NONE;
    // The call has set size to the bytes actually read, so the vector gets the value's exact
    // length: 3 for the script's '00ff10'.
    if (data) data->assign(buf, buf + size);
    return type;
}

// A class registration in the shape COM servers use.
const wchar_t kClassScript[] = LR"(
HKCR
{
    NoRemove AppID
    {
        '%APPID%' = s '%NAME%'
        '%NAME%.DLL'
        {
            val AppID = s '%APPID%'
        }
    }
    NoRemove CLSID
    {
        ForceRemove %CLSID% = s 'Test ''%NAME%'' Class'
        {
            ProgID = s 'Test.Class.1'
            ForceRemove 'Programmable'
            InprocServer32 = s '%MODULE%'
            {
                val ThreadingModel = s 'Both'
            }
            'Implemented Categories'
            {
                {8457C2BA-C251-4067-96A9-020BBA31B91B}
            }
        }
    }
}
)";

// The braces belong to the name. The script uses %CLSID% without quotes, and the braces of the
// replacement must not be taken for the start or end of a block.
const wchar_t kClsid[] = L"{11111111-2222-3333-4444-555555555555}";
const wchar_t kAppId[] = L"{AAAAAAAA-2222-3333-4444-555555555555}";

// The values are awkward on purpose: NAME holds a quote, and MODULE holds spaces and a lone
// percent sign that must not be read as the start of another variable. Unregistering needs the
// same set, because key names are built from it.
platform::RegistrarReplacements class_vars() {
    return {{L"APPID", kAppId},
            {L"NAME", L"O'Brien"},
            {L"CLSID", kClsid},
            {L"MODULE", L"C:\\Program Files\\Test\\100% sure.dll"}};
}

class Registrar : public RootedTest {};

// For the class name, the script's 'Test ''%NAME%'' Class' first becomes 'Test ''O''Brien''
// Class', and each doubled quote is then read as one, which gives Test 'O'Brien' Class.
TEST_F(Registrar, RegisterWritesKeysValuesAndReplacements) {
    ASSERT_EQ(RegistrarRun(kClassScript, true, class_vars()), S_OK);
    const std::wstring cls = std::wstring(L"CLSID\\") + kClsid;
    // A quote in a replacement value is doubled inside strings; '' in the
    // script stands for one quote.
    EXPECT_EQ(string_value(HKEY_CLASSES_ROOT, cls, nullptr), L"Test 'O'Brien' Class");
    EXPECT_EQ(string_value(HKEY_CLASSES_ROOT, cls + L"\\ProgID", nullptr), L"Test.Class.1");
    EXPECT_EQ(string_value(HKEY_CLASSES_ROOT, cls + L"\\InprocServer32", nullptr),
              L"C:\\Program Files\\Test\\100% sure.dll");
    EXPECT_EQ(string_value(HKEY_CLASSES_ROOT, cls + L"\\InprocServer32", L"ThreadingModel"), L"Both");
    // This entry has neither a value nor a block, yet its key must be created.
    EXPECT_TRUE(key_exists(HKEY_CLASSES_ROOT, cls + L"\\Programmable"));
    // A GUID in braces standing where an entry is expected is a key name, not a nested block.
    EXPECT_TRUE(key_exists(HKEY_CLASSES_ROOT,
                           cls + L"\\Implemented Categories\\{8457C2BA-C251-4067-96A9-020BBA31B91B}"));
    EXPECT_EQ(string_value(HKEY_CLASSES_ROOT, std::wstring(L"AppID\\") + kAppId, nullptr), L"O'Brien");
    EXPECT_EQ(string_value(HKEY_CLASSES_ROOT, L"AppID\\O'Brien.DLL", L"AppID"), kAppId);
    // HKCR writes land in the machine's classes.
    EXPECT_TRUE(key_exists(HKEY_LOCAL_MACHINE, std::wstring(L"Software\\Classes\\") + cls));
}

TEST_F(Registrar, ForceRemoveReplacesTheKeyWhole) {
    const std::wstring cls = std::wstring(L"CLSID\\") + kClsid;
    // Puts a subkey the script does not mention under the class key, so that only a removal of the
    // whole key can make it go. The 8 bytes are three letters and the terminator at two bytes
    // each.
    ASSERT_EQ(RegSetKeyValueW(HKEY_CLASSES_ROOT, (cls + L"\\Stale").c_str(), L"x", REG_SZ, L"old", 8),
              ERROR_SUCCESS);
    ASSERT_EQ(RegistrarRun(kClassScript, true, class_vars()), S_OK);
    EXPECT_FALSE(key_exists(HKEY_CLASSES_ROOT, cls + L"\\Stale"));
    // Shows that the key was built again after its removal, not just deleted.
    EXPECT_TRUE(key_exists(HKEY_CLASSES_ROOT, cls + L"\\ProgID"));
    // Registering twice gives the same result.
    ASSERT_EQ(RegistrarRun(kClassScript, true, class_vars()), S_OK);
    EXPECT_EQ(string_value(HKEY_CLASSES_ROOT, cls + L"\\ProgID", nullptr), L"Test.Class.1");
}

TEST_F(Registrar, UnregisterKeepsNoRemoveKeysAndForeignEntries) {
    // Something else registered under the shared keys beforehand.
    ASSERT_EQ(RegSetKeyValueW(HKEY_CLASSES_ROOT, L"CLSID\\{99999999-0000-0000-0000-000000000000}", nullptr, REG_SZ,
                              L"other", 12),
              ERROR_SUCCESS);
    ASSERT_EQ(RegistrarRun(kClassScript, true, class_vars()), S_OK);
    ASSERT_EQ(RegistrarRun(kClassScript, false, class_vars()), S_OK);

    // The class key goes with its whole subtree, and the two plain AppID entries go as well,
    // although they carry no keyword.
    EXPECT_FALSE(key_exists(HKEY_CLASSES_ROOT, std::wstring(L"CLSID\\") + kClsid));
    EXPECT_FALSE(key_exists(HKEY_CLASSES_ROOT, std::wstring(L"AppID\\") + kAppId));
    EXPECT_FALSE(key_exists(HKEY_CLASSES_ROOT, L"AppID\\O'Brien.DLL"));
    EXPECT_TRUE(key_exists(HKEY_CLASSES_ROOT, L"CLSID"));
    // The stronger of the two NoRemove checks: CLSID still holds the foreign class, but this test
    // puts nothing under AppID except the entries just removed.
    EXPECT_TRUE(key_exists(HKEY_CLASSES_ROOT, L"AppID"));
    EXPECT_TRUE(key_exists(HKEY_CLASSES_ROOT, L"CLSID\\{99999999-0000-0000-0000-000000000000}"));
    // Unregistering what is not there is fine.
    EXPECT_EQ(RegistrarRun(kClassScript, false, class_vars()), S_OK);
}

// Neither key has NoRemove here. Unregistering takes back the script's own value, but a key that
// has gained a subkey from elsewhere must stay, along with that subkey.
TEST_F(Registrar, PlainKeyWithForeignSubkeysSurvivesUnregister) {
    const wchar_t script[] = L"HKLM { Software { 'Shared Key' = s 'mine' { val Mine = s 'x' } } }";
    ASSERT_EQ(RegistrarRun(script, true, {}), S_OK);
    ASSERT_EQ(RegSetKeyValueW(HKEY_LOCAL_MACHINE, L"Software\\Shared Key\\Theirs", nullptr, REG_SZ, L"t", 4),
              ERROR_SUCCESS);
    ASSERT_EQ(RegistrarRun(script, false, {}), S_OK);
    EXPECT_TRUE(key_exists(HKEY_LOCAL_MACHINE, L"Software\\Shared Key\\Theirs"));
    EXPECT_EQ(string_value(HKEY_LOCAL_MACHINE, L"Software\\Shared Key", L"Mine"), L"<missing>");
}

TEST_F(Registrar, ValueTypes) {
    // In a raw literal the backslashes reach the parser as written, so it is the parser that turns
    // \0 into a separator inside the multi-string. A doubled percent sign stands for a single one.
    const wchar_t script[] = LR"(HKEY_LOCAL_MACHINE
{
    Software
    {
        Types
        {
            val Str = s 'text'
            val Exp = e '%%SystemRoot%%\x'
            val Dec = d '1234'
            val Hex = d 0x4477
            val Bin = b '00ff10'
            val Multi = m 'one\0two'
        }
    }
})";
    ASSERT_EQ(RegistrarRun(script, true, {}), S_OK);
    const std::wstring path = L"Software\\Types";
    std::vector<BYTE> data;
    EXPECT_EQ(value_type(HKEY_LOCAL_MACHINE, path, L"Str"), REG_SZ);
    EXPECT_EQ(value_type(HKEY_LOCAL_MACHINE, path, L"Exp"), REG_EXPAND_SZ);
    wchar_t buf[64];
    DWORD size = sizeof buf;
    ASSERT_EQ(RegGetValueW(HKEY_LOCAL_MACHINE, path.c_str(), L"Exp", RRF_RT_ANY | RRF_NOEXPAND, nullptr, buf, &size),
              ERROR_SUCCESS);
    EXPECT_STREQ(buf, L"%SystemRoot%\\x");

    DWORD d = 0;
    // The size is both input and output. The string read above left it at 30 bytes (14 characters
    // and a terminator), so it must be set back to the room in d. The Hex read can reuse it, as a
    // DWORD read leaves it at 4.
    size = sizeof d;
    ASSERT_EQ(RegGetValueW(HKEY_LOCAL_MACHINE, path.c_str(), L"Dec", RRF_RT_REG_DWORD, nullptr, &d, &size),
              ERROR_SUCCESS);
    EXPECT_EQ(d, 1234u);
    ASSERT_EQ(RegGetValueW(HKEY_LOCAL_MACHINE, path.c_str(), L"Hex", RRF_RT_REG_DWORD, nullptr, &d, &size),
              ERROR_SUCCESS);
    EXPECT_EQ(d, 0x4477u);

    ASSERT_EQ(value_type(HKEY_LOCAL_MACHINE, path, L"Bin", &data), REG_BINARY);
    EXPECT_EQ(data, (std::vector<BYTE>{0x00, 0xFF, 0x10}));

    ASSERT_EQ(value_type(HKEY_LOCAL_MACHINE, path, L"Multi", &data), REG_MULTI_SZ);
    // Nine characters: two words of three, the two written terminators and the literal's own,
    // which ends the list. The script writes only the separator, so the parser must supply the
    // other two.
    const wchar_t expected[] = L"one\0two\0";
    // Must stop the test on a mismatch, since the comparison below reads nine characters from
    // data.
    ASSERT_EQ(data.size(), sizeof expected);
    EXPECT_EQ(std::wmemcmp(reinterpret_cast<const wchar_t*>(data.data()), expected, 9), 0);

    ASSERT_EQ(RegistrarRun(script, false, {}), S_OK);
    EXPECT_FALSE(key_exists(HKEY_LOCAL_MACHINE, path));
    EXPECT_TRUE(key_exists(HKEY_LOCAL_MACHINE, L"Software"));
}

TEST_F(Registrar, DeleteKeywordRemovesAKeyOnRegister) {
    ASSERT_EQ(RegSetKeyValueW(HKEY_CURRENT_USER, L"Software\\Old\\Sub", nullptr, REG_SZ, L"x", 4), ERROR_SUCCESS);
    // Delete takes just the one name after it: Old goes with its subkey, while New is an ordinary
    // entry that gets created.
    ASSERT_EQ(RegistrarRun(L"HKCU { Software { Delete Old New = s 'n' } }", true, {}), S_OK);
    EXPECT_FALSE(key_exists(HKEY_CURRENT_USER, L"Software\\Old"));
    EXPECT_EQ(string_value(HKEY_CURRENT_USER, L"Software\\New", nullptr), L"n");
}

TEST_F(Registrar, KeywordsAndVariableNamesIgnoreCase) {
    // The variable is written %Name% but supplied as NAME, and the root, the keywords and the type
    // letters are all in unusual case.
    ASSERT_EQ(RegistrarRun(L"hklm { noremove Software { forceremove '%Name%' = S 'v' { VAL x = D 7 } } }", true,
                           {{L"NAME", L"Mixed"}}),
              S_OK);
    EXPECT_EQ(string_value(HKEY_LOCAL_MACHINE, L"Software\\Mixed", nullptr), L"v");
}

// A script has to be checked to its end before the first write, or an error near the end would
// leave the earlier keys behind. Unregistering refuses the same scripts with the same code.
TEST_F(Registrar, BadScriptsAreRefusedAndWriteNothing) {
    struct Case {
        const char* what;
        const wchar_t* script;
    };
    // Each script has one fault. For example, 4294967296 is one more than a DWORD can hold, '123'
    // has half a byte left over, and '%NAME' lacks its closing percent sign although NAME is
    // supplied.
    const Case cases[] = {
        {"unknown root", L"HKXX { Software { A } }"},
        {"missing root brace", L"HKLM Software { A }"},
        {"unclosed block", L"HKLM { Software { A = s 'x' }"},
        {"unterminated string", L"HKLM { Software { A = s 'x } }"},
        {"unknown value type", L"HKLM { Software { A = q 'x' } }"},
        {"value without data", L"HKLM { Software { A = s } }"},
        {"unquoted string", L"HKLM { Software { A = s x } }"},
        {"bad dword", L"HKLM { Software { A { val D = d 12z } } }"},
        {"dword overflow", L"HKLM { Software { A { val D = d 4294967296 } } }"},
        {"odd binary", L"HKLM { Software { A { val B = b '123' } } }"},
        {"binary not hex", L"HKLM { Software { A { val B = b 'zz' } } }"},
        {"val at root level", L"HKLM { val X = s 'x' }"},
        {"val without =", L"HKLM { Software { A { val X s 'x' } } }"},
        {"unknown variable", L"HKLM { Software { A = s '%NOPE%' } }"},
        {"unterminated variable", L"HKLM { Software { A = s '%NAME' } }"},
        {"stray closing brace", L"HKLM { Software { A } } }"},
        {"name with backslash", L"HKLM { 'Software\\A' }"},
        // The first root is fine; the second is not, so neither is written.
        {"good then bad", L"HKLM { Software { A = s 'x' } } HKCU { Software {"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(RegistrarRun(c.script, true, {{L"NAME", L"n"}}), DISP_E_EXCEPTION);
        // The cases share one registry, so a key written by one of them would make later cases
        // fail here as well; look at the first failure.
        EXPECT_FALSE(key_exists(HKEY_LOCAL_MACHINE, L"Software\\A"));
        EXPECT_EQ(RegistrarRun(c.script, false, {{L"NAME", L"n"}}), DISP_E_EXCEPTION);
    }
}

}  // namespace
