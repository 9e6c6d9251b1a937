// The raster band: a window (Offset, BufferSize) onto a named buffer, its own
// or another object's, which it holds (and so keeps alive) while it has it.
#include "background.h"
#include "classes.h"
#include "descriptor.h"

namespace kirnraster {
namespace {

// Gives clients a movable window onto a shared buffer, together with the raster's format fields
// and a background copy. Allocate creates a buffer or putref_VBuffer takes one in, the Offset and
// BufferSize properties place the window, and Map or get_Data turn it into addresses by asking the
// buffer. Map hands out views the caller returns through Unmap, while get_Data keeps a single view
// that the band itself unmaps. Buffer, window, byte counts and that view share one mutex; the
// format fields and the background are kept outside it.
class RasterBand final
    : public platform::ComObject<RasterBand, platform::WithoutTypeInfo<IKirnRasterBand>,
                                 DescriptorMethods<platform::WithoutTypeInfo<IKirnRasterDescriptor>>> {
public:
    // No lock is taken here. The body runs before the members are destroyed, so buffer_ is still
    // held when the view goes back to it.
    ~RasterBand() { release_data(); }

    HRESULT STDMETHODCALLTYPE SetFormat(LONG reserved, LONG width, LONG bits_per_pixel, LONG bytes_per_line,
                                        LONG pixels, LONG line_order, LONG bit_order, LONG pixel_gender,
                                        LONG pixel_order, LONG x_resolution, LONG y_resolution) override {
        // Checked before the first put, so a refused call leaves the format as it was.
        if (reserved != 0) return E_INVALIDARG;
        fields_.put(kWidth, width);
        fields_.put(kBitsPerPixel, bits_per_pixel);
        fields_.put(kBytesPerLine, bytes_per_line);
        fields_.put(kPixels, pixels);
        fields_.put(kLineOrder, line_order);
        fields_.put(kBitOrder, bit_order);
        fields_.put(kPixelGender, pixel_gender);
        fields_.put(kPixelOrder, pixel_order);
        fields_.put(kXResolution, x_resolution);
        fields_.put(kYResolution, y_resolution);
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE SetBackgroundData(BYTE* data, LONG size) override { return background_.set(data, size); }

    // Offsets count from the band's Offset; a view must lie inside BufferSize.
    HRESULT STDMETHODCALLTYPE Map(LONGLONG offset, LONGLONG size, BYTE** address) override {
        if (!address) return E_POINTER;
        *address = nullptr;
        std::lock_guard lock(mu_);
        if (!buffer_) return E_UNEXPECTED;
        // Subtracting instead of adding offset and size keeps the test from overflowing. With
        // BufferSize 100, offset 60 and size 40 pass, while size 41 exceeds the remaining 40. An
        // offset of 100 leaves 0, which no positive size fits.
        if (offset < 0 || size <= 0 || offset > buffer_size_ || size > buffer_size_ - offset) return E_INVALIDARG;
        // The window's own start is unchecked until here; this keeps the sum passed on below from
        // overflowing.
        if (offset_ < 0 || offset_ > INT64_MAX - offset) return E_INVALIDARG;
        return buffer_->Map(offset_ + offset, size, address);
    }
    HRESULT STDMETHODCALLTYPE Unmap(BYTE* address) override {
        std::lock_guard lock(mu_);
        if (!buffer_) return E_UNEXPECTED;
        // The address goes to the buffer held now, so views from Map have to be returned before
        // Allocate, Free or putref_VBuffer changes it.
        return buffer_->Unmap(address);
    }

    HRESULT STDMETHODCALLTYPE Allocate(LONGLONG size) override {
        if (size <= 0) return E_INVALIDARG;
        platform::ComPtr<IKirnVBuffer> buffer;
        // Made before the lock and before the old buffer is let go, so a failure leaves the band
        // unchanged.
        HRESULT hr = new_buffer(size, L"KirnRasterBand", &buffer);
        if (FAILED(hr)) return hr;
        std::lock_guard lock(mu_);
        // Must come before buffer_ changes, because the view has to be unmapped by the buffer that
        // mapped it.
        release_data();
        buffer_ = std::move(buffer);
        offset_ = 0;
        buffer_size_ = size;
        bytes_written_ = 0;  // the new buffer holds nothing yet
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE Free() override {
        std::lock_guard lock(mu_);
        release_data();
        buffer_ = nullptr;
        offset_ = buffer_size_ = bytes_written_ = 0;
        return S_OK;
    }

    HRESULT STDMETHODCALLTYPE get_VBuffer(IKirnVBuffer** buffer) override {
        std::lock_guard lock(mu_);
        return buffer_.CopyTo(buffer);
    }
    // Offset and BufferSize stay as they were set: the caller places the
    // window.
    HRESULT STDMETHODCALLTYPE putref_VBuffer(IKirnVBuffer* buffer) override {
        std::lock_guard lock(mu_);
        // Same order as in Allocate: the old buffer takes its view back first. A null buffer then
        // simply detaches the band.
        release_data();
        buffer_ = buffer;
        return S_OK;
    }

    HRESULT STDMETHODCALLTYPE get_BytesToRead(LONGLONG* bytes) override { return get(bytes_to_read_, bytes); }
    HRESULT STDMETHODCALLTYPE put_BytesToRead(LONGLONG bytes) override { return put(bytes_to_read_, bytes); }
    HRESULT STDMETHODCALLTYPE get_BytesWritten(LONGLONG* bytes) override { return get(bytes_written_, bytes); }
    HRESULT STDMETHODCALLTYPE put_BytesWritten(LONGLONG bytes) override { return put(bytes_written_, bytes); }
    HRESULT STDMETHODCALLTYPE get_BufferSize(LONGLONG* bytes) override { return get(buffer_size_, bytes); }
    HRESULT STDMETHODCALLTYPE put_BufferSize(LONGLONG bytes) override { return put(buffer_size_, bytes); }
    HRESULT STDMETHODCALLTYPE get_BackgroundData(BYTE** data) override { return background_.data(data); }
    HRESULT STDMETHODCALLTYPE get_BackgroundSize(LONG* size) override { return background_.size(size); }
    HRESULT STDMETHODCALLTYPE get_Offset(LONGLONG* offset) override { return get(offset_, offset); }
    HRESULT STDMETHODCALLTYPE put_Offset(LONGLONG offset) override { return put(offset_, offset); }

    // The window mapped whole, kept until ReleaseData or until the window
    // moves; null without a buffer or with an empty window.
    HRESULT STDMETHODCALLTYPE get_Data(BYTE** data) override {
        if (!data) return E_POINTER;
        *data = nullptr;
        std::lock_guard lock(mu_);
        if (!buffer_ || buffer_size_ <= 0) return S_OK;
        // Moving the window does not unmap anything; the change is noticed here. After a view of
        // offset 0 and size 4096, setting Offset to 4096 makes this test fail, so the next call
        // drops the old view and maps bytes 4096 to 8191.
        if (data_ && data_offset_ == offset_ && data_size_ == buffer_size_) {
            *data = data_;
            return S_OK;
        }
        release_data();
        if (offset_ < 0) return E_INVALIDARG;
        HRESULT hr = buffer_->Map(offset_, buffer_size_, &data_);
        if (FAILED(hr)) return hr;
        data_offset_ = offset_;
        data_size_ = buffer_size_;
        *data = data_;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE ReleaseData() override {
        std::lock_guard lock(mu_);
        release_data();
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE _Reserved1() override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE _Reserved2() override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE _Reserved3() override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE _Reserved4() override { return E_NOTIMPL; }

protected:
    HRESULT get_field(Field field, LONG* value) override { return fields_.get(field, value); }
    HRESULT put_field(Field field, LONG value) override { return fields_.put(field, value); }
    HRESULT put_fields(const FieldValues& values) override { return fields_.put_all(values); }

private:
    // The field comes by reference so that it is read under the lock, not when the caller names
    // it.
    HRESULT get(const LONGLONG& field, LONGLONG* value) {
        if (!value) return E_POINTER;
        std::lock_guard lock(mu_);
        *value = field;
        return S_OK;
    }
    // Any value is stored, even a negative one; Map and get_Data judge the window when they use
    // it.
    HRESULT put(LONGLONG& field, LONGLONG value) {
        std::lock_guard lock(mu_);
        field = value;
        return S_OK;
    }
    // Apart from the destructor, callers already hold mu_, which is not recursive, so locking here
    // would deadlock. Repeated calls are harmless because data_ is cleared.
    void release_data() {
        if (data_) buffer_->Unmap(data_);
        data_ = nullptr;
    }

    std::mutex mu_;
    platform::ComPtr<IKirnVBuffer> buffer_;
    LONGLONG offset_ = 0;
    LONGLONG buffer_size_ = 0;
    LONGLONG bytes_to_read_ = 0;
    LONGLONG bytes_written_ = 0;
    BYTE* data_ = nullptr;  // the view Data gave, of buffer_
    // The window data_ was mapped for, meaningful only while data_ is not null.
    LONGLONG data_offset_ = 0;
    LONGLONG data_size_ = 0;
    LocalFields fields_;
    // Has its own mutex, so copying in a large background does not hold up Map or get_Data.
    BackgroundCopy background_;
};

}  // namespace

HRESULT create_band(REFIID riid, void** ppv) { return create_object<RasterBand>(riid, ppv); }

}  // namespace kirnraster
