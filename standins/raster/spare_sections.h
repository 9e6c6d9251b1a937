// Sections of buffers this process made for itself with Create and released
// before their name left them, kept mapped for a later Create of the same name
// that fits in one. A block that grows (a JPEG stream is moved into a buffer a
// step larger every 256 KiB) would otherwise make, fault in and give back a
// section at every step; taken back, its bytes land on pages already there.
#pragma once
#include <platform/windows.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

namespace kirnraster {

struct SpareSection {
    HANDLE mapping = nullptr;
    BYTE* section = nullptr;  // the whole section's view
    std::wstring name;        // the section's name, which nobody else learned
    std::wstring asked;       // the name its buffers were asked to have
    std::string root;         // the machine root whose section it is
    uint32_t owner = 0;       // the account that made it
    uint64_t room = 0;        // the caller's bytes it can hold
    uint64_t used = 0;        // the most of them any buffer on it had: what it holds in memory
};

// What a new section made for size bytes can hold: room to grow where the
// address space is plentiful (its pages cost nothing until they are used),
// so that the block that follows it a step larger finds it big enough.
uint64_t spare_room_for(uint64_t size);

// What the sections that may be kept, in use and spare together, may come
// to: the most of them ever in use at once, so that keeping costs no memory
// the process did not already take; and at least this much, enough for the
// stream of a colour side at 600 dpi growing beside the bands that feed it.
constexpr uint64_t kSpareFloorBytes = 32ull << 20;

// Counts a new section that may be kept, used for size bytes, giving back
// spare ones, oldest first, while the sections held would pass the bound.
void note_spare_made(uint64_t size);
// Counts such a section, used for size bytes at the most, that goes back
// without being kept.
void note_spare_gone(uint64_t used);
// Keeps a released section (true: the caller no longer owns its handle and
// view; false: the caller gives it back, and it no longer counts). Sections
// of another machine root (a test that moves this process) go back then.
bool keep_spare(SpareSection& section);
// The smallest spare section of this root and account, made for this name,
// that holds size bytes (the newest of those); it counts as in use again, for
// the larger of its `used` and size.
std::optional<SpareSection> take_spare(uint64_t size, const std::wstring& asked, const std::string& root,
                                       uint32_t owner);

struct SpareBytes {
    uint64_t in_use = 0, spare = 0, bound = 0;
    size_t sections = 0;
};
SpareBytes spare_bytes();

}  // namespace kirnraster
