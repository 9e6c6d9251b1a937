// Which sections this process opened by name have their pages present here.
// Such a section is another process's pool or metadata buffer that this one
// fills (the HAL server filling its client's pools): its pages belong to the
// maker, who keeps them, and counting them here too for every pool the maker
// cycles through would double a scan's memory. So they are made present in
// one call when a buffer is used, and the least recently used are given back
// (their pages stay in the section, only this process's view of them goes)
// beyond a budget: what a scan keeps filling stays present, the rest does not.
#pragma once
#include <cstdint>

namespace kirnraster {

// Enough for the pools a client fills at once and its metadata buffer at
// any page size; small beside a 600 dpi side.
constexpr uint64_t kResidentOpenedBytes = 16ull << 20;

// The section view [base, base + bytes) is used now. True when its pages are
// not present and the caller makes them so. Views of other sections over
// the budget are given back, least recently used first.
bool note_opened_use(void* base, uint64_t bytes);
// The view goes: forgotten before it is unmapped.
void forget_opened(void* base);
// The bytes counted as present now.
uint64_t resident_opened_bytes();

}  // namespace kirnraster
