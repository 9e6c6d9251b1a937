// The free-standing raster block descriptor and what every descriptor shares.
#include "descriptor.h"

#include "classes.h"
#include "descriptor_fields.h"

namespace kirnraster {
namespace {

// Keeps a block's integer properties in the object itself: the accessors inherited from
// DescriptorMethods end in three hooks, which here go to a LocalFields of atomics. The rest serves
// every descriptor. CopyFrom gathers a source's integers through read_fields before writing, and
// MetaDataText holds the text as an immutable shared string whose mutex guards just the pointer.
class RasterBlockDescriptor final
    : public platform::ComObject<RasterBlockDescriptor,
                                 DescriptorMethods<platform::WithoutTypeInfo<IKirnRasterDescriptor>>> {
protected:
    HRESULT get_field(Field field, LONG* value) override { return fields_.get(field, value); }
    HRESULT put_field(Field field, LONG value) override { return fields_.put(field, value); }
    HRESULT put_fields(const FieldValues& values) override { return fields_.put_all(values); }

private:
    LocalFields fields_;
};

}  // namespace

HRESULT read_fields(IKirnRasterDescriptor* from, FieldValues* values) {
    for (int f = 0; f < kFieldCount; ++f) {
        LONG v = 0;
        // A failing getter ends the walk with earlier entries already overwritten, so values is
        // complete only on success.
        HRESULT hr = (from->*kFieldGetters[f])(&v);
        if (FAILED(hr)) return hr;
        (*values)[f] = v;
    }
    return S_OK;
}

HRESULT MetaDataText::get(BSTR* value) const {
    if (!value) return E_POINTER;
    *value = nullptr;
    Text text = shared();
    if (!text) return S_OK;
    *value = SysAllocStringLen(text->data(), UINT(text->size()));
    return *value ? S_OK : E_OUTOFMEMORY;
}

HRESULT MetaDataText::put(BSTR value) {
    Text text;
    try {
        // Taking the length from the BSTR keeps embedded nulls; a null value leaves text null,
        // which clears the property.
        if (value) text = std::make_shared<const std::wstring>(value, SysStringLen(value));
    } catch (...) {
        return E_OUTOFMEMORY;
    }
    share(std::move(text));
    return S_OK;
}

MetaDataText::Text MetaDataText::shared() const {
    std::lock_guard lock(mu_);
    return text_;
}

void MetaDataText::share(Text text) {
    std::lock_guard lock(mu_);
    text_.swap(text);
    // The text replaced goes when `text` leaves, outside the lock.
}

HRESULT create_descriptor(REFIID riid, void** ppv) { return create_object<RasterBlockDescriptor>(riid, ppv); }

}  // namespace kirnraster
