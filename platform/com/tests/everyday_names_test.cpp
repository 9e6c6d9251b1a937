// The everyday names of winerror.h, objbase.h, winbase and winnls.h that
// Windows code expects from windows.h beside the ones the system calls: their
// values are the documented ones, fixed here at compile time, the method and
// memory macros expand to working code, and the type-library functions are
// there without a header of their own.
#include <platform/windows.h>

#include <gtest/gtest.h>

#include <cstdint>

namespace {

// HRESULT is signed, so a failure code such as E_FAIL is a negative number. The cast lets it be
// compared as 0x80004005, unsigned against unsigned.
constexpr uint32_t bits(HRESULT hr) { return static_cast<uint32_t>(hr); }

// Success codes and the generic failures.
static_assert(NOERROR == 0 && S_OK == 0 && S_FALSE == 1);
static_assert(bits(E_UNEXPECTED) == 0x8000FFFFu);
static_assert(bits(E_NOTIMPL) == 0x80004001u);
static_assert(bits(E_NOINTERFACE) == 0x80004002u);
static_assert(bits(E_POINTER) == 0x80004003u);
static_assert(bits(E_ABORT) == 0x80004004u);
static_assert(bits(E_FAIL) == 0x80004005u);
static_assert(bits(E_PENDING) == 0x8000000Au);
// Codes of the form 0x8007xxxx carry a Win32 error in the low word: E_ACCESSDENIED ends in 5,
// which is ERROR_ACCESS_DENIED.
static_assert(bits(E_ACCESSDENIED) == 0x80070005u);
static_assert(bits(E_HANDLE) == 0x80070006u);
static_assert(bits(E_OUTOFMEMORY) == 0x8007000Eu);
static_assert(bits(E_INVALIDARG) == 0x80070057u);

// COM activation, registration and automation.
static_assert(bits(CLASS_E_NOAGGREGATION) == 0x80040110u);
static_assert(bits(CLASS_E_CLASSNOTAVAILABLE) == 0x80040111u);
static_assert(bits(REGDB_E_READREGDB) == 0x80040150u);
static_assert(bits(REGDB_E_CLASSNOTREG) == 0x80040154u);
static_assert(bits(REGDB_E_IIDNOTREG) == 0x80040155u);
static_assert(bits(CO_E_NOTINITIALIZED) == 0x800401F0u);
static_assert(bits(CO_E_ALREADYINITIALIZED) == 0x800401F1u);
static_assert(bits(CO_E_CLASSSTRING) == 0x800401F3u);
static_assert(bits(CO_E_DLLNOTFOUND) == 0x800401F8u);
static_assert(bits(CO_E_CLASS_CREATE_FAILED) == 0x80080001u);
static_assert(bits(CO_E_SERVER_EXEC_FAILURE) == 0x80080005u);
static_assert(bits(DISP_E_UNKNOWNINTERFACE) == 0x80020001u);
static_assert(bits(DISP_E_MEMBERNOTFOUND) == 0x80020003u);
static_assert(bits(DISP_E_PARAMNOTFOUND) == 0x80020004u);
static_assert(bits(DISP_E_TYPEMISMATCH) == 0x80020005u);
static_assert(bits(DISP_E_UNKNOWNNAME) == 0x80020006u);
static_assert(bits(DISP_E_NONAMEDARGS) == 0x80020007u);
static_assert(bits(DISP_E_BADVARTYPE) == 0x80020008u);
static_assert(bits(DISP_E_EXCEPTION) == 0x80020009u);
static_assert(bits(DISP_E_OVERFLOW) == 0x8002000Au);
static_assert(bits(DISP_E_BADINDEX) == 0x8002000Bu);
static_assert(bits(DISP_E_UNKNOWNLCID) == 0x8002000Cu);
static_assert(bits(DISP_E_BADPARAMCOUNT) == 0x8002000Eu);

// Building and taking apart HRESULTs and SCODEs.
static_assert(SEVERITY_SUCCESS == 0 && SEVERITY_ERROR == 1);
static_assert(FACILITY_NULL == 0 && FACILITY_RPC == 1 && FACILITY_DISPATCH == 2 && FACILITY_ITF == 4 &&
              FACILITY_WIN32 == 7 && FACILITY_WINDOWS == 8);
// The severity goes to bit 31, the facility to bit 16 and up, the code to the low word: 0x80000000
// | 4 << 16 | 0x0200 gives 0x80040200.
static_assert(MAKE_HRESULT(SEVERITY_ERROR, FACILITY_ITF, 0x0200) == CONNECT_E_NOCONNECTION);
static_assert(MAKE_HRESULT(SEVERITY_ERROR, FACILITY_WIN32, ERROR_ACCESS_DENIED) == E_ACCESSDENIED);
static_assert(MAKE_SCODE(SEVERITY_ERROR, FACILITY_DISPATCH, 5) == DISP_E_TYPEMISMATCH);
// The way back: the low word of 0x80070057 is 0x57, or 87, the plain Win32 code.
static_assert(HRESULT_CODE(E_INVALIDARG) == ERROR_INVALID_PARAMETER);
static_assert(HRESULT_FACILITY(E_INVALIDARG) == FACILITY_WIN32);
// S_FALSE is 1, yet its top bit is clear, so it counts as a success. Testing an HRESULT against
// zero would get this wrong.
static_assert(HRESULT_SEVERITY(E_INVALIDARG) == SEVERITY_ERROR && HRESULT_SEVERITY(S_FALSE) == SEVERITY_SUCCESS);
static_assert(SCODE_CODE(DISP_E_EXCEPTION) == 9 && SCODE_FACILITY(DISP_E_EXCEPTION) == FACILITY_DISPATCH &&
              SCODE_SEVERITY(DISP_E_EXCEPTION) == SEVERITY_ERROR);
static_assert(IS_ERROR(E_FAIL) && !IS_ERROR(S_FALSE));

// Class contexts and apartments.
static_assert(CLSCTX_INPROC_SERVER == 0x1 && CLSCTX_INPROC_HANDLER == 0x2 && CLSCTX_LOCAL_SERVER == 0x4 &&
              CLSCTX_REMOTE_SERVER == 0x10);
// Unions of the bits above: 0x1 | 0x4 | 0x10 makes 0x15, and adding the in-process handler, 0x2,
// makes 0x17.
static_assert(CLSCTX_SERVER == 0x15 && CLSCTX_ALL == 0x17);
static_assert(COINIT_MULTITHREADED == 0x0 && COINIT_APARTMENTTHREADED == 0x2 && COINIT_DISABLE_OLE1DDE == 0x4 &&
              COINIT_SPEED_OVER_MEMORY == 0x8);

// Words, bytes, arrays, paths.
static_assert(MAKEWORD(0x34, 0x12) == 0x1234);
// The low half comes first in MAKEWORD and MAKELONG, so swapped arguments still compile but give
// another value.
static_assert(MAKELONG(0x5678, 0x1234) == 0x12345678);
static_assert(LOWORD(0x12345678) == 0x5678 && HIWORD(0x12345678) == 0x1234);
static_assert(LOBYTE(0x1234) == 0x34 && HIBYTE(0x1234) == 0x12);
static_assert(MAX_PATH == 260);

// Access rights.
static_assert(GENERIC_READ == 0x80000000u && GENERIC_WRITE == 0x40000000u && GENERIC_EXECUTE == 0x20000000u &&
              GENERIC_ALL == 0x10000000u);
static_assert(DELETE == 0x00010000u && READ_CONTROL == 0x00020000u && SYNCHRONIZE == 0x00100000u);
// STANDARD_RIGHTS_ALL is STANDARD_RIGHTS_REQUIRED plus SYNCHRONIZE: 0x000F0000 | 0x00100000 =
// 0x001F0000. The full-access masks below add the bits of their own object type to it.
static_assert(STANDARD_RIGHTS_REQUIRED == 0x000F0000u && STANDARD_RIGHTS_ALL == 0x001F0000u &&
              SPECIFIC_RIGHTS_ALL == 0x0000FFFFu && ACCESS_SYSTEM_SECURITY == 0x01000000u &&
              MAXIMUM_ALLOWED == 0x02000000u);
static_assert(EVENT_QUERY_STATE == 0x1 && EVENT_MODIFY_STATE == 0x2 && EVENT_ALL_ACCESS == 0x1F0003u);
static_assert(SEMAPHORE_QUERY_STATE == 0x1 && SEMAPHORE_MODIFY_STATE == 0x2 && SEMAPHORE_ALL_ACCESS == 0x1F0003u);
// Query and modify share bit 0 for a mutex, so full access is 0x1F0000 | 0x1, not the 0x1F0003 of
// events and semaphores.
static_assert(MUTANT_QUERY_STATE == 0x1 && MUTEX_MODIFY_STATE == 0x1 && MUTEX_ALL_ACCESS == 0x1F0001u);
static_assert(THREAD_GET_CONTEXT == 0x8 && THREAD_SET_CONTEXT == 0x10 && THREAD_SET_INFORMATION == 0x20 &&
              THREAD_QUERY_INFORMATION == 0x40 && THREAD_IMPERSONATE == 0x100 && THREAD_ALL_ACCESS == 0x1FFFFFu);
// The generic file masks combine READ_CONTROL and SYNCHRONIZE, together 0x120000, with
// file-specific bits: reading adds 0x1 | 0x8 | 0x80 = 0x89.
static_assert(FILE_GENERIC_READ == 0x120089u && FILE_GENERIC_WRITE == 0x120116u &&
              FILE_GENERIC_EXECUTE == 0x1200A0u && FILE_ALL_ACCESS == 0x1F01FFu);

// The two ids differ in the last byte alone, so a comparison that stopped short of all 16 bytes
// would take them for equal.
constexpr GUID kFirst = {0x12345678, 0x9abc, 0xdef0, {1, 2, 3, 4, 5, 6, 7, 8}};
constexpr GUID kSecond = {0x12345678, 0x9abc, 0xdef0, {1, 2, 3, 4, 5, 6, 7, 9}};

// An object written with the method macros, as Windows code writes them.
struct ICounter : IUnknown {
    // STDMETHOD declares a virtual method returning HRESULT, STDMETHOD_ takes the return type as
    // its first argument, and PURE supplies the "= 0".
    STDMETHOD(Add)(LONG amount) PURE;
    STDMETHOD_(LONG, Total)() PURE;
};

// Lives on the test's stack, so its lifetime does not depend on references: AddRef and Release
// return a fixed 1 and delete nothing.
class Counter : public ICounter {
public:
    STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override {
        // The output pointer is checked before the next line writes through it. An id other than
        // IID_IUnknown stores null, and the return value is then derived from what was stored.
        if (ppv == nullptr) return E_POINTER;
        *ppv = IsEqualIID(riid, IID_IUnknown) ? static_cast<IUnknown*>(this) : nullptr;
        return *ppv ? S_OK : E_NOINTERFACE;
    }
    STDMETHODIMP_(ULONG) AddRef() override { return 1; }
    STDMETHODIMP_(ULONG) Release() override { return 1; }
    STDMETHODIMP Add(LONG amount) override {
        total_ += amount;
        return NOERROR;
    }
    STDMETHODIMP_(LONG) Total() override { return total_; }

private:
    LONG total_ = 0;
};

// The locale names.
static_assert(LOCALE_USER_DEFAULT == 0x0400 && LOCALE_SYSTEM_DEFAULT == 0x0800 && LOCALE_NEUTRAL == 0);
static_assert(MAKELCID(0x0409, SORT_DEFAULT) == 0x0409);

}  // namespace

// Stands outside the unnamed namespace because STDAPI declares a function with C linkage, meant to
// be visible to other modules. kFirst is still in reach, being in the same translation unit.
STDAPI EverydayNamesExportShape(REFCLSID clsid) { return IsEqualCLSID(clsid, kFirst) ? S_OK : S_FALSE; }
STDAPI_(ULONG) EverydayNamesCountOf(REFGUID guid, DWORD reserved) {
    // Marks the parameter as deliberately unused, which keeps compilers from warning about it.
    UNREFERENCED_PARAMETER(reserved);
    return IsEqualGUID(guid, GUID_NULL) ? 0u : 1u;
}

TEST(EverydayNames, MethodMacrosDeclareAndDefineWorkingMethods) {
    Counter counter;
    // Calling through the interface pointer sends each call through the virtual table, so the
    // declarations made with STDMETHOD must match the overrides made with STDMETHODIMP.
    ICounter* object = &counter;
    EXPECT_EQ(object->Add(3), S_OK);
    EXPECT_EQ(object->Add(4), NOERROR);
    EXPECT_EQ(object->Total(), 7);
    void* unknown = nullptr;
    EXPECT_EQ(object->QueryInterface(IID_IUnknown, &unknown), S_OK);
    EXPECT_EQ(unknown, static_cast<IUnknown*>(object));
    EXPECT_EQ(object->QueryInterface(kSecond, &unknown), E_NOINTERFACE);
    EXPECT_EQ(object->QueryInterface(kSecond, nullptr), E_POINTER);
    EXPECT_EQ(EverydayNamesExportShape(kFirst), S_OK);
    EXPECT_EQ(EverydayNamesExportShape(kSecond), S_FALSE);
    EXPECT_EQ(EverydayNamesCountOf(GUID_NULL, 0), 0u);
    EXPECT_EQ(EverydayNamesCountOf(kSecond, 0), 1u);
}

TEST(EverydayNames, MemoryMacrosFillCopyAndMoveBytes) {
    BYTE block[8];
    // Length comes before the fill value, the reverse of memset. Swapped, the call would write
    // 0xAB bytes, far past the eight of the block.
    FillMemory(block, sizeof(block), 0xAB);
    EXPECT_EQ(block[0], 0xAB);
    EXPECT_EQ(block[ARRAYSIZE(block) - 1], 0xAB);
    // Clears half the block; bytes 3 and 4 on either side of the boundary show that the length is
    // honoured exactly.
    ZeroMemory(block, 4);
    EXPECT_EQ(block[3], 0);
    EXPECT_EQ(block[4], 0xAB);
    const BYTE source[4] = {1, 2, 3, 4};
    CopyMemory(block, source, sizeof(source));
    // Overlapping ranges: MoveMemory shifts the first six bytes up by two.
    MoveMemory(block + 2, block, 6);
    // Before the move the block holds 1 2 3 4 AB AB AB AB. Its first six bytes land at index 2 and
    // bytes 0 and 1 stay. A naive forward copy would reread bytes it had already overwritten and
    // repeat 1 2 to the end.
    const BYTE expected[8] = {1, 2, 1, 2, 3, 4, 0xAB, 0xAB};
    for (size_t i = 0; i < ARRAYSIZE(expected); ++i) EXPECT_EQ(block[i], expected[i]) << i;
}

TEST(EverydayNames, TypeLibraryFunctionsAndLocalesComeWithWindowsHeader) {
    // An unregistered library, asked for in the user's locale as callers ask.
    const GUID none = {0x0D1E2F30, 0x4152, 0x6374, {0x85, 0x96, 0xA7, 0xB8, 0xC9, 0xDA, 0xEB, 0xFC}};
    // Starts as a non-null marker that is never dereferenced. The null check after the call
    // therefore proves that the failing call cleared the output.
    ITypeLib* lib = reinterpret_cast<ITypeLib*>(1);
    EXPECT_EQ(LoadRegTypeLib(none, 1, 0, LOCALE_USER_DEFAULT, &lib), TYPE_E_LIBNOTREGISTERED);
    EXPECT_EQ(lib, nullptr);
    EXPECT_NE(GetUserDefaultLCID(), 0u);
}
