// The named buffer over a paging-file section. The section starts with a
// small record of the buffer's size (the platform offers no way to ask a
// section for it), and the caller's bytes follow it.
#include "vbuffer.h"

#include <platform/machine.h>
#include <platform/memory.h>
#include <platform/sections.h>
#include <platform/rpc.h>

#include "kept_sections.h"
#include "spare_sections.h"
#include "resident_sections.h"

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <new>
#include <utility>

namespace kirnraster {
namespace {

constexpr uint64_t kPrefixMagic = 0x5246554256524B4Bull;  // "KKRVBUFR"
struct Prefix {
    uint64_t magic;
    uint64_t size;  // the caller's bytes
};
constexpr uint64_t kPrefixBytes = 64;  // keeps the caller's offset 0 on a cache line
// Views of a section opened by name from this size on have its pages made
// present in one call.
constexpr uint64_t kPopulateFrom = 64 * 1024;
static_assert(sizeof(Prefix) <= kPrefixBytes);

// Memory for copied views, kept for the next one: a filler copies a block
// at a time, read after read, and memory of its own new each time would be
// faulted in as the section's pages were. A few are kept, up to a bound.
class CopiedViewMemory {
public:
    constexpr CopiedViewMemory() = default;
    // What is left goes with the library.
    ~CopiedViewMemory() {
        std::lock_guard lock(mu_);
        closed_ = true;
        for (Slot& s : slots_) {
            delete[] s.bytes;
            s = Slot{};
        }
        kept_ = 0;
    }
    // At least size bytes; nullptr when there is no memory.
    BYTE* take(size_t size, size_t* room) {
        {
            std::lock_guard lock(mu_);
            Slot* best = nullptr;
            for (Slot& s : slots_)
                if (s.bytes && s.room >= size && (!best || s.room < best->room)) best = &s;
            if (best) {
                BYTE* p = best->bytes;
                *room = best->room;
                kept_ -= best->room;
                *best = Slot{};
                return p;
            }
        }
        *room = size;
        return new (std::nothrow) BYTE[size ? size : 1];
    }
    void give(BYTE* p, size_t room) {
        if (!p) return;
        {
            std::lock_guard lock(mu_);
            if (!closed_ && kept_ + room <= kKeptBytes)
                for (Slot& s : slots_)
                    if (!s.bytes) {
                        s = Slot{p, room};
                        kept_ += room;
                        return;
                    }
        }
        delete[] p;
    }

private:
    static constexpr size_t kKeptBytes = 16u << 20;
    struct Slot {
        BYTE* bytes = nullptr;
        size_t room = 0;
    };
    std::mutex mu_;
    Slot slots_[4] = {};
    size_t kept_ = 0;
    bool closed_ = false;
};
constinit CopiedViewMemory g_copy_memory;

HRESULT last_error_or(HRESULT fallback) {
    DWORD e = GetLastError();
    return e ? HRESULT_FROM_WIN32(e) : fallback;
}

// A name no other buffer has: the caller's name cut to a safe alphabet (the
// name travels inside XML texts and registry-free lookups) and a new GUID.
std::wstring unique_name(BSTR requested) {
    std::wstring name;
    if (requested) {
        for (const wchar_t* p = requested; *p && name.size() < 64; ++p) {
            wchar_t c = *p;
            bool safe = (c >= L'a' && c <= L'z') || (c >= L'A' && c <= L'Z') || (c >= L'0' && c <= L'9') ||
                        c == L'_' || c == L'-' || c == L'.';
            name += safe ? c : L'_';
        }
    }
    if (name.empty()) name = L"KirnVBuffer";
    GUID g;
    if (FAILED(CoCreateGuid(&g))) return {};
    wchar_t text[40];
    StringFromGUID2(g, text, 40);
    name += L'_';
    for (const wchar_t* p = text; *p; ++p)
        if (*p != L'{' && *p != L'}' && *p != L'-') name += *p;
    return name;
}

// Who may open a new buffer besides its creator's account and root. A buffer
// made while serving another process's call (the HAL server making a pool
// for its client) is opened by that client, whose account the section's
// descriptor cannot name on its own terms; it is opened to every account.
// Everything else stays with its creator's account and root.
struct Security {
    SECURITY_ATTRIBUTES sa{sizeof(SECURITY_ATTRIBUTES), nullptr, FALSE};
    PSECURITY_DESCRIPTOR sd = nullptr;
    Security() {
        if (platform::RpcGetCallerProcessId() == 0) return;
        if (ConvertStringSecurityDescriptorToSecurityDescriptorW(L"D:(A;;GA;;;WD)", SDDL_REVISION_1, &sd, nullptr))
            sa.lpSecurityDescriptor = sd;
    }
    ~Security() {
        if (sd) LocalFree(sd);
    }
    LPSECURITY_ATTRIBUTES get() { return sd ? &sa : nullptr; }
};

// The buffers made while serving another process's call, by name, with the
// caller they were made for: opened to every account (see Security), such a
// buffer is that caller's, and a buffer opened while serving a call is
// refused to any other caller.
struct MadeFor {
    DWORD pid, uid;
};
// Made at first use and kept to the process's end, where buffers may still
// go after the library's own objects; an unload of the library frees it (no
// buffer is left then), as a pointer lost with the library is a leak.
std::mutex g_made_for_mu;
std::map<std::wstring, MadeFor>* g_made_for;  // under g_made_for_mu
std::map<std::wstring, MadeFor>& made_for() {
    if (!g_made_for) g_made_for = new std::map<std::wstring, MadeFor>;
    return *g_made_for;
}

// Whether the caller being served may use the section opened by name: one
// made for it, or one its own account made. Another account's section (its
// data, or what it would read back) is never filled or read for a caller.
HRESULT caller_may_use(HANDLE section, const std::wstring& name) {
    const DWORD pid = platform::RpcGetCallerProcessId();
    if (pid == 0) return S_OK;
    const DWORD uid = platform::RpcGetCallerUserId();
    {
        std::lock_guard lock(g_made_for_mu);
        auto it = made_for().find(name);
        if (it != made_for().end()) return it->second.pid == pid && it->second.uid == uid ? S_OK : E_ACCESSDENIED;
    }
    DWORD owner = DWORD(-1);
    if (!platform::GetSectionOwner(section, &owner)) return last_error_or(E_ACCESSDENIED);
    return owner == uid ? S_OK : E_ACCESSDENIED;
}

// Makes the pages of a writable view present, where the system offers it.
void populate(BYTE* p, size_t size) {
#ifdef MADV_POPULATE_WRITE
    const uintptr_t page = uintptr_t(sysconf(_SC_PAGESIZE));
    const uintptr_t from = reinterpret_cast<uintptr_t>(p) & ~(page - 1);
    madvise(reinterpret_cast<void*>(from), reinterpret_cast<uintptr_t>(p) + size - from, MADV_POPULATE_WRITE);
#else
    (void)p;
    (void)size;
#endif
}

}  // namespace

void free_made_for() {
    std::lock_guard lock(g_made_for_mu);
    delete std::exchange(g_made_for, nullptr);
}

VBuffer::~VBuffer() {
    if (open_to_all_) {
        std::lock_guard lock(g_made_for_mu);
        made_for().erase(name_);
    }
    // A copied view never unmapped still reaches the section, as a view's
    // writes would have.
    for (auto& [address, copy] : copies_) write_back(copy);
    copies_.clear();
    // A caller's view left behind would see the next buffer's bytes.
    if (mapping_ && spare_) {
        SpareSection spare{mapping_, section_, name_, reuse_as_, root_, owner_, room_, used_};
        if (views_.empty() && !named_ && section_) {
            if (keep_spare(spare)) return;
        } else {
            note_spare_gone(used_);
        }
    } else if (mapping_ && !reuse_as_.empty()) {
        KeptSection kept{mapping_, section_, name_, reuse_as_, root_, owner_, size_, kPrefixBytes + size_};
        if (!views_.empty()) {
            note_section_gone(kept.total);
        } else {
            // Its pages stay mapped for the next pool, which then neither
            // allocates nor faults them in again.
            if (keep_section(kept)) return;
        }
    }
    if (section_ && opened_) forget_opened(section_);
    if (section_) UnmapViewOfFile(section_);
    if (mapping_) CloseHandle(mapping_);
}

HRESULT VBuffer::get_Name(BSTR* name) {
    if (!name) return E_POINTER;
    *name = nullptr;
    std::lock_guard lock(mu_);
    if (!mapping_) return E_UNEXPECTED;
    // Whoever learns the name may open the section and read it.
    clear_stale();
    named_ = true;
    *name = SysAllocString(name_.c_str());
    return *name ? S_OK : E_OUTOFMEMORY;
}

HRESULT VBuffer::Open(BSTR name) {
    if (!name || !*name) return E_INVALIDARG;
    std::lock_guard lock(mu_);
    if (mapping_) return E_UNEXPECTED;
    HANDLE h = OpenFileMappingW(FILE_MAP_READ | FILE_MAP_WRITE, FALSE, name);
    if (!h) return last_error_or(E_FAIL);
    if (const HRESULT hr = caller_may_use(h, name); FAILED(hr)) {
        CloseHandle(h);
        return hr;
    }
    // A section that does not start with a buffer's record is not a buffer;
    // one whose file cannot be mapped (cut short, or not the section's own
    // file) is refused as the system refuses it.
    Prefix prefix{};
    void* p = MapViewOfFile(h, FILE_MAP_READ, 0, 0, sizeof(Prefix));
    if (!p) {
        const HRESULT hr = last_error_or(E_FAIL);
        CloseHandle(h);
        return hr;
    }
    memcpy(&prefix, p, sizeof prefix);
    const bool lost = platform::IsSectionViewLost(p);
    UnmapViewOfFile(p);
    if (lost) {
        CloseHandle(h);
        return HRESULT_FROM_WIN32(ERROR_FILE_INVALID);
    }
    if (prefix.magic != kPrefixMagic || prefix.size == 0 || prefix.size > uint64_t(INT64_MAX) - kPrefixBytes) {
        CloseHandle(h);
        return HRESULT_FROM_WIN32(ERROR_INVALID_DATA);
    }
    mapping_ = h;
    name_ = name;
    size_ = prefix.size;
    opened_ = true;
    return S_OK;
}

HRESULT VBuffer::Create(LONGLONG size, BSTR name) {
    if (size <= 0 || uint64_t(size) > uint64_t(INT64_MAX) - kPrefixBytes) return E_INVALIDARG;
    // A buffer made while serving a call is opened by that client (see
    // Security): it neither takes a spare section nor becomes one.
    if (platform::RpcGetCallerProcessId() != 0) return make_section(size, name, uint64_t(size));
    std::wstring asked = name ? name : L"";
    if (asked.empty()) asked = L" ";  // a key of its own, never empty
    const std::string root = platform::machine_root();
    const uint32_t owner = current_owner();
    if (take_spare_section(size, asked, root, owner)) return S_OK;
    const uint64_t room = std::max(uint64_t(size), spare_room_for(uint64_t(size)));
    HRESULT hr = make_section(size, name, room);
    if (FAILED(hr) && hr != E_UNEXPECTED && room > uint64_t(size)) hr = make_section(size, name, uint64_t(size));
    if (FAILED(hr)) return hr;
    std::lock_guard lock(mu_);
    spare_ = true;
    reuse_as_ = std::move(asked);
    root_ = root;
    owner_ = owner;
    used_ = uint64_t(size);
    note_spare_made(used_);
    return hr;
}

bool VBuffer::take_spare_section(LONGLONG size, const std::wstring& asked, const std::string& root, uint32_t owner) {
    std::lock_guard lock(mu_);
    if (mapping_) return false;
    auto spare = take_spare(uint64_t(size), asked, root, owner);
    if (!spare) return false;
    // What the section's last buffer left reads as zeros, as a new section's
    // bytes do, once it can be read; past the most it ever held, nothing was
    // written.
    stale_ = std::min(spare->used, uint64_t(size));
    const Prefix prefix{kPrefixMagic, uint64_t(size)};
    memcpy(spare->section, &prefix, sizeof prefix);
    // Pages it never had come in at the maker's whole Map, as a new section's do.
    created_ = uint64_t(size) > spare->used;
    mapping_ = spare->mapping;
    section_ = spare->section;
    name_ = std::move(spare->name);
    size_ = uint64_t(size);
    room_ = spare->room;
    used_ = std::max(spare->used, uint64_t(size));
    spare_ = true;
    reuse_as_ = asked;
    root_ = root;
    owner_ = owner;
    return true;
}

HRESULT VBuffer::make_section(LONGLONG size, BSTR name, uint64_t room) {
    std::lock_guard lock(mu_);
    if (mapping_) return E_UNEXPECTED;
    std::wstring unique = unique_name(name);
    if (unique.empty()) return E_FAIL;
    const uint64_t total = kPrefixBytes + room;
    Security security;
    HANDLE h = CreateFileMappingW(INVALID_HANDLE_VALUE, security.get(), PAGE_READWRITE, DWORD(total >> 32),
                                  DWORD(total), unique.c_str());
    if (!h) return last_error_or(E_OUTOFMEMORY);
    if (GetLastError() == ERROR_ALREADY_EXISTS) {
        CloseHandle(h);
        return HRESULT_FROM_WIN32(ERROR_ALREADY_EXISTS);
    }
    // The whole section is mapped now, as the first Map would, and stays:
    // the record goes in through that view, which saves a view of its own.
    const bool whole = total <= SIZE_MAX;
    void* p = MapViewOfFile(h, FILE_MAP_READ | FILE_MAP_WRITE, 0, 0, whole ? SIZE_T(total) : sizeof(Prefix));
    if (!p) {
        HRESULT hr = last_error_or(E_OUTOFMEMORY);
        CloseHandle(h);
        return hr;
    }
    Prefix prefix{kPrefixMagic, uint64_t(size)};
    memcpy(p, &prefix, sizeof prefix);
    if (whole)
        section_ = static_cast<BYTE*>(p);
    else
        UnmapViewOfFile(p);
    created_ = true;
    mapping_ = h;
    name_ = std::move(unique);
    size_ = uint64_t(size);
    room_ = room;
    open_to_all_ = security.get() != nullptr;
    if (open_to_all_) {
        std::lock_guard lock(g_made_for_mu);
        try {
            made_for()[name_] = MadeFor{platform::RpcGetCallerProcessId(), platform::RpcGetCallerUserId()};
        } catch (...) {
            return E_OUTOFMEMORY;  // the destructor lets the section go
        }
    }
    return S_OK;
}

HRESULT VBuffer::CreateReusable(LONGLONG size, BSTR name) {
    if (size <= 0 || uint64_t(size) > uint64_t(INT64_MAX) - kPrefixBytes) return E_INVALIDARG;
    std::wstring asked = name ? name : L"";
    if (asked.empty()) asked = L" ";  // a key of its own, never empty (empty: not reusable)
    // A buffer made while serving a call is opened to every account (see
    // Security): it neither takes a private section back nor is kept.
    if (platform::RpcGetCallerProcessId() == 0) {
        std::lock_guard lock(mu_);
        if (mapping_) return E_UNEXPECTED;
        root_ = platform::machine_root();
        owner_ = current_owner();
        if (auto kept = take_section(uint64_t(size), asked, root_, owner_)) {
            mapping_ = kept->mapping;
            section_ = kept->section;
            name_ = std::move(kept->name);
            size_ = kept->size;
            reuse_as_ = std::move(asked);
            return S_OK;
        }
    }
    HRESULT hr = make_section(size, name, uint64_t(size));
    if (FAILED(hr)) return hr;
    std::lock_guard lock(mu_);
    if (!open_to_all_) {
        if (root_.empty()) root_ = platform::machine_root();
        owner_ = current_owner();
        reuse_as_ = std::move(asked);
        note_section_made(kPrefixBytes + size_);
    }
    return hr;
}

HRESULT VBuffer::Map(LONGLONG offset, LONGLONG size, BYTE** address) {
    if (!address) return E_POINTER;
    *address = nullptr;
    std::lock_guard lock(mu_);
    if (!mapping_) return E_UNEXPECTED;
    // Only the whole view asked for, or none.
    if (!holds(offset, size)) return E_INVALIDARG;
    if (!section_) {
        if (kPrefixBytes + size_ > SIZE_MAX) return E_OUTOFMEMORY;
        section_ = static_cast<BYTE*>(
            MapViewOfFile(mapping_, FILE_MAP_READ | FILE_MAP_WRITE, 0, 0, SIZE_T(kPrefixBytes + size_)));
        if (!section_) return last_error_or(E_OUTOFMEMORY);
    }
    // Its maker cut the section short: nothing of it is there any more.
    if (platform::IsSectionViewLost(section_)) return HRESULT_FROM_WIN32(ERROR_FILE_INVALID);
    // A buffer opened by name is another process's pool or metadata, which
    // this one fills: for a large view its pages come in one call rather
    // than one fault each, and stay present while it is among the ones used
    // last. A small view (a pool's header, a page's metadata text) faults in
    // the few pages it touches.
    if (opened_ && uint64_t(size) >= kPopulateFrom && note_opened_use(section_, kPrefixBytes + size_))
        populate(section_, SIZE_T(kPrefixBytes + size_));
    clear_stale();
    BYTE* p = section_ + kPrefixBytes + offset;
    // Its maker asking for all of a new section at once is about to fill
    // it (a growing output block takes the bytes of the last one): the
    // pages come in one call rather than one fault each.
    if (created_ && offset == 0 && uint64_t(size) == size_ && views_.empty()) {
        created_ = false;
        populate(p, size_t(size));
    }
    try {
        views_.emplace(reinterpret_cast<uintptr_t>(p), uint64_t(size));
    } catch (...) {
        return E_OUTOFMEMORY;
    }
    *address = p;
    return S_OK;
}

HRESULT VBuffer::MapCopy(LONGLONG offset, LONGLONG size, BYTE** address) {
    if (!address) return E_POINTER;
    *address = nullptr;
    {
        std::lock_guard lock(mu_);
        if (!mapping_) return E_UNEXPECTED;
        if (opened_) {
            if (!holds(offset, size)) return E_INVALIDARG;
            if (uint64_t(size) > SIZE_MAX) return E_OUTOFMEMORY;
            CopiedView copy{uint64_t(offset), uint64_t(size)};
            copy.bytes = g_copy_memory.take(size_t(size), &copy.room);
            if (!copy.bytes) return E_OUTOFMEMORY;
            // The range's own bytes first: what the caller does not write
            // goes back as it was, never as what the memory held before.
            if (!platform::ReadSectionBytes(mapping_, kPrefixBytes + copy.offset, copy.bytes, size_t(size))) {
                const HRESULT hr = last_error_or(E_FAIL);
                g_copy_memory.give(copy.bytes, copy.room);
                return hr;
            }
            try {
                copies_.emplace(reinterpret_cast<uintptr_t>(copy.bytes), copy);
            } catch (...) {
                g_copy_memory.give(copy.bytes, copy.room);
                return E_OUTOFMEMORY;
            }
            *address = copy.bytes;
            return S_OK;
        }
    }
    return Map(offset, size, address);
}

bool VBuffer::holds(LONGLONG offset, LONGLONG size) const {
    return offset >= 0 && size > 0 && uint64_t(offset) <= size_ && uint64_t(size) <= size_ - uint64_t(offset);
}

bool VBuffer::write_back(CopiedView& copy) {
    const bool ok =
        platform::WriteSectionBytes(mapping_, kPrefixBytes + copy.offset, copy.bytes, size_t(copy.size)) != FALSE;
    g_copy_memory.give(copy.bytes, copy.room);
    copy.bytes = nullptr;
    return ok;
}

void VBuffer::clear_stale() {
    if (stale_ == 0 || !section_) return;
    memset(section_ + kPrefixBytes, 0, size_t(stale_));
    stale_ = 0;
}

std::multimap<uintptr_t, uint64_t>::iterator VBuffer::find_view(const BYTE* p) {
    const uintptr_t at = reinterpret_cast<uintptr_t>(p);
    // Views may overlap: the one that starts at p, else the nearest that holds it.
    auto exact = views_.find(at);
    if (exact != views_.end()) return exact;
    for (auto it = views_.upper_bound(at); it != views_.begin();) {
        --it;
        if (at < it->first + it->second) return it;
    }
    return views_.end();
}

HRESULT VBuffer::Unmap(BYTE* address) {
    if (!address) return E_POINTER;
    std::lock_guard lock(mu_);
    auto copied = copies_.find(reinterpret_cast<uintptr_t>(address));
    if (copied != copies_.end()) {
        CopiedView copy = copied->second;
        copies_.erase(copied);
        // Not written: the caller must not take the range as filled.
        return write_back(copy) ? S_OK : last_error_or(E_FAIL);
    }
    auto it = find_view(address);
    if (it == views_.end()) return E_INVALIDARG;
    views_.erase(it);
    // What was written went nowhere, what was read was not the buffer's.
    if (section_ && platform::IsSectionViewLost(section_)) return HRESULT_FROM_WIN32(ERROR_FILE_INVALID);
    return S_OK;
}

HRESULT VBuffer::get_Size(LONGLONG* size) {
    if (!size) return E_POINTER;
    *size = 0;
    std::lock_guard lock(mu_);
    if (!mapping_) return E_UNEXPECTED;
    *size = LONGLONG(size_);
    return S_OK;
}

HRESULT VBuffer::GetMappedSize(BYTE* address, LONGLONG* size) {
    if (!address || !size) return E_POINTER;
    *size = 0;
    std::lock_guard lock(mu_);
    auto copied = copies_.find(reinterpret_cast<uintptr_t>(address));
    if (copied != copies_.end()) {
        *size = LONGLONG(copied->second.size);
        return S_OK;
    }
    auto it = find_view(address);
    if (it == views_.end()) return E_INVALIDARG;
    *size = LONGLONG(it->second);
    return S_OK;
}

}  // namespace kirnraster
