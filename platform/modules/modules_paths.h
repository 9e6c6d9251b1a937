// Where libraries and programs are found: the program's own folder, the
// Windows folders of the machine root, the current folder and Path, with
// file names matched without regard to case as Windows does.
#pragma once
#include <platform/wintypes.h>

#include <string>
#include <string_view>
#include <vector>

namespace platform {

// The running program's Linux path (/proc/self/exe) and its folder.
const std::string& program_path();
std::string program_folder();
// C:\Windows\System32 and C:\Windows under the machine root ("" if unmappable).
std::string system_folder();
std::string windows_folder();
std::string current_folder();
// The folders of the process's Path variable as it is now. Windows entries
// (';'-separated) are mapped onto the root; a Linux entry may itself hold
// ':'-separated folders.
std::vector<std::string> path_folders();

// Finds file_name in folder, exactly or else ignoring case; regular files only.
bool find_in_folder(const std::string& folder, std::wstring_view file_name, std::string* found);
// Maps a Windows or Linux path to an existing regular file, the last
// component matched ignoring case.
bool find_path(std::wstring_view path, std::string* found);
bool names_equal_nocase(std::wstring_view a, std::wstring_view b);
bool ends_with_nocase(std::wstring_view s, std::wstring_view suffix);
// Whether a name carries a folder part ('\' or '/').
bool has_folder(std::wstring_view name);

}  // namespace platform
