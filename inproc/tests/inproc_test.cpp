// The in-process HAL against a scripted HAL server registered in the test's
// own process: its argument checks, the routing of control codes, binding,
// the lock flag, unloading and registration.
#include <KirnHAL.h>
#include <KirnHALClasses.h>
#include <KirnModule.h>

#include <platform/comhelpers.h>
#include <platform/modules.h>
#include <platform/registry.h>
#include <platform/threads.h>
#include <platform/utf.h>

#include "../../platform/tests/test_root.h"

#include <gtest/gtest.h>

#include <kirnactivity/ActivityStatus.h>
#include <kirnraster/registration.h>

#include <KirnRaster.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

namespace {

using platform::ComPtr;

// {6E1F0F0A-3C55-4E0B-9E0D-6B8E2A1C4D01} and {...02}: scripted servers.
DEFINE_GUID(kFakeServer, 0x6E1F0F0A, 0x3C55, 0x4E0B, 0x9E, 0x0D, 0x6B, 0x8E, 0x2A, 0x1C, 0x4D, 0x01);
DEFINE_GUID(kOtherServer, 0x6E1F0F0A, 0x3C55, 0x4E0B, 0x9E, 0x0D, 0x6B, 0x8E, 0x2A, 0x1C, 0x4D, 0x02);
// The text forms must match the two GUIDs above digit for digit. Registration uses the binary ids
// and connect() sends the text, so a mismatch would make a connect fail with an unregistered
// class.
const wchar_t kFakeServerText[] = L"{6E1F0F0A-3C55-4E0B-9E0D-6B8E2A1C4D01}";
const wchar_t kOtherServerText[] = L"{6E1F0F0A-3C55-4E0B-9E0D-6B8E2A1C4D02}";

// One record shape serves the four methods of the scripted server, so the meaning of code depends
// on method: the control code for Control, the process id for LockScanner, the session level for
// Read. in_value carries the lock timeout, or the number Control received in a VT_UI4 VARIANT.
struct Call {
    std::wstring method;
    LONG code = 0;
    std::wstring text;
    VARTYPE in_type = VT_EMPTY;
    ULONG in_value = 0;
};

// What the scripted server saw, shared by every instance the test makes.
struct Script {
    std::vector<Call> calls;
    int created = 0;
    HRESULT control_result = S_OK;
    HRESULT lock_result = S_OK;
    HRESULT read_result = S_OK;
    std::wstring control_text;  // answered in strXMLOut when not empty
    // Runs inside Read with the two buffer names, as the server writes them.
    std::function<void(const std::wstring& raster, const std::wstring& meta)> on_read;
};
// Global because the class factory creates FakeHAL without arguments, which leaves a test no other
// way to reach the instance the in-process HAL binds to. SetUp replaces it before each test.
Script g_script;

// The scripted server records a call and then answers from g_script, so a test sets the results
// first and inspects calls afterwards. An empty calls list therefore proves that the in-process
// HAL answered by itself.
class FakeHAL final : public platform::ComObject<FakeHAL, platform::WithoutTypeInfo<IKirnHAL>> {
public:
    FakeHAL() { ++g_script.created; }
    HRESULT STDMETHODCALLTYPE LockScanner(LONG lPID, LONG* lpStatus, DWORD dwTimeout) override {
        g_script.calls.push_back({L"LockScanner", lPID, L"", VT_EMPTY, dwTimeout});
        if (lpStatus) *lpStatus = 0;
        return g_script.lock_result;
    }
    HRESULT STDMETHODCALLTYPE UnlockScanner(LONG* lpStatus) override {
        g_script.calls.push_back({L"UnlockScanner", 0, L""});
        if (lpStatus) *lpStatus = 0;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE Control(LONG lCC, BSTR in, BSTR* out, VARIANT* bufIn, VARIANT* bufOut) override {
        Call c{L"Control", lCC, in ? in : L""};
        // The value is read from ulVal only when the type says VT_UI4, because a VARIANT's value
        // is a union. Other types leave in_value at 0.
        if (bufIn) {
            c.in_type = bufIn->vt;
            if (bufIn->vt == VT_UI4) c.in_value = bufIn->ulVal;
        }
        g_script.calls.push_back(c);
        // The string passes to the caller, which must free it. With no scripted text *out is left
        // alone, so the caller's own initial null survives.
        if (out && !g_script.control_text.empty()) *out = SysAllocString(g_script.control_text.c_str());
        // The number appears only if the caller typed its VARIANT as VT_I4 beforehand, which shows
        // that the type travels to the server and the value travels back.
        if (bufOut && bufOut->vt == VT_I4) bufOut->lVal = 77;
        return g_script.control_result;
    }
    HRESULT STDMETHODCALLTYPE Read(BSTR raster, BSTR meta, LONG level) override {
        // The two names share one field, split by a bar: "Raster" and "None" become "Raster|None".
        // A null name is recorded as empty, and meta_name() relies on this layout.
        g_script.calls.push_back({L"Read", level, std::wstring(raster ? raster : L"") + L"|" + (meta ? meta : L"")});
        // The callback runs while Produce is waiting in raw_Read, after the old metadata header
        // has been zeroed and before CopyMetaData looks at the buffer. Writing there takes the
        // place of a server delivering a page.
        if (g_script.on_read) g_script.on_read(raster ? raster : L"", meta ? meta : L"");
        return g_script.read_result;
    }
};

// SetUp loads the library and takes its class factory straight from the DLL export, so the
// in-process HAL itself needs no registration. The two scripted servers are registered with COM,
// because binding creates them by class id. Derived fixtures add their own pointers and must drop
// them before this TearDown runs.
class InProcHAL : public RootedTest {
protected:
    void SetUp() override {
        RootedTest::SetUp();
        // Besides clearing the counters, this drops any on_read callback from the test before,
        // whose captured references would point at locals that no longer exist.
        g_script = Script{};
        // S_FALSE would mean that COM was already initialised on this thread, so asking for
        // exactly S_OK also catches an earlier test that did not balance its initialisation.
        ASSERT_EQ(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED), S_OK);
        library_ = LoadLibraryW(L"PX4820IP.dll");
        ASSERT_NE(library_, nullptr);
        get_class_ = reinterpret_cast<GetClassFn>(GetProcAddress(library_, "DllGetClassObject"));
        can_unload_ = reinterpret_cast<CanUnloadFn>(GetProcAddress(library_, "DllCanUnloadNow"));
        ASSERT_TRUE(get_class_ && can_unload_);
        auto factory = platform::ClassFactory<FakeHAL>::make();
        ASSERT_EQ(CoRegisterClassObject(kFakeServer, factory.Get(), CLSCTX_LOCAL_SERVER, REGCLS_MULTIPLEUSE,
                                        &cookies_[0]),
                  S_OK);
        // Both class ids produce the same FakeHAL type and share one script. g_script.created
        // therefore counts instances of either, and a rebinding to the second server would show as
        // a count of 2.
        auto other = platform::ClassFactory<FakeHAL>::make();
        ASSERT_EQ(CoRegisterClassObject(kOtherServer, other.Get(), CLSCTX_LOCAL_SERVER, REGCLS_MULTIPLEUSE,
                                        &cookies_[1]),
                  S_OK);
        hal_ = make();
        ASSERT_TRUE(hal_);
    }
    void TearDown() override {
        // The object has to go before the library is asked whether it can unload, since a live
        // object makes it answer S_FALSE and the library would stay loaded into the next test.
        hal_.Reset();
        for (DWORD c : cookies_) CoRevokeClassObject(c);
        // As the COM runtime does: a library is unloaded only once it says
        // it can be (its diagnostics listener stops then).
        if (library_ && can_unload_() == S_OK) FreeLibrary(library_);
        CoUninitialize();
        RootedTest::TearDown();
    }
    ComPtr<IKirnHAL> make() {
        ComPtr<IClassFactory> factory;
        // EXPECT is used because a gtest ASSERT cannot return from a function that yields a value.
        // On failure the result is a null pointer, which SetUp checks.
        EXPECT_EQ(get_class_(CLSID_KirnHALPX4820InProc, IID_PPV_ARGS(&factory)),
                  S_OK);
        ComPtr<IKirnHAL> hal;
        if (factory) factory->CreateInstance(nullptr, IID_PPV_ARGS(&hal));
        return hal;
    }
    // Control with the out text freed and the out VARIANT of the caller's type.
    HRESULT control(LONG code, const wchar_t* in, std::wstring* out = nullptr, VARTYPE out_type = VT_EMPTY) {
        // A null argument stays a null BSTR, so tests can tell a request with no text from one
        // with empty text.
        BSTR text = in ? SysAllocString(in) : nullptr;
        BSTR answer = nullptr;
        VARIANT vin, vout;
        VariantInit(&vin);
        VariantInit(&vout);
        vout.vt = out_type;
        HRESULT hr = hal_->Control(code, text, &answer, &vin, &vout);
        if (out) *out = answer ? answer : L"";
        SysFreeString(answer);
        SysFreeString(text);
        return hr;
    }
    HRESULT connect(const std::wstring& clsid_text) {
        // The line breaks and the tab around the id are deliberate: the connect must find the
        // class id in spite of surrounding white space, and must forward the text with that white
        // space intact.
        std::wstring request = L"<HAL_CLSID>\r\n\t" + clsid_text + L"\r\n</HAL_CLSID>";
        return control(KIRNHAL_CC_CONNECT, request.c_str());
    }

    using GetClassFn = HRESULT(STDAPICALLTYPE*)(REFCLSID, REFIID, void**);
    using CanUnloadFn = HRESULT(STDAPICALLTYPE*)();
    HMODULE library_ = nullptr;
    GetClassFn get_class_ = nullptr;
    CanUnloadFn can_unload_ = nullptr;
    DWORD cookies_[2] = {};
    ComPtr<IKirnHAL> hal_;
};

TEST_F(InProcHAL, AnswersTheScannerListItselfBoundOrNot) {
    std::wstring list;
    ASSERT_EQ(control(KIRNHAL_CC_GET_SCANNERS, nullptr, &list), S_OK);
    // The list is a single line in which 31 spaces precede each HALGUID element and the closing
    // tag. The comparison is exact, so a change in spacing counts as a change in the answer.
    const std::wstring pad(31, L' ');
    std::wstring expected = L"<HALIDList ScannerModel=\"PX4820\">";
    for (int i = 0; i < 10; ++i) {
        expected += pad + L"<HALGUID ID=\"" + std::to_wstring(i) + L"\">" + kKirnHALClasses[i].clsid + L"</HALGUID>";
    }
    expected += pad + L"</HALIDList>";
    EXPECT_EQ(list, expected);
    ASSERT_EQ(connect(kFakeServerText), S_OK);
    // The connect has itself reached the server, so its records are removed first. What is left
    // after the second request shows whether the list was still answered locally.
    g_script.calls.clear();
    ASSERT_EQ(control(KIRNHAL_CC_GET_SCANNERS, nullptr, &list), S_OK);
    EXPECT_EQ(list, expected);
    EXPECT_TRUE(g_script.calls.empty());
}

TEST_F(InProcHAL, RoutesEachCodeByTheTable) {
    struct Case {
        LONG code;
        HRESULT unbound;
        bool forwarded_when_bound;
        HRESULT bound;
    };
    const Case cases[] = {
        {KIRNHAL_CC_STATUS, E_NOTIMPL, true, S_OK},
        {KIRNHAL_CC_GET_CURRENT, E_NOTIMPL, true, S_OK},
        {KIRNHAL_CC_DISCONNECT, E_NOTIMPL, true, S_OK},
        {KIRNHAL_CC_ENABLE_BUTTON_THREAD, E_NOTIMPL, true, S_OK},
        {KIRNHAL_CC_SET_PROCESS_ID, E_NOTIMPL, false, E_NOTIMPL},
        {36, E_NOTIMPL, false, E_NOTIMPL},
        {255, E_NOTIMPL, false, E_NOTIMPL},
        {static_cast<LONG>(0x80000007u), E_FAIL, true, S_OK},
        {static_cast<LONG>(0xC0000007u), E_NOTIMPL, false, E_NOTIMPL},
        {0x00123405, E_NOTIMPL, true, S_OK},  // value and flags ride along
    };
    // The first pass runs with no server bound. The codes give their local refusals, and the count
    // below shows that none of them creates a server as a side effect.
    for (const Case& c : cases) EXPECT_EQ(control(c.code, L"<x/>"), c.unbound) << std::hex << c.code;
    EXPECT_EQ(g_script.created, 0);
    ASSERT_EQ(connect(kFakeServerText), S_OK);
    // The order of the rows matters here. KIRNHAL_CC_DISCONNECT is third, and the forwarded codes
    // after it still reach the server, so a disconnect is passed on without dropping the binding.
    for (const Case& c : cases) {
        g_script.calls.clear();
        EXPECT_EQ(control(c.code, L"<x/>"), c.bound) << std::hex << c.code;
        ASSERT_EQ(g_script.calls.size(), c.forwarded_when_bound ? 1u : 0u) << std::hex << c.code;
        if (c.forwarded_when_bound) {
            // The code must arrive unchanged, high bits included: 0x00123405 is expected as
            // 0x00123405, not reduced to the part that chose the route.
            EXPECT_EQ(g_script.calls[0].code, c.code);
            EXPECT_EQ(g_script.calls[0].text, L"<x/>");
        }
    }
}

TEST_F(InProcHAL, ControlRefusesMissingOutArgumentsBeforeRouting) {
    BSTR out = nullptr;
    VARIANT v;
    VariantInit(&v);
    // The scanner list is a request that succeeds even when unbound, so E_FAIL can come only from
    // the argument check. The three calls leave out the text pointer, the input VARIANT and the
    // output VARIANT in turn.
    EXPECT_EQ(hal_->Control(KIRNHAL_CC_GET_SCANNERS, nullptr, nullptr, &v, &v), E_FAIL);
    EXPECT_EQ(hal_->Control(KIRNHAL_CC_GET_SCANNERS, nullptr, &out, nullptr, &v), E_FAIL);
    EXPECT_EQ(hal_->Control(KIRNHAL_CC_GET_SCANNERS, nullptr, &out, &v, nullptr), E_FAIL);
    EXPECT_EQ(out, nullptr);
}

TEST_F(InProcHAL, BindsToTheNamedClassSendsItsProcessIdAndForwardsTheConnect) {
    ASSERT_EQ(connect(kFakeServerText), S_OK);
    EXPECT_EQ(g_script.created, 1);
    ASSERT_EQ(g_script.calls.size(), 2u);
    // The process id must come first, as a VT_UI4 value made by the binding itself, followed by
    // the caller's connect request. A client that sends KIRNHAL_CC_SET_PROCESS_ID on its own is
    // refused, as the routing test shows.
    EXPECT_EQ(g_script.calls[0].code, KIRNHAL_CC_SET_PROCESS_ID);
    EXPECT_EQ(g_script.calls[0].in_type, VT_UI4);
    EXPECT_EQ(g_script.calls[0].in_value, GetCurrentProcessId());
    EXPECT_EQ(g_script.calls[1].code, KIRNHAL_CC_CONNECT);
    EXPECT_EQ(g_script.calls[1].text, std::wstring(L"<HAL_CLSID>\r\n\t") + kFakeServerText + L"\r\n</HAL_CLSID>");

    // A second connect naming another class keeps the first server.
    g_script.calls.clear();
    ASSERT_EQ(connect(kOtherServerText), S_OK);
    EXPECT_EQ(g_script.created, 1);
    // One call rather than two: the process id is sent when a server is created, not with each
    // connect.
    ASSERT_EQ(g_script.calls.size(), 1u);
    EXPECT_EQ(g_script.calls[0].code, KIRNHAL_CC_CONNECT);
}

TEST_F(InProcHAL, ConnectRequestsWithoutAClassIdCreateNothing) {
    // The element must hold one complete class id in braces. A shortened id, an id without braces,
    // a class name in words and an id with a trailing character are refused before any server is
    // created.
    const wchar_t* requests[] = {
        nullptr,
        L"not xml",
        L"<HAL_CLSID></HAL_CLSID>",
        L"<HAL_CLSID>{6E1F0F0A-3C55-4E0B-9E0D}</HAL_CLSID>",
        L"<HAL_CLSID>6E1F0F0A-3C55-4E0B-9E0D-6B8E2A1C4D01</HAL_CLSID>",
        L"<HAL_CLSID>KirnHALPX4820InProc.KirnHALPX4820InProc</HAL_CLSID>",
        L"<HAL_CLSID>{6E1F0F0A-3C55-4E0B-9E0D-6B8E2A1C4D01}x</HAL_CLSID>",
    };
    for (const wchar_t* r : requests) EXPECT_EQ(control(KIRNHAL_CC_CONNECT, r), E_FAIL) << (r ? "text" : "null");
    EXPECT_EQ(g_script.created, 0);
    // An unknown class is the creation's own failure.
    EXPECT_EQ(connect(L"{00000000-1111-2222-3333-444444444444}"), REGDB_E_CLASSNOTREG);
}

TEST_F(InProcHAL, ForwardedCallsReturnTheServersResultAndOutValues) {
    ASSERT_EQ(connect(kFakeServerText), S_OK);
    g_script.control_result = KIRNHAL_LLD_FAILED;
    g_script.control_text = L"<Result><ErrorCode>5</ErrorCode></Result>";
    std::wstring out;
    // A result other than S_OK must not cost the caller the out text, since that text can carry
    // the server's error details.
    EXPECT_EQ(control(KIRNHAL_CC_GET_CURRENT, nullptr, &out), KIRNHAL_LLD_FAILED);
    EXPECT_EQ(out, g_script.control_text);
    BSTR text = nullptr;
    VARIANT vin, vout;
    VariantInit(&vin);
    VariantInit(&vout);
    vout.vt = VT_I4;
    g_script.control_result = S_OK;
    EXPECT_EQ(hal_->Control(KIRNHAL_CC_POLL_SENSOR, nullptr, &text, &vin, &vout), S_OK);
    EXPECT_EQ(vout.lVal, 77);
    SysFreeString(text);
}

TEST_F(InProcHAL, LockUnlockAndReadCheckTheirArgumentsInOrder) {
    LONG status = -1;
    // A zero process id and a null status pointer are refused before the binding is looked at.
    // With good arguments the same unbound call reaches the next check and gives E_NOTIMPL.
    EXPECT_EQ(hal_->LockScanner(0, &status, 10), E_INVALIDARG);
    EXPECT_EQ(hal_->LockScanner(1, nullptr, 10), E_INVALIDARG);
    EXPECT_EQ(hal_->LockScanner(1, &status, 10), E_NOTIMPL);  // unbound
    EXPECT_EQ(hal_->UnlockScanner(nullptr), E_INVALIDARG);
    // The failed LockScanner calls above must not have set the lock flag, or this would not be
    // refused as unlocked.
    EXPECT_EQ(hal_->UnlockScanner(&status), E_FAIL);  // not locked
    BSTR name = SysAllocString(L"Raster");
    BSTR meta = SysAllocString(L"None");
    // The flag is checked ahead of the binding: with neither a lock nor a server, Read reports the
    // missing lock and not E_NOTIMPL.
    EXPECT_EQ(hal_->Read(name, meta, 3), KIRNHAL_E_UNLOCKED);

    ASSERT_EQ(connect(kFakeServerText), S_OK);
    EXPECT_EQ(hal_->Read(name, meta, 3), KIRNHAL_E_UNLOCKED);  // bound, still unlocked
    // The flag is set even when the server refuses the lock.
    g_script.lock_result = KIRNHAL_BUSY;
    EXPECT_EQ(hal_->LockScanner(1234, &status, 250), KIRNHAL_BUSY);
    EXPECT_EQ(status, 0);
    g_script.calls.clear();
    // These levels are refused locally although the flag is set, and the empty call list proves
    // that nothing was sent. Level 3 below passes the same check.
    for (LONG level : {0, 7, -1}) EXPECT_EQ(hal_->Read(name, meta, level), KIRNHAL_E_BAD_SESSION_LEVEL);
    EXPECT_TRUE(g_script.calls.empty());
    g_script.read_result = KIRNHAL_E_UNLOCKED;  // the server's own check
    EXPECT_EQ(hal_->Read(name, meta, 3), KIRNHAL_E_UNLOCKED);
    ASSERT_EQ(g_script.calls.size(), 1u);
    EXPECT_EQ(g_script.calls[0].text, L"Raster|None");
    EXPECT_EQ(g_script.calls[0].code, 3);

    g_script.lock_result = S_OK;
    g_script.calls.clear();
    // The flag is already set from the refused lock, yet the request goes to the server again. The
    // process id and the timeout must arrive in their own places, 1234 and 250.
    EXPECT_EQ(hal_->LockScanner(1234, &status, 250), S_OK);
    ASSERT_EQ(g_script.calls.size(), 1u);
    EXPECT_EQ(g_script.calls[0].code, 1234);
    EXPECT_EQ(g_script.calls[0].in_value, 250u);
    EXPECT_EQ(hal_->UnlockScanner(&status), S_OK);
    // The first unlock cleared the flag, so the second is refused and Read goes back to reporting
    // the missing lock.
    EXPECT_EQ(hal_->UnlockScanner(&status), E_FAIL);
    EXPECT_EQ(hal_->Read(name, meta, 3), KIRNHAL_E_UNLOCKED);
    SysFreeString(name);
    SysFreeString(meta);
}

TEST_F(InProcHAL, AnswersEveryInterfaceOfOneObject) {
    ComPtr<IKirnModule> module;
    ComPtr<IKirnMemMgr> memory;
    ComPtr<IKirnUIModule> ui;
    ComPtr<IDispatch> dispatch;
    ASSERT_EQ(hal_.As(&module), S_OK);
    ASSERT_EQ(hal_.As(&memory), S_OK);
    ASSERT_EQ(hal_.As(&ui), S_OK);
    ASSERT_EQ(hal_.As(&dispatch), S_OK);
    ComPtr<IUnknown> a, b;
    hal_.As(&a);
    module.As(&b);
    // COM identity rule: asking any interface of one object for IUnknown must give the same
    // pointer.
    EXPECT_EQ(a.Get(), b.Get());
    // Module control codes take the same road as IKirnHAL's.
    BSTR out = nullptr;
    VARIANT v;
    VariantInit(&v);
    EXPECT_EQ(module->Control(KIRNHAL_CC_GET_SCANNERS, nullptr, &out, &v, &v), S_OK);
    EXPECT_NE(out, nullptr);
    SysFreeString(out);
}

TEST_F(InProcHAL, NamesTheSettingsPluginBesideItself) {
    ComPtr<IKirnUIModule> ui;
    ASSERT_EQ(hal_.As(&ui), S_OK);
    EXPECT_EQ(ui->DLLPath(nullptr), E_FAIL);
    BSTR path = nullptr;
    ASSERT_EQ(ui->DLLPath(&path), S_OK);
    std::wstring p = path;
    SysFreeString(path);
    wchar_t self[1024];
    DWORD n = GetModuleFileNameW(library_, self, 1024);
    std::wstring folder(self, n);
    // Adding 1 keeps the trailing separator. With no separator at all, npos + 1 wraps to 0 and the
    // folder is empty, the same outcome as in raw_DLLPath.
    folder = folder.substr(0, folder.find_last_of(L"\\/") + 1);
    EXPECT_EQ(p, folder + L"PX4820Wz.dll");
}

TEST_F(InProcHAL, CanUnloadOnlyWhenNoObjectLives) {
    EXPECT_EQ(can_unload_(), S_FALSE);
    ComPtr<IKirnModule> module;
    hal_.As(&module);
    hal_.Reset();
    // The module pointer is another interface of the object hal_ held, so releasing hal_ alone
    // does not end the object.
    EXPECT_EQ(can_unload_(), S_FALSE);
    module.Reset();
    EXPECT_EQ(can_unload_(), S_OK);
}

TEST_F(InProcHAL, AnnouncesBuffersWithTheirNamesAndSizes) {
    ComPtr<IKirnMemMgr> memory;
    ASSERT_EQ(hal_.As(&memory), S_OK);
    // The ampersand is there to exercise the escaping: the name is placed inside XML text, where a
    // bare & would make the announcement malformed, so the server must see Raster&amp;1.
    BSTR name = SysAllocString(L"Raster&1");
    EXPECT_EQ(memory->CreateMMFile(name, 4096), E_NOTIMPL);  // unbound
    ASSERT_EQ(connect(kFakeServerText), S_OK);
    g_script.calls.clear();
    EXPECT_EQ(memory->CreateMMFile(name, 4096), S_OK);
    EXPECT_EQ(memory->ReleaseMMFile(name), S_OK);
    ASSERT_EQ(g_script.calls.size(), 2u);
    EXPECT_EQ(g_script.calls[0].code, KIRNHAL_CC_ALLOCATEVBUFF);
    EXPECT_EQ(g_script.calls[0].text,
              L"<Parameters><MMFName>Raster&amp;1</MMFName><ReqSize>4096</ReqSize></Parameters>");
    EXPECT_EQ(g_script.calls[1].code, KIRNHAL_CC_RELEASEVBUFF);
    EXPECT_EQ(g_script.calls[1].text, L"<Parameters><MMFName>Raster&amp;1</MMFName></Parameters>");
    SysFreeString(name);
}

TEST_F(InProcHAL, ConfigureRefusesAPrecursorOrNoSettings) {
    ComPtr<IKirnModule> module;
    ASSERT_EQ(hal_.As(&module), S_OK);
    BSTR settings = SysAllocString(L"<ScannerSettings/>");
    // The settings are valid here, so the refusal can only be due to the precursor. The next call
    // reverses that, with no precursor and no settings.
    EXPECT_EQ(module->Configure(1, module.Get(), nullptr, nullptr, settings), E_INVALIDARG);
    EXPECT_EQ(module->Configure(1, nullptr, nullptr, nullptr, nullptr), E_INVALIDARG);
    SysFreeString(settings);
    // A payload that is not a raster block pool.
    EXPECT_EQ(module->Produce(nullptr), E_INVALIDARG);
    // A real COM object that does not offer IKirnRasterBlocks must be refused in the same way as a
    // null payload.
    EXPECT_EQ(module->Produce(module.Get()), E_INVALIDARG);
}

// ---- the pipeline source ---------------------------------------------------

struct MetaHeader {
    // The field order and the 64-bit widths must match MetaBufferHeader, because the struct is
    // copied byte for byte to the start of the buffer. Five fields of 8 bytes make 40, which is
    // why the test offsets start at 40.
    uint64_t xml_offset, xml_bytes, data_offset, data_bytes, sides;
};

// Writes a metadata buffer by name the way the server does.
void write_meta(const std::wstring& name, const MetaHeader& h, const std::wstring& xml,
                const std::vector<BYTE>& background) {
    ComPtr<IKirnVBuffer> buffer;
    ASSERT_EQ(CoCreateInstance(CLSID_KirnVBuffer, nullptr, CLSCTX_ALL, IID_PPV_ARGS(&buffer)), S_OK);
    BSTR b = SysAllocString(name.c_str());
    // Open attaches to the buffer that Configure created under this name, so what is written here
    // is what CopyMetaData maps later.
    ASSERT_EQ(buffer->Open(b), S_OK);
    SysFreeString(b);
    LONGLONG size = 0;
    buffer->get_Size(&size);
    BYTE* view = nullptr;
    ASSERT_EQ(buffer->Map(0, size, &view), S_OK);
    // The header goes in as given, even when its offsets are wrong. The two checks below guard
    // this helper's own copies, so text at 0x200000 is skipped while the bad header still reaches
    // the code under test.
    memcpy(view, &h, sizeof h);
    std::vector<uint8_t> text = platform::to_utf16le_bytes(xml);
    // Two zero bytes form the UTF-16 terminator. They are written whether or not xml_bytes counts
    // them.
    text.push_back(0);
    text.push_back(0);
    if (h.xml_offset + text.size() <= uint64_t(size)) memcpy(view + h.xml_offset, text.data(), text.size());
    if (!background.empty() && h.data_offset + background.size() <= uint64_t(size)) {
        memcpy(view + h.data_offset, background.data(), background.size());
    }
    buffer->Unmap(view);
}

// Each test starts with a bound server, the lock flag set and an empty call list, but with
// Configure not yet called. The metadata buffer and the activity status are thus absent until a
// test calls configure().
class InProcSource : public InProcHAL {
protected:
    void SetUp() override {
        InProcHAL::SetUp();
        ASSERT_EQ(kirnraster::RegisterRasterClasses(), S_OK);
        // module_ is a second interface of the object behind hal_, so the binding and the lock
        // made through hal_ also apply to Produce.
        ASSERT_EQ(hal_.As(&module_), S_OK);
        ASSERT_EQ(CoCreateInstance(CLSID_KirnRasterBlocks, nullptr, CLSCTX_ALL, IID_PPV_ARGS(&pool_)), S_OK);
        ASSERT_EQ(pool_->Allocate(4096, 2), S_OK);
        ASSERT_EQ(pool_.As(&descriptor_), S_OK);
        status_ = kirnactivity::ActivityStatus::make();
        ASSERT_EQ(connect(kFakeServerText), S_OK);
        LONG lock_status = 0;
        // Without the lock, raw_Read would refuse each page with KIRNHAL_E_UNLOCKED before the
        // scripted server saw it.
        ASSERT_EQ(hal_->LockScanner(static_cast<LONG>(GetCurrentProcessId()), &lock_status, 100), S_OK);
        g_script.calls.clear();
    }
    void TearDown() override {
        descriptor_.Reset();
        pool_.Reset();
        // This reference keeps the in-process object alive, so it must go before the base TearDown
        // asks the library whether it can be unloaded.
        module_.Reset();
        status_.Reset();
        InProcHAL::TearDown();
    }
    HRESULT configure(const wchar_t* settings = L"<ScannerSettings/>") {
        BSTR s = SysAllocString(settings);
        HRESULT hr = module_->Configure(1, nullptr, hal_.Get(), static_cast<IKirnActivityStatus*>(status_.Get()), s);
        SysFreeString(s);
        return hr;
    }
    std::wstring metadata() {
        BSTR m = nullptr;
        descriptor_->get_MetaData(&m);
        // The marker separates metadata that was never set from metadata set to an empty string.
        // Produce before Configure leaves the first, a refused read the second.
        std::wstring out = m ? m : L"<null>";
        SysFreeString(m);
        return out;
    }
    std::vector<BYTE> background(bool front) {
        BYTE* data = nullptr;
        LONG size = 0;
        if (front) {
            pool_->get_FrontBackgroundData(&data);
            pool_->get_FrontBackgroundSize(&size);
        } else {
            pool_->get_BackBackgroundData(&data);
            pool_->get_BackBackgroundSize(&size);
        }
        // The bytes are copied at once, so a later Produce into the same pool cannot change a
        // result already taken. A null pointer gives an empty vector.
        return data ? std::vector<BYTE>(data, data + size) : std::vector<BYTE>();
    }
    std::wstring meta_name() {
        for (const Call& c : g_script.calls) {
            // The first recorded Read decides. A test that produces several pages and wants a
            // later name must clear the calls in between.
            if (c.method == L"Read") return c.text.substr(c.text.find(L'|') + 1);
        }
        return L"";
    }
    ComPtr<IKirnModule> module_;
    ComPtr<IKirnRasterBlocks> pool_;
    ComPtr<IKirnRasterDescriptor> descriptor_;
    ComPtr<kirnactivity::ActivityStatus> status_;
};

TEST_F(InProcSource, ConfigureSendsTheSettingsAndMakesTheMetadataBufferOnce) {
    g_script.control_result = KIRNHAL_LLD_FAILED;  // the server refuses the settings
    // The first Configure logs the server's refusal, goes on to create the metadata buffer and
    // returns S_OK for that step.
    EXPECT_EQ(configure(L"<ScannerSettings>a</ScannerSettings>"), S_OK);
    ASSERT_EQ(g_script.calls.size(), 1u);
    EXPECT_EQ(g_script.calls[0].code, KIRNHAL_CC_SET_CURRENT);
    EXPECT_EQ(g_script.calls[0].text, L"<ScannerSettings>a</ScannerSettings>");
    // Once the buffer exists, the server's answer is Configure's.
    EXPECT_EQ(configure(), KIRNHAL_LLD_FAILED);
    g_script.control_result = S_OK;
    EXPECT_EQ(configure(), S_OK);
}

TEST_F(InProcSource, ProduceBeforeConfigureReadsWithoutMetadata) {
    // With no metadata buffer, Produce passes the name "None" and skips CopyMetaData, so the
    // descriptor is never written. There is no activity status either, hence Read is the sole
    // call.
    EXPECT_EQ(module_->Produce(pool_.Get()), S_OK);
    ASSERT_EQ(g_script.calls.size(), 1u);
    EXPECT_EQ(g_script.calls[0].method, L"Read");
    EXPECT_EQ(g_script.calls[0].code, KIRN_BOUNDARY_PAGE);
    EXPECT_EQ(meta_name(), L"None");
    EXPECT_EQ(metadata(), L"<null>");
}

TEST_F(InProcSource, MovesTheServersDocumentAndBackgroundOntoThePool) {
    ASSERT_EQ(configure(), S_OK);
    const std::wstring xml = L"<Operation><Result><Address><Page>1</Page></Address></Result></Operation>";
    struct Case {
        uint64_t sides;
        size_t bytes;
        size_t front, back;  // bytes handed to each side
    };
    // Two sides share the bytes by integer halves: 11 bytes give 5 and 5, and the last byte goes
    // to neither. A sides value of 5 matches no case, so no background is set, yet the document
    // still moves and Produce succeeds.
    const Case cases[] = {{2, 11, 5, 5}, {2, 12, 6, 6}, {0, 7, 7, 0}, {1, 7, 0, 7}, {5, 7, 0, 0}};
    for (const Case& c : cases) {
        std::vector<BYTE> bg(c.bytes);
        // Each byte is distinct and nonzero, so a wrong starting offset for the back side would
        // show in the comparison.
        for (size_t i = 0; i < bg.size(); ++i) bg[i] = BYTE(i + 1);
        g_script.on_read = [&](const std::wstring&, const std::wstring& meta) {
            // The byte count includes the terminator, at two bytes per character. The background
            // follows directly, at 40 plus that count.
            uint64_t xml_bytes = (xml.size() + 1) * 2;
            write_meta(meta, {40, xml_bytes, 40 + xml_bytes, c.bytes, c.sides}, xml, bg);
        };
        // The pool is reused by all the cases. Without this reset, the 6 back bytes of the second
        // case would still be there in the third, which expects none.
        pool_->SetFrontBackgroundData(nullptr, 0);
        pool_->SetBackBackgroundData(nullptr, 0);
        EXPECT_EQ(module_->Produce(pool_.Get()), S_OK);
        EXPECT_EQ(metadata(), xml);
        EXPECT_EQ(background(true), std::vector<BYTE>(bg.begin(), bg.begin() + c.front)) << c.sides;
        // With two sides the back data begins where the front half ends, at index 5 for 11 bytes.
        // With one side it begins at 0.
        size_t back_start = c.sides == 2 ? c.front : 0;
        EXPECT_EQ(background(false), std::vector<BYTE>(bg.begin() + back_start, bg.begin() + back_start + c.back))
            << c.sides;
    }
}

TEST_F(InProcSource, AHeaderPointingOutsideTheBufferIsRefusedWithoutTouchingIt) {
    ASSERT_EQ(configure(), S_OK);
    // The buffer holds 0x100000 bytes. In the second row, 40 plus the size would wrap round to 24
    // and look harmless, so header_fits compares the size with the room left after the offset. In
    // the third row 16 bytes are claimed where 2 remain.
    const MetaHeader bad[] = {
        {0x200000, 10, 40, 0, 2},            // text beyond the end
        {40, 0xFFFFFFFFFFFFFFF0ull, 40, 0, 2},  // a size that wraps
        {40, 4, 0x100000 - 2, 16, 2},        // background running off the end
        {40, 3, 43, 0, 2},                   // half a character
    };
    for (const MetaHeader& h : bad) {
        g_script.on_read = [&](const std::wstring&, const std::wstring& meta) { write_meta(meta, h, L"x", {}); };
        EXPECT_EQ(module_->Produce(pool_.Get()), E_UNEXPECTED);
    }
}

TEST_F(InProcSource, ARefusedReadHandsOnNoEarlierPagesMetadata) {
    ASSERT_EQ(configure(), S_OK);
    g_script.on_read = [&](const std::wstring&, const std::wstring& meta) {
        // Here the count leaves the terminator out: 8 characters are 16 bytes, and the background
        // at 56 overwrites the zeros written after the text. Reading must therefore stop at the
        // byte count when no terminator is found within it.
        write_meta(meta, {40, 16, 56, 2, 2}, L"<Page1/>", {9, 9});
    };
    ASSERT_EQ(module_->Produce(pool_.Get()), S_OK);
    EXPECT_EQ(metadata(), L"<Page1/>");
    LONG status = 0;
    ASSERT_EQ(hal_->UnlockScanner(&status), S_OK);
    g_script.on_read = nullptr;
    // raw_Read refuses before the server is called. Produce has already zeroed the header, so
    // CopyMetaData finds both sizes 0 and stores an empty document, and the read's own error is
    // still what comes back.
    EXPECT_EQ(module_->Produce(pool_.Get()), KIRNHAL_E_UNLOCKED);
    EXPECT_EQ(metadata(), L"");
}

TEST_F(InProcSource, ACancelStopsTheDeviceAndEndsTheSession) {
    ASSERT_EQ(configure(), S_OK);
    status_->set_cancelled(true);
    g_script.calls.clear();
    // The cancel state is looked at after the read, so a page is still requested. Then the cancel
    // code goes to the server, the pool is marked as the end of the session and E_ABORT replaces
    // the read's result.
    EXPECT_EQ(module_->Produce(pool_.Get()), E_ABORT);
    LONG level = 0;
    pool_->get_SessionBoundary(&level);
    EXPECT_EQ(level, KIRN_BOUNDARY_SESSION);
    int cancels = 0;
    for (const Call& c : g_script.calls) cancels += c.method == L"Control" && c.code == KIRNHAL_CC_CANCEL_OPERATION;
    EXPECT_EQ(cancels, 1);
    // A precursor handed to the source is refused, but the new owner is kept.
    auto other = kirnactivity::ActivityStatus::make();
    BSTR s = SysAllocString(L"<ScannerSettings/>");
    // Configure takes the activity status before it checks the precursor. If the checks came
    // first, status_ would stay in use, still cancelled, and the Produce below would return
    // E_ABORT.
    EXPECT_EQ(module_->Configure(1, module_.Get(), nullptr, static_cast<IKirnActivityStatus*>(other.Get()), s),
              E_INVALIDARG);
    SysFreeString(s);
    EXPECT_EQ(module_->Produce(pool_.Get()), S_OK);  // the new owner has not cancelled
}

}  // namespace

namespace {

// An outer object that aggregates the in-process HAL and answers its
// interfaces through the inner IUnknown.
struct Outer final : platform::ComObject<Outer, IPersist> {
    // IPersist is an interface the outer object implements itself. Asking for it through a HAL
    // pointer shows that the inner object passes queries outward.
    HRESULT STDMETHODCALLTYPE GetClassID(CLSID* id) override {
        if (id) *id = CLSID_NULL;
        return S_OK;
    }
    void* query_more(REFIID riid) {
        void* p = nullptr;
        // inner is null until the factory has filled it in, and null again after the test ends the
        // inner object, so a query at those times finds nothing more.
        if (inner && SUCCEEDED(inner->QueryInterface(riid, &p))) {
            // The inner object counted the reference on us; QueryInterface
            // counts it once more.
            Release();
            return p;
        }
        return nullptr;
    }
    ULONG refs() {
        // The added reference is released at once, leaving the count unchanged, and Release
        // reports the value to compare.
        AddRef();
        return Release();
    }
    IUnknown* inner = nullptr;
};

}  // namespace

TEST_F(InProcHAL, CanBeAggregatedAndThenAnswersAsItsOuterObject) {
    ComPtr<IClassFactory> factory;
    ASSERT_EQ(get_class_(CLSID_KirnHALPX4820InProc, IID_PPV_ARGS(&factory)), S_OK);
    ComPtr<Outer> outer = Outer::make();
    // Aggregated, only IUnknown may be asked for.
    void* p = reinterpret_cast<void*>(1);
    EXPECT_EQ(factory->CreateInstance(outer->identity(), IID_IKirnHAL, &p), CLASS_E_NOAGGREGATION);
    // p was set to a non-null value beforehand, so this proves that the factory clears the out
    // pointer when it refuses.
    EXPECT_EQ(p, nullptr);
    ASSERT_EQ(factory->CreateInstance(outer->identity(), IID_IUnknown, reinterpret_cast<void**>(&outer->inner)),
              S_OK);
    ASSERT_NE(outer->inner, nullptr);
    // Taken after the inner object exists, so any count its creation left on the outer object is
    // already part of the baseline.
    const ULONG base = outer->refs();
    {
        // Through the outer object: the HAL's interfaces, one identity, and
        // their references are the outer object's.
        ComPtr<IKirnHAL> hal;
        ASSERT_EQ(outer->QueryInterface(IID_PPV_ARGS(&hal)), S_OK);
        EXPECT_EQ(outer->refs(), base + 1);
        ComPtr<IUnknown> identity;
        ASSERT_EQ(hal->QueryInterface(IID_PPV_ARGS(&identity)), S_OK);
        EXPECT_EQ(identity.Get(), outer->identity());
        ComPtr<IPersist> persist;
        EXPECT_EQ(hal->QueryInterface(IID_PPV_ARGS(&persist)), S_OK);
        ComPtr<IKirnModule> module;
        EXPECT_EQ(hal->QueryInterface(IID_PPV_ARGS(&module)), S_OK);
        BSTR out = nullptr;
        VARIANT v;
        VariantInit(&v);
        EXPECT_EQ(hal->Control(KIRNHAL_CC_GET_SCANNERS, nullptr, &out, &v, &v), S_OK);
        EXPECT_NE(out, nullptr);
        SysFreeString(out);
    }
    // The pointers taken in the block have been released, so a difference here would mean a leaked
    // or doubled reference, most likely from the balancing Release in query_more.
    EXPECT_EQ(outer->refs(), base);
    // The outer object ends the inner one by releasing its IUnknown.
    hal_.Reset();
    EXPECT_EQ(can_unload_(), S_FALSE);
    outer->inner->Release();
    // Cleared straight after the release, so that a later query on the outer object cannot go
    // through a dead pointer.
    outer->inner = nullptr;
    factory.Reset();
    EXPECT_EQ(can_unload_(), S_OK);
}
