// Making an account's profile folder on its request.
#include "profiles.h"

#include <platform/machine.h>
#include <platform/winerror.h>

#include <cerrno>
#include <fcntl.h>
#include <pwd.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace scmd {

DWORD MakeProfile(uint32_t uid) {
    struct passwd pw, *found = nullptr;
    std::vector<char> buf(4096);
    if (getpwuid_r(uid_t(uid), &pw, buf.data(), buf.size(), &found) != 0 || !found) return ERROR_INVALID_NAME;
    const std::string name = found->pw_name;
    if (name.empty() || name == "." || name == ".." || name.find('/') != std::string::npos)
        return ERROR_INVALID_NAME;
    const std::string users = platform::machine_root() + "/drive_c/Users";
    mkdir((platform::machine_root() + "/drive_c").c_str(), 0755);
    mkdir(users.c_str(), 0755);
    // Only the machine's account writes in the folder of users, so what is
    // there under the account's name stays what is checked here.
    const int dir = open(users.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (dir < 0) return ERROR_PATH_NOT_FOUND;
    struct stat st {};
    DWORD result = ERROR_SUCCESS;
    if (fstat(dir, &st) != 0 || st.st_uid != geteuid() || (st.st_mode & 022)) {
        result = ERROR_ACCESS_DENIED;
    } else if (mkdirat(dir, name.c_str(), 0700) == 0) {
        if (fchownat(dir, name.c_str(), uid_t(uid), found->pw_gid, AT_SYMLINK_NOFOLLOW) != 0) {
            unlinkat(dir, name.c_str(), AT_REMOVEDIR);
            result = ERROR_ACCESS_DENIED;
        }
    } else if (errno != EEXIST) {
        result = ERROR_ACCESS_DENIED;
    } else if (fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISDIR(st.st_mode) ||
               st.st_uid != uid) {
        result = ERROR_ACCESS_DENIED;
    }
    close(dir);
    return result;
}

}  // namespace scmd
