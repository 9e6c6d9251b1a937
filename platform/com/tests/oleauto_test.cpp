// OLE Automation: BSTR lengths and lifetimes, VARIANT copy/clear/convert and
// SAFEARRAY bounds, element ownership and locking.
#include <platform/windows.h>

#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>

namespace {

// An object that only counts its references.
struct Counted : IUnknown {
    // Starts at one for the creator's own reference. Release does not delete at zero, so a test
    // can keep the object on the stack and read the count after releasing.
    ULONG refs = 1;
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID, void** ppv) override {
        *ppv = nullptr;
        return E_NOINTERFACE;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return ++refs; }
    ULONG STDMETHODCALLTYPE Release() override { return --refs; }
};

// The caller owns the string and frees it with VariantClear. Returning the VARIANT by value copies
// just the pointer, so there is still one string to free.
VARIANT make_bstr(const wchar_t* s) {
    VARIANT v;
    VariantInit(&v);
    v.vt = VT_BSTR;
    v.bstrVal = SysAllocString(s);
    return v;
}

}  // namespace

TEST(Bstr, NullAndEmptyStayDistinct) {
    // A null BSTR and an empty one both report length zero, but the empty one is a real allocation
    // with a terminator and has to be freed.
    EXPECT_EQ(SysAllocString(nullptr), nullptr);
    BSTR empty = SysAllocString(L"");
    ASSERT_NE(empty, nullptr);
    EXPECT_EQ(SysStringLen(empty), 0u);
    EXPECT_EQ(empty[0], L'\0');
    EXPECT_EQ(SysStringLen(nullptr), 0u);
    EXPECT_EQ(SysStringByteLen(nullptr), 0u);
    SysFreeString(empty);
    SysFreeString(nullptr);
}

TEST(Bstr, LengthPrefixAndEmbeddedNul) {
    // The length is passed explicitly because a scan for the terminator would stop at the embedded
    // NUL after two characters.
    BSTR b = SysAllocStringLen(L"ab\0cd", 5);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(SysStringLen(b), 5u);
    EXPECT_EQ(SysStringByteLen(b), 5 * sizeof(OLECHAR));
    // A BSTR points at its first character, and the four bytes before it hold the length in bytes,
    // without the terminator.
    EXPECT_EQ(reinterpret_cast<const UINT*>(b)[-1], 5 * sizeof(OLECHAR));  // the prefix callers read
    EXPECT_EQ(wcslen(b), 2u);
    // The terminator follows the fifth character and is not part of the counted length, so index 5
    // is readable though SysStringLen is 5.
    EXPECT_EQ(b[5], L'\0');
    SysFreeString(b);

    // With no source the call just reserves room for three characters. The test checks the length
    // and makes no claim about the contents.
    BSTR zeroed = SysAllocStringLen(nullptr, 3);
    ASSERT_NE(zeroed, nullptr);
    EXPECT_EQ(SysStringLen(zeroed), 3u);
    SysFreeString(zeroed);
}

TEST(Bstr, ByteStringsKeepOddLengths) {
    BSTR b = SysAllocStringByteLen("abc", 3);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(SysStringByteLen(b), 3u);
    // The character count is the byte count divided by the character size, rounded down. Zero for
    // three bytes means that wchar_t is wider than three bytes here; with two-byte characters the
    // result would be 1.
    EXPECT_EQ(SysStringLen(b), 0u);  // fewer bytes than one character
    // The fourth byte compared is the terminator, which has to follow the data even at an odd
    // length.
    EXPECT_EQ(memcmp(b, "abc\0", 4), 0);
    SysFreeString(b);
    BSTR none = SysAllocStringByteLen(nullptr, 9);
    ASSERT_NE(none, nullptr);
    EXPECT_EQ(SysStringByteLen(none), 9u);
    SysFreeString(none);
}

TEST(Bstr, ReallocationMayReadFromTheOldString) {
    BSTR b = SysAllocString(L"hello world");
    // The source points into the very string being replaced, at the "w" of "world". The new string
    // must be built before the old one is freed, or the copy would read released memory.
    ASSERT_TRUE(SysReAllocString(&b, b + 6));
    EXPECT_STREQ(b, L"world");
    ASSERT_TRUE(SysReAllocStringLen(&b, b, 3));
    EXPECT_STREQ(b, L"wor");
    EXPECT_EQ(SysStringLen(b), 3u);
    // A null source is a valid request: the old string is freed, the variable becomes null and the
    // call still reports success.
    ASSERT_TRUE(SysReAllocString(&b, nullptr));
    EXPECT_EQ(b, nullptr);
    EXPECT_FALSE(SysReAllocString(nullptr, L"x"));
}

TEST(Variant, LayoutMatchesWindows) {
    // This is the 64-bit layout: eight bytes for the type and reserved words, then a 16-byte union
    // large enough for two pointers.
    EXPECT_EQ(sizeof(VARIANT), 24u);
    EXPECT_EQ(offsetof(VARIANT, vt), 0u);
    EXPECT_EQ(offsetof(VARIANT, lVal), 8u);
    EXPECT_EQ(offsetof(VARIANT, bstrVal), 8u);
    // A DECIMAL overlays the whole variant instead of starting at offset 8; its leading reserved
    // word shares its place with vt.
    EXPECT_EQ(offsetof(VARIANT, decVal), 0u);
    EXPECT_EQ(sizeof(VARIANT_BOOL), 2u);
    // True is -1, all 16 bits set, so code that compares a VARIANT_BOOL with 1 goes wrong.
    EXPECT_EQ(VARIANT_TRUE, -1);
    EXPECT_EQ(VT_ARRAY | VT_UI1, 0x2011);
}

TEST(Variant, CopyMakesItsOwnStringAndClearFreesIt) {
    VARIANT src;
    VariantInit(&src);
    src.vt = VT_BSTR;
    // The embedded NUL shows whether the copy goes by the stored length: one that stopped at the
    // terminator would yield one character instead of three.
    src.bstrVal = SysAllocStringLen(L"a\0b", 3);
    VARIANT dst = make_bstr(L"old value, freed by the copy");
    ASSERT_EQ(VariantCopy(&dst, &src), S_OK);
    EXPECT_EQ(dst.vt, VT_BSTR);
    EXPECT_NE(dst.bstrVal, src.bstrVal);
    EXPECT_EQ(SysStringLen(dst.bstrVal), 3u);
    EXPECT_EQ(memcmp(dst.bstrVal, L"a\0b", 3 * sizeof(wchar_t)), 0);
    EXPECT_EQ(VariantClear(&dst), S_OK);
    EXPECT_EQ(dst.vt, VT_EMPTY);
    // Copying a variant onto itself must leave the string alone. Clearing the target first, as for
    // other copies, would free the source too.
    EXPECT_EQ(VariantCopy(&src, &src), S_OK);
    EXPECT_EQ(VariantClear(&src), S_OK);

    VARIANT null_bstr;
    VariantInit(&null_bstr);
    null_bstr.vt = VT_BSTR;
    null_bstr.bstrVal = nullptr;
    VariantInit(&dst);
    ASSERT_EQ(VariantCopy(&dst, &null_bstr), S_OK);
    // A null string is copied as null and is not turned into an allocated empty one.
    EXPECT_EQ(dst.bstrVal, nullptr);
}

TEST(Variant, InterfacesAreReferencedAndReleased) {
    Counted obj;
    VARIANT a;
    VariantInit(&a);
    a.vt = VT_UNKNOWN;
    a.punkVal = &obj;
    // Storing the pointer in a variant by hand adds no reference, so the test adds the one that
    // VariantClear will later release.
    obj.AddRef();
    VARIANT b;
    VariantInit(&b);
    ASSERT_EQ(VariantCopy(&b, &a), S_OK);
    // One reference belongs to the creator, one to a and one to b, which VariantCopy added. The
    // two clears bring the count back from 3 to 1.
    EXPECT_EQ(obj.refs, 3u);
    EXPECT_EQ(VariantClear(&a), S_OK);
    EXPECT_EQ(VariantClear(&b), S_OK);
    EXPECT_EQ(obj.refs, 1u);

    // A reference variant owns nothing.
    LONG value = 5;
    VARIANT ref;
    VariantInit(&ref);
    ref.vt = VT_I4 | VT_BYREF;
    ref.plVal = &value;
    EXPECT_EQ(VariantClear(&ref), S_OK);
    EXPECT_EQ(value, 5);
}

TEST(Variant, BadTypesAreRefused) {
    // The four refusals differ: VT_VARIANT by value, an undefined type number, a reference to
    // nothing, and a flag bit that is neither VT_ARRAY nor VT_BYREF.
    for (VARTYPE vt : {VARTYPE(VT_VARIANT), VARTYPE(0x7F), VARTYPE(VT_EMPTY | VT_BYREF), VARTYPE(0x1000 | VT_I4)}) {
        VARIANT v;
        VariantInit(&v);
        v.vt = vt;
        // The variant holds no resource, so nothing leaks when the clear is refused and it keeps
        // its bad type for the copy below.
        EXPECT_EQ(VariantClear(&v), DISP_E_BADVARTYPE) << vt;
        VARIANT d;
        VariantInit(&d);
        EXPECT_EQ(VariantCopy(&d, &v), DISP_E_BADVARTYPE) << vt;
    }
    EXPECT_EQ(VariantClear(nullptr), E_INVALIDARG);
}

// Each row converts one source and gives either the expected text, the expected number or the
// expected failure.
TEST(Variant, ChangeTypeBetweenNumbersBoolsAndText) {
    struct Case {
        VARIANT src;
        VARTYPE to;
        USHORT flags;
        HRESULT hr;
        const wchar_t* text;  // expected text for VT_BSTR, else nullptr
        LONGLONG number;      // expected value otherwise
    };
    auto i4 = [](LONG v) { VARIANT x; VariantInit(&x); x.vt = VT_I4; x.lVal = v; return x; };
    auto r8 = [](double v) { VARIANT x; VariantInit(&x); x.vt = VT_R8; x.dblVal = v; return x; };
    auto bl = [](bool v) { VARIANT x; VariantInit(&x); x.vt = VT_BOOL; x.boolVal = v ? VARIANT_TRUE : VARIANT_FALSE; return x; };
    auto i8 = [](LONGLONG v) { VARIANT x; VariantInit(&x); x.vt = VT_I8; x.llVal = v; return x; };
    VARIANT empty;
    VariantInit(&empty);
    // VT_NULL is not VT_EMPTY: the empty variant converts to 0 or to an empty string, while null
    // is refused with a type mismatch.
    VARIANT null;
    VariantInit(&null);
    null.vt = VT_NULL;
    // Fractions round to the nearest integer and halves to the even one, so 2.5 gives 2 and 3.5
    // gives 4. Text may have surrounding blanks and &H or &O prefixes: &H1f is 16 + 15 = 31 and
    // &O17 is 8 + 7 = 15. Malformed text is a type mismatch, whereas a valid number too large for
    // the target is an overflow.
    Case cases[] = {
        {i4(42), VT_BSTR, 0, S_OK, L"42", 0},
        {i4(-7), VT_BSTR, 0, S_OK, L"-7", 0},
        {r8(1.5), VT_BSTR, 0, S_OK, L"1.5", 0},
        {r8(1e20), VT_BSTR, 0, S_OK, L"1E+20", 0},
        {i8(-9223372036854775807ll - 1), VT_BSTR, 0, S_OK, L"-9223372036854775808", 0},
        {bl(true), VT_BSTR, 0, S_OK, L"-1", 0},
        {bl(true), VT_BSTR, VARIANT_ALPHABOOL, S_OK, L"True", 0},
        {empty, VT_BSTR, 0, S_OK, L"", 0},
        {make_bstr(L"  17 "), VT_I4, 0, S_OK, nullptr, 17},
        {make_bstr(L"2.5"), VT_I4, 0, S_OK, nullptr, 2},
        {make_bstr(L"abc"), VT_I4, 0, DISP_E_TYPEMISMATCH, nullptr, 0},
        {make_bstr(L""), VT_I4, 0, DISP_E_TYPEMISMATCH, nullptr, 0},
        {make_bstr(L"300"), VT_UI1, 0, DISP_E_OVERFLOW, nullptr, 0},
        {make_bstr(L"&H1f"), VT_I4, 0, S_OK, nullptr, 31},
        {make_bstr(L" &O17 "), VT_I4, 0, S_OK, nullptr, 15},
        {make_bstr(L"&HZ"), VT_I4, 0, DISP_E_TYPEMISMATCH, nullptr, 0},
        {make_bstr(L"&O8"), VT_I4, 0, DISP_E_TYPEMISMATCH, nullptr, 0},
        {make_bstr(L"&H100"), VT_UI1, 0, DISP_E_OVERFLOW, nullptr, 0},
        {make_bstr(L"true"), VT_BOOL, 0, S_OK, nullptr, VARIANT_TRUE},
        {r8(2.5), VT_I4, 0, S_OK, nullptr, 2},
        {r8(3.5), VT_I4, 0, S_OK, nullptr, 4},
        {r8(-2.5), VT_I4, 0, S_OK, nullptr, -2},
        {r8(3e9), VT_I4, 0, DISP_E_OVERFLOW, nullptr, 0},
        {i4(300), VT_UI1, 0, DISP_E_OVERFLOW, nullptr, 0},
        {i4(-1), VT_UI4, 0, DISP_E_OVERFLOW, nullptr, 0},
        {i4(65535), VT_UI2, 0, S_OK, nullptr, 65535},
        {bl(true), VT_I4, 0, S_OK, nullptr, -1},
        {i4(3), VT_BOOL, 0, S_OK, nullptr, VARIANT_TRUE},
        {empty, VT_I4, 0, S_OK, nullptr, 0},
        {null, VT_I4, 0, DISP_E_TYPEMISMATCH, nullptr, 0},
    };
    // Iterates by reference so that the clear at the end frees the strings owned by the table
    // itself.
    for (auto& c : cases) {
        VARIANT out;
        VariantInit(&out);
        HRESULT hr = VariantChangeType(&out, &c.src, c.flags, c.to);
        EXPECT_EQ(hr, c.hr) << "to " << c.to;
        // The output is examined after a success alone. The target type decides which union member
        // is read, since each type fills a member of its own width.
        if (SUCCEEDED(hr)) {
            EXPECT_EQ(out.vt, c.to);
            if (c.text) {
                EXPECT_STREQ(out.bstrVal, c.text);
            } else if (c.to == VT_I4) {
                EXPECT_EQ(out.lVal, c.number);
            } else if (c.to == VT_UI2) {
                EXPECT_EQ(out.uiVal, c.number);
            } else if (c.to == VT_BOOL) {
                EXPECT_EQ(out.boolVal, c.number);
            }
        }
        // Runs after failures as well: out was initialised, so clearing it is valid even if the
        // conversion stored nothing.
        VariantClear(&out);
        VariantClear(&c.src);
    }
}

// Integers are carried between the signed and the unsigned 64-bit ranges:
// every value of either converts exactly, and one past either end overflows.
TEST(Variant, ChangeTypeAtTheEndsOfTheSixtyFourBitRanges) {
    struct Case {
        VARIANT src;
        VARTYPE to;
        HRESULT hr;
        // Negative results are given in two's complement, so one unsigned field can serve signed
        // and unsigned targets.
        ULONGLONG bits;  // the target's value as 64 bits
    };
    auto r8 = [](double v) { VARIANT x; VariantInit(&x); x.vt = VT_R8; x.dblVal = v; return x; };
    auto i8 = [](LONGLONG v) { VARIANT x; VariantInit(&x); x.vt = VT_I8; x.llVal = v; return x; };
    auto ui8 = [](ULONGLONG v) { VARIANT x; VariantInit(&x); x.vt = VT_UI8; x.ullVal = v; return x; };
    // Written as a subtraction because 9223372036854775808 does not fit a signed 64-bit literal,
    // and the minus sign would be applied afterwards.
    const LONGLONG kMin = -9223372036854775807ll - 1;
    // The limit for VT_UI8 is 2^64, about 1.8447e19, which lies between the rows for 1.8e19 and
    // 1.85e19. Rounding comes before the range check: -0.4 becomes 0 and so fits an unsigned
    // target, while -3.5 goes to the even -4 and -0.5 to 0.
    Case cases[] = {
        {ui8(UINT64_MAX), VT_UI8, S_OK, UINT64_MAX},
        {ui8(UINT64_MAX), VT_I8, DISP_E_OVERFLOW, 0},
        {ui8(9223372036854775807ull), VT_I8, S_OK, 9223372036854775807ull},
        {ui8(9223372036854775808ull), VT_I8, DISP_E_OVERFLOW, 0},
        {i8(kMin), VT_I8, S_OK, static_cast<ULONGLONG>(kMin)},
        {i8(kMin), VT_UI8, DISP_E_OVERFLOW, 0},
        {i8(-1), VT_UI8, DISP_E_OVERFLOW, 0},
        {i8(-1), VT_I2, S_OK, static_cast<ULONGLONG>(-1ll)},
        {make_bstr(L"18446744073709551615"), VT_UI8, S_OK, UINT64_MAX},
        {make_bstr(L"-9223372036854775808"), VT_I8, S_OK, static_cast<ULONGLONG>(kMin)},
        {make_bstr(L"-1"), VT_UI8, DISP_E_OVERFLOW, 0},
        {r8(1.8e19), VT_UI8, S_OK, 18000000000000000000ull},
        {r8(1.85e19), VT_UI8, DISP_E_OVERFLOW, 0},
        {r8(-9223372036854775808.0), VT_I8, S_OK, static_cast<ULONGLONG>(kMin)},
        {r8(-3.5), VT_I8, S_OK, static_cast<ULONGLONG>(-4ll)},
        {r8(-0.5), VT_I8, S_OK, 0},
        {r8(-0.4), VT_UI8, S_OK, 0},
    };
    for (auto& c : cases) {
        VARIANT out;
        VariantInit(&out);
        HRESULT hr = VariantChangeType(&out, &c.src, 0, c.to);
        EXPECT_EQ(hr, c.hr) << "from " << c.src.vt << " to " << c.to;
        if (SUCCEEDED(hr)) {
            // Stops here on a wrong type, since the union read below would otherwise be
            // meaningless.
            ASSERT_EQ(out.vt, c.to);
            // VT_I2 fills just 16 bits, so its value is read as such and sign-extended: -1 becomes
            // 64 set bits. The 64-bit targets share the storage of ullVal and are read directly.
            ULONGLONG bits = c.to == VT_I2 ? static_cast<ULONGLONG>(LONGLONG(out.iVal)) : out.ullVal;
            EXPECT_EQ(bits, c.bits) << "from " << c.src.vt << " to " << c.to;
        }
        VariantClear(&out);
        VariantClear(&c.src);
    }
}

TEST(Variant, ChangeTypeInPlaceReplacesTheSource) {
    VARIANT v = make_bstr(L"1.25");
    // Source and target are the same variant, so the number has to be parsed from the string
    // before the string is released.
    ASSERT_EQ(VariantChangeType(&v, &v, 0, VT_R8), S_OK);  // the string is freed
    EXPECT_EQ(v.vt, VT_R8);
    EXPECT_DOUBLE_EQ(v.dblVal, 1.25);
    ASSERT_EQ(VariantChangeType(&v, &v, 0, VT_BSTR), S_OK);
    EXPECT_STREQ(v.bstrVal, L"1.25");
    VariantClear(&v);
}

TEST(SafeArray, VectorBoundsTypeAndData) {
    // The arguments are element type, lower bound and count, so the valid indexes are 1 to 4, the
    // upper bound being 1 + 4 - 1.
    SAFEARRAY* psa = SafeArrayCreateVector(VT_UI1, 1, 4);
    ASSERT_NE(psa, nullptr);
    EXPECT_EQ(SafeArrayGetDim(psa), 1u);
    EXPECT_EQ(SafeArrayGetElemsize(psa), 1u);
    VARTYPE vt = VT_EMPTY;
    EXPECT_EQ(SafeArrayGetVartype(psa, &vt), S_OK);
    EXPECT_EQ(vt, VT_UI1);
    LONG lb = 0, ub = 0;
    EXPECT_EQ(SafeArrayGetLBound(psa, 1, &lb), S_OK);
    EXPECT_EQ(SafeArrayGetUBound(psa, 1, &ub), S_OK);
    EXPECT_EQ(lb, 1);
    EXPECT_EQ(ub, 4);
    // Dimensions are numbered from one. For this vector both 0 and 2 are out of range.
    EXPECT_EQ(SafeArrayGetLBound(psa, 0, &lb), DISP_E_BADINDEX);
    EXPECT_EQ(SafeArrayGetUBound(psa, 2, &ub), DISP_E_BADINDEX);

    BYTE value = 0xAB;
    LONG index = 4;
    EXPECT_EQ(SafeArrayPutElement(psa, &index, &value), S_OK);
    // One past the upper bound, then one below the lower: index 0 is invalid here even though it
    // would be the first element of a zero-based array.
    index = 5;
    EXPECT_EQ(SafeArrayPutElement(psa, &index, &value), DISP_E_BADINDEX);
    index = 0;
    EXPECT_EQ(SafeArrayGetElement(psa, &index, &value), DISP_E_BADINDEX);

    void* data = nullptr;
    ASSERT_EQ(SafeArrayAccessData(psa, &data), S_OK);
    // The raw data ignores the lower bound, so the element written at index 4 is at offset 4 - 1 =
    // 3.
    EXPECT_EQ(static_cast<BYTE*>(data)[3], 0xAB);
    // Accessing the data holds a lock, and a locked array cannot be destroyed, which keeps the
    // data pointer valid. The refused call leaves the array intact for the steps below.
    EXPECT_EQ(SafeArrayDestroy(psa), DISP_E_ARRAYISLOCKED);
    EXPECT_EQ(SafeArrayUnaccessData(psa), S_OK);
    // The single lock is already gone, so an unbalanced second release is reported as an error.
    EXPECT_EQ(SafeArrayUnaccessData(psa), E_UNEXPECTED);
    EXPECT_EQ(SafeArrayDestroy(psa), S_OK);
    EXPECT_EQ(SafeArrayCreate(VT_EMPTY, 1, nullptr), nullptr);
}

TEST(SafeArray, FirstIndexIsDimensionOneAndVariesFastest) {
    // Each bound is a count followed by a lower bound, not a first and last index.
    SAFEARRAYBOUND bounds[2] = {{3, 0}, {2, 10}};  // dimension 1: 0..2, dimension 2: 10..11
    SAFEARRAY* psa = SafeArrayCreate(VT_I4, 2, bounds);
    ASSERT_NE(psa, nullptr);
    LONG lb = 0;
    EXPECT_EQ(SafeArrayGetLBound(psa, 2, &lb), S_OK);
    EXPECT_EQ(lb, 10);
    for (LONG j = 10; j <= 11; ++j)
        for (LONG i = 0; i <= 2; ++i) {
            LONG idx[2] = {i, j};
            // Encodes both indexes in the value, so the memory order can be read off the data:
            // 1101 is i = 1, j = 11.
            LONG v = j * 100 + i;
            ASSERT_EQ(SafeArrayPutElement(psa, idx, &v), S_OK);
        }
    LONG* data = nullptr;
    ASSERT_EQ(SafeArrayAccessData(psa, reinterpret_cast<void**>(&data)), S_OK);
    // The offset in memory is i + 3 * (j - 10). For i = 1, j = 11 that is 4, where 1101 stands.
    const LONG expected[6] = {1000, 1001, 1002, 1100, 1101, 1102};
    for (int k = 0; k < 6; ++k) EXPECT_EQ(data[k], expected[k]);
    SafeArrayUnaccessData(psa);
    SafeArrayDestroy(psa);
}

TEST(SafeArray, StringAndVariantElementsAreOwnedCopies) {
    SAFEARRAY* strings = SafeArrayCreateVector(VT_BSTR, 0, 2);
    ASSERT_NE(strings, nullptr);
    BSTR mine = SysAllocString(L"element");
    LONG i = 0;
    // A string element is passed as the BSTR itself, not as its address, unlike the LONG and BYTE
    // elements above. Reading one back does take the address of a BSTR.
    ASSERT_EQ(SafeArrayPutElement(strings, &i, mine), S_OK);
    ASSERT_EQ(SafeArrayPutElement(strings, &i, mine), S_OK);  // the first copy is freed
    // Freeing the original before reading the element shows that the array holds its own copy; the
    // string read back is another copy, which the caller frees.
    SysFreeString(mine);
    BSTR got = nullptr;
    ASSERT_EQ(SafeArrayGetElement(strings, &i, &got), S_OK);
    EXPECT_STREQ(got, L"element");
    SysFreeString(got);

    // An array inside a variant: copy is deep, clear frees everything.
    VARIANT v;
    VariantInit(&v);
    v.vt = VT_ARRAY | VT_BSTR;
    // From here the variant owns the array: clearing v destroys it, so there is no separate
    // SafeArrayDestroy for strings.
    v.parray = strings;
    VARIANT copy;
    VariantInit(&copy);
    ASSERT_EQ(VariantCopy(&copy, &v), S_OK);
    EXPECT_NE(copy.parray, strings);
    BSTR from_copy = nullptr;
    ASSERT_EQ(SafeArrayGetElement(copy.parray, &i, &from_copy), S_OK);
    EXPECT_STREQ(from_copy, L"element");
    SysFreeString(from_copy);
    ASSERT_EQ(SafeArrayLock(strings), S_OK);
    // A locked array makes the clear fail, and v keeps its type and array, so the same clear
    // succeeds once the lock is released.
    EXPECT_EQ(VariantClear(&v), DISP_E_ARRAYISLOCKED);
    ASSERT_EQ(SafeArrayUnlock(strings), S_OK);
    EXPECT_EQ(VariantClear(&v), S_OK);
    EXPECT_EQ(VariantClear(&copy), S_OK);

    SAFEARRAY* variants = SafeArrayCreateVector(VT_VARIANT, 0, 1);
    ASSERT_NE(variants, nullptr);
    VARIANT text = make_bstr(L"inside");
    ASSERT_EQ(SafeArrayPutElement(variants, &i, &text), S_OK);
    VariantClear(&text);
    // Left uninitialised on purpose of the call: SafeArrayGetElement overwrites the output without
    // clearing it first, so a variant that already owned something would leak it.
    VARIANT out;
    ASSERT_EQ(SafeArrayGetElement(variants, &i, &out), S_OK);
    EXPECT_EQ(out.vt, VT_BSTR);
    EXPECT_STREQ(out.bstrVal, L"inside");
    VariantClear(&out);
    SafeArrayDestroy(variants);
}

TEST(SafeArray, RedimGrowsAndShrinksTheLastDimension) {
    SAFEARRAY* psa = SafeArrayCreateVector(VT_BSTR, 0, 2);
    ASSERT_NE(psa, nullptr);
    for (LONG i = 0; i < 2; ++i) {
        BSTR s = SysAllocString(i ? L"one" : L"zero");
        SafeArrayPutElement(psa, &i, s);
        SysFreeString(s);
    }
    // Four elements from index 0, hence the upper bound of 3. Elements 0 and 1 keep their strings,
    // and 2 and 3 are added.
    SAFEARRAYBOUND bigger = {4, 0};
    ASSERT_EQ(SafeArrayRedim(psa, &bigger), S_OK);
    LONG ub = 0;
    SafeArrayGetUBound(psa, 1, &ub);
    EXPECT_EQ(ub, 3);
    // The non-null marker makes sure that the null found below was written by the call and was not
    // there before.
    BSTR got = reinterpret_cast<BSTR>(1);
    LONG i = 3;
    ASSERT_EQ(SafeArrayGetElement(psa, &i, &got), S_OK);
    EXPECT_EQ(got, nullptr);  // new elements are empty
    SAFEARRAYBOUND smaller = {1, 0};
    ASSERT_EQ(SafeArrayRedim(psa, &smaller), S_OK);  // "one" is freed
    i = 0;
    ASSERT_EQ(SafeArrayGetElement(psa, &i, &got), S_OK);
    EXPECT_STREQ(got, L"zero");
    SysFreeString(got);
    SafeArrayLock(psa);
    // Resizing may move the data, so it is refused while a lock is held, just as destruction is.
    EXPECT_EQ(SafeArrayRedim(psa, &bigger), DISP_E_ARRAYISLOCKED);
    SafeArrayUnlock(psa);
    EXPECT_EQ(SafeArrayDestroy(psa), S_OK);
}

TEST(InterfaceIds, AreTheStandardOnes) {
    // Both ids end in the same eight bytes, and the first field tells them apart: 0 for IUnknown,
    // 0x00020400 for IDispatch.
    const IID unknown = {0x00000000, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
    const IID dispatch = {0x00020400, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
    EXPECT_TRUE(IID_IUnknown == unknown);
    EXPECT_TRUE(IID_IDispatch == dispatch);
}
