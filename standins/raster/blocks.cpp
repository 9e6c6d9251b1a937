// The raster block pool: equal blocks carved out of one named buffer, with a
// cursor of its own. Everything another process's pool must see (layout,
// bytes filled, block descriptors, the level reached) lives in the buffer;
// the cursor, the background rasters and MetaData stay with the object.
#include <atomic>
#include <cstring>

#include "background.h"
#include "classes.h"
#include "descriptor.h"
#include "pool_layout.h"
#include "vbuffer.h"

namespace kirnraster {
namespace {

// Blocks of another process's pool from this size on are filled in a copy.
constexpr uint64_t kCopiedBlockFrom = 256 * 1024;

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
        buffer->Unmap(p);
        return putref_VBuffer(buffer.Get());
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
            buffer->Unmap(p);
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

    void detach() {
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
};

}  // namespace

HRESULT create_blocks(REFIID riid, void** ppv) { return create_object<RasterBlocks>(riid, ppv); }

}  // namespace kirnraster
