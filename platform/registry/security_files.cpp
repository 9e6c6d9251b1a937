// File and folder DACLs, expressed as Linux file modes.
#include <platform/files.h>
#include <platform/memory.h>
#include <platform/security.h>

#include <cstring>
#include <sys/stat.h>
#include <vector>

#include "paths.h"
#include "security_internal.h"
#include "security_sid.h"

using namespace platform;

namespace {
// Translates between Windows DACLs and the permission bits of Linux files. GetNamedSecurityInfoW
// builds a descriptor from a file's owner and mode, and SetNamedSecurityInfoW reduces a DACL to
// group and other bits through other_bits and acl_granted. SetEntriesInAclW is the editing step
// between them and works on ACLs alone, without touching a file. New ACLs are gathered as packed
// ACE bytes plus a count by append_ace and receive their header last, in finish_acl. Since a mode
// holds far less than an ACL, writing a DACL and reading it back need not return the same ACEs.
const GenericMapping kFileMapping{FILE_GENERIC_READ, FILE_GENERIC_WRITE, FILE_GENERIC_EXECUTE, FILE_ALL_ACCESS};

// sid must be valid, because its length sizes the ACE. The resize can move the buffer, so the
// writes go through offsets taken from aces afterwards.
void append_ace(std::vector<uint8_t>& aces, WORD& count, BYTE type, BYTE flags, DWORD mask, const void* sid) {
    size_t sid_len = sec::sid_length(sid);
    ACE_HEADER h{type, flags, WORD(8 + sid_len)};
    size_t off = aces.size();
    aces.resize(off + 8 + sid_len);
    memcpy(&aces[off], &h, 4);
    memcpy(&aces[off + 4], &mask, 4);
    memcpy(&aces[off + 8], sid, sid_len);
    ++count;
}

// The header comes last because it needs the total size: one 24-byte ACE gives 8 + 24 = 32.
std::vector<uint8_t> finish_acl(const std::vector<uint8_t>& aces, WORD count) {
    ACL hdr{ACL_REVISION, 0, WORD(sizeof(ACL) + aces.size()), count, 0};
    std::vector<uint8_t> out(sizeof(ACL) + aces.size());
    memcpy(out.data(), &hdr, sizeof hdr);
    if (!aces.empty()) memcpy(out.data() + sizeof(ACL), aces.data(), aces.size());
    return out;
}

// Which of read, write and execute the ACL gives every account (through
// Everyone, Authenticated Users or Users): evaluated for an unprivileged,
// non-owning account.
mode_t other_bits(const ACL* acl, bool directory) {
    constexpr uint32_t kNobody = 65534;
    // The owner id passed differs from the tested one, so an ACE for the file's owner does not
    // count as access for others.
    DWORD granted = acl_granted(acl, FILE_ALL_ACCESS, kFileMapping, kNobody, UINT32_MAX);
    mode_t bits = 0;
    // Group gets the same bits as others. On a directory read also brings the execute bit, without
    // which its entries could be listed but not reached.
    if (granted & FILE_READ_DATA) bits |= S_IROTH | S_IRGRP | (directory ? S_IXOTH | S_IXGRP : 0);
    if (granted & FILE_WRITE_DATA) bits |= S_IWOTH | S_IWGRP;
    if (granted & FILE_EXECUTE) bits |= S_IXOTH | S_IXGRP;
    return bits;
}
}  // namespace

extern "C" {

// Builds a new ACL and leaves old_acl unchanged. new_acl is written only on success, and the block
// belongs to the caller, who frees it with LocalFree.
DWORD WINAPI SetEntriesInAclW(ULONG count, PEXPLICIT_ACCESS_W entries, PACL old_acl, PACL* new_acl) {
    if (!new_acl || (count && !entries)) return ERROR_INVALID_PARAMETER;
    if (old_acl && !acl_is_valid(old_acl, old_acl->AclSize)) return ERROR_INVALID_ACL;
    std::vector<uint8_t> aces;
    WORD n = 0;
    // Explicit entries go first, then the old ACEs whose trustee was not revoked or set anew.
    std::vector<std::vector<uint8_t>> replaced;
    for (ULONG i = 0; i < count; ++i) {
        const EXPLICIT_ACCESS_W& e = entries[i];
        if (e.Trustee.TrusteeForm != TRUSTEE_IS_SID) return ERROR_NOT_SUPPORTED;
        const void* sid = e.Trustee.ptstrName;
        if (!sec::valid_sid(sid)) return ERROR_INVALID_SID;
        BYTE flags = BYTE(e.grfInheritance & 0x1F);
        switch (e.grfAccessMode) {
            case GRANT_ACCESS: append_ace(aces, n, ACCESS_ALLOWED_ACE_TYPE, flags, e.grfAccessPermissions, sid); break;
            // Adds the new ACE and also remembers the SID, so that the trustee's old ACEs are
            // dropped below. GRANT_ACCESS and DENY_ACCESS leave the old ones in place.
            case SET_ACCESS:
                append_ace(aces, n, ACCESS_ALLOWED_ACE_TYPE, flags, e.grfAccessPermissions, sid);
                replaced.emplace_back(static_cast<const uint8_t*>(sid),
                                      static_cast<const uint8_t*>(sid) + sec::sid_length(sid));
                break;
            case DENY_ACCESS: append_ace(aces, n, ACCESS_DENIED_ACE_TYPE, flags, e.grfAccessPermissions, sid); break;
            // Adds no ACE; the trustee merely loses the old ones, both allowing and denying.
            case REVOKE_ACCESS:
                replaced.emplace_back(static_cast<const uint8_t*>(sid),
                                      static_cast<const uint8_t*>(sid) + sec::sid_length(sid));
                break;
            default: return ERROR_INVALID_PARAMETER;
        }
    }
    if (old_acl) {
        const uint8_t* p = reinterpret_cast<const uint8_t*>(old_acl);
        size_t off = sizeof(ACL);
        for (WORD i = 0; i < old_acl->AceCount; ++i) {
            const ACE_HEADER* h = reinterpret_cast<const ACE_HEADER*>(p + off);
            const uint8_t* sid = p + off + 8;
            bool drop = false;
            // SIDs are compared by length and bytes. Only old ACEs are tested, so a SID named in
            // replaced does not remove entries added by this call.
            for (auto& r : replaced)
                if (r.size() == sec::sid_length(sid) && memcmp(r.data(), sid, r.size()) == 0) drop = true;
            if (!drop) {
                // Copied whole, which keeps the type, flags and mask of the old ACE as they were.
                aces.insert(aces.end(), p + off, p + off + h->AceSize);
                ++n;
            }
            off += h->AceSize;
        }
    }
    std::vector<uint8_t> acl = finish_acl(aces, n);
    void* out = LocalAlloc(LMEM_FIXED, acl.size());
    if (!out) return ERROR_NOT_ENOUGH_MEMORY;
    memcpy(out, acl.data(), acl.size());
    *new_acl = static_cast<PACL>(out);
    return ERROR_SUCCESS;
}

// Reports a DACL derived from the mode: full access for the owner and, where the other bits allow
// it, one ACE for Users. With mode 0644 Users get read and execute; with 0600 they get no ACE at
// all.
DWORD WINAPI GetNamedSecurityInfoW(LPCWSTR name, SE_OBJECT_TYPE type, SECURITY_INFORMATION info, PSID* owner,
                                   PSID* group, PACL* dacl, PACL* sacl, PSECURITY_DESCRIPTOR* sd) {
    if (!name || type != SE_FILE_OBJECT) return ERROR_INVALID_PARAMETER;
    // The parts handed back point into the descriptor, so the caller must take it.
    if (!sd) return ERROR_INVALID_PARAMETER;
    std::string path;
    DWORD error = 0;
    if (!map_path(name, &path, &error)) return error;
    struct stat st;
    if (stat(path.c_str(), &st) != 0) return errno == ENOENT ? ERROR_FILE_NOT_FOUND : ERROR_ACCESS_DENIED;
    sec::SidBytes owner_sid = sec::user_sid(st.st_uid);
    // S-1-5-32-545 is the well-known SID of the built-in Users group.
    sec::SidBytes users = sec::make_sid(5, {32, 545});
    std::vector<uint8_t> aces;
    WORD n = 0;
    append_ace(aces, n, ACCESS_ALLOWED_ACE_TYPE, 0, FILE_ALL_ACCESS, owner_sid.data());
    DWORD others = 0;
    if (st.st_mode & S_IROTH) others |= (FILE_GENERIC_READ | FILE_GENERIC_EXECUTE);
    if (st.st_mode & S_IWOTH) others |= FILE_ALL_ACCESS;
    if (others) append_ace(aces, n, ACCESS_ALLOWED_ACE_TYPE, 0, others, users.data());
    std::vector<uint8_t> acl = finish_acl(aces, n);
    // One block holding the descriptor and its parts, freed with LocalFree.
    size_t total = sizeof(SECURITY_DESCRIPTOR_RELATIVE) + acl.size() + owner_sid.size();
    auto* block = static_cast<uint8_t*>(LocalAlloc(LPTR, total));
    if (!block) return ERROR_NOT_ENOUGH_MEMORY;
    SECURITY_DESCRIPTOR_RELATIVE hdr{};
    hdr.Revision = SECURITY_DESCRIPTOR_REVISION;
    hdr.Control = SE_SELF_RELATIVE | SE_DACL_PRESENT;
    // A self-relative descriptor stores offsets from its own start, not pointers: the ACL follows
    // the header directly and the owner SID follows the ACL.
    hdr.Dacl = sizeof hdr;
    hdr.Owner = DWORD(sizeof hdr + acl.size());
    memcpy(block, &hdr, sizeof hdr);
    memcpy(block + hdr.Dacl, acl.data(), acl.size());
    memcpy(block + hdr.Owner, owner_sid.data(), owner_sid.size());
    // Parts that were not asked for come back as NULL, although the block always holds both.
    if (dacl) *dacl = (info & DACL_SECURITY_INFORMATION) ? reinterpret_cast<PACL>(block + hdr.Dacl) : nullptr;
    if (owner) *owner = (info & OWNER_SECURITY_INFORMATION) ? block + hdr.Owner : nullptr;
    if (group) *group = nullptr;
    if (sacl) *sacl = nullptr;
    *sd = block;
    return ERROR_SUCCESS;
}

// Applies the DACL by changing the file's mode. A DACL that lets everyone read turns a file's 0600
// into 0644; a NULL DACL turns it into 0666, or a folder's 0700 into 0777.
DWORD WINAPI SetNamedSecurityInfoW(LPWSTR name, SE_OBJECT_TYPE type, SECURITY_INFORMATION info, PSID, PSID,
                                   PACL dacl, PACL) {
    if (!name || type != SE_FILE_OBJECT) return ERROR_INVALID_PARAMETER;
    std::string path;
    DWORD error = 0;
    if (!map_path(name, &path, &error)) return error;
    struct stat st;
    if (stat(path.c_str(), &st) != 0) return errno == ENOENT ? ERROR_FILE_NOT_FOUND : ERROR_ACCESS_DENIED;
    // The path has been resolved by now, so a missing file is reported even when no DACL is to be
    // set.
    if (!(info & DACL_SECURITY_INFORMATION)) return ERROR_SUCCESS;
    if (dacl && !acl_is_valid(dacl, dacl->AclSize)) return ERROR_INVALID_ACL;
    bool directory = S_ISDIR(st.st_mode);
    // A NULL DACL opens the object to everyone.
    mode_t bits = dacl ? other_bits(dacl, directory)
                       : (S_IRWXG | S_IRWXO) & (directory ? ~mode_t(0) : ~mode_t(S_IXGRP | S_IXOTH));
    // The owner's bits and the sticky bit are kept, so the DACL cannot lock the owner out. Old
    // group and other bits are replaced, and set-user-ID and set-group-ID are dropped.
    mode_t mode = (st.st_mode & (S_IRWXU | S_ISVTX)) | bits;
    if (chmod(path.c_str(), mode) != 0) return ERROR_ACCESS_DENIED;
    return ERROR_SUCCESS;
}

}  // extern "C"
