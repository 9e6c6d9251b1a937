// The machine root: the one folder that stands for the Windows machine.
// machine_root() (declared in <platform/machine.h>) is $PLATFORM_ROOT, or
// $XDG_DATA_HOME/platform-root (~/.local/share/platform-root) when unset;
// always absolute, without a trailing slash, created on first use. It is read
// on every call, so a test that points PLATFORM_ROOT elsewhere switches
// machines; caches keyed by the root (object table, registry) follow.
#pragma once
#include <platform/machine.h>

#include <string>

namespace platform {

// Creates every missing folder of an absolute Linux path; true when it exists afterwards.
bool make_dirs(const std::string& path);

// Asks the machine's service control manager to make this account's profile
// folder (C:\Users\<account>), which only the machine's account may add to
// the folder of users; false when the manager does not run or refuses.
bool ask_for_profile();

// Gives a folder or file that this account owns the mode that every account
// sharing it needs, whatever the umask was when it was made (or whatever an
// older layer gave it). Others' files are left as they are.
void set_shared_mode(const std::string& path, unsigned mode);

// Makes (if needed) a folder where processes of every account keep entries
// of their own (sockets, sections): writable by all with the sticky bit, so
// that only an entry's owner or root removes or renames it. A process
// running as root takes over a folder another account made (whose owner
// could otherwise remove anyone's entries) and moves a file or link found in
// its place aside; both are logged with the path.
// True when the folder exists afterwards.
PLATFORM_API bool make_shared_dir(const std::string& path);
// The same for a folder with another mode (0755: only its owner adds
// entries), which root likewise takes over from another account.
PLATFORM_API bool make_owned_dir(const std::string& path, unsigned mode);

// Replaces the file `path` of a shared folder with one holding `text`, in
// one step: the text goes first into a new file of a name no one could have
// chosen ahead (made exclusively, never through a link another account put
// there), readable by all, which then takes the name. True on success.
PLATFORM_API bool replace_shared_file(const std::string& path, const std::string& text);

// Removes the sockets that processes now ended left in a folder of
// make_shared_dir: entries named "PID", "PID.N" or "PID.sock". Entries of
// live processes, and those this account may not remove, stay.
PLATFORM_API void sweep_dead_process_sockets(const std::string& dir);

// Frees the name a process binds its socket to in a folder of
// make_shared_dir ("PID", "PID.N", "PID.sock"): whatever is there, a socket
// a dead process with our id left or anything another account put there to
// keep this process from binding, is removed; a folder that is not empty is
// moved aside under a name no process binds. Another account's entry is
// logged with the path. True when the name is free; false when this account
// may not remove what is there.
PLATFORM_API bool free_socket_name(const std::string& path);

// Whether this process may take what a process of account `uid` puts in a
// machine's shared folders (a running class's record and socket, a
// broadcast, a device event) as the machine's own: its own account, root,
// or the account that owns the machine root. Another account could
// otherwise answer in their place.
PLATFORM_API bool trusted_peer(unsigned uid);

// Turns on the sender's credentials for a datagram socket of a shared folder.
PLATFORM_API void want_sender(int fd);
// Receives one datagram without waiting (as recv with MSG_DONTWAIT) from a
// socket of want_sender; one from an account trusted_peer refuses is read
// and dropped (with a line on stderr) and the next one is tried.
PLATFORM_API long receive_trusted(int fd, void* buf, unsigned long len);
// Whether a shared folder's entry is a socket itself (not a link that
// another account put there to lead a sender elsewhere).
PLATFORM_API bool is_socket_entry(const std::string& path);

}  // namespace platform
