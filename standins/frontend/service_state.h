// Whether the machine's scanner services ran through a job: a front-end that
// lost its scanner tells the user the services stopped, not that the scanner
// was unplugged, when that is what happened.
#pragma once
#include <cstdint>

namespace scanstack {

// The process that runs the multi-scanner service, which every HAL service
// talks to the scanner through; 0 when it does not run or the service
// control manager cannot be reached.
uint32_t multi_scanner_process();

// Whether the multi-scanner service ended since `before` was read: it no
// longer runs, or runs in another process (it was started again).
bool scanner_services_stopped_since(uint32_t before);

}  // namespace scanstack
