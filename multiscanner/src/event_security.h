// The security of every named object the service creates for other
// processes: SYSTEM and the administrators get full access, every other
// account only synchronize and modify-state access, so a requester under a
// user's account can set a request but not take the object over.
#pragma once
#include <platform/windows.h>

namespace multiscanner {

inline constexpr wchar_t kServiceObjectSddl[] = L"D:(A;;GA;;;SY)(A;;GA;;;BA)(A;;0x100002;;;WD)";
// The same for an object that only tells other accounts something (they
// wait on it but may not set or clear it).
inline constexpr wchar_t kServiceSignalSddl[] = L"D:(A;;GA;;;SY)(A;;GA;;;BA)(A;;0x100000;;;WD)";

class ServiceObjectSecurity {
public:
    explicit ServiceObjectSecurity(const wchar_t* sddl = kServiceObjectSddl);
    ~ServiceObjectSecurity();
    ServiceObjectSecurity(const ServiceObjectSecurity&) = delete;
    ServiceObjectSecurity& operator=(const ServiceObjectSecurity&) = delete;

    // The attributes for CreateEventW: the descriptor above and an
    // inheritable handle. When the descriptor cannot be built (valid()
    // false) the service creates no objects at all rather than objects
    // with some other security.
    SECURITY_ATTRIBUTES* attributes() { return &m_Attributes; }
    bool valid() const { return m_pDescriptor != nullptr; }

private:
    PSECURITY_DESCRIPTOR m_pDescriptor = nullptr;
    SECURITY_ATTRIBUTES m_Attributes{};
};

}  // namespace multiscanner
