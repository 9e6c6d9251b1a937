// The raster block pool: equal blocks carved out of one named buffer, with a
// cursor of its own. Everything another process's pool must see (layout,
// bytes filled, block descriptors, the level reached) lives in the buffer;
// the cursor, the background rasters and MetaData stay with the object.
#include <algorithm>
#include <atomic>
#include <cstring>
#include <map>
#include <mutex>
#include <utility>

#include <platform/rpc.h>

#include "background.h"
#include "classes.h"
#include "descriptor.h"
#include "pool_layout.h"
#include "vbuffer.h"

namespace kirnraster {
namespace {

// Blocks of another process's pool from this size on are filled in a copy.
constexpr uint64_t kCopiedBlockFrom = 256 * 1024;

// What one pool may take, and what the pools made while serving other
// processes' calls may take together, per calling process and in all: a
// caller names the sizes, and each block costs a record that is cleared at
// once. The largest pool a real job asks for (colour at 600 dpi across the
// widest sheet, in blocks of the adapter's largest read) is five blocks of
// 512 KiB; these bounds leave every real job a hundredfold and more.
constexpr uint64_t kMaxBlockSize = 64ull << 20;
constexpr uint64_t kMaxBlocks = 16384;
constexpr uint64_t kMaxPoolBytes = 256ull << 20;
constexpr uint64_t kMaxCallerBytes = 512ull << 20;
constexpr uint64_t kMaxServedBytes = 1ull << 30;

// The bytes of the live pools made for each calling process, and their sum.
class ServedPools {
public:
    // Counts bytes for the caller, unless that would pass a bound.
    bool charge(DWORD caller, uint64_t bytes) {
        std::lock_guard lock(mu_);
        uint64_t& mine = by_caller_[caller];
        if (mine + bytes > kMaxCallerBytes || total_ + bytes > kMaxServedBytes) {
            if (mine == 0) by_caller_.erase(caller);
            return false;
        }
        mine += bytes;
        total_ += bytes;
        return true;
    }
    void release(DWORD caller, uint64_t bytes) {
        std::lock_guard lock(mu_);
        auto it = by_caller_.find(caller);
        if (it == by_caller_.end()) return;
        it->second -= std::min(it->second, bytes);
        total_ -= std::min(total_, bytes);
        if (it->second == 0) by_caller_.erase(it);
    }

private:
    std::mutex mu_;
    std::map<DWORD, uint64_t> by_caller_;
    uint64_t total_ = 0;
};
// Kept to the process's end, and freed when the library is unloaded (see
// free_made_for).
std::mutex g_served_pools_mu;
ServedPools* g_served_pools;  // under g_served_pools_mu
ServedPools& served_pools() {
    std::lock_guard lock(g_served_pools_mu);
    if (!g_served_pools) g_served_pools = new ServedPools;
    return *g_served_pools;
}

// The pool and its descriptor both have a SessionBoundary; this gives the
// pool's its own names.
class BlocksFacet : public platform::WithoutTypeInfo<IKirnRasterBlocks> {
public:
    HRESULT STDMETHODCALLTYPE get_SessionBoundary(LONG* level) override { return get_pool_boundary(level); }
    HRESULT STDMETHODCALLTYPE put_SessionBoundary(LONG level) override { return put_pool_boundary(level); }

protected:
    virtual HRESULT get_pool_boundary(LONG* level) = 0;
    virtual HRESULT put_pool_boundary(LONG level) = 0;
};

}  // namespace

void free_served_pools() {
    std::lock_guard lock(g_served_pools_mu);
    delete std::exchange(g_served_pools, nullptr);
}

}  // namespace kirnraster

template <>
struct platform::InterfaceTraits<kirnraster::BlocksFacet> : platform::InterfaceTraits<IKirnRasterBlocks> {};

namespace kirnraster {
namespace {

template <class T>
T load(T& shared) {
    return std::atomic_ref<T>(shared).load(std::memory_order_relaxed);
}
template <class T>
void store(T& shared, T value) {
    std::atomic_ref<T>(shared).store(value, std::memory_order_relaxed);
}

class RasterBlocks final
    : public platform::ComObject<RasterBlocks, BlocksFacet,
                                 DescriptorMethods<platform::WithoutTypeInfo<IKirnRasterDescriptor>>> {
public:
    ~RasterBlocks() { detach(); }

    HRESULT STDMETHODCALLTYPE Allocate(LONGLONG block_size, LONG block_count) override {
        if (block_size <= 0 || block_count < 0) return E_INVALIDARG;
        auto total = pool_bytes(uint64_t(block_size), uint64_t(block_count));
        if (!total) return E_INVALIDARG;
        if (uint64_t(block_size) > kMaxBlockSize || uint64_t(block_count) > kMaxBlocks || *total > kMaxPoolBytes)
            return E_OUTOFMEMORY;
        // A pool made for another process counts against that caller until
        // it goes.
        const DWORD caller = platform::RpcGetCallerProcessId();
        if (caller != 0 && !served_pools().charge(caller, *total)) return E_OUTOFMEMORY;
        Charge charge{caller, caller ? *total : 0};
        platform::ComPtr<IKirnVBuffer> buffer;
        HRESULT hr = new_buffer(LONGLONG(*total), L"KirnRasterBlocks", &buffer, true);
        if (FAILED(hr)) return hr;
        // The buffer may be an earlier pool's: its header and records start
        // as a new section's would, all zero; what the blocks held before is
        // never read, as nothing is read past a block's bytes filled.
        const uint64_t records = blocks_offset(uint64_t(block_count));
        BYTE* p = nullptr;
        hr = buffer->Map(0, LONGLONG(records), &p);
        if (FAILED(hr)) return hr;
        memset(p, 0, records);
        PoolHeader header{};
        header.magic = kPoolMagic;
        header.block_size = uint64_t(block_size);
        header.blocks_offset = blocks_offset(uint64_t(block_count));
        header.block_count = uint32_t(block_count);
        memcpy(p, &header, sizeof header);
        if (FAILED(hr = buffer->Unmap(p))) return hr;
        if (FAILED(hr = putref_VBuffer(buffer.Get()))) return hr;
        std::lock_guard lock(mu_);
        charged_ = std::exchange(charge, Charge{});
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE _Reserved1() override { return E_NOTIMPL; }

    HRESULT STDMETHODCALLTYPE MoveFirst() override {
        std::lock_guard lock(mu_);
        if (count_ == 0) return S_FALSE;
        current_ = 0;
        return S_OK;
    }
    // Past the last block the cursor stays where it is.
    HRESULT STDMETHODCALLTYPE MoveNext() override {
        std::lock_guard lock(mu_);
        if (current_ + 1 >= count_) return S_FALSE;
        ++current_;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE Seek(LONG index) override {
        std::lock_guard lock(mu_);
        if (index < 0 || uint32_t(index) >= count_) return E_INVALIDARG;
        current_ = uint32_t(index);
        return S_OK;
    }

    HRESULT STDMETHODCALLTYPE MapBlock(LONGLONG offset, LONGLONG size, BYTE** address) override {
        if (!address) return E_POINTER;
        *address = nullptr;
        std::lock_guard lock(mu_);
        if (!has_current()) return E_UNEXPECTED;
        if (offset < 0 || size <= 0 || uint64_t(offset) > block_size_ ||
            uint64_t(size) > block_size_ - uint64_t(offset))
            return E_INVALIDARG;
        const LONGLONG at = LONGLONG(current_offset() + uint64_t(offset));
        // A block is mapped to be filled: a large one of another process's
        // pool is filled in a copy (see VBuffer::MapCopy), whose system calls
        // cost less than mapping its pages in again; a small one's pages
        // stay present from pool to pool.
        if (auto* own = dynamic_cast<VBuffer*>(buffer_.Get()); own && uint64_t(size) >= kCopiedBlockFrom)
            return own->MapCopy(at, size, address);
        return buffer_->Map(at, size, address);
    }
    HRESULT STDMETHODCALLTYPE UnmapBlock(BYTE* address) override {
        std::lock_guard lock(mu_);
        if (!buffer_) return E_UNEXPECTED;
        return buffer_->Unmap(address);
    }

    HRESULT STDMETHODCALLTYPE get_VBuffer(IKirnVBuffer** buffer) override {
        std::lock_guard lock(mu_);
        return buffer_.CopyTo(buffer);
    }
    // A buffer without a pool's header gives a pool without blocks; one
    // whose header does not fit the buffer is refused, so that no block
    // reaches outside it.
    HRESULT STDMETHODCALLTYPE putref_VBuffer(IKirnVBuffer* given) override {
        platform::ComPtr<IKirnVBuffer> buffer(given);  // alive even when it is the one held now
        std::lock_guard lock(mu_);
        if (!buffer) {
            detach();
            return S_OK;
        }
        LONGLONG size = 0;
        HRESULT hr = buffer->get_Size(&size);
        if (FAILED(hr)) return hr;
        PoolHeader header{};
        if (uint64_t(size) >= sizeof(PoolHeader)) {
            BYTE* p = nullptr;
            hr = buffer->Map(0, sizeof(PoolHeader), &p);
            if (FAILED(hr)) return hr;
            memcpy(&header, p, sizeof header);
            if (FAILED(hr = buffer->Unmap(p))) return hr;
        }
        BYTE* view = nullptr;
        if (header.magic == kPoolMagic) {
            auto total = pool_bytes(header.block_size, header.block_count);
            if (!total || *total > uint64_t(size) || header.blocks_offset != blocks_offset(header.block_count))
                return E_INVALIDARG;
            hr = buffer->Map(0, LONGLONG(sizeof(PoolHeader) + header.block_count * sizeof(BlockRecord)), &view);
            if (FAILED(hr)) return hr;
        } else {
            header = PoolHeader{};
        }
        detach();
        buffer_ = std::move(buffer);
        view_ = view;
        block_size_ = header.block_size;
        count_ = header.block_count;
        blocks_offset_ = header.blocks_offset;
        current_ = 0;
        return S_OK;
    }

    HRESULT STDMETHODCALLTYPE get_BlockSize(LONGLONG* size) override {
        if (!size) return E_POINTER;
        std::lock_guard lock(mu_);
        *size = LONGLONG(block_size_);
        return view_ ? S_OK : E_UNEXPECTED;
    }
    HRESULT STDMETHODCALLTYPE get_BytesFilled(LONGLONG* bytes) override {
        if (!bytes) return E_POINTER;
        *bytes = 0;
        std::lock_guard lock(mu_);
        if (!has_current()) return E_UNEXPECTED;
        *bytes = LONGLONG(load(record()->bytes_filled));
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE put_BytesFilled(LONGLONG bytes) override {
        std::lock_guard lock(mu_);
        if (!has_current()) return E_UNEXPECTED;
        if (bytes < 0 || uint64_t(bytes) > block_size_) return E_INVALIDARG;
        store(record()->bytes_filled, uint64_t(bytes));
        return S_OK;
    }

    HRESULT STDMETHODCALLTYPE get_FrontBackgroundData(BYTE** data) override { return front_.data(data); }
    HRESULT STDMETHODCALLTYPE get_FrontBackgroundSize(LONG* size) override { return front_.size(size); }
    HRESULT STDMETHODCALLTYPE SetFrontBackgroundData(BYTE* data, LONG size) override { return front_.set(data, size); }
    HRESULT STDMETHODCALLTYPE get_BackBackgroundData(BYTE** data) override { return back_.data(data); }
    HRESULT STDMETHODCALLTYPE get_BackBackgroundSize(LONG* size) override { return back_.size(size); }
    HRESULT STDMETHODCALLTYPE SetBackBackgroundData(BYTE* data, LONG size) override { return back_.set(data, size); }

    HRESULT STDMETHODCALLTYPE get_BlockOffset(LONGLONG* offset) override {
        if (!offset) return E_POINTER;
        *offset = 0;
        std::lock_guard lock(mu_);
        if (!has_current()) return E_UNEXPECTED;
        *offset = LONGLONG(current_offset());
        return S_OK;
    }

protected:
    HRESULT get_pool_boundary(LONG* level) override {
        if (!level) return E_POINTER;
        *level = 0;
        std::lock_guard lock(mu_);
        if (!view_) return E_UNEXPECTED;
        *level = load(header()->session_boundary);
        return S_OK;
    }
    HRESULT put_pool_boundary(LONG level) override {
        std::lock_guard lock(mu_);
        if (!view_) return E_UNEXPECTED;
        store(header()->session_boundary, int32_t(level));
        return S_OK;
    }

    // The descriptor of the current block.
    HRESULT get_field(Field field, LONG* value) override {
        std::lock_guard lock(mu_);
        if (!has_current()) return E_UNEXPECTED;
        *value = load(record()->fields[field]);
        return S_OK;
    }
    HRESULT put_field(Field field, LONG value) override {
        std::lock_guard lock(mu_);
        if (!has_current()) return E_UNEXPECTED;
        store(record()->fields[field], int32_t(value));
        return S_OK;
    }
    HRESULT put_fields(const FieldValues& values) override {
        std::lock_guard lock(mu_);
        if (!has_current()) return E_UNEXPECTED;
        for (int f = 0; f < kFieldCount; ++f) store(record()->fields[f], int32_t(values[f]));
        return S_OK;
    }

private:
    static_assert(kFieldCount == kRecordFields);

    bool has_current() const { return view_ && current_ < count_; }
    uint64_t current_offset() const { return blocks_offset_ + uint64_t(current_) * block_size_; }
    PoolHeader* header() const { return reinterpret_cast<PoolHeader*>(view_); }
    BlockRecord* record() const {
        return reinterpret_cast<BlockRecord*>(view_ + sizeof(PoolHeader)) + current_;
    }

    // What a pool made for a caller counts against it (see ServedPools).
    struct Charge {
        DWORD caller = 0;
        uint64_t bytes = 0;
        Charge() = default;
        Charge(DWORD c, uint64_t b) : caller(c), bytes(b) {}
        Charge(Charge&& o) noexcept : caller(o.caller), bytes(std::exchange(o.bytes, 0)) {}
        Charge& operator=(Charge&& o) noexcept {
            if (this != &o) {
                release();
                caller = o.caller;
                bytes = std::exchange(o.bytes, 0);
            }
            return *this;
        }
        ~Charge() { release(); }
        void release() {
            if (bytes) served_pools().release(caller, std::exchange(bytes, 0));
        }
    };

    void detach() {
        charged_.release();
        if (view_) buffer_->Unmap(view_);
        view_ = nullptr;
        buffer_ = nullptr;
        block_size_ = blocks_offset_ = 0;
        count_ = current_ = 0;
    }

    std::mutex mu_;
    platform::ComPtr<IKirnVBuffer> buffer_;
    BYTE* view_ = nullptr;  // the header and block records, while the buffer holds a pool
    uint64_t block_size_ = 0;
    uint64_t blocks_offset_ = 0;
    uint32_t count_ = 0;
    uint32_t current_ = 0;
    BackgroundCopy front_, back_;
    Charge charged_;
};

}  // namespace

HRESULT create_blocks(REFIID riid, void** ppv) { return create_object<RasterBlocks>(riid, ppv); }

}  // namespace kirnraster
