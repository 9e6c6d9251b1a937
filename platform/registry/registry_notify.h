// Change notification of registry keys: what RegCloseKey tells the notifier.
#pragma once
#include <platform/changenotify.h>

namespace platform::reg {

// Signals and drops every pending notification of the handle, which is about
// to be closed.
void forget_notifications(HKEY h);

}  // namespace platform::reg
