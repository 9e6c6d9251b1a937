// Sections of buffers this process made for its raster block pools and has
// released, kept mapped for the next pool of the same size. A scan makes a
// pool for every read (a colour page takes over a hundred at the default
// pool size) and drops it once its bands are handed out; making, mapping,
// faulting in and unmapping a section each time cost more than the page's
// bytes, in this process and in the HAL server that maps the pool by name.
// Taken back newest first, so that the server, which keeps the pools it
// opened last, finds the names it knows.
#pragma once
#include <platform/windows.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

namespace kirnraster {

// What the sections this process holds for pools, in use and kept together,
// may come to: the most its pools ever needed at once, so that keeping
// costs no memory a scan did not already take, whatever the page size; and
// at least this much, enough for the pools of a duplex colour page at
// 300 dpi with the default pool size. A section made beyond it first gives
// back kept ones (of another size, as none of its own was there).
constexpr uint64_t kKeptSectionFloorBytes = 64ull << 20;
constexpr size_t kKeptSectionCount = 4096;

struct KeptSection {
    HANDLE mapping = nullptr;
    BYTE* section = nullptr;  // the whole section's view (null: not mapped yet)
    std::wstring name;        // the section's name
    std::wstring asked;       // the name the buffer was asked to have
    std::string root;         // the machine root whose section it is
    uint32_t owner = 0;       // the account that made it
    uint64_t size = 0;        // the caller's bytes
    uint64_t total = 0;       // the section's bytes
};

// The account this process acts as now.
uint32_t current_owner();

// Counts a reusable section of total bytes newly made for a pool, giving
// back kept sections, oldest first, while the sections held would pass the
// bound above.
void note_section_made(uint64_t total);
// Counts a reusable section that goes back without being offered for keeping.
void note_section_gone(uint64_t total);
// Keeps the released section when it fits the bounds (true: the caller no
// longer owns its handle and view; false: the caller gives it back, and it
// no longer counts). Sections of another machine root than the section's (a
// test that moves this process to a new root) are given back then.
bool keep_section(KeptSection& section);
// The newest kept section of this machine root, account and size made for
// this name, if any; it counts as in use again.
std::optional<KeptSection> take_section(uint64_t size, const std::wstring& asked, const std::string& root,
                                        uint32_t owner);
// What the sections held for pools come to: in use, kept, and the bound.
struct KeptSectionBytes {
    uint64_t in_use = 0, kept = 0, bound = 0;
};
KeptSectionBytes kept_section_bytes();

}  // namespace kirnraster
