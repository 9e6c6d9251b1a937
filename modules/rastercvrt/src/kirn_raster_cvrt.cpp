// The raster converter's COM object: construction and release, the
// converter's part of the control codes, Configure and Produce.
#include "kirn_raster_cvrt.h"

#include <rastercvrt/alloc_manager.h>
#include <rastercvrt/jpeg_codec.h>

#include <shared/win32utils.h>

using namespace rastercvrt;

// Connects the transform base, the parsed configurations and the raster producer. Configure stores
// the precursor, resets the producer with it and parses the settings; Produce then passes each
// pull to the producer. Control lets the base answer first and reworks only the upstream settings.
// Construction also installs the JPEG memory functions, which are shared by the whole process. The
// configurations and flags are declared before the producer, so they exist when it is constructed
// with them.
CKirnRasterCvrt::CKirnRasterCvrt()
    : CKirnTransform(kCapabilityResource), m_producer(m_configurations, m_flags, _getLogMethods()) {
    // The JPEG stream lands in a named buffer a band can take over.
    JPEGSetMemoryFunctions(AllocateFunction, FreeFunction, ReallocFunction, SizeFunction);
}

CKirnRasterCvrt::~CKirnRasterCvrt() { FinalRelease(); }

platform::ComPtr<CKirnRasterCvrt> CKirnRasterCvrt::make() {
    platform::ComPtr<CKirnRasterCvrt> object = ComObject::make();
    // On failure the smart pointer drops the new object and the caller gets null.
    if (object && FAILED(object->FinalConstruct())) return nullptr;
    return object;
}

HRESULT CKirnRasterCvrt::FinalConstruct() {
    LOG_FUNC_TRACE(trace, L"FinalConstruct");
    // The result is not checked, so the object comes up even if the capability document did not
    // load.
    CKirnTransform::LoadCapabilities();
    return S_OK;
}

void CKirnRasterCvrt::FinalRelease() {
    LOG_FUNC_TRACE(trace, L"FinalRelease");
    // The totals are read before the producer is released.
    _LogFmtInfo(L"Processed %d raster lines in %d raster bands", m_producer.LinesProcessed(),
                m_producer.BandsProcessed());
    m_configurations.clear();
    // The producer was given a raw precursor pointer, so it is released before the reference that
    // keeps the precursor alive.
    m_producer.Release();
    m_precursor = nullptr;
    CKirnTransform::FinalRelease();
}

HRESULT CKirnRasterCvrt::Control(LONG lCC, BSTR strXMLIn, BSTR* strXMLOut, VARIANT* pvBufIn, VARIANT* pvBufOut) {
    HRESULT hr = CKirnTransform::Control(lCC, strXMLIn, strXMLOut, pvBufIn, pvBufOut);
    // For this code the base returns S_OK only after writing *strXMLOut, so the string can be used
    // below. Once a merge has found a bit-depth-reduction module, the base's answer stands as it
    // is.
    if (lCC != KIRNMODULE_CC_GET_UPSTREAM_SETTINGS || hr != S_OK || BitDepthReduction()) return hr;
    std::wstring adjusted;
    if (AdjustUpstreamSettings(m_configurations, *strXMLOut, strXMLIn, adjusted, &_getLogMethods())) {
        // The base's string is owned here until handed out, so it is freed before its replacement
        // is stored.
        SysFreeString(*strXMLOut);
        *strXMLOut = SysAllocStringLen(adjusted.data(), static_cast<UINT>(adjusted.size()));
    }
    return hr;
}

HRESULT CKirnRasterCvrt::Configure(LONG lModuleID, IUnknown* modPrecursor, IUnknown* modMemMgr,
                                   IUnknown* modActvStatus, BSTR strSettings) {
    LOG_FUNC_TRACE(trace, L"Configure");
    if (trace)
        trace->LogParams(L"lModuleID = %d, modPrecursor = 0x%08X, modMemMgr = 0x%08X, modActvStatus = 0x%08X",
                         static_cast<int>(lModuleID), static_cast<unsigned>(reinterpret_cast<uintptr_t>(modPrecursor)),
                         static_cast<unsigned>(reinterpret_cast<uintptr_t>(modMemMgr)),
                         static_cast<unsigned>(reinterpret_cast<uintptr_t>(modActvStatus)));
    HRESULT hr = E_FAIL;
    if (trace) trace->SetReturnHR(&hr);
    m_moduleId = lModuleID;
    // Stays null if there is no precursor or it lacks IKirnModule; the settings are still parsed
    // and the call ends in S_FALSE.
    platform::ComPtr<IKirnModule> precursor;
    if (modPrecursor)
        modPrecursor->QueryInterface(IID_IKirnModule, reinterpret_cast<void**>(precursor.ReleaseAndGetAddressOf()));
    m_precursor = precursor;
    // Happens before the settings are checked, so a call that fails below with E_FAIL has already
    // switched the precursor.
    m_producer.Reset(m_precursor.Get(), lModuleID);
    if (!strSettings) {
        _LogFmtError(L"Settings is empty or NULL");
        return hr;
    }
    MSXML6StoreSTL settings;
    if (!settings.LoadXML(strSettings)) {
        _LogFmtError(L"Couldn't parse settings as XML");
        return hr;
    }
    ParseConfiguration(settings, m_configurations, m_flags, &_getLogMethods());
    hr = m_precursor ? S_OK : S_FALSE;
    return hr;
}

HRESULT CKirnRasterCvrt::Produce(IUnknown* plData) {
    LOG_FUNC_TRACE(trace, L"Produce");
    if (trace) trace->LogParams(L"plData = 0x%08X", static_cast<unsigned>(reinterpret_cast<uintptr_t>(plData)));
    HRESULT hr = m_producer.Produce(plData);
    if (trace) trace->SetReturnHR(&hr);
    return hr;
}
