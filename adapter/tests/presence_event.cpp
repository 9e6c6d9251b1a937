/*
 * Derives the presence event's global name from a device path and creates the event unsignalled,
 * giving null when the security attributes or either end of the name cannot be had.
 */
#include "presence_event.h"

#include "event_security.h"

#include <cwctype>

namespace adaptertest {

HANDLE MakeHalPresenceEvent(const std::wstring& devicePath) {
    multiscanner::ServiceObjectSecurity security;
    std::wstring id = devicePath;
    for (auto& c : id) c = wchar_t(towupper(c));
    const size_t vid = id.find(L"VID_");
    const size_t suffix = id.find(L"#{6BDD1FC6-810F-11D0-BEC7-08002BE2092F}");
    if (!security.valid() || vid == std::wstring::npos || suffix == std::wstring::npos) return nullptr;
    // For usb#vid_0f3c&pid_0a21#ab_12#{...} this leaves VID_0F3C&PID_0A21#AB_12.
    id = id.substr(vid, suffix - vid);
    for (auto& c : id)
        if (c == L'&') c = L'_';
    return CreateEventW(security.attributes(), TRUE, FALSE, (L"Global\\KIRN_" + id + L"_ON").c_str());
}

}  // namespace adaptertest
