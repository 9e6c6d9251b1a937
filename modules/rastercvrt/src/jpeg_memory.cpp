// The JPEG wrapper's memory: the caller's block functions (global memory
// unless the user installs its own) and the destination and source
// managers that write a stream into such a block and read one out of it,
// 256 KB at a time.
#include "jpeg_internal.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <list>
#include <mutex>

namespace {

// Moves JPEG bytes between a work buffer the library sees and the block behind *handle. The
// install functions fill a manager and point cinfo at its pub member; the callbacks cast that
// pointer back to the enclosing struct, so pub has to stay its first member. Callbacks fetch the
// process-wide function set anew when they touch a block, so a block has to be resized and freed
// under the set that allocated it. Failures leave through JPEGFail, which does not return, so
// state is put in order before it is called.
constexpr size_t kWorkBytes = 0x40000;

void* GlobalAllocate(size_t size) { return GlobalAlloc(GMEM_FIXED | GMEM_ZEROINIT, size); }
void* GlobalRelease(void* block) { return GlobalFree(block); }
size_t GlobalBlockSize(void* block) { return GlobalSize(block); }
// Global memory here has no reallocation in place: a new block takes the
// bytes that fit and the old one goes.
void* GlobalReallocate(void* block, size_t size) {
    // On failure the old block is untouched and still the caller's, so Append's handle stays
    // valid.
    void* fresh = GlobalAllocate(size);
    if (!fresh) return nullptr;
    if (void* old = GlobalLock(block)) {
        std::memcpy(GlobalLock(fresh), old, std::min(size, static_cast<size_t>(GlobalSize(block))));
        GlobalUnlock(fresh);
        GlobalUnlock(block);
    }
    GlobalFree(block);
    return fresh;
}

struct MemoryFunctions {
    JPEGAllocFn allocate;
    JPEGFreeFn free;
    JPEGReallocFn reallocate;
    JPEGSizeFn size;
    // Tells Lock and Unlock that a block is already a plain pointer; false only for the global
    // memory set.
    bool installed;
};

// Null selects kGlobalFunctions. The release store pairs with the acquire load in Functions, so a
// reader that sees the pointer also sees the filled-in set.
std::atomic<const MemoryFunctions*> g_functions{nullptr};
const MemoryFunctions kGlobalFunctions{GlobalAllocate, GlobalRelease, GlobalReallocate, GlobalBlockSize, false};

const MemoryFunctions& Functions() {
    const MemoryFunctions* f = g_functions.load(std::memory_order_acquire);
    return f ? *f : kGlobalFunctions;
}

BYTE* Lock(void* block) {
    if (!block) return nullptr;
    return static_cast<BYTE*>(Functions().installed ? block : GlobalLock(block));
}
void Unlock(void* block) {
    if (block && !Functions().installed) GlobalUnlock(block);
}

// ---- destination ----

// Appends count bytes of the work buffer to the block, which grows to hold
// exactly what it has.
void Append(JPEGDestination* dest, size_t count) {
    // A stream of exactly 262144 bytes is flushed whole by EmptyOutputBuffer, and TermDestination
    // then arrives here with 0.
    if (count == 0) return;
    const MemoryFunctions& f = Functions();
    // A 600000-byte stream makes the block 262144, then 524288, then 600000 bytes. The result is
    // held in a local first, so a failed resize does not lose the old block.
    void* block = *dest->handle ? f.reallocate(*dest->handle, dest->total + count) : f.allocate(count);
    if (!block) JPEGFail(dest->err, "Not enough free memory for operation");
    *dest->handle = block;
    BYTE* bytes = Lock(block);
    if (!bytes) {
        f.free(block);
        *dest->handle = nullptr;
        dest->total = 0;
        JPEGFail(dest->err, "Not enough free memory for operation");
    }
    std::memcpy(bytes + dest->total, dest->work, count);
    Unlock(block);
    dest->total += count;
}

void InitDestination(j_compress_ptr cinfo) {
    auto* dest = reinterpret_cast<JPEGDestination*>(cinfo->dest);
    // The image pool is emptied when an image finishes or aborts, so the buffer is taken again for
    // each one.
    dest->work = static_cast<JOCTET*>(
        (*cinfo->mem->alloc_small)(reinterpret_cast<j_common_ptr>(cinfo), JPOOL_IMAGE, kWorkBytes));
    // Append takes a non-null handle for a stream in progress, so a block left from before has to
    // go first. It must come from the current function set.
    if (*dest->handle) {
        Functions().free(*dest->handle);
        *dest->handle = nullptr;
    }
    dest->total = 0;
    dest->pub.next_output_byte = dest->work;
    dest->pub.free_in_buffer = kWorkBytes;
}

boolean EmptyOutputBuffer(j_compress_ptr cinfo) {
    auto* dest = reinterpret_cast<JPEGDestination*>(cinfo->dest);
    // The library expects the whole buffer to be written here, whatever free_in_buffer says at
    // this moment.
    Append(dest, kWorkBytes);
    dest->pub.next_output_byte = dest->work;
    dest->pub.free_in_buffer = kWorkBytes;
    return TRUE;
}

void TermDestination(j_compress_ptr cinfo) {
    auto* dest = reinterpret_cast<JPEGDestination*>(cinfo->dest);
    // Only the used part is written: with 186432 bytes still free, 262144 - 186432 = 75712 are
    // appended.
    Append(dest, kWorkBytes - dest->pub.free_in_buffer);
    dest->pub.next_output_byte = dest->work;
    dest->pub.free_in_buffer = kWorkBytes;
}

// ---- source ----

const JOCTET kEndOfImage[2] = {0xFF, JPEG_EOI};

void InitSource(j_decompress_ptr cinfo) { reinterpret_cast<JPEGSource*>(cinfo->src)->delivered = false; }

boolean FillInputBuffer(j_decompress_ptr cinfo) {
    auto* src = reinterpret_cast<JPEGSource*>(cinfo->src);
    void* block = *src->handle;
    // Handle and size are read again at each refill; position is an offset, so it still applies if
    // the block has moved.
    const size_t size = block ? Functions().size(block) : 0;
    // A missing or empty block is an error only until the first bytes are delivered; after that it
    // counts as the end of the data.
    if (size == 0 && !src->delivered) JPEGFail(src->err, "Memory read error");
    if (size == 0 || src->position >= size) {
        // Past the end of the data: an end-of-image marker, as often as asked.
        src->pub.next_input_byte = kEndOfImage;
        src->pub.bytes_in_buffer = 2;
        return TRUE;
    }
    const BYTE* bytes = Lock(block);
    if (!bytes) {
        src->position = 0;
        JPEGFail(src->err, "Memory read error");
    }
    // A 300000-byte block arrives as 262144 bytes, then 37856, then end markers.
    const size_t count = std::min(kWorkBytes, size - src->position);
    std::memcpy(src->work, bytes + src->position, count);
    Unlock(block);
    src->position += count;
    src->pub.next_input_byte = src->work;
    src->pub.bytes_in_buffer = count;
    src->delivered = true;
    return TRUE;
}

void SkipInputData(j_decompress_ptr cinfo, long count) {
    auto* src = reinterpret_cast<JPEGSource*>(cinfo->src);
    if (count <= 0) return;
    // Skipping 300000 with 100000 buffered leaves 200000, which a full refill covers with 62144 to
    // spare. Past the end each refill supplies 2 marker bytes, so the loop still finishes.
    while (count > static_cast<long>(src->pub.bytes_in_buffer)) {
        count -= static_cast<long>(src->pub.bytes_in_buffer);
        FillInputBuffer(cinfo);
    }
    src->pub.next_input_byte += count;
    src->pub.bytes_in_buffer -= static_cast<size_t>(count);
}

void TermSource(j_decompress_ptr) {}

}  // namespace

BOOL JPEGSetMemoryFunctions(JPEGAllocFn allocate, JPEGFreeFn free, JPEGReallocFn reallocate, JPEGSizeFn size) {
    if (!allocate || !free || !reallocate || !size) return FALSE;
    // Sets of functions are few (one per user) and each is kept for the
    // process, so that a context in use never sees its set freed; a set
    // installed again is found rather than added.
    static std::mutex lock;
    // A list keeps its elements in place as it grows, which g_functions relies on because it
    // points at one.
    static std::list<MemoryFunctions> sets;
    std::lock_guard<std::mutex> guard(lock);
    const MemoryFunctions wanted{allocate, free, reallocate, size, true};
    auto same = [&](const MemoryFunctions& f) {
        return f.allocate == allocate && f.free == free && f.reallocate == reallocate && f.size == size;
    };
    auto it = std::find_if(sets.begin(), sets.end(), same);
    if (it == sets.end()) it = sets.insert(sets.end(), wanted);
    g_functions.store(&*it, std::memory_order_release);
    return TRUE;
}

// Blocks are treated as global memory from here on, so those of an installed set should be freed
// beforehand.
void JPEGResetMemoryFunctions() { g_functions.store(nullptr, std::memory_order_release); }

void* JPEGFreeBlock(void* block) { return block ? Functions().free(block) : nullptr; }
size_t JPEGBlockSize(void* block) { return block ? Functions().size(block) : 0; }

void JPEGInstallDestination(JPEGCompressInfo* info, void** handle) {
    JPEGDestination& dest = info->destination;
    dest.pub.init_destination = InitDestination;
    dest.pub.empty_output_buffer = EmptyOutputBuffer;
    dest.pub.term_destination = TermDestination;
    dest.handle = handle;
    dest.total = 0;
    dest.err = &info->err;
    info->cinfo.dest = &dest.pub;
}

void JPEGInstallSource(JPEGDecompressInfo* info, void** handle) {
    JPEGSource& src = info->source;
    j_decompress_ptr cinfo = &info->cinfo;
    // Needs a created decompress object, since its memory manager supplies the buffer. The
    // permanent pool keeps it across images, so installing again reuses it.
    if (!src.work)
        src.work = static_cast<JOCTET*>(
            (*cinfo->mem->alloc_small)(reinterpret_cast<j_common_ptr>(cinfo), JPOOL_PERMANENT, kWorkBytes));
    src.pub.init_source = InitSource;
    src.pub.fill_input_buffer = FillInputBuffer;
    src.pub.skip_input_data = SkipInputData;
    src.pub.resync_to_restart = jpeg_resync_to_restart;
    src.pub.term_source = TermSource;
    // An empty buffer makes the library's first read call FillInputBuffer and drops anything left
    // from an earlier source.
    src.pub.bytes_in_buffer = 0;
    src.pub.next_input_byte = nullptr;
    src.handle = handle;
    src.position = 0;
    src.delivered = false;
    src.err = &info->err;
    cinfo->src = &src.pub;
}
