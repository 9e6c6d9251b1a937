// Mapping Windows paths onto the machine root. Every file API of the layer
// goes through map_path, so no Windows path can name a file outside the root.
#pragma once
#include <platform/wintypes.h>
#include <string>
#include <string_view>

namespace platform {

// Windows path -> Linux path:
//  - "X:\a\b" (or "X:/a/b", "\\?\X:\a") -> <root>/drive_x/a/b, each existing
//    component matched case-insensitively, ".." never climbing above the drive;
//  - "\a\b" (rooted, no drive) -> on the current folder's drive (C when the
//    current folder lies outside the root);
//  - a Linux absolute path ("/tmp/x") passes through unchanged;
//  - a relative path is resolved against the process's current folder.
// Returns false with *error set (ERROR_PATH_NOT_FOUND, ERROR_INVALID_NAME,
// ERROR_FILENAME_EXCED_RANGE, ERROR_BAD_PATHNAME, ERROR_INVALID_PARAMETER)
// when it cannot map. Device paths ("\\.\x", "\\?\usb#...") are not files:
// they fail with ERROR_PATH_NOT_FOUND (CreateFileW routes them elsewhere).
//
// Outside "\\?\" paths a name's trailing dots and spaces are dropped the way
// Windows drops them: one trailing dot of every component, and all trailing
// dots and spaces of the last one. A full path of MAX_PATH characters or more
// fails unless it has the "\\?\" prefix.
bool map_path(const wchar_t* windows_path, std::string* linux_path, DWORD* error);
// For a 32-bit process whose thread has not turned redirection off, the
// parts "Windows", "System32" become "Windows", "SysWOW64" (and "Sysnative"
// becomes "System32"); map_path applies it to every path on drive C.
void redirect_system_folder(std::wstring& windows_folder, std::wstring& system_folder);
// Linux path under the root -> Windows path ("<root>/drive_c/x" -> "C:\x");
// paths outside the root come back unchanged.
std::wstring unmap_path(const std::string& linux_path);

// The full, normalised Windows form of a path, without touching the file
// system and without checking the characters of names (what
// GetFullPathNameW reports). A trailing separator is kept.
bool full_windows_path(const wchar_t* path, std::wstring* full, DWORD* error);

// Whether the path names a device rather than a file: "\\.\anything", or
// "\\?\" followed by something other than a drive or "UNC\".
bool is_device_path(const wchar_t* path);

// errno -> Win32 error code. ENOENT becomes ERROR_PATH_NOT_FOUND when the
// folder that would hold linux_path is missing too.
DWORD error_from_errno(int err, const std::string& linux_path = {});

// Windows compares names without regard to case (simple upper-casing).
wchar_t upcase(wchar_t c);
bool names_equal(std::wstring_view a, std::wstring_view b);

}  // namespace platform
