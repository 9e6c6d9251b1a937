// The apartment of each thread, for the rest of the COM runtime and for the
// cross-process call path (which runs a registered class's calls on the
// thread that registered it).
#pragma once
#include <platform/objbase.h>

namespace platform {

// Whether the calling thread has entered a single-threaded apartment.
bool current_thread_is_sta();
// The thread id of the calling thread's apartment when it is a
// single-threaded apartment (the calling thread itself); 0 for the
// multithreaded apartment and for a thread outside every apartment.
DWORD apartment_thread_of_current();
// Whether the calling thread may use COM: it entered an apartment, or the
// process has a multithreaded apartment (which threads that never called
// CoInitializeEx belong to implicitly, as on Windows).
bool com_usable_on_current_thread();
// An id of the calling thread's apartment: the thread id for an STA, 0 for
// the MTA (explicit or implicit). Registrations are kept per apartment.
DWORD current_apartment_id();

// Called when an apartment closes (last CoUninitialize, or its thread ends):
// revokes the class objects it registered.
void class_table_apartment_closed(DWORD apartment);
// Called when no apartment is left in the process.
void libraries_process_uninitialized();

}  // namespace platform
