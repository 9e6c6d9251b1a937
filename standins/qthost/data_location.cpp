// The machine root's application-data folder as Qt's data location.
#include "data_location.h"

#include <platform/files.h>
#include <platform/machine.h>
#include <platform/utf.h>
#include <platform/windows.h>

#include <cstdlib>
#include <cwctype>
#include <string>

bool UseMachineDataLocation() {
    // The default machine root follows XDG_DATA_HOME itself: it is pinned
    // before that changes, for this process and the ones it starts.
    const std::string root = platform::machine_root();
    setenv("PLATFORM_ROOT", root.c_str(), 1);
    // Qt reports the local application data folder as its data location on
    // Windows.
    wchar_t folder[MAX_PATH] = {};
    if (FAILED(SHGetFolderPathW(nullptr, CSIDL_LOCAL_APPDATA | CSIDL_FLAG_CREATE, nullptr, 0, folder))) return false;
    const std::wstring windows = folder;
    if (windows.size() < 3 || std::towupper(windows[0]) != L'C' || windows[1] != L':') return false;
    std::string path = root + "/drive_c" + platform::to_utf8(windows.substr(2));
    for (char& c : path)
        if (c == '\\') c = '/';
    return setenv("XDG_DATA_HOME", path.c_str(), 1) == 0;
}
