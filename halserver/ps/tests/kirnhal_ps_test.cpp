// IKirnHAL calls into another process keep every argument's Windows meaning:
// the fake server there records what it received and the client checks what
// came back.
#include <KirnHALps.h>

#include <platform/utf.h>
#include <platform/windows.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fake_hal.h"
#include "local_server.h"
#include "test_root.h"
#include "variant_text.h"

using platform::ComPtr;

namespace {

// Owns a VARIANT for one scope. The constructor makes it VT_EMPTY, so it can go straight into a
// call, and the destructor frees whatever string or array the call left in it. Copying is deleted
// because a VARIANT copies bit for bit, and two owners would then free the same pointer.
struct Variant {
    VARIANT v;
    Variant() { VariantInit(&v); }
    ~Variant() { VariantClear(&v); }
    Variant(const Variant&) = delete;
    Variant& operator=(const Variant&) = delete;
};

// The signed and unsigned 32-bit members share the same storage in the union, so passing VT_I4 as
// vt yields a valid signed value too. Give it 32-bit types only.
VARIANT make_ui4(ULONG value, VARTYPE vt = VT_UI4) {
    VARIANT v;
    VariantInit(&v);
    v.vt = vt;
    v.ulVal = value;
    return v;
}
VARIANT make_i8(LONGLONG value) {
    VARIANT v;
    VariantInit(&v);
    v.vt = VT_I8;
    v.llVal = value;
    return v;
}
// The caller owns the array and frees it with VariantClear. The type is 8192 + 17 = 8209, the
// number show() prints for it. The bytes are written straight through pvData, as nobody else holds
// the new one-dimensional array yet.
VARIANT make_bytes(std::initializer_list<BYTE> bytes) {
    VARIANT v;
    VariantInit(&v);
    v.vt = VT_ARRAY | VT_UI1;
    v.parray = SafeArrayCreateVector(VT_UI1, 0, ULONG(bytes.size()));
    BYTE* p = static_cast<BYTE*>(v.parray->pvData);
    for (BYTE b : bytes) *p++ = b;
    return v;
}
// Makes a BSTR that the caller must release with VariantClear; the plain VARIANT has no destructor
// to do it.
VARIANT make_bstr(const wchar_t* text) {
    VARIANT v;
    VariantInit(&v);
    v.vt = VT_BSTR;
    v.bstrVal = SysAllocString(text);
    return v;
}
VARIANT make_empty() {
    VARIANT v;
    VariantInit(&v);
    return v;
}

class KirnHALProxyStubTest : public RootedTest {
protected:
    // The order matters: the base class prepares the root before anything is registered, and both
    // the proxy and the server must be registered before the object is created, since the
    // interface pointer comes from another process. A failed ASSERT skips the test body, but
    // TearDown still runs.
    void SetUp() override {
        RootedTest::SetUp();
        ASSERT_EQ(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED), S_OK);
        ASSERT_EQ(KirnHALRegisterProxyStub(), S_OK);
        ASSERT_EQ(KirnHALRegisterProxyStub(), S_OK);  // once or twice, the same
        ASSERT_EQ(RegisterLocalServer(CLSID_FakeKirnHAL, FAKE_HAL_SERVER), ERROR_SUCCESS);
        ASSERT_EQ(hal_.CoCreateInstance(CLSID_FakeKirnHAL, nullptr, CLSCTX_LOCAL_SERVER), S_OK);
    }
    void TearDown() override {
        // The proxy must be released while COM is still initialised. Left to the member's
        // destructor, the release would come after CoUninitialize.
        hal_ = nullptr;
        CoUninitialize();
        RootedTest::TearDown();  // the server ends with its machine root
    }

    // What the server received with the call before this one.
    std::wstring last_call() {
        // Asks through Control itself, so each check made with it also depends on a returned BSTR
        // crossing the process boundary. EXPECT is used because ASSERT cannot stand in a function
        // that returns a value; if the call fails, the caller's comparison normally fails as well.
        BSTR out = nullptr;
        Variant in, buf;
        EXPECT_EQ(hal_->Control(kFakeLastCall, nullptr, &out, &in.v, &buf.v), S_OK);
        std::wstring s = out ? out : L"";
        SysFreeString(out);
        return s;
    }

    ComPtr<IKirnHAL> hal_;
};

TEST_F(KirnHALProxyStubTest, LockAndUnlockCarryTheStatusAndEveryAnswerUnchanged) {
    // The results include non-negative codes other than S_OK: 12 and 170 must come back as they
    // are and not be flattened to S_OK. The last two have the failure bit set.
    struct Case {
        DWORD timeout;  // the fake answers it as its result
        HRESULT result;
    } cases[] = {{0, S_OK}, {12, KIRNHAL_LLD_FAILED}, {170, KIRNHAL_BUSY}, {0xE0010001u, KIRNHAL_E_UNLOCKED},
                 {0x80004005u, E_FAIL}};
    for (const Case& c : cases) {
        LONG status = -1;
        EXPECT_EQ(hal_->LockScanner(4321, &status, c.timeout), c.result) << c.timeout;
        // The answer is the pid plus one, 4321 + 1. As status is reset to -1 for each case, the
        // value must come from this very call, and it is expected with the failure codes as well
        // as with the successes.
        EXPECT_EQ(status, 4322);
        // The server's status started at zero, not at the caller's -1.
        EXPECT_EQ(last_call(), L"Lock pid=4321 status=0 timeout=" + std::to_wstring(c.timeout));
    }
    // The record that follows shows pid=1 and a null status, so the refusal is the server's own
    // answer: the call did travel, with the null pointer intact.
    EXPECT_EQ(hal_->LockScanner(1, nullptr, 5), E_INVALIDARG);
    EXPECT_EQ(last_call(), L"Lock pid=1 status=<null> timeout=5");

    LONG status = -1;
    EXPECT_EQ(hal_->UnlockScanner(&status), KIRNHAL_BUSY);
    EXPECT_EQ(status, 0x55);
    EXPECT_EQ(last_call(), L"Unlock status=0");
    EXPECT_EQ(hal_->UnlockScanner(nullptr), E_INVALIDARG);
    EXPECT_EQ(last_call(), L"Unlock status=<null>");
}

TEST_F(KirnHALProxyStubTest, ControlCarriesEveryArgumentKindBothWays) {
    // Each row is checked on both sides of the call: seen_in and seen_bufs are what the server
    // received, bufout_after is what the caller holds afterwards. In the second row VT_UI4 (19)
    // goes out holding 0 and returns as 195948557 with its type kept. With the same code but an
    // empty VARIANT, the type stays 0 and show() prints no number.
    struct Case {
        const char* what;
        LONG cc;
        const wchar_t* in;  // nullptr: a NULL BSTR
        // Plain VARIANTs, because Variant cannot be copied into the table. The loop below owns
        // them and clears them, which is why the table is not const.
        VARIANT buf_in, buf_out;
        HRESULT result;
        const wchar_t* seen_in;
        const wchar_t* seen_bufs;
        const wchar_t* bufout_after;
    } cases[] = {
        {"text and a 32-bit value", 7, L"<Settings/>", make_ui4(19), make_ui4(5), S_OK, L"[<Settings/>]",
         L"bufin=vt=19:19 bufout=vt=19:5", L"vt=19:5"},
        {"NULL text, value kept with its type", kFakeSetValue, nullptr, make_empty(), make_ui4(0), S_OK, L"<null>",
         L"bufin=vt=0: bufout=vt=19:0", L"vt=19:195948557"},
        {"a signed value", kFakeSetValue, L"", make_empty(), make_ui4(0, VT_I4), S_OK, L"[]",
         L"bufin=vt=0: bufout=vt=3:0", L"vt=3:195948557"},
        {"an empty VARIANT stays empty", kFakeEmptyWithValue, L"x", make_empty(), make_ui4(9), S_OK, L"[x]",
         L"bufin=vt=0: bufout=vt=19:9", L"vt=0:"},
        {"an untyped value is lost as on Windows", kFakeSetValue, L"x", make_empty(), make_empty(), S_OK, L"[x]",
         L"bufin=vt=0: bufout=vt=0:", L"vt=0:"},
        {"64-bit value", 28, L"x", make_i8(-0x123456789LL), make_empty(), S_OK, L"[x]",
         L"bufin=vt=20:-4886718345 bufout=vt=0:", L"vt=0:"},
        {"byte arrays both ways", kFakeByteReply, L"0x00000001 0x00000000 0x00000003 ", make_bytes({1, 2, 250}),
         make_empty(), S_OK, L"[0x00000001 0x00000000 0x00000003 ]", L"bufin=vt=8209:3 bytes 1 2 250 bufout=vt=0:",
         L"vt=8209:3 bytes 250 2 1"},
        {"a wrongly typed VARIANT arrives as it is", 5, L"x", make_empty(), make_bstr(L"wrong"), S_OK, L"[x]",
         L"bufin=vt=0: bufout=vt=8:[wrong]", L"vt=8:[wrong]"},
        {"success code 12", kFakeLldFailed, L"x", make_empty(), make_empty(), KIRNHAL_LLD_FAILED, L"[x]",
         L"bufin=vt=0: bufout=vt=0:", L"vt=0:"},
        {"success code 170", kFakeBusy, L"x", make_empty(), make_empty(), KIRNHAL_BUSY, L"[x]",
         L"bufin=vt=0: bufout=vt=0:", L"vt=0:"},
        {"a failure code", kFakeUnlocked, L"x", make_empty(), make_ui4(3), KIRNHAL_E_UNLOCKED, L"[x]",
         L"bufin=vt=0: bufout=vt=19:3", L"vt=19:3"},
    };
    for (Case& c : cases) {
        // A null pointer and an empty string are different inputs here: the first is recorded as
        // <null>, while L"" becomes an allocated BSTR of length zero and is recorded as [].
        BSTR in = c.in ? SysAllocString(c.in) : nullptr;
        BSTR out = nullptr;
        EXPECT_EQ(hal_->Control(c.cc, in, &out, &c.buf_in, &c.buf_out), c.result) << c.what;
        // For these codes the server returns its record as the output text, so no last_call() is
        // needed. The first row gives "Control cc=7 in=[<Settings/>] out=<zeroed> bufin=vt=19:19
        // bufout=vt=19:5", and show() adds the outer brackets. The text is expected with the
        // failure code too.
        const std::wstring seen = L"Control cc=" + std::to_wstring(c.cc) + L" in=" + c.seen_in +
                                  L" out=<zeroed> " + c.seen_bufs;
        EXPECT_EQ(show(out), L"[" + seen + L"]") << c.what;
        EXPECT_EQ(show(&c.buf_out), c.bufout_after) << c.what;
        SysFreeString(in);
        SysFreeString(out);
        VariantClear(&c.buf_in);
        // This also frees what came back in the call, such as the reversed byte array.
        VariantClear(&c.buf_out);
    }
}

TEST_F(KirnHALProxyStubTest, ReturnedTextKeepsNullApartFromEmpty) {
    // The two literals differ in length, but std::pair deduces both as const wchar_t*, which gives
    // the list a single element type.
    for (auto [cc, expected] : {std::pair{kFakeNullText, L"<null>"}, std::pair{kFakeEmptyText, L"[]"}}) {
        BSTR out = SysAllocString(L"left by the caller");
        BSTR previous = out;
        Variant in, buf;
        EXPECT_EQ(hal_->Control(cc, nullptr, &out, &in.v, &buf.v), S_OK);
        EXPECT_EQ(show(out), expected);
        SysFreeString(out);
        SysFreeString(previous);  // an [out] argument: the caller's value is not freed for it
    }
}

// Code 7 succeeds in the Control test with all pointers present, so E_FAIL here comes from the
// missing ones. A failing call need not return text, so the record is fetched with last_call().
// The cases share in, buf and out, and later rows rely on these still being empty.
TEST_F(KirnHALProxyStubTest, NullPointersReachTheServerAsNull) {
    Variant in, buf;
    BSTR out = nullptr;
    struct Case {
        BSTR* out;
        VARIANT* buf_in;
        VARIANT* buf_out;
        const wchar_t* seen;
    } cases[] = {
        {nullptr, &in.v, &buf.v, L"out=<null> bufin=vt=0: bufout=vt=0:"},
        {&out, nullptr, &buf.v, L"out=<zeroed> bufin=<null> bufout=vt=0:"},
        {&out, &in.v, nullptr, L"out=<zeroed> bufin=vt=0: bufout=<null>"},
        {nullptr, nullptr, nullptr, L"out=<null> bufin=<null> bufout=<null>"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(hal_->Control(7, nullptr, c.out, c.buf_in, c.buf_out), E_FAIL);
        EXPECT_EQ(out, nullptr);
        EXPECT_EQ(last_call(), std::wstring(L"Control cc=7 in=<null> ") + c.seen);
    }
}

TEST_F(KirnHALProxyStubTest, ReadCarriesBothNamesAndTheLevel) {
    // The last two rows are refused for their level but must still be recorded, which shows that
    // the check happens in the server. The third also sends a null name beside an empty meta text,
    // and the two must stay distinct.
    struct Case {
        const wchar_t* name;
        const wchar_t* meta;
        LONG boundary;
        HRESULT result;
        const wchar_t* seen;
    } cases[] = {
        {L"KirnRasterBlocks_01", L"Meta_02", 3, S_OK, L"Read name=[KirnRasterBlocks_01] meta=[Meta_02] boundary=3"},
        {L"R", L"None", 7, KIRNHAL_E_BAD_SESSION_LEVEL, L"Read name=[R] meta=[None] boundary=7"},
        {nullptr, L"", 0, KIRNHAL_E_BAD_SESSION_LEVEL, L"Read name=<null> meta=[] boundary=0"},
    };
    for (const Case& c : cases) {
        BSTR name = c.name ? SysAllocString(c.name) : nullptr;
        BSTR meta = c.meta ? SysAllocString(c.meta) : nullptr;
        EXPECT_EQ(hal_->Read(name, meta, c.boundary), c.result);
        EXPECT_EQ(last_call(), c.seen);
        SysFreeString(name);
        SysFreeString(meta);
    }
}

TEST_F(KirnHALProxyStubTest, TheProxyIsItsOwnDispatchHalfAndOneIdentity) {
    ComPtr<IDispatch> dispatch;
    ASSERT_EQ(hal_.As(&dispatch), S_OK);
    // The dispatch half is the server object's.
    UINT count = 5;
    EXPECT_EQ(dispatch->GetTypeInfoCount(&count), S_OK);
    EXPECT_EQ(count, 1u);
    EXPECT_EQ(last_call(), L"GetTypeInfoCount");
    ComPtr<IUnknown> a, b;
    ASSERT_EQ(hal_.As(&a), S_OK);
    ASSERT_EQ(dispatch.As(&b), S_OK);
    // COM requires that asking any interface of an object for IUnknown gives the same pointer.
    // Clients compare these pointers to tell objects apart, so the dispatch half must not show an
    // identity of its own.
    EXPECT_EQ(a.Get(), b.Get());
    ComPtr<IKirnHAL> again;
    ASSERT_EQ(dispatch.As(&again), S_OK);
    EXPECT_EQ(again.Get(), hal_.Get());
}

TEST_F(KirnHALProxyStubTest, DispatchTravelsWithItsNamesArgumentsResultsAndErrors) {
    ComPtr<IDispatch> dispatch;
    ASSERT_EQ(hal_.As(&dispatch), S_OK);
    // The server's own answer when it has no type information to give.
    ITypeInfo* info = reinterpret_cast<ITypeInfo*>(1);
    EXPECT_EQ(dispatch->GetTypeInfo(0, 0, &info), E_NOTIMPL);
    EXPECT_EQ(info, nullptr);

    wchar_t echo[] = L"Echo", missing[] = L"Missing";
    LPOLESTR names[] = {echo, missing};
    DISPID ids[2] = {0, 0};
    EXPECT_EQ(dispatch->GetIDsOfNames(IID_NULL, names, 1, 1033, ids), S_OK);
    EXPECT_EQ(ids[0], kFakeDispEcho);
    EXPECT_EQ(last_call(), L"Names lcid=1033 Echo");
    // One known and one unknown name: the call fails as a whole, yet both ids must still come
    // back, the found one and DISPID_UNKNOWN.
    EXPECT_EQ(dispatch->GetIDsOfNames(IID_NULL, names, 2, 0, ids), DISP_E_UNKNOWNNAME);
    EXPECT_EQ(ids[0], kFakeDispEcho);
    EXPECT_EQ(ids[1], DISPID_UNKNOWN);
    EXPECT_EQ(dispatch->GetIDsOfNames(IID_NULL, nullptr, 1, 0, ids), E_INVALIDARG);

    struct Case {
        const char* what;
        DISPID id;
        // The vector's elements are the sole owners of their strings; the loop clears them once
        // the call and its checks are done.
        std::vector<VARIANT> args;  // in Invoke's order: last argument first
        HRESULT result;
        const wchar_t* seen;
        const wchar_t* answer;  // the result VARIANT as show() writes it
    } cases[] = {
        {"text back", kFakeDispEcho, {make_bstr(L"abc")}, S_OK, L"Invoke id=7 lcid=0 flags=1 result=yes vt=8:[abc]",
         L"vt=8:[abc]"},
        {"number back", kFakeDispEcho, {make_ui4(42, VT_I4)}, S_OK, L"Invoke id=7 lcid=0 flags=1 result=yes vt=3:42",
         L"vt=3:42"},
        {"too many arguments", kFakeDispEcho, {make_ui4(1), make_ui4(2)}, DISP_E_BADPARAMCOUNT,
         L"Invoke id=7 lcid=0 flags=1 result=yes vt=19:1 vt=19:2", L"vt=0:"},
        {"unknown member", 99, {}, DISP_E_MEMBERNOTFOUND, L"Invoke id=99 lcid=0 flags=1 result=yes", L"vt=0:"},
    };
    for (Case& c : cases) {
        // The fields are the arguments, the named ids, the argument count and the named count. The
        // unknown-member row has no arguments, so its count is 0.
        DISPPARAMS params{c.args.data(), nullptr, UINT(c.args.size()), 0};
        Variant result;
        EXPECT_EQ(dispatch->Invoke(c.id, IID_NULL, 0, DISPATCH_METHOD, &params, &result.v, nullptr, nullptr),
                  c.result)
            << c.what;
        EXPECT_EQ(last_call(), c.seen) << c.what;
        EXPECT_EQ(show(&result.v), c.answer) << c.what;
        for (VARIANT& v : c.args) VariantClear(&v);
    }

    // Named arguments, a failure's EXCEPINFO (filled in later on the server)
    // and the argument in error come back.
    VARIANT arg = make_ui4(5);
    // A property put passes its new value as an argument named DISPID_PROPERTYPUT, which is the -3
    // in the record.
    DISPID named = DISPID_PROPERTYPUT;
    DISPPARAMS put{&arg, &named, 1, 1};
    EXCEPINFO excep;
    UINT arg_err = 77;
    EXPECT_EQ(dispatch->Invoke(kFakeDispThrow, IID_NULL, 0, DISPATCH_PROPERTYPUT, &put, nullptr, &excep, &arg_err),
              DISP_E_EXCEPTION);
    EXPECT_EQ(last_call(), L"Invoke id=8 lcid=0 flags=4 result=no vt=19:5 named=-3");
    EXPECT_EQ(excep.wCode, 1001);
    EXPECT_EQ(show(excep.bstrSource), L"[FakeHAL]");
    EXPECT_EQ(show(excep.bstrDescription), L"[filled in later]");
    EXPECT_EQ(excep.scode, E_UNEXPECTED);
    // A function address from the server's process would be useless here, so the texts must arrive
    // complete and the pointer null.
    EXPECT_EQ(excep.pfnDeferredFillIn, nullptr);
    SysFreeString(excep.bstrSource);
    SysFreeString(excep.bstrDescription);
    SysFreeString(excep.bstrHelpFile);
    DISPPARAMS none{nullptr, nullptr, 0, 0};
    EXPECT_EQ(dispatch->Invoke(kFakeDispArgErr, IID_NULL, 0, DISPATCH_METHOD, &none, nullptr, nullptr, &arg_err),
              DISP_E_TYPEMISMATCH);
    EXPECT_EQ(arg_err, 1u);

    // What cannot travel fails before it is sent; bad parameters are refused
    // here; the server goes on serving.
    IUnknown* unknown = nullptr;
    VARIANT ref;
    VariantInit(&ref);
    ref.vt = VT_BYREF | VT_UNKNOWN;
    ref.ppunkVal = &unknown;
    DISPPARAMS refs{&ref, nullptr, 1, 0};
    EXPECT_EQ(dispatch->Invoke(kFakeDispEcho, IID_NULL, 0, DISPATCH_METHOD, &refs, nullptr, nullptr, nullptr),
              DISP_E_BADVARTYPE);
    EXPECT_EQ(dispatch->Invoke(kFakeDispEcho, IID_NULL, 0, DISPATCH_METHOD, nullptr, nullptr, nullptr, nullptr),
              E_INVALIDARG);
    // Claims two named arguments while only one argument and one id exist, so it must be refused
    // before the second id is read.
    DISPPARAMS more_named{&arg, &named, 1, 2};
    EXPECT_EQ(dispatch->Invoke(kFakeDispEcho, IID_NULL, 0, DISPATCH_METHOD, &more_named, nullptr, nullptr, nullptr),
              E_INVALIDARG);
    // Still the record of the argument-error call, id 9: none of the three refused calls reached
    // the server.
    EXPECT_EQ(last_call(), L"Invoke id=9 lcid=0 flags=1 result=no");

    // References travel both ways: the server's values land in the
    // caller's variables (the old string and variant are freed).
    {
        LONG count = 41;
        BSTR text = SysAllocString(L"text");
        VARIANT held;
        VariantInit(&held);
        held.vt = VT_BSTR;
        held.bstrVal = SysAllocString(L"replaced");
        // In Invoke's order, so a[0] is the last argument. Each element only points at a local
        // variable and owns nothing, so none is cleared.
        VARIANT a[3];
        VariantInit(&a[0]);
        a[0].vt = VT_BYREF | VT_VARIANT;
        a[0].pvarVal = &held;
        VariantInit(&a[1]);
        a[1].vt = VT_BYREF | VT_BSTR;
        a[1].pbstrVal = &text;
        VariantInit(&a[2]);
        a[2].vt = VT_BYREF | VT_I4;
        a[2].plVal = &count;
        DISPPARAMS p{a, nullptr, 3, 0};
        ASSERT_EQ(dispatch->Invoke(kFakeDispRefs, IID_NULL, 0, DISPATCH_METHOD, &p, nullptr, nullptr, nullptr), S_OK);
        EXPECT_EQ(count, 42);
        EXPECT_EQ(show(text), L"[text!]");
        // The string held before is replaced by a double, which owns no memory, so held needs no
        // VariantClear afterwards.
        EXPECT_EQ(held.vt, VT_R8);
        EXPECT_EQ(held.dblVal, 2.5);
        SysFreeString(text);
    }
    // VT_BYREF adds 16384 to the type: 16396 is a VARIANT (12), 16392 a BSTR (8) and 16387 a
    // 32-bit integer (3). show() has no case for references, so nothing follows the colons.
    EXPECT_EQ(last_call(), L"Invoke id=10 lcid=0 flags=1 result=no vt=16396: vt=16392: vt=16387:");
}

}  // namespace
