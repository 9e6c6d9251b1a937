// The free-standing raster block descriptor and what every descriptor shares.
#include "descriptor.h"

#include "classes.h"
#include "descriptor_fields.h"

namespace kirnraster {
namespace {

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
        HRESULT hr = (from->*kFieldGetters[f])(&v);
        if (FAILED(hr)) return hr;
        (*values)[f] = v;
    }
    return S_OK;
}

HRESULT MetaDataText::get(BSTR* value) const {
    if (!value) return E_POINTER;
    std::lock_guard lock(mu_);
    *value = nullptr;
    if (!text_) return S_OK;
    *value = SysAllocStringLen(text_->data(), UINT(text_->size()));
    return *value ? S_OK : E_OUTOFMEMORY;
}

HRESULT MetaDataText::put(BSTR value) {
    std::optional<std::wstring> text;
    try {
        if (value) text.emplace(value, SysStringLen(value));
    } catch (...) {
        return E_OUTOFMEMORY;
    }
    std::lock_guard lock(mu_);
    text_.swap(text);
    return S_OK;
}

HRESULT create_descriptor(REFIID riid, void** ppv) { return create_object<RasterBlockDescriptor>(riid, ppv); }

}  // namespace kirnraster
