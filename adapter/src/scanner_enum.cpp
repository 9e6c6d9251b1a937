/*
 * Finds attached still-image devices and answers the commands that need no open device.
 * FindScanners walks the present device interfaces and keeps the paths whose vendor and product
 * IDs match; CollectDevicePaths fixes those IDs, and BuildDeviceListXml numbers the result. The
 * namespace list and the schema lookup share one table, so a listed name can also be loaded.
 */
#include "scanner_enum.h"

#include "kirn_base_lld.h"
#include "lld_error.h"

#include <shared/win32utils.h>

#include <platform/devicebus.h>
#include <platform/setupapi.h>

#include <vector>

namespace {
struct Namespace {
    const wchar_t* path;
    WORD resource;
};
// Each path is paired with the module resource holding its schema. An entry added here appears in
// the list and in LoadSchemaXml at once.
const Namespace kNamespaces[] = {
    {L"/xmlschemas/1.0/Scanner", 126},
    {L"/xmlschemas/1.0/KirnTypes", 121},
    {L"/xmlschemas/1.0/Transform", 123},
    {L"/xmlschemas/1.0/Document", 125},
};

// The interface path at one index of a fresh enumeration; false when there
// is none.
bool InterfacePathAt(DWORD index, std::wstring& path) {
    const GUID guid = platform::kStillImageClassGuid;
    HDEVINFO set = SetupDiGetClassDevsW(&guid, nullptr, nullptr, DIGCF_DEVICEINTERFACE | DIGCF_PRESENT);
    if (set == INVALID_HANDLE_VALUE) return false;
    bool found = false;
    SP_DEVICE_INTERFACE_DATA data{};
    // The setup API rejects the structure unless its size is filled in first.
    data.cbSize = sizeof data;
    DWORD needed = 0;
    if (SetupDiEnumDeviceInterfaces(set, nullptr, &guid, index, &data)) {
        // This call only asks for the size and is expected to fail. needed stays 0 if no size
        // comes back, and the next test then skips the read.
        SetupDiGetDeviceInterfaceDetailW(set, &data, nullptr, 0, &needed, nullptr);
        if (needed >= sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_W)) {
            std::vector<BYTE> buffer(needed, 0);
            auto* detail = reinterpret_cast<PSP_DEVICE_INTERFACE_DETAIL_DATA_W>(buffer.data());
            // The size of the fixed structure, not of the buffer, which is longer because the path
            // follows it.
            detail->cbSize = sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_W);
            if (SetupDiGetDeviceInterfaceDetailW(set, &data, detail, needed, nullptr, nullptr)) {
                path = detail->DevicePath;
                found = true;
            }
        }
    }
    SetupDiDestroyDeviceInfoList(set);
    return found;
}
}  // namespace

// The search is case-sensitive with lower-case hex: 0x0F3C looks for vid_0f3c. 0xFFFF as vendor
// matches nothing, while 0xFFFF as product accepts any product of the vendor.
bool CScannerEnum::MatchesVidPid(const std::wstring& path) const {
    if (m_dwVendorId == 0xFFFF) return false;
    std::wstring vendor, product;
    FormatWString(vendor, L"vid_%04x", unsigned(m_dwVendorId));
    if (m_dwProductId == 0xFFFF) return path.find(vendor) != std::wstring::npos;
    FormatWString(product, L"pid_%04x", unsigned(m_dwProductId));
    return path.find(vendor) != std::wstring::npos && path.find(product) != std::wstring::npos;
}

bool CScannerEnum::FindScanners() {
    m_Paths.clear();
    bool any = false;
    std::wstring path;
    // Each step opens a new enumeration, and the loop ends at the first index that yields no path.
    for (DWORD index = 0; InterfacePathAt(index, path); ++index) {
        if (MatchesVidPid(path)) {
            m_log.Log(LEC_INFO, false, L"FindScanners", L"Device %s recognized, adding to list", path.c_str());
            m_Paths.push_back(path);
            any = true;
        } else {
            m_log.Log(LEC_INFO, false, L"FindScanners", L"Device %s not recognized, skipping", path.c_str());
        }
    }
    m_log.Log(LEC_INFO, false, L"FindScanners", L"FindScanners Exit [%s]", any ? L"TRUE" : L"FALSE");
    return any;
}

// The result replaces the caller's list, which is left empty when nothing matches.
bool CollectDevicePaths(std::list<std::wstring>& paths) {
    paths.clear();
    CScannerEnum scanners;
    scanners.m_dwVendorId = 0x0F3C;
    scanners.m_dwProductId = 0x0A21;
    if (scanners.FindScanners()) paths = scanners.m_Paths;
    return !paths.empty();
}

std::wstring BuildDeviceListXml() {
    std::list<std::wstring> paths;
    // The return value is not needed: with no scanner the list is empty and the document has no
    // DeviceID. IDs count from 0 in enumeration order.
    CollectDevicePaths(paths);
    std::wstring xml = L"<DeviceList ScannerModel=\"PX4820\">\r\n";
    int number = 0;
    for (const std::wstring& path : paths) {
        std::wstring line;
        FormatWString(line, L"\t<DeviceID ID=\"%d\"><![CDATA[%s]]></DeviceID>\r\n", number++, path.c_str());
        xml += line;
    }
    return xml + L"</DeviceList>";
}

std::wstring BuildNamespaceListXml() {
    std::wstring xml = L"<NamespaceList>";
    for (const Namespace& ns : kNamespaces)
        xml += std::wstring(9, L' ') + L"<Namespace>" + kSchemaHost + ns.path + L"</Namespace>";
    return xml + std::wstring(7, L' ') + L"</NamespaceList>";
}

// The URI must equal host plus path exactly, including case. An unknown URI gives the parameter
// error, a known one whose resource cannot be loaded gives the unresponsive code.
DWORD LoadSchemaXml(const wchar_t* uri, BSTR* out) {
    for (const Namespace& ns : kNamespaces) {
        if (std::wstring(kSchemaHost) + ns.path != uri) continue;
        return CKirnBaseLLD::GetXMLfromResources(GetModuleInstance(), out, ns.resource) ? LLD_ERR_NONE
                                                                                         : LLD_ERR_UNRESPONSIVE;
    }
    return LLD_ERR_INVALID_PARAMETER;
}
