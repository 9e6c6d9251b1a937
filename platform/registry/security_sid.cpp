// Security identifiers: binary form, text form, and what a Linux account is a member of.
#include "security_sid.h"

#include <platform/memory.h>
#include <platform/utf.h>

#include <cstring>
#include <cwchar>

namespace platform::sec {

// Builds, checks, parses and compares SIDs as plain bytes: a revision, a count, six authority
// bytes with the highest first, then four bytes for each sub-authority in host order. make_sid is
// the one place that lays out the header, and parse_sid and user_sid build on it. caller_matches
// decides which well-known groups a Linux uid belongs to. The exported calls check incoming SIDs
// with valid_sid and return new ones in LocalAlloc memory.
SidBytes make_sid(uint64_t authority, std::initializer_list<DWORD> subs) {
    SidBytes b(8 + 4 * subs.size());
    b[0] = SID_REVISION;
    b[1] = static_cast<uint8_t>(subs.size());
    for (int i = 0; i < 6; ++i) b[2 + i] = static_cast<uint8_t>(authority >> (8 * (5 - i)));
    size_t off = 8;
    for (DWORD s : subs) {
        memcpy(&b[off], &s, 4);
        off += 4;
    }
    return b;
}

// Linux accounts live under authority 22 with a first sub-authority of 1, so uid 1000 becomes
// S-1-22-1-1000.
SidBytes user_sid(uint32_t uid) { return make_sid(22, {1, uid}); }

bool valid_sid(const void* sid, size_t max_len) {
    if (!sid) return false;
    const uint8_t* p = static_cast<const uint8_t*>(sid);
    // Two sub-authorities need 8 + 4 * 2 = 16 bytes, so a max_len of 12 refuses such a SID.
    return p[0] == SID_REVISION && p[1] <= SID_MAX_SUB_AUTHORITIES && size_t(8 + 4 * p[1]) <= max_len;
}

// Checks nothing: the pointer must not be null, and the count byte is taken as it stands.
size_t sid_length(const void* sid) { return 8 + 4 * static_cast<const uint8_t*>(sid)[1]; }

bool parse_sid(std::wstring_view text, SidBytes* out) {
    struct Alias {
        const wchar_t* name;
        uint64_t authority;
        std::initializer_list<DWORD> subs;
    };
    // Being static matters here: the arrays behind the initializer lists live as long as the table
    // that refers to them.
    static const Alias aliases[] = {
        {L"WD", 1, {0}},        {L"SY", 5, {18}},       {L"BA", 5, {32, 544}},  {L"BU", 5, {32, 545}},
        {L"AU", 5, {11}},       {L"IU", 5, {4}},        {L"CO", 3, {0}},        {L"OW", 3, {4}},
        {L"LW", 16, {0x1000}},  {L"ME", 16, {0x2000}},  {L"HI", 16, {0x3000}},  {L"NU", 5, {2}},
        {L"LS", 5, {19}},       {L"NS", 5, {20}},
    };
    // Aliases match exactly, including case. They cannot be mistaken for the numeric form, which
    // needs at least four characters.
    for (const Alias& a : aliases) {
        if (text == a.name) {
            *out = make_sid(a.authority, a.subs);
            return true;
        }
    }
    if (text.size() < 4 || (text[0] != L'S' && text[0] != L's') || text[1] != L'-') return false;
    std::vector<uint64_t> parts;
    size_t i = 2;
    // The bound includes the end of the text so that a trailing dash is noticed: "S-1-5-" leaves
    // an empty last part, which is refused. After a normal last part, i is one past the end and
    // the loop stops.
    while (i <= text.size()) {
        size_t j = text.find(L'-', i);
        if (j == std::wstring_view::npos) j = text.size();
        if (j == i || j - i > 20) return false;
        uint64_t v = 0;
        for (size_t k = i; k < j; ++k) {
            if (text[k] < L'0' || text[k] > L'9') return false;
            v = v * 10 + uint64_t(text[k] - L'0');
        }
        parts.push_back(v);
        i = j + 1;
    }
    // revision, authority, then 1..15 sub-authorities
    if (parts.size() < 3 || parts[0] != 1 || parts.size() - 2 > SID_MAX_SUB_AUTHORITIES ||
        parts[1] > 0xFFFFFFFFFFFFULL)
        return false;
    // Starts with a header that has no sub-authorities, then grows by four bytes and one count at
    // a time. "S-1-5-32-544" goes from 8 to 16 bytes with a count of 2.
    SidBytes b = make_sid(parts[1], {});
    for (size_t k = 2; k < parts.size(); ++k) {
        if (parts[k] > 0xFFFFFFFFULL) return false;
        DWORD s = DWORD(parts[k]);
        b.resize(b.size() + 4);
        memcpy(&b[b.size() - 4], &s, 4);
        ++b[1];
    }
    *out = std::move(b);
    return true;
}

// Membership follows a fixed model, and the groups of the Linux account are not consulted. Any uid
// is in Everyone, Authenticated Users, Users and Interactive; uid 0 is also SYSTEM and
// Administrators. The owner-rights SID matches when the caller owns the object. Otherwise the SID
// must be the account's own, and a null or malformed one matches nobody.
bool caller_matches(const void* sid, uint32_t uid, uint32_t owner_uid) {
    if (!valid_sid(sid)) return false;
    size_t len = sid_length(sid);
    auto is = [&](const SidBytes& b) { return b.size() == len && memcmp(b.data(), sid, len) == 0; };
    static const SidBytes everyone = make_sid(1, {0}), auth = make_sid(5, {11}), users = make_sid(5, {32, 545}),
                          interactive = make_sid(5, {4}), system = make_sid(5, {18}),
                          admins = make_sid(5, {32, 544}), owner_rights = make_sid(3, {4});
    if (is(everyone) || is(auth) || is(users) || is(interactive)) return true;
    if (uid == 0 && (is(system) || is(admins))) return true;
    if (uid == owner_uid && is(owner_rights)) return true;
    return is(user_sid(uid));
}

}  // namespace platform::sec

using namespace platform::sec;

extern "C" {

BOOL WINAPI AllocateAndInitializeSid(PSID_IDENTIFIER_AUTHORITY auth, BYTE count, DWORD s0, DWORD s1, DWORD s2,
                                     DWORD s3, DWORD s4, DWORD s5, DWORD s6, DWORD s7, PSID* out) {
    // The limit of 8 comes from the signature, which has eight sub-authority arguments. Those
    // beyond count are ignored.
    if (!auth || !out || count == 0 || count > 8) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    DWORD subs[8] = {s0, s1, s2, s3, s4, s5, s6, s7};
    uint8_t* p = static_cast<uint8_t*>(LocalAlloc(LPTR, 8 + 4 * count));
    if (!p) return FALSE;
    p[0] = SID_REVISION;
    p[1] = count;
    memcpy(p + 2, auth->Value, 6);
    memcpy(p + 8, subs, 4 * count);
    *out = p;
    return TRUE;
}

// Pairs with AllocateAndInitializeSid, which allocates with LocalAlloc. The null result lets a
// caller clear its pointer in the same statement.
PVOID WINAPI FreeSid(PSID sid) {
    LocalFree(sid);
    return nullptr;
}

BOOL WINAPI IsValidSid(PSID sid) { return valid_sid(sid); }

DWORD WINAPI GetLengthSid(PSID sid) { return valid_sid(sid) ? DWORD(sid_length(sid)) : 0; }

BOOL WINAPI EqualSid(PSID a, PSID b) {
    if (!valid_sid(a) || !valid_sid(b)) {
        SetLastError(ERROR_INVALID_SID);
        return FALSE;
    }
    // Unequal and invalid SIDs both return FALSE, so the last error is reset here to let the
    // caller tell them apart.
    SetLastError(ERROR_SUCCESS);
    return sid_length(a) == sid_length(b) && memcmp(a, b, sid_length(a)) == 0;
}

BOOL WINAPI CopySid(DWORD dest_len, PSID dest, PSID src) {
    if (!valid_sid(src) || !dest) {
        SetLastError(ERROR_INVALID_SID);
        return FALSE;
    }
    // The size is checked before anything is written, so a buffer that is too small stays
    // untouched.
    if (dest_len < sid_length(src)) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return FALSE;
    }
    memcpy(dest, src, sid_length(src));
    return TRUE;
}

BOOL WINAPI ConvertStringSidToSidW(LPCWSTR text, PSID* out) {
    SidBytes b;
    if (!text || !out) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    if (!parse_sid(text, &b)) {
        SetLastError(ERROR_INVALID_SID);
        return FALSE;
    }
    // The caller owns the copy and frees it with LocalFree.
    void* p = LocalAlloc(LMEM_FIXED, b.size());
    if (!p) return FALSE;
    memcpy(p, b.data(), b.size());
    *out = p;
    return TRUE;
}

BOOL WINAPI ConvertSidToStringSidW(PSID sid, LPWSTR* out) {
    if (!valid_sid(sid) || !out) {
        SetLastError(ERROR_INVALID_SID);
        return FALSE;
    }
    const uint8_t* p = static_cast<const uint8_t*>(sid);
    uint64_t auth = 0;
    // The authority is stored with its highest byte first, so each step shifts the sum up by eight
    // bits. The bytes 0, 0, 0, 0, 0, 5 give 5.
    for (int i = 0; i < 6; ++i) auth = (auth << 8) | p[2 + i];
    std::wstring s = L"S-1-" + std::to_wstring(auth);
    for (int i = 0; i < p[1]; ++i) {
        DWORD v;
        // Copied out rather than read through a DWORD pointer, since the caller's SID need not be
        // aligned.
        memcpy(&v, p + 8 + 4 * i, 4);
        s += L"-" + std::to_wstring(v);
    }
    auto* w = static_cast<LPWSTR>(LocalAlloc(LMEM_FIXED, (s.size() + 1) * sizeof(WCHAR)));
    if (!w) return FALSE;
    wmemcpy(w, s.c_str(), s.size() + 1);
    *out = w;
    return TRUE;
}

}  // extern "C"
