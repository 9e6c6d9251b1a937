// The device objects' window hooks: the base applies nothing, this model
// applies the options of DeviceSettings.set.
#include "device_settings_file.h"
#include "kirn_merak_oem_lld.h"

void CKirnMerakOEMLLD::ApplySkewSettings(SCANPARAMETER*) {}
void CKirnMerakOEMLLD::ApplyEjectSetting(SCANPARAMETER*) {}

void CScannerLLD::ApplySkewSettings(SCANPARAMETER* window) {
    // Read even without a window, so every key the file lacks is written.
    const SkewSettings settings = ReadSkewSettings(m_strFriendlyName);
    if (window) ApplySkewSettingsTo(*window, settings);
}

void CScannerLLD::ApplyEjectSetting(SCANPARAMETER* window) {
    if (window) ApplyEjectSettingTo(*window, ReadEjectFFBack(m_strFriendlyName));
}
