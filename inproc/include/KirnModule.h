// The pipeline contract: the module interface every pipeline module
// implements, the memory manager through which shared raster buffers are
// announced to the HAL server, and the interface that names the settings
// UI plug-in.
#pragma once
#include <platform/comhelpers.h>
#include <platform/oleauto.h>
#include <platform/typelib.h>

// {699829B9-C68F-4EC1-8F14-63AA81244094}
DEFINE_GUID(IID_IKirnModule, 0x699829B9, 0xC68F, 0x4EC1, 0x8F, 0x14, 0x63, 0xAA, 0x81, 0x24, 0x40, 0x94);
// {47282BA4-C2FA-45B6-90FC-07695E85D460}
DEFINE_GUID(LIBID_KirnModule, 0x47282BA4, 0xC2FA, 0x45B6, 0x90, 0xFC, 0x07, 0x69, 0x5E, 0x85, 0xD4, 0x60);
// {DD4462D5-8845-4260-AD64-3F6F4D726759}
DEFINE_GUID(IID_IKirnMemMgr, 0xDD4462D5, 0x8845, 0x4260, 0xAD, 0x64, 0x3F, 0x6F, 0x4D, 0x72, 0x67, 0x59);
// {A703AD27-932C-4944-A749-D19AE58D6EBA}
DEFINE_GUID(LIBID_KirnMemMgr, 0xA703AD27, 0x932C, 0x4944, 0xA7, 0x49, 0xD1, 0x9A, 0xE5, 0x8D, 0x6E, 0xBA);
// {2A03A99C-C197-40AF-8B87-78F308E56CED}
DEFINE_GUID(IID_IKirnUIModule, 0x2A03A99C, 0xC197, 0x40AF, 0x8B, 0x87, 0x78, 0xF3, 0x08, 0xE5, 0x6C, 0xED);
// {C572629D-CF30-4457-ADB2-89FC8257F39E}
DEFINE_GUID(LIBID_KirnUIModule, 0xC572629D, 0xCF30, 0x4457, 0xAD, 0xB2, 0x89, 0xFC, 0x82, 0x57, 0xF3, 0x9E);

struct IKirnModule : public IDispatch {
    // Same layout as IKirnHAL::Control; module codes have bit 31 set.
    virtual HRESULT STDMETHODCALLTYPE Control(LONG lCC, BSTR strXMLIn, BSTR* strXMLOut, VARIANT* pvBufIn,
                                              VARIANT* pvBufOut) = 0;
    virtual HRESULT STDMETHODCALLTYPE Configure(LONG lModuleID, IUnknown* modPrecursor, IUnknown* modMemMgr,
                                                IUnknown* modActvStatus, BSTR strSettings) = 0;
    virtual HRESULT STDMETHODCALLTYPE Produce(IUnknown* plData) = 0;
};

struct IKirnMemMgr : public IDispatch {
    virtual HRESULT STDMETHODCALLTYPE CreateMMFile(BSTR strName, LONG lReqSize) = 0;
    virtual HRESULT STDMETHODCALLTYPE ReleaseMMFile(BSTR strName) = 0;
};

namespace KirnUIModuleLib {
struct IKirnUIModule : public IDispatch {
    virtual HRESULT STDMETHODCALLTYPE DLLPath(BSTR* strDLLPath) = 0;
};
}  // namespace KirnUIModuleLib
using KirnUIModuleLib::IKirnUIModule;

PLATFORM_INTERFACE(IKirnModule, IDispatch, IID_IKirnModule);
PLATFORM_INTERFACE(IKirnMemMgr, IDispatch, IID_IKirnMemMgr);
PLATFORM_INTERFACE(KirnUIModuleLib::IKirnUIModule, IDispatch, IID_IKirnUIModule);

// The registered libraries that describe these interfaces, for their
// dispatch halves (platform::DispatchFromTypeLib<IKirnModule, KirnModuleTypeLib>).
struct KirnModuleTypeLib {
    static const GUID& libid() { return LIBID_KirnModule; }
    static constexpr WORD major = 1, minor = 0;
};
struct KirnMemMgrTypeLib {
    static const GUID& libid() { return LIBID_KirnMemMgr; }
    static constexpr WORD major = 1, minor = 0;
};
struct KirnUIModuleTypeLib {
    static const GUID& libid() { return LIBID_KirnUIModule; }
    static constexpr WORD major = 1, minor = 0;
};
