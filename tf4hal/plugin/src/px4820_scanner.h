// CPX4820_Scanner: the plug-in's COM object for the PX4820, with the model's
// names, capabilities and default scan record.
#pragma once
#include "tf4kirnhal.h"

#include <tf4hal/IHardwareInterface.h>

// Joins the COM interface IHardwareInterface to the scanning code of CTF4KirnHAL, so one object
// answers the application's calls and also holds the device state behind them. ScanCommand and
// Scan take the same parameters as the base's DoScanCommand and DoScan, where commands and scan
// phases are carried out.
class CPX4820_Scanner : public platform::ComObject<CPX4820_Scanner, IHardwareInterface>, public CTF4KirnHAL {
public:
    CPX4820_Scanner();

    // Overrides the virtual that DoScanCommand calls for TFSCAN_INITIALIZE, so that command lands
    // here and not directly in the base version.
    _TFSTATUS Initialize(_TFSCANINFO* pinfo) override;

    HRESULT STDMETHODCALLTYPE HasISISSupport(LONG* pVal) override;
    HRESULT STDMETHODCALLTYPE FriendlyName(BSTR* pVal) override;
    HRESULT STDMETHODCALLTYPE ISISDriverName(BSTR* pVal) override;
    HRESULT STDMETHODCALLTYPE IsInstalled(LONG* Status) override;
    HRESULT STDMETHODCALLTYPE EventCount(SHORT* pVal) override;
    HRESULT STDMETHODCALLTYPE EventNames(BSTR* pVal) override;
    HRESULT STDMETHODCALLTYPE SupportedResolutions(BSTR* pVal) override;
    HRESULT STDMETHODCALLTYPE GetPresentation(ULONG index, IPictureDisp** ppPicture) override;
    HRESULT STDMETHODCALLTYPE GetInterface(GUID* pVal) override;
    HRESULT STDMETHODCALLTYPE GetDefaults(_TFSCANINFO** ppInfo) override;
    HRESULT STDMETHODCALLTYPE ScanCommand(_TFSCANCOMMAND cmd, _TFSCANINFO* pinfo, _TFSTATUS* Status) override;
    HRESULT STDMETHODCALLTYPE Scan(_TFSCANCOMMAND cmd, _TFSCANINFO* pinfo, LONG size, unsigned char* pBuf,
                                   LONG* written) override;
    // Inside this class the name hides the Win32 function, so code here that wants the system
    // error must write ::GetLastError().
    HRESULT STDMETHODCALLTYPE GetLastError(LONG* error, BSTR* errormsg) override;
    HRESULT STDMETHODCALLTYPE HasMFButton(LONG* pVal) override;
    HRESULT STDMETHODCALLTYPE SupportedImageCaps(BSTR* pVal) override;
    HRESULT STDMETHODCALLTYPE ShortName(BSTR* pVal) override;
    HRESULT STDMETHODCALLTYPE GetDevicePoperties(GUID* pVal) override;
};

// The module this object's resources live in, by its install name.
inline constexpr const wchar_t kTF4HALModuleName[] = L"TFPX4820.dll";
