// DeviceSettings.set: the file, its integer keys with written defaults, and
// how the options land in a scan window.
#include "device_settings_file.h"

#include "PX4820.h"

#include <algorithm>
#include <cstdint>

// Settles the file path once, so each later read and write goes to the same file. The folders are
// made one level at a time because CreateDirectoryW creates just the last component; its failure
// when the folder already exists is harmless.
DeviceSettingsFile::DeviceSettingsFile(const std::wstring& section) : m_strSection(section) {
    wchar_t folder[MAX_PATH] = {};
    if (SHGetSpecialFolderPathW(nullptr, folder, CSIDL_COMMON_DOCUMENTS, TRUE)) {
        std::wstring path = folder;
        path += L"\\Lumeran";
        CreateDirectoryW(path.c_str(), nullptr);
        path += L"\\Settings";
        CreateDirectoryW(path.c_str(), nullptr);
        m_strPath = path + L"\\DeviceSettings.set";
    } else {
        m_strPath = L"C:\\Users\\Public\\DeviceSettings.set";
    }
}

// Reads the key as text first, since an integer read alone cannot tell a missing key from one that
// holds the default. The second read does the number parsing.
int DeviceSettingsFile::GetInt(const wchar_t* key, int defaultValue) {
    wchar_t text[260] = {};
    GetPrivateProfileStringW(m_strSection.c_str(), key, L"NONE", text, 260, m_strPath.c_str());
    if (std::wstring(text) == L"NONE") {
        WriteInt(key, defaultValue);
        return defaultValue;
    }
    return int(GetPrivateProfileIntW(m_strSection.c_str(), key, defaultValue, m_strPath.c_str()));
}

bool DeviceSettingsFile::WriteInt(const wchar_t* key, int value) {
    // Room for the longest int: -2147483648 is 11 characters plus the terminator.
    wchar_t text[12] = {};
    swprintf(text, 12, L"%i", value);
    return WritePrivateProfileStringW(m_strSection.c_str(), key, text, m_strPath.c_str()) != FALSE;
}

// The member initialisers of SkewSettings serve as the defaults, so a new section gets 25, 13,
// 150, 0 and 1500 written on the first read.
SkewSettings ReadSkewSettings(const std::wstring& section) {
    SkewSettings s;
    DeviceSettingsFile file(section);
    s.tolerance = file.GetInt(L"SkewTolerance", s.tolerance);
    s.limit = file.GetInt(L"SkewLimit", s.limit);
    s.backgroundThousandths = file.GetInt(L"BckgLinesThInches", s.backgroundThousandths);
    s.enableSkewDetect = file.GetInt(L"EnableSkewDetect", s.enableSkewDetect);
    s.adfStatusDelay = file.GetInt(L"ADFStatusDelay", s.adfStatusDelay);
    return s;
}

int ReadEjectFFBack(const std::wstring& section) { return DeviceSettingsFile(section).GetInt(L"EjectFFBack", 0); }

void ApplySkewSettingsTo(SCANPARAMETER& window, const SkewSettings& s) {
    // The file stores an enable switch and the window a disable switch, hence the inversion: 0 in
    // the file gives 1 here.
    window.SkewParam.DisableSkewDetect = s.enableSkewDetect == 0 ? 1 : 0;
    // The file is the user's to edit: values outside what the fields can
    // mean are clamped instead of wrapping.
    window.SkewParam.SkewTolerance = uint32_t(std::max(s.tolerance, 0));
    window.SkewParam.SkewLimit = uint32_t(std::max(s.limit, 0));
    // Thousandths of an inch to lines: 150 at 300 lines per inch gives 45. The product is formed
    // in 64 bits so a large file value cannot overflow before the clamp.
    const int64_t lines = int64_t(s.backgroundThousandths) * window.YResolution / 1000;
    window.SkewParam.SkewBackgroundLines = uint32_t(std::clamp<int64_t>(lines, 0, INT32_MAX));
    window.ADFStatusDelay = uint32_t(std::max(s.adfStatusDelay, 0));
}

// Sets or clears the one bit and leaves the other options alone; clearing matters when the window
// already carries it.
void ApplyEjectSettingTo(SCANPARAMETER& window, int ejectFFBack) {
    if (ejectFFBack != 0)
        window.ScanOptions |= SCANOPTION_EJECT_BACK;
    else
        window.ScanOptions &= uint16_t(~SCANOPTION_EJECT_BACK);
}
