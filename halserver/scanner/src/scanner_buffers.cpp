// The buffers a client shares with its scanner object: named mappings it
// announces so the server holds them open, and the raster block pool the
// server makes on its behalf.
#include "scanner_internal.h"

using namespace halscanner;

// Drops the old pool before anything can fail, so it is gone even when the call does not succeed.
// The new pool object is kept first and given its memory afterwards, once the request has been
// read.
HRESULT CKirnHALScannerBase::AllocateRasterBlocks(BSTR strXMLIn, BSTR* strXMLOut) {
    m_pRasterBlocks.Reset();
    platform::ComPtr<IKirnRasterBlocks> pool;
    HRESULT hr = CreateRasterObject(CLSID_KirnRasterBlocks, pool);
    if (FAILED(hr)) return hr;
    m_pRasterBlocks = pool;

    MSXML6StoreSTL request;
    if (!LoadDocument(request, strXMLIn)) {
        HALS_ERROR(L"KIRNHAL_CC_ALLOCATE_RBLOCKS problem with strXMLIn");
        return E_INVALIDARG;
    }
    const int memSize = request.GetValueInt(L"/Allocate/MemSize", -1);
    const int blockSize = request.GetValueInt(L"/Allocate/BlockSize", -1);
    // A request without both sizes still succeeds: the pool object stays, but no memory is
    // allocated and strXMLOut is left as it was. A size given as -1 counts as missing.
    if (memSize == -1 || blockSize == -1) return S_OK;
    // The count is MemSize / BlockSize: a pool of no block, or a division by
    // a size of nothing, is not a pool.
    if (blockSize <= 0 || memSize < blockSize) {
        HALS_ERROR(L"KIRNHAL_CC_ALLOCATE_RBLOCKS problem with strXMLIn");
        return E_INVALIDARG;
    }
    // The division rounds down: MemSize 1000 with BlockSize 300 asks for 3 blocks, and the other
    // 100 bytes are not used.
    hr = pool->Allocate(blockSize, memSize / blockSize);
    if (FAILED(hr)) return hr;

    platform::ComPtr<IKirnVBuffer> buffer;
    platform::ComPtr<IKirnVBufferInfo> info;
    // Cleared so that LastErrorResult below cannot report an error left over from an earlier call;
    // with none set it gives E_FAIL.
    SetLastError(0);
    if (FAILED(pool->get_VBuffer(&buffer)) || !buffer || FAILED(buffer.As(&info))) {
        HALS_ERROR(L"KIRNHAL_CC_ALLOCATE_RBLOCKS failed to extract VBuffer name");
        return LastErrorResult(E_FAIL);
    }
    OwnedBstr name;
    hr = info->get_BufferName(name.Out());
    if (FAILED(hr)) return hr;
    const std::wstring answer = L"<Buffer><Name>" + std::wstring(name.Get() ? name.Get() : L"") + L"</Name></Buffer>";
    // The string already in strXMLOut is freed before it is replaced, so the caller must pass null
    // or a valid BSTR there.
    SysFreeString(*strXMLOut);
    *strXMLOut = SysAllocString(answer.c_str());
    return S_OK;
}

// Opens a mapping that already exists under the client's name and keeps the handle until
// WithdrawVBuffer. hr starts as E_INVALIDARG, which stands when the request cannot be read or
// lacks a field.
HRESULT CKirnHALScannerBase::AnnounceVBuffer(BSTR strXMLIn) {
    HRESULT hr = E_INVALIDARG;
    MSXML6StoreSTL request;
    std::wstring name;
    // ReqSize has to be present and not -1, but its value is not used: the mapping already has its
    // size.
    if (LoadDocument(request, strXMLIn) && request.GetValue(L"/Parameters/MMFName", name) &&
        request.GetValueInt(L"/Parameters/ReqSize", -1) != -1) {
        if (m_mapVBuffers.count(name)) {
            HALS_ERROR(L"KIRNHAL_CC_ALLOCATEVBUFF VBuffer already exists: %s", Quoted(name.c_str()).c_str());
            hr = HRESULT_FROM_WIN32(ERROR_FILE_EXISTS);
        } else if (HANDLE mapping = OpenFileMappingW(FILE_MAP_READ | FILE_MAP_WRITE, FALSE, name.c_str())) {
            // The map now owns the handle; WithdrawVBuffer closes it before erasing the entry.
            m_mapVBuffers.emplace(name, mapping);
            hr = S_OK;
        } else {
            // The last error is read before logging, since the log call could change it.
            hr = LastErrorResult(E_OUTOFMEMORY);
            HALS_ERROR(L"KIRNHAL_CC_ALLOCATEVBUFF Failed to create VBuffer: %s, Result=0x%08X",
                       Quoted(name.c_str()).c_str(), static_cast<unsigned>(hr));
        }
    }
    if (hr == E_INVALIDARG)
        HALS_ERROR(L"KIRNHAL_CC_ALLOCATEVBUFF Unable to parse XMLIn: %s", Quoted(strXMLIn).c_str());
    return hr;
}

HRESULT CKirnHALScannerBase::WithdrawVBuffer(BSTR strXMLIn) {
    MSXML6StoreSTL request;
    std::wstring name;
    if (!LoadDocument(request, strXMLIn) || !request.GetValue(L"/Parameters/MMFName", name)) {
        HALS_ERROR(L"KIRNHAL_CC_RELEASEVBUFF Unable to parse XMLIn: %s", Quoted(strXMLIn).c_str());
        return E_INVALIDARG;
    }
    auto found = m_mapVBuffers.find(name);
    if (found == m_mapVBuffers.end()) {
        HALS_ERROR(L"KIRNHAL_CC_RELEASEVBUFF VBuffer not found: %s", Quoted(name.c_str()).c_str());
        return HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND);
    }
    if (found->second)
        CloseHandle(found->second);
    else
        HALS_WARN(L"KIRNHAL_CC_RELEASEVBUFF NULL VBuffer found: %s", Quoted(name.c_str()).c_str());
    // Erasing destroys the map's own key, so the next call works from the local copy in name.
    m_mapVBuffers.erase(found);
    ForgetReadBuffers(name.c_str());
    return S_OK;
}

// Keeps one class factory per CLSID in m_classObjects, so CoGetClassObject is asked again only for
// a class not yet kept. On failure *ppv is null.
HRESULT CKirnHALScannerBase::CreateRasterObject(REFCLSID clsid, REFIID iid, void** ppv) {
    *ppv = nullptr;
    platform::ComPtr<IClassFactory> factory;
    {
        // Search and insertion share one lock, so two threads asking for the same class cannot
        // both add it. CreateInstance runs after the lock is released; the local factory pointer
        // holds its own reference.
        std::lock_guard lock(m_classObjectsLock);
        for (auto& [kept, object] : m_classObjects)
            if (IsEqualGUID(kept, clsid)) factory = object;
        if (!factory) {
            const HRESULT hr = CoGetClassObject(clsid, CLSCTX_ALL, nullptr, IID_IClassFactory,
                                                reinterpret_cast<void**>(factory.ReleaseAndGetAddressOf()));
            // A failed fetch is not kept, so the next call tries again.
            if (FAILED(hr)) return hr;
            m_classObjects.emplace_back(clsid, factory);
        }
    }
    const HRESULT hr = factory->CreateInstance(nullptr, iid, ppv);
    if (FAILED(hr)) *ppv = nullptr;
    return hr;
}
