// The scanner a host shows, picked by name as every program of the machine
// picks one, and where its settings plug-in lives.
#pragma once
#include <platform/windows.h>

#include <string>

struct InstalledDevice {
    std::wstring configUi, inprocClsid, halClsid;
    std::string friendlyName;
};

// The installed scanner WANTED names (a friendly name or serial, whole or a
// part only one scanner has; empty: the only scanner) with the classes and
// plug-in its class entry names. False with *problem in words that name the
// scanners there are.
bool FindInstalledDevice(const std::string& wanted, InstalledDevice& device, std::string* problem);
// The plug-in sits in the maker's Common Files folder beside the in-process HAL.
std::wstring SettingsPlugInPath(const InstalledDevice& device);
// In words, why LoadLibraryW of the plug-in at path failed with error (its
// GetLastError): a host of one bitness finds no plug-in where the system
// installed only the other's.
std::string PlugInLoadFailure(const std::wstring& path, DWORD error);
