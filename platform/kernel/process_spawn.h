// Starting a program the way Windows starts a new process: default signal
// handling and nothing blocked, whatever the parent had.
#pragma once
#include <spawn.h>
#include <sys/types.h>

namespace platform {

// posix_spawn with the signal mask cleared and every signal at its default;
// returns posix_spawn's result.
int spawn_with_clean_signals(pid_t* pid, const char* path, const posix_spawn_file_actions_t* actions,
                             char* const argv[], char* const envp[]);

}  // namespace platform
