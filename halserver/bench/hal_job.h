// A job read through the HAL server as deployed, this process its client.
#pragma once

#include "bench_machine.h"

#include <device_entry.h>

#include <string>

namespace halbench {

enum class Pools {
    // A new pool of BLOCKS blocks of BLOCK bytes for every Read, as the
    // raster collector makes them, each Read to the page boundary.
    kNewPerRead,
    // One pool for the whole job, every Read into it.
    kOneForJob,
};

struct HalJobKind {
    Pools pools;
    long long block;
    long blocks;
    long boundary;  // the boundary each Read asks for
};

// One job of `sheets` at `dpi`; the reads' wall time and the client's and
// the HAL service's CPU, first read to last.
bool HalJob(const scanstack::DeviceEntry& entry, const Machine& machine, const HalJobKind& kind, int dpi,
            const std::string& sheets, JobFigures* f, std::string* problem);

}  // namespace halbench
