// The scanner a host finds installed: the first still-image class entry that
// names a settings plug-in, and where that plug-in lives.
#pragma once
#include <platform/windows.h>

#include <string>

struct InstalledDevice {
    std::wstring configUi, inprocClsid, halClsid;
};

// The first scanner whose class key names a settings plug-in.
bool FindInstalledDevice(InstalledDevice& device);
// The plug-in sits in the maker's Common Files folder beside the in-process HAL.
std::wstring SettingsPlugInPath(const InstalledDevice& device);
// In words, why LoadLibraryW of the plug-in at path failed with error (its
// GetLastError): a host of one bitness finds no plug-in where the system
// installed only the other's.
std::string PlugInLoadFailure(const std::wstring& path, DWORD error);
