// The raster converter's COM object: the transform module base with the
// converter's configuration, and the pull entry that fills the consumer's
// bands from the precursor's.
#pragma once
#include "kirn_transform.h"
#include "raster_producer.h"

#include <rastercvrt/converter_config.h>

#include <KirnRaster.h>

#include <platform/aggregation.h>

#pragma GCC visibility push(hidden)

// {C9B8BFF9-AD1C-49D6-8D28-3FB5587EEDF1}
DEFINE_GUID(CLSID_KirnRasterCvrt, 0xC9B8BFF9, 0xAD1C, 0x49D6, 0x8D, 0x28, 0x3F, 0xB5, 0x58, 0x7E, 0xED, 0xF1);
// {E56B9659-6E82-4310-B9D4-C507DCB392FD}
DEFINE_GUID(IID_IKirnRasterCvrt, 0xE56B9659, 0x6E82, 0x4310, 0xB9, 0xD4, 0xC5, 0x07, 0xDC, 0xB3, 0x92, 0xFD);
// {2F97EEEE-03B9-4C1F-86E3-53E82A6EFC4D}
DEFINE_GUID(LIBID_KirnRasterCvrtLib, 0x2F97EEEE, 0x03B9, 0x4C1F, 0x86, 0xE3, 0x53, 0xE8, 0x2A, 0x6E, 0xFC, 0x4D);

// The converter's own dual interface; it has no operations.
struct IKirnRasterCvrt : public IDispatch {};
PLATFORM_INTERFACE(IKirnRasterCvrt, IDispatch, IID_IKirnRasterCvrt);

// The module's own type library, which describes IKirnRasterCvrt.
struct KirnRasterCvrtTypeLib {
    static const GUID& libid() { return LIBID_KirnRasterCvrtLib; }
    static constexpr WORD major = 1, minor = 0;
};

inline constexpr WORD kCapabilityResource = 204;

class CKirnRasterCvrt final
    : public platform::Aggregatable<
          CKirnRasterCvrt,
          platform::ComObject<CKirnRasterCvrt, platform::DispatchFromTypeLib<IKirnRasterCvrt, KirnRasterCvrtTypeLib>,
                              platform::DispatchFromTypeLib<IKirnModule, KirnModuleTypeLib>>>,
      public CKirnTransform {
    DECLARE_LOG_METHODS(CKirnRasterCvrt)
public:
    CKirnRasterCvrt();
    ~CKirnRasterCvrt() override;

    // The class factory's constructor path: construction, then FinalConstruct.
    static platform::ComPtr<CKirnRasterCvrt> make();

    HRESULT FinalConstruct() override;
    void FinalRelease() override;
    const CLSID& GetModuleCLSID() const override { return CLSID_KirnRasterCvrt; }

    // IKirnModule
    HRESULT STDMETHODCALLTYPE Control(LONG lCC, BSTR strXMLIn, BSTR* strXMLOut, VARIANT* pvBufIn,
                                      VARIANT* pvBufOut) override;
    HRESULT STDMETHODCALLTYPE Configure(LONG lModuleID, IUnknown* modPrecursor, IUnknown* modMemMgr,
                                        IUnknown* modActvStatus, BSTR strSettings) override;
    HRESULT STDMETHODCALLTYPE Produce(IUnknown* plData) override;

private:
    rastercvrt::ConfigurationMap m_configurations;
    rastercvrt::ConfigurationFlags m_flags;
    LONG m_moduleId = 0;
    platform::ComPtr<IKirnModule> m_precursor;
    rastercvrt::RasterProducer m_producer;
};

#pragma GCC visibility pop
