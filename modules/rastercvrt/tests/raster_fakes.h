// Stand-ins of the converter's neighbours for its tests: a raster band over
// heap buffers, and a precursor that hands out scripted bands.
#pragma once
#include "heap_vbuffer.h"

#include <KirnModule.h>
#include <KirnRaster.h>

#include <cstring>
#include <deque>
#include <string>
#include <vector>

// The descriptor properties in declaration order.
#define FAKE_DESCRIPTOR_PROPERTIES(X)                                                                        \
    X(Compression) X(Pixels) X(Interleave) X(Alignment) X(LineOrder) X(PixelOrder) X(PixelGender) X(BitOrder) \
    X(BytesPerLine) X(Page) X(Image) X(Side) X(LineOffset) X(NumberOfLines) X(Left) X(Top) X(Width) X(Length) \
    X(XResolution) X(YResolution) X(ErrorCode) X(SessionBoundary) X(BitsPerPixel) X(LinesPerSide) X(SideOrder)

// Two COM test doubles that work as a pair. A HeapBand keeps its descriptor properties in plain
// fields and its pixels in a HeapVBuffer, which it maps on the first get_Data and keeps mapped
// until ReleaseData. ScriptedPrecursor pops one ScriptedBand per Produce call and writes it into
// the band it is given through the band's own interfaces: first the buffer, then the bytes, then
// the byte count, format and descriptor. A test can then read the result back with Bytes. The
// cached view belongs to the current buffer, offset and size, so it has to be released before the
// buffer is exchanged.
class HeapBand final : public platform::ComObject<HeapBand, platform::WithoutTypeInfo<IKirnRasterBand>,
                                                  platform::WithoutTypeInfo<IKirnRasterDescriptor>> {
public:
    // The caller owns the reference that QueryInterface adds and has to release it.
    static HRESULT Make(IKirnRasterBand** out) {
        auto band = make();
        return band->QueryInterface(IID_IKirnRasterBand, reinterpret_cast<void**>(out));
    }

// Each name in the list becomes a public field with its getter and setter, so a test can set
// m_Width directly or go through put_Width. The getters do not check v.
#define FAKE_PROPERTY(Name)                                                   \
    LONG m_##Name = 0;                                                        \
    HRESULT STDMETHODCALLTYPE get_##Name(LONG* v) override {                  \
        *v = m_##Name;                                                        \
        return S_OK;                                                          \
    }                                                                         \
    HRESULT STDMETHODCALLTYPE put_##Name(LONG v) override {                   \
        m_##Name = v;                                                         \
        return S_OK;                                                          \
    }
    FAKE_DESCRIPTOR_PROPERTIES(FAKE_PROPERTY)
#undef FAKE_PROPERTY
    std::wstring m_meta;

    HRESULT STDMETHODCALLTYPE _Reserved1() override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE CopyFrom(IUnknown* source) override {
        platform::ComPtr<IKirnRasterDescriptor> d;
        // A null source and one without the descriptor interface get the same answer, before any
        // field has changed.
        if (!source || FAILED(source->QueryInterface(IID_IKirnRasterDescriptor, reinterpret_cast<void**>(d.ReleaseAndGetAddressOf()))))
            return E_INVALIDARG;
#define FAKE_COPY(Name) d->get_##Name(&m_##Name);
        // Copies the descriptor properties only. Buffer, offset, sizes, bytes written and
        // background stay those of this band.
        FAKE_DESCRIPTOR_PROPERTIES(FAKE_COPY)
#undef FAKE_COPY
        BSTR text = nullptr;
        d->get_MetaData(&text);
        m_meta = text ? text : L"";
        // The getter hands over a string that the caller owns. SysFreeString accepts null, so this
        // needs no test.
        SysFreeString(text);
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_MetaData(BSTR* v) override {
        *v = SysAllocString(m_meta.c_str());
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE put_MetaData(BSTR v) override {
        // A null BSTR is a valid empty string in COM, but a std::wstring cannot be assigned from a
        // null pointer.
        m_meta = v ? v : L"";
        return S_OK;
    }

    // IKirnRasterBand
    HRESULT STDMETHODCALLTYPE SetFormat(LONG, LONG width, LONG bpp, LONG bpl, LONG pixels, LONG lineOrder,
                                        LONG bitOrder, LONG gender, LONG pixelOrder, LONG xres, LONG yres) override {
        // Has to come before the first assignment, so that a scripted failure leaves no
        // half-changed format.
        if (FAILED(setFormatResult)) return setFormatResult;
        m_Width = width;
        m_BitsPerPixel = bpp;
        m_BytesPerLine = bpl;
        m_Pixels = pixels;
        m_LineOrder = lineOrder;
        m_BitOrder = bitOrder;
        m_PixelGender = gender;
        m_PixelOrder = pixelOrder;
        m_XResolution = xres;
        m_YResolution = yres;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE SetBackgroundData(BYTE* data, LONG size) override {
        // The bytes are copied, so the caller may free its own as soon as the call returns.
        m_background.assign(data, data + size);
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE Map(LONGLONG offset, LONGLONG size, BYTE** address) override {
        if (!m_buffer) return E_FAIL;
        // The offset counts from the start of the band, not of the buffer: with m_offset 100, a
        // request for 20 maps the buffer from 120.
        return m_buffer->Map(m_offset + offset, size, address);
    }
    HRESULT STDMETHODCALLTYPE Unmap(BYTE* address) override { return m_buffer ? m_buffer->Unmap(address) : E_FAIL; }
    HRESULT STDMETHODCALLTYPE Allocate(LONGLONG size) override {
        // Refused before Free, so a bad size leaves the present buffer in place.
        if (size <= 0) return E_INVALIDARG;
        Free();
        IKirnVBuffer* buffer = nullptr;
        HeapVBuffer::Make(&buffer);
        buffer->Create(size, nullptr);
        // Attach takes over the reference that Make returned; an assignment would add a second one
        // and leak the buffer.
        m_buffer.Attach(buffer);
        m_offset = 0;
        m_size = size;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE Free() override {
        // Unmapping goes through m_buffer, so it has to happen before the pointer is cleared.
        ReleaseData();
        m_buffer = nullptr;
        m_size = 0;
        m_offset = 0;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_VBuffer(IKirnVBuffer** buffer) override {
        *buffer = m_buffer.Get();
        // The caller gets a reference of its own, as COM getters do.
        if (*buffer) (*buffer)->AddRef();
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE putref_VBuffer(IKirnVBuffer* buffer) override {
        // The view was mapped from the old buffer and must go back to it. Offset and size are left
        // alone, so the caller sets them for the new buffer, as Produce does.
        ReleaseData();
        m_buffer = buffer;
        return S_OK;
    }
#define FAKE_LL(Name, member)                                         \
    HRESULT STDMETHODCALLTYPE get_##Name(LONGLONG* v) override {     \
        *v = member;                                                  \
        return S_OK;                                                  \
    }                                                                 \
    HRESULT STDMETHODCALLTYPE put_##Name(LONGLONG v) override {      \
        member = v;                                                   \
        return S_OK;                                                  \
    }
    // These setters only store the number: a new BufferSize allocates nothing, and a new offset or
    // size shows in get_Data only once the cached view has been released.
    FAKE_LL(BytesToRead, m_toRead)
    FAKE_LL(BytesWritten, m_written)
    FAKE_LL(BufferSize, m_size)
    FAKE_LL(Offset, m_offset)
#undef FAKE_LL
    HRESULT STDMETHODCALLTYPE get_BackgroundData(BYTE** data) override {
        *data = m_background.empty() ? nullptr : m_background.data();
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_BackgroundSize(LONG* size) override {
        *size = static_cast<LONG>(m_background.size());
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_Data(BYTE** data) override {
        *data = nullptr;
        // A band without data is no error: the caller gets S_OK with a null pointer and has to
        // test the pointer.
        if (!m_buffer || m_size <= 0) return S_OK;
        // Maps only when no view is held, so repeated calls return the same address and one
        // ReleaseData undoes them all.
        if (!m_view && FAILED(m_buffer->Map(m_offset, m_size, &m_view))) return E_FAIL;
        *data = m_view;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE _Reserved2() override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE _Reserved3() override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE _Reserved4() override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE ReleaseData() override {
        if (m_view && m_buffer) m_buffer->Unmap(m_view);
        m_view = nullptr;
        return S_OK;
    }
    // The destructor body runs before the members are destroyed, so m_buffer is still there to
    // take the view back.
    ~HeapBand() { ReleaseData(); }

    // Copies the first m_written bytes, not the whole buffer: 60 bytes written into a buffer of
    // 100 give 60. m_written must not exceed the mapped size, since nothing here checks it.
    // Without data the range is empty and so is the result.
    std::vector<BYTE> Bytes() {
        BYTE* data = nullptr;
        get_Data(&data);
        std::vector<BYTE> out(data, data + (data ? m_written : 0));
        ReleaseData();
        return out;
    }

    LONGLONG m_written = 0;
    // What SetFormat answers; a failure leaves the format as it was.
    HRESULT setFormatResult = S_OK;

private:
    platform::ComPtr<IKirnVBuffer> m_buffer;
    LONGLONG m_offset = 0, m_size = 0, m_toRead = 0;
    BYTE* m_view = nullptr;
    std::vector<BYTE> m_background;
};

// One band the precursor hands out.
struct ScriptedBand {
    std::vector<BYTE> bytes;
    LONG width = 0, bitsPerPixel = 8, bytesPerLine = 0, pixels = 2, boundary = 1, length = 0;
    LONG compression = 0, lineOrder = 0, pixelOrder = 0, gender = 0, bitOrder = 0;
    std::wstring metadata = L"<Result/>";
    // A failure code makes Produce return it before it touches the band.
    HRESULT hr = S_OK;
    // Points the band at a buffer of the precursor's own, as the collector
    // does, instead of writing into the band's buffer.
    bool ownBuffer = false;
};

// A precursor that writes each scripted band into the band it is asked to
// fill, giving it a buffer of its own when it has none that is big enough.
class ScriptedPrecursor final
    : public platform::ComObject<ScriptedPrecursor, platform::WithoutTypeInfo<IKirnModule>> {
public:
    // Used up from the front, one entry per call, including entries that only carry a failure.
    std::deque<ScriptedBand> script;
    // Counts every Produce call, also those that fail or find the script empty.
    int calls = 0;

    HRESULT STDMETHODCALLTYPE Control(LONG, BSTR, BSTR*, VARIANT*, VARIANT*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE Configure(LONG, IUnknown*, IUnknown*, IUnknown*, BSTR) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE Produce(IUnknown* data) override {
        ++calls;
        // Asking for more bands than were scripted is a failure, not an end-of-data answer.
        if (script.empty()) return E_FAIL;
        // A copy, because pop_front destroys the entry.
        ScriptedBand s = script.front();
        script.pop_front();
        if (FAILED(s.hr)) return s.hr;
        platform::ComPtr<IKirnRasterBand> band;
        platform::ComPtr<IKirnRasterDescriptor> desc;
        data->QueryInterface(IID_IKirnRasterBand, reinterpret_cast<void**>(band.ReleaseAndGetAddressOf()));
        data->QueryInterface(IID_IKirnRasterDescriptor, reinterpret_cast<void**>(desc.ReleaseAndGetAddressOf()));
        LONGLONG size = 0;
        band->get_BufferSize(&size);
        // putref_VBuffer leaves offset and size as they were, so both are set here to cover the
        // new buffer from its start. The band holds its own reference, so the buffer outlives the
        // local pointer.
        if (s.ownBuffer && !s.bytes.empty()) {
            platform::ComPtr<IKirnVBuffer> own;
            HeapVBuffer::Make(own.ReleaseAndGetAddressOf());
            own->Create(static_cast<LONGLONG>(s.bytes.size()), nullptr);
            band->putref_VBuffer(own.Get());
            band->put_Offset(0);
            band->put_BufferSize(static_cast<LONGLONG>(s.bytes.size()));
        } else if (size < static_cast<LONGLONG>(s.bytes.size()) && !s.bytes.empty()) {
            // Reached only when the buffer is too small: 60 bytes go into an existing buffer of
            // 100, while 120 bytes need a new one.
            band->Allocate(s.bytes.size());
        }
        BYTE* target = nullptr;
        band->get_Data(&target);
        if (target && !s.bytes.empty()) std::memcpy(target, s.bytes.data(), s.bytes.size());
        // Gives the view back before the band returns to the caller, who then maps afresh.
        band->ReleaseData();
        band->put_BytesWritten(s.bytes.size());
        band->SetFormat(0, s.width, s.bitsPerPixel, s.bytesPerLine, s.pixels, s.lineOrder, s.bitOrder, s.gender,
                        s.pixelOrder, 300, 300);
        // Compression, length and session boundary are not among the values passed to SetFormat,
        // so they go through the descriptor interface.
        desc->put_Compression(s.compression);
        desc->put_Length(s.length);
        desc->put_SessionBoundary(s.boundary);
        BSTR meta = SysAllocString(s.metadata.c_str());
        desc->put_MetaData(meta);
        SysFreeString(meta);
        return S_OK;
    }
};
