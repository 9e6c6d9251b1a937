// Device registry properties and the device's own registry keys, read from
// the hardware key the bus writes when a device attaches.
#include <platform/setupapi.h>
#include <platform/winerror.h>

#include <cstring>
#include <vector>

#include "devbus_internal.h"
#include "object.h"

namespace platform::devbus {
namespace {

// Answers property and key requests for a device chosen by a set handle and an SP_DEVINFO_DATA
// record. find_set and find_device resolve these to an instance id, from which the registry path
// is built, so the values are read at the time of the call rather than from the set's snapshot.
// Failures leave their reason in the thread's last error.
BOOL fail(DWORD error) {
    set_last_error(error);
    return FALSE;
}

// Failure is INVALID_HANDLE_VALUE and not null, so callers must compare against that value.
HKEY fail_key(DWORD error) {
    set_last_error(error);
    return static_cast<HKEY>(INVALID_HANDLE_VALUE);
}

// The value of the hardware key behind each property the bus records.
const wchar_t* property_value(DWORD property) {
    switch (property) {
    case SPDRP_DEVICEDESC: return L"DeviceDesc";
    case SPDRP_HARDWAREID: return L"HardwareID";
    case SPDRP_COMPATIBLEIDS: return L"CompatibleIDs";
    case SPDRP_SERVICE: return L"Service";
    case SPDRP_CLASS: return L"Class";
    case SPDRP_CLASSGUID: return L"ClassGUID";
    case SPDRP_DRIVER: return L"Driver";
    case SPDRP_MFG: return L"Mfg";
    case SPDRP_FRIENDLYNAME: return L"FriendlyName";
    case SPDRP_LOCATION_INFORMATION: return L"LocationInformation";
    // Null makes the caller report ERROR_INVALID_DATA, the same error as for a value missing from
    // the key.
    default: return nullptr;
    }
}

constexpr DWORD kLastProperty = 0x25;  // properties past this are not registry properties

}  // namespace
}  // namespace platform::devbus

using namespace platform;
using namespace platform::devbus;

extern "C" {

BOOL WINAPI SetupDiGetDeviceRegistryPropertyW(HDEVINFO DeviceInfoSet, PSP_DEVINFO_DATA DeviceInfoData,
                                              DWORD Property, PDWORD PropertyRegDataType, PBYTE PropertyBuffer,
                                              DWORD PropertyBufferSize, PDWORD RequiredSize) {
    auto set = find_set(DeviceInfoSet);
    if (!set) return FALSE;
    const DevInfoSet::Device* d = find_device(*set, DeviceInfoData);
    if (!d) return FALSE;
    // The highest number let through is 0x24; 0x25 itself is already refused.
    if (Property >= kLastProperty) return fail(ERROR_INVALID_REG_PROPERTY);

    DWORD type = REG_SZ;
    std::vector<BYTE> data;
    if (Property == SPDRP_ENUMERATOR_NAME) {
        // Takes the part before the first backslash, such as USB; without a backslash the whole id
        // is used.
        std::wstring name = d->record.instance_id.substr(0, d->record.instance_id.find(L'\\'));
        auto* p = reinterpret_cast<const BYTE*>(name.c_str());
        data.assign(p, p + (name.size() + 1) * sizeof(WCHAR));
    } else {
        const wchar_t* value = property_value(Property);
        if (!value) return fail(ERROR_INVALID_DATA);
        std::wstring key = enum_key_path(d->record.instance_id);
        DWORD size = 0;
        // The first read only obtains the size. RRF_NOEXPAND returns an expandable string as
        // stored, with its variables left in place.
        if (RegGetValueW(HKEY_LOCAL_MACHINE, key.c_str(), value, RRF_RT_ANY | RRF_NOEXPAND, &type, nullptr, &size) !=
            ERROR_SUCCESS) {
            return fail(ERROR_INVALID_DATA);
        }
        data.resize(size);
        if (RegGetValueW(HKEY_LOCAL_MACHINE, key.c_str(), value, RRF_RT_ANY | RRF_NOEXPAND, &type, data.data(),
                         &size) != ERROR_SUCCESS) {
            return fail(ERROR_INVALID_DATA);
        }
        // The value may have become shorter between the two reads, so the buffer is cut to what
        // was really read. If it grew, the second read fails and the call returns
        // ERROR_INVALID_DATA.
        data.resize(size);
    }
    // Set before the buffer checks, so a call with a null buffer and size 0 gets the needed size
    // along with ERROR_INSUFFICIENT_BUFFER. The data type is written only on success.
    if (RequiredSize) *RequiredSize = DWORD(data.size());
    if (!PropertyBuffer && PropertyBufferSize) return fail(ERROR_INVALID_USER_BUFFER);
    if (PropertyBufferSize < data.size()) return fail(ERROR_INSUFFICIENT_BUFFER);
    if (PropertyRegDataType) *PropertyRegDataType = type;
    // Empty data passes the size check even with a null buffer, so the copy has to be skipped.
    if (!data.empty()) memcpy(PropertyBuffer, data.data(), data.size());
    set_last_error(ERROR_SUCCESS);
    return TRUE;
}

// Opens an existing key and never creates one; the caller closes it with RegCloseKey. Both
// accepted scopes lead to the same key.
HKEY WINAPI SetupDiOpenDevRegKey(HDEVINFO DeviceInfoSet, PSP_DEVINFO_DATA DeviceInfoData, DWORD Scope,
                                 DWORD /*HwProfile*/, DWORD KeyType, REGSAM samDesired) {
    auto set = find_set(DeviceInfoSet);
    if (!set) return static_cast<HKEY>(INVALID_HANDLE_VALUE);
    const DevInfoSet::Device* d = find_device(*set, DeviceInfoData);
    if (!d) return static_cast<HKEY>(INVALID_HANDLE_VALUE);
    if ((Scope != DICS_FLAG_GLOBAL && Scope != DICS_FLAG_CONFIGSPECIFIC) ||
        (KeyType != DIREG_DEV && KeyType != DIREG_DRV)) {
        return fail_key(ERROR_INVALID_FLAGS);
    }
    std::wstring path;
    if (KeyType == DIREG_DEV) {
        path = enum_key_path(d->record.instance_id) + L"\\Device Parameters";
    } else {
        std::wstring driver;
        // An empty driver name is refused because the path would otherwise name the class root
        // instead of this device's key.
        if (!reg_read_string(enum_key_path(d->record.instance_id), L"Driver", &driver) || driver.empty())
            return fail_key(ERROR_KEY_DOES_NOT_EXIST);
        path = class_root_path() + L"\\" + driver;
    }
    HKEY key = nullptr;
    LSTATUS rc = RegOpenKeyExW(HKEY_LOCAL_MACHINE, path.c_str(), 0, samDesired, &key);
    // A missing key gets the SetupAPI error code; other registry errors are passed on unchanged.
    if (rc == ERROR_FILE_NOT_FOUND) return fail_key(ERROR_KEY_DOES_NOT_EXIST);
    if (rc != ERROR_SUCCESS) return fail_key(DWORD(rc));
    set_last_error(ERROR_SUCCESS);
    return key;
}

}  // extern "C"
