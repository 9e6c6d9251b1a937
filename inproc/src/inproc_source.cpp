// The in-process HAL as the pipeline's source, memory manager and UI
// module: settings to the server, one page per Produce into the pool the
// next module hands in, the metadata and background the server wrote moved
// onto that pool, and buffer announcements.
#include "inproc_scanner.h"

#include <platform/modules.h>
#include <platform/utf.h>

#include <cstring>
#include <limits>

namespace {

// What the HAL server writes at the start of the metadata buffer: five
// little-endian 64-bit fields.
struct MetaBufferHeader {
    uint64_t XmlOffset;
    uint64_t XmlBytes;
    uint64_t DataOffset;
    uint64_t DataBytes;
    uint64_t BackgroundSides;
};
static_assert(sizeof(MetaBufferHeader) == 40);

constexpr LONGLONG kMetaBufferSize = 0x100000;

unsigned pointer_bits(const void* p) { return static_cast<unsigned>(reinterpret_cast<uintptr_t>(p)); }

// Both the text and the raster must lie inside the view; the text must end
// in its terminator inside its byte count.
bool header_fits(const MetaBufferHeader& h, uint64_t size) {
    auto inside = [size](uint64_t offset, uint64_t bytes) { return offset <= size && bytes <= size - offset; };
    if (!inside(h.XmlOffset, h.XmlBytes) || !inside(h.DataOffset, h.DataBytes)) return false;
    if (h.XmlBytes % 2 != 0) return false;
    return h.DataBytes <= static_cast<uint64_t>(std::numeric_limits<LONG>::max());
}

// A buffer name inside an announcement: the server reads the text as XML.
std::wstring escaped(BSTR name) {
    std::wstring out;
    for (const wchar_t* p = name ? name : L""; *p; ++p) {
        switch (*p) {
            case L'&': out += L"&amp;"; break;
            case L'<': out += L"&lt;"; break;
            case L'>': out += L"&gt;"; break;
            default: out += *p;
        }
    }
    return out;
}

}  // namespace

HRESULT CKirnHALScannerInProc::Configure(LONG, IUnknown* modPrecursor, IUnknown*, IUnknown* modActvStatus,
                                         BSTR strSettings) {
    LOG_FUNC_TRACE(trace, L"CKirnHALScannerInProc::Configure");
    if (trace) {
        trace->LogParams(L"modPrecursor = 0x%08X, strSettings = 0x%08X", pointer_bits(modPrecursor),
                         pointer_bits(strSettings));
    }
    // The activity status is taken before anything is checked.
    if (modActvStatus != static_cast<IUnknown*>(m_pActivityStatus.Get())) {
        m_pActivityStatus.Reset();
        if (modActvStatus) modActvStatus->QueryInterface(IID_PPV_ARGS(&m_pActivityStatus));
    }
    if (modPrecursor) {
        _LogFmtError(L"Source module with a Precursor is not a valid configuration");
        return E_INVALIDARG;
    }
    if (!strSettings) {
        _LogFmtError(L"No configuration information provided");
        return E_INVALIDARG;
    }
    HRESULT hr = SendHALControl(KIRNHAL_CC_SET_CURRENT, strSettings);
    if (hr != S_OK) _LogFmtError(L"Failed setting current HAL Configuration");
    if (m_pMetaBuffer) return hr;

    platform::ComPtr<IKirnVBuffer> buffer;
    HRESULT created = CoCreateInstance(CLSID_KirnVBuffer, nullptr, CLSCTX_ALL, IID_PPV_ARGS(&buffer));
    if (FAILED(created)) {
        _LogFmtError(L"Problem creating Meta Data Buffer");
    } else {
        BSTR name = SysAllocString(L"Meta");
        created = name ? buffer->Create(kMetaBufferSize, name) : E_OUTOFMEMORY;
        SysFreeString(name);
    }
    if (FAILED(created)) {
        _LogFmtError(L"Problem allocating buffer");
        return created;
    }
    m_pMetaBuffer = buffer;
    return S_OK;
}

HRESULT CKirnHALScannerInProc::Produce(IUnknown* plData) {
    LOG_FUNC_TRACE(trace, L"CKirnHALScannerInProc::Produce");
    if (trace) trace->LogParams(L"plData = 0x%08X", pointer_bits(plData));
    platform::ComPtr<IKirnRasterBlocks> pool;
    platform::ComPtr<IKirnRasterDescriptor> descriptor;
    if (!plData || FAILED(plData->QueryInterface(IID_PPV_ARGS(&pool)))) {
        _LogFmtError(L"The Payload is invalid");
        return E_INVALIDARG;
    }
    plData->QueryInterface(IID_PPV_ARGS(&descriptor));
    platform::ComPtr<IKirnVBuffer> raster;
    if (FAILED(pool->get_VBuffer(&raster)) || !raster) {
        _LogFmtError(L"The Payload contains an invalid virtual buffer");
        return E_INVALIDARG;
    }
    BSTR rasterName = nullptr;
    BSTR metaName = nullptr;
    HRESULT hr = raster->get_Name(&rasterName);
    if (SUCCEEDED(hr)) hr = m_pMetaBuffer ? m_pMetaBuffer->get_Name(&metaName) : S_OK;
    if (SUCCEEDED(hr) && !metaName) metaName = SysAllocString(L"None");
    if (FAILED(hr)) {
        SysFreeString(rasterName);
        SysFreeString(metaName);
        return hr;
    }
    // A read the server refuses writes nothing into the metadata buffer; an
    // empty header then keeps the last page's document and background from
    // being handed on as this one's.
    if (m_pMetaBuffer) {
        BYTE* view = nullptr;
        if (SUCCEEDED(m_pMetaBuffer->Map(0, sizeof(MetaBufferHeader), &view)) && view) {
            memset(view, 0, sizeof(MetaBufferHeader));
            m_pMetaBuffer->Unmap(view);
        }
    }
    hr = raw_Read(rasterName, metaName, KIRN_BOUNDARY_PAGE);
    SysFreeString(rasterName);
    SysFreeString(metaName);

    if (m_pMetaBuffer) {
        HRESULT copied = CopyMetaData(pool.Get(), descriptor.Get());
        if (FAILED(copied)) return copied;
    }
    if (m_pActivityStatus) {
        VARIANT_BOOL cancelled = VARIANT_FALSE;
        HRESULT asked = m_pActivityStatus->get_Cancelled(&cancelled);
        if (FAILED(asked)) return asked;
        if (cancelled) {
            SendHALControl(KIRNHAL_CC_CANCEL_OPERATION, nullptr);
            HRESULT marked = pool->put_SessionBoundary(KIRN_BOUNDARY_SESSION);
            if (FAILED(marked)) return marked;
            hr = E_ABORT;
        }
    }
    return hr;
}

// Moves the server's document onto the descriptor and its background raster
// onto the pool, after checking that the header stays inside the buffer.
HRESULT CKirnHALScannerInProc::CopyMetaData(IKirnRasterBlocks* pool, IKirnRasterDescriptor* descriptor) {
    LONGLONG size = 0;
    HRESULT hr = m_pMetaBuffer->get_Size(&size);
    if (FAILED(hr)) return hr;
    if (size < static_cast<LONGLONG>(sizeof(MetaBufferHeader))) return E_UNEXPECTED;
    BYTE* view = nullptr;
    hr = m_pMetaBuffer->Map(0, size, &view);
    if (FAILED(hr)) return hr;
    if (!view) return E_UNEXPECTED;
    MetaBufferHeader header;
    memcpy(&header, view, sizeof header);
    if (header.XmlBytes == 0 && header.DataBytes == 0) {
        // Nothing written for this read.
        BSTR empty = SysAllocString(L"");
        if (descriptor) hr = descriptor->put_MetaData(empty);
        SysFreeString(empty);
        m_pMetaBuffer->Unmap(view);
        return hr;
    }
    if (!header_fits(header, static_cast<uint64_t>(size))) {
        _LogFmtError(L"The metadata buffer's header points outside the buffer");
        m_pMetaBuffer->Unmap(view);
        return E_UNEXPECTED;
    }
    if (descriptor) {
        // UTF-16LE up to its terminator (or the end of its byte count).
        const BYTE* text = view + header.XmlOffset;
        size_t units = header.XmlBytes / 2, length = 0;
        while (length < units && (text[2 * length] | text[2 * length + 1])) ++length;
        std::wstring document = platform::from_utf16le_bytes(text, 2 * length);
        BSTR metadata = SysAllocStringLen(document.data(), static_cast<UINT>(document.size()));
        hr = metadata ? descriptor->put_MetaData(metadata) : E_OUTOFMEMORY;
        SysFreeString(metadata);
    } else if (header.XmlBytes) {
        _LogFmtError(L"The Payload has no raster descriptor to carry the metadata");
    }
    if (SUCCEEDED(hr) && header.DataBytes) {
        BYTE* data = view + header.DataOffset;
        const LONG bytes = static_cast<LONG>(header.DataBytes);
        switch (header.BackgroundSides) {
            case 0: hr = pool->SetFrontBackgroundData(data, bytes); break;
            case 1: hr = pool->SetBackBackgroundData(data, bytes); break;
            case 2: {
                const LONG half = bytes / 2;
                hr = pool->SetFrontBackgroundData(data, half);
                if (SUCCEEDED(hr)) hr = pool->SetBackBackgroundData(data + half, half);
                break;
            }
            default: break;
        }
    }
    HRESULT unmapped = m_pMetaBuffer->Unmap(view);
    return FAILED(hr) ? hr : unmapped;
}

HRESULT CKirnHALScannerInProc::CreateMMFile(BSTR strName, LONG lReqSize) {
    LOG_FUNC_TRACE(trace, L"CKirnHALScannerInProc::CreateMMFile");
    if (trace) trace->LogParams(L"strName = %s, lReqSize = %d", strName ? strName : L"NULL", static_cast<int>(lReqSize));
    std::wstring text = L"<Parameters><MMFName>" + escaped(strName) + L"</MMFName><ReqSize>" +
                        std::to_wstring(lReqSize) + L"</ReqSize></Parameters>";
    BSTR in = SysAllocStringLen(text.data(), static_cast<UINT>(text.size()));
    HRESULT hr = in ? SendHALControl(KIRNHAL_CC_ALLOCATEVBUFF, in) : E_OUTOFMEMORY;
    SysFreeString(in);
    return hr;
}

HRESULT CKirnHALScannerInProc::ReleaseMMFile(BSTR strName) {
    LOG_FUNC_TRACE(trace, L"CKirnHALScannerInProc::ReleaseMMFile");
    if (trace) trace->LogParams(L"strName = %s", strName ? strName : L"NULL");
    std::wstring text = L"<Parameters><MMFName>" + escaped(strName) + L"</MMFName></Parameters>";
    BSTR in = SysAllocStringLen(text.data(), static_cast<UINT>(text.size()));
    HRESULT hr = in ? SendHALControl(KIRNHAL_CC_RELEASEVBUFF, in) : E_OUTOFMEMORY;
    SysFreeString(in);
    return hr;
}

HRESULT CKirnHALScannerInProc::raw_DLLPath(BSTR* strDLLPath) {
    LOG_FUNC_TRACE(trace, L"CKirnHALScannerInProc::raw_DLLPath");
    if (trace) trace->LogParams(L"strDLLPath = 0x%08X", pointer_bits(strDLLPath));
    if (!strDLLPath) return E_FAIL;
    HMODULE self = GetModuleHandleW(m_strModuleName.c_str());
    wchar_t path[1024];
    DWORD length = self ? GetModuleFileNameW(self, path, 1024) : 0;
    if (length == 0 || length >= 1024) return E_FAIL;
    std::wstring folder(path, length);
    // A module outside the machine root is named by its Linux path.
    size_t cut = folder.find_last_of(L"\\/");
    folder = cut == std::wstring::npos ? std::wstring() : folder.substr(0, cut + 1);
    std::wstring full = folder + m_strUIModuleName;
    *strDLLPath = SysAllocStringLen(full.data(), static_cast<UINT>(full.size()));
    return *strDLLPath ? S_OK : E_OUTOFMEMORY;
}
