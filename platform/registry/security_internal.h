// Access checks for named objects against the descriptor stored with them.
#pragma once
#include <platform/security.h>
#include <platform/wintypes.h>
#include <unistd.h>

#include "namespace.h"
#include "object.h"

namespace platform {

// Copies the DACL of the caller's attributes into a new entry; false with
// *error set when the descriptor is malformed or too large to keep.
bool store_security(ns::Entry& e, LPSECURITY_ATTRIBUTES sa, DWORD* error);
// Whether the calling process may open the entry with the (already mapped) access.
bool access_allowed(const ns::Entry& e, DWORD desired, const GenericMapping& mapping);

}  // namespace platform

namespace platform {
bool acl_is_valid(const ACL* acl, size_t max_len);
// The subset of desired rights the ACL grants the account uid.
DWORD acl_granted(const ACL* acl, DWORD desired, const GenericMapping& mapping, uint32_t uid, uint32_t owner_uid);
}  // namespace platform
