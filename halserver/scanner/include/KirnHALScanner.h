// The scanner object behind IKirnHAL: one per client connection over the
// device adapter, and one more that the service owns to run the button poll.
#pragma once
#include <KirnHAL.h>
#include <KirnRaster.h>
// The adapter's command codes and session events, as the adapter defines them.
#include <command_codes.h>

#include <platform/comhelpers.h>
#include <platform/dbt.h>
#include <platform/windows.h>
#include <shared/logmethods.h>
#include <shared/xmlstore.h>

#include <atomic>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

// Compiled into the server program with the shared library it carries.
#pragma GCC visibility push(hidden)

class IKirnHALScannerBase;
namespace halscanner {
struct AdapterCode;
}

// What a scanner object knows of its owner: the COM class that wraps a
// client's object, or the service module for the service's own object.
struct IHALScannerParent {
    // Takes the object off the live list and destroys it (COM class side);
    // the service module does nothing here.
    virtual void ReleaseScanner(IKirnHALScannerBase* scanner) = 0;
    virtual void SweepDeadClients() = 0;
    virtual void AddScanner(IKirnHALScannerBase* scanner, DWORD dwProcessId) = 0;
    virtual void RemoveScanner(IKirnHALScannerBase* scanner) = 0;

protected:
    ~IHALScannerParent() = default;
};

// The device adapter's two exports.
using PFN_LLD_CONTROL = BOOL (*)(void* pvDevHandle, DWORD dwControlCode, const wchar_t* strIn, BSTR* pstrOut,
                                 void* pIn, size_t stSizeIn, void* pOut, size_t* pstOutBuffSize, BSTR* pstrResult);
using PFN_LLD_READ = BOOL (*)(void* pvDevHandle, BYTE* pbyBufferOut, size_t* pstActualSizeOut, BSTR* pstrMetaOut,
                              DWORD* pdwBoundary);

// The file name the adapter is bound by.
inline constexpr const wchar_t* KIRN_LLD_FILE_NAME = L"PX4820Ad.dll";

// The service the adapter's device open depends on, and how long a device
// arrival waits for it to start.
inline constexpr const wchar_t* KIRN_MULTISCANNER_SERVICE = L"PX4820MultiScanner";
inline constexpr DWORD KIRN_MULTISCANNER_START_TIMEOUT = 15000;
// How long a client's connect waits for the multi-scanner service to hold
// the device again after it has ended.
inline constexpr DWORD kServiceBackWaitMs = 20000;

// Starts the named service when it is installed and not running, waiting
// up to dwTimeout ms; defined with the service-control functions.
void StartServiceIfStopped(const wchar_t* strServiceName, DWORD dwTimeout);
// The process id of the named service while it runs (or is starting or
// stopping); 0 when it is stopped or cannot be asked.
DWORD ServiceProcessId(const wchar_t* strServiceName);

class IKirnHALScannerBase {
public:
    virtual HRESULT LockScanner(LONG lPID, LONG* lpStatus, DWORD dwTimeout) = 0;
    virtual HRESULT UnlockScanner(LONG* lpStatus) = 0;
    virtual HRESULT Control(LONG lCC, BSTR strXMLIn, BSTR* strXMLOut, VARIANT* pvBufIn, VARIANT* pvBufOut) = 0;
    virtual HRESULT Read(BSTR strMMRasterName, BSTR strMMMetaData, LONG lSessionBoundary) = 0;
    virtual void SessionStateChanged(DWORD dwEventType) = 0;
    // The worker thread's procedure; its argument is the object itself.
    virtual DWORD ButtonThread() = 0;
    virtual HRESULT CreateInSessionObject(REFCLSID clsid, REFIID iid, void** ppv) = 0;
    virtual DWORD GetOwnerPID() = 0;
    virtual IHALScannerParent* GetParent() = 0;
    virtual CLogMethods& LogSet() = 0;
    virtual BOOL OpenDevice() = 0;
    virtual void ReleaseDevice() = 0;
    virtual void StartWorkerThread() = 0;
    virtual void StopWorkerThread() = 0;
    virtual ~IKirnHALScannerBase() = default;
};

class CKirnHALScannerBase : public IKirnHALScannerBase {
public:
    CKirnHALScannerBase(IHALScannerParent* pParent, const wchar_t* strSymbolicName, const wchar_t* strLLDName,
                        bool bServiceOwned);
    ~CKirnHALScannerBase() override;
    CKirnHALScannerBase(const CKirnHALScannerBase&) = delete;
    CKirnHALScannerBase& operator=(const CKirnHALScannerBase&) = delete;

    HRESULT LockScanner(LONG lPID, LONG* lpStatus, DWORD dwTimeout) override;
    HRESULT UnlockScanner(LONG* lpStatus) override;
    HRESULT Control(LONG lCC, BSTR strXMLIn, BSTR* strXMLOut, VARIANT* pvBufIn, VARIANT* pvBufOut) override;
    HRESULT Read(BSTR strMMRasterName, BSTR strMMMetaData, LONG lSessionBoundary) override;
    void SessionStateChanged(DWORD dwEventType) override;
    HRESULT CreateInSessionObject(REFCLSID clsid, REFIID iid, void** ppv) override;
    DWORD GetOwnerPID() override { return m_dwOwnerPID.load(); }
    IHALScannerParent* GetParent() override { return m_pParent; }
    CLogMethods& LogSet() override { return m_log; }
    BOOL OpenDevice() override;
    void ReleaseDevice() override;
    void StartWorkerThread() override;
    void StopWorkerThread() override;

    // State a holder reads without a call into the adapter.
    bool HasLLD() const { return m_pfnControl != nullptr; }
    bool IsLocked() const { return m_bLocked; }
    bool IsOpen() const { return m_bOpen; }
    bool IsServiceOwned() const { return m_bServiceOwned; }
    const std::wstring& SymbolicName() const { return m_strSymbolicName; }

    // The service-owned object's recovery of its device. The multi-scanner
    // service holds the engine's device object while its per-device object
    // exists; when that service ends, the object (and with it the reading
    // of the scanner's buttons) is gone and the device must be opened anew.
    bool DeviceObjectHeld() const;
    // The device object held at the last open is gone for good: the
    // multi-scanner process that held it has ended. While that process
    // runs, an absent object is a delete and create of the adapter's own
    // reload in between (it holds its binding through both), and dropping
    // the device then would unload the engine the reload has just loaded
    // for the client scanning at the time.
    bool DeviceObjectLost() const;
    // Closes the device whose object is gone, and says so in the log.
    void DropLostDevice();
    // Starts the multi-scanner service if it is not running and opens the
    // device; logs the first failure of a row and the success after one.
    bool ReopenDevice();

protected:
    // One adapter command on this object's device handle (or none, for the
    // commands that take none). The result XML lands in *pstrResult.
    BOOL CallLLDControl(DWORD dwCode, const wchar_t* strIn, BSTR* pstrOut, void* pIn, size_t stSizeIn, void* pOut,
                        size_t* pstOutSize, BSTR* pstrResult);
    void UnloadLLD();
    // Unlocks and closes the device as a client's disconnect does; E_FAIL
    // when the close fails.
    HRESULT CloseScanner();
    // Waits for the worker thread to end, ends it by force when it does not,
    // and forgets its handle.
    void EndWorkerThread(DWORD dwWaitMs);
    // Hands a session event to the adapter on this object's device, if it
    // has one; the caller holds m_cs.
    void PassSessionEvent(DWORD dwEventType);

    static DWORD WINAPI WorkerThreadProc(LPVOID pScanner);

    IHALScannerParent* m_pParent;
    const bool m_bServiceOwned;
    const std::wstring m_strSymbolicName;
    const std::wstring m_strLLDName;

    HMODULE m_hLLD = nullptr;
    PFN_LLD_CONTROL m_pfnControl = nullptr;
    PFN_LLD_READ m_pfnRead = nullptr;

    void* m_pvDevHandle = nullptr;
    bool m_bOpen = false;
    bool m_bLocked = false;
    std::atomic<DWORD> m_dwOwnerPID{0};
    CRITICAL_SECTION m_cs;
    // Under m_cs: a lock waits for the device in the adapter (without
    // m_cs), and the session events that came meanwhile.
    bool m_bLockWaiting = false;
    std::vector<DWORD> m_deferredSessionEvents;

    // Announced raster buffers: mapping name (exact case) -> the handle this
    // process holds so the mapping outlives the client's own handles.
    std::map<std::wstring, HANDLE> m_mapVBuffers;
    platform::ComPtr<IKirnRasterBlocks> m_pRasterBlocks;

    // The buffers the last Reads opened, kept for the Reads that name them
    // again: a client reads a job through pools it makes, drops and makes
    // again on the sections it dropped, and opening, mapping and faulting in
    // a buffer anew for every read would cost more than the read. The pools
    // newest first, at most kKeptReadPools of them and kKeptReadPoolBytes in
    // all (a duplex colour page's pools at 300 dpi); the metadata buffer the
    // last Read named. Dropped when the client withdraws a name, unlocks or
    // lets the object go. Keeping one costs its handle and view, not its
    // memory: the pages of all but the buffers used last go back to their
    // maker (see the raster payload objects), so kept pools never add a
    // client's pages to this process's own.
    struct OpenedReadBuffer {
        std::wstring name;
        platform::ComPtr<IKirnVBuffer> buffer;
        platform::ComPtr<IKirnRasterBlocks> pool;  // over buffer, raster only
        LONGLONG size = 0;                         // the buffer's
    };
    static constexpr size_t kKeptReadPools = 256;
    static constexpr LONGLONG kKeptReadPoolBytes = 64LL << 20;
    std::deque<OpenedReadBuffer> m_readRasters;
    OpenedReadBuffer m_readMeta;
    void ForgetReadBuffers(const wchar_t* name = nullptr);
    void KeepReadPool(OpenedReadBuffer opened);

    // The worker thread (service-owned object only).
    HANDLE m_hThread = nullptr;
    HANDLE m_hStopEvent = nullptr;
    HANDLE m_hStartedEvent = nullptr;
    std::atomic<bool> m_bThreadOK{false};
    bool m_bReopenFailed = false;  // the last reopen failed and was logged
    bool m_bHeldAtOpen = false;    // the multi-scanner service held the device object at the last open
    HANDLE m_hHolderAtOpen = nullptr;  // that service's process, to see it end (null: not known)
    void ForgetHolder();

    std::unique_ptr<MSXML6StoreSTL> m_pResultXml;
    std::unique_ptr<MSXML6StoreSTL> m_pOperationXml;

private:
    struct ReadCall;
    friend struct ReadCall;

    HRESULT DispatchControl(LONG code, BSTR strXMLIn, BSTR* strXMLOut, VARIANT* pvBufIn, VARIANT* pvBufOut);
    HRESULT AdapterControl(const halscanner::AdapterCode& entry, BSTR strXMLIn, BSTR* strXMLOut, VARIANT* pvBufIn,
                           VARIANT* pvBufOut);
    HRESULT Connect();
    HRESULT PassThrough(BSTR strXMLIn, BSTR* strXMLOut, VARIANT* pvBufIn, VARIANT* pvBufOut);
    HRESULT AllocateRasterBlocks(BSTR strXMLIn, BSTR* strXMLOut);
    HRESULT AnnounceVBuffer(BSTR strXMLIn);
    HRESULT WithdrawVBuffer(BSTR strXMLIn);
    // Makes a raster buffer, pool or descriptor object. Every Read makes
    // several: their class objects are found once (finding one reads the
    // registry) and kept while this object lives.
    template <class T>
    HRESULT CreateRasterObject(REFCLSID clsid, platform::ComPtr<T>& object) {
        return CreateRasterObject(clsid, platform::IidOf<T>(), reinterpret_cast<void**>(object.ReleaseAndGetAddressOf()));
    }
    HRESULT CreateRasterObject(REFCLSID clsid, REFIID iid, void** ppv);

    std::mutex m_classObjectsLock;
    std::vector<std::pair<CLSID, platform::ComPtr<IClassFactory>>> m_classObjects;

    CLogMethods m_log{L"Kirn HAL Scanner"};
};

class CKirnHALScanner : public CKirnHALScannerBase {
public:
    using CKirnHALScannerBase::CKirnHALScannerBase;

    // Starts the multi-scanner service on the service's own object when its
    // device arrives, then handles the event as every scanner object does.
    void SessionStateChanged(DWORD dwEventType) override;
    // The button poll (written beside the button events it raises).
    DWORD ButtonThread() override;
};

#pragma GCC visibility pop
