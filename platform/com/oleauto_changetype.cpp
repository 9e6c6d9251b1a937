// VariantChangeType for the scalar types and text. Numbers are read and
// written in the "C" locale so the result does not depend on the user's
// settings; floating values round to integers half to even, as oleaut32 does.
#include <platform/oleauto.h>
#include <platform/strings.h>

#include <cfloat>
#include <cmath>
#include <compare>
#include <concepts>
#include <cstdint>
#include <cwctype>
#include <string>
#include <type_traits>

#include "oleauto_types.h"
#include "strings_format.h"

namespace {

// An integer of any source or target type: the signed and the unsigned
// 64-bit ranges together, as a sign and a magnitude (32-bit builds have no
// 128-bit integer to hold both).
class Int {
public:
    constexpr Int() = default;
    // The constructor is implicit, so plain integers of any width convert on assignment and in
    // calls, as in out.i = v.cVal or out = 0.
    template <std::integral T>
    constexpr Int(T v) {
        if constexpr (std::is_signed_v<T>) {
            neg_ = v < 0;
            // Negating in unsigned arithmetic keeps the smallest value defined: INT64_MIN becomes
            // 2^63 as a magnitude, where -v would overflow. A narrower -5 is sign-extended to 2^64
            // - 5 first, and 0 minus that is 5.
            mag_ = neg_ ? 0 - static_cast<uint64_t>(v) : static_cast<uint64_t>(v);
        } else {
            mag_ = v;
        }
    }
    // An integral double; false when no 64-bit type could hold it.
    static bool from_whole(double d, Int& out) {
        const double mag = std::fabs(d);
        // The constant is 2^64, and the cast below is only defined for values under it. Written as
        // a negated less-than, the test also turns away NaN.
        if (!(mag < 18446744073709551616.0)) return false;
        out.neg_ = d < 0 && mag != 0;
        out.mag_ = static_cast<uint64_t>(mag);
        return true;
    }
    constexpr bool negative() const { return neg_; }
    // Parity is the same for a number and its negative, so the magnitude alone decides it.
    constexpr bool odd() const { return mag_ & 1; }
    // Two's complement bits, of which the target types keep their width.
    constexpr uint64_t bits() const { return neg_ ? 0 - mag_ : mag_; }
    // Magnitudes above 2^53 may round here, since a double carries only 53 significant bits.
    double to_double() const { return neg_ ? -static_cast<double>(mag_) : static_cast<double>(mag_); }
    // One step towards plus infinity (never past 2^64 - 1: callers stay below).
    constexpr void increment() {
        if (!neg_) {
            ++mag_;
        } else if (--mag_ == 0) {
            // Going from -1 to 0 must drop the sign, or the result would be a negative zero that
            // compares unequal to Int(0).
            neg_ = false;
        }
    }
    // Comparing member by member is correct only because zero has a single form, with neg_ false.
    friend constexpr bool operator==(const Int&, const Int&) = default;
    friend constexpr std::strong_ordering operator<=>(const Int& a, const Int& b) {
        if (a.neg_ != b.neg_) return a.neg_ ? std::strong_ordering::less : std::strong_ordering::greater;
        // Between two negatives the larger magnitude is the smaller number, so the operands swap:
        // -5 against -3 compares 3 with 5 and yields less.
        return a.neg_ ? b.mag_ <=> a.mag_ : a.mag_ <=> b.mag_;
    }

private:
    bool neg_ = false;  // never set with a zero magnitude
    uint64_t mag_ = 0;
};

// A source variant reduced to the few kinds the conversions tell apart. Only the field that
// belongs to kind has meaning, and text is a copy, so a Value stays usable after the source is
// cleared.
struct Value {
    enum Kind { Empty, Integer, Real, Bool, Text } kind = Empty;
    Int i = 0;
    double d = 0;
    bool r4 = false;  // the real came from a VT_R4
    bool b = false;
    std::wstring text;
};

// Reads the source's value, following VT_BYREF for the scalar types.
HRESULT read_source(const VARIANT& v, Value& out) {
    const bool ref = v.vt & VT_BYREF;
    if (ref && !v.byref) return E_INVALIDARG;
    // Only the by-reference bit is masked off. An array flag stays in the value, so arrays match
    // none of the scalar cases and end in the default branch.
    switch (v.vt & ~VT_BYREF) {
    case VT_EMPTY: if (ref) return DISP_E_BADVARTYPE; out.kind = Value::Empty; return S_OK;
    case VT_NULL: return DISP_E_TYPEMISMATCH;
    case VT_I1: out.kind = Value::Integer; out.i = ref ? *v.pcVal : v.cVal; return S_OK;
    case VT_UI1: out.kind = Value::Integer; out.i = ref ? *v.pbVal : v.bVal; return S_OK;
    case VT_I2: out.kind = Value::Integer; out.i = ref ? *v.piVal : v.iVal; return S_OK;
    case VT_UI2: out.kind = Value::Integer; out.i = ref ? *v.puiVal : v.uiVal; return S_OK;
    case VT_I4: out.kind = Value::Integer; out.i = ref ? *v.plVal : v.lVal; return S_OK;
    case VT_UI4: out.kind = Value::Integer; out.i = ref ? *v.pulVal : v.ulVal; return S_OK;
    case VT_INT: out.kind = Value::Integer; out.i = ref ? *v.pintVal : v.intVal; return S_OK;
    case VT_UINT: out.kind = Value::Integer; out.i = ref ? *v.puintVal : v.uintVal; return S_OK;
    case VT_I8: out.kind = Value::Integer; out.i = ref ? *v.pllVal : v.llVal; return S_OK;
    case VT_UI8: out.kind = Value::Integer; out.i = ref ? *v.pullVal : v.ullVal; return S_OK;
    case VT_R4: out.kind = Value::Real; out.r4 = true; out.d = ref ? *v.pfltVal : v.fltVal; return S_OK;
    case VT_R8: out.kind = Value::Real; out.d = ref ? *v.pdblVal : v.dblVal; return S_OK;
    // Any nonzero value counts as true, not just VARIANT_TRUE.
    case VT_BOOL: out.kind = Value::Bool; out.b = (ref ? *v.pboolVal : v.boolVal) != VARIANT_FALSE; return S_OK;
    case VT_BSTR: {
        BSTR s = ref ? *v.pbstrVal : v.bstrVal;
        out.kind = Value::Text;
        // The stored length is used, so embedded null characters are kept. A null BSTR reads as
        // empty text.
        if (s) out.text.assign(s, SysStringLen(s));
        return S_OK;
    }
    default:
        return platform::variant_type_valid(v.vt) ? DISP_E_TYPEMISMATCH : DISP_E_BADVARTYPE;
    }
}

std::wstring trimmed(const std::wstring& s) {
    size_t b = 0, e = s.size();
    while (b < e && iswspace(s[b])) ++b;
    while (e > b && iswspace(s[e - 1])) --e;
    return s.substr(b, e - b);
}

// Succeeds only if the number uses up the trimmed text. Blank text is refused beforehand, because
// wcstod_l would stop at its terminator at once and look successful.
bool parse_real(const std::wstring& text, double& d) {
    std::wstring t = trimmed(text);
    if (t.empty()) return false;
    wchar_t* end = nullptr;
    d = wcstod_l(t.c_str(), &end, platform::c_locale());
    return end && *end == L'\0';
}

bool parse_integer(const std::wstring& text, Int& i) {
    std::wstring t = trimmed(text);
    if (t.empty()) return false;
    wchar_t* end = nullptr;
    // The wcsto functions set errno on overflow but never reset it, so an old value would make a
    // good number fail.
    errno = 0;
    // Automation's standard number syntax also takes &H (hexadecimal) and
    // &O (octal) numbers.
    if (t.size() > 2 && t[0] == L'&') {
        wchar_t prefix = static_cast<wchar_t>(towupper(t[1]));
        int base = prefix == L'H' ? 16 : (prefix == L'O' ? 8 : 0);
        // The first digit is checked here because wcstoull would itself skip blanks or accept a
        // sign after the prefix, letting text such as "&H-1" through.
        if (!base || !iswxdigit(t[2]) || (base == 8 && (t[2] < L'0' || t[2] > L'7'))) return false;
        i = Int(wcstoull(t.c_str() + 2, &end, base));
        return errno == 0 && end && *end == L'\0';
    }
    // Negative text needs the signed parser: wcstoull accepts "-1" too, but wraps it to 2^64 - 1.
    // Other text takes the unsigned one, to reach the full VT_UI8 range.
    if (t[0] == L'-') {
        long long v = wcstoll(t.c_str(), &end, 10);
        i = v;
    } else {
        unsigned long long v = wcstoull(t.c_str(), &end, 10);
        i = v;
    }
    return errno == 0 && end && *end == L'\0';
}

// Rounds to the nearest integer, ties to even.
bool round_even(double d, Int& out) {
    // A coarse bound a little above 2^64, which also refuses infinities and NaN; from_whole
    // applies the exact limit.
    if (!std::isfinite(d) || std::fabs(d) > 1.9e19) return false;
    double fl = std::floor(d);
    double frac = d - fl;
    Int r;
    if (!Int::from_whole(fl, r)) return false;
    // Because floor rounds downwards, the only possible correction is one step up, for negatives
    // too. 2.5 has floor 2, which is even, and stays 2; 3.5 goes from 3 to 4; -2.5 has floor -3,
    // which is odd, and becomes -2. Doubles of 2^52 and beyond have no fraction, so the step never
    // comes near the 64-bit limit.
    if (frac > 0.5 || (frac == 0.5 && r.odd())) r.increment();
    out = r;
    return true;
}

bool text_is(const std::wstring& t, const wchar_t* word) { return _wcsicmp(trimmed(t).c_str(), word) == 0; }

HRESULT to_integer(const Value& v, Int& out) {
    switch (v.kind) {
    case Value::Empty: out = 0; return S_OK;
    case Value::Integer: out = v.i; return S_OK;
    case Value::Bool: out = v.b ? -1 : 0; return S_OK;
    case Value::Real: return round_even(v.d, out) ? S_OK : DISP_E_OVERFLOW;
    case Value::Text: {
        // Whole numbers are tried first because a double would lose digits: 9007199254740993 would
        // turn into 9007199254740992. Text such as "1.5" or "1e3" stops the integer parser early
        // and goes through parse_real and rounding instead.
        if (parse_integer(v.text, out)) return S_OK;
        double d;
        if (!parse_real(v.text, d)) return DISP_E_TYPEMISMATCH;
        return round_even(d, out) ? S_OK : DISP_E_OVERFLOW;
    }
    }
    return DISP_E_TYPEMISMATCH;
}

HRESULT to_real(const Value& v, double& out) {
    switch (v.kind) {
    case Value::Empty: out = 0; return S_OK;
    case Value::Integer: out = v.i.to_double(); return S_OK;
    case Value::Bool: out = v.b ? -1.0 : 0.0; return S_OK;
    case Value::Real: out = v.d; return S_OK;
    case Value::Text: return parse_real(v.text, out) ? S_OK : DISP_E_TYPEMISMATCH;
    }
    return DISP_E_TYPEMISMATCH;
}

// Text must be True or False in any letter case, or a number; anything else is a type mismatch.
// Empty gives false.
HRESULT to_bool(const Value& v, bool& out) {
    if (v.kind == Value::Text) {
        if (text_is(v.text, L"True")) { out = true; return S_OK; }
        if (text_is(v.text, L"False")) { out = false; return S_OK; }
        double d;
        if (!parse_real(v.text, d)) return DISP_E_TYPEMISMATCH;
        out = d != 0;
        return S_OK;
    }
    if (v.kind == Value::Bool) { out = v.b; return S_OK; }
    if (v.kind == Value::Real) { out = v.d != 0; return S_OK; }
    out = v.kind == Value::Integer && v.i != Int(0);
    return S_OK;
}

// The arguments are untyped varargs, so callers must pass exactly the type the format names; hence
// the casts in to_text.
std::wstring c_text(const wchar_t* format, ...) {
    va_list ap;
    va_start(ap, format);
    std::wstring out;
    platform::format_windows(out, format, ap, platform::c_locale());
    va_end(ap);
    return out;
}

HRESULT to_text(const Value& v, USHORT flags, std::wstring& out) {
    switch (v.kind) {
    case Value::Empty: out.clear(); return S_OK;
    case Value::Integer:
        if (v.i.negative()) out = c_text(L"%I64d", static_cast<long long>(v.i.bits()));
        else out = c_text(L"%I64u", static_cast<unsigned long long>(v.i.bits()));
        return S_OK;
    // A VT_R4 gets seven significant digits, since more would show the noise of widening: 0.1f
    // prints as 0.1 here, but as 0.100000001490116 with fifteen.
    case Value::Real: out = c_text(v.r4 ? L"%.7G" : L"%.15G", v.d); return S_OK;
    case Value::Bool:
        if (flags & (VARIANT_ALPHABOOL | VARIANT_LOCALBOOL)) out = v.b ? L"True" : L"False";
        else out = v.b ? L"-1" : L"0";
        return S_OK;
    case Value::Text: out = v.text; return S_OK;
    }
    return DISP_E_TYPEMISMATCH;
}

// Integer targets: their range and whether a TRUE fills all bits (the
// unsigned types take VARIANT_TRUE's bit pattern).
struct Range {
    // Both bounds are inclusive. They are Int because no single 64-bit type holds both INT64_MIN
    // and UINT64_MAX.
    Int min, max;
};

// Also serves as the test for an integer target: false means another type, with r left untouched.
bool integer_range(VARTYPE vt, Range& r) {
    switch (vt) {
    case VT_I1: r = {-128, 127}; return true;
    case VT_UI1: r = {0, 255}; return true;
    case VT_I2: r = {-32768, 32767}; return true;
    case VT_UI2: r = {0, 65535}; return true;
    case VT_I4: case VT_INT: r = {INT32_MIN, INT32_MAX}; return true;
    case VT_UI4: case VT_UINT: r = {0, UINT32_MAX}; return true;
    case VT_I8: r = {INT64_MIN, INT64_MAX}; return true;
    case VT_UI8: r = {0, UINT64_MAX}; return true;
    default: return false;
    }
}

// The value must already be within the range of vt, as the casts simply keep the low bits.
void store_integer(VARIANT& v, VARTYPE vt, Int value) {
    const uint64_t i = value.bits();
    switch (vt) {
    case VT_I1: v.cVal = static_cast<CHAR>(i); break;
    case VT_UI1: v.bVal = static_cast<BYTE>(i); break;
    case VT_I2: v.iVal = static_cast<SHORT>(i); break;
    case VT_UI2: v.uiVal = static_cast<USHORT>(i); break;
    case VT_I4: v.lVal = static_cast<LONG>(i); break;
    case VT_INT: v.intVal = static_cast<INT>(i); break;
    case VT_UI4: v.ulVal = static_cast<ULONG>(i); break;
    case VT_UINT: v.uintVal = static_cast<UINT>(i); break;
    case VT_I8: v.llVal = static_cast<LONGLONG>(i); break;
    case VT_UI8: v.ullVal = static_cast<ULONGLONG>(i); break;
    default: break;
    }
}

HRESULT convert(const Value& v, USHORT flags, VARTYPE vt, VARIANT& out) {
    out.vt = vt;
    Range range;
    if (integer_range(vt, range)) {
        Int i;
        HRESULT hr = to_integer(v, i);
        if (FAILED(hr)) return hr;
        // This has to come before the range check, where the -1 from to_integer would fail for an
        // unsigned target. TRUE thus becomes 255 for VT_UI1 and 65535 for VT_UI2.
        if (v.kind == Value::Bool && range.min == 0) i = v.b ? range.max : 0;
        // The check sees the rounded value, so -0.4 fits VT_UI1 as 0, while 255.5 rounds to 256
        // and overflows.
        if (i < range.min || i > range.max) return DISP_E_OVERFLOW;
        store_integer(out, vt, i);
        return S_OK;
    }
    switch (vt) {
    case VT_R4: case VT_R8: {
        double d;
        HRESULT hr = to_real(v, d);
        if (FAILED(hr)) return hr;
        if (vt == VT_R8) {
            out.dblVal = d;
        } else {
            // Only finite values can overflow; an infinity or NaN carries over to the float as it
            // is.
            if (std::isfinite(d) && std::fabs(d) > FLT_MAX) return DISP_E_OVERFLOW;
            out.fltVal = static_cast<float>(d);
        }
        return S_OK;
    }
    case VT_BOOL: {
        bool b;
        HRESULT hr = to_bool(v, b);
        if (FAILED(hr)) return hr;
        out.boolVal = b ? VARIANT_TRUE : VARIANT_FALSE;
        return S_OK;
    }
    case VT_BSTR: {
        std::wstring text;
        HRESULT hr = to_text(v, flags, text);
        if (FAILED(hr)) return hr;
        // Empty text still yields a allocated, zero-length BSTR, so a null result means the
        // allocation failed.
        out.bstrVal = SysAllocStringLen(text.data(), static_cast<UINT>(text.size()));
        return out.bstrVal ? S_OK : E_OUTOFMEMORY;
    }
    default:
        return DISP_E_TYPEMISMATCH;
    }
}

}  // namespace

extern "C" {

HRESULT WINAPI VariantChangeType(VARIANTARG* pvargDest, const VARIANTARG* pvarSrc, USHORT wFlags, VARTYPE vt) {
    if (!pvargDest || !pvarSrc) return E_INVALIDARG;
    if (!platform::variant_type_valid(vt) && vt != VT_EMPTY && vt != VT_NULL) return DISP_E_BADVARTYPE;
    // An equal type needs no conversion, so this path also serves types that read_source would
    // refuse, such as VT_NULL.
    if (pvarSrc->vt == vt) {
        if (pvargDest == pvarSrc) return S_OK;
        return VariantCopy(pvargDest, pvarSrc);
    }
    if (vt == VT_EMPTY || vt == VT_NULL) return DISP_E_TYPEMISMATCH;
    Value value;
    HRESULT hr = read_source(*pvarSrc, value);
    if (FAILED(hr)) return hr;
    // The result is built apart from the destination, so a failed conversion leaves the
    // destination as it was.
    VARIANT result;
    VariantInit(&result);
    hr = convert(value, wFlags, vt, result);
    if (FAILED(hr)) return hr;
    // The source was read completely, so the destination may be the source.
    hr = VariantClear(pvargDest);
    if (FAILED(hr)) {
        // Frees the string a VT_BSTR conversion has just allocated, which nobody else owns yet.
        VariantClear(&result);
        return hr;
    }
    *pvargDest = result;
    // The structure copy handed any new string to the destination, so result must not be cleared
    // on this path.
    return S_OK;
}

}  // extern "C"
