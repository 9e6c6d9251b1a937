// The COM class KirnHALPX4820InProc: every interface operation forwards to
// the logic object it holds.
#pragma once
#include "inproc_scanner.h"

#include <platform/aggregation.h>

// It can be aggregated: an outer object's IUnknown then answers for it.
class CKirnHALPX4820InProc final
    : public platform::Aggregatable<
          CKirnHALPX4820InProc,
          platform::ComObject<CKirnHALPX4820InProc, platform::DispatchFromTypeLib<IKirnHAL, KirnHALTypeLib>,
                              platform::DispatchFromTypeLib<IKirnMemMgr, KirnMemMgrTypeLib>,
                              platform::DispatchFromTypeLib<IKirnUIModule, KirnUIModuleTypeLib>,
                              platform::DispatchFromTypeLib<IKirnModule, KirnModuleTypeLib>>> {
public:
    // IKirnHAL
    HRESULT STDMETHODCALLTYPE LockScanner(LONG lPID, LONG* lpStatus, DWORD dwTimeout) override {
        // The logic object's result goes back unchanged. Argument checks, logging and the lock
        // flag all live there, so a new rule belongs in the logic object and not in this wrapper.
        return m_logic.raw_LockScanner(lPID, lpStatus, dwTimeout);
    }
    HRESULT STDMETHODCALLTYPE UnlockScanner(LONG* lpStatus) override { return m_logic.raw_UnlockScanner(lpStatus); }
    // Also IKirnModule::Control: module codes reach the server the same way.
    HRESULT STDMETHODCALLTYPE Control(LONG lCC, BSTR strXMLIn, BSTR* strXMLOut, VARIANT* pvBufIn,
                                      VARIANT* pvBufOut) override {
        // Both interfaces declare Control with the same signature, so this one override fills both
        // vtable slots, and its parameters cannot change for one interface alone. The logic object
        // tells the two kinds of call apart by the high bits of lCC.
        return m_logic.raw_Control(lCC, strXMLIn, strXMLOut, pvBufIn, pvBufOut);
    }
    HRESULT STDMETHODCALLTYPE Read(BSTR strMMRasterName, BSTR strMMMetaData, LONG lSessionBoundary) override {
        return m_logic.raw_Read(strMMRasterName, strMMMetaData, lSessionBoundary);
    }
    // IKirnMemMgr
    HRESULT STDMETHODCALLTYPE CreateMMFile(BSTR strName, LONG lReqSize) override {
        return m_logic.CreateMMFile(strName, lReqSize);
    }
    HRESULT STDMETHODCALLTYPE ReleaseMMFile(BSTR strName) override { return m_logic.ReleaseMMFile(strName); }
    // IKirnUIModule
    HRESULT STDMETHODCALLTYPE DLLPath(BSTR* strDLLPath) override { return m_logic.raw_DLLPath(strDLLPath); }
    // IKirnModule
    HRESULT STDMETHODCALLTYPE Configure(LONG lModuleID, IUnknown* modPrecursor, IUnknown* modMemMgr,
                                        IUnknown* modActvStatus, BSTR strSettings) override {
        return m_logic.Configure(lModuleID, modPrecursor, modMemMgr, modActvStatus, strSettings);
    }
    HRESULT STDMETHODCALLTYPE Produce(IUnknown* plData) override { return m_logic.Produce(plData); }

private:
    // Held by value, so it lives exactly as long as the COM object. Each COM object has its own
    // lock flag and server connection, and the final Release drops that connection through this
    // member's destructor.
    CKirnHALScannerInProc m_logic;
};
