// Views of sections whose file another account may cut short. The owner of
// a section's file (or anyone it lets write it) can shrink it at any time,
// and a view's pages past the new end then raise a bus error at the next
// touch: in a service that maps its clients' sections, one client could end
// the service and every other client's work with it. A watched view that
// faults so has its whole range replaced by private zero pages, and the
// access goes on there; the view is marked lost, which its user asks before
// it trusts what it wrote, and fails the one call that used it.
#pragma once
#include <cstddef>

namespace platform::guard {

// Watches [base, base + length), mapped with prot; false when no more views
// can be watched.
bool watch(void* base, size_t length, int prot);
// Stops watching the view that starts at base (before it is unmapped).
void unwatch(const void* base);
// Whether the watched view holding address lost its section's pages.
bool lost(const void* address);

}  // namespace platform::guard
