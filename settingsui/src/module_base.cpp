// The module base's identity: construction in both forms, finding the
// scanner's class key from the HAL class id, its images and page plumbing.
#include "JqScannerQTModuleBase.h"

#include "win32_utils.h"

#include <kirn_base_lld.h>
#include <shared/loginterface.h>

#include <platform/registry.h>

namespace {

// Gives a module page its identity: the constructors attach the log and note the Windows
// generation, and setGuid later ties the page to one scanner. From the HAL class id it finds the
// scanner's instance key under this device class, and the names and the model folder are then read
// through that key. The key path is stored in the object, so later ReadDeviceKeyString calls
// depend on setGuid having run. The remaining methods serve the pages with images, change notices,
// sizing and file versions.
const wchar_t kStillImageClassKey[] =
    L"SYSTEM\\CurrentControlSet\\Control\\Class\\{6BDD1FC6-810F-11D0-BEC7-08002BE2092F}";

// A string value of an open key, or empty; the value is read into 1024 bytes.
std::wstring QueryString(HKEY key, const wchar_t* name, bool* present = nullptr) {
    // The query may fill 1024 bytes at most, so the one extra element stays zero and ends the
    // string even when the registry value was stored without a terminator. A longer value makes
    // the query fail and reads as empty.
    wchar_t buffer[1024 / sizeof(wchar_t) + 1] = {};
    DWORD bytes = 1024;
    DWORD type = 0;
    const bool read =
        RegQueryValueExW(key, name, nullptr, &type, reinterpret_cast<BYTE*>(buffer), &bytes) == ERROR_SUCCESS;
    // Lets a caller tell a missing value from one that is present but empty, as both return an
    // empty string.
    if (present) *present = read;
    return read ? std::wstring(buffer) : std::wstring();
}

int IsModernWindows() {
    // The structure size must be set before the call. The answer is 1 from major version 6
    // upwards, and 0 for older systems or a failed query.
    OSVERSIONINFOW version{};
    version.dwOSVersionInfoSize = sizeof(version);
    return GetVersionExW(&version) && version.dwMajorVersion >= 6 ? 1 : 0;
}

}  // namespace

CJqScannerQTModuleBase::CJqScannerQTModuleBase(QWidget* parent) : QWidget(parent) {
    m_baseLog.SetLogObject2(GetGlobalLogObject());
    m_modernWindows = IsModernWindows();
}

CJqScannerQTModuleBase::CJqScannerQTModuleBase(QTPropSheetConnector, QWidget* parentWidget, void* userData,
                                               int pageIndex, PageChangedCallback changedCallback)
    : QWidget(parentWidget),
      m_parentWidget(parentWidget),
      m_userData(userData),
      m_changedCallback(changedCallback),
      m_pageIndex(pageIndex) {
    m_baseLog.SetLogObject2(GetGlobalLogObject());
    m_modernWindows = IsModernWindows();
    // Page 1 is built during construction, before CreateHWPropPage calls setGuid, so the scanner's
    // key and model are not known yet at this point.
    if (m_pageIndex == 1) BuildDriverSettingsPage();
}

CJqScannerQTModuleBase::~CJqScannerQTModuleBase() = default;

// The order matters: the search compares against m_halClsidText, both reads open the key path it
// found, and the model folder is derived from the model just read.
void CJqScannerQTModuleBase::setGuid(QString& halClsid) {
    m_halClsidText = halClsid.toStdWString();
    m_deviceKeyPath = FindDeviceKeyPath();
    m_friendlyName = ReadDeviceKeyString(L"FriendlyName");
    m_model = ReadDeviceKeyString(L"HAL_MODEL");
    GetProgramFilesPath(m_model.c_str(), m_modelFolder);
}

std::wstring CJqScannerQTModuleBase::FindDeviceKeyPath() {
    HKEY classKey = nullptr;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, kStillImageClassKey, 0, KEY_READ, &classKey) != ERROR_SUCCESS)
        return std::wstring();
    std::wstring found;
    for (DWORD index = 0;; ++index) {
        wchar_t name[255];
        // RegEnumKeyExW overwrites length with the size of the name it returned, so the full
        // capacity has to be set again on each pass.
        DWORD length = 255;
        if (RegEnumKeyExW(classKey, index, name, &length, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS)
            break;
        HKEY instance = nullptr;
        if (RegOpenKeyExW(classKey, name, 0, KEY_READ, &instance) != ERROR_SUCCESS) break;
        // Class ids are compared as the installer wrote them: in full and by
        // case. A device of another maker's driver has no class id at all and
        // is never ours, not even when ours is unknown.
        bool present = false;
        const std::wstring clsid = QueryString(instance, L"HAL_CLSID", &present);
        const bool match = present && clsid == m_halClsidText;
        RegCloseKey(instance);
        if (match) {
            // The stored path is relative to HKEY_LOCAL_MACHINE: a match in subkey 0003 gives the
            // class key followed by \0003.
            found = std::wstring(kStillImageClassKey) + L"\\" + name;
            break;
        }
    }
    RegCloseKey(classKey);
    return found;
}

std::wstring CJqScannerQTModuleBase::ReadDeviceKeyString(const std::wstring& valueName) {
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, m_deviceKeyPath.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS)
        return std::wstring();
    std::wstring value = QueryString(key, valueName.c_str());
    RegCloseKey(key);
    return value;
}

// Allocates a new pixmap on each call and keeps no pointer to it, so the caller has to delete it.
// Indexes 1 and 2 share one icon; 0 and anything above 6 give the scanner picture.
QPixmap* CJqScannerQTModuleBase::getImage(unsigned index) const {
    const char* path = ":/images/Scanner.png";
    switch (index) {
        case 1:
        case 2: path = ":/images/AppIcon2.png"; break;
        case 3: path = ":/images/WzConnector.png"; break;
        case 4: path = ":/images/WzLogo.png"; break;
        case 5: path = ":/images/CalibrateScanner.png"; break;
        case 6: path = ":/images/CleanScanner.png"; break;
        default: break;
    }
    return new QPixmap(QString::fromLatin1(path));
}

void CJqScannerQTModuleBase::NotifyPageChanged() {
    if (!m_changedCallback) return;
    // Set before the callback, so code the host runs from it already sees the page as changed.
    // Without a callback the flag is not set either.
    m_changed = 1;
    m_changedCallback(m_userData, 1);
}

void CJqScannerQTModuleBase::AdjustChildSizes(QWidget* page) {
    // findChildren descends through all levels, so nested widgets are sized too. The page comes
    // last because, without a layout, it takes its size from its children's rectangles.
    for (QWidget* child : page->findChildren<QWidget*>()) child->adjustSize();
    page->adjustSize();
}

std::wstring CJqScannerQTModuleBase::GetFileVersionString(const std::wstring& file) {
    return CKirnBaseLLD::GetFileVersionString(file);
}
