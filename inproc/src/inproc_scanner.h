// The logic behind the in-process HAL: binding to one HAL server instance,
// its own argument checks and lock flag before forwarding IKirnHAL, and the
// pipeline source, memory manager and UI-module operations.
#pragma once
#include <KirnHAL.h>
#include <KirnModule.h>
#include <KirnRaster.h>

#include <platform/comhelpers.h>
#include <platform/synch.h>
#include <shared/logmethods.h>

#include <string>

class CKirnHALScannerInProc {
    DECLARE_LOG_METHODS(CKirnHALScannerInProc)
public:
    CKirnHALScannerInProc();
    virtual ~CKirnHALScannerInProc();
    CKirnHALScannerInProc(const CKirnHALScannerInProc&) = delete;
    CKirnHALScannerInProc& operator=(const CKirnHALScannerInProc&) = delete;

    virtual HRESULT raw_LockScanner(LONG lPID, LONG* lpStatus, DWORD dwTimeout);
    virtual HRESULT raw_UnlockScanner(LONG* lpStatus);
    virtual HRESULT raw_Read(BSTR strMMRasterName, BSTR strMMMetaData, LONG lSessionBoundary);
    virtual HRESULT raw_Control(LONG lCC, BSTR strXMLIn, BSTR* strXMLOut, VARIANT* pvBufIn, VARIANT* pvBufOut);
    virtual HRESULT Configure(LONG lModuleID, IUnknown* modPrecursor, IUnknown* modMemMgr, IUnknown* modActvStatus,
                              BSTR strSettings);
    virtual HRESULT Produce(IUnknown* plData);
    virtual HRESULT CreateMMFile(BSTR strName, LONG lReqSize);
    virtual HRESULT ReleaseMMFile(BSTR strName);
    virtual HRESULT raw_DLLPath(BSTR* strDLLPath);

    // Sends a control code to itself with two empty VARIANTs; any text that
    // comes back is logged and dropped.
    HRESULT SendHALControl(LONG lControlCode, BSTR strXMLIn);

    // The one-line list of the ten HAL server class ids answered for code 0.
    std::wstring HALIDList() const;

private:
    HRESULT Connect(LONG lCC, BSTR strXMLIn, BSTR* strXMLOut, VARIANT* pvBufIn, VARIANT* pvBufOut);
    HRESULT Forward(LONG lCC, BSTR strXMLIn, BSTR* strXMLOut, VARIANT* pvBufIn, VARIANT* pvBufOut);
    HRESULT CopyMetaData(IKirnRasterBlocks* pool, IKirnRasterDescriptor* descriptor);

    platform::ComPtr<IKirnHAL> m_pHAL;
    platform::ComPtr<IKirnVBuffer> m_pMetaBuffer;
    platform::ComPtr<IKirnActivityStatus> m_pActivityStatus;
    bool m_bLocked = false;
    CRITICAL_SECTION m_csLock;
    std::wstring m_strScannerModel;
    std::wstring m_strHALCLSIDs[10];
    std::wstring m_strModuleName;
    std::wstring m_strUIModuleName;
};
