/*
 * Turns an SDDL string into security attributes for creating objects, and owns the descriptor they
 * point to, so this object must outlive their use.
 */
#include "event_security.h"

namespace multiscanner {

ServiceObjectSecurity::ServiceObjectSecurity(const wchar_t* sddl) {
    if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl, SDDL_REVISION_1, &m_pDescriptor, nullptr))
        m_pDescriptor = nullptr;
    m_Attributes.nLength = sizeof m_Attributes;
    m_Attributes.lpSecurityDescriptor = m_pDescriptor;
    m_Attributes.bInheritHandle = TRUE;
}

ServiceObjectSecurity::~ServiceObjectSecurity() {
    // The conversion allocates the descriptor, and LocalFree is its matching release.
    if (m_pDescriptor) LocalFree(m_pDescriptor);
}

}  // namespace multiscanner
