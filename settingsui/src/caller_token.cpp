// The caller's token on this platform: its user and groups from the process.
#include "caller_token.h"

#include <grp.h>
#include <unistd.h>

#include <vector>

namespace settingsui {

// Answers both administrator questions from the process's effective user and its groups; root
// satisfies either one, and a failed group query counts as no.
bool CallerTokenIsElevatedAdmin() { return geteuid() == 0; }

bool CallerTokenListsAdminGroup() {
    if (CallerTokenIsElevatedAdmin()) return true;
    int count = getgroups(0, nullptr);
    if (count < 0) return false;
    std::vector<gid_t> groups(static_cast<size_t>(count) + 1);
    count = getgroups(count, groups.data());
    if (count < 0) return false;
    groups.resize(static_cast<size_t>(count));
    // POSIX leaves open whether getgroups reports the effective group, so it is added here; a
    // duplicate does no harm.
    groups.push_back(getegid());
    for (const char* name : {"sudo", "wheel"}) {
        const group* admins = getgrnam(name);
        if (!admins) continue;
        for (gid_t g : groups)
            if (g == admins->gr_gid) return true;
    }
    return false;
}

}  // namespace settingsui
