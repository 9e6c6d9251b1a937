// IHardwareInterface: what the one-button application calls on a hardware
// plug-in, with the plug-in's class, type library, AppID and the category
// in which the application looks for hardware plug-ins.
#pragma once
#include <tf4hal/TFScanCommand.h>
#include <tf4hal/tfscaninfo.h>
#include <tf4hal/olepicture.h>

#include <platform/comhelpers.h>
#include <platform/oleauto.h>

// {09B12B6B-ED59-40BE-A55E-4FFCDD29197F}
DEFINE_GUID(IID_IHardwareInterface, 0x09B12B6B, 0xED59, 0x40BE, 0xA5, 0x5E, 0x4F, 0xFC, 0xDD, 0x29, 0x19, 0x7F);
// {354A979C-0D97-47F2-8A2E-D05989DAB563}
DEFINE_GUID(CLSID_Scanner_PX4820, 0x354A979C, 0x0D97, 0x47F2, 0x8A, 0x2E, 0xD0, 0x59, 0x89, 0xDA, 0xB5, 0x63);
// {1403127C-4D9A-4944-B624-B330191115F7}
DEFINE_GUID(LIBID_PX4820TF4HALLib, 0x1403127C, 0x4D9A, 0x4944, 0xB6, 0x24, 0xB3, 0x30, 0x19, 0x11, 0x15, 0xF7);
// {7E8EE208-5384-4bcf-8DA0-5F4ECA43D2A0}
DEFINE_GUID(CATID_TF4HardwarePlugin, 0x7E8EE208, 0x5384, 0x4BCF, 0x8D, 0xA0, 0x5F, 0x4E, 0xCA, 0x43, 0xD2, 0xA0);

inline constexpr const wchar_t kScannerPX4820ClsidText[] = L"{354A979C-0D97-47F2-8A2E-D05989DAB563}";
inline constexpr const wchar_t kTFPX4820AppIdText[] = L"{5C77D79C-1B08-4911-8AF7-6AC0D9FE4C70}";
inline constexpr const wchar_t kPX4820TF4HALLibText[] = L"{1403127C-4D9A-4944-B624-B330191115F7}";
inline constexpr const wchar_t kTF4HardwareCategoryText[] = L"{7E8EE208-5384-4bcf-8DA0-5F4ECA43D2A0}";

namespace PX4820TF4HALLib {

// Dispatch ids 0x60010000 to 0x60010010 follow the slot order.
struct IHardwareInterface : public IUnknown {
    virtual HRESULT STDMETHODCALLTYPE HasISISSupport(LONG* pVal) = 0;
    virtual HRESULT STDMETHODCALLTYPE FriendlyName(BSTR* pVal) = 0;
    virtual HRESULT STDMETHODCALLTYPE ISISDriverName(BSTR* pVal) = 0;
    virtual HRESULT STDMETHODCALLTYPE IsInstalled(LONG* Status) = 0;
    virtual HRESULT STDMETHODCALLTYPE EventCount(SHORT* pVal) = 0;
    virtual HRESULT STDMETHODCALLTYPE EventNames(BSTR* pVal) = 0;
    virtual HRESULT STDMETHODCALLTYPE SupportedResolutions(BSTR* pVal) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetPresentation(ULONG index, IPictureDisp** ppPicture) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetInterface(GUID* pVal) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetDefaults(_TFSCANINFO** ppInfo) = 0;
    virtual HRESULT STDMETHODCALLTYPE ScanCommand(_TFSCANCOMMAND cmd, _TFSCANINFO* pinfo, _TFSTATUS* Status) = 0;
    virtual HRESULT STDMETHODCALLTYPE Scan(_TFSCANCOMMAND cmd, _TFSCANINFO* pinfo, LONG size, unsigned char* pBuf,
                                           LONG* written) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetLastError(LONG* error, BSTR* errormsg) = 0;
    virtual HRESULT STDMETHODCALLTYPE HasMFButton(LONG* pVal) = 0;
    virtual HRESULT STDMETHODCALLTYPE SupportedImageCaps(BSTR* pVal) = 0;
    virtual HRESULT STDMETHODCALLTYPE ShortName(BSTR* pVal) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetDevicePoperties(GUID* pVal) = 0;
};

}  // namespace PX4820TF4HALLib

using PX4820TF4HALLib::IHardwareInterface;
PLATFORM_INTERFACE(PX4820TF4HALLib::IHardwareInterface, IUnknown, IID_IHardwareInterface);
