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

// What may be kept at once: enough for the pools of a duplex colour page at
// 300 dpi with the default pool size; beyond it a released section is given
// back as before.
constexpr uint64_t kKeptSectionBytes = 64ull << 20;
constexpr size_t kKeptSectionCount = 256;

struct KeptSection {
    HANDLE mapping = nullptr;
    BYTE* section = nullptr;  // the whole section's view (null: not mapped yet)
    std::wstring name;        // the section's name
    std::wstring asked;       // the name the buffer was asked to have
    std::string root;         // the machine root whose section it is
    uint64_t size = 0;        // the caller's bytes
    uint64_t total = 0;       // the section's bytes
};

// Keeps the section when it fits the bounds (true: the caller no longer owns
// its handle and view). Sections of another machine root than the section's
// (a test that moves this process to a new root) are given back then.
bool keep_section(KeptSection& section);
// The newest kept section of this machine root and size made for this name,
// if any.
std::optional<KeptSection> take_section(uint64_t size, const std::wstring& asked, const std::string& root);

}  // namespace kirnraster
