// Calls from thread creation into the library entry points: a thread started
// by CreateThread announces itself (DLL_THREAD_ATTACH) when it starts and
// (DLL_THREAD_DETACH) when it ends. Each is safe to call more than once.
#pragma once

namespace platform {

void notify_thread_attach();
void notify_thread_detach();

}  // namespace platform
