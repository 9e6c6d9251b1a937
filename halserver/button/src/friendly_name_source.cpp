// The service module's friendly name as the button thread reads it.
#include "ButtonPoll.h"

namespace {
std::atomic<FriendlyNameSource> g_source{nullptr};
}

void SetButtonFriendlyNameSource(FriendlyNameSource source) { g_source = source; }

std::wstring ButtonFriendlyName() {
    const FriendlyNameSource source = g_source.load();
    return source ? source() : std::wstring();
}
