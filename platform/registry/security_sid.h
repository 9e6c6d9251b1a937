// SID helpers shared by the security functions.
#pragma once
#include <platform/security.h>

#include <string>
#include <vector>

namespace platform::sec {

// A SID as bytes in its Windows binary form.
using SidBytes = std::vector<uint8_t>;

SidBytes make_sid(uint64_t authority, std::initializer_list<DWORD> subs);
// Parses "S-1-5-32-544" or an SDDL alias ("BA", "WD", ...); false for text
// that is no SID.
bool parse_sid(std::wstring_view text, SidBytes* out);
bool valid_sid(const void* sid, size_t max_len = SECURITY_MAX_SID_SIZE);
size_t sid_length(const void* sid);
// Whether the account uid is the SID's account or a member of its group.
bool caller_matches(const void* sid, uint32_t uid, uint32_t owner_uid);
SidBytes user_sid(uint32_t uid);

}  // namespace platform::sec
