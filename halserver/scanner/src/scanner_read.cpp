// Read: raster blocks of the client's pool filled in place by the adapter
// up to the session boundary asked for, with every read's metadata and the
// background raster handed back in the client's metadata buffer.
#include "plain_result.h"
#include "scanner_internal.h"

#include <platform/rpc.h>

#include <algorithm>
#include <cwchar>
#include <new>

using namespace halscanner;
using platform::ComPtr;

namespace {
bool IsNone(BSTR name) { return name && std::wcscmp(name, L"None") == 0; }

// A result document of a failed adapter call: its code and description.
struct AdapterError {
    bool parsed = false;
    int code = 1;
    std::wstring description;
};
}  // namespace

// The objects and progress of one Read call.
struct CKirnHALScannerBase::ReadCall {
    ReadCall(CKirnHALScannerBase& owner, LONG boundaryWanted) : scanner(owner), wanted(boundaryWanted) {}

    CKirnHALScannerBase& scanner;
    LONG wanted;
    ComPtr<IKirnVBuffer> raster;
    ComPtr<IKirnVBuffer> meta;
    bool writeMeta = false;
    ComPtr<IKirnRasterBlocks> pool;
    ComPtr<IKirnRasterDescriptor> current;  // the pool's current block
    ComPtr<IKirnRasterDescriptor> working;
    LONG boundary = -1;
    std::vector<BYTE> background;
    bool backgroundFetched = false;
    OwnedBstr metaText;
    // The last read's metadata in its plain form, when it has one; the
    // <Operation> as the texts of its reads while every read's was plain,
    // in the store from the first that was not.
    PlainResult plain;
    bool plainRead = false;
    std::vector<std::wstring> plainParts;
    bool operationInStore = false;

    CLogMethods& LogSet() { return scanner.LogSet(); }
    MSXML6StoreSTL& Result() { return *scanner.m_pResultXml; }
    MSXML6StoreSTL& Operation() { return *scanner.m_pOperationXml; }

    HRESULT OpenObjects(BSTR rasterName, BSTR metaName);
    // The client that asked for the data has gone (it ended, or was ended):
    // nobody takes what is read any more, so the scanner is stopped as a
    // cancel request stops it, before it feeds another sheet.
    bool ClientGone();
    HRESULT ReadBlocks();
    // One block; *stop says the call ends now, before the next block.
    HRESULT FillBlock(bool* stop);
    HRESULT DescribeRead(bool firstReadOfBlock);
    HRESULT FetchBackground();
    AdapterError ParseError(const wchar_t* resultXml, MSXML6StoreSTL& store);
    void AppendToOperation(MSXML6StoreSTL& document);
    // The last read's metadata, from whichever form holds it.
    bool MetaValue(const wchar_t* path, std::wstring& out) {
        return plainRead ? plain.GetValue(path, out) : Result().GetValue(path, out);
    }
    int MetaInt(const wchar_t* path, int missing) {
        return plainRead ? plain.GetValueInt(path, missing) : Result().GetValueInt(path, missing);
    }
    HRESULT WriteMetaBuffer();
};

HRESULT CKirnHALScannerBase::Read(BSTR strMMRasterName, BSTR strMMMetaData, LONG lSessionBoundary) {
    HRESULT hr = S_OK;
    CFuncTraceHolder trace;
    trace.Reset(LogSet().NewFuncTrace(L"raw_Read"));
    if (trace) {
        trace->SetReturnHR(&hr, L"strMMRasterName = %s, strMMMetaData = %s, lSessionBoundary = 0x%08X",
                           strMMRasterName ? strMMRasterName : L"", strMMMetaData ? strMMMetaData : L"",
                           static_cast<unsigned>(lSessionBoundary));
        trace->AddOutputParams(L"hr = 0x%08X", &hr, FT_LONG, nullptr);
    }
    try {
        m_pOperationXml->Close();
        m_pOperationXml->Initialize();
        m_pOperationXml->AddElement(L"Operation");
        if (!m_bLocked || !m_pfnRead) {
            HALS_ERROR(L"raw_Read HAL is not locked");
            return hr = KIRNHAL_E_UNLOCKED;
        }
        if (lSessionBoundary < KIRN_BOUNDARY_BAND || lSessionBoundary > KIRN_BOUNDARY_SESSION) {
            HALS_ERROR(L"raw_Read Unknown session level 0x%08X", static_cast<unsigned>(lSessionBoundary));
            return hr = KIRNHAL_E_BAD_SESSION_LEVEL;
        }
        ReadCall call(*this, lSessionBoundary);
        hr = call.OpenObjects(strMMRasterName, strMMMetaData);
        if (hr == S_OK) hr = call.pool->MoveFirst();
        // A pool without blocks answers as it is, and nothing is written.
        if (hr == S_OK) {
            hr = call.ReadBlocks();
            call.metaText.Reset();
            const HRESULT written = call.WriteMetaBuffer();
            if (hr == S_OK) hr = written;
        }
    } catch (const std::bad_alloc&) {
        hr = E_OUTOFMEMORY;
    } catch (...) {
        hr = E_FAIL;
    }
    m_pOperationXml->Close();
    m_pResultXml->Close();
    return hr;
}

void CKirnHALScannerBase::ForgetReadBuffers(const wchar_t* name) {
    if (!name) {
        m_readRasters.clear();
        m_readMeta = OpenedReadBuffer{};
        return;
    }
    std::erase_if(m_readRasters, [&](const OpenedReadBuffer& kept) { return kept.name == name; });
    if (m_readMeta.name == name) m_readMeta = OpenedReadBuffer{};
}

// Newest first; the newest is kept whatever its size, as a client reading a
// job through one large pool needs.
void CKirnHALScannerBase::KeepReadPool(OpenedReadBuffer opened) {
    std::erase_if(m_readRasters, [&](const OpenedReadBuffer& kept) { return kept.name == opened.name; });
    m_readRasters.push_front(std::move(opened));
    LONGLONG bytes = 0;
    size_t count = 0;
    for (auto it = m_readRasters.begin(); it != m_readRasters.end(); ++it) {
        bytes += it->size;
        if (++count > 1 && (count > kKeptReadPools || bytes > kKeptReadPoolBytes)) {
            m_readRasters.erase(it, m_readRasters.end());
            break;
        }
    }
}

HRESULT CKirnHALScannerBase::ReadCall::OpenObjects(BSTR rasterName, BSTR metaName) {
    std::deque<OpenedReadBuffer>& kept = scanner.m_readRasters;
    OpenedReadBuffer& metaSlot = scanner.m_readMeta;
    const auto Names = [](const OpenedReadBuffer& slot, BSTR name) {
        return slot.buffer && name && slot.name == name;
    };
    writeMeta = !IsNone(metaName);
    HRESULT hr = S_OK;
    auto found = std::find_if(kept.begin(), kept.end(),
                              [&](const OpenedReadBuffer& slot) { return slot.pool && Names(slot, rasterName); });
    if (found != kept.end()) {
        OpenedReadBuffer slot = std::move(*found);
        kept.erase(found);
        raster = slot.buffer;
        pool = slot.pool;
        // The client may have made a new pool on the buffer since: its
        // layout is read again (the view of it is already mapped). A buffer
        // that no longer gives its pages is not kept.
        if (FAILED(hr = pool->putref_VBuffer(raster.Get()))) return hr;
        kept.push_front(std::move(slot));
    } else {
        hr = scanner.CreateRasterObject(CLSID_KirnVBuffer, raster);
        if (FAILED(hr)) {
            HALS_ERROR(L"raw_Read failed to create VBuffer");
            return hr;
        }
        if (FAILED(hr = raster->Open(rasterName))) return hr;
    }
    if (writeMeta && Names(metaSlot, metaName)) {
        meta = metaSlot.buffer;
    } else if (writeMeta) {
        metaSlot = OpenedReadBuffer{};
        hr = scanner.CreateRasterObject(CLSID_KirnVBuffer, meta);
        if (FAILED(hr)) {
            HALS_ERROR(L"raw_Read failed to create Meta VBuffer");
            return hr;
        }
        if (FAILED(hr = meta->Open(metaName))) return hr;
    }
    if (!pool) {
        hr = scanner.CreateRasterObject(CLSID_KirnRasterBlocks, pool);
        if (FAILED(hr)) {
            HALS_ERROR(L"raw_Read failed to create RasterBlocks");
            return hr;
        }
        if (FAILED(hr = pool->putref_VBuffer(raster.Get()))) return hr;
        LONGLONG size = 0;
        raster->get_Size(&size);
        scanner.KeepReadPool(OpenedReadBuffer{rasterName, raster, pool, size});
    }
    if (FAILED(hr = pool.As(&current))) return hr;
    if (writeMeta && !Names(metaSlot, metaName)) metaSlot = OpenedReadBuffer{metaName, meta, nullptr};
    return S_OK;
}

bool CKirnHALScannerBase::ReadCall::ClientGone() {
    if (CoTestCancel() != RPC_E_CALL_CANCELED) return false;
    HALS_WARN(L"raw_Read the client has gone: the operation is cancelled");
    OwnedBstr result;
    if (!scanner.CallLLDControl(ccCancelOperation, nullptr, nullptr, nullptr, 0, nullptr, nullptr, result.Out()))
        HALS_ERROR(L"raw_Read the cancel failed: %s", result.Get() ? result.Get() : L"NULL");
    return true;
}

HRESULT CKirnHALScannerBase::ReadCall::ReadBlocks() {
    for (;;) {
        bool stop = false;
        const HRESULT hr = FillBlock(&stop);
        if (stop || hr != S_OK || boundary >= wanted) return hr;
        const HRESULT moved = pool->MoveNext();
        if (moved != S_OK) return moved == S_FALSE ? S_OK : moved;
    }
}

HRESULT CKirnHALScannerBase::ReadCall::FillBlock(bool* stop) {
    *stop = true;
    LONGLONG blockSize = 0;
    HRESULT hr = pool->get_BlockSize(&blockSize);
    if (FAILED(hr) || FAILED(hr = pool->put_BytesFilled(0))) return hr;
    LONGLONG remaining = blockSize;
    LONGLONG filled = 0;
    bool firstReadOfBlock = true;
    HRESULT result = S_OK;
    for (;;) {
        BYTE* view = nullptr;
        pool->MapBlock(blockSize - remaining, remaining, &view);
        if (!view) {
            HALS_ERROR(L"raw_Read failed to map the current RasterBlock");
            return E_OUTOFMEMORY;
        }
        if (ClientGone()) {
            pool->UnmapBlock(view);
            return E_ABORT;
        }
        size_t count = static_cast<size_t>(remaining);
        DWORD reached = static_cast<DWORD>(boundary);
        const BOOL ok = scanner.m_pfnRead(scanner.m_pvDevHandle, view, &count, metaText.Out(), &reached);
        boundary = static_cast<LONG>(reached);
        if (!ok) {
            const AdapterError error = ParseError(metaText.Get(), Result());
            if (error.parsed) {
                AppendToOperation(Result());
                current->put_ErrorCode(error.code);
            }
            current->put_SessionBoundary(boundary);
            pool->put_SessionBoundary(boundary);
            pool->UnmapBlock(view);
            return E_FAIL;
        }
        // A block whose bytes did not reach the pool is not counted as filled.
        if (FAILED(hr = pool->UnmapBlock(view))) {
            HALS_ERROR(L"raw_Read failed to write the current RasterBlock back: 0x%08X", static_cast<unsigned>(hr));
            return hr;
        }
        // An adapter never writes past the room it was given; a count that
        // claims more is not believed.
        if (count > static_cast<size_t>(remaining)) count = static_cast<size_t>(remaining);
        filled += static_cast<LONGLONG>(count);
        if (FAILED(hr = pool->put_BytesFilled(filled))) return hr;

        plainRead = !operationInStore && plain.Read(metaText.Get());
        if (plainRead) {
            plainParts.push_back(plain.Text());
        } else {
            if (!LoadDocument(Result(), metaText.Get())) {
                HALS_ERROR(L"raw_Read failed to parse LLD meta data");
                return E_FAIL;
            }
            AppendToOperation(Result());
        }
        metaText.Reset();
        if ((hr = DescribeRead(firstReadOfBlock)) != S_OK) return hr;

        remaining -= static_cast<LONGLONG>(count);
        LONG side = -1, bytesPerLine = 0, lineOffset = -1;
        working->get_Side(&side);
        working->get_BytesPerLine(&bytesPerLine);
        working->get_LineOffset(&lineOffset);
        if (side == KIRN_SIDE_BOTH) {
            const LONGLONG linesPerSide = MetaInt(L"/Result/Address/LinesPerSide", 16);
            // Too little room for a line of each side: the block counts as full.
            if (remaining < linesPerSide * bytesPerLine * 2) remaining = 0;
        }

        working->put_SessionBoundary(boundary);
        if (FAILED(hr = current->CopyFrom(working.Get()))) {
            HALS_ERROR(L"raw_Read failed to copy the RasterBlock Descriptor");
            return hr;
        }
        if (FAILED(hr = pool->put_SessionBoundary(boundary))) return hr;

        if (MetaInt(L"/Result/Address/ImageFromTheStream", 1) == 1 && lineOffset == 0 &&
            !backgroundFetched && result == S_OK)
            result = FetchBackground();

        if (boundary == KIRN_BOUNDARY_BAND && side == KIRN_SIDE_BOTH && remaining != 0) {
            firstReadOfBlock = false;
            continue;
        }
        // A failed background fetch ends the call after this block.
        *stop = result != S_OK;
        return result;
    }
}

HRESULT CKirnHALScannerBase::ReadCall::DescribeRead(bool firstReadOfBlock) {
    if (!working) {
        const HRESULT hr = scanner.CreateRasterObject(CLSID_KirnRasterBlockDescriptor, working);
        if (FAILED(hr)) {
            HALS_ERROR(L"raw_Read failed to create RasterBlock Descriptor");
            return hr;
        }
        const bool copied = plainRead ? CopyMetaToRasterBlock(LogSet(), plain, working.Get())
                                      : CopyMetaToRasterBlock(LogSet(), Result(), working.Get());
        if (!copied) {
            HALS_ERROR(L"raw_Read failed to copy the meta data to a RasterBlock Descriptor");
            return E_FAIL;
        }
        return S_OK;
    }
    working->put_Page(MetaInt(L"/Result/Address/Page", -1));
    working->put_Image(MetaInt(L"/Result/Address/Image", -1));
    if (firstReadOfBlock) {
        working->put_LineOffset(MetaInt(L"/Result/Address/LineOffset", -1));
        working->put_NumberOfLines(MetaInt(L"/Result/Address/NumberOfLines", -1));
    } else {
        // The reads into one block add up; a read that gives no count adds none.
        LONG lines = 0;
        working->get_NumberOfLines(&lines);
        working->put_NumberOfLines(lines + MetaInt(L"/Result/Address/NumberOfLines", 0));
    }
    working->put_Length(MetaInt(L"/Result/ImageDimensions/Length", 0));
    std::wstring side;
    if (!MetaValue(L"/Result/Address/Side", side)) {
        HALS_ERROR(L"raw_Read failed to get the correct side information");
        return E_FAIL;
    }
    working->put_Side(SideFromText(side));
    working->put_LinesPerSide(MetaInt(L"/Result/Address/LinesPerSide", 0));
    working->put_SideOrder(MetaInt(L"/Result/Address/SideOrder", 0));
    return S_OK;
}

HRESULT CKirnHALScannerBase::ReadCall::FetchBackground() {
    MSXML6StoreSTL errorXml;
    size_t size = 0;
    {
        OwnedBstr out, result;
        scanner.CallLLDControl(ccGetBackgroundData, nullptr, out.Out(), nullptr, 0, nullptr, &size, result.Out());
        if (size == 0) {
            ParseError(result.Get(), errorXml);
            return E_FAIL;
        }
    }
    std::vector<BYTE> bytes(size);
    OwnedBstr out, result;
    if (!scanner.CallLLDControl(ccGetBackgroundData, nullptr, out.Out(), nullptr, 0, bytes.data(), &size,
                                result.Out())) {
        ParseError(result.Get(), errorXml);
        return E_FAIL;
    }
    bytes.resize(size);
    background = std::move(bytes);
    backgroundFetched = true;
    return S_OK;
}

AdapterError CKirnHALScannerBase::ReadCall::ParseError(const wchar_t* resultXml, MSXML6StoreSTL& store) {
    AdapterError error;
    error.parsed = ReadResultXml(store, resultXml, 1, &error.code, &error.description);
    if (error.parsed)
        HALS_ERROR(L"raw_Read failed to read from the LLD: Error=0x%08X Description=%s",
                   static_cast<unsigned>(error.code), error.description.c_str());
    return error;
}

void CKirnHALScannerBase::ReadCall::AppendToOperation(MSXML6StoreSTL& document) {
    if (!operationInStore) {
        // The plain reads so far go into the store first, in their order.
        operationInStore = true;
        MSXML6StoreSTL part;
        for (const std::wstring& text : plainParts) {
            if (!LoadDocument(part, text.c_str())) continue;
            part.MoveToRoot();
            Operation().MoveToRoot();
            Operation().AppendCopyOf(&part);
        }
        plainParts.clear();
    }
    document.MoveToRoot();
    Operation().MoveToRoot();
    Operation().AppendCopyOf(&document);
}

HRESULT CKirnHALScannerBase::ReadCall::WriteMetaBuffer() {
    std::wstring text;
    if (!writeMeta) return S_OK;
    if (operationInStore) {
        if (!Operation().GetXML(text)) return S_OK;
    } else {
        text = PlainOperation(plainParts);
    }
    const MetaBufferContent content = LayOutMetaBuffer(text, background.size());
    // The client's buffer has the size it chose: a document that does not
    // fit is not written at all rather than written past its end.
    LONGLONG size = 0;
    if (FAILED(meta->get_Size(&size)) || static_cast<ULONGLONG>(size) < content.Size()) {
        HALS_ERROR(L"raw_Read metadata buffer too small: 0x%08X of 0x%08X bytes", static_cast<unsigned>(size),
                   static_cast<unsigned>(content.Size()));
        return E_OUTOFMEMORY;
    }
    BYTE* view = nullptr;
    meta->Map(0, static_cast<LONGLONG>(content.Size()), &view);
    if (!view) {
        HALS_ERROR(L"raw_Read failed to map the metadata buffer");
        return E_OUTOFMEMORY;
    }
    content.WriteTo(view, background.data());
    // A buffer its maker cut short meanwhile holds nothing that was written.
    if (const HRESULT hr = meta->Unmap(view); FAILED(hr)) {
        HALS_ERROR(L"raw_Read the metadata buffer was cut short under its view: 0x%08X", static_cast<unsigned>(hr));
        return hr;
    }
    return S_OK;
}
