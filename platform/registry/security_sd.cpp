// Security descriptors in absolute and self-relative form, and SDDL text.
#include <platform/memory.h>
#include <platform/security.h>
#include <platform/utf.h>

#include <cstring>
#include <cwctype>
#include <string>
#include <vector>

#include "security_internal.h"
#include "security_sid.h"

using namespace platform;

namespace {

// Reads, edits and builds security descriptors in two layouts: absolute, which holds pointers to
// its parts, and self-relative, one block that holds offsets from its own start. The getters and
// the length query go through part(), which hides the layout, while the setters go through
// set_part(), which takes the absolute form and refuses the other. MakeSelfRelativeSD and the SDDL
// parser both end in make_relative(), which lays the parts out behind a header. The ConvertString
// functions strip white space, run the parser and hand the bytes over in LocalAlloc memory.
bool is_relative(PSECURITY_DESCRIPTOR sd) {
    return static_cast<SECURITY_DESCRIPTOR*>(sd)->Control & SE_SELF_RELATIVE;
}

// Looks at the pointer and the revision byte and no further, so a true result says nothing about
// the offsets, SIDs or ACLs inside.
bool valid_sd(PSECURITY_DESCRIPTOR sd) {
    return sd && static_cast<SECURITY_DESCRIPTOR*>(sd)->Revision == SECURITY_DESCRIPTOR_REVISION;
}

// Reads one of the four parts of either form; offset 0 / NULL means absent.
void* part(PSECURITY_DESCRIPTOR sd, int which) {
    // Both layouts begin with the same Revision and Control fields, which is why is_relative can
    // test the flag before the layout is known. The index means 0 owner, 1 group, 2 SACL, and
    // anything else DACL.
    if (is_relative(sd)) {
        auto* r = static_cast<SECURITY_DESCRIPTOR_RELATIVE*>(sd);
        DWORD off = which == 0 ? r->Owner : which == 1 ? r->Group : which == 2 ? r->Sacl : r->Dacl;
        // Offsets count bytes from the start of the descriptor, so the result points into the
        // caller's block and lives as long as that block.
        return off ? static_cast<uint8_t*>(sd) + off : nullptr;
    }
    auto* a = static_cast<SECURITY_DESCRIPTOR*>(sd);
    return which == 0 ? a->Owner : which == 1 ? a->Group : which == 2 ? static_cast<void*>(a->Sacl) : a->Dacl;
}

// Common body of the four setters. It stores the caller's pointer without copying, so the SID or
// ACL must outlive the descriptor. Owner and group pass 0 as present_flag because Control has no
// present bit for them.
BOOL set_part(PSECURITY_DESCRIPTOR sd, int which, void* value, WORD present_flag, bool present, WORD defaulted_flag,
              bool defaulted) {
    if (!valid_sd(sd)) {
        SetLastError(ERROR_INVALID_SECURITY_DESCR);
        return FALSE;
    }
    if (is_relative(sd)) {
        // A self-relative descriptor cannot take pointers, as on Windows.
        SetLastError(ERROR_INVALID_SECURITY_DESCR);
        return FALSE;
    }
    auto* a = static_cast<SECURITY_DESCRIPTOR*>(sd);
    switch (which) {
        case 0: a->Owner = value; break;
        case 1: a->Group = value; break;
        // An ACL declared absent is stored as null whatever pointer came with it, so the field and
        // the present bit agree.
        case 2: a->Sacl = present ? static_cast<PACL>(value) : nullptr; break;
        default: a->Dacl = present ? static_cast<PACL>(value) : nullptr; break;
    }
    // Present with a null ACL is a legal state: the bit is set while the pointer stays null, and
    // the getter reports just that. Clearing the bit instead would say there is no DACL at all.
    if (present_flag) a->Control = present ? (a->Control | present_flag) : (a->Control & ~present_flag);
    a->Control = defaulted ? (a->Control | defaulted_flag) : (a->Control & ~defaulted_flag);
    return TRUE;
}

// AclSize counts the ACL header and its ACEs together. Null gives 0, which make_relative treats as
// an absent part.
size_t acl_len(const void* acl) { return acl ? static_cast<const ACL*>(acl)->AclSize : 0; }

// Builds a self-relative descriptor from parts (any may be empty).
std::vector<uint8_t> make_relative(WORD control, const void* owner, const void* group, const void* sacl,
                                   const void* dacl) {
    // Room for the header comes first, so that the size of the vector at any later moment is also
    // the offset of the next part.
    std::vector<uint8_t> out(sizeof(SECURITY_DESCRIPTOR_RELATIVE));
    SECURITY_DESCRIPTOR_RELATIVE hdr{};
    hdr.Revision = SECURITY_DESCRIPTOR_REVISION;
    hdr.Control = WORD(control | SE_SELF_RELATIVE);
    auto append = [&](const void* p, size_t n) -> DWORD {
        // An offset of 0 stands for an absent part. It cannot clash with a real one, because the
        // header occupies the start of the block.
        if (!p || n == 0) return 0;
        // The offset has to be taken before the insert moves the end. Without a SACL, a 28-byte
        // DACL lands at 20, right behind the 20-byte header, and the owner follows at 48.
        DWORD off = DWORD(out.size());
        out.insert(out.end(), static_cast<const uint8_t*>(p), static_cast<const uint8_t*>(p) + n);
        return off;
    };
    hdr.Sacl = append(sacl, acl_len(sacl));
    hdr.Dacl = append(dacl, acl_len(dacl));
    hdr.Owner = append(owner, owner ? sec::sid_length(owner) : 0);
    hdr.Group = append(group, group ? sec::sid_length(group) : 0);
    // The header is copied in last because its four offsets are known only after the parts have
    // been appended.
    memcpy(out.data(), &hdr, sizeof hdr);
    return out;
}

// --- SDDL -----------------------------------------------------------------

bool parse_rights(std::wstring_view t, DWORD* mask) {
    // A bare "0x" has no digits and falls through to the table below, where it is refused as an
    // unknown code.
    if (t.size() > 2 && t[0] == L'0' && (t[1] == L'x' || t[1] == L'X')) {
        DWORD v = 0;
        for (size_t i = 2; i < t.size(); ++i) {
            wchar_t c = t[i];
            int d = iswdigit(c) ? c - L'0' : (c >= L'a' && c <= L'f') ? c - L'a' + 10 : (c >= L'A' && c <= L'F') ? c - L'A' + 10 : -1;
            // Digits may stand at indices 2 to 9, which is eight of them, so the value cannot
            // overflow 32 bits. "0x1F" gives 1 * 16 + 15 = 31.
            if (d < 0 || i > 9) return false;
            v = v * 16 + DWORD(d);
        }
        *mask = v;
        return true;
    }
    struct Right {
        const wchar_t* code;
        DWORD mask;
    };
    // Some codes share a bit, such as DC and NR with 0x2, or LC and NX with 0x4. The parser does
    // not check that a code suits the ACE type it appears in.
    static const Right rights[] = {
        {L"GA", GENERIC_ALL}, {L"GR", GENERIC_READ}, {L"GW", GENERIC_WRITE}, {L"GX", GENERIC_EXECUTE},
        {L"FA", 0x1F01FF},    {L"FR", 0x120089},     {L"FW", 0x120116},      {L"FX", 0x1200A0},
        {L"RC", READ_CONTROL}, {L"SD", DELETE},      {L"WD", WRITE_DAC},     {L"WO", WRITE_OWNER},
        {L"NW", SYSTEM_MANDATORY_LABEL_NO_WRITE_UP}, {L"NR", 0x2}, {L"NX", 0x4}, {L"CC", 0x1}, {L"DC", 0x2},
        {L"LC", 0x4}, {L"SW", 0x8}, {L"RP", 0x10}, {L"WP", 0x20}, {L"DT", 0x40}, {L"LO", 0x80}, {L"CR", 0x100},
    };
    DWORD v = 0;
    // Codes are written without separators, two letters each, so an odd length cannot be split.
    // Empty text passes and gives a mask of 0.
    if (t.size() % 2) return false;
    // "GRGX" is read as GR and then GX, giving GENERIC_READ | GENERIC_EXECUTE. One unknown pair
    // refuses the whole text and leaves *mask unwritten.
    for (size_t i = 0; i < t.size(); i += 2) {
        bool found = false;
        for (const Right& r : rights)
            if (t.substr(i, 2) == r.code) {
                v |= r.mask;
                found = true;
                break;
            }
        if (!found) return false;
    }
    *mask = v;
    return true;
}

// Splits the text into pairs as parse_rights does: "OICI" sets both inheritance bits, and an empty
// field means no flags. An unknown pair fails and leaves *flags unwritten.
bool parse_ace_flags(std::wstring_view t, BYTE* flags) {
    BYTE f = 0;
    if (t.size() % 2) return false;
    for (size_t i = 0; i < t.size(); i += 2) {
        auto c = t.substr(i, 2);
        if (c == L"CI") f |= CONTAINER_INHERIT_ACE;
        else if (c == L"OI") f |= OBJECT_INHERIT_ACE;
        else if (c == L"NP") f |= NO_PROPAGATE_INHERIT_ACE;
        else if (c == L"IO") f |= INHERIT_ONLY_ACE;
        else if (c == L"ID") f |= 0x10;
        else return false;
    }
    *flags = f;
    return true;
}

// Parses "(type;flags;rights;;;sid)" ACEs into an ACL.
bool parse_acl(std::wstring_view t, std::vector<uint8_t>* acl_bytes, WORD* control, bool is_dacl) {
    size_t i = 0;
    // ACL flags before the first ACE: P (protected), AI, AR.
    while (i < t.size() && t[i] != L'(') {
        // P is recorded in the control word of the descriptor, as the ACL itself has no place for
        // it. AI and AR are accepted but set no bit.
        if (t[i] == L'P') *control |= is_dacl ? SE_DACL_PROTECTED : SE_SACL_PROTECTED;
        else if (t.substr(i, 2) == L"AI" || t.substr(i, 2) == L"AR") ++i;
        else return false;
        // For the two-letter flags this is the second step; the first was taken in the branch
        // above.
        ++i;
    }
    std::vector<uint8_t> aces;
    WORD count = 0;
    // From the first parenthesis on, ACEs must follow each other directly. Text between or after
    // them makes the parse fail.
    while (i < t.size()) {
        if (t[i] != L'(') return false;
        size_t close = t.find(L')', i);
        if (close == std::wstring_view::npos) return false;
        std::wstring_view body = t.substr(i + 1, close - i - 1);
        std::vector<std::wstring_view> f;
        size_t s = 0;
        // The loop runs one step past the end so that the last field is stored too. "A;;GA;;;WD"
        // gives the six fields A, empty, GA, empty, empty and WD.
        for (size_t k = 0; k <= body.size(); ++k)
            if (k == body.size() || body[k] == L';') {
                f.push_back(body.substr(s, k - s));
                s = k + 1;
            }
        if (f.size() != 6) return false;
        BYTE type;
        if (f[0] == L"A") type = ACCESS_ALLOWED_ACE_TYPE;
        else if (f[0] == L"D") type = ACCESS_DENIED_ACE_TYPE;
        else if (f[0] == L"ML") type = SYSTEM_MANDATORY_LABEL_ACE_TYPE;
        else return false;
        BYTE flags;
        DWORD mask;
        sec::SidBytes sid;
        // The fourth and fifth fields hold the GUIDs of object ACEs. The ACE types built here have
        // no room for them, so they must be empty.
        if (!parse_ace_flags(f[1], &flags) || !parse_rights(f[2], &mask) || !f[3].empty() || !f[4].empty() ||
            !sec::parse_sid(f[5], &sid))
            return false;
        // Four bytes of ACE header and four of mask come before the SID. For WD, whose SID takes
        // 12 bytes, the ACE is 20 bytes long.
        WORD size = WORD(8 + sid.size());
        ACE_HEADER h{type, flags, size};
        size_t off = aces.size();
        // The vector may move when it grows, so the position is kept as an offset and addresses
        // are taken after the resize.
        aces.resize(off + size);
        memcpy(&aces[off], &h, 4);
        memcpy(&aces[off + 4], &mask, 4);
        memcpy(&aces[off + 8], sid.data(), sid.size());
        ++count;
        i = close + 1;
    }
    ACL hdr{ACL_REVISION, 0, WORD(sizeof(ACL) + aces.size()), count, 0};
    // With no ACEs the result is still a bare ACL header, so the vector is not empty. This keeps
    // "D:", an ACL that grants nothing, apart from a null DACL.
    acl_bytes->resize(sizeof(ACL) + aces.size());
    memcpy(acl_bytes->data(), &hdr, sizeof hdr);
    if (!aces.empty()) memcpy(acl_bytes->data() + sizeof(ACL), aces.data(), aces.size());
    return true;
}

// Splits the text into tagged components, which may come in any order, and parses each by its tag.
// *out is written once everything has parsed; any failure leaves it alone.
bool parse_sddl(std::wstring_view text, std::vector<uint8_t>* out) {
    sec::SidBytes owner, group;
    std::vector<uint8_t> dacl, sacl;
    WORD control = 0;
    bool has_owner = false, has_group = false;
    size_t i = 0;
    while (i < text.size()) {
        // A component is a letter, a colon and a body. Later rounds start where the scan below
        // stopped, which is at such a tag or at the end of the text.
        if (i + 1 >= text.size() || text[i + 1] != L':') return false;
        wchar_t tag = text[i];
        size_t end = i + 2;
        // A component runs until the next "X:" tag outside parentheses.
        int depth = 0;
        // The letters O, G, D and S end a body only if a colon follows. In "O:BAD:(A;;GA;;;WD)"
        // the scan passes B and A and stops at the D before the colon, so the owner is "BA".
        while (end < text.size()) {
            wchar_t c = text[end];
            if (c == L'(') ++depth;
            else if (c == L')') --depth;
            else if (depth == 0 && end + 1 < text.size() && text[end + 1] == L':' &&
                     (c == L'O' || c == L'G' || c == L'D' || c == L'S'))
                break;
            ++end;
        }
        std::wstring_view body = text.substr(i + 2, end - i - 2);
        switch (tag) {
            case L'O': has_owner = sec::parse_sid(body, &owner); if (!has_owner) return false; break;
            case L'G': has_group = sec::parse_sid(body, &group); if (!has_group) return false; break;
            case L'D':
                // Sets the present bit but leaves no ACL bytes, so the DACL offset becomes 0 and
                // readers see a DACL that is present and null. The clear drops the ACL of an
                // earlier D component.
                if (body == L"NO_ACCESS_CONTROL") { control |= SE_DACL_PRESENT; dacl.clear(); break; }
                if (!parse_acl(body, &dacl, &control, true)) return false;
                control |= SE_DACL_PRESENT;
                break;
            case L'S':
                if (!parse_acl(body, &sacl, &control, false)) return false;
                control |= SE_SACL_PRESENT;
                break;
            default: return false;
        }
        // The end lies at least two characters past the tag, so the loop moves on even when the
        // body is empty.
        i = end;
    }
    *out = make_relative(control, has_owner ? owner.data() : nullptr, has_group ? group.data() : nullptr,
                         sacl.empty() ? nullptr : sacl.data(), dacl.empty() ? nullptr : dacl.data());
    return true;
}
}  // namespace

extern "C" {

// Turns raw memory into an empty absolute descriptor. The zeroed Control marks the form as
// absolute with no ACL present, which is the state the setters need. The buffer must hold a full
// SECURITY_DESCRIPTOR.
BOOL WINAPI InitializeSecurityDescriptor(PSECURITY_DESCRIPTOR sd, DWORD revision) {
    if (!sd || revision != SECURITY_DESCRIPTOR_REVISION) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    memset(sd, 0, sizeof(SECURITY_DESCRIPTOR));
    static_cast<SECURITY_DESCRIPTOR*>(sd)->Revision = SECURITY_DESCRIPTOR_REVISION;
    return TRUE;
}

BOOL WINAPI IsValidSecurityDescriptor(PSECURITY_DESCRIPTOR sd) { return valid_sd(sd); }

// For an absolute descriptor this is the size its parts would take in self-relative form, not the
// size of the pointer structure. A descriptor that fails valid_sd gives 0.
DWORD WINAPI GetSecurityDescriptorLength(PSECURITY_DESCRIPTOR sd) {
    if (!valid_sd(sd)) return 0;
    void *o = part(sd, 0), *g = part(sd, 1), *s = part(sd, 2), *d = part(sd, 3);
    if (is_relative(sd)) {
        size_t end = sizeof(SECURITY_DESCRIPTOR_RELATIVE);
        auto upto = [&](void* p, size_t n) {
            // Parts may lie in any order or have gaps between them, so the length is the furthest
            // end found, not a sum. A 28-byte DACL at 20 and a 12-byte owner at 48 give 60.
            if (p) end = std::max(end, size_t(static_cast<uint8_t*>(p) - static_cast<uint8_t*>(sd)) + n);
        };
        upto(o, o ? sec::sid_length(o) : 0);
        upto(g, g ? sec::sid_length(g) : 0);
        upto(s, acl_len(s));
        upto(d, acl_len(d));
        return DWORD(end);
    }
    return DWORD(sizeof(SECURITY_DESCRIPTOR_RELATIVE) + (o ? sec::sid_length(o) : 0) +
                 (g ? sec::sid_length(g) : 0) + acl_len(s) + acl_len(d));
}

BOOL WINAPI SetSecurityDescriptorDacl(PSECURITY_DESCRIPTOR sd, BOOL present, PACL dacl, BOOL defaulted) {
    return set_part(sd, 3, dacl, SE_DACL_PRESENT, present, SE_DACL_DEFAULTED, defaulted);
}

BOOL WINAPI SetSecurityDescriptorSacl(PSECURITY_DESCRIPTOR sd, BOOL present, PACL sacl, BOOL defaulted) {
    return set_part(sd, 2, sacl, SE_SACL_PRESENT, present, SE_SACL_DEFAULTED, defaulted);
}

// Owners have no present bit, hence the 0 and the fixed true. Passing null removes the owner.
BOOL WINAPI SetSecurityDescriptorOwner(PSECURITY_DESCRIPTOR sd, PSID owner, BOOL defaulted) {
    return set_part(sd, 0, owner, 0, true, SE_OWNER_DEFAULTED, defaulted);
}

BOOL WINAPI SetSecurityDescriptorGroup(PSECURITY_DESCRIPTOR sd, PSID group, BOOL defaulted) {
    return set_part(sd, 1, group, 0, true, SE_GROUP_DEFAULTED, defaulted);
}

// All three outputs are required, and none is written on failure. The ACL returned is a pointer
// into the descriptor or to the memory it refers to, so the caller must not free it separately.
BOOL WINAPI GetSecurityDescriptorDacl(PSECURITY_DESCRIPTOR sd, LPBOOL present, PACL* dacl, LPBOOL defaulted) {
    if (!valid_sd(sd) || !present || !dacl || !defaulted) {
        SetLastError(ERROR_INVALID_SECURITY_DESCR);
        return FALSE;
    }
    WORD c = static_cast<SECURITY_DESCRIPTOR*>(sd)->Control;
    *present = (c & SE_DACL_PRESENT) != 0;
    *dacl = *present ? static_cast<PACL>(part(sd, 3)) : nullptr;
    *defaulted = (c & SE_DACL_DEFAULTED) != 0;
    return TRUE;
}

BOOL WINAPI GetSecurityDescriptorSacl(PSECURITY_DESCRIPTOR sd, LPBOOL present, PACL* sacl, LPBOOL defaulted) {
    if (!valid_sd(sd) || !present || !sacl || !defaulted) {
        SetLastError(ERROR_INVALID_SECURITY_DESCR);
        return FALSE;
    }
    WORD c = static_cast<SECURITY_DESCRIPTOR*>(sd)->Control;
    *present = (c & SE_SACL_PRESENT) != 0;
    *sacl = *present ? static_cast<PACL>(part(sd, 2)) : nullptr;
    *defaulted = (c & SE_SACL_DEFAULTED) != 0;
    return TRUE;
}

// With no present bit to consult, a missing owner shows as a null pointer while the call still
// returns TRUE.
BOOL WINAPI GetSecurityDescriptorOwner(PSECURITY_DESCRIPTOR sd, PSID* owner, LPBOOL defaulted) {
    if (!valid_sd(sd) || !owner || !defaulted) {
        SetLastError(ERROR_INVALID_SECURITY_DESCR);
        return FALSE;
    }
    *owner = part(sd, 0);
    *defaulted = (static_cast<SECURITY_DESCRIPTOR*>(sd)->Control & SE_OWNER_DEFAULTED) != 0;
    return TRUE;
}

BOOL WINAPI GetSecurityDescriptorGroup(PSECURITY_DESCRIPTOR sd, PSID* group, LPBOOL defaulted) {
    if (!valid_sd(sd) || !group || !defaulted) {
        SetLastError(ERROR_INVALID_SECURITY_DESCR);
        return FALSE;
    }
    *group = part(sd, 1);
    *defaulted = (static_cast<SECURITY_DESCRIPTOR*>(sd)->Control & SE_GROUP_DEFAULTED) != 0;
    return TRUE;
}

BOOL WINAPI MakeSelfRelativeSD(PSECURITY_DESCRIPTOR abs, PSECURITY_DESCRIPTOR rel, LPDWORD length) {
    if (!valid_sd(abs) || is_relative(abs) || !length) {
        SetLastError(ERROR_BAD_DESCRIPTOR_FORMAT);
        return FALSE;
    }
    auto* a = static_cast<SECURITY_DESCRIPTOR*>(abs);
    // An ACL counts only if its present bit is set. The other control bits carry over, and
    // make_relative adds SE_SELF_RELATIVE.
    std::vector<uint8_t> bytes = make_relative(a->Control, a->Owner, a->Group,
                                               (a->Control & SE_SACL_PRESENT) ? a->Sacl : nullptr,
                                               (a->Control & SE_DACL_PRESENT) ? a->Dacl : nullptr);
    // Serves as the size query too: with a null buffer or too small a length, the caller gets the
    // needed size and ERROR_INSUFFICIENT_BUFFER, and can call again.
    if (!rel || *length < bytes.size()) {
        *length = DWORD(bytes.size());
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return FALSE;
    }
    memcpy(rel, bytes.data(), bytes.size());
    *length = DWORD(bytes.size());
    return TRUE;
}

BOOL WINAPI ConvertStringSecurityDescriptorToSecurityDescriptorW(LPCWSTR text, DWORD revision,
                                                                 PSECURITY_DESCRIPTOR* out, PULONG size) {
    if (!text || !out || revision != SDDL_REVISION_1) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    // The parser compares fields exactly and knows no white space, so it is taken out beforehand:
    // "D: (A;; GA;;; WD)" becomes "D:(A;;GA;;;WD)".
    std::wstring compact;
    for (const wchar_t* p = text; *p; ++p)
        if (!iswspace(*p)) compact.push_back(*p);
    std::vector<uint8_t> bytes;
    if (!parse_sddl(compact, &bytes)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    // The caller owns this block and releases it with LocalFree. *out is set after the copy, so a
    // failed call leaves it unchanged.
    void* p = LocalAlloc(LMEM_FIXED, bytes.size());
    if (!p) return FALSE;
    memcpy(p, bytes.data(), bytes.size());
    *out = p;
    if (size) *size = ULONG(bytes.size());
    return TRUE;
}

BOOL WINAPI ConvertStringSecurityDescriptorToSecurityDescriptorA(LPCSTR text, DWORD revision,
                                                                 PSECURITY_DESCRIPTOR* out, PULONG size) {
    if (!text) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    // The narrow text is taken as UTF-8. The converted temporary lives until the call returns,
    // which is long enough because the wide function copies what it needs.
    return ConvertStringSecurityDescriptorToSecurityDescriptorW(from_utf8(text).c_str(), revision, out, size);
}

}  // extern "C"
