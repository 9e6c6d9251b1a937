// The plug-in's Win32 helpers for the maker's folders and for running the
// calibrator; the calibrator program links them too.
#pragma once
#include <platform/windows.h>

#include <string>

// Starts the program and waits for it while the calling thread's window
// messages keep flowing. timeoutSeconds -1 waits without limit. The result is
// the program's exit code (STILL_ACTIVE when it outlived the time-out), or the
// error that kept it from starting.
DWORD RunProcessAndWait(std::wstring applicationPath, std::wstring workingFolder, std::wstring arguments,
                        DWORD creationFlags, int timeoutSeconds);

// True when the process runs under WOW64, as the system's own query answers.
bool IsWow64();

// Stands in for the system's 32-bit folder query, which not every system
// exports; with active set, IsWow64 calls query instead (null: no export).
using Wow64DirectoryQuery = UINT(WINAPI*)(LPWSTR buffer, UINT size);
void OverrideWow64DirectoryQuery(bool active, Wow64DirectoryQuery query);

// The maker's folder under Common Files, ending in a backslash; the output is
// left alone when the folder cannot be found.
bool GetCommonFilesPath(std::wstring& path);
// The maker's sub-folder under Program Files, ending in a backslash.
bool GetProgramFilesPath(const wchar_t* subFolder, std::wstring& path);
