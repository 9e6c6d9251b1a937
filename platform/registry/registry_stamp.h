// A stamp of the registry as this process reads it now, for readers that keep
// what they read (COM's class lookups): equal stamps mean nothing a read of
// the current machine root's registry could see has changed in between.
#pragma once
#include <platform/wintypes.h>

#include <cstdint>

namespace platform::reg {

struct Stamp {
    uint64_t connection = 0;  // the database connection read, unique in the process
    uint64_t version = 0;     // the database's version on it
    uint64_t overrides = 0;   // how often a predefined root was mapped elsewhere
    uint32_t account = 0;     // the effective account, whose view of the registry it is
    bool operator==(const Stamp&) const = default;
};

// The stamp of the current machine root's registry; an error when it cannot
// be read, and then nothing read may be kept.
LONG registry_stamp(Stamp* out);

// Called whenever a predefined root is mapped onto another key or back.
void note_predefined_override();

}  // namespace platform::reg
