// What the caller's access token says about the administrators group. The
// platform offers no token queries, so the answer is taken here from the
// process's user: root stands for an elevated administrator, and a member of
// the sudo or wheel group for an administrator whose token is filtered.
#pragma once

namespace settingsui {

// The effective token holds the enabled Administrators group.
bool CallerTokenIsElevatedAdmin();
// The token lists the Administrators group, enabled or filtered.
bool CallerTokenListsAdminGroup();

}  // namespace settingsui
