// Finding the scanner: the still-image devices whose hardware id carries the
// model's USB id, the values the installer and the HAL server keep in each
// device's class key, the friendly-name list and the per-device profiles.
#include "tf4kirnhal.h"

#include <platform/devicebus.h>
#include <platform/files.h>
#include <platform/registry.h>
#include <platform/setupapi.h>
#include <platform/strings.h>

#include <string>

namespace {

// Finds the model's scanners through SetupAPI and reads what the registry keeps for each in its
// device class key. FindDevice settles on one started device and stores its data-source path,
// which Initialize later opens; PutListInFriendlyName gathers the names of all the model's
// devices, started or not. Both walk the same device set, match the hardware id in lower case and
// repeat failed registry reads after a pause. m_friendlyName links them: the list overwrites it,
// so a single name must be set again before FindDevice can select by name.
constexpr int kReadAttempts = 6;
// Pauses fall only between attempts, so six failed attempts cost five pauses, 2.5 seconds for each
// set of values.
constexpr DWORD kReadPauseMs = 500;
constexpr DWORD kPropertyBytes = 260;
constexpr DWORD kValueChars = 260;
const wchar_t kClassKeyRoot[] = L"SYSTEM\\CurrentControlSet\\Control\\Class\\";

// Every device that ever registered the still-image interface, present or not.
HDEVINFO still_image_devices() {
    return SetupDiGetClassDevsW(&platform::kStillImageClassGuid, nullptr, nullptr, DIGCF_DEVICEINTERFACE);
}

// A text property, cut to what fits the fixed buffer; the first string of a
// multi-string property.
bool device_text_property(HDEVINFO set, SP_DEVINFO_DATA* device, DWORD property, std::wstring* text) {
    // The call is offered 260 bytes, 130 characters. The 131st element stays zero, so the text
    // ends even when the property fills the rest.
    WCHAR buffer[kPropertyBytes / sizeof(WCHAR) + 1] = {};
    if (!SetupDiGetDeviceRegistryPropertyW(set, device, property, nullptr, reinterpret_cast<BYTE*>(buffer),
                                           kPropertyBytes, nullptr))
        return false;
    text->assign(buffer);
    return true;
}

std::wstring lower(std::wstring text) {
    if (!text.empty()) CharLowerW(text.data());
    return text;
}

// A string value of a key already open: REG_SZ or REG_EXPAND_SZ of whole
// characters, no longer than the value buffer.
bool read_string_value(HKEY key, const wchar_t* name, std::wstring* text) {
    WCHAR buffer[kValueChars + 1] = {};
    DWORD type = 0;
    DWORD bytes = kValueChars * sizeof(WCHAR);
    if (RegQueryValueExW(key, name, nullptr, &type, reinterpret_cast<BYTE*>(buffer), &bytes) != ERROR_SUCCESS)
        return false;
    if ((type != REG_SZ && type != REG_EXPAND_SZ) || bytes % sizeof(WCHAR) != 0) return false;
    // Registry strings need not be stored with a terminator, so the length comes from the byte
    // count, and the text is then cut at the first null if there is one.
    text->assign(buffer, bytes / sizeof(WCHAR));
    const size_t end = text->find(L'\0');
    if (end != std::wstring::npos) text->resize(end);
    return true;
}

std::wstring profile_path(const wchar_t* programFiles, const std::wstring& name) {
    WCHAR path[MAX_PATH * 2];
    swprintf_s(path, MAX_PATH * 2, L"%s\\Lumeran\\Tapflow 4.0\\Profiles\\%s.tf", programFiles, name.c_str());
    return path;
}

}  // namespace

void CTF4KirnHAL::RetryPause(DWORD milliseconds) { Sleep(milliseconds); }

// Reads FriendlyName alone, or the data-source path with the two class ids
// the HAL server registers. The path is kept even when a later value fails.
bool CTF4KirnHAL::ReadClassValues(const std::wstring& classKey, bool friendlyNameOnly, std::wstring* friendlyName) {
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, classKey.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) return false;
    bool ok;
    // friendlyName is written only in this branch; the other one accepts a null pointer.
    if (friendlyNameOnly) {
        ok = read_string_value(key, L"FriendlyName", friendlyName);
    } else {
        std::wstring inprocClsid, halClsid, path;
        ok = read_string_value(key, L"TWAIN_DS_PATH", &path);
        if (ok) m_dataSourcePath = path;
        // The two class ids are read only to see that they exist, and their texts are dropped. A
        // missing one makes the result false, which sends the caller into another attempt.
        ok = ok && read_string_value(key, L"INPROC_CLSID", &inprocClsid) &&
             read_string_value(key, L"HAL_CLSID", &halClsid);
    }
    RegCloseKey(key);
    return ok;
}

HRESULT CTF4KirnHAL::FindDevice(LONG* Status) {
    if (Status) *Status = 0;
    // Cleared before anything can fail, so a search without a result never leaves the path of an
    // earlier device behind.
    m_dataSourcePath.clear();
    HDEVINFO set = still_image_devices();
    if (set == INVALID_HANDLE_VALUE) return E_FAIL;

    const std::wstring wanted = lower(m_hardwareId);
    // Without this capability bit the friendly name is not compared, and the first started device
    // of the model is taken.
    const bool byName = (m_defaultInfo.SupportedDataTypes & TFSCANMODE_SUPPORT_MULTISCANNER) != 0;
    HRESULT hr = S_OK;
    SP_DEVINFO_DATA device{};
    device.cbSize = sizeof device;
    for (DWORD index = 0; SetupDiEnumDeviceInfo(set, index, &device); ++index) {
        std::wstring driver;
        // The driver property names the device's subkey under the class root. A device without one
        // has no values to read and is passed over.
        if (!device_text_property(set, &device, SPDRP_DRIVER, &driver)) continue;
        const std::wstring classKey = kClassKeyRoot + driver;

        std::wstring name;
        for (int attempt = 0; attempt < kReadAttempts; ++attempt) {
            if (attempt) RetryPause(kReadPauseMs);
            if (ReadClassValues(classKey, true, &name)) break;
            name.clear();
        }
        if (byName) {
            // Selecting by name needs a name. The loop is left with break, not return, so that the
            // device set is still released below.
            if (!m_friendlyName) {
                hr = E_FAIL;
                break;
            }
            // The whole name has to match, so a joined list such as "A:B" selects neither A nor B.
            if (_wcsicmp(name.c_str(), m_friendlyName) != 0) continue;
        }

        std::wstring hardwareId;
        if (!device_text_property(set, &device, SPDRP_HARDWAREID, &hardwareId)) continue;
        // The set also holds devices that are no longer attached; the node status sorts those out,
        // along with devices present but not started.
        ULONG nodeStatus = 0, problem = 0;
        if (lower(hardwareId).find(wanted) == std::wstring::npos ||
            CM_Get_DevNode_Status(&nodeStatus, &problem, device.DevInst, 0) != CR_SUCCESS ||
            !(nodeStatus & DN_STARTED))
            continue;

        // Found is reported before the values are read, so a device whose values stay missing
        // through all attempts still counts as installed.
        if (Status) *Status = 1;
        for (int attempt = 0; attempt < kReadAttempts; ++attempt) {
            if (attempt) RetryPause(kReadPauseMs);
            if (ReadClassValues(classKey, false, nullptr)) break;
        }
        break;
    }
    SetupDiDestroyDeviceInfoList(set);
    return hr;
}

void CTF4KirnHAL::PutListInFriendlyName() {
    // If the device set cannot be had, the name stays null; a search that finds no device ends
    // with an empty string instead.
    SetFriendlyName(nullptr);
    HDEVINFO set = still_image_devices();
    if (set == INVALID_HANDLE_VALUE) return;

    const std::wstring wanted = lower(m_hardwareId);
    std::wstring list;
    SP_DEVINFO_DATA device{};
    device.cbSize = sizeof device;
    for (DWORD index = 0; SetupDiEnumDeviceInfo(set, index, &device); ++index) {
        std::wstring hardwareId, driver;
        if (!device_text_property(set, &device, SPDRP_HARDWAREID, &hardwareId) ||
            lower(hardwareId).find(wanted) == std::wstring::npos ||
            !device_text_property(set, &device, SPDRP_DRIVER, &driver))
            continue;
        const std::wstring classKey = kClassKeyRoot + driver;
        HKEY probe = nullptr;
        // A device whose class key cannot be opened is left out here, which spares it the retries
        // and keeps an empty name off the list.
        if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, classKey.c_str(), 0, KEY_READ, &probe) != ERROR_SUCCESS) continue;
        RegCloseKey(probe);

        std::wstring name;
        for (int attempt = 0; attempt < kReadAttempts; ++attempt) {
            if (attempt) RetryPause(kReadPauseMs);
            if (ReadClassValues(classKey, true, &name)) break;
            name.clear();
        }
        // The number sign marks a numbered device such as "Model #2"; the plain model name already
        // belongs to the model's own profile.
        if (name.find(L'#') != std::wstring::npos) CopyDeviceProfile(classKey, name);
        if (!list.empty()) list += L':';
        list += name;
    }
    SetupDiDestroyDeviceInfoList(set);
    SetFriendlyName(list.c_str());
}

// A numbered device starts with a copy of the model's profile, unless it has
// one already or its installation was undone.
void CTF4KirnHAL::CopyDeviceProfile(const std::wstring& classKey, const std::wstring& name) {
    WCHAR programFiles[MAX_PATH];
    if (FAILED(SHGetFolderPathW(nullptr, CSIDL_PROGRAM_FILES, nullptr, 0, programFiles))) return;
    const std::wstring devicePath = profile_path(programFiles, name);
    // Anything already at this path, even a directory, ends the work, so a user's own profile
    // stays.
    if (GetFileAttributesW(devicePath.c_str()) != INVALID_FILE_ATTRIBUTES) return;
    const std::wstring modelPath = profile_path(programFiles, m_modelName);
    DWORD uninstalled = 0;
    DWORD bytes = sizeof uninstalled;
    // A missing value, or one that is no DWORD, counts as 0, meaning not uninstalled.
    if (RegGetValueW(HKEY_LOCAL_MACHINE, classKey.c_str(), L"Uninstalled", RRF_RT_REG_DWORD, nullptr, &uninstalled,
                     &bytes) != ERROR_SUCCESS)
        uninstalled = 0;
    // TRUE makes the copy fail if the target has appeared since the check above. A failed copy,
    // for example without a model profile, is ignored and the device is still listed.
    if (uninstalled == 0) CopyFileW(modelPath.c_str(), devicePath.c_str(), TRUE);
}
