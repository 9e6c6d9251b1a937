// A background raster handed to a pool or a band: copied in, because the
// caller releases its own copy right after the call.
#pragma once
#include <platform/oleauto.h>

#include <mutex>
#include <vector>

namespace kirnraster {

class BackgroundCopy {
public:
    // A null pointer with size 0 removes it.
    HRESULT set(const BYTE* data, LONG size) {
        if (size < 0) return E_INVALIDARG;
        if (size > 0 && !data) return E_POINTER;
        std::vector<BYTE> copy;
        try {
            copy.assign(data, data + size);  // data may point into the held copy
        } catch (...) {
            return E_OUTOFMEMORY;
        }
        std::lock_guard lock(mu_);
        bytes_.swap(copy);
        return S_OK;
    }
    // The held copy, valid until the next set; null when there is none.
    HRESULT data(BYTE** data) {
        if (!data) return E_POINTER;
        std::lock_guard lock(mu_);
        *data = bytes_.empty() ? nullptr : bytes_.data();
        return S_OK;
    }
    HRESULT size(LONG* size) {
        if (!size) return E_POINTER;
        std::lock_guard lock(mu_);
        *size = LONG(bytes_.size());
        return S_OK;
    }

private:
    std::mutex mu_;
    std::vector<BYTE> bytes_;
};

}  // namespace kirnraster
