// Security identifiers, ACLs and security descriptors in their Windows binary
// forms, the SDDL conversions the system uses, and the file DACL calls.
// Accounts map onto Linux: root is SYSTEM and a member of Administrators;
// every account is a member of Everyone, Authenticated Users and Users; the
// account with uid N is S-1-22-1-N.
#pragma once
#include <platform/base.h>

extern "C" {
// The six bytes are read as one big-endian number, unlike the SubAuthority DWORDs of a SID, which
// are in native byte order. {0, 0, 0, 0, 0, 5} is the 5 in S-1-5-18.
typedef struct _SID_IDENTIFIER_AUTHORITY {
    BYTE Value[6];
} SID_IDENTIFIER_AUTHORITY, *PSID_IDENTIFIER_AUTHORITY;

// Variable length: SubAuthorityCount says how many DWORDs really follow, so sizeof(SID) covers
// only a SID with one of them. The true length is 8 + 4 * SubAuthorityCount: 12 bytes for
// S-1-5-18, 16 for S-1-5-32-544. Copying by sizeof would cut the second one short.
typedef struct _SID {
    BYTE Revision;
    BYTE SubAuthorityCount;
    SID_IDENTIFIER_AUTHORITY IdentifierAuthority;
    DWORD SubAuthority[ANYSIZE_ARRAY];
} SID;
typedef PVOID PSID;

#define SID_REVISION 1
#define SID_MAX_SUB_AUTHORITIES 15
// The longest SID: 8 fixed bytes + 15 sub-authorities * 4 = 68. A buffer of this size holds any
// valid SID.
#define SECURITY_MAX_SID_SIZE 68
// These authorities work only as initialisers: the outer braces are the structure's, the inner
// ones its array's.
#define SECURITY_NULL_SID_AUTHORITY {{0, 0, 0, 0, 0, 0}}
#define SECURITY_WORLD_SID_AUTHORITY {{0, 0, 0, 0, 0, 1}}
#define SECURITY_NT_AUTHORITY {{0, 0, 0, 0, 0, 5}}
#define SECURITY_MANDATORY_LABEL_AUTHORITY {{0, 0, 0, 0, 0, 16}}
#define SECURITY_WORLD_RID 0x00000000
#define SECURITY_LOCAL_SYSTEM_RID 0x00000012
#define SECURITY_AUTHENTICATED_USER_RID 0x0000000B
// First sub-authority of the built-in groups; the alias RIDs come second. 0x20 is 32 and 0x220 is
// 544, which gives S-1-5-32-544 for Administrators.
#define SECURITY_BUILTIN_DOMAIN_RID 0x00000020
#define DOMAIN_ALIAS_RID_ADMINS 0x00000220
#define DOMAIN_ALIAS_RID_USERS 0x00000221
#define SECURITY_MANDATORY_LOW_RID 0x00001000

// Only the header; the ACEs follow it directly in the same block. AclSize counts the whole block,
// header and unused room included, and being a WORD it limits an ACL to 65535 bytes.
typedef struct _ACL {
    BYTE AclRevision;
    BYTE Sbz1;
    WORD AclSize;
    WORD AceCount;
    WORD Sbz2;
} ACL, *PACL;
#define ACL_REVISION 2
#define ACL_REVISION_DS 4

// Starts every ACE. AceType has to be checked before casting to a fuller type, and AceSize, which
// includes this header, is the distance to the next ACE.
typedef struct _ACE_HEADER {
    BYTE AceType;
    BYTE AceFlags;
    WORD AceSize;
} ACE_HEADER, *PACE_HEADER;
#define ACCESS_ALLOWED_ACE_TYPE 0x0
#define ACCESS_DENIED_ACE_TYPE 0x1
#define SYSTEM_MANDATORY_LABEL_ACE_TYPE 0x11
#define OBJECT_INHERIT_ACE 0x1
#define CONTAINER_INHERIT_ACE 0x2
#define NO_PROPAGATE_INHERIT_ACE 0x4
// The ACE is only passed on to children and takes no part in access checks on the object that
// carries it.
#define INHERIT_ONLY_ACE 0x8
#define SYSTEM_MANDATORY_LABEL_NO_WRITE_UP 0x1

typedef struct _ACCESS_ALLOWED_ACE {
    ACE_HEADER Header;
    ACCESS_MASK Mask;
    // The SID's first four bytes, not a pointer: the SID lies in place from here, so its address
    // is &SidStart. An ACE therefore takes sizeof(ACCESS_ALLOWED_ACE) - sizeof(DWORD) + the SID's
    // length; for Everyone, 12 - 4 + 12 = 20 bytes.
    DWORD SidStart;
} ACCESS_ALLOWED_ACE, ACCESS_DENIED_ACE, SYSTEM_MANDATORY_LABEL_ACE, *PACCESS_ALLOWED_ACE;

typedef WORD SECURITY_DESCRIPTOR_CONTROL, *PSECURITY_DESCRIPTOR_CONTROL;
#define SE_OWNER_DEFAULTED 0x0001
#define SE_GROUP_DEFAULTED 0x0002
// Tells "no DACL" from a DACL pointer that is NULL. Present with a NULL pointer grants everyone
// full access, whereas present with an ACL of no ACEs grants nobody anything.
#define SE_DACL_PRESENT 0x0004
#define SE_DACL_DEFAULTED 0x0008
#define SE_SACL_PRESENT 0x0010
#define SE_SACL_DEFAULTED 0x0020
#define SE_DACL_PROTECTED 0x1000
#define SE_SACL_PROTECTED 0x2000
// Marks the form with offsets. Revision, Sbz1 and Control sit at the same place in both forms, so
// this bit can be read before choosing the structure to cast to.
#define SE_SELF_RELATIVE 0x8000
#define SECURITY_DESCRIPTOR_REVISION 1
// Size of the absolute form with 8-byte pointers: 4 bytes, 4 of padding, then 4 * 8. The
// self-relative header is 20 bytes at either pointer size.
#define SECURITY_DESCRIPTOR_MIN_LENGTH 40

// The absolute form (pointers).
typedef struct _SECURITY_DESCRIPTOR {
    BYTE Revision;
    BYTE Sbz1;
    SECURITY_DESCRIPTOR_CONTROL Control;
    PSID Owner;
    PSID Group;
    PACL Sacl;
    PACL Dacl;
} SECURITY_DESCRIPTOR, *PISECURITY_DESCRIPTOR;
// The self-relative form (offsets from the start), as stored and sent.
typedef struct _SECURITY_DESCRIPTOR_RELATIVE {
    BYTE Revision;
    BYTE Sbz1;
    SECURITY_DESCRIPTOR_CONTROL Control;
    // An offset of 0 here and in the next three fields means the part is absent, since offset 0 is
    // the header itself.
    DWORD Owner;
    DWORD Group;
    DWORD Sacl;
    DWORD Dacl;
} SECURITY_DESCRIPTOR_RELATIVE;
typedef PVOID PSECURITY_DESCRIPTOR;

typedef DWORD SECURITY_INFORMATION, *PSECURITY_INFORMATION;
// These bits select parts in a call and are not the SE_ control bits, though some values coincide:
// 0x4 means the DACL in both sets, but 0x8 is the SACL here and SE_DACL_DEFAULTED there.
#define OWNER_SECURITY_INFORMATION 0x00000001
#define GROUP_SECURITY_INFORMATION 0x00000002
#define DACL_SECURITY_INFORMATION 0x00000004
#define SACL_SECURITY_INFORMATION 0x00000008
#define LABEL_SECURITY_INFORMATION 0x00000010
#define UNPROTECTED_DACL_SECURITY_INFORMATION 0x20000000
#define PROTECTED_DACL_SECURITY_INFORMATION 0x80000000
#define SDDL_REVISION_1 1

PLATFORM_API BOOL WINAPI InitializeSecurityDescriptor(PSECURITY_DESCRIPTOR pSecurityDescriptor, DWORD dwRevision);
PLATFORM_API BOOL WINAPI IsValidSecurityDescriptor(PSECURITY_DESCRIPTOR pSecurityDescriptor);
PLATFORM_API DWORD WINAPI GetSecurityDescriptorLength(PSECURITY_DESCRIPTOR pSecurityDescriptor);
// The absolute form has room only for a pointer, so the ACL must outlive the descriptor. The same
// holds for the SACL, owner and group setters.
PLATFORM_API BOOL WINAPI SetSecurityDescriptorDacl(PSECURITY_DESCRIPTOR pSecurityDescriptor, BOOL bDaclPresent,
                                                   PACL pDacl, BOOL bDaclDefaulted);
PLATFORM_API BOOL WINAPI GetSecurityDescriptorDacl(PSECURITY_DESCRIPTOR pSecurityDescriptor, LPBOOL lpbDaclPresent,
                                                   PACL* pDacl, LPBOOL lpbDaclDefaulted);
PLATFORM_API BOOL WINAPI SetSecurityDescriptorSacl(PSECURITY_DESCRIPTOR pSecurityDescriptor, BOOL bSaclPresent,
                                                   PACL pSacl, BOOL bSaclDefaulted);
PLATFORM_API BOOL WINAPI GetSecurityDescriptorSacl(PSECURITY_DESCRIPTOR pSecurityDescriptor, LPBOOL lpbSaclPresent,
                                                   PACL* pSacl, LPBOOL lpbSaclDefaulted);
PLATFORM_API BOOL WINAPI SetSecurityDescriptorOwner(PSECURITY_DESCRIPTOR pSecurityDescriptor, PSID pOwner,
                                                    BOOL bOwnerDefaulted);
PLATFORM_API BOOL WINAPI GetSecurityDescriptorOwner(PSECURITY_DESCRIPTOR pSecurityDescriptor, PSID* pOwner,
                                                    LPBOOL lpbOwnerDefaulted);
PLATFORM_API BOOL WINAPI SetSecurityDescriptorGroup(PSECURITY_DESCRIPTOR pSecurityDescriptor, PSID pGroup,
                                                    BOOL bGroupDefaulted);
PLATFORM_API BOOL WINAPI GetSecurityDescriptorGroup(PSECURITY_DESCRIPTOR pSecurityDescriptor, PSID* pGroup,
                                                    LPBOOL lpbGroupDefaulted);
// Usually called twice: first with too small a buffer to learn the length, then with one of that
// length.
PLATFORM_API BOOL WINAPI MakeSelfRelativeSD(PSECURITY_DESCRIPTOR pAbsoluteSecurityDescriptor,
                                            PSECURITY_DESCRIPTOR pSelfRelativeSecurityDescriptor,
                                            LPDWORD lpdwBufferLength);

// Takes at most 8 sub-authorities, not the 15 a SID can hold; arguments past nSubAuthorityCount
// are ignored. The result goes to FreeSid, whereas ConvertStringSidToSidW's goes to LocalFree.
PLATFORM_API BOOL WINAPI AllocateAndInitializeSid(PSID_IDENTIFIER_AUTHORITY pIdentifierAuthority,
                                                  BYTE nSubAuthorityCount, DWORD nSubAuthority0,
                                                  DWORD nSubAuthority1, DWORD nSubAuthority2, DWORD nSubAuthority3,
                                                  DWORD nSubAuthority4, DWORD nSubAuthority5, DWORD nSubAuthority6,
                                                  DWORD nSubAuthority7, PSID* pSid);
PLATFORM_API PVOID WINAPI FreeSid(PSID pSid);
PLATFORM_API BOOL WINAPI IsValidSid(PSID pSid);
// Has no failure result of its own, so an unverified SID should pass IsValidSid first.
PLATFORM_API DWORD WINAPI GetLengthSid(PSID pSid);
PLATFORM_API BOOL WINAPI EqualSid(PSID pSid1, PSID pSid2);
PLATFORM_API BOOL WINAPI CopySid(DWORD nDestinationSidLength, PSID pDestinationSid, PSID pSourceSid);
PLATFORM_API BOOL WINAPI ConvertStringSidToSidW(LPCWSTR StringSid, PSID* Sid);
PLATFORM_API BOOL WINAPI ConvertSidToStringSidW(PSID Sid, LPWSTR* StringSid);

// nAclLength must cover the header and all ACEs to be added: for one allowed ACE for Everyone, 8 +
// 20 = 28 bytes.
PLATFORM_API BOOL WINAPI InitializeAcl(PACL pAcl, DWORD nAclLength, DWORD dwAclRevision);
PLATFORM_API BOOL WINAPI AddAccessAllowedAce(PACL pAcl, DWORD dwAceRevision, DWORD AccessMask, PSID pSid);
PLATFORM_API BOOL WINAPI AddAccessAllowedAceEx(PACL pAcl, DWORD dwAceRevision, DWORD AceFlags, DWORD AccessMask,
                                               PSID pSid);
// Appends, as the allowed variants do, and access checks go through ACEs in order. Denied ACEs
// therefore have to be added before the allowed ones they should override.
PLATFORM_API BOOL WINAPI AddAccessDeniedAce(PACL pAcl, DWORD dwAceRevision, DWORD AccessMask, PSID pSid);
// Gives a pointer into the ACL itself, not a copy: it must not be freed and is good only as long
// as the ACL is.
PLATFORM_API BOOL WINAPI GetAce(PACL pAcl, DWORD dwAceIndex, LPVOID* pAce);
PLATFORM_API BOOL WINAPI IsValidAcl(PACL pAcl);

// SDDL: owner (O:), group (G:), DACL (D:) and SACL (S:) with the ACE types
// A, D and ML, rights as hex numbers or GA GR GW GX FA NW NR, and the SID
// aliases WD SY BA BU AU LW IU CO OW or S-1-... forms. The result is one
// self-relative block freed with LocalFree.
PLATFORM_API BOOL WINAPI ConvertStringSecurityDescriptorToSecurityDescriptorW(
    LPCWSTR StringSecurityDescriptor, DWORD StringSDRevision, PSECURITY_DESCRIPTOR* SecurityDescriptor,
    PULONG SecurityDescriptorSize);
PLATFORM_API BOOL WINAPI ConvertStringSecurityDescriptorToSecurityDescriptorA(
    LPCSTR StringSecurityDescriptor, DWORD StringSDRevision, PSECURITY_DESCRIPTOR* SecurityDescriptor,
    PULONG SecurityDescriptorSize);

// File DACLs, reduced to what Linux file modes express: an allowed ACE for
// Users, Authenticated Users or Everyone opens the file or folder to all
// accounts; the owner always keeps full access.
typedef enum _SE_OBJECT_TYPE { SE_UNKNOWN_OBJECT_TYPE = 0, SE_FILE_OBJECT = 1, SE_REGISTRY_KEY = 4 } SE_OBJECT_TYPE;
// GRANT_ACCESS adds to the rights a trustee already has, while SET_ACCESS replaces them. A zeroed
// EXPLICIT_ACCESS_W holds NOT_USED_ACCESS, so the mode must be set explicitly.
typedef enum _ACCESS_MODE { NOT_USED_ACCESS = 0, GRANT_ACCESS, SET_ACCESS, DENY_ACCESS, REVOKE_ACCESS } ACCESS_MODE;
typedef enum _TRUSTEE_FORM { TRUSTEE_IS_SID = 0, TRUSTEE_IS_NAME = 1 } TRUSTEE_FORM;
typedef enum _TRUSTEE_TYPE {
    TRUSTEE_IS_UNKNOWN = 0, TRUSTEE_IS_USER, TRUSTEE_IS_GROUP, TRUSTEE_IS_DOMAIN, TRUSTEE_IS_ALIAS,
    TRUSTEE_IS_WELL_KNOWN_GROUP
} TRUSTEE_TYPE;
typedef struct _TRUSTEE_W {
    PVOID pMultipleTrustee;
    DWORD MultipleTrusteeOperation;
    TRUSTEE_FORM TrusteeForm;
    TRUSTEE_TYPE TrusteeType;
    LPWSTR ptstrName;  // with TRUSTEE_IS_SID, the PSID
} TRUSTEE_W;
typedef struct _EXPLICIT_ACCESS_W {
    DWORD grfAccessPermissions;
    ACCESS_MODE grfAccessMode;
    DWORD grfInheritance;
    TRUSTEE_W Trustee;
} EXPLICIT_ACCESS_W, *PEXPLICIT_ACCESS_W;
#define NO_INHERITANCE 0x0
// Equals OBJECT_INHERIT_ACE | CONTAINER_INHERIT_ACE (1 | 2).
#define SUB_CONTAINERS_AND_OBJECTS_INHERIT 0x3

// This and the two calls below return the error code itself, so 0 is success, the opposite of the
// BOOL functions above. The merged ACL is a new block for LocalFree; OldAcl stays as it was.
PLATFORM_API DWORD WINAPI SetEntriesInAclW(ULONG cCountOfExplicitEntries, PEXPLICIT_ACCESS_W pListOfExplicitEntries,
                                           PACL OldAcl, PACL* NewAcl);
// The owner, group and ACL pointers point into the returned descriptor. Only that descriptor is
// freed, with LocalFree, and the others end with it.
PLATFORM_API DWORD WINAPI GetNamedSecurityInfoW(LPCWSTR pObjectName, SE_OBJECT_TYPE ObjectType,
                                                SECURITY_INFORMATION SecurityInfo, PSID* ppsidOwner,
                                                PSID* ppsidGroup, PACL* ppDacl, PACL* ppSacl,
                                                PSECURITY_DESCRIPTOR* ppSecurityDescriptor);
// SecurityInfo decides which of the pointers count. As file modes hold less than an ACL, a DACL
// set here may not read back ACE for ACE.
PLATFORM_API DWORD WINAPI SetNamedSecurityInfoW(LPWSTR pObjectName, SE_OBJECT_TYPE ObjectType,
                                                SECURITY_INFORMATION SecurityInfo, PSID psidOwner, PSID psidGroup,
                                                PACL pDacl, PACL pSacl);
}
