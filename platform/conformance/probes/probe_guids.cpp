// GUID text forms.
#include "probe.h"

namespace probe {
namespace {

// Converts the text to a CLSID and back, so a success shows the value in StringFromGUID2's own
// form: lower-case input comes back in upper case. On failure the guid is printed as none.
void parse(const char* key, const wchar_t* s) {
    CLSID c;
    c.Data1 = 0xDEADBEEF;
    HRESULT h = CLSIDFromString(s, &c);
    WCHAR back[40] = {};
    if (SUCCEEDED(h)) StringFromGUID2(c, back, 40);
    line(key, "hr=0x%08X guid=%s", hr(h), SUCCEEDED(h) ? text(back).c_str() : "none");
}

}  // namespace

void guids() {
    parse("CLSIDFromString(upper)", L"{00020400-0000-0000-C000-000000000046}");
    parse("CLSIDFromString(lower)", L"{6bdd1fc6-810f-11d0-bec7-08002be2092f}");
    parse("CLSIDFromString(no_braces)", L"6BDD1FC6-810F-11D0-BEC7-08002BE2092F");
    parse("CLSIDFromString(bad_digit)", L"{6BDD1FC6-810F-11D0-BEC7-08002BE2092G}");
    parse("CLSIDFromString(too_short)", L"{6BDD1FC6-810F-11D0-BEC7-08002BE2092}");
    parse("CLSIDFromString(trailing_text)", L"{6BDD1FC6-810F-11D0-BEC7-08002BE2092F}x");
    parse("CLSIDFromString(missing_dash)", L"{6BDD1FC6-810F-11D0-BEC708002BE2092F0}");
    parse("CLSIDFromString(empty)", L"");
    // Text that is not a braced GUID is looked up as a ProgID, so this tests the failed lookup
    // rather than the parsing.
    parse("CLSIDFromString(unknown_progid)", L"Conformance.NoSuchProgId");
    IID iid;
    HRESULT h = IIDFromString(L"{00020400-0000-0000-C000-000000000046}", &iid);
    line("IIDFromString(valid)", "hr=0x%08X same=%d", hr(h), IsEqualGUID(iid, IID_IDispatch) ? 1 : 0);
    h = IIDFromString(L"not a guid", &iid);
    line("IIDFromString(invalid)", "hr=0x%08X", hr(h));

    const GUID g = {0x6BDD1FC6, 0x810F, 0x11D0, {0xBE, 0xC7, 0x08, 0x00, 0x2B, 0xE2, 0x09, 0x2F}};
    // The text takes 38 characters plus a terminator, so 40 and 39 suffice while 38 and 0 give a
    // return of 0. The buffer is then left unprinted, since its # filling has no terminator.
    for (int size : {40, 39, 38, 0}) {
        WCHAR buf[40];
        for (auto& c : buf) c = L'#';
        int n = StringFromGUID2(g, buf, size);
        char key[64];
        std::snprintf(key, sizeof key, "StringFromGUID2(cch%d)", size);
        line(key, "ret=%d text=%s", n, n > 0 ? text(buf).c_str() : "none");
    }
    // StringFromCLSID allocates the string with the COM task allocator, so it is released with
    // CoTaskMemFree.
    LPOLESTR s = nullptr;
    h = StringFromCLSID(g, &s);
    line("StringFromCLSID", "hr=0x%08X text=%s", hr(h), text(s).c_str());
    CoTaskMemFree(s);
}

}  // namespace probe
