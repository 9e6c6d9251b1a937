/*
 * Tells whether the scanner is attached and makes the named event that announces it. The two
 * functions share no state: the event starts out reset, and setting it after a successful search
 * is left to the caller. The search walks the present still-image devices, reads the SymbolicName
 * from each one's hardware key, rewrites it as a still-image path and compares that with the name
 * asked for.
 */
#include "presence.h"

#include "device_path_names.h"
#include "event_security.h"

#include <shared/win32utils.h>

#include <platform/devicebus.h>
#include <platform/setupapi.h>

namespace kirnhal {
namespace {

constexpr wchar_t kUsbDeviceInterface[] = L"{A5DCBF10-6530-11D2-901F-00C04FB951ED}";
constexpr wchar_t kStillImageInterface[] = L"{6BDD1FC6-810F-11D0-BEC7-08002BE2092F}";

bool EqualNoCase(const std::wstring& a, const std::wstring& b) { return ToUpper(a) == ToUpper(b); }

// The still-image interface path a hardware key's SymbolicName stands for;
// empty when it names no USB device.
std::wstring StillImagePathOf(const std::wstring& hardwareName) {
    std::wstring upper = ToUpper(hardwareName);
    const size_t usb = upper.find(L"\\USB");
    if (usb == std::wstring::npos) return L"";
    std::wstring path = L"\\\\?" + upper.substr(usb);
    const size_t guid = path.find(kUsbDeviceInterface);
    // The path is upper case by now, so the GUID constant must be upper case too or it would not
    // be found.
    if (guid != std::wstring::npos) path.replace(guid, wcslen(kUsbDeviceInterface), kStillImageInterface);
    return path;
}

bool HasProperty(HDEVINFO set, SP_DEVINFO_DATA* device, DWORD property) {
    DWORD type = 0, needed = 0;
    BYTE buffer[1024];
    // A string holding only its terminator counts as absent, and so does a property that does not
    // fit the buffer, since the call then fails.
    return SetupDiGetDeviceRegistryPropertyW(set, device, property, &type, buffer, sizeof buffer, &needed) &&
           needed > sizeof(wchar_t);
}

}  // namespace

HANDLE CreatePresenceEvent(const std::wstring& symbolicName) {
    const std::wstring name = PresenceEventName(symbolicName);
    if (name.empty()) return nullptr;
    // Clients only wait on it: another account that could clear it would
    // make the scanner look absent to everyone.
    multiscanner::ServiceObjectSecurity security(multiscanner::kServiceSignalSddl);
    if (!security.valid()) return nullptr;
    HANDLE event = CreateEventW(security.attributes(), TRUE, FALSE, name.c_str());
    // CreateEventW ignores the initial state for an event that already exists, so it has to be
    // reset by hand. The last error must be read before any other call can change it.
    if (event && GetLastError() == ERROR_ALREADY_EXISTS) ResetEvent(event);
    return event;
}

bool IsDevicePresent(const std::wstring& symbolicName) {
    HDEVINFO set = SetupDiGetClassDevsW(&platform::kStillImageClassGuid, nullptr, nullptr,
                                        DIGCF_PRESENT | DIGCF_DEVICEINTERFACE);
    if (set == INVALID_HANDLE_VALUE) return false;
    bool found = false;
    SP_DEVINFO_DATA device{};
    device.cbSize = sizeof device;
    for (DWORD i = 0; !found && SetupDiEnumDeviceInfo(set, i, &device); ++i) {
        // Devices lacking a driver or a hardware id are passed over before their key is opened.
        if (!HasProperty(set, &device, SPDRP_DRIVER) || !HasProperty(set, &device, SPDRP_HARDWAREID)) continue;
        HKEY key = SetupDiOpenDevRegKey(set, &device, DICS_FLAG_GLOBAL, 0, DIREG_DEV, KEY_READ);
        if (key == INVALID_HANDLE_VALUE || !key) continue;
        wchar_t name[MAX_PATH] = {};
        // One character of the zeroed buffer is held back, so the name stays terminated even if
        // the stored value has no null.
        DWORD type = 0, size = sizeof name - sizeof(wchar_t);
        const bool read = RegQueryValueExW(key, L"SymbolicName", nullptr, &type, reinterpret_cast<BYTE*>(name),
                                           &size) == ERROR_SUCCESS &&
                          (type == REG_SZ || type == REG_EXPAND_SZ);
        RegCloseKey(key);
        if (!read) continue;
        const std::wstring path = StillImagePathOf(name);
        found = !path.empty() && EqualNoCase(path, symbolicName);
    }
    SetupDiDestroyDeviceInfoList(set);
    return found;
}

}  // namespace kirnhal
