// Fuzzes the settings request path: the input is a request document applied
// to a freshly reset settings object, then the windows and tables derived
// from it are read back and checked for consistency.
#include <adapter_settings/scanner_settings.h>

#include <platform/utf.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

void PrepareSharedState() {
    ScannerSettingsProcessState& shared = GetScannerSettingsProcessState();
    std::lock_guard guard(shared.lock);
    std::memset(&shared.ability, 0, sizeof(shared.ability));
    std::memcpy(shared.ability.Version, "1.60", 4);
    shared.ability.ADFMaxWidth = 2553;
    shared.ability.ADFMaxLength = 4200;
    shared.ability.OpticalRes = 600;
    shared.ability.HalftonePatterns = 5;
    const uint8_t granularity[5] = {8, 1, 1, 8, 8};
    std::memcpy(shared.ability.byGranularity, granularity, 5);
    shared.ability.dw118 = 0x80B4;
    std::memset(&shared.nvm, 0, sizeof(shared.nvm));
    shared.nvm.PowerSavingTime = 15;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    PrepareSharedState();
    CScannerSettings_MK_OEM settings;
    settings.m_ProductName = L"Quorval Paxline 4820";
    settings.m_ProductID = 2593;
    settings.m_VendorID = 3900;
    settings.m_OverscanTop = 200;
    settings.m_OverscanBottom = 180;
    settings.m_MaxScanLength = 36000;
    settings.m_OverscanSide = 0;
    if (!settings.Reset()) abort();  // the compiled-in document always resets

    std::wstring request = platform::from_utf8(std::string(reinterpret_cast<const char*>(data), size));
    DWORD code = settings.SetCurrent(request.c_str());
    switch (code) {
    case 0: case 0x800C: case 0x8002: case 0x8004: case 0x8006: break;
    default: abort();
    }
    // Whatever was accepted still converts, and its windows stay readable.
    for (int source = 0; source < (settings.m_HasSecondSource ? 2 : 1); ++source) {
        settings.m_UseSecondSource = source == 1;
        SCANPARAMETER* window = settings.GetWindowDescription();
        if (window->XResolution == 0) abort();
        BYTE *red, *green, *blue;
        WORD tableSize = 0;
        settings.GetGammaTable(&red, &green, &blue, &tableSize, true);
        if (tableSize != 256) abort();
        WORD matrix[9];
        settings.GetMartix(matrix);
    }
    BSTR supported = settings.GetSupported();
    if (!supported) abort();
    if (code == 0 || code == 0x800C) {
        // An accepted form is accepted again as it stands.
        CScannerSettings_MK_OEM again;
        if (!again.Reset()) abort();
        DWORD echo = again.SetCurrent(supported);
        if (echo != 0 && echo != 0x800C) abort();
    }
    SysFreeString(supported);
    return 0;
}
