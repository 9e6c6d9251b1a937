// The two administrator questions the driver settings page asks before it
// lets its options be changed.
#include "JqScannerQTModuleBase.h"

#include "caller_token.h"

#include <platform/security.h>

namespace {

// BUILTIN\Administrators, freed with FreeSid.
PSID NewAdministratorsSid() {
    SID_IDENTIFIER_AUTHORITY ntAuthority = SECURITY_NT_AUTHORITY;
    PSID sid = nullptr;
    if (!AllocateAndInitializeSid(&ntAuthority, 2, SECURITY_BUILTIN_DOMAIN_RID, DOMAIN_ALIAS_RID_ADMINS, 0, 0, 0,
                                  0, 0, 0, &sid))
        return nullptr;
    return sid;
}

}  // namespace

bool CJqScannerQTModuleBase::IsUserAdmin() {
    PSID admins = NewAdministratorsSid();
    if (!admins) return false;
    bool member = settingsui::CallerTokenIsElevatedAdmin();
    FreeSid(admins);
    return member;
}

bool CJqScannerQTModuleBase::IsUserInAdminGroup() {
    PSID admins = NewAdministratorsSid();
    if (!admins) return false;
    bool listed = settingsui::CallerTokenListsAdminGroup();
    FreeSid(admins);
    return listed;
}
