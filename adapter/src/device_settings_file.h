// Per-scanner options kept in DeviceSettings.set under the public documents
// folder; the adapter, the HAL server and the settings UI share the file,
// one section per scanner name as installed.
#pragma once
#include <platform/windows.h>

#include <string>

class DeviceSettingsFile {
public:
    // Makes the Lumeran\Settings folders when missing.
    explicit DeviceSettingsFile(const std::wstring& section);

    // The value of the key; a missing key (or one holding "NONE") is
    // written with the default, which is returned.
    int GetInt(const wchar_t* key, int defaultValue);
    bool WriteInt(const wchar_t* key, int value);
    const std::wstring& Path() const { return m_strPath; }

private:
    std::wstring m_strSection;
    std::wstring m_strPath;
};

// The options as the scan windows take them, each read through the file so
// that a missing key is written with its default.
struct SkewSettings {
    int tolerance = 25;
    int limit = 13;
    int backgroundThousandths = 150;
    int enableSkewDetect = 0;
    int adfStatusDelay = 1500;
};
SkewSettings ReadSkewSettings(const std::wstring& section);
int ReadEjectFFBack(const std::wstring& section);

struct SCANPARAMETER;
// Writes the skew options into the window (detection switch, tolerance,
// limit, background lines at the window's vertical resolution) and the
// paper-present delay after a job.
void ApplySkewSettingsTo(SCANPARAMETER& window, const SkewSettings& settings);
// Front-fed paper leaves through the back when asked.
void ApplyEjectSettingTo(SCANPARAMETER& window, int ejectFFBack);
