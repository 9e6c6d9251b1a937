// A named buffer for the converter's tests: heap memory in this process,
// with views that can be counted, mapped at offsets and unmapped by any
// pointer inside them.
#pragma once
#include <KirnRaster.h>

#include <map>
#include <memory>
#include <vector>

// Create sizes the storage, and until then each Map fails because there are no bytes to cover.
// Views are plain pointers into the storage, so they end with the buffer or with another Create.
class HeapVBuffer final : public platform::ComObject<HeapVBuffer, platform::WithoutTypeInfo<IKirnVBuffer>> {
public:
    // Counted over all buffers, so a test can see after its calls whether a view or a buffer was
    // left behind.
    static inline int liveViews = 0;
    static inline int liveBuffers = 0;
    static HRESULT Make(IKirnVBuffer** out) {
        auto buffer = make();
        // QueryInterface adds a reference for the caller, who has to release it; the local one
        // ends with this function.
        return buffer->QueryInterface(IID_IKirnVBuffer, reinterpret_cast<void**>(out));
    }
    HeapVBuffer() { ++liveBuffers; }
    ~HeapVBuffer() {
        // Views still open at the end are taken off the count, so one buffer's leftovers don't
        // show up in the next test.
        liveViews -= static_cast<int>(m_views.size());
        --liveBuffers;
    }

    HRESULT STDMETHODCALLTYPE get_Name(BSTR* name) override {
        *name = SysAllocString(m_name.c_str());
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE Open(BSTR) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE Create(LONGLONG size, BSTR name) override {
        if (size < 0) return E_INVALIDARG;
        m_bytes.assign(static_cast<size_t>(size), 0);
        m_name = name ? name : L"";
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE _Reserved1() override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE Map(LONGLONG offset, LONGLONG size, BYTE** address) override {
        *address = nullptr;
        // The view must lie wholly inside: with 100 bytes, offset 60 takes a size of 40 but not
        // 41. An empty view is refused.
        if (offset < 0 || size <= 0 || offset + size > static_cast<LONGLONG>(m_bytes.size())) return E_INVALIDARG;
        *address = m_bytes.data() + offset;
        // Views are keyed by their start. Mapping at the same start again adds no view, and the
        // first length stays.
        if (m_views.emplace(*address, size).second) ++liveViews;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE Unmap(BYTE* address) override {
        // An address inside the view will do. Where views overlap, the one that starts lowest is
        // removed.
        for (auto it = m_views.begin(); it != m_views.end(); ++it)
            if (address >= it->first && address < it->first + it->second) {
                m_views.erase(it);
                --liveViews;
                return S_OK;
            }
        return E_INVALIDARG;
    }
    HRESULT STDMETHODCALLTYPE get_Size(LONGLONG* size) override {
        *size = static_cast<LONGLONG>(m_bytes.size());
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE _Reserved2() override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE _Reserved3() override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE _Reserved4() override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE _Reserved5() override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetMappedSize(BYTE* address, LONGLONG* size) override {
        // Reports the length of the whole view, not what is left after the given address.
        for (auto& [base, length] : m_views)
            if (address >= base && address < base + length) {
                *size = length;
                return S_OK;
            }
        return E_INVALIDARG;
    }

private:
    std::vector<BYTE> m_bytes;
    std::wstring m_name;
    std::map<BYTE*, LONGLONG> m_views;
};
