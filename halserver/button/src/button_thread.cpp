// The service-owned scanner object's worker thread: the button poll over the
// object's own adapter binding, and the objects it makes in the user's session.
#include "ButtonPoll.h"

#include <KirnHALScanner.h>

DWORD CKirnHALScanner::ButtonThread() {
    // The poll's view of this object: its device handle, its adapter calls,
    // its parent's sweep and the calibrator launch through the session.
    class Device final : public ButtonPollDevice {
    public:
        explicit Device(CKirnHALScanner& scanner) : scanner_(scanner) {}
        bool HasDeviceHandle() override { return scanner_.m_pvDevHandle != nullptr; }
        bool IsDeviceOpen() override { return scanner_.m_bOpen; }
        BOOL Control(DWORD code, const wchar_t* strIn, BSTR* pstrOut, void* pIn, size_t sizeIn, void* pOut,
                     size_t* pOutSize) override {
            BSTR result = nullptr;
            const BOOL ok = scanner_.CallLLDControl(code, strIn, pstrOut, pIn, sizeIn, pOut, pOutSize, &result);
            SysFreeString(result);
            return ok;
        }
        void SweepDeadClients() override {
            if (scanner_.m_pParent) scanner_.m_pParent->SweepDeadClients();
        }
        bool StartCalibrator() override {
            return LaunchCalibrator(
                [this](REFCLSID clsid, REFIID iid, void** ppv) {
                    return scanner_.CreateInSessionObject(clsid, iid, ppv);
                },
                scanner_.m_strSymbolicName);
        }
        std::wstring FriendlyName() override { return ButtonFriendlyName(); }
        // Lost only when it was held at the open: an adapter that opened
        // its device without the service's object has nothing to lose.
        bool DeviceObjectLost() override { return scanner_.DeviceObjectLost(); }
        void DropDevice() override { scanner_.DropLostDevice(); }
        bool ReopenDevice() override { return scanner_.ReopenDevice(); }

    private:
        CKirnHALScanner& scanner_;
    };
    Device device(*this);
    return RunButtonThread(device, m_hStopEvent, m_hStartedEvent, m_bThreadOK);
}

HRESULT CKirnHALScannerBase::CreateInSessionObject(REFCLSID clsid, REFIID iid, void** ppv) {
    return CreateObjectInSession(clsid, iid, ppv);
}
