// BSTR, VARIANT conversions and SAFEARRAY.
#include <cstdio>
#include <string>

#include "probe.h"

namespace probe {
namespace {

// Runs BSTR allocation, VARIANT conversion and SAFEARRAY calls and reports their results, values
// and error codes. The three groups share no data: each builds what it needs and releases it, so
// their order in oleauto decides just the order of the results. Variant cases go through change,
// which converts into a temporary and describes it with show, while typed and the make_ functions
// build the inputs. Within a group the steps do build on each other, above all for the first
// array, which is filled, locked, grown, copied and destroyed in turn.
void bstrs() {
    BSTR s = SysAllocString(L"abc");
    // The byte length is printed in characters, as WCHAR's width differs.
    line("SysAllocString(abc)", "len=%u bytelen_in_chars=%u text=%s", SysStringLen(s),
         (unsigned)(SysStringByteLen(s) / sizeof(OLECHAR)), text(s).c_str());
    SysFreeString(s);
    s = SysAllocString(L"");
    line("SysAllocString(empty)", "ret=%s len=%u", ptr(s), SysStringLen(s));
    SysFreeString(s);
    // A null source gives a null BSTR, unlike the empty string above, which gives a real
    // allocation of length 0. There is nothing to free here.
    s = SysAllocString(nullptr);
    line("SysAllocString(null)", "ret=%s", ptr(s));
    line("SysStringLen(null)", "ret=%u bytelen=%u", SysStringLen(nullptr), SysStringByteLen(nullptr));
    // Copies three characters of the six and adds a terminator of its own, so s[3] is 0 although
    // the source has 'd' there.
    s = SysAllocStringLen(L"abcdef", 3);
    line("SysAllocStringLen(prefix)", "len=%u text=%s terminated=%d", SysStringLen(s), text(s, 3).c_str(), s[3] == 0);
    SysFreeString(s);
    // The explicit length carries the copy past the inner null; SysAllocString would stop after
    // "a". The text is likewise read with a length of 3.
    s = SysAllocStringLen(L"a\0b", 3);
    line("SysAllocStringLen(embedded_null)", "len=%u text=%s", SysStringLen(s), text(s, 3).c_str());
    SysFreeString(s);
    // Without a source the four characters are left uninitialised, so the length and the
    // terminator at s[4] are reported but not the content.
    s = SysAllocStringLen(nullptr, 4);
    line("SysAllocStringLen(null_source)", "ret=%s len=%u terminated=%d", ptr(s), SysStringLen(s), s[4] == 0);
    SysFreeString(s);
    // Length times character size is reported so that the result does not depend on the width of
    // OLECHAR: 4 characters of 2 bytes and 2 characters of 4 bytes both give 8.
    s = SysAllocStringByteLen("abcdefgh", 8);
    line("SysAllocStringByteLen(8)", "bytelen=%u len_times_charsize=%u", SysStringByteLen(s),
         (unsigned)(SysStringLen(s) * sizeof(OLECHAR)));
    SysFreeString(s);
    // Five bytes do not make a whole number of characters. The length prefix of a BSTR counts
    // bytes, so the odd length can still be kept.
    s = SysAllocStringByteLen("abcde", 5);
    line("SysAllocStringByteLen(odd)", "bytelen=%u", SysStringByteLen(s));
    SysFreeString(s);
    s = SysAllocString(L"first");
    // The reallocating calls free the old string and store the new pointer in s, so any earlier
    // copy of s would dangle. One SysFreeString at the end is enough.
    INT ok = SysReAllocString(&s, L"second value");
    line("SysReAllocString", "ret=%d len=%u text=%s", ok, SysStringLen(s), text(s).c_str());
    ok = SysReAllocStringLen(&s, L"xyz", 2);
    line("SysReAllocStringLen", "ret=%d len=%u text=%s", ok, SysStringLen(s), text(s).c_str());
    SysFreeString(s);
}

// Only the union member that vt selects is read. A type with no branch here, such as VT_EMPTY or
// VT_NULL, leaves buf empty and yields the vt part alone. Strings return early because their
// length is not bounded by buf, and a null BSTR is given length 0. VT_BOOL shows the raw number,
// so VARIANT_TRUE appears as -1. A new target type in the cases needs a branch here for its value
// to show.
std::string show(const VARIANT& v) {
    std::string out = "vt=" + std::to_string(v.vt);
    char buf[48] = "";
    if (v.vt == VT_I2) std::snprintf(buf, sizeof buf, "%d", v.iVal);
    if (v.vt == VT_I4) std::snprintf(buf, sizeof buf, "%d", (int)v.lVal);
    if (v.vt == VT_R8) std::snprintf(buf, sizeof buf, "%.17g", v.dblVal);
    if (v.vt == VT_BOOL) std::snprintf(buf, sizeof buf, "%d", v.boolVal);
    if (v.vt == VT_UI1) std::snprintf(buf, sizeof buf, "%u", v.bVal);
    if (v.vt == VT_UI4) std::snprintf(buf, sizeof buf, "%u", (unsigned)v.ulVal);
    if (v.vt == VT_I8) std::snprintf(buf, sizeof buf, "%lld", (long long)v.llVal);
    if (v.vt == VT_BSTR) return out + " val=" + text(v.bstrVal, v.bstrVal ? (long)SysStringLen(v.bstrVal) : 0);
    return buf[0] ? out + " val=" + buf : out;
}

// Taking src by value copies the VARIANT structure but not a string it points to, so the caller
// still owns that string and must clear it. The function clears just its own dst.
void change(const char* key, VARIANT src, VARTYPE to, USHORT flags = 0) {
    VARIANT dst;
    // VariantChangeType releases what the destination holds before writing to it, so dst needs a
    // valid type first.
    VariantInit(&dst);
    HRESULT h = VariantChangeType(&dst, &src, flags, to);
    if (FAILED(h))
        line(key, "hr=0x%08X dst_vt=%u", hr(h), dst.vt);
    else
        line(key, "hr=0x%08X %s", hr(h), show(dst).c_str());
    VariantClear(&dst);
}

// Sets the type but no value. That is complete for VT_EMPTY and VT_NULL; for other types the
// caller must fill in the matching member.
VARIANT typed(VARTYPE vt) {
    VARIANT r;
    VariantInit(&r);
    r.vt = vt;
    return r;
}
VARIANT make_i4(LONG v) {
    VARIANT r = typed(VT_I4);
    r.lVal = v;
    return r;
}
VARIANT make_r8(double v) {
    VARIANT r = typed(VT_R8);
    r.dblVal = v;
    return r;
}
VARIANT make_bool(VARIANT_BOOL v) {
    VARIANT r = typed(VT_BOOL);
    r.boolVal = v;
    return r;
}
// The string is a fresh allocation owned by the returned variant, so the caller has to pass it to
// VariantClear.
VARIANT make_bstr(const wchar_t* text) {
    VARIANT r = typed(VT_BSTR);
    r.bstrVal = SysAllocString(text);
    return r;
}

void variants() {
    VARIANT v;
    VariantInit(&v);
    line("VariantInit", "%s", show(v).c_str());

    change("VariantChangeType(i4_42,bstr)", make_i4(42), VT_BSTR);
    change("VariantChangeType(i4_-7,bstr)", make_i4(-7), VT_BSTR);
    // 300 lies outside the 0 to 255 of VT_UI1, and -1 on the next line has no unsigned
    // counterpart, so both cases test range checks.
    change("VariantChangeType(i4_300,ui1)", make_i4(300), VT_UI1);
    change("VariantChangeType(i4_-1,ui4)", make_i4(-1), VT_UI4);
    change("VariantChangeType(i4_5,bool)", make_i4(5), VT_BOOL);
    change("VariantChangeType(i4_0,bool)", make_i4(0), VT_BOOL);
    change("VariantChangeType(i4,r8)", make_i4(3), VT_R8);
    change("VariantChangeType(i4,i8)", make_i4(-3), VT_I8);
    // Halves round to the even neighbour: 2.5 becomes 2, 3.5 becomes 4 and -2.5 becomes -2. The
    // 2.6 case is no tie and becomes 3.
    change("VariantChangeType(r8_2.5,i4)", make_r8(2.5), VT_I4);
    change("VariantChangeType(r8_3.5,i4)", make_r8(3.5), VT_I4);
    change("VariantChangeType(r8_-2.5,i4)", make_r8(-2.5), VT_I4);
    change("VariantChangeType(r8_2.6,i2)", make_r8(2.6), VT_I2);
    // 1e10 is above the VT_I4 maximum of 2147483647.
    change("VariantChangeType(r8_1e10,i4)", make_r8(1e10), VT_I4);
    change("VariantChangeType(r8_1.5,bstr)", make_r8(1.5), VT_BSTR);
    change("VariantChangeType(bool_true,i4)", make_bool(VARIANT_TRUE), VT_I4);
    change("VariantChangeType(bool_true,bstr)", make_bool(VARIANT_TRUE), VT_BSTR);
    // VARIANT_ALPHABOOL asks for a word; without the flag the same value converts to the text of
    // its number, -1.
    change("VariantChangeType(bool_true,bstr,alphabool)", make_bool(VARIANT_TRUE), VT_BSTR, VARIANT_ALPHABOOL);
    change("VariantChangeType(bool_false,bstr,alphabool)", make_bool(VARIANT_FALSE), VT_BSTR, VARIANT_ALPHABOOL);

    VARIANT empty = typed(VT_EMPTY);
    change("VariantChangeType(empty,i4)", empty, VT_I4);
    change("VariantChangeType(empty,bstr)", empty, VT_BSTR);
    change("VariantChangeType(empty,bool)", empty, VT_BOOL);
    // VT_NULL means an unknown value and does not convert to a number or a string, whereas
    // VT_EMPTY above acts as 0, an empty string or false.
    VARIANT null = typed(VT_NULL);
    change("VariantChangeType(null,i4)", null, VT_I4);
    change("VariantChangeType(null,bstr)", null, VT_BSTR);
    change("VariantChangeType(null,null)", null, VT_NULL);

    // Each row holds a key, a source text and a target type. &H and &O are the Basic prefixes for
    // hexadecimal and octal, so &H10 stands for 16 and &O17 for 15, while 99999999999 does not fit
    // VT_I4.
    const struct {
        const char* key;
        const wchar_t* s;
        VARTYPE to;
    } from_text[] = {
        {"VariantChangeType(bstr_123,i4)", L"123", VT_I4},
        {"VariantChangeType(bstr_spaces,i4)", L"  12  ", VT_I4},
        {"VariantChangeType(bstr_negative,i4)", L"-45", VT_I4},
        {"VariantChangeType(bstr_text,i4)", L"abc", VT_I4},
        {"VariantChangeType(bstr_empty,i4)", L"", VT_I4},
        {"VariantChangeType(bstr_overflow,i4)", L"99999999999", VT_I4},
        {"VariantChangeType(bstr_hex_amp_h,i4)", L"&H10", VT_I4},
        {"VariantChangeType(bstr_octal_amp_o,i4)", L"&O17", VT_I4},
        {"VariantChangeType(bstr_bad_hex,i4)", L"&HZ", VT_I4},
        {"VariantChangeType(bstr_decimal,i4)", L"2.5", VT_I4},
        {"VariantChangeType(bstr_decimal,r8)", L"2.25", VT_R8},
        {"VariantChangeType(bstr_exponent,r8)", L"1e3", VT_R8},
        {"VariantChangeType(bstr_true,bool)", L"True", VT_BOOL},
        {"VariantChangeType(bstr_false_lower,bool)", L"false", VT_BOOL},
        {"VariantChangeType(bstr_number,bool)", L"-3", VT_BOOL},
        {"VariantChangeType(bstr_text,bool)", L"maybe", VT_BOOL},
        {"VariantChangeType(bstr_300,ui1)", L"300", VT_UI1},
    };
    for (auto& c : from_text) {
        VARIANT s = make_bstr(c.s);
        change(c.key, s, c.to);
        // Needed on every pass, because change leaves the source string alone.
        VariantClear(&s);
    }

    VARIANT b = make_bstr(L"copied");
    // VariantCopy clears its destination first, so c must start out as a valid variant.
    VARIANT c = typed(VT_EMPTY);
    HRESULT h = VariantCopy(&c, &b);
    line("VariantCopy(bstr)", "hr=0x%08X distinct=%d %s", hr(h), c.bstrVal != b.bstrVal, show(c).c_str());
    // Clearing b frees its string and sets its type to VT_EMPTY. The copy in c has a string of its
    // own and stays valid until it is cleared below.
    h = VariantClear(&b);
    line("VariantClear(bstr)", "hr=0x%08X %s", hr(h), show(b).c_str());
    VariantClear(&c);
    // In place: source and destination the same variant.
    VARIANT self = make_i4(64);
    // The number is replaced by an allocated string in the same variant, which is why self, though
    // built from an integer, has to be cleared.
    h = VariantChangeType(&self, &self, 0, VT_BSTR);
    line("VariantChangeType(in_place,i4,bstr)", "hr=0x%08X %s", hr(h), show(self).c_str());
    VariantClear(&self);
}

void safearrays() {
    // The arguments are lower bound 5 and element count 3, so valid indexes are 5, 6 and 7. The
    // -99 start values show whether the bound calls wrote anything.
    SAFEARRAY* a = SafeArrayCreateVector(VT_I4, 5, 3);
    LONG lb = -99, ub = -99;
    HRESULT h1 = SafeArrayGetLBound(a, 1, &lb);
    HRESULT h2 = SafeArrayGetUBound(a, 1, &ub);
    line("SafeArrayCreateVector(i4,5,3)", "lb_hr=0x%08X lb=%d ub_hr=0x%08X ub=%d dims=%u elemsize=%u", hr(h1),
         (int)lb, hr(h2), (int)ub, SafeArrayGetDim(a), SafeArrayGetElemsize(a));
    // Dimensions are numbered from 1, so 0 and, for this vector, 2 are just outside the range on
    // either side.
    line("SafeArrayGetLBound(dim0)", "hr=0x%08X", hr(SafeArrayGetLBound(a, 0, &lb)));
    line("SafeArrayGetUBound(dim2)", "hr=0x%08X", hr(SafeArrayGetUBound(a, 2, &ub)));
    VARTYPE vt = 0;
    HRESULT h = SafeArrayGetVartype(a, &vt);
    line("SafeArrayGetVartype(i4)", "hr=0x%08X vt=%u", hr(h), vt);
    LONG idx = 6, value = 1234;
    line("SafeArrayPutElement(in_range)", "hr=0x%08X", hr(SafeArrayPutElement(a, &idx, &value)));
    // Zeroed so that a 1234 read back must have come from the array. The same reset precedes the
    // later reads.
    value = 0;
    h = SafeArrayGetElement(a, &idx, &value);
    line("SafeArrayGetElement(in_range)", "hr=0x%08X val=%d", hr(h), (int)value);
    // 8 is one above the last index, and 4 below is one under the first.
    idx = 8;
    line("SafeArrayPutElement(above)", "hr=0x%08X", hr(SafeArrayPutElement(a, &idx, &value)));
    idx = 4;
    line("SafeArrayGetElement(below)", "hr=0x%08X", hr(SafeArrayGetElement(a, &idx, &value)));
    h = SafeArrayLock(a);
    line("SafeArrayLock", "hr=0x%08X locks=%u", hr(h), (unsigned)a->cLocks);
    // A locked array can be neither destroyed nor resized, so both calls fail and a stays usable
    // for the steps that follow.
    line("SafeArrayDestroy(locked)", "hr=0x%08X", hr(SafeArrayDestroy(a)));
    // The count comes first, then the lower bound: five elements from 5 make the range 5 to 9.
    // Resizing changes only the last dimension, here the sole one.
    SAFEARRAYBOUND grow = {5, 5};
    line("SafeArrayRedim(locked)", "hr=0x%08X", hr(SafeArrayRedim(a, &grow)));
    h = SafeArrayUnlock(a);
    line("SafeArrayUnlock", "hr=0x%08X locks=%u", hr(h), (unsigned)a->cLocks);
    line("SafeArrayUnlock(not_locked)", "hr=0x%08X", hr(SafeArrayUnlock(a)));
    void* data = nullptr;
    // This call also takes a lock, which must be released before the resize below. The pointer
    // counts from 0 whatever the lower bound, so data[1] is index 6, the 1234 stored earlier.
    h = SafeArrayAccessData(a, &data);
    line("SafeArrayAccessData", "hr=0x%08X data=%s second_value=%d", hr(h), ptr(data),
         data ? (int)static_cast<LONG*>(data)[1] : -1);
    line("SafeArrayUnaccessData", "hr=0x%08X", hr(SafeArrayUnaccessData(a)));
    line("SafeArrayRedim(grow)", "hr=0x%08X", hr(SafeArrayRedim(a, &grow)));
    SafeArrayGetUBound(a, 1, &ub);
    // Index 6 exists both before and after the resize, so its value shows whether old elements
    // survive. The copy is checked at the same index.
    idx = 6;
    value = 0;
    SafeArrayGetElement(a, &idx, &value);
    line("SafeArrayRedim(grow,state)", "ub=%d kept=%d", (int)ub, (int)value);
    SAFEARRAY* copy = nullptr;
    h = SafeArrayCopy(a, &copy);
    value = 0;
    SafeArrayGetElement(copy, &idx, &value);
    line("SafeArrayCopy", "hr=0x%08X distinct=%d kept=%d", hr(h), copy != a, (int)value);
    SafeArrayDestroy(copy);
    line("SafeArrayDestroy", "hr=0x%08X", hr(SafeArrayDestroy(a)));
    line("SafeArrayDestroy(null)", "hr=0x%08X", hr(SafeArrayDestroy(nullptr)));
    line("SafeArrayGetDim(null)", "ret=%u", SafeArrayGetDim(nullptr));
    line("SafeArrayGetLBound(null)", "hr=0x%08X", hr(SafeArrayGetLBound(nullptr, 1, &lb)));

    // Two elements from 0 and three from 10 give the ranges 0 to 1 and 10 to 12. The index pair
    // {1, 12} is therefore the last element, and 13 is one past the end.
    SAFEARRAYBOUND bounds[2] = {{2, 0}, {3, 10}};
    SAFEARRAY* m = SafeArrayCreate(VT_R8, 2, bounds);
    SafeArrayGetLBound(m, 1, &lb);
    SafeArrayGetUBound(m, 1, &ub);
    LONG lb2 = 0, ub2 = 0;
    SafeArrayGetLBound(m, 2, &lb2);
    SafeArrayGetUBound(m, 2, &ub2);
    line("SafeArrayCreate(r8,2d)", "dims=%u elemsize=%u dim1=%d..%d dim2=%d..%d", SafeArrayGetDim(m),
         SafeArrayGetElemsize(m), (int)lb, (int)ub, (int)lb2, (int)ub2);
    LONG at[2] = {1, 12};
    double dv = 6.5;
    line("SafeArrayPutElement(2d)", "hr=0x%08X", hr(SafeArrayPutElement(m, at, &dv)));
    at[1] = 13;
    line("SafeArrayPutElement(2d,out_of_range)", "hr=0x%08X", hr(SafeArrayPutElement(m, at, &dv)));
    SafeArrayDestroy(m);

    SAFEARRAY* s = SafeArrayCreateVector(VT_BSTR, 0, 2);
    line("SafeArrayCreateVector(bstr)", "elemsize_is_pointer=%d", SafeArrayGetElemsize(s) == sizeof(BSTR));
    idx = 1;
    BSTR in = SysAllocString(L"element");
    // For strings the BSTR itself is passed, not its address. The array stores a copy, so in still
    // belongs to this function.
    line("SafeArrayPutElement(bstr)", "hr=0x%08X", hr(SafeArrayPutElement(s, &idx, in)));
    BSTR out = nullptr;
    // Reading hands out another copy, hence the differing pointers and the separate free of out.
    h = SafeArrayGetElement(s, &idx, &out);
    line("SafeArrayGetElement(bstr)", "hr=0x%08X copy=%d text=%s", hr(h), out != in ? 1 : 0, text(out).c_str());
    SysFreeString(out);
    SysFreeString(in);
    idx = 0;
    out = SysAllocString(L"x");
    SysFreeString(out);
    out = nullptr;
    // Slot 0 was never filled. Elements of a new array start zeroed, which for a string means a
    // null BSTR.
    SafeArrayGetElement(s, &idx, &out);
    line("SafeArrayGetElement(bstr,unset)", "ret=%s", ptr(out));
    // Destroying the array also frees the strings it holds.
    SafeArrayDestroy(s);
    SAFEARRAY* va = SafeArrayCreateVector(VT_VARIANT, 0, 1);
    line("SafeArrayCreateVector(variant)", "elemsize_is_variant=%d", SafeArrayGetElemsize(va) == sizeof(VARIANT));
    SafeArrayDestroy(va);
}

}  // namespace

void oleauto() {
    bstrs();
    variants();
    safearrays();
}

}  // namespace probe
