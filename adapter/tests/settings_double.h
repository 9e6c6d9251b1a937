// A settings side for the in-process device tests.
#pragma once
#include "settings_port.h"

namespace adaptertest {
extern const wchar_t kDoubleSupported[];
}

#include <string>

namespace adaptertest {
// What the settings side gives a scan; tests set it before they read.
struct DoubleScan {
    bool hasWindow = false;
    SCANPARAMETER windows[2]{};
    bool hasSecondSource = false;
    bool hasADFAndFlatbed = false;
    std::wstring sourceIds[2] = {L"ADF", L"Tray"};
    std::wstring current;  // the current form while no request was set
    DWORD overscanTop = 200, overscanBottom = 180;
    BYTE gamma[256];  // one table for every colour and side
    bool useSecond = false;
};
DoubleScan& DoubleScanSettings();
}  // namespace adaptertest
