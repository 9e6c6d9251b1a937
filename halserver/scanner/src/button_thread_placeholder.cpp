// Stand-in for the button poll and its session launch until they are built
// beside the button events: the thread reports a good start and idles until
// it is told to stop, and no service is started.
#include "KirnHALScanner.h"

DWORD CKirnHALScanner::ButtonThread() {
    m_bThreadOK = true;
    SetEvent(m_hStartedEvent);
    WaitForSingleObject(m_hStopEvent, INFINITE);
    SetEvent(m_hStartedEvent);
    return 0;
}

HRESULT CKirnHALScannerBase::CreateInSessionObject(REFCLSID, REFIID, void** ppv) {
    if (ppv) *ppv = nullptr;
    return E_NOTIMPL;
}

void StartServiceIfStopped(const wchar_t*, DWORD) {}
