// posix_spawn with the signal state of a fresh process.
#include "process_spawn.h"

#include <csignal>

namespace platform {

// Passes two signal sets to posix_spawn in a temporary attribute object.
int spawn_with_clean_signals(pid_t* pid, const char* path, const posix_spawn_file_actions_t* actions,
                             char* const argv[], char* const envp[]) {
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    sigset_t none, all;
    sigemptyset(&none);
    sigfillset(&all);
    posix_spawnattr_setsigmask(&attr, &none);
    posix_spawnattr_setsigdefault(&attr, &all);
    // Without these flags the sets are disregarded and the child inherits the parent's blocked and
    // ignored signals.
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    // Failure comes back as an error number, not through errno.
    int rc = posix_spawn(pid, path, actions, &attr, argv, envp);
    posix_spawnattr_destroy(&attr);
    return rc;
}

}  // namespace platform
