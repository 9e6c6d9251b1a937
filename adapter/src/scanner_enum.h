// The scanners attached to the machine, and the documents of the commands
// that need no open device: device list, namespace list and schemas.
#pragma once
#include <shared/logmethods.h>

#include <platform/windows.h>

#include <list>
#include <string>

class CScannerEnum {
public:
    bool FindScanners();
    bool MatchesVidPid(const std::wstring& path) const;

    std::list<std::wstring> m_Paths;
    DWORD m_dwVendorId = 0xFFFF;
    DWORD m_dwProductId = 0xFFFF;

private:
    CLogMethods m_log{L"Scanner Enumerator"};
};

bool CollectDevicePaths(std::list<std::wstring>& paths);
std::wstring BuildDeviceListXml();
std::wstring BuildNamespaceListXml();
DWORD LoadSchemaXml(const wchar_t* uri, BSTR* out);

// The maker's schema host, before each namespace's path.
inline constexpr wchar_t kSchemaHost[] = L"http://www.lumeran.com";
