// Whether the controller's start-up must run again: 1 from a controller
// reset or a system resume until it has, since the controller's registers
// no longer match the shadow. Kept in the first four reserved bytes after
// bSuspend of the device's shared block, which every process maps.
#pragma once
#include "PX4820_shared.h"

inline uint32_t StartUpDue(const GLOBAL_INFORMATION* gi) { return LoadShared32(gi->byReserved2); }
inline void SetStartUpDue(GLOBAL_INFORMATION* gi, uint32_t value) { StoreShared32(gi->byReserved2, value); }
