// Band production: collect when nothing is left, settle what the collection
// reports, then hand bands out; duplex data passes through the spare band so
// that a page's front-side bands reach the consumer before its back side.
#include "CKirnRasterCllct.h"
#include "com_error.h"

namespace {

LONGLONG BytesFilledOf(IKirnRasterBlocks* pool) {
    LONGLONG filled = 0;
    if (pool) Check(pool->get_BytesFilled(&filled));
    return filled;
}

bool SameObject(IUnknown* a, IUnknown* b) {
    platform::ComPtr<IUnknown> ia, ib;
    if (!a || !b) return false;
    a->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(ia.ReleaseAndGetAddressOf()));
    b->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(ib.ReleaseAndGetAddressOf()));
    return ia && ia == ib;
}

}  // namespace

HRESULT STDMETHODCALLTYPE CKirnRasterCllct::Produce(IUnknown* plData) {
    LOG_FUNC_TRACE(trace, L"Produce");
    HRESULT result = E_FAIL;
    if (trace) trace->SetReturnHR(&result, L"plData = 0x%08X", static_cast<unsigned>(reinterpret_cast<uintptr_t>(plData)));
    result = AnswerOf([&] { return ProduceBody(plData); });
    return result;
}

HRESULT CKirnRasterCllct::NewSpareBand() {
    return CreatePayload(CLSID_KirnRasterBand, 0x17, m_bandFactory, m_spare);
}

HRESULT CKirnRasterCllct::ProduceBody(IUnknown* plData) {
    HRESULT result = E_FAIL;
    if (!m_spare) NewSpareBand();

    platform::ComPtr<IKirnRasterBand> band;
    platform::ComPtr<IKirnRasterDescriptor> desc;
    if (!plData || FAILED(plData->QueryInterface(IID_IKirnRasterBand, reinterpret_cast<void**>(band.ReleaseAndGetAddressOf()))) || !band ||
        FAILED(band.As(&desc)) || !desc) {
        return E_FAIL;
    }
    LONGLONG toRead = 0;
    Check(band->get_BytesToRead(&toRead));

    LONGLONG spareWritten = 0;
    if (m_spare) Check(m_spare->get_BytesWritten(&spareWritten));
    // A band a probe left in the spare band is still to be handed out.
    bool collect = NothingLeft() && m_heldBack.empty() && spareWritten == 0;
    for (;;) {
        if (collect) {
            LONG warmUps = 0;
            const DWORD start = m_tick();
            LONG silentRescans = 0;
            for (;;) {
                const HRESULT hr = ScanToBoundary();
                result = hr;
                const Outcome outcome = SettleScanResult(hr, desc.Get(), &result, start, &warmUps, &silentRescans);
                if (outcome == Outcome::HandOut) break;
                if (outcome == Outcome::Rescan) {
                    ClearCollection();
                    continue;
                }
                // A collection that broke off, or that the owner cancelled,
                // would hand out an image without its end on a later call.
                if (FAILED(hr) || result == E_ABORT || result == KirnDeviceError(31)) AbandonCollection();
                return result;
            }
        }

        // Duplex ordering spans collections: a side that is still being
        // handed out, or back-side bands that wait, keep the duplex path.
        if (!m_bothSides && m_heldBack.empty() && m_sessionFront && spareWritten == 0) {
            result = FetchNextBand(band.Get());
            if (toRead == 0) {
                Check(band->put_BufferSize(0));
                Check(band->put_BytesWritten(0));
                if (!m_pools.empty() || (m_currentPool && BytesFilledOf(m_currentPool.Get()) != 0))
                    Check(desc->put_SessionBoundary(kBoundaryBand));
            }
        } else {
            if (!m_spare) {
                HRESULT hr = NewSpareBand();
                if (FAILED(hr) || !m_spare) return FAILED(hr) ? hr : E_OUTOFMEMORY;
            }
            result = HandOutDuplex(band.Get(), desc.Get(), toRead);
        }
        // The side being handed out goes on in data not collected yet (the
        // configured boundary came before the side's end): collect on,
        // holding back what waits, rather than give the back side early.
        if (FAILED(result) && NothingLeft() && (!m_heldBack.empty() || !m_sessionFront)) {
            collect = true;
            spareWritten = 0;
            continue;
        }
        break;
    }

    if (m_spare && toRead != 0) {
        platform::ComPtr<IKirnRasterDescriptor> spareDesc;
        LONG boundary = 0;
        if (SUCCEEDED(m_spare.As(&spareDesc)) && SUCCEEDED(spareDesc->get_SessionBoundary(&boundary)) &&
            boundary >= kBoundaryPage) {
            m_sessionFront = true;
            m_heldBack.clear();
        }
    }
    return result;
}

// The front side's last band while back-side bands wait: it ends the image
// only, and its higher boundary waits for the back side's last band.
void CKirnRasterCllct::ApplyLowering(IKirnRasterDescriptor* spare) {
    LONG boundary = 0;
    Check(spare->get_SessionBoundary(&boundary));
    if (boundary >= kBoundaryPage && !m_heldBack.empty()) {
        m_savedBoundary = boundary;
        Check(spare->put_SessionBoundary(kBoundaryImage));
    }
}

// The back side's last band takes the saved boundary back. Once given, the
// saved value is spent: a later page must not end with this page's level.
void CKirnRasterCllct::ApplyRestoring(IKirnRasterDescriptor* spare) {
    LONG boundary = 0;
    Check(spare->get_SessionBoundary(&boundary));
    if (m_savedBoundary > boundary) Check(spare->put_SessionBoundary(m_savedBoundary));
    m_savedBoundary = kBoundaryPage;
}

HRESULT CKirnRasterCllct::HandOutDuplex(IKirnRasterBand* consumer, IKirnRasterDescriptor* consumerDesc,
                                        LONGLONG toRead) {
    HRESULT result = E_FAIL;
    platform::ComPtr<IKirnRasterDescriptor> spareDesc;
    Check(m_spare.As(&spareDesc));
    LONGLONG spareWritten = 0;
    Check(m_spare->get_BytesWritten(&spareWritten));

    if (spareWritten != 0) {
        _LogFmtInfo(L"Detected temporary band containing data");
        result = S_OK;
        // A held-back band that a probe showed leaves the queue now that its
        // data goes out, so it is not met a second time.
        if (toRead != 0 && !m_heldBack.empty() && SameObject(m_heldBack.front().Get(), m_spare.Get()))
            m_heldBack.pop_front();
        LONG boundary = 0;
        Check(spareDesc->get_SessionBoundary(&boundary));
        if (boundary >= kBoundaryImage && toRead != 0) {
            const bool wasFront = m_sessionFront;
            m_sessionFront = !m_sessionFront;
            _LogFmtInfo(L"Detected session boundary change from %s to %s", wasFront ? L"Front" : L"Back",
                        m_sessionFront ? L"Front" : L"Back");
            if (m_sessionFront)
                ApplyRestoring(spareDesc.Get());
            else
                ApplyLowering(spareDesc.Get());
        }
    } else {
        Check(m_spare->put_BytesToRead(toRead));
        bool backNow = !m_sessionFront;
        if (m_sessionFront) {
            result = FetchNextBand(m_spare.Get());
            if (SUCCEEDED(result)) {
                LONG side = 0;
                Check(spareDesc->get_Side(&side));
                while (side != KIRN_SIDE_FRONT) {
                    LONGLONG written = 0, size = 0, wanted = 0;
                    LONG boundary = 0;
                    Check(m_spare->get_BytesWritten(&written));
                    Check(m_spare->get_BufferSize(&size));
                    Check(m_spare->get_BytesToRead(&wanted));
                    Check(spareDesc->get_SessionBoundary(&boundary));
                    if (!(written == 0 && boundary == kBoundaryBand)) {
                        if (written == 0 && size == 0 && wanted == 0) Check(spareDesc->put_SessionBoundary(kBoundaryBand));
                        m_heldBack.push_back(spareDesc);
                    }
                    HRESULT hr = NewSpareBand();
                    if (FAILED(hr) || !m_spare) {
                        _LogFmtError(L"Unable to create a new Raster band.");
                        return FAILED(hr) ? hr : E_OUTOFMEMORY;
                    }
                    Check(m_spare->put_BytesToRead(wanted != 0 ? wanted : 1));
                    result = FetchNextBand(m_spare.Get());
                    Check(m_spare.As(&spareDesc));
                    if (FAILED(result)) break;
                    Check(spareDesc->get_Side(&side));
                }
            }
            {
                LONG boundary = 0;
                Check(spareDesc->get_SessionBoundary(&boundary));
                if (SUCCEEDED(result) && boundary >= kBoundaryImage && toRead != 0) {
                    _LogFmtInfo(L"Detected session boundary change from Front to Back");
                    m_sessionFront = false;
                    ApplyLowering(spareDesc.Get());
                }
            }
        }
        if (backNow) {
            if (!m_heldBack.empty()) {
                platform::ComPtr<IKirnRasterBand> held;
                Check(m_heldBack.front().As(&held));
                m_spare = held;
                if (toRead != 0) m_heldBack.pop_front();
                result = S_OK;
            } else {
                result = FetchNextBand(m_spare.Get());
            }
            Check(m_spare.As(&spareDesc));
            LONG boundary = 0;
            Check(spareDesc->get_SessionBoundary(&boundary));
            if (SUCCEEDED(result) && boundary >= kBoundaryImage && toRead != 0) {
                _LogFmtInfo(L"Detected session boundary change from Back to Front");
                m_sessionFront = true;
                ApplyRestoring(spareDesc.Get());
            }
        }
    }

    if (result != S_OK) return result;
    Check(consumerDesc->CopyFrom(m_spare.Get()));
    BSTR metadata = nullptr;
    if (SUCCEEDED(spareDesc->get_MetaData(&metadata))) {
        consumerDesc->put_MetaData(metadata);
        SysFreeString(metadata);
    }
    BYTE* background = nullptr;
    LONG backgroundSize = 0;
    if (SUCCEEDED(m_spare->get_BackgroundData(&background)) &&
        SUCCEEDED(m_spare->get_BackgroundSize(&backgroundSize))) {
        consumer->SetBackgroundData(background, backgroundSize);
    }
    if (toRead != 0) {
        LONGLONG size = 0, offset = 0, written = 0;
        Check(m_spare->get_BufferSize(&size));
        Check(m_spare->get_Offset(&offset));
        Check(m_spare->get_BytesWritten(&written));
        if (size != 0) {
            platform::ComPtr<IKirnVBuffer> buffer;
            Check(m_spare->get_VBuffer(&buffer));
            Check(consumer->putref_VBuffer(buffer.Get()));
        }
        Check(consumer->put_Offset(offset));
        Check(consumer->put_BufferSize(size));
        Check(consumer->put_BytesWritten(written));
        Check(m_spare->put_BytesWritten(0));
    } else {
        Check(consumer->put_BufferSize(0));
        Check(consumer->put_BytesWritten(0));
        if (m_currentPool && BytesFilledOf(m_currentPool.Get()) != 0)
            Check(consumerDesc->put_SessionBoundary(kBoundaryBand));
    }
    return result;
}
