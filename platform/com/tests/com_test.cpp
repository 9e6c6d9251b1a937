// The in-process COM runtime: GUID text, apartments, activation through the
// registry and through registered class objects, library unloading, the
// Global Interface Table, connection points, component categories, monikers
// and the object helpers.
#include <platform/windows.h>
#include <platform/comhelpers.h>
#include <platform/utf.h>

#include <atomic>
#include <filesystem>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "child_process.h"
#include "com_test_iface.h"
#include "test_root.h"

namespace fs = std::filesystem;
using platform::ComObject;
using platform::ComPtr;

namespace {

// {71752C7F-F75D-465B-A8AC-65C8CE283E30}
DEFINE_GUID(IID_IComTestEvents, 0x71752C7F, 0xF75D, 0x465B, 0xA8, 0xAC, 0x65, 0xC8, 0xCE, 0x28, 0x3E, 0x30);
// {DDBC9162-118C-41ED-AF7E-E50863F14919}
DEFINE_GUID(IID_ITestDual, 0xDDBC9162, 0x118C, 0x41ED, 0xAF, 0x7E, 0xE5, 0x08, 0x63, 0xF1, 0x49, 0x19);
// {0B9504E2-15BD-4FB6-8599-A335287D6A33}: registered nowhere
DEFINE_GUID(CLSID_Nowhere, 0x0B9504E2, 0x15BD, 0x4FB6, 0x85, 0x99, 0xA3, 0x35, 0x28, 0x7D, 0x6A, 0x33);

}  // namespace

// A single-method outgoing interface: a source calls Fired on each connected sink. EventSink
// implements it; LocalValue and the test libraries' objects do not, so the tests also use its id
// wherever they need an interface that an object must refuse.
struct IComTestEvents : public IUnknown {
    virtual HRESULT STDMETHODCALLTYPE Fired(LONG value) = 0;
};
PLATFORM_INTERFACE(IComTestEvents, IUnknown, IID_IComTestEvents);

// A dual interface: callers can use Twice through the vtable or go through IDispatch. DualValue
// implements the vtable form. DispatchSink answers to the same id with a bare IDispatch, so a
// pointer obtained for this id from such a sink must not be used to call Twice.
struct ITestDual : public IDispatch {
    virtual HRESULT STDMETHODCALLTYPE Twice(LONG in, LONG* out) = 0;
};
// IDispatch is named as the base here. DualValue lists just ITestDual and ITestValue, yet it has
// to answer a query for IDispatch as well, with the same pointer it gives for ITestDual.
PLATFORM_INTERFACE(ITestDual, IDispatch, IID_ITestDual);

namespace {

// The braced form takes 38 characters plus a terminator, so 40 is enough room. The braces stay in
// the result, as registry key names need them; the moniker tests strip them with substr(1, 36).
std::wstring guid_text(const GUID& g) {
    WCHAR text[40];
    StringFromGUID2(g, text, 40);
    return text;
}

// Writes HKCR\CLSID\{clsid}\InprocServer32 as an installer would.
void register_inproc(const GUID& clsid, const std::wstring& library, const wchar_t* model = L"Both") {
    // RegSetKeyValueW creates missing keys on the path, so no key has to be made first. Both sizes
    // are in bytes and count the terminator. A failed ASSERT returns from this helper alone and
    // the calling test runs on, so a later activation failure may have its cause here.
    std::wstring key = L"CLSID\\" + guid_text(clsid) + L"\\InprocServer32";
    ASSERT_EQ(RegSetKeyValueW(HKEY_CLASSES_ROOT, key.c_str(), nullptr, REG_SZ, library.c_str(),
                              static_cast<DWORD>((library.size() + 1) * sizeof(WCHAR))),
              ERROR_SUCCESS);
    ASSERT_EQ(RegSetKeyValueW(HKEY_CLASSES_ROOT, key.c_str(), L"ThreadingModel", REG_SZ, model,
                              static_cast<DWORD>((wcslen(model) + 1) * sizeof(WCHAR))),
              ERROR_SUCCESS);
}

std::wstring built_library(const char* name) { return platform::from_utf8(std::string(COMTEST_LIB_DIR "/") + name); }

// GetModuleHandleW adds no reference, so asking does not itself keep the library loaded. Callers
// pass the .dll name although the file on disk ends in .so.
bool library_loaded(const wchar_t* name) { return GetModuleHandleW(name) != nullptr; }

// Tells which implementation made an object: 0 is ComTestServer, 1 is ComTestPinned and 7 is a
// class of this program. Starting at -1 keeps a failed call from looking like any of these. EXPECT
// is used because ASSERT cannot return from a function that yields a value.
LONG origin_of(ITestValue* v) {
    LONG origin = -1;
    EXPECT_EQ(v->Origin(&origin), S_OK);
    return origin;
}

// A value holder made in the test program, told apart from the libraries'
// by its origin.
class LocalValue final : public ComObject<LocalValue, ITestValue> {
public:
    HRESULT STDMETHODCALLTYPE SetValue(LONG v) override {
        value_ = v;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetValue(LONG* v) override {
        *v = value_;
        return S_OK;
    }
    // 7 differs from the 0 and 1 of the two libraries, so a test can register the same class both
    // in the process and in the registry and still see which one answered.
    HRESULT STDMETHODCALLTYPE Origin(LONG* o) override {
        *o = 7;
        return S_OK;
    }

private:
    LONG value_ = 0;
};

// Release returns the count left after the probe's own AddRef is undone, which is the count before
// the call. The pointer must be non-null and already hold a reference, or the Release would
// destroy the object. The number is exact only while no other thread is taking or dropping
// references.
ULONG ref_count(IUnknown* p) {
    p->AddRef();
    return p->Release();
}

class ComTest : public RootedTest {
protected:
    // The root is set up before the apartment is entered and torn down after it is left, so COM
    // runs wholly inside the test's root. The thread becomes an STA, which matters to the tests
    // that start further threads: they get no apartment from it.
    void SetUp() override {
        RootedTest::SetUp();
        ASSERT_EQ(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED), S_OK);
    }
    void TearDown() override {
        CoUninitialize();
        RootedTest::TearDown();
    }
};

// ---- GUID text -----------------------------------------------------------------

// Text that is not braced is looked up as a ProgID, so these tests have a root.
class ComGuidText : public RootedTest {};

TEST_F(ComGuidText, RoundTripsBracedForms) {
    const GUID expected = {0x0002E005, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
    // The same GUID in upper and lower case: hex digits are accepted either way, while the text
    // written back further down is upper case.
    for (const wchar_t* text : {L"{0002E005-0000-0000-C000-000000000046}", L"{0002e005-0000-0000-c000-000000000046}"}) {
        SCOPED_TRACE(platform::to_utf8(text));
        CLSID clsid;
        ASSERT_EQ(CLSIDFromString(text, &clsid), S_OK);
        EXPECT_TRUE(IsEqualCLSID(clsid, expected));
        IID iid;
        ASSERT_EQ(IIDFromString(text, &iid), S_OK);
        // The parsed value is compared with the header's constant as well as with the literal
        // above, so a slip in either one would show.
        EXPECT_TRUE(IsEqualIID(iid, CLSID_StdComponentCategoriesMgr));
    }
    WCHAR buffer[39];
    // The size counts characters including the terminator: 38 for the text plus 1 makes 39, the
    // smallest buffer that works. With 38 the call returns 0 instead of writing a shortened
    // string.
    EXPECT_EQ(StringFromGUID2(expected, buffer, 39), 39);
    EXPECT_STREQ(buffer, L"{0002E005-0000-0000-C000-000000000046}");
    EXPECT_EQ(StringFromGUID2(expected, buffer, 38), 0);

    // The string comes from the task allocator and belongs to the caller, hence CoTaskMemFree and
    // not delete or free.
    LPOLESTR allocated = nullptr;
    ASSERT_EQ(StringFromCLSID(IID_IClassFactory, &allocated), S_OK);
    EXPECT_STREQ(allocated, L"{00000001-0000-0000-C000-000000000046}");
    CoTaskMemFree(allocated);
}

TEST_F(ComGuidText, RejectsMalformedStrings) {
    const wchar_t* bad[] = {
        L"",
        L"0002E005-0000-0000-C000-000000000046",     // no braces
        L"{0002E005-0000-0000-C000-000000000046",     // no closing brace
        L"{0002E005-0000-0000-C000-000000000046}x",   // trailing text
        L"{0002E005-0000-0000-C000-00000000004G}",    // not hex
        L"{0002E005 0000-0000-C000-000000000046}",    // wrong separator
        L"{0002E0050-000-0000-C000-000000000046}",    // separator misplaced
        L"{0002E005-0000-0000-C000-0000000000460}",   // one digit too many
        L"{}",
    };
    for (const wchar_t* text : bad) {
        SCOPED_TRACE(platform::to_utf8(text));
        // Both outputs start as a real, non-zero id. Were they left unset, the GUID_NULL check
        // below could pass by chance without the call having cleared anything.
        CLSID clsid = IID_IClassFactory;
        IID iid = IID_IClassFactory;
        bool braced = text[0] == L'{';
        // Without a brace the text is taken as a ProgID, which is not registered.
        EXPECT_EQ(CLSIDFromString(text, &clsid), CO_E_CLASSSTRING) << braced;
        EXPECT_TRUE(IsEqualGUID(clsid, GUID_NULL));
        // IIDFromString has no ProgID fallback, so it reports a bad argument where CLSIDFromString
        // reports a bad class string for the same text.
        EXPECT_EQ(IIDFromString(text, &iid), E_INVALIDARG);
    }
    // Null text is not an error: it succeeds and yields GUID_NULL, overwriting the id set here. A
    // null output pointer is refused even when the text is well formed.
    CLSID clsid = IID_IClassFactory;
    EXPECT_EQ(CLSIDFromString(nullptr, &clsid), S_OK);
    EXPECT_TRUE(IsEqualGUID(clsid, GUID_NULL));
    EXPECT_EQ(CLSIDFromString(L"{00000001-0000-0000-C000-000000000046}", nullptr), E_INVALIDARG);
}

TEST_F(ComTest, ClsidFromStringResolvesAProgId) {
    std::wstring value = guid_text(CLSID_ComTestValue);
    // The ProgID lookup reads the default value of the CLSID subkey and parses it as a braced
    // GUID, so the text has to keep its braces. A ProgID without that key gives CO_E_CLASSSTRING,
    // the same code as malformed text.
    ASSERT_EQ(RegSetKeyValueW(HKEY_CLASSES_ROOT, L"ComTest.Value.1\\CLSID", nullptr, REG_SZ, value.c_str(),
                              static_cast<DWORD>((value.size() + 1) * sizeof(WCHAR))),
              ERROR_SUCCESS);
    CLSID clsid;
    ASSERT_EQ(CLSIDFromString(L"ComTest.Value.1", &clsid), S_OK);
    EXPECT_TRUE(IsEqualCLSID(clsid, CLSID_ComTestValue));
    EXPECT_EQ(CLSIDFromString(L"ComTest.Missing", &clsid), CO_E_CLASSSTRING);
}

TEST_F(ComGuidText, CreatesDistinctVersion4Guids) {
    std::set<std::wstring> seen;
    for (int i = 0; i < 64; ++i) {
        GUID g;
        ASSERT_EQ(CoCreateGuid(&g), S_OK);
        // Version 4 puts a 4 in the top four bits of Data3, and the variant puts binary 10 in the
        // top two bits of Data4[0], so that byte lies between 0x80 and 0xBF. The other bits are
        // free, so only these are masked in.
        EXPECT_EQ(g.Data3 & 0xF000, 0x4000);
        EXPECT_EQ(g.Data4[0] & 0xC0, 0x80);
        seen.insert(guid_text(g));
    }
    EXPECT_EQ(seen.size(), 64u);
    EXPECT_EQ(CoCreateGuid(nullptr), E_INVALIDARG);
}

// ---- apartments --------------------------------------------------------------

TEST(ComApartment, InitializeCountsAndRefusesAModeChange) {
    // Apartment membership belongs to a thread, so a new thread gives a known starting point of
    // none. The first check also needs the process to have no multithreaded apartment at that
    // moment, since a thread outside every apartment would then count as a member of it.
    std::thread([] {
        APTTYPE type;
        APTTYPEQUALIFIER qualifier;
        EXPECT_EQ(CoGetApartmentType(&type, &qualifier), CO_E_NOTINITIALIZED);
        EXPECT_EQ(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED), S_OK);
        // S_FALSE means the thread was already in this kind of apartment, and it still counts: two
        // entries are now owed two CoUninitialize calls. The refused mode change on the next line
        // adds nothing to that count and must not be balanced.
        EXPECT_EQ(CoInitialize(nullptr), S_FALSE);
        EXPECT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), RPC_E_CHANGED_MODE);
        ASSERT_EQ(CoGetApartmentType(&type, &qualifier), S_OK);
        // Which of the two is reported depends on whether this is the process's main STA, and that
        // depends on what ran earlier, so either is accepted.
        EXPECT_TRUE(type == APTTYPE_STA || type == APTTYPE_MAINSTA);
        CoUninitialize();
        // One CoUninitialize per success: still inside after the first.
        EXPECT_EQ(CoGetApartmentType(&type, &qualifier), S_OK);
        CoUninitialize();
        EXPECT_EQ(CoGetApartmentType(&type, &qualifier), CO_E_NOTINITIALIZED);
        CoUninitialize();  // one too many: ignored

        // With the count back at zero the same thread may choose the other mode; the earlier
        // choice does not stick. OleInitialize needs an STA, so it is refused here just as a
        // direct change of mode is. One success, so one CoUninitialize follows.
        EXPECT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), S_OK);
        EXPECT_EQ(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED), RPC_E_CHANGED_MODE);
        EXPECT_EQ(OleInitialize(nullptr), RPC_E_CHANGED_MODE);
        ASSERT_EQ(CoGetApartmentType(&type, &qualifier), S_OK);
        EXPECT_EQ(type, APTTYPE_MTA);
        EXPECT_EQ(qualifier, APTTYPEQUALIFIER_NONE);
        CoUninitialize();

        // OleInitialize enters an STA and shares the count with CoInitializeEx, which is why the
        // next call gets S_FALSE. Each entry is undone by its own counterpart, in reverse order,
        // and the thread is outside only after both.
        EXPECT_EQ(OleInitialize(nullptr), S_OK);
        EXPECT_EQ(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED), S_FALSE);
        CoUninitialize();
        OleUninitialize();
        EXPECT_EQ(CoGetApartmentType(&type, &qualifier), CO_E_NOTINITIALIZED);

        // The reserved pointer must be null, and 0x100 is not one of the COINIT flags. Both calls
        // fail before entering anything, so no CoUninitialize follows them.
        int reserved = 0;
        EXPECT_EQ(CoInitializeEx(&reserved, COINIT_MULTITHREADED), E_INVALIDARG);
        EXPECT_EQ(CoInitializeEx(nullptr, 0x100), E_INVALIDARG);
    }).join();
}

TEST_F(ComTest, ThreadOutsideEveryApartmentJoinsTheMultithreadedOneWhenItExists) {
    // Activates from a thread that never initializes COM and returns what it got. The join before
    // the return makes the captured hr complete and keeps the reference to it valid. No class is
    // registered in this test, so the outcome turns on the apartment and not on the registry.
    auto create_from_fresh_thread = [] {
        HRESULT hr = E_FAIL;
        std::thread([&] {
            IGlobalInterfaceTable* git = nullptr;
            hr = CoCreateInstance(CLSID_StdGlobalInterfaceTable, nullptr, CLSCTX_INPROC_SERVER,
                                  IID_PPV_ARGS(&git));
            if (git) git->Release();
        }).join();
        return hr;
    };
    // The fixture's thread is an STA, which lends nothing to other threads.
    EXPECT_EQ(create_from_fresh_thread(), CO_E_NOTINITIALIZED);

    // A handshake in two steps: 1 says the multithreaded apartment exists, 2 lets its thread
    // leave. Without the wait for 1 the activation could run too early; without the wait for 2 the
    // apartment could be gone before the checks are made.
    std::atomic<int> stage{0};
    std::thread mta([&] {
        CoInitializeEx(nullptr, COINIT_MULTITHREADED);
        stage = 1;
        while (stage.load() != 2) std::this_thread::yield();
        CoUninitialize();
    });
    while (stage.load() != 1) std::this_thread::yield();
    EXPECT_EQ(create_from_fresh_thread(), S_OK);
    // Another thread that initializes nothing. It is reported as MTA, but with the implicit
    // qualifier, which sets it apart from a thread that entered by its own CoInitializeEx and gets
    // APTTYPEQUALIFIER_NONE.
    std::thread([] {
        APTTYPE type;
        APTTYPEQUALIFIER qualifier;
        ASSERT_EQ(CoGetApartmentType(&type, &qualifier), S_OK);
        EXPECT_EQ(type, APTTYPE_MTA);
        EXPECT_EQ(qualifier, APTTYPEQUALIFIER_IMPLICIT_MTA);
    }).join();
    stage = 2;
    // The join ensures that the last member has left the multithreaded apartment before the final
    // check; setting stage alone would leave a race with its CoUninitialize.
    mta.join();
    EXPECT_EQ(create_from_fresh_thread(), CO_E_NOTINITIALIZED);
}

// ---- activation through the registry -----------------------------------------

TEST_F(ComTest, CreatesAnInProcessServerNamedByTheRegistry) {
    register_inproc(CLSID_ComTestValue, built_library("ComTestServer.so"));
    // Each of these masks contains the in-process bit, and only an in-process server is
    // registered, so all three must end in the same library. Origin 0 confirms it.
    for (DWORD context : {DWORD(CLSCTX_INPROC_SERVER), DWORD(CLSCTX_ALL), DWORD(CLSCTX_SERVER)}) {
        SCOPED_TRACE(context);
        ComPtr<ITestValue> value;
        ASSERT_EQ(CoCreateInstance(CLSID_ComTestValue, nullptr, context, IID_PPV_ARGS(&value)), S_OK);
        EXPECT_EQ(value->SetValue(41), S_OK);
        LONG back = 0;
        EXPECT_EQ(value->GetValue(&back), S_OK);
        EXPECT_EQ(back, 41);
        EXPECT_EQ(origin_of(value.Get()), 0);
    }

    ComPtr<IClassFactory> factory;
    ASSERT_EQ(CoGetClassObject(CLSID_ComTestValue, CLSCTX_INPROC_SERVER, nullptr, IID_PPV_ARGS(&factory)), S_OK);
    ComPtr<ITestValue> value;
    // Any object will do as the outer one, since the server refuses aggregation. The refusal must
    // come through unchanged both from the factory and from CoCreateInstance, which is asked for
    // IUnknown because an aggregated object may be created only through that interface.
    ComPtr<IUnknown> outer = LocalValue::make();
    EXPECT_EQ(factory->CreateInstance(outer.Get(), IID_ITestValue, &value),
              CLASS_E_NOAGGREGATION);
    EXPECT_EQ(CoCreateInstance(CLSID_ComTestValue, outer.Get(), CLSCTX_INPROC_SERVER, IID_IUnknown,
                               &value),
              CLASS_E_NOAGGREGATION);
    EXPECT_EQ(value.Get(), nullptr);
}

// An in-process server runs in its client's process, so a client finds only
// the classes registered in its own bitness's view of the registry; one
// registered for the other bitness alone is not registered for it.
TEST_F(ComTest, AnInProcessClassIsFoundOnlyInTheClientsOwnView) {
    // Pointer size tells this program's bitness: with 8-byte pointers its own view is the 64-bit
    // one and the other is the 32-bit one, and the reverse with 4-byte pointers. The test thus
    // holds for either build.
    const REGSAM own = sizeof(void*) == 8 ? KEY_WOW64_64KEY : KEY_WOW64_32KEY;
    const REGSAM other = sizeof(void*) == 8 ? KEY_WOW64_32KEY : KEY_WOW64_64KEY;
    const std::wstring library = built_library("ComTestServer.so");
    // Opens the key under HKEY_LOCAL_MACHINE with an explicit view flag. The register_inproc
    // helper passes no such flag, so it could not write to the other bitness's view.
    auto register_in = [&](REGSAM view) {
        HKEY key = nullptr;
        const std::wstring path = L"Software\\Classes\\CLSID\\" + guid_text(CLSID_ComTestValue) + L"\\InprocServer32";
        ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, path.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS | view, nullptr,
                                  &key, nullptr),
                  ERROR_SUCCESS);
        ASSERT_EQ(RegSetValueExW(key, nullptr, 0, REG_SZ, reinterpret_cast<const BYTE*>(library.c_str()),
                                 DWORD((library.size() + 1) * sizeof(WCHAR))),
                  ERROR_SUCCESS);
        RegCloseKey(key);
    };
    // Registered in the other view alone, the class is missing for CLSCTX_ALL too, as no local
    // server exists to fall back on. Once the own view has it, the identical call succeeds, so the
    // earlier failure was not remembered.
    register_in(other);
    ComPtr<ITestValue> value;
    EXPECT_EQ(CoCreateInstance(CLSID_ComTestValue, nullptr, CLSCTX_INPROC_SERVER, IID_PPV_ARGS(&value)),
              REGDB_E_CLASSNOTREG);
    EXPECT_EQ(CoCreateInstance(CLSID_ComTestValue, nullptr, CLSCTX_ALL, IID_PPV_ARGS(&value)), REGDB_E_CLASSNOTREG);
    register_in(own);
    ASSERT_EQ(CoCreateInstance(CLSID_ComTestValue, nullptr, CLSCTX_INPROC_SERVER, IID_PPV_ARGS(&value)), S_OK);
    EXPECT_EQ(origin_of(value.Get()), 0);
}

TEST_F(ComTest, LoadsAServerByItsWindowsPath) {
    fs::path folder = fs::path(root()) / "drive_c" / "Program Files" / "ComTest";
    fs::create_directories(folder);
    fs::copy_file(COMTEST_LIB_DIR "/ComTestServer.so", folder / "CopiedServer.so");
    // The registry names a .dll by its drive path while the file copied above is CopiedServer.so
    // under drive_c. Success therefore needs both the path and the extension to be mapped.
    register_inproc(CLSID_ComTestValue, L"C:\\Program Files\\ComTest\\CopiedServer.dll", L"Apartment");
    {
        ComPtr<ITestValue> value;
        ASSERT_EQ(CoCreateInstance(CLSID_ComTestValue, nullptr, CLSCTX_INPROC_SERVER, IID_PPV_ARGS(&value)), S_OK);
        EXPECT_TRUE(library_loaded(L"CopiedServer.dll"));
    }
    // The inner scope has already released the object. Were it still held, the library would
    // refuse to unload and the next check would fail.
    CoFreeUnusedLibraries();
    EXPECT_FALSE(library_loaded(L"CopiedServer.dll"));
}

TEST_F(ComTest, ActivationErrorsNameTheFailingStep) {
    const GUID missing_library = {0x5A000001, 0, 0, {1, 2, 3, 4, 5, 6, 7, 8}};
    const GUID no_export = {0x5A000002, 0, 0, {1, 2, 3, 4, 5, 6, 7, 8}};
    const GUID wrong_class = {0x5A000003, 0, 0, {1, 2, 3, 4, 5, 6, 7, 8}};
    const GUID empty_value = {0x5A000004, 0, 0, {1, 2, 3, 4, 5, 6, 7, 8}};
    register_inproc(missing_library, L"C:\\Program Files\\ComTest\\Absent.dll");
    register_inproc(no_export, built_library("ComTestNoExport.so"));
    register_inproc(wrong_class, built_library("ComTestServer.so"));
    register_inproc(CLSID_ComTestValue, built_library("ComTestServer.so"));
    // Creates the InprocServer32 key with a threading model but no default value. A key that names
    // no library counts as a class that is not registered, not as a library that is missing.
    ASSERT_EQ(RegSetKeyValueW(HKEY_CLASSES_ROOT, (L"CLSID\\" + guid_text(empty_value) + L"\\InprocServer32").c_str(),
                              L"ThreadingModel", REG_SZ, L"Both", 10),
              ERROR_SUCCESS);

    // Each row breaks one step of activation: the lookup, loading the library, finding its export,
    // asking it for the class, then asking the object for the interface. wrong_class names the
    // same library as the good registration, so its failure comes from the library's answer. The
    // last row holds no server bit at all and is refused as a bad argument although the class is
    // registered.
    struct Case {
        const char* what;
        GUID clsid;
        DWORD context;
        const IID* iid;
        HRESULT expected;
    } cases[] = {
        {"not registered, in-process", CLSID_Nowhere, CLSCTX_INPROC_SERVER, &IID_ITestValue, REGDB_E_CLASSNOTREG},
        {"not registered, any context", CLSID_Nowhere, CLSCTX_ALL, &IID_ITestValue, REGDB_E_CLASSNOTREG},
        {"not registered, local server", CLSID_Nowhere, CLSCTX_LOCAL_SERVER, &IID_ITestValue, REGDB_E_CLASSNOTREG},
        {"library missing", missing_library, CLSCTX_INPROC_SERVER, &IID_ITestValue, CO_E_DLLNOTFOUND},
        {"no DllGetClassObject", no_export, CLSCTX_INPROC_SERVER, &IID_ITestValue, CO_E_ERRORINDLL},
        {"library serves another class", wrong_class, CLSCTX_INPROC_SERVER, &IID_ITestValue,
         CLASS_E_CLASSNOTAVAILABLE},
        {"no library named", empty_value, CLSCTX_INPROC_SERVER, &IID_ITestValue, REGDB_E_CLASSNOTREG},
        {"interface not offered", CLSID_ComTestValue, CLSCTX_INPROC_SERVER, &IID_IComTestEvents, E_NOINTERFACE},
        {"no server context", CLSID_ComTestValue, CLSCTX_NO_CODE_DOWNLOAD, &IID_ITestValue, E_INVALIDARG},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A non-null start value shows that a failed call clears the output, so callers may test
        // the pointer instead of the result code.
        void* object = reinterpret_cast<void*>(1);
        EXPECT_EQ(CoCreateInstance(c.clsid, nullptr, c.context, *c.iid, &object), c.expected);
        EXPECT_EQ(object, nullptr);
    }
    EXPECT_EQ(CoCreateInstance(CLSID_ComTestValue, nullptr, CLSCTX_INPROC_SERVER, IID_ITestValue, nullptr),
              E_POINTER);

    // A thread that never entered an apartment, with no multithreaded
    // apartment in the process to fall back on.
    std::thread([] {
        // The class is properly registered by now, so the missing apartment is the one thing left
        // that can make this call fail.
        void* object = nullptr;
        EXPECT_EQ(CoCreateInstance(CLSID_ComTestValue, nullptr, CLSCTX_INPROC_SERVER, IID_ITestValue, &object),
                  CO_E_NOTINITIALIZED);
    }).join();
}

TEST_F(ComTest, CreateInstanceExAnswersEachInterface) {
    register_inproc(CLSID_ComTestValue, built_library("ComTestServer.so"));
    // One object is created and asked for three interfaces, each entry getting its own result. The
    // third is refused, which makes the overall result CO_S_NOTALLINTERFACES. That is a success
    // code, so SUCCEEDED alone does not tell a caller that every pointer is usable.
    MULTI_QI results[3] = {{&IID_ITestValue, nullptr, 0}, {&IID_IUnknown, nullptr, 0}, {&IID_IComTestEvents, nullptr, 0}};
    EXPECT_EQ(CoCreateInstanceEx(CLSID_ComTestValue, nullptr, CLSCTX_INPROC_SERVER, nullptr, 3, results),
              CO_S_NOTALLINTERFACES);
    EXPECT_EQ(results[0].hr, S_OK);
    EXPECT_EQ(results[1].hr, S_OK);
    EXPECT_EQ(results[2].hr, E_NOINTERFACE);
    EXPECT_EQ(results[2].pItf, nullptr);
    // Asking the first pointer for IUnknown must give the very pointer of the second entry, which
    // proves that both came from one object and not from two creations.
    ComPtr<IUnknown> identity;
    ASSERT_EQ(results[0].pItf->QueryInterface(IID_PPV_ARGS(&identity)), S_OK);
    EXPECT_EQ(identity.Get(), results[1].pItf);
    // Each entry that succeeded owns a reference of its own. The refused one is null and has
    // nothing to release.
    results[0].pItf->Release();
    results[1].pItf->Release();
}

TEST_F(ComTest, AnotherProcessActivatesTheRegisteredServer) {
    register_inproc(CLSID_ComTestValue, built_library("ComTestServer.so"));
    // The child process shares no memory with this one, so its lookup rests on the registration
    // written above, and a class object registered in this process could not stand in for it.
    EXPECT_EQ(run_helper({"com_inproc_value", "1234"}), 0);
    EXPECT_EQ(run_helper({"com_uninitialized_create"}), 0);
}

// ---- class objects registered by the process ---------------------------------

TEST_F(ComTest, RegisteredClassObjectIsFoundBeforeTheRegistry) {
    register_inproc(CLSID_ComTestValue, built_library("ComTestServer.so"));
    ComPtr<platform::ClassFactory<LocalValue>> factory = platform::ClassFactory<LocalValue>::make();
    // Counts are compared with this starting value and not with fixed numbers, so the test does
    // not depend on how many references the factory begins with.
    ULONG before = ref_count(factory.Get());
    DWORD cookie = 0;
    ASSERT_EQ(CoRegisterClassObject(CLSID_ComTestValue, factory.Get(), CLSCTX_INPROC_SERVER, REGCLS_MULTIPLEUSE,
                                    &cookie),
              S_OK);
    EXPECT_NE(cookie, 0u);
    EXPECT_EQ(ref_count(factory.Get()), before + 1);  // COM holds the class object
    // The class is registered in both places with different origins, so 7 shows that the process's
    // own class object won. The second round shows that REGCLS_MULTIPLEUSE leaves it available
    // after the first use.
    for (int i = 0; i < 2; ++i) {
        ComPtr<ITestValue> value;
        ASSERT_EQ(CoCreateInstance(CLSID_ComTestValue, nullptr, CLSCTX_ALL, IID_PPV_ARGS(&value)), S_OK);
        EXPECT_EQ(origin_of(value.Get()), 7);
    }
    ComPtr<IClassFactory> found;
    ASSERT_EQ(CoGetClassObject(CLSID_ComTestValue, CLSCTX_INPROC_SERVER, nullptr, IID_PPV_ARGS(&found)), S_OK);
    // Within the registering apartment the caller gets the factory's own pointer, not a proxy.
    EXPECT_EQ(found.Get(), static_cast<IClassFactory*>(factory.Get()));
    // This reference must go before the count is checked after the revocation, or the count would
    // be one too high.
    found.Reset();

    // Revoking drops COM's reference and ends the cookie, so a second revocation is an error. The
    // next activation then falls through to the registry and gets origin 0.
    EXPECT_EQ(CoRevokeClassObject(cookie), S_OK);
    EXPECT_EQ(ref_count(factory.Get()), before);
    EXPECT_EQ(CoRevokeClassObject(cookie), E_INVALIDARG);
    ComPtr<ITestValue> value;
    ASSERT_EQ(CoCreateInstance(CLSID_ComTestValue, nullptr, CLSCTX_ALL, IID_PPV_ARGS(&value)), S_OK);
    EXPECT_EQ(origin_of(value.Get()), 0);

    EXPECT_EQ(CoRegisterClassObject(CLSID_ComTestValue, nullptr, CLSCTX_INPROC_SERVER, REGCLS_MULTIPLEUSE, &cookie),
              E_INVALIDARG);
    EXPECT_EQ(CoRegisterClassObject(CLSID_ComTestValue, factory.Get(), CLSCTX_INPROC_SERVER, REGCLS_MULTIPLEUSE,
                                    nullptr),
              E_INVALIDARG);
}

TEST_F(ComTest, RegistrationFlagsDecideWhoSeesTheClassObject) {
    ComPtr<IClassFactory> factory = platform::ClassFactory<LocalValue>::make();
    // The class used here has no registry entry, so a lookup that misses the class object fails
    // instead of being answered from elsewhere. A local MULTIPLEUSE registration also covers
    // in-process requests; MULTI_SEPARATE is the flag that keeps the two apart.
    struct Case {
        const char* what;
        DWORD context;
        DWORD flags;
        DWORD asked;
        bool found_first;
        bool found_again;
    } cases[] = {
        {"single use answers once", CLSCTX_INPROC_SERVER, REGCLS_SINGLEUSE, CLSCTX_INPROC_SERVER, true, false},
        {"multiple use answers always", CLSCTX_INPROC_SERVER, REGCLS_MULTIPLEUSE, CLSCTX_INPROC_SERVER, true, true},
        {"local multiple use also serves in-process", CLSCTX_LOCAL_SERVER, REGCLS_MULTIPLEUSE, CLSCTX_INPROC_SERVER,
         true, true},
        {"local separate use does not serve in-process", CLSCTX_LOCAL_SERVER, REGCLS_MULTI_SEPARATE,
         CLSCTX_INPROC_SERVER, false, false},
        {"local separate use serves local requests", CLSCTX_LOCAL_SERVER, REGCLS_MULTI_SEPARATE, CLSCTX_LOCAL_SERVER,
         true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        DWORD cookie = 0;
        ASSERT_EQ(CoRegisterClassObject(CLSID_Nowhere, factory.Get(), c.context, c.flags, &cookie), S_OK);
        // Asks twice, because only the second request tells single use from multiple use: the
        // first success uses up the single-use registration.
        for (bool expected : {c.found_first, c.found_again}) {
            ComPtr<IClassFactory> got;
            HRESULT hr = CoGetClassObject(CLSID_Nowhere, c.asked, nullptr, IID_PPV_ARGS(&got));
            EXPECT_EQ(SUCCEEDED(hr), expected) << std::hex << hr;
            if (expected) {
                EXPECT_EQ(got.Get(), factory.Get());
            }
        }
        // The cookie remains valid after a single-use class object has been handed out, so
        // revoking it is expected to succeed in every row.
        EXPECT_EQ(CoRevokeClassObject(cookie), S_OK);
    }
}

TEST_F(ComTest, LeavingTheApartmentRevokesItsClassObjects) {
    ComPtr<IClassFactory> factory = platform::ClassFactory<LocalValue>::make();
    ULONG before = ref_count(factory.Get());
    DWORD cookie = 0;
    // The class object is registered in an apartment that lives just as long as this thread, and
    // it is never revoked explicitly. CoUninitialize must drop COM's reference; the count after
    // the join and the dead cookie are the evidence.
    std::thread([&] {
        ASSERT_EQ(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED), S_OK);
        ASSERT_EQ(CoRegisterClassObject(CLSID_Nowhere, factory.Get(), CLSCTX_INPROC_SERVER, REGCLS_MULTIPLEUSE,
                                        &cookie),
                  S_OK);
        EXPECT_EQ(ref_count(factory.Get()), before + 1);
        CoUninitialize();
    }).join();
    EXPECT_EQ(ref_count(factory.Get()), before);
    EXPECT_EQ(CoRevokeClassObject(cookie), E_INVALIDARG);
    void* object = nullptr;
    EXPECT_EQ(CoGetClassObject(CLSID_Nowhere, CLSCTX_INPROC_SERVER, nullptr, IID_IClassFactory, &object),
              REGDB_E_CLASSNOTREG);
}

// ---- unloading -------------------------------------------------------------------

TEST_F(ComTest, FreeUnusedLibrariesUnloadsOnlyWhatAgrees) {
    register_inproc(CLSID_ComTestValue, built_library("ComTestServer.so"));
    register_inproc(CLSID_ComTestPinned, built_library("ComTestPinned.so"));
    // Clears out what earlier tests in this process may have left loaded, so the test starts from
    // a known state. ComTestPinned is not checked here, as it never agrees to be unloaded.
    CoFreeUnusedLibraries();
    ASSERT_FALSE(library_loaded(L"ComTestServer.dll"));

    ComPtr<ITestValue> value, pinned;
    ASSERT_EQ(CoCreateInstance(CLSID_ComTestValue, nullptr, CLSCTX_INPROC_SERVER, IID_PPV_ARGS(&value)), S_OK);
    ASSERT_EQ(CoCreateInstance(CLSID_ComTestPinned, nullptr, CLSCTX_INPROC_SERVER, IID_PPV_ARGS(&pinned)), S_OK);
    EXPECT_EQ(origin_of(pinned.Get()), 1);
    CoFreeUnusedLibraries();
    EXPECT_TRUE(library_loaded(L"ComTestServer.dll"));  // an object is alive
    EXPECT_TRUE(library_loaded(L"ComTestPinned.dll"));

    // With the objects gone, a server lock is the next thing that can hold the library. The
    // factory is released too before the unload attempt, so the lock is all that is left to keep
    // it.
    value.Reset();
    pinned.Reset();
    ComPtr<IClassFactory> factory;
    ASSERT_EQ(CoGetClassObject(CLSID_ComTestValue, CLSCTX_INPROC_SERVER, nullptr, IID_PPV_ARGS(&factory)), S_OK);
    EXPECT_EQ(factory->LockServer(TRUE), S_OK);
    factory.Reset();
    // The Ex form takes an unload delay; 0 asks for the library to go at once if it agrees, so the
    // check that follows tests the lock and not a waiting period.
    CoFreeUnusedLibrariesEx(0, 0);
    EXPECT_TRUE(library_loaded(L"ComTestServer.dll"));  // locked

    // The lock count is the library's, not tied to the factory reference that raised it, so a
    // factory fetched afresh can lower it. After that nothing holds ComTestServer and it unloads.
    ASSERT_EQ(CoGetClassObject(CLSID_ComTestValue, CLSCTX_INPROC_SERVER, nullptr, IID_PPV_ARGS(&factory)), S_OK);
    EXPECT_EQ(factory->LockServer(FALSE), S_OK);
    factory.Reset();
    CoFreeUnusedLibraries();
    EXPECT_FALSE(library_loaded(L"ComTestServer.dll"));
    EXPECT_TRUE(library_loaded(L"ComTestPinned.dll"));  // it always says S_FALSE

    // Loaded again on demand.
    ASSERT_EQ(CoCreateInstance(CLSID_ComTestValue, nullptr, CLSCTX_INPROC_SERVER, IID_PPV_ARGS(&value)), S_OK);
    EXPECT_TRUE(library_loaded(L"ComTestServer.dll"));
    value.Reset();
    CoFreeUnusedLibraries();
    EXPECT_FALSE(library_loaded(L"ComTestServer.dll"));
}

// ---- Global Interface Table ----------------------------------------------------

TEST_F(ComTest, GlobalInterfaceTableHandsTheObjectToOtherThreads) {
    ComPtr<IGlobalInterfaceTable> git;
    ASSERT_EQ(CoCreateInstance(CLSID_StdGlobalInterfaceTable, nullptr, CLSCTX_INPROC_SERVER, IID_PPV_ARGS(&git)),
              S_OK);
    ComPtr<LocalValue> object = LocalValue::make();
    object->SetValue(99);
    // The baseline is taken through identity(), the object's own IUnknown. All interfaces of the
    // object share one count, so the table's reference shows up here whichever interface it was
    // registered under.
    ULONG before = ref_count(object->identity());
    DWORD cookie = 0;
    ASSERT_EQ(git->RegisterInterfaceInGlobal(object->identity(), IID_ITestValue, &cookie), S_OK);
    EXPECT_NE(cookie, 0u);
    EXPECT_EQ(ref_count(object->identity()), before + 1);

    // The new thread joins the multithreaded apartment while the object was registered from an
    // STA. It still gets the object's own pointer and reads 99 through it. The inner scope
    // releases its pointers before CoUninitialize, and so before the count is checked again.
    std::thread([&] {
        ASSERT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), S_OK);
        {
            ComPtr<IGlobalInterfaceTable> same;
            ASSERT_EQ(CoCreateInstance(CLSID_StdGlobalInterfaceTable, nullptr, CLSCTX_INPROC_SERVER,
                                       IID_PPV_ARGS(&same)),
                      S_OK);
            EXPECT_EQ(same.Get(), git.Get());  // one table per process
            ComPtr<ITestValue> got;
            ASSERT_EQ(same->GetInterfaceFromGlobal(cookie, IID_PPV_ARGS(&got)), S_OK);
            EXPECT_EQ(got.Get(), static_cast<ITestValue*>(object.Get()));
            LONG v = 0;
            got->GetValue(&v);
            EXPECT_EQ(v, 99);
        }
        CoUninitialize();
    }).join();

    void* other = reinterpret_cast<void*>(1);
    EXPECT_EQ(git->GetInterfaceFromGlobal(cookie, IID_IComTestEvents, &other), E_NOINTERFACE);
    EXPECT_EQ(other, nullptr);
    // A refused registration must set the cookie to 0, which is never a valid one, so a caller who
    // later revokes it cannot hit someone else's entry.
    DWORD refused = 1;
    EXPECT_EQ(git->RegisterInterfaceInGlobal(object->identity(), IID_IComTestEvents, &refused), E_NOINTERFACE);
    EXPECT_EQ(refused, 0u);

    // Revoking gives back the table's reference and retires the cookie. Both a second revocation
    // and a lookup with it then fail as bad arguments, even for IUnknown, which the object would
    // have answered.
    EXPECT_EQ(git->RevokeInterfaceFromGlobal(cookie), S_OK);
    EXPECT_EQ(ref_count(object->identity()), before);
    EXPECT_EQ(git->RevokeInterfaceFromGlobal(cookie), E_INVALIDARG);
    EXPECT_EQ(git->GetInterfaceFromGlobal(cookie, IID_IUnknown, &other), E_INVALIDARG);
    EXPECT_EQ(git->RegisterInterfaceInGlobal(nullptr, IID_IUnknown, &refused), E_INVALIDARG);
}

// ---- connection points -----------------------------------------------------------

class EventSource final : public ComObject<EventSource, IConnectionPointContainer> {
public:
    // The constructor passes this so that a connection point can lead back to its container. It
    // then adds one point and keeps the returned pointer for fire; sinks of IComTestEvents reach
    // the source through that point.
    EventSource() : points_(this) { events_ = points_.add(IID_IComTestEvents); }
    HRESULT STDMETHODCALLTYPE EnumConnectionPoints(IEnumConnectionPoints** pp) override {
        return points_.EnumConnectionPoints(pp);
    }
    HRESULT STDMETHODCALLTYPE FindConnectionPoint(REFIID riid, IConnectionPoint** pp) override {
        return points_.FindConnectionPoint(riid, pp);
    }
    // The point calls the lambda for each connected sink. The result of Fired is dropped, so a
    // sink that returns a failure code does not stop the others from being told.
    void fire(LONG value) {
        events_->fire<IComTestEvents>([&](IComTestEvents* sink) { sink->Fired(value); });
    }

private:
    platform::ConnectionPoints points_;
    // A raw pointer obtained from points_ and never released by this class. It is set once in the
    // constructor, when points_ is already built.
    platform::ConnectionPoint* events_;
};

class EventSink final : public ComObject<EventSink, IComTestEvents> {
public:
    HRESULT STDMETHODCALLTYPE Fired(LONG value) override {
        received.push_back(value);
        return S_OK;
    }
    // Values in order of arrival, so a test can tell a missed event from a repeated one.
    std::vector<LONG> received;
};

TEST_F(ComTest, ConnectionPointAdvisesFiresAndUnadvises) {
    ComPtr<EventSource> source = EventSource::make();
    ComPtr<IConnectionPoint> point;
    ASSERT_EQ(source->FindConnectionPoint(IID_IComTestEvents, &point), S_OK);
    IID iid;
    EXPECT_EQ(point->GetConnectionInterface(&iid), S_OK);
    EXPECT_TRUE(IsEqualIID(iid, IID_IComTestEvents));
    ComPtr<IConnectionPointContainer> container;
    ASSERT_EQ(point->GetConnectionPointContainer(&container), S_OK);
    EXPECT_EQ(container.Get(), static_cast<IConnectionPointContainer*>(source.Get()));

    ComPtr<EventSink> a = EventSink::make(), b = EventSink::make();
    ULONG a_refs = ref_count(a->identity());
    DWORD cookie_a = 0, cookie_b = 0;
    // Each Advise takes one reference to the sink and gives back a distinct non-zero cookie, which
    // is the only handle for undoing that connection.
    ASSERT_EQ(point->Advise(a->identity(), &cookie_a), S_OK);
    ASSERT_EQ(point->Advise(b->identity(), &cookie_b), S_OK);
    EXPECT_NE(cookie_a, 0u);
    EXPECT_NE(cookie_a, cookie_b);
    EXPECT_EQ(ref_count(a->identity()), a_refs + 1);

    ComPtr<IEnumConnections> connections;
    ASSERT_EQ(point->EnumConnections(&connections), S_OK);
    CONNECTDATA data[3] = {};
    ULONG fetched = 0;
    // Asking for 3 when 2 are connected gives S_FALSE with fetched at 2: a short result is not a
    // failure, and the entries up to fetched are valid. They come in the order of the Advise
    // calls.
    EXPECT_EQ(connections->Next(3, data, &fetched), S_FALSE);
    ASSERT_EQ(fetched, 2u);
    EXPECT_EQ(data[0].dwCookie, cookie_a);
    EXPECT_EQ(data[1].dwCookie, cookie_b);
    // Each returned entry carries its own reference to the sink. These and the enumerator's have
    // to go before the count of a is compared again.
    for (ULONG i = 0; i < fetched; ++i) data[i].pUnk->Release();
    connections.Reset();  // its snapshot holds the sinks too

    source->fire(5);
    // Disconnecting a between the two events leaves it with 5 alone, while b receives 5 and 6.
    EXPECT_EQ(point->Unadvise(cookie_a), S_OK);
    EXPECT_EQ(ref_count(a->identity()), a_refs);
    source->fire(6);
    EXPECT_EQ(a->received, std::vector<LONG>{5});
    EXPECT_EQ(b->received, (std::vector<LONG>{5, 6}));

    // A cookie that has been used up and one that was never issued give the same answer.
    EXPECT_EQ(point->Unadvise(cookie_a), CONNECT_E_NOCONNECTION);
    EXPECT_EQ(point->Unadvise(0xFEFEFEFE), CONNECT_E_NOCONNECTION);

    // A sink without the outgoing interface cannot connect.
    ComPtr<LocalValue> stranger = LocalValue::make();
    DWORD cookie = 1;
    EXPECT_EQ(point->Advise(stranger->identity(), &cookie), CONNECT_E_CANNOTCONNECT);
    EXPECT_EQ(cookie, 0u);

    ComPtr<IConnectionPoint> none;
    EXPECT_EQ(source->FindConnectionPoint(IID_ITestValue, &none), CONNECT_E_NOCONNECTION);
    EXPECT_EQ(none.Get(), nullptr);

    ComPtr<IEnumConnectionPoints> points;
    ASSERT_EQ(source->EnumConnectionPoints(&points), S_OK);
    IConnectionPoint* listed[2] = {};
    // The container has just one point, so asking for two yields one and S_FALSE. It is the same
    // pointer that FindConnectionPoint returned earlier, with a reference that must be released
    // here.
    EXPECT_EQ(points->Next(2, listed, &fetched), S_FALSE);
    ASSERT_EQ(fetched, 1u);
    EXPECT_EQ(listed[0], point.Get());
    listed[0]->Release();

    // The container going away drops the sinks; the point outlives it
    // without a dangling container.
    ULONG b_refs = ref_count(b->identity());
    // container is a second strong reference to the source. Releasing source alone would leave the
    // object alive and the sink b still connected, so both must go before the count is expected to
    // drop by one.
    container.Reset();
    source.Reset();
    EXPECT_EQ(ref_count(b->identity()), b_refs - 1);
    EXPECT_EQ(point->GetConnectionPointContainer(&container), E_UNEXPECTED);
}

// An event sink that answers the outgoing dispatch interface's id with its
// IDispatch, as late-bound event sinks do.
class DispatchSink final : public ComObject<DispatchSink, IDispatch> {
public:
    // Called for ids beyond the class's listed interfaces; null means not supported. The pointer
    // returned for IID_ITestDual is an IDispatch and nothing more. No reference is added in this
    // function.
    void* query_more(REFIID riid) { return riid == IID_ITestDual ? static_cast<IDispatch*>(this) : nullptr; }
    HRESULT STDMETHODCALLTYPE GetTypeInfoCount(UINT* n) override {
        *n = 0;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE Invoke(DISPID id, REFIID, LCID, WORD flags, DISPPARAMS* params, VARIANT*, EXCEPINFO*,
                                     UINT*) override {
        // Records just method calls without arguments. Other calls also return S_OK but leave no
        // trace, so a wrong flag or a stray argument shows up as a missing entry in invoked.
        if (flags == DISPATCH_METHOD && params && params->cArgs == 0) invoked.push_back(id);
        return S_OK;
    }
    std::vector<DISPID> invoked;
};

TEST_F(ComTest, ConnectionPointFiresADispatchEvent) {
    // A point can stand alone, outside any container. The null container is why the last check of
    // this test gets E_UNEXPECTED.
    ComPtr<platform::ConnectionPoint> point = platform::ConnectionPoint::make(IID_ITestDual, nullptr);
    ComPtr<DispatchSink> sink = DispatchSink::make();
    DWORD cookie = 0;
    ASSERT_EQ(point->Advise(sink->identity(), &cookie), S_OK);
    EXPECT_EQ(point->connection_count(), 1u);
    // The point was made for ITestDual, but the sink answered that id with an IDispatch, so the
    // event must be fired through IDispatch::Invoke. The parameter block lives on the stack, which
    // is enough because the call is made directly.
    point->fire<IDispatch>([](IDispatch* d) {
        DISPPARAMS none = {nullptr, nullptr, 0, 0};
        d->Invoke(1, IID_NULL, 0, DISPATCH_METHOD, &none, nullptr, nullptr, nullptr);
    });
    EXPECT_EQ(sink->invoked, std::vector<DISPID>{1});
    EXPECT_EQ(point->Unadvise(cookie), S_OK);
    EXPECT_EQ(point->connection_count(), 0u);
    ComPtr<IConnectionPointContainer> container;
    EXPECT_EQ(point->GetConnectionPointContainer(&container), E_UNEXPECTED);
}

// ---- component categories -------------------------------------------------------

TEST_F(ComTest, ComponentCategoriesRoundTrip) {
    const CATID pipeline = {0x8457C2BA, 0xC251, 0x4067, {0x96, 0xA9, 0x02, 0x0B, 0xBA, 0x31, 0xB9, 0x1B}};
    const CATID other = {0x011892E1, 0xADAA, 0x4936, {0x86, 0x5A, 0x2D, 0xBD, 0xE9, 0xAB, 0x0C, 0xFC}};
    const CATID unknown = {0x11111111, 0x2222, 0x3333, {4, 4, 5, 5, 6, 6, 7, 7}};
    const CLSID first = {0xAAAA0001, 0, 0, {1, 1, 1, 1, 1, 1, 1, 1}};
    const CLSID second = {0xAAAA0002, 0, 0, {1, 1, 1, 1, 1, 1, 1, 1}};
    const CLSID needy = {0xAAAA0003, 0, 0, {1, 1, 1, 1, 1, 1, 1, 1}};

    ComPtr<ICatRegister> reg;
    ASSERT_EQ(CoCreateInstance(CLSID_StdComponentCategoriesMgr, nullptr, CLSCTX_INPROC_SERVER, IID_PPV_ARGS(&reg)),
              S_OK);
    CATEGORYINFO infos[2] = {{pipeline, 0x409, L"A Pipeline Module"}, {other, 0x409, L"Another Category"}};
    ASSERT_EQ(reg->RegisterCategories(2, infos), S_OK);

    WCHAR text[64];
    DWORD size = sizeof(text);
    // The description is stored under the category's key in a value named after the locale in hex
    // without a prefix: 0x409 becomes "409".
    ASSERT_EQ(RegGetValueW(HKEY_CLASSES_ROOT, (L"Component Categories\\" + guid_text(pipeline)).c_str(), L"409",
                           RRF_RT_REG_SZ, nullptr, text, &size),
              ERROR_SUCCESS);
    EXPECT_STREQ(text, L"A Pipeline Module");

    CATID both[2] = {pipeline, other};
    CATID just_pipeline[1] = {pipeline};
    CATID just_other[1] = {other};
    // The three classes differ on purpose: first implements pipeline, second implements both
    // categories, and needy implements pipeline but requires other. The queries below tell them
    // apart by these marks.
    ASSERT_EQ(reg->RegisterClassImplCategories(first, 1, just_pipeline), S_OK);
    ASSERT_EQ(reg->RegisterClassImplCategories(second, 2, both), S_OK);
    ASSERT_EQ(reg->RegisterClassImplCategories(needy, 1, just_pipeline), S_OK);
    ASSERT_EQ(reg->RegisterClassReqCategories(needy, 1, just_other), S_OK);
    HKEY key;
    std::wstring mark = L"CLSID\\" + guid_text(first) + L"\\Implemented Categories\\" + guid_text(pipeline);
    ASSERT_EQ(RegOpenKeyExW(HKEY_CLASSES_ROOT, mark.c_str(), 0, KEY_READ, &key), ERROR_SUCCESS);
    RegCloseKey(key);

    // Registration and lookup are two interfaces of the same manager object, so the query needs no
    // second activation.
    ComPtr<ICatInformation> info = reg.As<ICatInformation>();
    ASSERT_TRUE(info);
    // Collects the results in a set, so no order is assumed. Next fetches one at a time, which
    // allows a null fetched count, and the loop ends when it returns something other than S_OK.
    auto classes_of = [&](ULONG cImpl, const CATID* impl, ULONG cReq, const CATID* req) {
        std::set<std::wstring> out;
        ComPtr<IEnumGUID> e;
        EXPECT_EQ(info->EnumClassesOfCategories(cImpl, impl, cReq, req, &e), S_OK);
        if (!e) return out;
        GUID g;
        while (e->Next(1, &g, nullptr) == S_OK) out.insert(guid_text(g));
        return out;
    };
    // As the count of required categories, -1 means that requirements are ignored, whereas 0 means
    // that the caller meets none. With 0 needy is filtered out. A count of 0 for implemented
    // categories is refused.
    const ULONG any = static_cast<ULONG>(-1);
    // A class that requires a category is left out unless the caller names it.
    EXPECT_EQ(classes_of(1, just_pipeline, 0, nullptr), (std::set<std::wstring>{guid_text(first), guid_text(second)}));
    EXPECT_EQ(classes_of(1, just_pipeline, 1, just_other),
              (std::set<std::wstring>{guid_text(first), guid_text(second), guid_text(needy)}));
    EXPECT_EQ(classes_of(1, just_other, any, nullptr), (std::set<std::wstring>{guid_text(second)}));
    EXPECT_EQ(info->IsClassOfCategories(first, 1, just_pipeline, any, nullptr), S_OK);
    EXPECT_EQ(info->IsClassOfCategories(first, 1, just_other, any, nullptr), S_FALSE);
    ComPtr<IEnumGUID> e;
    EXPECT_EQ(info->EnumClassesOfCategories(0, just_pipeline, any, nullptr, &e), E_INVALIDARG);

    LPWSTR desc = nullptr;
    ASSERT_EQ(info->GetCategoryDesc(pipeline, 0x409, &desc), S_OK);
    EXPECT_STREQ(desc, L"A Pipeline Module");
    CoTaskMemFree(desc);
    // A locale's low ten bits hold the language: 0x409 and 0x809 both give 0x09, so the stored
    // text serves for either. 0x407 gives 0x07, which matches nothing, and the category then
    // reports no description. An unregistered category has an error of its own.
    ASSERT_EQ(info->GetCategoryDesc(pipeline, 0x809, &desc), S_OK);  // same language, other country
    EXPECT_STREQ(desc, L"A Pipeline Module");
    CoTaskMemFree(desc);
    EXPECT_EQ(info->GetCategoryDesc(pipeline, 0x407, &desc), CAT_E_NODESCRIPTION);
    EXPECT_EQ(info->GetCategoryDesc(unknown, 0x409, &desc), CAT_E_CATIDNOEXIST);
    EXPECT_EQ(desc, nullptr);

    ComPtr<IEnumCATEGORYINFO> categories;
    ASSERT_EQ(info->EnumCategories(0x409, &categories), S_OK);
    std::set<std::wstring> listed;
    CATEGORYINFO ci;
    while (categories->Next(1, &ci, nullptr) == S_OK) listed.insert(guid_text(ci.catid) + L"=" + ci.szDescription);
    EXPECT_EQ(listed, (std::set<std::wstring>{guid_text(pipeline) + L"=A Pipeline Module",
                                              guid_text(other) + L"=Another Category"}));

    ComPtr<IEnumGUID> implemented;
    ASSERT_EQ(info->EnumImplCategoriesOfClass(second, &implemented), S_OK);
    GUID got[3];
    ULONG fetched = 0;
    EXPECT_EQ(implemented->Next(3, got, &fetched), S_FALSE);
    EXPECT_EQ(fetched, 2u);

    // Unmarking a class leaves the category registered and drops the empty list key.
    ASSERT_EQ(reg->UnRegisterClassImplCategories(first, 1, just_pipeline), S_OK);
    EXPECT_EQ(RegOpenKeyExW(HKEY_CLASSES_ROOT, (L"CLSID\\" + guid_text(first) + L"\\Implemented Categories").c_str(),
                            0, KEY_READ, &key),
              ERROR_FILE_NOT_FOUND);
    // second still implements the category, so it is still found. needy stays out for the same
    // reason as before: the caller names no category that it meets.
    EXPECT_EQ(classes_of(1, just_pipeline, 0, nullptr), (std::set<std::wstring>{guid_text(second)}));
    ASSERT_EQ(info->GetCategoryDesc(pipeline, 0x409, &desc), S_OK);
    CoTaskMemFree(desc);

    // Removing the category itself is a separate step from unmarking a class, and only after it
    // does the description lookup report that the id does not exist.
    ASSERT_EQ(reg->UnRegisterCategories(1, just_pipeline), S_OK);
    EXPECT_EQ(info->GetCategoryDesc(pipeline, 0x409, &desc), CAT_E_CATIDNOEXIST);
}

// ---- monikers -------------------------------------------------------------------

TEST_F(ComTest, ParsesSessionAndClassMonikerNames) {
    ComPtr<IBindCtx> ctx;
    ASSERT_EQ(CreateBindCtx(0, &ctx), S_OK);
    // Drops the braces from the 38-character form, leaving the 36 characters that a clsid moniker
    // takes. The braced variant in the table is a syntax error.
    const std::wstring id = guid_text(CLSID_ComTestValue).substr(1, 36);
    // eaten counts the characters understood. "Session:Console!clsid:" is 22 long, and 36 more for
    // the id give 58; a closing colon adds one, as in 42 against 43. On failure it stops after the
    // last whole part: 16 when "Session:Console!" was accepted but the rest was not, 0 when not
    // even the first part was.
    struct Case {
        std::wstring name;
        HRESULT expected;
        ULONG eaten;
        const wchar_t* display;  // canonical form, for the ones that parse
    } cases[] = {
        {L"Session:Console!clsid:" + id, S_OK, 58, L"Session:Console!clsid:"},
        {L"Session:0!clsid:" + id, S_OK, 52, L"Session:0!clsid:"},
        {L"clsid:" + id, S_OK, 42, L"clsid:"},
        {L"CLSID:" + id + L":", S_OK, 43, L"clsid:"},
        {L"session:console!clsid:" + id, S_OK, 58, L"Session:Console!clsid:"},
        {L"Session:Console!clsid:{" + id + L"}", MK_E_SYNTAX, 16, nullptr},
        {L"Session:Console!progid:Some.Thing", MK_E_SYNTAX, 16, nullptr},
        {L"Session:Console!clsid:" + id.substr(0, 35), MK_E_SYNTAX, 16, nullptr},
        {L"Session:Console!clsid:" + id + L"!Item", MK_E_SYNTAX, 16, nullptr},
        {L"Session:7!clsid:" + id, MK_E_SYNTAX, 0, nullptr},
        {L"Session:Console" + id, MK_E_SYNTAX, 0, nullptr},
        {L"C:\\some\\file.txt", MK_E_SYNTAX, 0, nullptr},
        {L"", MK_E_SYNTAX, 0, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(platform::to_utf8(c.name));
        // 99 matches no row, so a failing parse that left eaten untouched would be noticed.
        ULONG eaten = 99;
        ComPtr<IMoniker> moniker;
        EXPECT_EQ(MkParseDisplayName(ctx.Get(), c.name.c_str(), &eaten, &moniker), c.expected);
        EXPECT_EQ(eaten, c.eaten);
        if (!c.display) {
            EXPECT_EQ(moniker.Get(), nullptr);
            continue;
        }
        ASSERT_TRUE(moniker);
        LPOLESTR display = nullptr;
        ASSERT_EQ(moniker->GetDisplayName(ctx.Get(), nullptr, &display), S_OK);
        // The display name is put into canonical form whatever the input looked like: prefix in
        // fixed case, the id in upper case without braces, and a closing colon even where the
        // input had none.
        EXPECT_EQ(std::wstring(display), c.display + guid_text(CLSID_ComTestValue).substr(1, 36) + L":");
        CoTaskMemFree(display);
    }
    IBindCtx* none = reinterpret_cast<IBindCtx*>(1);
    EXPECT_EQ(CreateBindCtx(1, &none), E_INVALIDARG);
    EXPECT_EQ(none, nullptr);
}

TEST_F(ComTest, SessionMonikerBindsToTheClassObject) {
    ComPtr<IClassFactory> local = platform::ClassFactory<LocalValue>::make();
    DWORD cookie = 0;
    ASSERT_EQ(CoRegisterClassObject(CLSID_Nowhere, local.Get(), CLSCTX_INPROC_SERVER, REGCLS_MULTIPLEUSE, &cookie),
              S_OK);
    register_inproc(CLSID_ComTestValue, built_library("ComTestServer.so"));

    // Parses a name for the class and binds the moniker to its class object.
    // ReleaseAndGetAddressOf drops what the caller's pointer held before the call writes to it, so
    // one factory variable can serve several binds without leaking. If parsing fails, that pointer
    // is left as it was.
    auto bind = [](const GUID& clsid, ComPtr<IClassFactory>* factory) {
        ComPtr<IBindCtx> ctx;
        EXPECT_EQ(CreateBindCtx(0, &ctx), S_OK);
        std::wstring name = L"Session:Console!clsid:" + guid_text(clsid).substr(1, 36);
        ULONG eaten = 0;
        ComPtr<IMoniker> moniker;
        HRESULT hr = MkParseDisplayName(ctx.Get(), name.c_str(), &eaten, &moniker);
        if (FAILED(hr)) return hr;
        return moniker->BindToObject(ctx.Get(), nullptr, IID_IClassFactory,
                                     reinterpret_cast<void**>(factory->ReleaseAndGetAddressOf()));
    };
    ComPtr<IClassFactory> factory;
    // The moniker follows the same route as CoGetClassObject: a class object registered by the
    // process is handed back as its own pointer, and the bind further down for the registered
    // library loads it from the registry.
    ASSERT_EQ(bind(CLSID_Nowhere, &factory), S_OK);
    EXPECT_EQ(factory.Get(), local.Get());

    ASSERT_EQ(bind(CLSID_ComTestValue, &factory), S_OK);
    ComPtr<ITestValue> value;
    ASSERT_EQ(factory->CreateInstance(nullptr, IID_PPV_ARGS(&value)), S_OK);
    EXPECT_EQ(origin_of(value.Get()), 0);

    // CLSID_Nowhere is in no registry key, so once its class object is revoked nothing can answer.
    // The failed bind also leaves the output null, although factory held the library's class
    // object before.
    EXPECT_EQ(CoRevokeClassObject(cookie), S_OK);
    EXPECT_EQ(bind(CLSID_Nowhere, &factory), REGDB_E_CLASSNOTREG);
    EXPECT_EQ(factory.Get(), nullptr);
}

// ---- the object helpers -----------------------------------------------------------

class DualValue final : public ComObject<DualValue, ITestDual, ITestValue> {
public:
    HRESULT STDMETHODCALLTYPE GetTypeInfoCount(UINT* n) override {
        *n = 0;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE Invoke(DISPID, REFIID, LCID, WORD, DISPPARAMS*, VARIANT*, EXCEPINFO*, UINT*) override {
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE Twice(LONG in, LONG* out) override {
        *out = 2 * in;
        return S_OK;
    }
    // Discards the value, and GetValue answers 3 regardless. The tests of this class look at
    // interface identity and reference counts, not at stored state.
    HRESULT STDMETHODCALLTYPE SetValue(LONG) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE GetValue(LONG* v) override {
        *v = 3;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE Origin(LONG* o) override {
        *o = 7;
        return S_OK;
    }
};

TEST(ComObjectHelper, QueryInterfaceKeepsTheComRules) {
    // The module lock count is shared by the whole process, so the test compares with the value it
    // finds. Each live helper object adds one; this is the count a library can consult before it
    // agrees to unload.
    long locks_before = platform::ModuleLock::count();
    ComPtr<DualValue> object = DualValue::make();
    ASSERT_TRUE(object);
    EXPECT_EQ(platform::ModuleLock::count(), locks_before + 1);
    EXPECT_EQ(ref_count(object->identity()), 1u);

    ComPtr<ITestDual> dual;
    ComPtr<ITestValue> value;
    ComPtr<IDispatch> dispatch;
    ASSERT_EQ(object->QueryInterface(IID_PPV_ARGS(&dual)), S_OK);
    ASSERT_EQ(dual.As(&value), S_OK);
    ASSERT_EQ(value.As(&dispatch), S_OK);  // through ITestDual's base
    EXPECT_EQ(static_cast<void*>(dispatch.Get()), static_cast<void*>(dual.Get()));
    // One reference from make and one from each of the three queries: 1 + 3 = 4. A query that
    // failed to add its reference would show here, before the releases below could destroy the
    // object too early.
    EXPECT_EQ(ref_count(object->identity()), 4u);

    // One identity whichever interface is asked.
    ComPtr<IUnknown> from_dual, from_value;
    ASSERT_EQ(dual->QueryInterface(IID_PPV_ARGS(&from_dual)), S_OK);
    ASSERT_EQ(value->QueryInterface(IID_PPV_ARGS(&from_value)), S_OK);
    // Clients may compare IUnknown pointers to decide whether two interfaces belong to one object,
    // so both routes must yield the same address even though dual and value point at different
    // bases.
    EXPECT_EQ(from_dual.Get(), from_value.Get());
    EXPECT_EQ(from_dual.Get(), object->identity());

    // Symmetric and transitive: back to what we started from.
    ComPtr<ITestDual> again;
    ASSERT_EQ(value.As(&again), S_OK);
    EXPECT_EQ(again.Get(), dual.Get());

    // An unsupported interface clears the output, and a null output pointer is reported with
    // E_POINTER before anything is written.
    void* nothing = reinterpret_cast<void*>(1);
    EXPECT_EQ(dual->QueryInterface(IID_IComTestEvents, &nothing), E_NOINTERFACE);
    EXPECT_EQ(nothing, nullptr);
    EXPECT_EQ(dual->QueryInterface(IID_IComTestEvents, nullptr), E_POINTER);
    LONG twice = 0;
    EXPECT_EQ(dual->Twice(21, &twice), S_OK);
    EXPECT_EQ(twice, 42);

    again.Reset();
    from_dual.Reset();
    from_value.Reset();
    dispatch.Reset();
    value.Reset();
    dual.Reset();
    // The original reference from make is the one left, so the queries and releases balanced.
    // Dropping it destroys the object, and the module lock returns to its starting value.
    EXPECT_EQ(ref_count(object->identity()), 1u);
    object.Reset();
    EXPECT_EQ(platform::ModuleLock::count(), locks_before);
}

TEST(ComObjectHelper, ComPtrOwnsExactlyOneReference) {
    ComPtr<LocalValue> owner = LocalValue::make();
    // A borrowed pointer with no reference of its own. It can be used for counting as long as
    // owner lives.
    IUnknown* raw = owner->identity();
    {
        // Wrapping a raw pointer adds a reference, making 2. Moving hands that one over and
        // empties the source, so the count stays at 2; assigning a copy makes it 3.
        ComPtr<IUnknown> copy(raw);
        EXPECT_EQ(ref_count(raw), 2u);
        ComPtr<IUnknown> moved(std::move(copy));
        EXPECT_EQ(copy.Get(), nullptr);
        EXPECT_EQ(ref_count(raw), 2u);
        ComPtr<IUnknown> assigned;
        assigned = moved;
        EXPECT_EQ(ref_count(raw), 3u);
        // Detach gives up the pointer without releasing it, and Attach takes one over without
        // adding a reference, so the count stays at 3 through both. Attaching a borrowed pointer
        // would instead lead to one Release too many.
        IUnknown* detached = assigned.Detach();
        EXPECT_EQ(ref_count(raw), 3u);
        ComPtr<IUnknown> attached;
        attached.Attach(detached);
        EXPECT_EQ(ref_count(raw), 3u);
        IUnknown* out = nullptr;
        // CopyTo hands out a new reference, bringing the count to 4, and the caller must release
        // it.
        EXPECT_EQ(attached.CopyTo(&out), S_OK);
        EXPECT_EQ(ref_count(raw), 4u);
        out->Release();
        ComPtr<IComTestEvents> wrong;
        EXPECT_EQ(attached.As(&wrong), E_NOINTERFACE);
        EXPECT_FALSE(wrong);
    }
    // At the end of the scope moved and attached each release one reference, taking 3 down to 1.
    // The emptied pointers and the failed query release nothing.
    EXPECT_EQ(ref_count(raw), 1u);
}

}  // namespace
