// Type libraries: compiling a description, loading from a .tlb file and a
// module's TYPELIB resource, reading types back, registration, and dispatch
// through type information over a real vtable.
#include <gtest/gtest.h>
#include <platform/comhelpers.h>
#include <platform/files.h>
#include <platform/objbase.h>
#include <platform/registry.h>
#include <platform/typelib.h>
#include <platform/utf.h>
#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "child_process.h"
#include "test_root.h"

namespace {

// Loads a calculator library from a module and checks what the loader, registry functions and
// dispatch helpers make of it. The fixture keeps the library and its description of IMore. A
// dispatched call runs from call() into Calc's Invoke, on to DispInvoke with that description, and
// back through the vtable into a Calc method. The GUIDs, the order of the virtual methods and the
// member ids in the tests therefore all have to agree with the built library. Tests that need
// other descriptions compile them from text, some by way of a file in the test's root.
const std::wstring kModule = platform::from_utf8(COMTEST_LIB_DIR "/ComTestTypeLib.so");
const std::wstring kTlbFile = platform::from_utf8(COMTEST_LIB_DIR "/ComTestCalc.tlb");
const GUID kLibId = {0x5D1F2A10, 0x7C3B, 0x4E11, {0x9A, 0x55, 0x0C, 0x2E, 0x6B, 0x7F, 0x1A, 0x01}};
const IID kIidCalc = {0x5D1F2A11, 0x7C3B, 0x4E11, {0x9A, 0x55, 0x0C, 0x2E, 0x6B, 0x7F, 0x1A, 0x01}};
const IID kIidMore = {0x5D1F2A12, 0x7C3B, 0x4E11, {0x9A, 0x55, 0x0C, 0x2E, 0x6B, 0x7F, 0x1A, 0x01}};
const CLSID kClsidCalc = {0x5D1F2A13, 0x7C3B, 0x4E11, {0x9A, 0x55, 0x0C, 0x2E, 0x6B, 0x7F, 0x1A, 0x01}};
// These spell the binary GUIDs above as braced text. The registry tests build key names from them
// and compare stored values with them, so each pair has to change together.
const wchar_t kLibIdText[] = L"{5D1F2A10-7C3B-4E11-9A55-0C2E6B7F1A01}";
const wchar_t kIidCalcText[] = L"{5D1F2A11-7C3B-4E11-9A55-0C2E6B7F1A01}";
const wchar_t kIidMoreText[] = L"{5D1F2A12-7C3B-4E11-9A55-0C2E6B7F1A01}";

// The interfaces as calc.idl describes them, implemented here: the library
// and this code share nothing but the description's layout.
struct ICalc : IDispatch {
    // Declaration order is the binary contract. IDispatch fills slots 0 to 6, so Add is slot 7 and
    // Touch slot 15. Moving a method would make dispatch through the type information land in
    // another one.
    virtual HRESULT STDMETHODCALLTYPE Add(LONG a, LONG b, LONG* sum) = 0;
    virtual HRESULT STDMETHODCALLTYPE Join(BSTR head, VARIANT tail, BSTR* joined) = 0;
    // The getter and the putter take a vtable slot each but share dispatch id 3. Only the flags of
    // Invoke choose between them.
    virtual HRESULT STDMETHODCALLTYPE get_Value(double* value) = 0;
    virtual HRESULT STDMETHODCALLTYPE put_Value(double value) = 0;
    virtual HRESULT STDMETHODCALLTYPE Fail(LONG code) = 0;
    virtual HRESULT STDMETHODCALLTYPE Split(double whole, LONG* integral, BSTR* text) = 0;
    // Counting this and total, there are eleven integer or pointer arguments and nine
    // floating-point ones. That is more than eight of each kind, so some have to travel on the
    // stack.
    virtual HRESULT STDMETHODCALLTYPE Many(LONG a1, double d1, SHORT a2, FLOAT d2, LONGLONG a3, double d3, BYTE a4,
                                           double d4, LONG a5, double d5, LONG a6, double d6, LONG a7, double d7,
                                           LONG a8, double d8, double d9, VARIANT_BOOL flag, double* total) = 0;
    virtual HRESULT STDMETHODCALLTYPE Echo(VARIANT value, VARIANT* echoed) = 0;
    virtual HRESULT STDMETHODCALLTYPE Touch(VARIANT* value) = 0;
};
struct IMore : ICalc {
    // The one slot IMore adds is number 16, which makes its vtable 17 pointers long.
    virtual HRESULT STDMETHODCALLTYPE Twice(LONG a, LONG* r) = 0;
};

// The object that dispatch is tried on. It lives on a test's stack, so its reference count is only
// a tally to check and never destroys it.
class Calc final : public IMore {
public:
    // Takes its own reference on the description, given back in the destructor. In the tests a
    // Calc goes out of scope before TearDown releases the fixture's reference.
    explicit Calc(ITypeInfo* info) : info_(info) { info_->AddRef(); }
    ~Calc() { info_->Release(); }
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override {
        // The interfaces form one line of single inheritance, so the same pointer and vtable serve
        // all four ids.
        if (riid == IID_IUnknown || riid == IID_IDispatch || riid == kIidCalc || riid == kIidMore) {
            *ppv = static_cast<IMore*>(this);
            AddRef();
            return S_OK;
        }
        *ppv = nullptr;
        return E_NOINTERFACE;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return ++refs; }
    ULONG STDMETHODCALLTYPE Release() override { return --refs; }  // on the stack of its test
    HRESULT STDMETHODCALLTYPE GetTypeInfoCount(UINT* n) override {
        *n = 1;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetTypeInfo(UINT i, LCID, ITypeInfo** out) override {
        // There is one description, so index 0 is the only valid one.
        if (i) return DISP_E_BADINDEX;
        // The caller gets a reference of its own and has to release it.
        info_->AddRef();
        *out = info_;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetIDsOfNames(REFIID, LPOLESTR* names, UINT n, LCID, DISPID* ids) override {
        // The interface id and the locale are ignored here. The standard dispatch object tested
        // further down does refuse an id other than IID_NULL.
        return DispGetIDsOfNames(info_, names, n, ids);
    }
    HRESULT STDMETHODCALLTYPE Invoke(DISPID id, REFIID, LCID, WORD flags, DISPPARAMS* p, VARIANT* r, EXCEPINFO* e,
                                     UINT* argerr) override {
        // The pointer has to be to the interface that info_ describes, because the vtable offsets
        // in the description are applied to it.
        return DispInvoke(static_cast<IMore*>(this), info_, id, flags, p, r, e, argerr);
    }
    HRESULT STDMETHODCALLTYPE Add(LONG a, LONG b, LONG* sum) override {
        *sum = a + b;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE Join(BSTR head, VARIANT tail, BSTR* joined) override {
        // Notes how the tail arrived before using it, so that a test can tell an omitted argument
        // (VT_ERROR with a code) from an empty string.
        last_tail_vt = tail.vt;
        last_tail_scode = tail.vt == VT_ERROR ? tail.scode : S_OK;
        // A null BSTR stands for an empty string, and building a wstring from a null pointer would
        // be undefined.
        std::wstring s = head ? head : L"";
        if (tail.vt == VT_BSTR) s += tail.bstrVal;
        *joined = SysAllocString(s.c_str());
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_Value(double* value) override {
        *value = value_;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE put_Value(double value) override {
        value_ = value;
        return S_OK;
    }
    // Hands the caller's number back as the result, so a test can pick the failure that dispatch
    // has to report.
    HRESULT STDMETHODCALLTYPE Fail(LONG code) override { return HRESULT(code); }
    // The conversion to LONG cuts towards zero, so 9.75 gives 9. The text is an [in, out] string:
    // "x" comes in and "x!" goes out in its place.
    HRESULT STDMETHODCALLTYPE Split(double whole, LONG* integral, BSTR* text) override {
        *integral = LONG(whole);
        std::wstring s = std::wstring(*text ? *text : L"") + L"!";
        // The old string may go only now that its characters are copied into s. With [in, out] the
        // method frees what it was given, and the caller frees the replacement.
        SysFreeString(*text);
        *text = SysAllocString(s.c_str());
        return S_OK;
    }
    // Each of the first 17 arguments counts as many times as its position and a true flag adds
    // 1000. The dispatch test computes the same sum on its own.
    HRESULT STDMETHODCALLTYPE Many(LONG a1, double d1, SHORT a2, FLOAT d2, LONGLONG a3, double d3, BYTE a4,
                                   double d4, LONG a5, double d5, LONG a6, double d6, LONG a7, double d7, LONG a8,
                                   double d8, double d9, VARIANT_BOOL flag, double* total) override {
        // Weighted so that any two arguments swapped change the total.
        *total = a1 * 1 + d1 * 2 + a2 * 3 + d2 * 4 + double(a3) * 5 + d3 * 6 + a4 * 7 + d4 * 8 + a5 * 9 + d5 * 10 +
                 a6 * 11 + d6 * 12 + a7 * 13 + d7 * 14 + a8 * 15 + d8 * 16 + d9 * 17 + (flag ? 1000 : 0);
        return S_OK;
    }
    // VariantCopy clears its destination first, so echoed has to be an initialised VARIANT. The
    // copy owns its own string, separate from the one in value.
    HRESULT STDMETHODCALLTYPE Echo(VARIANT value, VARIANT* echoed) override { return VariantCopy(echoed, &value); }
    HRESULT STDMETHODCALLTYPE Touch(VARIANT* value) override {
        // Keeps only the address. It is meant for comparison while the caller's variant still
        // exists.
        touched = value;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE Twice(LONG a, LONG* r) override {
        *r = 2 * a;
        return S_OK;
    }

    // Starts at 1 for the test that owns the object. Finding 1 again at the end shows that each
    // reference taken on the way was given back.
    ULONG refs = 1;
    // The starting value differs from VT_ERROR, so the check for an omitted argument cannot pass
    // unless Join has run.
    VARTYPE last_tail_vt = 0xFFFF;
    HRESULT last_tail_scode = S_OK;
    VARIANT* touched = nullptr;

private:
    ITypeInfo* info_;
    double value_ = 0;
};

// Reads the file unchanged, without newline conversion. A file that cannot be opened gives an
// empty vector, which the caller has to check for.
std::vector<uint8_t> file_bytes(const std::wstring& path) {
    std::ifstream in(platform::to_utf8(path), std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::wstring text(HKEY root, const std::wstring& key, LPCWSTR value = nullptr) {
    wchar_t buf[512];
    // The size is in bytes, not characters, as the registry functions count it.
    DWORD size = sizeof buf;
    if (RegGetValueW(root, key.c_str(), value, RRF_RT_REG_SZ, nullptr, buf, &size) != ERROR_SUCCESS) return L"<none>";
    return buf;
}

// Any failure to open the key counts as absent, a refusal of access included.
bool has_key(HKEY root, const std::wstring& key) {
    HKEY k = nullptr;
    if (RegOpenKeyExW(root, key.c_str(), 0, KEY_READ, &k) != ERROR_SUCCESS) return false;
    RegCloseKey(k);
    return true;
}

class TypeLibTest : public RootedTest {
protected:
    void SetUp() override {
        RootedTest::SetUp();
        // REGKIND_NONE loads without registering anything, so the registration tests can begin
        // with a library the registry does not know.
        ASSERT_EQ(LoadTypeLibEx(kModule.c_str(), REGKIND_NONE, &lib_), S_OK);
        ASSERT_EQ(lib_->GetTypeInfoOfGuid(kIidMore, &more_), S_OK);
    }
    void TearDown() override {
        // A failed assertion in SetUp leaves one or both pointers null, and GoogleTest still calls
        // TearDown then.
        if (more_) more_->Release();
        if (lib_) lib_->Release();
        RootedTest::TearDown();
    }
    // Compiles a description into a file of the root and loads it.
    void CompileAndLoad(const wchar_t* text, const char* name, ITypeLib** lib) {
        // The assertions in here return from this helper only, not from the test. Callers wrap the
        // call in ASSERT_NO_FATAL_FAILURE so that they do not go on with a null library.
        BYTE* data = nullptr;
        DWORD size = 0;
        BSTR error = nullptr;
        ASSERT_EQ(PlatformCompileTypeLib(text, nullptr, &data, &size, &error), S_OK)
            << (error ? platform::to_utf8(error) : "");
        const std::string path = root() + "/" + name;
        {
            // The inner scope closes the stream, which puts the bytes in the file before the
            // loader opens it.
            std::ofstream out(path, std::ios::binary);
            out.write(reinterpret_cast<const char*>(data), size);
        }
        // The compiler hands over its buffer in COM task memory, and after the copy to the file
        // nothing needs it.
        CoTaskMemFree(data);
        ASSERT_EQ(LoadTypeLibEx(platform::from_utf8(path).c_str(), REGKIND_NONE, lib), S_OK);
    }
    // Calls member id through the object's dispatch with arguments given
    // in order (they are reversed into DISPPARAMS as callers do).
    HRESULT call(IDispatch* d, DISPID id, std::vector<VARIANT> args, VARIANT* result, UINT* argerr = nullptr,
                 EXCEPINFO* excep = nullptr, WORD flags = DISPATCH_METHOD) {
        // rgvarg starts with the last argument, so {40, 2} is passed as {2, 40}. The copies are
        // shallow: they share any BSTR with args, and nothing here frees it.
        std::vector<VARIANT> reversed(args.rbegin(), args.rend());
        DISPPARAMS p{reversed.data(), nullptr, UINT(reversed.size()), 0};
        // Zeroed so that the strings are null if Invoke does not fill them in, which SysFreeString
        // accepts.
        EXCEPINFO local{};
        HRESULT hr = d->Invoke(id, IID_NULL, 0, flags, &p, result, excep ? excep : &local, argerr);
        // The strings in an EXCEPINFO belong to the caller. They are freed here only when the test
        // did not pass a structure of its own. Otherwise the test has to free them.
        if (!excep) {
            SysFreeString(local.bstrSource);
            SysFreeString(local.bstrDescription);
            SysFreeString(local.bstrHelpFile);
        }
        return hr;
    }
    ITypeLib* lib_ = nullptr;
    ITypeInfo* more_ = nullptr;
};

VARIANT v_i4(LONG x) {
    VARIANT v;
    VariantInit(&v);
    v.vt = VT_I4;
    v.lVal = x;
    return v;
}
VARIANT v_r8(double x) {
    VARIANT v;
    VariantInit(&v);
    v.vt = VT_R8;
    v.dblVal = x;
    return v;
}
// Borrowed: the caller frees it (the DISPPARAMS do not own arguments).
VARIANT v_str(BSTR s) {
    VARIANT v;
    VariantInit(&v);
    v.vt = VT_BSTR;
    v.bstrVal = s;
    return v;
}

TEST_F(TypeLibTest, TheModuleAndTheFileHoldTheSameLibraryWithItsTypes) {
    // The .tlb file and the module's resource are the same bytes.
    ITypeLib* from_file = nullptr;
    ASSERT_EQ(LoadTypeLibEx(kTlbFile.c_str(), REGKIND_NONE, &from_file), S_OK);
    // The three are ICalc, IMore and the coclass, each looked up by its GUID in the module's copy
    // below.
    EXPECT_EQ(from_file->GetTypeInfoCount(), 3u);
    from_file->Release();
    ITypeLib* by_index = nullptr;
    // A backslash and a number after the module's path choose the TYPELIB resource with that
    // number.
    EXPECT_EQ(LoadTypeLibEx((kModule + L"\\1").c_str(), REGKIND_NONE, &by_index), S_OK);
    if (by_index) by_index->Release();

    TLIBATTR* la = nullptr;
    ASSERT_EQ(lib_->GetLibAttr(&la), S_OK);
    EXPECT_EQ(la->guid, kLibId);
    EXPECT_EQ(la->wMajorVerNum, 1);
    EXPECT_EQ(la->wMinorVerNum, 2);
    // The library is built for the pointer size of the process, so the expected value follows it.
    EXPECT_EQ(la->syskind, sizeof(void*) == 8 ? SYS_WIN64 : SYS_WIN32);
    lib_->ReleaseTLibAttr(la);
    BSTR name = nullptr, doc = nullptr;
    // Index -1 asks about the library itself instead of one of its types.
    ASSERT_EQ(lib_->GetDocumentation(-1, &name, &doc, nullptr, nullptr), S_OK);
    EXPECT_STREQ(name, L"CalcLib");
    EXPECT_STREQ(doc, L"Calculator test library");
    SysFreeString(name);
    SysFreeString(doc);

    // The dual interface: dispatchable, its vtable after IDispatch's seven.
    ITypeInfo* calc = nullptr;
    ASSERT_EQ(lib_->GetTypeInfoOfGuid(kIidCalc, &calc), S_OK);
    TYPEATTR* ta = nullptr;
    ASSERT_EQ(calc->GetTypeAttr(&ta), S_OK);
    // A dual interface is presented here by its vtable side, as TKIND_INTERFACE, with the dual
    // flag set.
    EXPECT_EQ(ta->typekind, TKIND_INTERFACE);
    EXPECT_TRUE(ta->wTypeFlags & TYPEFLAG_FDUAL);
    EXPECT_TRUE(ta->wTypeFlags & TYPEFLAG_FOLEAUTOMATION);
    EXPECT_TRUE(ta->wTypeFlags & TYPEFLAG_FDISPATCHABLE);
    // Only ICalc's own functions are counted, without those of IDispatch. The getter and the
    // putter of Value count as two.
    EXPECT_EQ(ta->cFuncs, 9);
    // Seven slots of IDispatch and nine of ICalc make 16.
    EXPECT_EQ(ta->cbSizeVft, 16 * sizeof(void*));
    calc->ReleaseTypeAttr(ta);
    FUNCDESC* fd = nullptr;
    ASSERT_EQ(calc->GetFuncDesc(0, &fd), S_OK);
    EXPECT_EQ(fd->memid, 1);
    // Function 0 is the first after IDispatch's slots, so its offset is 7 pointers, or 56 bytes
    // where a pointer has 8.
    EXPECT_EQ(fd->oVft, SHORT(7 * sizeof(void*)));
    ASSERT_EQ(fd->cParams, 3);
    EXPECT_EQ(fd->lprgelemdescParam[0].tdesc.vt, VT_I4);
    // The result parameter is described in two steps, a pointer and then the LONG it points to.
    EXPECT_EQ(fd->lprgelemdescParam[2].tdesc.vt, VT_PTR);
    EXPECT_EQ(fd->lprgelemdescParam[2].tdesc.lptdesc->vt, VT_I4);
    EXPECT_EQ(fd->lprgelemdescParam[2].paramdesc.wParamFlags, PARAMFLAG_FOUT | PARAMFLAG_FRETVAL);
    EXPECT_EQ(fd->elemdescFunc.tdesc.vt, VT_HRESULT);
    calc->ReleaseFuncDesc(fd);
    BSTR names[4] = {};
    UINT count = 0;
    // Asks by member id 1, not by function index. The member's name comes first and its parameters
    // follow, so Add with a, b and sum gives 4 names.
    ASSERT_EQ(calc->GetNames(1, names, 4, &count), S_OK);
    ASSERT_EQ(count, 4u);
    EXPECT_STREQ(names[0], L"Add");
    EXPECT_STREQ(names[3], L"sum");
    for (auto n : names) SysFreeString(n);
    // The valid indexes are 0 to 8, so 9 is the first one past the end.
    EXPECT_EQ(calc->GetFuncDesc(9, &fd), TYPE_E_ELEMENTNOTFOUND);
    calc->Release();

    // The coclass names its interfaces, the default first.
    ITypeInfo* coclass = nullptr;
    ASSERT_EQ(lib_->GetTypeInfoOfGuid(kClsidCalc, &coclass), S_OK);
    ASSERT_EQ(coclass->GetTypeAttr(&ta), S_OK);
    EXPECT_EQ(ta->typekind, TKIND_COCLASS);
    EXPECT_EQ(ta->cImplTypes, 2);
    EXPECT_TRUE(ta->wTypeFlags & TYPEFLAG_FCANCREATE);
    coclass->ReleaseTypeAttr(ta);
    INT implflags = 0;
    EXPECT_EQ(coclass->GetImplTypeFlags(0, &implflags), S_OK);
    EXPECT_EQ(implflags, IMPLTYPEFLAG_FDEFAULT);
    HREFTYPE ref = 0;
    // Index 1 is the interface after the default one. The reference has meaning only to the type
    // information that issued it, so the same coclass has to resolve it.
    ASSERT_EQ(coclass->GetRefTypeOfImplType(1, &ref), S_OK);
    ITypeInfo* second = nullptr;
    ASSERT_EQ(coclass->GetRefTypeInfo(ref, &second), S_OK);
    ASSERT_EQ(second->GetTypeAttr(&ta), S_OK);
    EXPECT_EQ(ta->guid, kIidMore);
    // One pointer more than ICalc's 16, for Twice.
    EXPECT_EQ(ta->cbSizeVft, 17 * sizeof(void*));
    second->ReleaseTypeAttr(ta);
    second->Release();
    coclass->Release();
    ITypeInfo* none = nullptr;
    EXPECT_EQ(lib_->GetTypeInfoOfGuid(GUID_NULL, &none), TYPE_E_ELEMENTNOTFOUND);
}

TEST_F(TypeLibTest, DamagedTruncatedOrMissingLibrariesAreRefusedInWords) {
    // Starts as a pointer that is not null, so the check below shows that a failed load clears it.
    ITypeLib* none = reinterpret_cast<ITypeLib*>(1);
    EXPECT_EQ(LoadTypeLibEx((platform::from_utf8(drive_c()) + L"/none.tlb").c_str(), REGKIND_NONE, &none),
              TYPE_E_CANTLOADLIBRARY);
    EXPECT_EQ(none, nullptr);
    // Every truncation of a good library, and every byte changed, loads or
    // is refused: never a crash or a read past the end (checked under the
    // sanitizers).
    const std::vector<uint8_t> good = file_bytes(kTlbFile);
    ASSERT_GT(good.size(), 100u);
    const std::string path = drive_c() + "/damaged.tlb";
    std::filesystem::create_directories(drive_c());
    // Writes the bytes to the file, tries to load it and, if that works, visits each function of
    // each type. It returns the loader's result, so callers judge only the load while the walk is
    // there to provoke bad reads.
    auto load = [&](const std::vector<uint8_t>& bytes) {
        // The stream is a temporary that closes at the end of this statement, before the loader
        // reads the file.
        std::ofstream(path, std::ios::binary | std::ios::trunc)
            .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
        ITypeLib* lib = nullptr;
        HRESULT hr = LoadTypeLibEx(platform::from_utf8(path).c_str(), REGKIND_NONE, &lib);
        if (lib) {
            // What loads can be read through without harm.
            for (UINT i = 0; i < lib->GetTypeInfoCount(); ++i) {
                ITypeInfo* info = nullptr;
                // A damaged library may load and still refuse a single type. Such a type is passed
                // over.
                if (FAILED(lib->GetTypeInfo(i, &info))) continue;
                TYPEATTR* ta = nullptr;
                if (SUCCEEDED(info->GetTypeAttr(&ta))) {
                    for (UINT f = 0; f < ta->cFuncs; ++f) {
                        FUNCDESC* fd = nullptr;
                        if (SUCCEEDED(info->GetFuncDesc(f, &fd))) info->ReleaseFuncDesc(fd);
                    }
                    info->ReleaseTypeAttr(ta);
                }
                info->Release();
            }
            lib->Release();
        }
        return hr;
    };
    // Runs from the empty file up to one byte short of the whole.
    for (size_t n = 0; n < good.size(); ++n) {
        HRESULT hr = load(std::vector<uint8_t>(good.begin(), good.begin() + long(n)));
        // No shortened file may load, but either of the two errors will do.
        EXPECT_TRUE(hr == TYPE_E_INVDATAREAD || hr == TYPE_E_UNSUPFORMAT) << "truncated to " << n;
    }
    // Leaves the first 8 bytes alone and damages one later byte at a time, starting from a fresh
    // copy each time.
    for (size_t n = 8; n < good.size(); ++n) {
        auto bad = good;
        // XOR with a value other than zero changes the byte whatever it held.
        bad[n] ^= 0xA5;
        HRESULT hr = load(bad);
        // Loading is allowed here, unlike for a truncated file, since one altered byte can still
        // leave a library that reads well.
        EXPECT_TRUE(hr == S_OK || hr == TYPE_E_INVDATAREAD) << "byte " << n;
    }
    // A file that starts with these bytes is refused as a format that is not supported, not as
    // damaged data.
    EXPECT_EQ(load({'M', 'S', 'F', 'T', 0, 0, 0, 0}), TYPE_E_UNSUPFORMAT);
    // A module without a TYPELIB resource.
    EXPECT_EQ(LoadTypeLibEx(platform::from_utf8(COMTEST_LIB_DIR "/ComTestServer.so").c_str(), REGKIND_NONE, &none),
              TYPE_E_CANTLOADLIBRARY);
    // The module does have resource 1, so this failure comes from the number and not from the
    // module.
    EXPECT_EQ(LoadTypeLibEx((kModule + L"\\7").c_str(), REGKIND_NONE, &none), TYPE_E_CANTLOADLIBRARY);
}

TEST_F(TypeLibTest, DescriptionsWithFaultsAreRefusedWithTheirLine) {
    struct Case {
        const char* what;
        const wchar_t* text;
        const wchar_t* reason;
    } cases[] = {
        {"no uuid", L"[version(1.0)] library L { };", L"no uuid"},
        {"bad uuid", L"[uuid(1234)] library L { };", L"not a uuid"},
        {"unknown type",
         L"[uuid(5D1F2A10-7C3B-4E11-9A55-0C2E6B7F1A09)] library L {\n"
         L"[uuid(5D1F2A10-7C3B-4E11-9A55-0C2E6B7F1A08), dual] interface I : IDispatch {\n"
         L"  HRESULT M([in] WIDGET w);\n}; };",
         L"line 3: unknown type 'WIDGET'"},
        {"id twice",
         L"[uuid(5D1F2A10-7C3B-4E11-9A55-0C2E6B7F1A09)] library L {\n"
         L"[uuid(5D1F2A10-7C3B-4E11-9A55-0C2E6B7F1A08)] interface I : IUnknown {\n"
         L"  [id(1)] HRESULT A(); [id(1)] HRESULT B();\n}; };",
         L"id 1 is used twice"},
        {"retval not last",
         L"[uuid(5D1F2A10-7C3B-4E11-9A55-0C2E6B7F1A09)] library L {\n"
         L"[uuid(5D1F2A10-7C3B-4E11-9A55-0C2E6B7F1A08)] interface I : IUnknown {\n"
         L"  HRESULT A([out, retval] long* r, [in] long x);\n}; };",
         L"not its last parameter"},
        {"dual without IDispatch",
         L"[uuid(5D1F2A10-7C3B-4E11-9A55-0C2E6B7F1A09)] library L {\n"
         L"[uuid(5D1F2A10-7C3B-4E11-9A55-0C2E6B7F1A08), dual] interface I : IUnknown { }; };",
         L"does not derive from IDispatch"},
        {"coclass of an unknown interface",
         L"[uuid(5D1F2A10-7C3B-4E11-9A55-0C2E6B7F1A09)] library L {\n"
         L"[uuid(5D1F2A10-7C3B-4E11-9A55-0C2E6B7F1A08)] coclass C { interface INone; }; };",
         L"unknown interface 'INone'"},
        {"unterminated", L"[uuid(5D1F2A10-7C3B-4E11-9A55-0C2E6B7F1A09), helpstring(\"x)] library L {};",
         L"unterminated string"},
        {"text after the library", L"[uuid(5D1F2A10-7C3B-4E11-9A55-0C2E6B7F1A09)] library L { }; x",
         L"text after the library"},
        {"record through dispatch",
         L"[uuid(5D1F2A10-7C3B-4E11-9A55-0C2E6B7F1A09)] library L {\n"
         L"typedef struct R { long a; } R;\n"
         L"[uuid(5D1F2A10-7C3B-4E11-9A55-0C2E6B7F1A08), dual] interface I : IDispatch {\n"
         L"  HRESULT M([in] R* r);\n}; };",
         L"M passes a record or an enumeration"},
        {"enumeration through dispatch",
         L"[uuid(5D1F2A10-7C3B-4E11-9A55-0C2E6B7F1A09)] library L {\n"
         L"typedef enum E { A, B } E;\n"
         L"[uuid(5D1F2A10-7C3B-4E11-9A55-0C2E6B7F1A08), oleautomation] interface I : IDispatch {\n"
         L"  HRESULT M([in] E e);\n}; };",
         L"M passes a record or an enumeration"},
        {"enumerator past 32 bits",
         L"[uuid(5D1F2A10-7C3B-4E11-9A55-0C2E6B7F1A09)] library L {\ntypedef enum E { A = 0x100000000 } E; };",
         L"line 2: '0x100000000' is not a 32-bit number"},
        {"empty record", L"[uuid(5D1F2A10-7C3B-4E11-9A55-0C2E6B7F1A09)] library L {\ntypedef struct R { } R; };",
         L"struct without fields"},
        {"void field",
         L"[uuid(5D1F2A10-7C3B-4E11-9A55-0C2E6B7F1A09)] library L {\ntypedef struct R { void v; } R; };",
         L"a field cannot be void"},
        {"typedef of neither", L"[uuid(5D1F2A10-7C3B-4E11-9A55-0C2E6B7F1A09)] library L {\ntypedef long X; };",
         L"a typedef here is of an enum or a struct"},
        {"coclass of a record",
         L"[uuid(5D1F2A10-7C3B-4E11-9A55-0C2E6B7F1A09)] library L {\ntypedef struct R { long a; } R;\n"
         L"[uuid(5D1F2A10-7C3B-4E11-9A55-0C2E6B7F1A08)] coclass C { interface R; }; };",
         L"unknown interface 'R'"},
    };
    for (auto& c : cases) {
        BYTE* data = nullptr;
        DWORD size = 0;
        BSTR error = nullptr;
        // All these faults share one result code, so only the message tells them apart.
        EXPECT_EQ(PlatformCompileTypeLib(c.text, nullptr, &data, &size, &error), E_INVALIDARG) << c.what;
        // A refused description leaves no output behind, so there is no buffer to free.
        EXPECT_EQ(data, nullptr) << c.what;
        // This has to stop the test, because the next check builds a string from the pointer.
        ASSERT_NE(error, nullptr) << c.what;
        // Looks for the reason anywhere in the message, which may hold more text around it.
        EXPECT_NE(std::wstring(error).find(c.reason), std::wstring::npos)
            << c.what << ": " << platform::to_utf8(error);
        SysFreeString(error);
    }
}

TEST_F(TypeLibTest, RegistrationWritesTheKeysClientsReadAndRemovesThemAgain) {
    const std::wstring version_key = std::wstring(L"TypeLib\\") + kLibIdText + L"\\1.2";
    // The 0 is the neutral language, and the last part of the key depends on the pointer size.
    const wchar_t* sys = sizeof(void*) == 8 ? L"\\0\\win64" : L"\\0\\win32";
    ITypeLib* found = nullptr;
    EXPECT_EQ(LoadRegTypeLib(kLibId, 1, 0, 0, &found), TYPE_E_LIBNOTREGISTERED);

    // A proxy/stub library already serves IMore: registration keeps it.
    const std::wstring more_key = std::wstring(L"Interface\\") + kIidMoreText;
    // An array and not a pointer, so that sizeof below gives the length in bytes with the
    // terminator, as REG_SZ data needs it.
    const wchar_t own_ps[] = L"{11111111-2222-3333-4444-555555555555}";
    ASSERT_EQ(RegSetKeyValueW(HKEY_CLASSES_ROOT, (more_key + L"\\ProxyStubClsid32").c_str(), nullptr, REG_SZ, own_ps,
                              sizeof own_ps),
              ERROR_SUCCESS);

    // No help directory is given, and HELPDIR is then expected to hold the directory of the
    // module.
    ASSERT_EQ(RegisterTypeLib(lib_, kModule.c_str(), nullptr), S_OK);
    EXPECT_EQ(text(HKEY_CLASSES_ROOT, version_key), L"Calculator test library");
    EXPECT_EQ(text(HKEY_CLASSES_ROOT, version_key + sys), kModule);
    EXPECT_EQ(text(HKEY_CLASSES_ROOT, version_key + L"\\FLAGS"), L"0");
    EXPECT_EQ(text(HKEY_CLASSES_ROOT, version_key + L"\\HELPDIR"), platform::from_utf8(COMTEST_LIB_DIR));
    const std::wstring calc_key = std::wstring(L"Interface\\") + kIidCalcText;
    EXPECT_EQ(text(HKEY_CLASSES_ROOT, calc_key), L"ICalc");
    EXPECT_EQ(text(HKEY_CLASSES_ROOT, calc_key + L"\\TypeLib"), kLibIdText);
    EXPECT_EQ(text(HKEY_CLASSES_ROOT, calc_key + L"\\TypeLib", L"Version"), L"1.2");
    // ICalc had no proxy/stub entry before, so registration supplies this one. IMore keeps the
    // entry written above and gains only its TypeLib key.
    EXPECT_EQ(text(HKEY_CLASSES_ROOT, calc_key + L"\\ProxyStubClsid32"), L"{00020424-0000-0000-C000-000000000046}");
    EXPECT_EQ(text(HKEY_CLASSES_ROOT, more_key + L"\\ProxyStubClsid32"), own_ps);
    EXPECT_EQ(text(HKEY_CLASSES_ROOT, more_key + L"\\TypeLib"), kLibIdText);

    // Found by version: the same major, a minor at least the one asked; by
    // language: the one asked, else neutral.
    struct Ask {
        // Version 1.2 is registered. Asking for 1.0 finds it because 2 is at least 0, while 1.3
        // asks for too much and majors 2 and 0 do not match at all. Language 0x0409 is served by
        // the neutral entry.
        WORD major, minor;
        LCID lcid;
        HRESULT hr;
    } asks[] = {{1, 0, 0, S_OK}, {1, 2, 0x0409, S_OK}, {1, 3, 0, TYPE_E_LIBNOTREGISTERED},
                {2, 0, 0, TYPE_E_LIBNOTREGISTERED}, {0, 2, 0, TYPE_E_LIBNOTREGISTERED}};
    for (auto& a : asks) {
        // Cleared for each question, so that a library from the one before is not released twice.
        found = nullptr;
        EXPECT_EQ(LoadRegTypeLib(kLibId, a.major, a.minor, a.lcid, &found), a.hr) << a.major << "." << a.minor;
        if (found) {
            TLIBATTR* la = nullptr;
            found->GetLibAttr(&la);
            EXPECT_EQ(la->guid, kLibId);
            found->ReleaseTLibAttr(la);
            found->Release();
        }
    }
    BSTR path = nullptr;
    EXPECT_EQ(QueryPathOfRegTypeLib(kLibId, 1, 2, 0, &path), S_OK);
    EXPECT_STREQ(path, kModule.c_str());
    SysFreeString(path);

    EXPECT_EQ(UnRegisterTypeLib(kLibId, 1, 2, 0, sizeof(void*) == 8 ? SYS_WIN64 : SYS_WIN32), S_OK);
    // The key of the whole library goes, not just 1.2 below it, because no other version was
    // registered.
    EXPECT_FALSE(has_key(HKEY_CLASSES_ROOT, std::wstring(L"TypeLib\\") + kLibIdText));
    EXPECT_FALSE(has_key(HKEY_CLASSES_ROOT, calc_key));
    // IMore's key outlives the removal because its proxy/stub entry was there first. Only the
    // TypeLib part that registration added is taken away.
    EXPECT_EQ(text(HKEY_CLASSES_ROOT, more_key + L"\\ProxyStubClsid32"), own_ps);
    EXPECT_FALSE(has_key(HKEY_CLASSES_ROOT, more_key + L"\\TypeLib"));
    EXPECT_EQ(LoadRegTypeLib(kLibId, 1, 0, 0, &found), TYPE_E_LIBNOTREGISTERED);
    // Removing it a second time is an error, since the keys are already gone.
    EXPECT_EQ(UnRegisterTypeLib(kLibId, 1, 2, 0, SYS_WIN64), TYPE_E_REGISTRYACCESS);

    // A registered path whose file is gone: not loadable, still removable.
    ASSERT_EQ(RegisterTypeLib(lib_, L"C:\\Gone\\calc.tlb", nullptr), S_OK);
    // The code differs from that of an unregistered library: the entry is found, but the file
    // behind it cannot be loaded.
    EXPECT_EQ(LoadRegTypeLib(kLibId, 1, 2, 0, &found), TYPE_E_CANTLOADLIBRARY);
    EXPECT_EQ(UnRegisterTypeLib(kLibId, 1, 2, 0, SYS_WIN64), S_OK);
    EXPECT_FALSE(has_key(HKEY_CLASSES_ROOT, std::wstring(L"TypeLib\\") + kLibIdText));
}

TEST_F(TypeLibTest, PerUserRegistrationStaysWithTheUserAndOtherAccountsOnlyRead) {
    // The parameter is not const, hence the cast.
    ASSERT_EQ(RegisterTypeLibForUser(lib_, const_cast<OLECHAR*>(kTlbFile.c_str()), nullptr), S_OK);
    const std::wstring key = std::wstring(L"Software\\Classes\\TypeLib\\") + kLibIdText + L"\\1.2";
    EXPECT_TRUE(has_key(HKEY_CURRENT_USER, key));
    // The machine's classes stay untouched by a registration for the user.
    EXPECT_FALSE(has_key(HKEY_LOCAL_MACHINE, key));
    ITypeLib* found = nullptr;
    ASSERT_EQ(LoadRegTypeLib(kLibId, 1, 2, 0, &found), S_OK);  // through the merged classes
    found->Release();
    EXPECT_EQ(UnRegisterTypeLibForUser(kLibId, 1, 2, 0, SYS_WIN64), S_OK);
    EXPECT_FALSE(has_key(HKEY_CURRENT_USER, key));

    // What precedes needs no special rights and has already been checked under any account. Only
    // the rest is skipped.
    if (geteuid() != 0) GTEST_SKIP() << "needs root to switch to another account";
    // The directories of the test root must let the other account in.
    std::filesystem::permissions(root(), std::filesystem::perms::others_read | std::filesystem::perms::others_exec,
                                 std::filesystem::perm_options::add);
    // The registry is the machine's: another account reads what root
    // registered and may not register for the machine, nor write keys of
    // its own into it.
    const std::string file = platform::to_utf8(kTlbFile);
    // The order of these runs matters. The same reading call ends with 11 while nothing is
    // registered and with 0 after the machine-wide registration below. An attempt to register from
    // the other account ends with 10.
    EXPECT_EQ(run_helper({"as_nobody", "typelib_register", file, "none"}), 11);
    EXPECT_EQ(run_helper({"as_nobody", "typelib_register", file, "machine"}), 10);
    EXPECT_EQ(run_helper({"as_nobody", "typelib_register", file, "user"}), 10);
    // Runs without as_nobody, so this registration is made as root.
    EXPECT_EQ(run_helper({"typelib_register", file, "machine"}), 0);
    EXPECT_TRUE(has_key(HKEY_CLASSES_ROOT, std::wstring(L"TypeLib\\") + kLibIdText + L"\\1.2"));
    EXPECT_EQ(run_helper({"as_nobody", "typelib_register", file, "none"}), 0);
}

TEST_F(TypeLibTest, DispatchFromTypeInformationCallsTheVtableWithCoercedArguments) {
    Calc calc(more_);
    IDispatch* d = &calc;
    VARIANT r;
    VariantInit(&r);

    // Names, without regard to case, with parameter names as their places.
    struct Name {
        // The first name is the member and the rest are its parameters, whose ids are their places
        // from 0. {JOIN, tail, head} gives {2, 1, 0}. An unknown name gets DISPID_UNKNOWN in its
        // own place while the others are still resolved, as {Add, c} shows.
        std::vector<const wchar_t*> names;
        HRESULT hr;
        std::vector<DISPID> ids;
    } names[] = {{{L"add"}, S_OK, {1}},
                 {{L"JOIN", L"tail", L"head"}, S_OK, {2, 1, 0}},
                 {{L"Twice"}, S_OK, {20}},
                 {{L"Value"}, S_OK, {3}},
                 {{L"Nothing"}, DISP_E_UNKNOWNNAME, {DISPID_UNKNOWN}},
                 {{L"Add", L"c"}, DISP_E_UNKNOWNNAME, {1, DISPID_UNKNOWN}}};
    for (auto& n : names) {
        // Filled with 99, which no case expects, so an entry left unwritten shows up.
        std::vector<DISPID> ids(n.names.size(), 99);
        EXPECT_EQ(d->GetIDsOfNames(IID_NULL, const_cast<LPOLESTR*>(n.names.data()), UINT(n.names.size()), 0,
                                   ids.data()),
                  n.hr)
            << platform::to_utf8(n.names[0]);
        EXPECT_EQ(ids, n.ids) << platform::to_utf8(n.names[0]);
    }

    // Arguments coerced to the parameters' types; errors name the argument
    // (its index in rgvarg: reversed order).
    BSTR two = SysAllocString(L"2");
    BSTR word = SysAllocString(L"two");
    // Far above 2147483647, the largest LONG.
    VARIANT big = v_r8(1e12);
    struct Add {
        const char* what;
        // Given in the order of the parameters. call() turns them round.
        std::vector<VARIANT> args;
        HRESULT hr;
        // The halves round to the even neighbour: 2.5 becomes 2 and 3.5 becomes 4, which makes 6.
        // Rounding halves up would give 7.
        LONG sum;
        // Counted in the reversed array. In {1, "two"} the bad second argument is at index 0, and
        // in {1e12, 1} the bad first one is at index 1. A wrong number of arguments blames none of
        // them, so the 99 set before the call stays.
        UINT argerr;
    } adds[] = {
        {"longs", {v_i4(40), v_i4(2)}, S_OK, 42, 0},
        {"text that reads as a number", {v_str(two), v_i4(5)}, S_OK, 7, 0},
        {"a double rounded", {v_r8(2.5), v_r8(3.5)}, S_OK, 6, 0},
        {"text that does not", {v_i4(1), v_str(word)}, DISP_E_TYPEMISMATCH, 0, 0},
        {"out of range", {big, v_i4(1)}, DISP_E_OVERFLOW, 0, 1},
        {"too many", {v_i4(1), v_i4(2), v_i4(3)}, DISP_E_BADPARAMCOUNT, 0, 99},
        {"too few", {v_i4(1)}, DISP_E_BADPARAMCOUNT, 0, 99},
    };
    for (auto& a : adds) {
        UINT argerr = 99;
        VariantInit(&r);
        EXPECT_EQ(call(d, 1, a.args, &r, &argerr), a.hr) << a.what;
        if (a.hr == S_OK) {
            EXPECT_EQ(r.vt, VT_I4) << a.what;
            EXPECT_EQ(r.lVal, a.sum) << a.what;
        } else {
            EXPECT_EQ(argerr, a.argerr) << a.what;
        }
    }
    EXPECT_EQ(call(d, 99, {}, &r), DISP_E_MEMBERNOTFOUND);
    // Id 1 exists, but as a method and not as a property that can be put, so the flags leave no
    // matching member.
    EXPECT_EQ(call(d, 1, {v_i4(1), v_i4(2)}, &r, nullptr, nullptr, DISPATCH_PROPERTYPUT), DISP_E_MEMBERNOTFOUND);
    EXPECT_EQ(call(d, 20, {v_i4(21)}, &r), S_OK);  // a member of the derived interface
    EXPECT_EQ(r.lVal, 42);

    // An omitted optional VARIANT arrives as DISP_E_PARAMNOTFOUND; named
    // arguments go to their parameters.
    BSTR head = SysAllocString(L"head");
    BSTR tail = SysAllocString(L"-tail");
    EXPECT_EQ(call(d, 2, {v_str(head)}, &r), S_OK);
    EXPECT_EQ(calc.last_tail_vt, VT_ERROR);
    EXPECT_EQ(calc.last_tail_scode, DISP_E_PARAMNOTFOUND);
    // The omitted tail adds nothing to the result.
    EXPECT_STREQ(r.bstrVal, L"head");
    VariantClear(&r);
    {
        VARIANT args[2] = {v_str(head), v_str(tail)};  // named: tail (1), head (0)
        // named[i] is the parameter that args[i] goes to, so the head at index 0 reaches parameter
        // 0. Read by position, the reversed array would give "-tailhead" instead.
        DISPID named[2] = {0, 1};
        DISPPARAMS p{args, named, 2, 2};
        ASSERT_EQ(d->Invoke(2, IID_NULL, 0, DISPATCH_METHOD, &p, &r, nullptr, nullptr), S_OK);
        EXPECT_STREQ(r.bstrVal, L"head-tail");
        VariantClear(&r);
        // Join has no parameter 7. The error index points at the argument that carries the wrong
        // id.
        DISPID wrong[1] = {7};
        DISPPARAMS q{args, wrong, 1, 1};
        UINT argerr = 99;
        EXPECT_EQ(d->Invoke(2, IID_NULL, 0, DISPATCH_METHOD, &q, &r, nullptr, &argerr), DISP_E_PARAMNOTFOUND);
        EXPECT_EQ(argerr, 0u);
    }

    // A property: put through DISPID_PROPERTYPUT, then get.
    {
        VARIANT value = v_i4(7);
        // The new value of a property is passed as a named argument with this special id.
        DISPID put = DISPID_PROPERTYPUT;
        DISPPARAMS p{&value, &put, 1, 1};
        ASSERT_EQ(d->Invoke(3, IID_NULL, 0, DISPATCH_PROPERTYPUT, &p, nullptr, nullptr, nullptr), S_OK);
        EXPECT_EQ(call(d, 3, {}, &r, nullptr, nullptr, DISPATCH_PROPERTYGET), S_OK);
        // The value went in as a LONG and comes back as the double that the property is declared
        // to be.
        EXPECT_EQ(r.vt, VT_R8);
        EXPECT_EQ(r.dblVal, 7.0);
    }

    // [out] and [in, out] parameters take references of their type.
    {
        LONG integral = 0;
        BSTR text_in = SysAllocString(L"x");
        // Filled in reversed order by hand: a[2] is whole, a[1] integral and a[0] text.
        VARIANT a[3];
        a[2] = v_r8(9.75);
        VariantInit(&a[1]);
        a[1].vt = VT_BYREF | VT_I4;
        a[1].plVal = &integral;
        VariantInit(&a[0]);
        a[0].vt = VT_BYREF | VT_BSTR;
        // Points at the test's own variable, so after the call text_in holds the string Split put
        // there, and the test has to free that one.
        a[0].pbstrVal = &text_in;
        DISPPARAMS p{a, nullptr, 3, 0};
        ASSERT_EQ(d->Invoke(5, IID_NULL, 0, DISPATCH_METHOD, &p, nullptr, nullptr, nullptr), S_OK);
        EXPECT_EQ(integral, 9);
        EXPECT_STREQ(text_in, L"x!");
        SysFreeString(text_in);
        // A plain value is not turned into a reference for an [out] parameter. It is refused, and
        // the index is its place in the array.
        a[1] = v_i4(0);  // not a reference
        UINT argerr = 99;
        EXPECT_EQ(d->Invoke(5, IID_NULL, 0, DISPATCH_METHOD, &p, nullptr, nullptr, &argerr), DISP_E_TYPEMISMATCH);
        EXPECT_EQ(argerr, 1u);
    }

    // A VARIANT* parameter gets the caller's own variant.
    {
        VARIANT mine = v_i4(5);
        DISPPARAMS p{&mine, nullptr, 1, 0};
        ASSERT_EQ(d->Invoke(8, IID_NULL, 0, DISPATCH_METHOD, &p, nullptr, nullptr, nullptr), S_OK);
        // Equal addresses show that no copy was made, although the argument was a plain VT_I4 and
        // not marked as a reference.
        EXPECT_EQ(calc.touched, &mine);
    }

    // Arguments past the registers, of both kinds, arrive in their places.
    {
        std::vector<VARIANT> args;
        // Odd places get the integer i and even places i + 0.5, which the narrower types of Many
        // hold exactly. Place 17 is a double parameter that is given an integer, so it is
        // converted as well.
        for (int i = 1; i <= 17; ++i) args.push_back(i % 2 ? v_i4(i) : v_r8(i + 0.5));
        VARIANT flag;
        VariantInit(&flag);
        flag.vt = VT_BOOL;
        flag.boolVal = VARIANT_TRUE;
        args.push_back(flag);
        ASSERT_EQ(call(d, 6, args, &r), S_OK);
        // The flag's share. The squares of 1 to 17 add 1785 and the halves at the even places 36,
        // so the total is 2821.
        double expect = 1000;
        for (int i = 1; i <= 17; ++i) expect += (i % 2 ? i : i + 0.5) * i;
        EXPECT_DOUBLE_EQ(r.dblVal, expect);
    }

    // A VARIANT by value and back.
    {
        BSTR s = SysAllocString(L"round trip");
        VariantInit(&r);
        ASSERT_EQ(call(d, 7, {v_str(s)}, &r), S_OK);
        EXPECT_EQ(r.vt, VT_BSTR);
        EXPECT_STREQ(r.bstrVal, L"round trip");
        // The result and s are separate strings, so both have to be freed.
        VariantClear(&r);
        SysFreeString(s);
    }

    // A failing method: DISP_E_EXCEPTION with its HRESULT.
    EXCEPINFO e{};
    EXPECT_EQ(call(d, 4, {v_i4(LONG(E_ACCESSDENIED))}, &r, nullptr, &e), DISP_E_EXCEPTION);
    // The method's own code travels in scode, while Invoke returns the general one.
    EXPECT_EQ(e.scode, E_ACCESSDENIED);
    SysFreeString(e.bstrSource);
    SysFreeString(e.bstrDescription);
    SysFreeString(e.bstrHelpFile);

    // Malformed parameters.
    DISPPARAMS broken{nullptr, nullptr, 2, 0};
    EXPECT_EQ(d->Invoke(1, IID_NULL, 0, DISPATCH_METHOD, &broken, &r, nullptr, nullptr), E_INVALIDARG);
    EXPECT_EQ(d->Invoke(1, IID_NULL, 0, DISPATCH_METHOD, nullptr, &r, nullptr, nullptr), E_INVALIDARG);

    // The argument variants only borrowed these strings, so they are freed once, after the last
    // call that uses them.
    SysFreeString(two);
    SysFreeString(word);
    SysFreeString(head);
    SysFreeString(tail);
    EXPECT_EQ(calc.refs, 1u);
}

TEST_F(TypeLibTest, StandardDispatchAnswersForAnObjectAndCanBeAggregated) {
    Calc calc(more_);
    IUnknown* unk = nullptr;
    // Makes a separate object that dispatches to calc by way of the description. With no outer
    // object it is its own identity.
    ASSERT_EQ(CreateStdDispatch(nullptr, static_cast<IMore*>(&calc), more_, &unk), S_OK);
    IDispatch* d = nullptr;
    ASSERT_EQ(unk->QueryInterface(IID_IDispatch, reinterpret_cast<void**>(&d)), S_OK);
    UINT count = 0;
    EXPECT_EQ(d->GetTypeInfoCount(&count), S_OK);
    EXPECT_EQ(count, 1u);
    ITypeInfo* info = nullptr;
    EXPECT_EQ(d->GetTypeInfo(0, 0, &info), S_OK);
    // The very same description comes back, with a reference added that has to be released.
    EXPECT_EQ(info, more_);
    info->Release();
    EXPECT_EQ(d->GetTypeInfo(1, 0, &info), DISP_E_BADINDEX);
    LPOLESTR name = const_cast<LPOLESTR>(L"Add");
    DISPID id = 0;
    // The interface id is reserved here, and anything but IID_NULL is refused.
    EXPECT_EQ(d->GetIDsOfNames(IID_IDispatch, &name, 1, 0, &id), DISP_E_UNKNOWNINTERFACE);
    ASSERT_EQ(d->GetIDsOfNames(IID_NULL, &name, 1, 0, &id), S_OK);
    VARIANT args[2] = {v_i4(1), v_i4(2)};
    DISPPARAMS p{args, nullptr, 2, 0};
    VARIANT r;
    VariantInit(&r);
    ASSERT_EQ(d->Invoke(id, IID_NULL, 0, DISPATCH_METHOD, &p, &r, nullptr, nullptr), S_OK);
    EXPECT_EQ(r.lVal, 3);
    d->Release();
    // A count of 0 shows that the references taken through d were all given back.
    EXPECT_EQ(unk->Release(), 0u);

    // Aggregated: the IDispatch answers for the outer object's identity.
    struct Outer : IUnknown {
        // The helper's own IUnknown, whose count is apart from that of the outer object. The outer
        // object holds the only reference to it.
        IUnknown* inner = nullptr;
        ULONG refs = 1;
        HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override {
            // The outer object answers for IUnknown itself, since that pointer is the identity of
            // the whole. Passing the question on would reveal the inner object.
            if (riid == IID_IUnknown) {
                *ppv = this;
                AddRef();
                return S_OK;
            }
            return inner->QueryInterface(riid, ppv);
        }
        ULONG STDMETHODCALLTYPE AddRef() override { return ++refs; }
        ULONG STDMETHODCALLTYPE Release() override { return --refs; }
    } outer;
    ASSERT_EQ(CreateStdDispatch(&outer, static_cast<IMore*>(&calc), more_, &outer.inner), S_OK);
    ASSERT_EQ(outer.QueryInterface(IID_IDispatch, reinterpret_cast<void**>(&d)), S_OK);
    // The IDispatch handed out by the inner object counts its references on the outer one: 1 for
    // the test and 1 for d.
    EXPECT_EQ(outer.refs, 2u);
    IUnknown* identity = nullptr;
    ASSERT_EQ(d->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&identity)), S_OK);
    EXPECT_EQ(identity, &outer);
    identity->Release();
    d->Release();
    EXPECT_EQ(outer.refs, 1u);
    // Released directly and last, after the interfaces obtained through it, and nothing else holds
    // it.
    EXPECT_EQ(outer.inner->Release(), 0u);
    // Without an object to call there is nothing to dispatch to.
    EXPECT_EQ(CreateStdDispatch(nullptr, nullptr, more_, &unk), E_INVALIDARG);
}

// Records and enumerations as an interface outside dispatch passes them:
// the C layout (offsets, padding, nested records, fixed arrays) and the
// constants' values, counting on from the last given one.
TEST_F(TypeLibTest, RecordsAndEnumerationsKeepTheirLayoutAndValues) {
    // A is above the largest signed 32-bit value but still fits 32 bits. By counting on, B is
    // 0xC0000002, and D, which follows -1, is 0.
    const wchar_t* text =
        L"[uuid(5D1F2A10-7C3B-4E11-9A55-0C2E6B7F1A19)] library L {\n"
        L"typedef enum E { A = 0xC0000001, B, C = -1, D } E;\n"
        L"typedef struct In { short s; double d; } In;\n"
        L"typedef struct R { BYTE b; In in; E e; BYTE tail[3]; } R;\n"
        L"[uuid(5D1F2A10-7C3B-4E11-9A55-0C2E6B7F1A18)] interface I : IUnknown {\n"
        L"  HRESULT M([in] E e, [in, out] R* r);\n}; };";
    ITypeLib* lib = nullptr;
    ASSERT_NO_FATAL_FAILURE(CompileAndLoad(text, "records.tlb", &lib));
    struct Expect {
        // Types are numbered in the order they are declared. In takes 16 bytes: s at 0, padding, d
        // at 8. R has b at 0, in at 8, e at 24 and tail at 28 to 30, and is padded from 31 to 32
        // to keep its alignment of 8.
        UINT index;
        TYPEKIND kind;
        ULONG size;
        // For the enumeration vars counts the constants, for a record its fields.
        WORD align, vars;
    } expected[] = {{0, TKIND_ENUM, 4, 4, 4}, {1, TKIND_RECORD, 16, 8, 2}, {2, TKIND_RECORD, 32, 8, 4}};
    for (const Expect& e : expected) {
        ITypeInfo* info = nullptr;
        ASSERT_EQ(lib->GetTypeInfo(e.index, &info), S_OK);
        TYPEATTR* attr = nullptr;
        ASSERT_EQ(info->GetTypeAttr(&attr), S_OK);
        EXPECT_EQ(attr->typekind, e.kind) << e.index;
        EXPECT_EQ(attr->cbSizeInstance, e.size) << e.index;
        EXPECT_EQ(attr->cbAlignment, e.align) << e.index;
        EXPECT_EQ(attr->cVars, e.vars) << e.index;
        info->ReleaseTypeAttr(attr);
        info->Release();
    }
    // The interface names them as types of its own library.
    ITypeInfo* itf = nullptr;
    // Index 3 follows the enumeration and the two records.
    ASSERT_EQ(lib->GetTypeInfo(3, &itf), S_OK);
    FUNCDESC* f = nullptr;
    ASSERT_EQ(itf->GetFuncDesc(0, &f), S_OK);
    EXPECT_EQ(f->lprgelemdescParam[0].tdesc.vt, VT_USERDEFINED);
    ASSERT_EQ(f->lprgelemdescParam[1].tdesc.vt, VT_PTR);
    EXPECT_EQ(f->lprgelemdescParam[1].tdesc.lptdesc->vt, VT_USERDEFINED);
    ITypeInfo* record = nullptr;
    // The parameter holds only a reference number, which the interface that contains it has to
    // resolve.
    ASSERT_EQ(itf->GetRefTypeInfo(f->lprgelemdescParam[1].tdesc.lptdesc->hreftype, &record), S_OK);
    BSTR name = nullptr;
    record->GetDocumentation(MEMBERID_NIL, &name, nullptr, nullptr, nullptr);
    EXPECT_STREQ(name, L"R");
    SysFreeString(name);
    record->Release();
    itf->ReleaseFuncDesc(f);
    itf->Release();
    lib->Release();
}

}  // namespace

// A client walks every interface down to IUnknown: the bases IDispatch and
// IUnknown come from the standard library every library imports; indexes
// past the end answer TYPE_E_ELEMENTNOTFOUND.
TEST_F(TypeLibTest, BaseInterfacesAreWalkedDownToIUnknownThroughTheStandardLibrary) {
    const wchar_t* text =
        L"[uuid(5D1F2A10-7C3B-4E11-9A55-0C2E6B7F1A29)] library W {\n"
        L"importlib(\"stdole2.tlb\");\n"
        L"[uuid(5D1F2A10-7C3B-4E11-9A55-0C2E6B7F1A28), dual, oleautomation] interface D : IDispatch {\n"
        L"  HRESULT M([in] LONG v);\n};\n"
        L"[uuid(5D1F2A10-7C3B-4E11-9A55-0C2E6B7F1A27)] interface U : IUnknown {\n"
        L"  HRESULT N();\n}; };";
    ITypeLib* lib = nullptr;
    ASSERT_NO_FATAL_FAILURE(CompileAndLoad(text, "walk.tlb", &lib));
    const UINT count = lib->GetTypeInfoCount();
    ITypeInfo* none = nullptr;
    // The count itself is the first index past the end.
    EXPECT_EQ(lib->GetTypeInfo(count, &none), TYPE_E_ELEMENTNOTFOUND);
    for (UINT i = 0; i < count; ++i) {
        ITypeInfo* info = nullptr;
        ASSERT_EQ(lib->GetTypeInfo(i, &info), S_OK);
        std::vector<std::wstring> chain;
        // The limit ends the walk even if the bases formed a circle. In that case info is not null
        // afterwards and the assertion after the loop fails.
        for (int depth = 0; info && depth < 8; ++depth) {
            BSTR name = nullptr;
            info->GetDocumentation(MEMBERID_NIL, &name, nullptr, nullptr, nullptr);
            chain.push_back(name ? name : L"?");
            SysFreeString(name);
            TYPEATTR* attr = nullptr;
            ASSERT_EQ(info->GetTypeAttr(&attr), S_OK);
            // Copied out because attr may not be read after its release.
            const WORD impls = attr->cImplTypes;
            info->ReleaseTypeAttr(attr);
            HREFTYPE ref = 0;
            // Valid indexes end at impls - 1, so impls is the first one past the end. For
            // IUnknown, which has no base, that is already 0.
            EXPECT_EQ(info->GetRefTypeOfImplType(impls, &ref), TYPE_E_ELEMENTNOTFOUND);
            ITypeInfo* base = nullptr;
            // For IUnknown base stays null, which ends the walk.
            if (impls) {
                ASSERT_EQ(info->GetRefTypeOfImplType(0, &ref), S_OK);
                // If this fails, base is null and the chain ends early, which the check for
                // IUnknown below then reports.
                EXPECT_EQ(info->GetRefTypeInfo(ref, &base), S_OK) << platform::to_utf8(chain.back());
            }
            // Released only after its base has been resolved, since the reference belongs to it.
            info->Release();
            info = base;
        }
        ASSERT_EQ(info, nullptr);
        ASSERT_FALSE(chain.empty());
        EXPECT_EQ(chain.back(), L"IUnknown") << platform::to_utf8(chain.front());
        // The dual interface shows its vtable bases here, with IDispatch between it and IUnknown.
        if (chain.front() == L"D") {
            EXPECT_EQ(chain, (std::vector<std::wstring>{L"D", L"IDispatch", L"IUnknown"}));
        }
    }
    lib->Release();
}
