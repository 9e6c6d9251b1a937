// The registry: typed values, names, keys and handles, HKEY_CLASSES_ROOT's
// merged view, enumeration, RegGetValueW, machine roots, a damaged database
// and several processes sharing one registry.
#include <platform/windows.h>
#include <platform/utf.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "test_root.h"

// The tests drive the registry functions against a private machine root and compare return codes,
// types and bytes with what Windows callers expect. The Registry fixture opens Software\Test for
// each test, and its set, get and make helpers wrap the calls used most. The later tests leave the
// single process: they switch PLATFORM_ROOT between machines, damage the database file, or start a
// helper program that works on the same root. That program inherits this environment, so
// PLATFORM_ROOT must be set before it is started, and its exit status carries the registry error.
extern char** environ;

namespace {

// A null pointer with a count of 0 gives an empty vector, which the empty binary value relies on.
std::vector<BYTE> bytes_of(const void* p, size_t n) {
    auto* b = static_cast<const BYTE*>(p);
    return std::vector<BYTE>(b, b + n);
}

// Gives each test an open Software\Test key with full access. Tests that put a key elsewhere, such
// as under the class trees, rely on the machine root of RootedTest to keep them apart.
class Registry : public RootedTest {
protected:
    void SetUp() override {
        RootedTest::SetUp();
        ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, L"Software\\Test", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr,
                                  &key_, nullptr),
                  ERROR_SUCCESS);
    }
    void TearDown() override {
        // Null when SetUp failed before the key was open. The handle is closed while the base
        // fixture's root is still in place.
        if (key_) RegCloseKey(key_);
        RootedTest::TearDown();
    }
    // Hands back the error code instead of asserting, so that tests can use it for refused writes
    // as well. cb counts bytes, including the terminator if the caller wants one stored.
    LONG set(HKEY k, const wchar_t* name, DWORD type, const void* data, DWORD cb) {
        return RegSetValueExW(k, name, 0, type, static_cast<const BYTE*>(data), cb);
    }
    // Reads a value whole: type and bytes as RegQueryValueExW hands them out.
    LONG get(HKEY k, const wchar_t* name, DWORD* type, std::vector<BYTE>* data) {
        DWORD cb = 0;
        // A null buffer asks for the size alone. On failure the caller's data stays as it was, and
        // the code goes back for the test to judge.
        LONG rc = RegQueryValueExW(k, name, nullptr, type, nullptr, &cb);
        if (rc != ERROR_SUCCESS) return rc;
        data->assign(cb, 0);
        rc = RegQueryValueExW(k, name, nullptr, type, data->data(), &cb);
        // Trimmed to the count the second call reports, so a comparison sees exactly the bytes
        // handed out.
        data->resize(cb);
        return rc;
    }
    // The caller owns the returned handle and must close it. A failure is recorded without
    // stopping the test, and null is returned, so a caller that cannot go on without the key has
    // to check.
    HKEY make(HKEY parent, const wchar_t* sub, REGSAM sam = KEY_ALL_ACCESS, DWORD* disposition = nullptr) {
        HKEY k = nullptr;
        EXPECT_EQ(RegCreateKeyExW(parent, sub, 0, nullptr, 0, sam, nullptr, &k, disposition), ERROR_SUCCESS);
        return k;
    }
    HKEY key_ = nullptr;
};

// ---- values ---------------------------------------------------------------

TEST_F(Registry, TypedValuesComeBackAsWritten) {
    const DWORD dword = 0x11223344;
    const ULONGLONG qword = 0x0102030405060708ull;
    const BYTE binary[] = {0, 1, 2, 0xFF, 0x80};
    const BYTE big_endian[] = {0x12, 0x34, 0x56, 0x78};
    const wchar_t sz[] = L"hello";
    const wchar_t expand[] = L"%TEMP%\\x";
    // The literal spells eight characters and the compiler adds a ninth, the zero that closes the
    // list, so sizeof covers the whole multi-string.
    const wchar_t multi[] = L"one\0two\0";  // two strings and the closing empty one
    // The bytes are kept by count and not checked against the type: a REG_DWORD of 3 bytes, the
    // unassigned type 0x1234 and a string of 5 characters without terminator must come back with
    // the same type and length. Nothing may be padded, cut or terminated on the way.
    struct Case {
        const wchar_t* name;
        DWORD type;
        const void* data;
        DWORD cb;
    } cases[] = {
        {L"dword", REG_DWORD, &dword, sizeof dword},
        {L"qword", REG_QWORD, &qword, sizeof qword},
        {L"binary", REG_BINARY, binary, sizeof binary},
        {L"empty binary", REG_BINARY, nullptr, 0},
        {L"none", REG_NONE, binary, 3},
        {L"big endian", REG_DWORD_BIG_ENDIAN, big_endian, sizeof big_endian},
        {L"odd-sized dword", REG_DWORD, binary, 3},
        {L"custom type", 0x1234, binary, 2},
        {L"sz", REG_SZ, sz, sizeof sz},
        {L"sz without terminator", REG_SZ, sz, 5 * sizeof(wchar_t)},
        {L"empty sz", REG_SZ, sz, 0},
        {L"expand", REG_EXPAND_SZ, expand, sizeof expand},
        {L"multi", REG_MULTI_SZ, multi, sizeof multi},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(platform::to_utf8(c.name));
        ASSERT_EQ(set(key_, c.name, c.type, c.data, c.cb), ERROR_SUCCESS);
        DWORD type = 0;
        std::vector<BYTE> data;
        ASSERT_EQ(get(key_, c.name, &type, &data), ERROR_SUCCESS);
        EXPECT_EQ(type, c.type);
        EXPECT_EQ(data, bytes_of(c.data, c.cb));
    }
}

TEST_F(Registry, StringsAreCountedInCallerUnitsAndStoredAsUtf16) {
    // W callers count sizeof(WCHAR) per character; A callers count UTF-8 bytes.
    const wchar_t text[] = L"\u00e9t\u00e9 \U0001F600";  // 2-byte, 1-byte and 4-byte UTF-8, one surrogate pair
    ASSERT_EQ(set(key_, L"s", REG_SZ, text, sizeof text), ERROR_SUCCESS);
    DWORD type = 0;
    std::vector<BYTE> data;
    ASSERT_EQ(get(key_, L"s", &type, &data), ERROR_SUCCESS);
    // The wide form returns the same bytes although the text passes through another encoding in
    // the store.
    EXPECT_EQ(data, bytes_of(text, sizeof text));

    std::string utf8 = platform::to_utf8(text);
    char narrow[64];
    DWORD cb = sizeof narrow;
    ASSERT_EQ(RegQueryValueExA(key_, "s", nullptr, &type, reinterpret_cast<BYTE*>(narrow), &cb), ERROR_SUCCESS);
    // The narrow size counts UTF-8 bytes: 2 + 1 + 2 + 1 + 4 make 10 for the text, and the
    // terminator makes 11.
    EXPECT_EQ(cb, utf8.size() + 1);
    EXPECT_STREQ(narrow, utf8.c_str());

    // Without its terminator the value stays unterminated in every form.
    ASSERT_EQ(set(key_, L"raw", REG_SZ, L"abc", 3 * sizeof(wchar_t)), ERROR_SUCCESS);
    cb = sizeof narrow;
    ASSERT_EQ(RegQueryValueExA(key_, "raw", nullptr, nullptr, reinterpret_cast<BYTE*>(narrow), &cb),
              ERROR_SUCCESS);
    EXPECT_EQ(cb, 3u);
    EXPECT_EQ(std::string(narrow, 3), "abc");

    // A partial trailing character is dropped, not padded.
    ASSERT_EQ(set(key_, L"partial", REG_SZ, L"ab", sizeof(wchar_t) + 2), ERROR_SUCCESS);
    ASSERT_EQ(get(key_, L"partial", &type, &data), ERROR_SUCCESS);
    EXPECT_EQ(data.size(), sizeof(wchar_t));
}

TEST_F(Registry, NarrowFunctionsShareTheWideStore) {
    HKEY k = nullptr;
    DWORD disposition = 0;
    // The narrow functions take UTF-8; the two escaped bytes are one letter, ö.
    ASSERT_EQ(RegCreateKeyExA(key_, "Narr\xc3\xb6w", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &k, &disposition),
              ERROR_SUCCESS);
    EXPECT_EQ(disposition, DWORD(REG_CREATED_NEW_KEY));
    const char text[] = "gr\xc3\xbc\xc3\x9f";
    // Seven bytes go in, six of text and the terminator. The wide read below finds four characters
    // and a terminator, so 5 * sizeof(wchar_t) bytes.
    ASSERT_EQ(RegSetValueExA(k, "Name", 0, REG_SZ, reinterpret_cast<const BYTE*>(text), sizeof text),
              ERROR_SUCCESS);
    DWORD dword = 7;
    ASSERT_EQ(RegSetValueExA(k, "Level", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&dword), sizeof dword),
              ERROR_SUCCESS);
    RegCloseKey(k);

    ASSERT_EQ(RegOpenKeyExW(key_, L"NARR\u00d6W", 0, KEY_READ, &k), ERROR_SUCCESS);  // Ö folds to ö
    wchar_t wide[16];
    DWORD cb = sizeof wide, type = 0;
    ASSERT_EQ(RegQueryValueExW(k, L"name", nullptr, &type, reinterpret_cast<BYTE*>(wide), &cb), ERROR_SUCCESS);
    EXPECT_EQ(type, DWORD(REG_SZ));
    EXPECT_EQ(cb, 5 * sizeof(wchar_t));
    EXPECT_STREQ(wide, L"gr\u00fc\u00df");
    RegCloseKey(k);

    ASSERT_EQ(RegOpenKeyExA(key_, "narr\xc3\xb6w", 0, KEY_READ, &k), ERROR_SUCCESS);
    DWORD out = 0;
    cb = sizeof out;
    // A number passes through the narrow functions unconverted; only string types are recoded.
    ASSERT_EQ(RegQueryValueExA(k, "LEVEL", nullptr, &type, reinterpret_cast<BYTE*>(&out), &cb), ERROR_SUCCESS);
    EXPECT_EQ(out, 7u);
    RegCloseKey(k);
}

TEST_F(Registry, QueryBufferRulesAndMissingValues) {
    const wchar_t text[] = L"0123456789";
    ASSERT_EQ(set(key_, L"v", REG_SZ, text, sizeof text), ERROR_SUCCESS);
    DWORD type = 0, cb = 0;
    // With a null buffer the call succeeds and reports the size needed, here 11 characters with
    // the terminator.
    EXPECT_EQ(RegQueryValueExW(key_, L"v", nullptr, &type, nullptr, &cb), ERROR_SUCCESS);
    EXPECT_EQ(cb, DWORD(sizeof text));
    wchar_t small[4];
    cb = sizeof small;
    // A buffer that is too small still yields the type and the full size, so a caller can allocate
    // and try again.
    EXPECT_EQ(RegQueryValueExW(key_, L"v", nullptr, &type, reinterpret_cast<BYTE*>(small), &cb),
              ERROR_MORE_DATA);
    EXPECT_EQ(cb, DWORD(sizeof text));
    EXPECT_EQ(type, DWORD(REG_SZ));
    // A buffer without a count is refused, because the call could not know how much it may write.
    EXPECT_EQ(RegQueryValueExW(key_, L"v", nullptr, &type, reinterpret_cast<BYTE*>(small), nullptr),
              ERROR_INVALID_PARAMETER);
    DWORD reserved = 0;
    // The reserved argument must be null, even when nothing else is asked for.
    EXPECT_EQ(RegQueryValueExW(key_, L"v", &reserved, nullptr, nullptr, nullptr), ERROR_INVALID_PARAMETER);
    // With no outputs at all the call is a plain test for existence.
    EXPECT_EQ(RegQueryValueExW(key_, L"v", nullptr, nullptr, nullptr, nullptr), ERROR_SUCCESS);

    EXPECT_EQ(RegQueryValueExW(key_, L"missing", nullptr, nullptr, nullptr, &cb), ERROR_FILE_NOT_FOUND);
    // A key has no default value until one is written; NULL and "" name it.
    EXPECT_EQ(RegQueryValueExW(key_, nullptr, nullptr, nullptr, nullptr, &cb), ERROR_FILE_NOT_FOUND);
    DWORD d = 5;
    // Written under a null name and read back under an empty one, to show that both reach the same
    // default value.
    ASSERT_EQ(set(key_, nullptr, REG_DWORD, &d, sizeof d), ERROR_SUCCESS);
    std::vector<BYTE> data;
    EXPECT_EQ(get(key_, L"", &type, &data), ERROR_SUCCESS);
    EXPECT_EQ(data, bytes_of(&d, sizeof d));

    // Deleted under another case than it was written in; the second delete then finds nothing
    // under either spelling.
    EXPECT_EQ(RegDeleteValueW(key_, L"V"), ERROR_SUCCESS);
    EXPECT_EQ(RegDeleteValueW(key_, L"v"), ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(RegQueryValueExW(key_, L"v", nullptr, nullptr, nullptr, &cb), ERROR_FILE_NOT_FOUND);
    // Null data is accepted only with a count of 0.
    EXPECT_EQ(set(key_, L"x", REG_BINARY, nullptr, 4), ERROR_INVALID_PARAMETER);
}

TEST_F(Registry, SetKeyValueCreatesTheSubkey) {
    DWORD d = 42;
    // Both A and B are missing and are created on the way to the value.
    ASSERT_EQ(RegSetKeyValueW(key_, L"A\\B", L"n", REG_DWORD, &d, sizeof d), ERROR_SUCCESS);
    DWORD out = 0, cb = sizeof out;
    EXPECT_EQ(RegGetValueW(key_, L"a\\b", L"N", RRF_RT_REG_DWORD, nullptr, &out, &cb), ERROR_SUCCESS);
    EXPECT_EQ(out, 42u);
    // A null subkey writes into the key of the handle itself.
    ASSERT_EQ(RegSetKeyValueW(key_, nullptr, L"here", REG_DWORD, &d, sizeof d), ERROR_SUCCESS);
    EXPECT_EQ(RegQueryValueExW(key_, L"here", nullptr, nullptr, nullptr, nullptr), ERROR_SUCCESS);
}

TEST_F(Registry, AnOverriddenRootWritesWhereItWasPointedUntilMappedBack) {
    HKEY user_classes = make(HKEY_CURRENT_USER, L"Software\\Classes");
    // From here on HKEY_CLASSES_ROOT stands for the user's class key in this process, until a null
    // key maps it back.
    ASSERT_EQ(RegOverridePredefKey(HKEY_CLASSES_ROOT, user_classes), ERROR_SUCCESS);
    // The process's copy outlives the caller's handle.
    RegCloseKey(user_classes);
    HKEY k = make(HKEY_CLASSES_ROOT, L"PerUser.Thing");
    RegCloseKey(k);
    // Closing a predefined root succeeds and needs no matching open. It is the call with the null
    // key that takes the mapping back.
    EXPECT_EQ(RegCloseKey(HKEY_CLASSES_ROOT), ERROR_SUCCESS);
    ASSERT_EQ(RegOverridePredefKey(HKEY_CLASSES_ROOT, nullptr), ERROR_SUCCESS);

    HKEY found = nullptr;
    // The key made through the overridden root must be in the user's tree, and the next open shows
    // that the machine's tree did not get it.
    EXPECT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, L"Software\\Classes\\PerUser.Thing", 0, KEY_READ, &found),
              ERROR_SUCCESS);
    if (found) RegCloseKey(found);
    EXPECT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"Software\\Classes\\PerUser.Thing", 0, KEY_READ, &found),
              ERROR_FILE_NOT_FOUND);
    // Mapped back, the root shows the machine's and the user's classes again.
    k = make(HKEY_CLASSES_ROOT, L"Machine.Thing");
    RegCloseKey(k);
    EXPECT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"Software\\Classes\\Machine.Thing", 0, KEY_READ, &found),
              ERROR_SUCCESS);
    if (found) RegCloseKey(found);
    // A number that is not a predefined root cannot be overridden, nor mapped back.
    EXPECT_EQ(RegOverridePredefKey(reinterpret_cast<HKEY>(uintptr_t(0x1234)), nullptr), ERROR_INVALID_HANDLE);
}

// ---- names ----------------------------------------------------------------

TEST_F(Registry, NamesAreCaseInsensitiveAndKeepTheirFirstCase) {
    // The first creation settles the spelling that enumeration shows later; the second call finds
    // the same key in spite of its other case.
    HKEY k = make(key_, L"MixedCase\\Child");
    RegCloseKey(k);
    DWORD disposition = 0;
    k = make(key_, L"MIXEDCASE\\child", KEY_ALL_ACCESS, &disposition);
    EXPECT_EQ(disposition, DWORD(REG_OPENED_EXISTING_KEY));
    DWORD one = 1, two = 2;
    ASSERT_EQ(set(k, L"ValueName", REG_DWORD, &one, sizeof one), ERROR_SUCCESS);
    ASSERT_EQ(set(k, L"VALUENAME", REG_DWORD, &two, sizeof two), ERROR_SUCCESS);  // same value
    DWORD out = 0, cb = sizeof out;
    ASSERT_EQ(RegQueryValueExW(k, L"valuename", nullptr, nullptr, reinterpret_cast<BYTE*>(&out), &cb),
              ERROR_SUCCESS);
    EXPECT_EQ(out, 2u);
    // Enumeration tells whether the second write replaced the value or added another: there is one
    // entry, with the first spelling and the second number.
    wchar_t name[32];
    DWORD cch = 32;
    ASSERT_EQ(RegEnumValueW(k, 0, name, &cch, nullptr, nullptr, nullptr, nullptr), ERROR_SUCCESS);
    EXPECT_STREQ(name, L"ValueName");
    cch = 32;
    EXPECT_EQ(RegEnumValueW(k, 1, name, &cch, nullptr, nullptr, nullptr, nullptr), ERROR_NO_MORE_ITEMS);
    RegCloseKey(k);

    cch = 32;
    ASSERT_EQ(RegEnumKeyExW(key_, 0, name, &cch, nullptr, nullptr, nullptr, nullptr), ERROR_SUCCESS);
    EXPECT_STREQ(name, L"MixedCase");
    // The returned length leaves out the terminator, though the length passed in has to make room
    // for it.
    EXPECT_EQ(cch, 9u);
}

TEST_F(Registry, PathAndNameLimits) {
    // The limit of 255 characters holds for each part of a path, not for the path as a whole,
    // which is why the long part below sits behind a short one.
    std::wstring longest(255, L'k'), too_long(256, L'k');
    // Create and open each have an expected code. A leading, lone or doubled backslash is a bad
    // path, while a single trailing one is ignored. A part of 256 characters is an invalid
    // parameter instead.
    struct Case {
        std::wstring path;
        LONG create, open;
    } cases[] = {
        {L"\\Leading", ERROR_BAD_PATHNAME, ERROR_BAD_PATHNAME},
        {L"\\", ERROR_BAD_PATHNAME, ERROR_BAD_PATHNAME},
        {L"\\\\", ERROR_BAD_PATHNAME, ERROR_BAD_PATHNAME},
        {L"a\\\\b", ERROR_BAD_PATHNAME, ERROR_BAD_PATHNAME},
        {L"Trailing\\", ERROR_SUCCESS, ERROR_SUCCESS},
        {longest, ERROR_SUCCESS, ERROR_SUCCESS},
        {L"x\\" + too_long, ERROR_INVALID_PARAMETER, ERROR_INVALID_PARAMETER},
    };
    for (const Case& c : cases) {
        // Cut to 20 characters so that the long names do not flood a failure message.
        SCOPED_TRACE(platform::to_utf8(c.path.substr(0, 20)));
        HKEY k = nullptr;
        EXPECT_EQ(RegCreateKeyExW(key_, c.path.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &k, nullptr),
                  c.create);
        if (k) RegCloseKey(k);
        // Reset so that a failed open cannot leave the closed handle of the create to be closed
        // again.
        k = nullptr;
        EXPECT_EQ(RegOpenKeyExW(key_, c.path.c_str(), 0, KEY_READ, &k), c.open);
        if (k) RegCloseKey(k);
    }
    DWORD d = 1;
    // Value names may be far longer than key names: 16383 characters pass and 16384 fail.
    EXPECT_EQ(set(key_, std::wstring(16383, L'v').c_str(), REG_DWORD, &d, sizeof d), ERROR_SUCCESS);
    EXPECT_EQ(set(key_, std::wstring(16384, L'v').c_str(), REG_DWORD, &d, sizeof d), ERROR_INVALID_PARAMETER);
}

// ---- keys, rights and handles ----------------------------------------------

TEST_F(Registry, CreateOpenAndDispositions) {
    DWORD disposition = 0;
    // The disposition speaks of the last part of the path. Three is new here, and One and Two are
    // created along with it, so opening One\Two below reports an existing key.
    HKEY k = make(key_, L"One\\Two\\Three", KEY_ALL_ACCESS, &disposition);
    EXPECT_EQ(disposition, DWORD(REG_CREATED_NEW_KEY));
    RegCloseKey(k);
    k = make(key_, L"One\\Two", KEY_ALL_ACCESS, &disposition);
    EXPECT_EQ(disposition, DWORD(REG_OPENED_EXISTING_KEY));
    RegCloseKey(k);

    // Starts out non-null so that the check below proves a failed open writes null into the
    // result.
    HKEY opened = reinterpret_cast<HKEY>(0x1);
    EXPECT_EQ(RegOpenKeyExW(key_, L"One\\Missing", 0, KEY_READ, &opened), ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(opened, nullptr);
    EXPECT_EQ(RegOpenKeyExW(key_, L"One", 0, KEY_READ, nullptr), ERROR_INVALID_PARAMETER);
    // Creating needs a path; opening accepts null and then gives the key itself.
    EXPECT_EQ(RegCreateKeyExW(key_, nullptr, 0, nullptr, 0, KEY_READ, nullptr, &k, nullptr),
              ERROR_INVALID_PARAMETER);

    // An empty path gives a new handle to the same key; the old forms hand
    // back the handle itself.
    ASSERT_EQ(RegOpenKeyExW(key_, L"", 0, KEY_READ, &k), ERROR_SUCCESS);
    EXPECT_NE(k, key_);
    EXPECT_EQ(RegCloseKey(k), ERROR_SUCCESS);
    // This old form returns key_ itself and not a second handle, so it is not closed here;
    // TearDown does that once.
    ASSERT_EQ(RegOpenKeyW(key_, nullptr, &k), ERROR_SUCCESS);
    EXPECT_EQ(k, key_);
    ASSERT_EQ(RegCreateKeyW(key_, L"Old\\Style", &k), ERROR_SUCCESS);
    EXPECT_EQ(RegCloseKey(k), ERROR_SUCCESS);
    ASSERT_EQ(RegOpenKeyW(key_, L"old\\style", &k), ERROR_SUCCESS);
    EXPECT_EQ(RegCloseKey(k), ERROR_SUCCESS);
}

TEST_F(Registry, HandleRightsAreEnforced) {
    // The key must exist before the read-only handle is used, because opening it through that
    // handle is allowed while creating it would not be.
    RegCloseKey(make(key_, L"Existing"));
    HKEY ro = nullptr;
    ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"Software\\Test", 0, KEY_READ | KEY_WOW64_64KEY, &ro),
              ERROR_SUCCESS);
    DWORD d = 1;
    // Rights belong to the handle and not to the account: key_ could write the same value to the
    // same key.
    EXPECT_EQ(set(ro, L"v", REG_DWORD, &d, sizeof d), ERROR_ACCESS_DENIED);
    EXPECT_EQ(RegDeleteValueW(ro, L"v"), ERROR_ACCESS_DENIED);
    HKEY k = nullptr;
    // The access asked for the new key does not help; creating it needs the right on the parent
    // handle.
    EXPECT_EQ(RegCreateKeyExW(ro, L"New", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &k, nullptr),
              ERROR_ACCESS_DENIED);
    // Opening what already exists needs no right on the parent.
    ASSERT_EQ(RegCreateKeyExW(ro, L"Existing", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &k, nullptr),
              ERROR_SUCCESS);
    RegCloseKey(k);
    RegCloseKey(ro);

    HKEY wo = nullptr;
    // A null path opens the same key again with other rights, here writing alone.
    ASSERT_EQ(RegOpenKeyExW(key_, nullptr, 0, KEY_SET_VALUE, &wo), ERROR_SUCCESS);
    EXPECT_EQ(set(wo, L"v", REG_DWORD, &d, sizeof d), ERROR_SUCCESS);
    DWORD cb = sizeof d;
    // Being able to write a value does not include reading it back, nor listing the subkeys below.
    EXPECT_EQ(RegQueryValueExW(wo, L"v", nullptr, nullptr, reinterpret_cast<BYTE*>(&d), &cb),
              ERROR_ACCESS_DENIED);
    wchar_t name[8];
    DWORD cch = 8;
    EXPECT_EQ(RegEnumKeyExW(wo, 0, name, &cch, nullptr, nullptr, nullptr, nullptr), ERROR_ACCESS_DENIED);
    RegCloseKey(wo);
}

TEST_F(Registry, InvalidHandlesFailCleanly) {
    // Opened and closed at once to get a number that was a valid handle a moment ago.
    HKEY closed = make(key_, L"Closed");
    ASSERT_EQ(RegCloseKey(closed), ERROR_SUCCESS);
    // Covers null, a small made-up number, one near the top of the address range, a predefined
    // root that is not served here, and a handle already closed. All must be turned down with the
    // same code by reading, writing, opening, creating, listing, deleting and closing.
    HKEY bad[] = {nullptr, reinterpret_cast<HKEY>(0x1234), reinterpret_cast<HKEY>(~uintptr_t(0) - 7),
                  HKEY_PERFORMANCE_DATA, closed};
    for (HKEY h : bad) {
        SCOPED_TRACE(reinterpret_cast<uintptr_t>(h));
        DWORD d = 0, cb = sizeof d;
        HKEY k = nullptr;
        wchar_t name[8];
        DWORD cch = 8;
        EXPECT_EQ(RegQueryValueExW(h, L"v", nullptr, nullptr, reinterpret_cast<BYTE*>(&d), &cb),
                  ERROR_INVALID_HANDLE);
        EXPECT_EQ(set(h, L"v", REG_DWORD, &d, sizeof d), ERROR_INVALID_HANDLE);
        EXPECT_EQ(RegOpenKeyExW(h, L"x", 0, KEY_READ, &k), ERROR_INVALID_HANDLE);
        EXPECT_EQ(RegCreateKeyExW(h, L"x", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &k, nullptr),
                  ERROR_INVALID_HANDLE);
        EXPECT_EQ(RegEnumKeyExW(h, 0, name, &cch, nullptr, nullptr, nullptr, nullptr), ERROR_INVALID_HANDLE);
        EXPECT_EQ(RegDeleteTreeW(h, nullptr), ERROR_INVALID_HANDLE);
        EXPECT_EQ(RegCloseKey(h), ERROR_INVALID_HANDLE);
    }
    EXPECT_EQ(RegCloseKey(HKEY_LOCAL_MACHINE), ERROR_SUCCESS);  // predefined keys close harmlessly
}

TEST_F(Registry, KeyDeletedWhileOpen) {
    // The handle stays open while the key is deleted through its parent. Calls on it then answer
    // ERROR_KEY_DELETED and not an invalid handle, and it must still be closed.
    HKEY k = make(key_, L"Doomed");
    DWORD d = 1;
    ASSERT_EQ(set(k, L"v", REG_DWORD, &d, sizeof d), ERROR_SUCCESS);
    ASSERT_EQ(RegDeleteKeyW(key_, L"doomed"), ERROR_SUCCESS);
    DWORD cb = sizeof d;
    HKEY sub = nullptr;
    wchar_t name[8];
    DWORD cch = 8;
    EXPECT_EQ(RegQueryValueExW(k, L"v", nullptr, nullptr, reinterpret_cast<BYTE*>(&d), &cb), ERROR_KEY_DELETED);
    EXPECT_EQ(set(k, L"v", REG_DWORD, &d, sizeof d), ERROR_KEY_DELETED);
    EXPECT_EQ(RegCreateKeyExW(k, L"s", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &sub, nullptr), ERROR_KEY_DELETED);
    EXPECT_EQ(RegEnumValueW(k, 0, name, &cch, nullptr, nullptr, nullptr, nullptr), ERROR_KEY_DELETED);
    EXPECT_EQ(RegFlushKey(k), ERROR_KEY_DELETED);
    // A new key of the same name is another key.
    RegCloseKey(make(key_, L"Doomed"));
    // The handle belongs to the deleted key and not to its path, so a new key with the same name
    // does not bring it back to life.
    EXPECT_EQ(RegQueryValueExW(k, L"v", nullptr, nullptr, nullptr, nullptr), ERROR_KEY_DELETED);
    EXPECT_EQ(RegCloseKey(k), ERROR_SUCCESS);
}

TEST_F(Registry, DeleteKeyOnlyDeletesLeaves) {
    RegCloseKey(make(key_, L"Parent\\Child"));
    // Parent still has a child, so it is refused; once the child is gone the same call succeeds
    // further down.
    EXPECT_EQ(RegDeleteKeyW(key_, L"Parent"), ERROR_ACCESS_DENIED);
    EXPECT_EQ(RegDeleteKeyW(key_, L"Parent\\Missing"), ERROR_FILE_NOT_FOUND);
    // A null path is an error here, unlike in RegDeleteTreeW, where it means the key of the
    // handle.
    EXPECT_EQ(RegDeleteKeyW(key_, nullptr), ERROR_INVALID_PARAMETER);
    // Software\Test is one the views do not share: the 32-bit view has no such key.
    EXPECT_EQ(RegDeleteKeyExW(key_, L"PARENT\\child", KEY_WOW64_32KEY, 0), ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(RegDeleteKeyExW(key_, L"PARENT\\child", KEY_WOW64_64KEY, 0), ERROR_SUCCESS);
    EXPECT_EQ(RegDeleteKeyW(key_, L"Parent"), ERROR_SUCCESS);
    HKEY k = nullptr;
    EXPECT_EQ(RegOpenKeyExW(key_, L"Parent", 0, KEY_READ, &k), ERROR_FILE_NOT_FOUND);
    // An empty path names the root itself, which cannot be deleted.
    EXPECT_EQ(RegDeleteKeyW(HKEY_LOCAL_MACHINE, L""), ERROR_ACCESS_DENIED);
}

TEST_F(Registry, DeleteTreeRemovesSubtreeOrContents) {
    DWORD d = 1;
    for (const wchar_t* p : {L"T\\a\\x", L"T\\a\\y", L"T\\b", L"Sibling"})
        ASSERT_EQ(RegSetKeyValueW(key_, p, L"v", REG_DWORD, &d, sizeof d), ERROR_SUCCESS);
    // A value directly on T, to check that emptying a key removes its own values as well as its
    // subkeys.
    ASSERT_EQ(RegSetKeyValueW(key_, L"T", L"top", REG_DWORD, &d, sizeof d), ERROR_SUCCESS);

    HKEY t = nullptr;
    ASSERT_EQ(RegOpenKeyExW(key_, L"T", 0, KEY_ALL_ACCESS, &t), ERROR_SUCCESS);
    ASSERT_EQ(RegDeleteTreeW(t, nullptr), ERROR_SUCCESS);  // contents only
    // Non-zero at the start, so the zeros below must come from the call.
    DWORD subkeys = 9, values = 9;
    ASSERT_EQ(RegQueryInfoKeyW(t, nullptr, nullptr, nullptr, &subkeys, nullptr, nullptr, &values, nullptr,
                               nullptr, nullptr, nullptr),
              ERROR_SUCCESS);
    EXPECT_EQ(subkeys, 0u);
    EXPECT_EQ(values, 0u);
    RegCloseKey(t);

    // Builds a subtree again below the emptied T, for the delete by name.
    ASSERT_EQ(RegSetKeyValueW(key_, L"T\\a\\x", L"v", REG_DWORD, &d, sizeof d), ERROR_SUCCESS);
    // Held open inside the subtree that is about to go: the delete must reach each level and mark
    // this key as deleted too.
    HKEY deep = nullptr;
    ASSERT_EQ(RegOpenKeyExW(key_, L"T\\a\\x", 0, KEY_READ, &deep), ERROR_SUCCESS);
    ASSERT_EQ(RegDeleteTreeW(key_, L"t"), ERROR_SUCCESS);
    EXPECT_EQ(RegOpenKeyExW(key_, L"T", 0, KEY_READ, &t), ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(RegQueryValueExW(deep, L"v", nullptr, nullptr, nullptr, nullptr), ERROR_KEY_DELETED);
    RegCloseKey(deep);
    // The delete must stay inside the named subtree; the sibling and its value are still there.
    EXPECT_EQ(RegGetValueW(key_, L"Sibling", L"v", RRF_RT_ANY, nullptr, nullptr, nullptr), ERROR_SUCCESS);
    EXPECT_EQ(RegDeleteTreeW(key_, L"T"), ERROR_FILE_NOT_FOUND);

    HKEY ro = nullptr;
    ASSERT_EQ(RegOpenKeyExW(key_, nullptr, 0, KEY_READ, &ro), ERROR_SUCCESS);
    // Sibling exists, so the refusal comes from the handle's missing rights and not from a missing
    // key.
    EXPECT_EQ(RegDeleteTreeW(ro, L"Sibling"), ERROR_ACCESS_DENIED);
    RegCloseKey(ro);
}

TEST_F(Registry, VolatileKeysOnlyHoldVolatileChildren) {
    HKEY v = nullptr, c = nullptr;
    // A volatile key lives only until the machine stops, so a lasting child would lose its parent;
    // the call below is therefore refused, while a volatile child is accepted.
    ASSERT_EQ(RegCreateKeyExW(key_, L"Vol", 0, nullptr, REG_OPTION_VOLATILE, KEY_ALL_ACCESS, nullptr, &v, nullptr),
              ERROR_SUCCESS);
    EXPECT_EQ(RegCreateKeyExW(v, L"Stable", 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_ALL_ACCESS, nullptr, &c,
                              nullptr),
              ERROR_CHILD_MUST_BE_VOLATILE);
    ASSERT_EQ(RegCreateKeyExW(v, L"Fleeting", 0, nullptr, REG_OPTION_VOLATILE, KEY_ALL_ACCESS, nullptr, &c,
                              nullptr),
              ERROR_SUCCESS);
    RegCloseKey(c);
    RegCloseKey(v);
}

// ---- enumeration ------------------------------------------------------------

TEST_F(Registry, EnumerationOrderAndErrors) {
    // Made out of order on purpose: delta is created first and must be listed last, since subkeys
    // are listed by name and not by age.
    for (const wchar_t* n : {L"delta", L"Alpha", L"charlie", L"BRAVO"}) RegCloseKey(make(key_, n));
    const wchar_t* expected_keys[] = {L"Alpha", L"BRAVO", L"charlie", L"delta"};
    for (DWORD i = 0; i < 4; ++i) {
        wchar_t name[16];
        // Set inside the loop because the call replaces the buffer size with the length of the
        // name.
        DWORD cch = 16;
        FILETIME ft{};
        ASSERT_EQ(RegEnumKeyExW(key_, i, name, &cch, nullptr, nullptr, nullptr, &ft), ERROR_SUCCESS);
        EXPECT_STREQ(name, expected_keys[i]);
        EXPECT_EQ(cch, wcslen(expected_keys[i]));
        // Shows that a last-write time was filled in; the structure starts out zeroed.
        EXPECT_NE(ft.dwHighDateTime, 0u);
    }
    wchar_t name[16];
    DWORD cch = 16;
    EXPECT_EQ(RegEnumKeyExW(key_, 4, name, &cch, nullptr, nullptr, nullptr, nullptr), ERROR_NO_MORE_ITEMS);
    cch = 5;  // "Alpha" needs 6 with its terminator
    EXPECT_EQ(RegEnumKeyExW(key_, 0, name, &cch, nullptr, nullptr, nullptr, nullptr), ERROR_MORE_DATA);
    // Without a length the call cannot know the size of the name buffer.
    EXPECT_EQ(RegEnumKeyExW(key_, 0, name, nullptr, nullptr, nullptr, nullptr, nullptr), ERROR_INVALID_PARAMETER);

    // Values come in the order first written; rewriting keeps the place.
    DWORD d = 3;
    for (const wchar_t* n : {L"zeta", L"Eta", L"theta"}) ASSERT_EQ(set(key_, n, REG_DWORD, &d, sizeof d), ERROR_SUCCESS);
    // Written under another case with a new type and size, yet the value keeps index 0 and its
    // first spelling. The text is 11 characters and the terminator makes 12.
    ASSERT_EQ(set(key_, L"ZETA", REG_SZ, L"longer text", 12 * sizeof(wchar_t)), ERROR_SUCCESS);
    const wchar_t* expected_values[] = {L"zeta", L"Eta", L"theta"};
    for (DWORD i = 0; i < 3; ++i) {
        cch = 16;
        DWORD type = 0, cb = 0;
        ASSERT_EQ(RegEnumValueW(key_, i, name, &cch, nullptr, &type, nullptr, &cb), ERROR_SUCCESS);
        EXPECT_STREQ(name, expected_values[i]);
        EXPECT_EQ(type, i == 0 ? DWORD(REG_SZ) : DWORD(REG_DWORD));
        EXPECT_EQ(cb, i == 0 ? 12 * sizeof(wchar_t) : sizeof(DWORD));
    }
    cch = 16;
    BYTE small[4];
    DWORD cb = sizeof small;
    // The name fits but the data does not. The call still reports the full data size, so the
    // caller can try again with enough room.
    EXPECT_EQ(RegEnumValueW(key_, 0, name, &cch, nullptr, nullptr, small, &cb), ERROR_MORE_DATA);
    EXPECT_EQ(cb, 12 * sizeof(wchar_t));
    cch = 16;
    EXPECT_EQ(RegEnumValueW(key_, 3, name, &cch, nullptr, nullptr, nullptr, nullptr), ERROR_NO_MORE_ITEMS);

    DWORD subkeys = 0, max_sub = 0, values = 0, max_name = 0, max_data = 0;
    // The longest names are counted in characters without the terminator, while the longest data
    // is counted in bytes. A caller sizing a name buffer from these has to add one.
    ASSERT_EQ(RegQueryInfoKeyW(key_, nullptr, nullptr, nullptr, &subkeys, &max_sub, nullptr, &values, &max_name,
                               &max_data, nullptr, nullptr),
              ERROR_SUCCESS);
    EXPECT_EQ(subkeys, 4u);
    EXPECT_EQ(max_sub, 7u);  // "charlie"
    EXPECT_EQ(values, 3u);
    EXPECT_EQ(max_name, 5u);  // "theta"
    EXPECT_EQ(max_data, 12 * sizeof(wchar_t));
}

// ---- HKEY_CLASSES_ROOT ----------------------------------------------------

TEST_F(Registry, ClassesRootMergesUserOverMachine) {
    // The two trees store different numbers, so the value read tells which tree answered.
    DWORD machine = 1, user = 2;
    ASSERT_EQ(RegSetKeyValueW(HKEY_LOCAL_MACHINE, L"Software\\Classes\\Both", L"v", REG_DWORD, &machine, 4),
              ERROR_SUCCESS);
    ASSERT_EQ(RegSetKeyValueW(HKEY_LOCAL_MACHINE, L"Software\\Classes\\MachineOnly", L"v", REG_DWORD, &machine, 4),
              ERROR_SUCCESS);
    ASSERT_EQ(RegSetKeyValueW(HKEY_CURRENT_USER, L"Software\\Classes\\Both", L"v", REG_DWORD, &user, 4),
              ERROR_SUCCESS);
    ASSERT_EQ(RegSetKeyValueW(HKEY_CURRENT_USER, L"Software\\Classes\\UserOnly", L"v", REG_DWORD, &user, 4),
              ERROR_SUCCESS);

    // Both exists in each tree and must give the user's 2; the other two exist in one tree and are
    // found there.
    struct Case {
        const wchar_t* key;
        DWORD expected;
    } reads[] = {{L"both", 2}, {L"MACHINEONLY", 1}, {L"UserOnly", 2}};
    for (const Case& c : reads) {
        DWORD out = 0, cb = 4;
        EXPECT_EQ(RegGetValueW(HKEY_CLASSES_ROOT, c.key, L"v", RRF_RT_REG_DWORD, nullptr, &out, &cb),
                  ERROR_SUCCESS);
        EXPECT_EQ(out, c.expected);
    }

    // Subkeys of both trees show once each, in name order.
    std::vector<std::wstring> names;
    wchar_t name[64];
    DWORD cch = 64;
    // The loop ends at the first call that fails, which is normally the end of the list. The
    // length is set back to 64 after each name because the call overwrites it.
    for (DWORD i = 0; RegEnumKeyExW(HKEY_CLASSES_ROOT, i, name, &cch, nullptr, nullptr, nullptr, nullptr) ==
                      ERROR_SUCCESS;
         ++i, cch = 64)
        names.push_back(name);
    // Both stands in two trees but appears once in the merged list.
    EXPECT_EQ(names, (std::vector<std::wstring>{L"Both", L"MachineOnly", L"UserOnly"}));

    // Values written through HKCR go to the key it is bound to; new keys go to the machine.
    HKEY k = nullptr;
    // This key exists for the user alone, so the handle is bound to the user's tree and the write
    // below lands there, not in the machine's.
    ASSERT_EQ(RegOpenKeyExW(HKEY_CLASSES_ROOT, L"UserOnly", 0, KEY_ALL_ACCESS, &k), ERROR_SUCCESS);
    DWORD nine = 9;
    ASSERT_EQ(set(k, L"w", REG_DWORD, &nine, 4), ERROR_SUCCESS);
    RegCloseKey(k);
    EXPECT_EQ(RegGetValueW(HKEY_CURRENT_USER, L"Software\\Classes\\UserOnly", L"w", RRF_RT_ANY, nullptr, nullptr,
                           nullptr),
              ERROR_SUCCESS);
    EXPECT_EQ(RegGetValueW(HKEY_LOCAL_MACHINE, L"Software\\Classes\\UserOnly", L"w", RRF_RT_ANY, nullptr, nullptr,
                           nullptr),
              ERROR_FILE_NOT_FOUND);

    DWORD disposition = 0;
    // Neither tree has this key, so it is created in the machine's tree; the read through
    // HKEY_LOCAL_MACHINE below confirms that, in another case.
    k = make(HKEY_CLASSES_ROOT, L"CLSID\\{New}", KEY_ALL_ACCESS, &disposition);
    EXPECT_EQ(disposition, DWORD(REG_CREATED_NEW_KEY));
    ASSERT_EQ(set(k, nullptr, REG_SZ, L"desc", 5 * sizeof(wchar_t)), ERROR_SUCCESS);
    RegCloseKey(k);
    wchar_t text[16];
    DWORD cb = sizeof text;
    ASSERT_EQ(RegGetValueW(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Classes\\CLSID\\{new}", nullptr, RRF_RT_REG_SZ, nullptr,
                           text, &cb),
              ERROR_SUCCESS);
    EXPECT_STREQ(text, L"desc");

    // A key created under the user's tree (inside a user-only parent) stays there.
    k = make(HKEY_CLASSES_ROOT, L"UserOnly", KEY_ALL_ACCESS, &disposition);
    EXPECT_EQ(disposition, DWORD(REG_OPENED_EXISTING_KEY));
    RegCloseKey(k);

    // Deleting through HKCR removes the user's key first, uncovering the machine's.
    ASSERT_EQ(RegDeleteKeyW(HKEY_CLASSES_ROOT, L"Both"), ERROR_SUCCESS);
    DWORD out = 0;
    cb = 4;
    EXPECT_EQ(RegGetValueW(HKEY_CLASSES_ROOT, L"Both", L"v", RRF_RT_REG_DWORD, nullptr, &out, &cb), ERROR_SUCCESS);
    EXPECT_EQ(out, 1u);
}

// ---- the 32-bit view -------------------------------------------------------

// Where a key created in the 32-bit view lands, as a 64-bit process names it:
// most of HKLM\Software and the class registrations move under WOW6432Node,
// the keys Windows shares stay where they are named.
TEST_F(Registry, TheThirtyTwoBitViewRedirectsWhatWindowsRedirects) {
    struct Case {
        HKEY root;
        // The path as a caller in the 32-bit view gives it.
        const wchar_t* named;
        HKEY lands_root;
        // The path under which the 64-bit view must find the same key. Software\Maker\Model lands
        // in Software\WOW6432Node\Maker\Model, but for class registrations the extra part comes
        // after Classes: Software\Classes\CLSID\{A} lands in
        // Software\Classes\WOW6432Node\CLSID\{A}. Entries with equal paths are keys that are
        // shared or already redirected.
        const wchar_t* lands;
    } cases[] = {
        {HKEY_LOCAL_MACHINE, L"Software\\Maker\\Model", HKEY_LOCAL_MACHINE, L"Software\\WOW6432Node\\Maker\\Model"},
        {HKEY_LOCAL_MACHINE, L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Run", HKEY_LOCAL_MACHINE,
         L"SOFTWARE\\WOW6432Node\\Microsoft\\Windows\\CurrentVersion\\Run"},
        {HKEY_LOCAL_MACHINE, L"Software\\Microsoft\\OLE\\Extra", HKEY_LOCAL_MACHINE, L"Software\\Microsoft\\OLE\\Extra"},
        {HKEY_LOCAL_MACHINE, L"Software\\Microsoft\\Windows NT\\CurrentVersion\\Time Zones\\Z", HKEY_LOCAL_MACHINE,
         L"Software\\Microsoft\\Windows NT\\CurrentVersion\\Time Zones\\Z"},
        {HKEY_LOCAL_MACHINE, L"Software\\Classes\\CLSID\\{A}\\InprocServer32", HKEY_LOCAL_MACHINE,
         L"Software\\Classes\\WOW6432Node\\CLSID\\{A}\\InprocServer32"},
        {HKEY_LOCAL_MACHINE, L"Software\\Classes\\Interface\\{I}\\ProxyStubClsid32", HKEY_LOCAL_MACHINE,
         L"Software\\Classes\\WOW6432Node\\Interface\\{I}\\ProxyStubClsid32"},
        {HKEY_LOCAL_MACHINE, L"Software\\Classes\\TypeLib\\{L}\\1.0", HKEY_LOCAL_MACHINE,
         L"Software\\Classes\\TypeLib\\{L}\\1.0"},
        {HKEY_LOCAL_MACHINE, L"Software\\Classes\\AppID\\{P}", HKEY_LOCAL_MACHINE, L"Software\\Classes\\AppID\\{P}"},
        {HKEY_LOCAL_MACHINE, L"Software\\Classes\\.tif", HKEY_LOCAL_MACHINE, L"Software\\Classes\\.tif"},
        // Named already redirected: taken as it stands, never twice.
        {HKEY_LOCAL_MACHINE, L"Software\\WOW6432Node\\Named", HKEY_LOCAL_MACHINE, L"Software\\WOW6432Node\\Named"},
        {HKEY_LOCAL_MACHINE, L"Software\\Wow6432Node\\Classes\\CLSID\\{B}", HKEY_LOCAL_MACHINE,
         L"Software\\Classes\\WOW6432Node\\CLSID\\{B}"},
        {HKEY_LOCAL_MACHINE, L"SYSTEM\\CurrentControlSet\\Control\\Class\\{C}", HKEY_LOCAL_MACHINE,
         L"SYSTEM\\CurrentControlSet\\Control\\Class\\{C}"},
        {HKEY_CURRENT_USER, L"Software\\Classes\\CLSID\\{D}", HKEY_CURRENT_USER,
         L"Software\\Classes\\WOW6432Node\\CLSID\\{D}"},
        {HKEY_CURRENT_USER, L"Software\\Maker", HKEY_CURRENT_USER, L"Software\\Maker"},
        {HKEY_CLASSES_ROOT, L"CLSID\\{E}\\LocalServer32", HKEY_LOCAL_MACHINE,
         L"Software\\Classes\\WOW6432Node\\CLSID\\{E}\\LocalServer32"},
        {HKEY_CLASSES_ROOT, L"TypeLib\\{F}", HKEY_LOCAL_MACHINE, L"Software\\Classes\\TypeLib\\{F}"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(platform::to_utf8(c.named));
        DWORD seven = 7;
        // The flag in the access mask selects the view for this call; the value is then written
        // through the handle, wherever that key lies.
        HKEY k = make(c.root, c.named, KEY_ALL_ACCESS | KEY_WOW64_32KEY);
        // A failed create is only recorded by make, so the case stops here and does not write
        // through a null handle.
        ASSERT_TRUE(k);
        ASSERT_EQ(set(k, L"v", REG_DWORD, &seven, 4), ERROR_SUCCESS);
        RegCloseKey(k);

        DWORD out = 0, cb = 4;
        // Looks in the 64-bit view at the place where the key should have landed, which proves the
        // real location and not just that the 32-bit view agrees with itself.
        EXPECT_EQ(RegGetValueW(c.lands_root, c.lands, L"v", RRF_RT_REG_DWORD | RRF_SUBKEY_WOW6464KEY, nullptr, &out,
                               &cb),
                  ERROR_SUCCESS);
        EXPECT_EQ(out, 7u);
        cb = 4;
        // The name the caller used must lead back to the same value in the 32-bit view.
        EXPECT_EQ(RegGetValueW(c.root, c.named, L"v", RRF_RT_REG_DWORD | RRF_SUBKEY_WOW6432KEY, nullptr, &out, &cb),
                  ERROR_SUCCESS);
        // Compared without case, because the same key may be spelled differently in the two
        // columns.
        const bool moved = c.root != c.lands_root || _wcsicmp(c.named, c.lands) != 0;
        // The 64-bit view of the name: the shared key, or nothing where the
        // 32-bit view moved it (HKCR's new keys land in the machine's tree,
        // which the named path does not reach).
        if (std::wstring(c.named).find(L"Wow6432Node") == std::wstring::npos && c.root != HKEY_CLASSES_ROOT) {
            HKEY seen64 = nullptr;
            // A redirected key must not be visible under its plain name in the 64-bit view; a
            // shared one must be.
            EXPECT_EQ(RegOpenKeyExW(c.root, c.named, 0, KEY_READ | KEY_WOW64_64KEY, &seen64),
                      moved ? ERROR_FILE_NOT_FOUND : ERROR_SUCCESS);
            if (seen64) RegCloseKey(seen64);
        }
    }
}

// The view is decided on the whole name, whichever view the handle was opened
// in; both flags at once are refused.
TEST_F(Registry, TheViewFollowsEachCallNotTheHandle) {
    DWORD one = 1;
    // Exists in the 32-bit view alone, so finding it or not shows which view a call used.
    HKEY k = make(HKEY_LOCAL_MACHINE, L"Software\\Maker\\Only32", KEY_ALL_ACCESS | KEY_WOW64_32KEY);
    ASSERT_EQ(set(k, L"v", REG_DWORD, &one, 4), ERROR_SUCCESS);
    RegCloseKey(k);

    HKEY software64 = nullptr, software32 = nullptr, sub = nullptr;
    ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"Software", 0, KEY_READ | KEY_WOW64_64KEY, &software64),
              ERROR_SUCCESS);
    // In the 32-bit view this handle stands at the redirected Software key, so the two handles
    // name different keys.
    ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"Software", 0, KEY_READ | KEY_WOW64_32KEY, &software32),
              ERROR_SUCCESS);
    // The 64-bit handle with the 32-bit flag still finds the key: the name is taken as
    // Software\Maker\Only32 as a whole and redirected from there. With the 64-bit flag the same
    // handle finds nothing.
    struct Case {
        HKEY base;
        REGSAM view;
        LONG expected;
    } cases[] = {
        {software64, KEY_WOW64_32KEY, ERROR_SUCCESS},
        {software64, KEY_WOW64_64KEY, ERROR_FILE_NOT_FOUND},
        {software32, KEY_WOW64_32KEY, ERROR_SUCCESS},
        {software32, 0, ERROR_SUCCESS},  // a 64-bit process goes on from where the handle is
    };
    for (const Case& c : cases) {
        EXPECT_EQ(RegOpenKeyExW(c.base, L"Maker\\Only32", 0, KEY_READ | c.view, &sub), c.expected);
        if (sub) RegCloseKey(sub);
        // Cleared so that a later case which fails cannot close the previous handle again.
        sub = nullptr;
    }
    // A shared key is the same key from either view's handle.
    HKEY classes = nullptr;
    ASSERT_EQ(RegOpenKeyExW(software32, L"Classes", 0, KEY_READ | KEY_WOW64_32KEY, &classes), ERROR_SUCCESS);
    RegCloseKey(classes);

    const REGSAM both = KEY_WOW64_32KEY | KEY_WOW64_64KEY;
    EXPECT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"Software", 0, KEY_READ | both, &sub), ERROR_INVALID_PARAMETER);
    EXPECT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, L"Software\\X", 0, nullptr, 0, KEY_ALL_ACCESS | both, nullptr,
                              &sub, nullptr),
              ERROR_INVALID_PARAMETER);
    // Refused before anything is deleted; the key is still needed for the delete in a single view
    // below.
    EXPECT_EQ(RegDeleteKeyExW(HKEY_LOCAL_MACHINE, L"Software\\Maker\\Only32", both, 0), ERROR_INVALID_PARAMETER);
    EXPECT_EQ(RegGetValueW(HKEY_LOCAL_MACHINE, L"Software\\Maker\\Only32", L"v",
                           RRF_RT_ANY | RRF_SUBKEY_WOW6432KEY | RRF_SUBKEY_WOW6464KEY, nullptr, nullptr, nullptr),
              ERROR_INVALID_PARAMETER);

    // Deleting in one view leaves the other's key of the same name.
    k = make(HKEY_LOCAL_MACHINE, L"Software\\Maker\\Only32", KEY_ALL_ACCESS | KEY_WOW64_64KEY);
    RegCloseKey(k);
    EXPECT_EQ(RegDeleteKeyExW(HKEY_LOCAL_MACHINE, L"Software\\Maker\\Only32", KEY_WOW64_32KEY, 0), ERROR_SUCCESS);
    EXPECT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"Software\\Maker\\Only32", 0, KEY_READ | KEY_WOW64_32KEY, &sub),
              ERROR_FILE_NOT_FOUND);
    // Without a view flag this process opens the 64-bit key, which the delete has left alone.
    EXPECT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"Software\\Maker\\Only32", 0, KEY_READ, &sub), ERROR_SUCCESS);
    if (sub) RegCloseKey(sub);
    RegCloseKey(software32);
    RegCloseKey(software64);
}

// ---- RegGetValueW -----------------------------------------------------------

TEST_F(Registry, GetValueFiltersTypes) {
    DWORD d = 0xABCD;
    BYTE four[4] = {1, 2, 3, 4}, three[3] = {1, 2, 3}, eight[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    ASSERT_EQ(set(key_, L"dword", REG_DWORD, &d, 4), ERROR_SUCCESS);
    ASSERT_EQ(set(key_, L"bin4", REG_BINARY, four, 4), ERROR_SUCCESS);
    ASSERT_EQ(set(key_, L"bin3", REG_BINARY, three, 3), ERROR_SUCCESS);
    ASSERT_EQ(set(key_, L"bin8", REG_BINARY, eight, 8), ERROR_SUCCESS);
    ASSERT_EQ(set(key_, L"sz", REG_SZ, L"x", 2 * sizeof(wchar_t)), ERROR_SUCCESS);
    ASSERT_EQ(set(key_, L"odd", 0x77, four, 4), ERROR_SUCCESS);
    // The flags filter by stored type. RRF_RT_REG_DWORD takes that type alone, while RRF_RT_DWORD
    // also takes binary data of exactly 4 bytes: bin4 passes and bin3 is not accepted.
    // RRF_RT_QWORD does the same with 8 bytes. No type at all is a bad parameter, and so is
    // RRF_RT_REG_EXPAND_SZ alone without RRF_NOEXPAND, whatever the value's type.
    struct Case {
        const wchar_t* name;
        DWORD flags;
        LONG rc;
    } cases[] = {
        {L"dword", RRF_RT_REG_DWORD, ERROR_SUCCESS},
        {L"dword", RRF_RT_DWORD, ERROR_SUCCESS},
        {L"dword", RRF_RT_REG_SZ, ERROR_UNSUPPORTED_TYPE},
        {L"dword", RRF_RT_REG_QWORD, ERROR_UNSUPPORTED_TYPE},
        {L"bin4", RRF_RT_DWORD, ERROR_SUCCESS},
        {L"bin3", RRF_RT_DWORD, ERROR_DATA_NOT_ACCEPTED},
        {L"bin8", RRF_RT_QWORD, ERROR_SUCCESS},
        {L"bin8", RRF_RT_REG_BINARY, ERROR_SUCCESS},
        {L"sz", RRF_RT_REG_SZ | RRF_RT_REG_EXPAND_SZ, ERROR_SUCCESS},
        {L"sz", RRF_RT_REG_MULTI_SZ, ERROR_UNSUPPORTED_TYPE},
        {L"odd", RRF_RT_ANY, ERROR_SUCCESS},
        {L"odd", RRF_RT_REG_BINARY, ERROR_UNSUPPORTED_TYPE},
        {L"missing", RRF_RT_ANY, ERROR_FILE_NOT_FOUND},
        {L"dword", 0, ERROR_INVALID_PARAMETER},
        {L"sz", RRF_RT_REG_EXPAND_SZ, ERROR_INVALID_PARAMETER},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(platform::to_utf8(c.name) + " flags " + std::to_string(c.flags));
        BYTE buf[16];
        DWORD cb = sizeof buf;
        EXPECT_EQ(RegGetValueW(key_, nullptr, c.name, c.flags, nullptr, buf, &cb), c.rc);
    }
    BYTE buf[8];
    // Filled with a pattern so that the zeros expected below must come from RRF_ZEROONFAILURE,
    // which clears the whole buffer and not just the size of the value.
    memset(buf, 0xEE, sizeof buf);
    DWORD cb = sizeof buf;
    EXPECT_EQ(RegGetValueW(key_, nullptr, L"dword", RRF_RT_REG_SZ | RRF_ZEROONFAILURE, nullptr, buf, &cb),
              ERROR_UNSUPPORTED_TYPE);
    EXPECT_EQ(bytes_of(buf, sizeof buf), std::vector<BYTE>(8, 0));
    EXPECT_EQ(RegGetValueW(key_, L"NoSuchKey", L"dword", RRF_RT_ANY, nullptr, buf, &cb), ERROR_FILE_NOT_FOUND);
}

TEST_F(Registry, GetValueTerminatesAndExpandsStrings) {
    ASSERT_EQ(set(key_, L"bare", REG_SZ, L"abc", 3 * sizeof(wchar_t)), ERROR_SUCCESS);
    wchar_t text[64];
    DWORD cb = sizeof text, type = 0;
    ASSERT_EQ(RegGetValueW(key_, nullptr, L"bare", RRF_RT_REG_SZ, &type, text, &cb), ERROR_SUCCESS);
    // Three characters are stored without a terminator. RegGetValueW adds one and counts it, so
    // the caller always gets a usable string, unlike with RegQueryValueExW.
    EXPECT_EQ(cb, 4 * sizeof(wchar_t));
    EXPECT_STREQ(text, L"abc");
    // Room for the stored characters alone is too little, since the added terminator has to fit as
    // well; the size reported is that of the terminated text.
    cb = 3 * sizeof(wchar_t);
    EXPECT_EQ(RegGetValueW(key_, nullptr, L"bare", RRF_RT_REG_SZ, &type, text, &cb), ERROR_MORE_DATA);
    EXPECT_EQ(cb, 4 * sizeof(wchar_t));

    setenv("REGTEST_DIR", "C:\\Data", 1);
    // The known variable is found in spite of its case, the unset one stays as written, and a lone
    // percent sign is plain text. The result is C:\Data\%REGTEST_UNSET%\100%.
    const wchar_t raw[] = L"%regtest_dir%\\%REGTEST_UNSET%\\100%";
    ASSERT_EQ(set(key_, L"path", REG_EXPAND_SZ, raw, sizeof raw), ERROR_SUCCESS);
    cb = sizeof text;
    // The stored type is REG_EXPAND_SZ, yet asking for REG_SZ succeeds: the text is expanded
    // first, and the result is an ordinary string, which is also the type reported.
    ASSERT_EQ(RegGetValueW(key_, nullptr, L"path", RRF_RT_REG_SZ, &type, text, &cb), ERROR_SUCCESS);
    EXPECT_EQ(type, DWORD(REG_SZ));
    EXPECT_STREQ(text, L"C:\\Data\\%REGTEST_UNSET%\\100%");
    EXPECT_EQ(cb, (wcslen(text) + 1) * sizeof(wchar_t));
    cb = sizeof text;
    // With RRF_NOEXPAND the stored text and the stored type come back untouched.
    ASSERT_EQ(RegGetValueW(key_, nullptr, L"path", RRF_RT_REG_EXPAND_SZ | RRF_NOEXPAND, &type, text, &cb),
              ERROR_SUCCESS);
    EXPECT_EQ(type, DWORD(REG_EXPAND_SZ));
    EXPECT_STREQ(text, raw);
    cb = sizeof text;
    // RRF_RT_REG_EXPAND_SZ may be given without RRF_NOEXPAND as long as RRF_RT_REG_SZ stands
    // beside it.
    EXPECT_EQ(RegGetValueW(key_, nullptr, L"path", RRF_RT_REG_EXPAND_SZ | RRF_RT_REG_SZ, &type, text, &cb),
              ERROR_SUCCESS);
    unsetenv("REGTEST_DIR");

    const wchar_t multi[] = {L'a', 0, L'b'};  // stored without its closing terminators
    ASSERT_EQ(set(key_, L"multi", REG_MULTI_SZ, multi, sizeof multi), ERROR_SUCCESS);
    cb = sizeof text;
    ASSERT_EQ(RegGetValueW(key_, nullptr, L"multi", RRF_RT_REG_MULTI_SZ, &type, text, &cb), ERROR_SUCCESS);
    // Three characters are stored. One zero ends the string b and another closes the list, which
    // makes five.
    EXPECT_EQ(cb, 5 * sizeof(wchar_t));
    EXPECT_EQ(std::wstring(text, 5), std::wstring(L"a\0b\0\0", 5));
}

TEST_F(Registry, ThreadsShareHandlesAndTheConnection) {
    constexpr int kThreads = 4, kEach = 40;
    std::vector<std::thread> threads;
    // Each thread counts in its own element, so the counters need no lock; the main thread reads
    // them after the joins.
    std::vector<int> failures(kThreads, 0);
    for (int t = 0; t < kThreads; ++t) {
        // t is captured by value, because the loop changes it while the threads are running.
        threads.emplace_back([&, t] {
            for (int i = 0; i < kEach; ++i) {
                std::wstring name = L"t" + std::to_wstring(t) + L"_" + std::to_wstring(i);
                DWORD v = DWORD(i), out = 0, cb = 4;
                HKEY own = nullptr;
                // The threads write, read and create through the one shared handle key_. The
                // conditions stop at the first failure, so a round adds at most one to the count.
                if (set(key_, name.c_str(), REG_DWORD, &v, 4) != ERROR_SUCCESS ||
                    RegQueryValueExW(key_, name.c_str(), nullptr, nullptr, reinterpret_cast<BYTE*>(&out), &cb) !=
                        ERROR_SUCCESS ||
                    out != v ||
                    RegCreateKeyExW(key_, name.c_str(), 0, nullptr, 0, KEY_READ, nullptr, &own, nullptr) !=
                        ERROR_SUCCESS ||
                    RegCloseKey(own) != ERROR_SUCCESS)
                    ++failures[t];
            }
        });
    }
    for (auto& th : threads) th.join();
    EXPECT_EQ(failures, std::vector<int>(kThreads, 0));
    DWORD subkeys = 0, values = 0;
    ASSERT_EQ(RegQueryInfoKeyW(key_, nullptr, nullptr, nullptr, &subkeys, nullptr, nullptr, &values, nullptr,
                               nullptr, nullptr, nullptr),
              ERROR_SUCCESS);
    // 4 threads with 40 rounds make 160 values and as many subkeys. Fewer would mean that a write
    // reported as successful was lost.
    EXPECT_EQ(values, DWORD(kThreads * kEach));
    EXPECT_EQ(subkeys, DWORD(kThreads * kEach));
}

// ---- machine roots and the database file -----------------------------------

TEST_F(Registry, TwoRootsNeverSeeEachOther) {
    DWORD d = 1;
    ASSERT_EQ(set(key_, L"first", REG_DWORD, &d, 4), ERROR_SUCCESS);
    std::string first_root = root();
    char tmpl[] = "/tmp/platform-test-XXXXXX";
    // mkdtemp replaces the X characters in the array itself, so the path is copied only after this
    // call.
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    std::string second_root = tmpl;
    // The root is looked up again for later calls on predefined keys, so this switches the process
    // to another machine, while key_ stays with the first.
    setenv("PLATFORM_ROOT", second_root.c_str(), 1);

    HKEY other = nullptr;
    EXPECT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"Software\\Test", 0, KEY_READ, &other), ERROR_FILE_NOT_FOUND);
    ASSERT_EQ(RegSetKeyValueW(HKEY_LOCAL_MACHINE, L"Software\\Test", L"second", REG_DWORD, &d, 4), ERROR_SUCCESS);
    // A key opened in the first root keeps working in it.
    EXPECT_EQ(RegQueryValueExW(key_, L"first", nullptr, nullptr, nullptr, nullptr), ERROR_SUCCESS);
    EXPECT_EQ(RegQueryValueExW(key_, L"second", nullptr, nullptr, nullptr, nullptr), ERROR_FILE_NOT_FOUND);

    // Back to the first root, which must not show the value written in the second.
    setenv("PLATFORM_ROOT", first_root.c_str(), 1);
    EXPECT_EQ(RegGetValueW(HKEY_LOCAL_MACHINE, L"Software\\Test", L"second", RRF_RT_ANY, nullptr, nullptr, nullptr),
              ERROR_FILE_NOT_FOUND);
    std::error_code ec;
    // The form with an error code does not throw, so a failed clean-up cannot fail the test.
    std::filesystem::remove_all(second_root, ec);
}

// Does without the Registry fixture, whose SetUp creates a key and would need a working database.
class RegistryDamaged : public RootedTest {};

TEST_F(RegistryDamaged, EveryCallGivesARegistryError) {
    {
        // The stream lives in its own block, so it is closed and the bytes are in the file before
        // the first registry call.
        std::ofstream f(root() + "/registry.db", std::ios::binary);
        std::string garbage(8192, '\0');
        // Computed from the index and not random, so each run meets the same bytes.
        for (size_t i = 0; i < garbage.size(); ++i) garbage[i] = static_cast<char>((i * 7919) ^ (i >> 3));
        f << garbage;
    }
    // Which of the two codes comes back may depend on where the damage is noticed, so both count
    // as a registry error here.
    auto is_registry_error = [](LONG rc) { return rc == ERROR_REGISTRY_CORRUPT || rc == ERROR_REGISTRY_IO_FAILED; };
    HKEY k = nullptr;
    DWORD d = 1, cb = 4;
    wchar_t name[8];
    DWORD cch = 8;
    EXPECT_PRED1(is_registry_error, RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"Software", 0, KEY_READ, &k));
    EXPECT_PRED1(is_registry_error,
                 RegCreateKeyExW(HKEY_LOCAL_MACHINE, L"X", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &k, nullptr));
    EXPECT_PRED1(is_registry_error,
                 RegSetValueExW(HKEY_LOCAL_MACHINE, L"v", 0, REG_DWORD, reinterpret_cast<BYTE*>(&d), 4));
    EXPECT_PRED1(is_registry_error,
                 RegQueryValueExW(HKEY_LOCAL_MACHINE, L"v", nullptr, nullptr, reinterpret_cast<BYTE*>(&d), &cb));
    EXPECT_PRED1(is_registry_error, RegGetValueW(HKEY_CLASSES_ROOT, L"CLSID", L"v", RRF_RT_ANY, nullptr, nullptr,
                                                 nullptr));
    EXPECT_PRED1(is_registry_error,
                 RegEnumKeyExW(HKEY_CURRENT_USER, 0, name, &cch, nullptr, nullptr, nullptr, nullptr));
    EXPECT_PRED1(is_registry_error, RegDeleteTreeW(HKEY_LOCAL_MACHINE, L"Software"));
    // The last call is held to a stricter rule than those above: the code must name the
    // corruption, not just a failed access.
    EXPECT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, L"X", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &k, nullptr),
              ERROR_REGISTRY_CORRUPT);
}

// ---- several processes ----------------------------------------------------

struct HelperRun {
    // The helper's exit code, or -1 if it was not started or did not exit by itself.
    int status = -1;
    std::string out;
};

// Runs the test helper with a subcommand; PLATFORM_ROOT reaches it through
// the inherited environment.
HelperRun run_helper(std::vector<std::string> args) {
    // The program path becomes the first argument, as is usual for argv[0], and is also the file
    // to run.
    args.insert(args.begin(), PLATFORM_TEST_HELPER);
    std::vector<char*> argv;
    // The pointers lead into the strings of args, so args must not change from here until the
    // program has been started.
    for (auto& a : args) argv.push_back(a.data());
    // posix_spawn finds the end of the list by this null.
    argv.push_back(nullptr);
    int fds[2];
    HelperRun r;
    if (pipe(fds) != 0) return r;
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    // Makes the write end of the pipe the helper's standard output.
    posix_spawn_file_actions_adddup2(&fa, fds[1], 1);
    // The helper has no use for the read end.
    posix_spawn_file_actions_addclose(&fa, fds[0]);
    pid_t pid = -1;
    int rc = posix_spawn(&pid, argv[0], &fa, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&fa);
    // Closed before reading: while this process held a write end, the loop below would never see
    // the end of the output.
    close(fds[1]);
    if (rc == 0) {
        char buf[256];
        ssize_t n;
        while ((n = read(fds[0], buf, sizeof buf)) > 0) r.out.append(buf, size_t(n));
        int status = 0;
        // Waits only after reading to the end of the output. The other way round, a helper with
        // more output than the pipe holds would block, and both sides would wait for each other.
        waitpid(pid, &status, 0);
        r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    close(fds[0]);
    return r;
}

// Returns while the helper is still running, so that several can work at once. Its output is not
// captured. The caller must collect the process with wait_exit; -1 means it was not started.
pid_t spawn_helper(std::vector<std::string> args) {
    args.insert(args.begin(), PLATFORM_TEST_HELPER);
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = -1;
    if (posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) return -1;
    return pid;
}

// Blocks until the process ends and gives its exit code, or -1 if it cannot be waited for or did
// not exit normally.
int wait_exit(pid_t pid) {
    int status = 0;
    if (waitpid(pid, &status, 0) != pid) return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST_F(Registry, ValuesPersistAcrossProcesses) {
    DWORD d = 1234;
    ASSERT_EQ(set(key_, L"FromTest", REG_DWORD, &d, 4), ERROR_SUCCESS);
    // The helper uses other spellings of the key and the value, so the case rules are checked
    // across processes as well.
    HelperRun r = run_helper({"reg_get_dword", "SOFTWARE\\test", "fromtest"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "1234\n");

    r = run_helper({"reg_set_dword", "Software\\Test\\Child", "FromHelper", "77"});
    ASSERT_EQ(r.status, 0);
    DWORD out = 0, cb = 4;
    // The helper has created the key and the value; this process must see them through key_, which
    // was opened before they existed.
    ASSERT_EQ(RegGetValueW(key_, L"child", L"fromhelper", RRF_RT_REG_DWORD, nullptr, &out, &cb), ERROR_SUCCESS);
    EXPECT_EQ(out, 77u);

    r = run_helper({"reg_get_dword", "Software\\Test", "Missing"});
    // The helper hands the registry error on as its exit status. This one is 2 and fits the 8 bits
    // a status has.
    EXPECT_EQ(r.status, int(ERROR_FILE_NOT_FOUND));
}

// Services run as root and own the machine's registry; another account reads
// it (its own process, as an ordinary user's program does) and is refused
// every change, whatever the owner's umask was.
TEST_F(Registry, AnotherAccountReadsTheRegistryButCannotChangeIt) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to own the registry and switch to another account";
    // A machine whose registry is made under a service's tight umask.
    const std::string machine = root() + "/machine";
    // The other account must be able to pass through this folder to reach the machine inside it.
    ASSERT_EQ(chmod(root().c_str(), 0755), 0);
    ASSERT_EQ(mkdir(machine.c_str(), 0755), 0);
    setenv("PLATFORM_ROOT", machine.c_str(), 1);
    DWORD d = 4321;
    // This mask takes all rights from group and others on newly made files. The create below is
    // the first registry call on the new root, so its files are made under the mask.
    const mode_t old = umask(077);
    HKEY k = make(HKEY_LOCAL_MACHINE, L"Software\\Test\\Shared");
    // Restored at once, since the mask belongs to the whole process.
    umask(old);
    ASSERT_EQ(set(k, L"FromOwner", REG_DWORD, &d, 4), ERROR_SUCCESS);
    RegCloseKey(k);
    HelperRun r = run_helper({"as_nobody", "reg_get_dword", "Software\\Test\\Shared", "FromOwner"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "4321\n");
    r = run_helper({"as_nobody", "reg_set_dword", "Software\\Test\\Shared", "FromNobody", "1"});
    // Refused by an error the caller can recognise; the read below confirms from the owner's side
    // that nothing was written.
    EXPECT_EQ(r.status, int(ERROR_ACCESS_DENIED));
    DWORD value = 0, cb = 4;
    EXPECT_EQ(RegGetValueW(HKEY_LOCAL_MACHINE, L"Software\\Test\\Shared", L"FromNobody", RRF_RT_REG_DWORD, nullptr,
                           &value, &cb),
              ERROR_FILE_NOT_FOUND);
    // Leads the process back to the fixture's own root before TearDown.
    setenv("PLATFORM_ROOT", root().c_str(), 1);
}

TEST_F(Registry, ConcurrentWritersLoseNothing) {
    constexpr int kPerWriter = 150;
    // Both helpers are started before either is waited for, so that their writes overlap with each
    // other and with the loop below.
    pid_t a = spawn_helper({"reg_write_many", "Software\\Test\\Shared", "a", std::to_string(kPerWriter)});
    pid_t b = spawn_helper({"reg_write_many", "Software\\Test\\Shared", "b", std::to_string(kPerWriter)});
    ASSERT_GT(a, 0);
    ASSERT_GT(b, 0);
    // This process writes at the same time.
    for (int i = 0; i < kPerWriter; ++i) {
        DWORD v = DWORD(i);
        // Goes by path on each round, and so may create the key itself or find it made by one of
        // the helpers.
        ASSERT_EQ(RegSetKeyValueW(key_, L"Shared", (L"c" + std::to_wstring(i)).c_str(), REG_DWORD, &v, 4),
                  ERROR_SUCCESS);
    }
    // The counts below hold only once both writers have ended.
    EXPECT_EQ(wait_exit(a), 0);
    EXPECT_EQ(wait_exit(b), 0);

    HKEY shared = nullptr;
    ASSERT_EQ(RegOpenKeyExW(key_, L"Shared", 0, KEY_READ, &shared), ERROR_SUCCESS);
    DWORD subkeys = 0, values = 0;
    ASSERT_EQ(RegQueryInfoKeyW(shared, nullptr, nullptr, nullptr, &subkeys, nullptr, nullptr, &values, nullptr,
                               nullptr, nullptr, nullptr),
              ERROR_SUCCESS);
    // Three writers with 150 values each make 450.
    EXPECT_EQ(values, DWORD(3 * kPerWriter));
    // The helpers also make a subkey per round, which gives 300; this process writes values alone.
    EXPECT_EQ(subkeys, DWORD(2 * kPerWriter));
    for (const char* p : {"a", "b", "c"}) {
        for (int i = 0; i < kPerWriter; ++i) {
            // Starts at a number no writer stores, so a read that left it unset would be noticed.
            DWORD out = ~0u, cb = 4;
            // The names run from a0 to c149, each holding its own index, so a lost value or one
            // mixed up between writers is found by name.
            std::wstring name = platform::from_utf8(p) + std::to_wstring(i);
            ASSERT_EQ(RegGetValueW(shared, nullptr, name.c_str(), RRF_RT_REG_DWORD, nullptr, &out, &cb),
                      ERROR_SUCCESS);
            EXPECT_EQ(out, DWORD(i));
        }
    }
    RegCloseKey(shared);
}

}  // namespace
