// CTF4KirnHAL: the working half of the one-button plug-in. It finds the
// scanner among the still-image devices, keeps the friendly name that
// selects one of several, and turns commands and scan phases into calls of
// its TWAIN wrapper.
#pragma once
#include <tf4hal/TFScanCommand.h>
#include <tf4hal/tfscaninfo.h>

#include <platform/oleauto.h>
#include <shared/logmethods.h>

#include <memory>
#include <string>

namespace tf4hal {
class CTWAINwrap;
}
using tf4hal::CTWAINwrap;

class CTF4KirnHAL {
    DECLARE_LOG_METHODS(CTF4KirnHAL)

public:
    CTF4KirnHAL();
    virtual ~CTF4KirnHAL();
    CTF4KirnHAL(const CTF4KirnHAL&) = delete;
    CTF4KirnHAL& operator=(const CTF4KirnHAL&) = delete;

    virtual _TFSTATUS Initialize(_TFSCANINFO* pinfo);
    virtual _TFSTATUS Uninitialize();
    virtual _TFSTATUS GetADFStatus();
    virtual _TFSTATUS Configure(_TFSCANINFO* pinfo);
    virtual _TFSTATUS Start(_TFSCANINFO* pinfo);
    virtual LONG Read(_TFSCANINFO* pinfo, BYTE* buffer, LONG size, _TFSTATUS* status);
    virtual _TFSTATUS Finish(_TFSCANINFO* pinfo);
    virtual _TFSTATUS Cancel();
    virtual _TFSTATUS CustomizeEvent(const char* eventName, _TFSCANINFO* pinfo);

    // The two working entry points of IHardwareInterface.
    HRESULT DoScanCommand(_TFSCANCOMMAND cmd, _TFSCANINFO* pinfo, _TFSTATUS* Status);
    HRESULT DoScan(_TFSCANCOMMAND cmd, _TFSCANINFO* pinfo, LONG size, BYTE* pBuf, LONG* written);

    // Device discovery: Status (when given) 1 when a started device of the
    // model with the current friendly name was found. Keeps its data-source
    // path. E_FAIL when the device set cannot be had.
    HRESULT FindDevice(LONG* Status);
    // Replaces the friendly name by the names of every device of the model,
    // joined by ":", and gives numbered devices their profile files.
    void PutListInFriendlyName();

    const _TFSCANINFO& DefaultInfo() const { return m_defaultInfo; }
    BSTR FriendlyNameText() const { return m_friendlyName; }
    BSTR ImageCapsText() const { return m_imageCaps; }
    _TFSTATUS LastCommandStatus() const { return m_lastStatus; }
    const std::wstring& DataSourcePath() const { return m_dataSourcePath; }

protected:
    // The pause between attempts to read a device's class-key values.
    virtual void RetryPause(DWORD milliseconds);
    CTWAINwrap* Wrapper() const { return m_pTwain.get(); }
    void SetWrapper(std::unique_ptr<CTWAINwrap> wrapper);

    void SetFriendlyName(const wchar_t* name);

    _TFSTATUS m_lastStatus = TFHARDWARE_STATUS_OK;
    std::wstring m_modelName;
    BSTR m_friendlyName = nullptr;
    BSTR m_imageCaps = nullptr;
    BSTR m_errorMessage = nullptr;  // never filled: GetLastError answers a null text
    std::wstring m_hardwareId;
    std::wstring m_dataSourcePath;
    _TFSCANINFO m_defaultInfo{};
    LONG m_minWidth = 350;
    LONG m_minHeight = 250;
    bool m_pageDone = false;
    _TFSTATUS m_scanStatus = TFHARDWARE_STATUS_OK;

private:
    bool ReadClassValues(const std::wstring& classKey, bool friendlyNameOnly, std::wstring* friendlyName);
    void CopyDeviceProfile(const std::wstring& classKey, const std::wstring& name);

    std::unique_ptr<CTWAINwrap> m_pTwain;
};
