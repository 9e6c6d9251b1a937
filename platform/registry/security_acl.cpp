// ACLs: building them, and checking a caller's access against one.
#include <platform/security.h>

#include <cstring>

#include "security_internal.h"
#include "security_sid.h"

namespace platform {
namespace {

// Builds access control lists in caller memory and evaluates them against an account. An ACL is a
// header followed by packed ACEs, each holding a 4-byte header, a 4-byte mask and a SID, and it
// can only be walked by adding up AceSize. valid_acl proves that such a walk stays inside the
// buffer, so it has to run before used_size, GetAce's walk or acl_granted, which check no bounds.
// store_security keeps a validated copy in a namespace entry, and access_allowed later decides
// from that copy.
bool valid_acl(const ACL* acl, size_t max_len) {
    if (!acl || max_len < sizeof(ACL) || (acl->AclRevision != ACL_REVISION && acl->AclRevision != ACL_REVISION_DS) ||
        acl->AclSize < sizeof(ACL) || acl->AclSize > max_len)
        return false;
    const uint8_t* p = reinterpret_cast<const uint8_t*>(acl);
    size_t off = sizeof(ACL);
    for (WORD i = 0; i < acl->AceCount; ++i) {
        if (off + sizeof(ACE_HEADER) > acl->AclSize) return false;
        const ACE_HEADER* h = reinterpret_cast<const ACE_HEADER*>(p + off);
        // The minimum is 12 - 4 + 8 = 16 bytes: header and mask, then the 8 bytes of a SID without
        // sub-authorities. It also keeps AceSize - 8 below from wrapping.
        if (h->AceSize < sizeof(ACCESS_ALLOWED_ACE) - 4 + 8 || off + h->AceSize > acl->AclSize) return false;
        if (!sec::valid_sid(p + off + 8, h->AceSize - 8)) return false;
        off += h->AceSize;
    }
    return true;
}

// The end of the ACEs in use.
size_t used_size(const ACL* acl) {
    const uint8_t* p = reinterpret_cast<const uint8_t*>(acl);
    size_t off = sizeof(ACL);
    for (WORD i = 0; i < acl->AceCount; ++i) off += reinterpret_cast<const ACE_HEADER*>(p + off)->AceSize;
    return off;
}

// Appends behind the last ACE; the order of calls is therefore the order in which acl_granted
// reads them. A SID with two sub-authorities takes 16 bytes, so its ACE takes 24.
BOOL add_ace(PACL acl, BYTE type, BYTE flags, DWORD mask, PSID sid) {
    if (!valid_acl(acl, acl ? acl->AclSize : 0)) {
        SetLastError(ERROR_INVALID_ACL);
        return FALSE;
    }
    if (!sec::valid_sid(sid)) {
        SetLastError(ERROR_INVALID_SID);
        return FALSE;
    }
    size_t off = used_size(acl);
    size_t sid_len = sec::sid_length(sid);
    size_t ace_len = 8 + sid_len;
    // AclSize is the fixed capacity set by InitializeAcl, not the space in use, and it does not
    // grow here.
    if (off + ace_len > acl->AclSize) {
        SetLastError(ERROR_ALLOTTED_SPACE_EXCEEDED);
        return FALSE;
    }
    uint8_t* p = reinterpret_cast<uint8_t*>(acl) + off;
    ACE_HEADER h{type, flags, WORD(ace_len)};
    memcpy(p, &h, sizeof h);
    memcpy(p + 4, &mask, 4);
    memcpy(p + 8, sid, sid_len);
    ++acl->AceCount;
    return TRUE;
}
}  // namespace

bool acl_is_valid(const ACL* acl, size_t max_len) { return valid_acl(acl, max_len); }

// Leaves the entry at Default when there is no descriptor or no DACL in it. A DACL that is present
// but NULL is a different case and is recorded as Null.
bool store_security(ns::Entry& e, LPSECURITY_ATTRIBUTES sa, DWORD* error) {
    e.dacl = ns::Dacl::Default;
    if (!sa || !sa->lpSecurityDescriptor) return true;
    BOOL present = FALSE, defaulted = FALSE;
    PACL dacl = nullptr;
    if (!GetSecurityDescriptorDacl(sa->lpSecurityDescriptor, &present, &dacl, &defaulted)) {
        *error = ERROR_INVALID_SECURITY_DESCR;
        return false;
    }
    if (!present) return true;
    if (!dacl) {
        e.dacl = ns::Dacl::Null;
        return true;
    }
    // The size limit protects the fixed acl array in the entry, and both tests come before the
    // entry is marked Explicit.
    if (!valid_acl(dacl, dacl->AclSize) || dacl->AclSize > ns::kAclBytes) {
        *error = dacl->AclSize > ns::kAclBytes ? ERROR_NOT_ENOUGH_QUOTA : ERROR_INVALID_ACL;
        return false;
    }
    e.dacl = ns::Dacl::Explicit;
    e.acl_len = dacl->AclSize;
    memcpy(e.acl, dacl, dacl->AclSize);
    return true;
}

// Returns the part of desired that the ACEs grant. With 3 desired, deny 2 followed by allow 3
// yields 1; allow 3 followed by deny 2 yields 3, because a right already granted is no longer
// denied. The ACL must have passed valid_acl.
DWORD acl_granted(const ACL* acl, DWORD desired, const GenericMapping& m, uint32_t uid, uint32_t owner_uid) {
    // ACEs are read in order: a denied right stays denied, whatever later ACEs allow.
    DWORD granted = 0, denied = 0;
    const uint8_t* p = reinterpret_cast<const uint8_t*>(acl);
    size_t off = sizeof(ACL);
    for (WORD i = 0; i < acl->AceCount; ++i) {
        const ACE_HEADER* h = reinterpret_cast<const ACE_HEADER*>(p + off);
        DWORD mask;
        // AceSize need not be a multiple of four, so the mask may be unaligned and is copied out.
        memcpy(&mask, p + off + 4, 4);
        const void* sid = p + off + 8;
        off += h->AceSize;
        // Such an ACE is meant for child objects and says nothing about this one.
        if (h->AceFlags & INHERIT_ONLY_ACE) continue;
        if (!sec::caller_matches(sid, uid, owner_uid)) continue;
        DWORD mapped = mask & ~(GENERIC_READ | GENERIC_WRITE | GENERIC_EXECUTE | GENERIC_ALL);
        if (mask & GENERIC_READ) mapped |= m.read;
        if (mask & GENERIC_WRITE) mapped |= m.write;
        if (mask & GENERIC_EXECUTE) mapped |= m.execute;
        if (mask & GENERIC_ALL) mapped |= m.all;
        if (h->AceType == ACCESS_DENIED_ACE_TYPE) denied |= mapped & desired & ~granted;
        else if (h->AceType == ACCESS_ALLOWED_ACE_TYPE) granted |= mapped & ~denied;
    }
    return granted & desired;
}

// Only the ACE masks are mapped, so desired has to arrive in specific and standard rights.
bool access_allowed(const ns::Entry& e, DWORD desired, const GenericMapping& mapping) {
    uint32_t uid = ns::acting_uid();  // in the broker: the asking client's account
    desired &= ~(ACCESS_SYSTEM_SECURITY | MAXIMUM_ALLOWED);
    switch (e.dacl) {
        case ns::Dacl::Null: return true;
        case ns::Dacl::Default: return uid == 0 || uid == e.owner_uid;
        case ns::Dacl::Explicit: {
            // The owner may always read and change the descriptor, as on Windows.
            DWORD owner_implicit = uid == e.owner_uid ? (READ_CONTROL | WRITE_DAC) : 0;
            DWORD need = desired & ~owner_implicit;
            // Every needed right must be granted; a partial grant is a refusal.
            return acl_granted(reinterpret_cast<const ACL*>(e.acl), need, mapping, uid, e.owner_uid) == need;
        }
    }
    return false;
}

}  // namespace platform

using namespace platform;

extern "C" {

BOOL WINAPI InitializeAcl(PACL acl, DWORD length, DWORD revision) {
    if (!acl || length < sizeof(ACL) || length > 0xFFFF || (revision != ACL_REVISION && revision != ACL_REVISION_DS)) {
        SetLastError(length < sizeof(ACL) ? ERROR_INSUFFICIENT_BUFFER : ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    memset(acl, 0, sizeof(ACL));
    acl->AclRevision = BYTE(revision);
    // Rounded down to a multiple of four: a length of 30 gives a capacity of 28.
    acl->AclSize = WORD(length & ~3u);
    return TRUE;
}

BOOL WINAPI AddAccessAllowedAce(PACL acl, DWORD, DWORD mask, PSID sid) {
    return add_ace(acl, ACCESS_ALLOWED_ACE_TYPE, 0, mask, sid);
}

BOOL WINAPI AddAccessAllowedAceEx(PACL acl, DWORD, DWORD flags, DWORD mask, PSID sid) {
    return add_ace(acl, ACCESS_ALLOWED_ACE_TYPE, BYTE(flags), mask, sid);
}

BOOL WINAPI AddAccessDeniedAce(PACL acl, DWORD, DWORD mask, PSID sid) {
    return add_ace(acl, ACCESS_DENIED_ACE_TYPE, 0, mask, sid);
}

BOOL WINAPI GetAce(PACL acl, DWORD index, LPVOID* ace) {
    // Validation comes first so that the walk below stays inside the ACL. The pointer returned
    // leads into the ACL itself, not to a copy.
    if (!valid_acl(acl, acl ? acl->AclSize : 0) || !ace || index >= acl->AceCount) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    uint8_t* p = reinterpret_cast<uint8_t*>(acl);
    size_t off = sizeof(ACL);
    for (DWORD i = 0; i < index; ++i) off += reinterpret_cast<ACE_HEADER*>(p + off)->AceSize;
    *ace = p + off;
    return TRUE;
}

BOOL WINAPI IsValidAcl(PACL acl) { return valid_acl(acl, acl ? acl->AclSize : 0); }

}  // extern "C"
