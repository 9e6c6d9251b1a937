// IKirnRasterDescriptor written once for every object that answers it: the
// integer properties go through two hooks (a free-standing descriptor and a
// band keep them in the object; a pool keeps its current block's in the
// shared buffer), MetaData stays with the object.
#pragma once
#include <KirnRaster.h>

#include "descriptor_fields.h"

#include <platform/comhelpers.h>

#include <array>
#include <atomic>
#include <memory>
#include <mutex>
#include <string>

namespace kirnraster {

// The integer properties, in declaration order.
enum Field : int {
    kCompression, kPixels, kInterleave, kAlignment, kLineOrder, kPixelOrder, kPixelGender, kBitOrder,
    kBytesPerLine, kPage, kImage, kSide, kLineOffset, kNumberOfLines, kLeft, kTop, kWidth, kLength,
    kXResolution, kYResolution, kErrorCode, kSessionBoundary, kBitsPerPixel, kLinesPerSide, kSideOrder,
    kFieldCount
};
static_assert(kFieldCount == kDescriptorFieldCount);
using FieldValues = std::array<LONG, kFieldCount>;

// Reads every integer property of any descriptor through its interface.
HRESULT read_fields(IKirnRasterDescriptor* from, FieldValues* values);

// A descriptor's MetaData text; NULL (no text) and empty stay distinct. A
// text is never changed in place, so descriptors of this module copied from
// one another share it.
class MetaDataText {
public:
    using Text = std::shared_ptr<const std::wstring>;
    HRESULT get(BSTR* value) const;
    HRESULT put(BSTR value);
    Text shared() const;
    void share(Text text);

private:
    mutable std::mutex mu_;
    Text text_;
};

// The MetaData every descriptor of this module holds, found from its
// interface when another one copies from it.
class MetaDataHolder {
public:
    virtual ~MetaDataHolder() = default;
    const MetaDataText& metadata_text() const { return metadata_; }

protected:
    MetaDataText metadata_;
};

template <class Base>
class DescriptorMethods : public Base, public MetaDataHolder {
public:
#define KIRN_FIELD_METHODS(Name)                                                                      \
    HRESULT STDMETHODCALLTYPE get_##Name(LONG* value) override {                                      \
        if (!value) return E_POINTER;                                                                 \
        *value = 0;                                                                                   \
        return get_field(k##Name, value);                                                             \
    }                                                                                                 \
    HRESULT STDMETHODCALLTYPE put_##Name(LONG value) override { return put_field(k##Name, value); }
    KIRN_EACH_DESCRIPTOR_FIELD(KIRN_FIELD_METHODS)
#undef KIRN_FIELD_METHODS

    HRESULT STDMETHODCALLTYPE _Reserved1() override { return E_NOTIMPL; }

    // Everything is read from the source before anything is written, so a
    // failing source leaves this descriptor as it was.
    HRESULT STDMETHODCALLTYPE CopyFrom(IUnknown* source) override {
        if (!source) return E_POINTER;
        platform::ComPtr<IKirnRasterDescriptor> from;
        if (FAILED(source->QueryInterface(IID_PPV_ARGS(&from)))) return E_NOINTERFACE;
        FieldValues values;
        HRESULT hr = read_fields(from.Get(), &values);
        if (FAILED(hr)) return hr;
        if (auto* holder = dynamic_cast<MetaDataHolder*>(from.Get())) {
            MetaDataText::Text shared = holder->metadata_text().shared();
            hr = put_fields(values);
            if (SUCCEEDED(hr)) metadata_.share(std::move(shared));
            return SUCCEEDED(hr) ? S_OK : hr;
        }
        BSTR text = nullptr;
        hr = from->get_MetaData(&text);
        if (SUCCEEDED(hr)) hr = put_fields(values);
        if (SUCCEEDED(hr)) hr = metadata_.put(text);
        SysFreeString(text);
        return SUCCEEDED(hr) ? S_OK : hr;
    }

    HRESULT STDMETHODCALLTYPE get_MetaData(BSTR* value) override { return metadata_.get(value); }
    HRESULT STDMETHODCALLTYPE put_MetaData(BSTR value) override { return metadata_.put(value); }

protected:
    virtual HRESULT get_field(Field field, LONG* value) = 0;
    virtual HRESULT put_field(Field field, LONG value) = 0;
    virtual HRESULT put_fields(const FieldValues& values) = 0;
};

// Integer properties held in the object itself, all 0 when it is new (an
// XResolution of 0 says the data carries no description yet).
class LocalFields {
public:
    LocalFields() {
        for (auto& v : values_) v.store(0, std::memory_order_relaxed);
    }
    HRESULT get(Field field, LONG* value) const {
        *value = values_[field].load(std::memory_order_relaxed);
        return S_OK;
    }
    HRESULT put(Field field, LONG value) {
        values_[field].store(value, std::memory_order_relaxed);
        return S_OK;
    }
    HRESULT put_all(const FieldValues& values) {
        for (int f = 0; f < kFieldCount; ++f) values_[f].store(values[f], std::memory_order_relaxed);
        return S_OK;
    }

private:
    std::array<std::atomic<LONG>, kFieldCount> values_;
};

}  // namespace kirnraster

template <class Base>
struct platform::InterfaceTraits<kirnraster::DescriptorMethods<Base>> : platform::InterfaceTraits<IKirnRasterDescriptor> {};
