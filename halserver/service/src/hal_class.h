// The COM class of a client's scanner object: IKirnHAL forwarded to a
// CKirnHALScanner of its own, the (silent) IKirnHALEvents connection point,
// and the scanner object's parent on the COM side.
#pragma once
#include "service_module.h"

#include <platform/aggregation.h>
#include <platform/comhelpers.h>
#include <platform/rpc.h>

namespace kirnhal {

// HRESULT of a call on a COM object whose scanner object the dead-client
// sweep has already released: the object is no longer tied to a scanner.
inline constexpr HRESULT kScannerReleased = CO_E_OBJNOTCONNECTED;

// Whether a process id that a caller claims as its own may stand: a caller
// in another process may only name itself (its connection's peer process);
// a caller in this process is trusted.
bool ClaimedProcessIdAllowed(DWORD claimed);

template <class TScanner>
class CHALScannnerT final
    : public platform::Aggregatable<
          CHALScannnerT<TScanner>,
          platform::ComObject<CHALScannnerT<TScanner>, platform::DispatchFromTypeLib<IKirnHAL, KirnHALTypeLib>,
                              IConnectionPointContainer>>,
      public IHALScannerParent {
    using Module = CKirnHALServiceModuleT<TScanner>;

public:
    CHALScannnerT();
    ~CHALScannnerT();

    // IKirnHAL
    HRESULT STDMETHODCALLTYPE LockScanner(LONG lPID, LONG* lpStatus, DWORD dwTimeout) override;
    HRESULT STDMETHODCALLTYPE UnlockScanner(LONG* lpStatus) override;
    HRESULT STDMETHODCALLTYPE Control(LONG lCC, BSTR strXMLIn, BSTR* strXMLOut, VARIANT* pvBufIn,
                                      VARIANT* pvBufOut) override;
    HRESULT STDMETHODCALLTYPE Read(BSTR strMMRasterName, BSTR strMMMetaData, LONG lSessionBoundary) override;

    // IConnectionPointContainer
    HRESULT STDMETHODCALLTYPE EnumConnectionPoints(IEnumConnectionPoints** pp) override {
        return m_points.EnumConnectionPoints(pp);
    }
    HRESULT STDMETHODCALLTYPE FindConnectionPoint(REFIID riid, IConnectionPoint** pp) override {
        return m_points.FindConnectionPoint(riid, pp);
    }

    // IHALScannerParent
    void ReleaseScanner(IKirnHALScannerBase* scanner) override;
    void SweepDeadClients() override {}
    void AddScanner(IKirnHALScannerBase* scanner, DWORD dwProcessId) override {
        Module::Instance()->AddScanner(scanner, dwProcessId);
    }
    void RemoveScanner(IKirnHALScannerBase* scanner) override { Module::Instance()->RemoveScanner(scanner); }

private:
    // A call forwarded to the scanner object, bracketed for the module.
    template <class F>
    HRESULT Forward(F&& call) {
        if (!m_pScanner) return kScannerReleased;
        Module::Instance()->EnterCall();
        const HRESULT hr = call(m_pScanner);
        Module::Instance()->LeaveCall();
        return hr;
    }

    TScanner* m_pScanner = nullptr;
    platform::ConnectionPoints m_points{this};
};

}  // namespace kirnhal
