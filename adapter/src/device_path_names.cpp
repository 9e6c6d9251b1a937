/*
 * Turns a device interface path, or ids and a serial, into the names by which the adapter and
 * other processes meet on the same kernel objects. The functions are pure string work without
 * shared state. Those that parse return an empty string when a needed part is absent, so callers
 * must test for that before using the name.
 */
#include "device_path_names.h"

#include "device_names.h"

#include <shared/win32utils.h>

namespace {
// Kept in upper case because it is searched for in the upper-cased copy of the path.
const wchar_t kInterfaceSuffix[] = L"#{6BDD1FC6-810F-11D0-BEC7-08002BE2092F}";
}

std::wstring PresenceEventName(const std::wstring& devicePath) {
    const std::wstring upper = ToUpper(devicePath);
    const size_t vid = upper.find(L"VID_");
    const size_t suffix = upper.find(kInterfaceSuffix);
    // The order test keeps the length below from wrapping: both are unsigned, so a suffix before
    // the id would give a huge count.
    if (vid == std::wstring::npos || suffix == std::wstring::npos || suffix < vid) return L"";
    std::wstring id = upper.substr(vid, suffix - vid);
    ReplaceChar(id, L'&', L'_');
    return L"Global\\KIRN_" + id + L"_ON";
}

// Case-sensitive, unlike PresenceEventName: in usb#vid_1234&pid_5678#ab12#{...} it finds ab12 and
// leaves its case alone.
std::wstring SemaphoreSerialPart(const std::wstring& devicePath) {
    const size_t pid = devicePath.find(L"pid_");
    if (pid == std::wstring::npos) return L"";
    const size_t hash = devicePath.find(L'#', pid);
    if (hash == std::wstring::npos) return L"";
    const size_t end = devicePath.find(L'#', hash + 1);
    if (end == std::wstring::npos) return L"";
    return devicePath.substr(hash + 1, end - hash - 1);
}

std::wstring HandshakeSerial(const std::wstring& devicePath) { return multiscanner::InstanceIdFromPath(devicePath); }

std::wstring HandshakeBase(const std::wstring& driverFileName, const std::wstring& serial) {
    const size_t dot = driverFileName.rfind(L'.');
    if (dot == std::wstring::npos) return L"";
    return L"Global\\" + ToUpper(driverFileName.substr(0, dot) + L"_" + serial);
}

std::wstring DeviceInUseEventName(DWORD vendorId, DWORD productId, const std::wstring& serial) {
    std::wstring name;
    FormatWString(name, L"Global\\KIRN_VID_%04X_PID_%04X#%s_DEVICE", unsigned(vendorId), unsigned(productId),
                  serial.c_str());
    // The first nine characters, Global\KI, are kept as they are and the rest is folded, so
    // serials ab12 and AB12 give one name.
    if (name.size() > 9) name = name.substr(0, 9) + ToUpper(name.substr(9));
    return name;
}

std::string EngineIdentity(DWORD vendorId, DWORD productId, const std::wstring& serial) {
    char ids[32];
    snprintf(ids, sizeof ids, "0x%3x:0x%3x", unsigned(vendorId), unsigned(productId));
    std::string identity = std::string("usb:") + ids + ":";
    // The serial comes from a device path; the engine keeps 8-bit text, so
    // anything outside 7-bit ASCII would name another device.
    for (wchar_t c : ToUpper(serial)) identity.push_back(c > 0 && c < 0x80 ? char(c) : '?');
    if (identity.size() > 259) identity.resize(259);
    return identity;
}
