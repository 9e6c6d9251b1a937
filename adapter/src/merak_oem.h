// The process's one binding to the engine driver: loads the library from the
// system folder, has the multi-scanner service create the engine's device
// object, opens it through the handle API and wraps every engine call the
// adapter makes, keeping the last error in the adapter's terms.
#pragma once
#include "engine_exports.h"
#include "lld_error.h"

#include <shared/logmethods.h>

#include <platform/windows.h>

#include <atomic>
#include <shared_mutex>
#include <string>

class CMerakOEM {
public:
    CMerakOEM();
    ~CMerakOEM();
    CMerakOEM(const CMerakOEM&) = delete;
    CMerakOEM& operator=(const CMerakOEM&) = delete;

    // ---- loading and handshakes
    bool LoadLLD(const std::wstring& devicePath, const std::wstring& driverFileName, DWORD vendorId, DWORD productId,
                 bool handleMode, bool separateBackGamma, bool keepCount);
    bool UnloadLLD(bool force);
    bool ReloadLLD(const std::wstring& devicePath, const std::wstring& driverFileName, DWORD vendorId,
                   DWORD productId, bool handleMode, bool separateBackGamma);
    bool Initialize();
    // Takes the user an open counted off again; at none the buttons need
    // initialising anew. Without the library the last error says so.
    void ReleaseUser();
    bool CloseDevice();
    bool RequestCreateDevice(const std::wstring& driverFileName);
    bool RequestDeleteDevice(const std::wstring& driverFileName);

    // ---- errors
    // Without the engine this thread's last call went to (given back, or
    // loaded afresh since) the last error says the scanner cannot be
    // reached: an older long code, or a fresh engine's "no error", would
    // answer for a call that failed.
    bool UpdateLastError();
    DWORD GetLastErr() const { return m_dwLastError; }
    void SetLastErr(DWORD code) { m_dwLastError = code; }
    static std::wstring ErrorCodeToString(DWORD code);

    // ---- engine calls
    bool ReleaseUnit();
    bool IsPaperLoaded(bool useExtended, bool& present);
    bool MediaCheck(BYTE& status);
    bool LampControl(bool on);
    bool SetWindow(const SCANPARAMETER& window);
    bool SendGammaTables(BYTE* table1, BYTE* table2, BYTE* table3, WORD size, bool frontSide);
    bool IsCalibrated(DWORD* calibrated);
    // The engine's calibration: a reset that says how many steps follow,
    // then each step. Not under the binding's lock: the engine serialises
    // the device's calls itself, and a step takes long.
    bool ResetCalibrationData(WORD& steps);
    bool DoCalibrationData();
    bool InitButtons();
    BOOL PollButtons(READBUTTONINDEX& record);
    bool ResetPushButton();
    bool GetBackground(BYTE* buffer, DWORD* length);
    bool SendPowerSavingTime(WORD minutes);
    bool SendPowerOffTimeout(WORD minutes);
    // ---- the scan road
    bool StartScanJob();
    // Ends the engine job when one is open (once: the flag is cleared first);
    // always: also a job the engine may have half opened.
    bool EndScanJob(bool always = false);
    bool TuneScanLength(DWORD lines, DWORD portion);
    // One read of the side image under way, starting it when needed: at most
    // wanted bytes of whole lines and never past the window's lines; the end
    // of the image stops the side.
    bool ReadImageData(BYTE* buffer, DWORD wanted, DWORD& delivered, DWORD* sideLines, bool& endOfImage);
    // Reads and drops what the engine has beyond the window's lines.
    bool DrainImageData(DWORD scratchSize, DWORD linesSoFar);
    void ClearPageStarted() { m_bPageStarted = false; }
    void ClearReinitialise() { m_bReinitialise = false; }
    // The device object's configuration reads and writes.
    bool Inquiry(SCANNERABILITYEX& ability);
    bool ReadNVRAM(BYTE (&nvm)[128]);
    bool WriteNVRAM(BYTE (&nvm)[128]);

    // ---- state
    bool IsLoaded() const { return m_hModule != nullptr; }
    int LoadCount() const { return m_nLoadCount; }
    int UserCount() const { return m_nUserCount; }
    bool ReloadRequested() const { return m_bReloadRequest; }
    void RequestReload() { m_bReloadRequest = true; }
    bool ReinitialiseNeeded() const { return m_bReinitialise; }
    bool ButtonsInitialised() const { return m_bButtonsInitialised; }
    void SetSuppressionDelay(DWORD ms) { m_dwSuppressionDelay = ms; }
    void ClearPageEndMark() { m_bPageEndMark = false; }
    bool JobOpen() const { return m_bJobOpen; }
    const SCANNERABILITYEX& Ability() const { return m_Ability; }
    // The scan parameters the engine was last given.
    const SCANPARAMETER& SentWindow() const { return m_SentWindow; }

private:
    // Runs engine calls while the engine stays loaded: the engine lock is
    // held shared around them, so an unload on another thread waits for
    // them and a call after it fails with 0x8000 as with no engine at all.
    // The calls must neither wait on the binding's lock nor call another
    // wrapper (the engine lock is not taken twice on one thread).
    template <class Calls>
    bool WithEngine(Calls&& calls) {
        std::shared_lock<std::shared_mutex> hold(m_engineLock);
        if (!m_hModule || !m_hDevice) {
            t_dwCallLoad = 0;
            m_dwLastError = LLD_ERR_CONNECT_FAILED;
            return false;
        }
        t_dwCallLoad = m_dwLoad;
        calls();
        return true;
    }
    // The engine keeps a call's error per thread and per load: which load
    // this thread's last engine call went to, so that its error is not
    // asked of an engine loaded afresh since (which knows of none).
    static thread_local DWORD t_dwCallLoad;
    // The error capture of UpdateLastError with the given exports.
    void CaptureLastError(const EngineExports& exports);
    bool LoadLocked(const std::wstring& devicePath, const std::wstring& driverFileName, DWORD vendorId,
                    DWORD productId, bool handleMode, bool separateBackGamma);
    void UnloadLocked(bool force);
    void FreeEngine();
    // The DeviceInUseEvent closed and the service's device object given back.
    void GiveBackDevice();
    HANDLE CreateNamedEvent(const std::wstring& name);
    // Sets base + request and waits for one of the answers; false at once
    // when nobody serves the request.
    bool Handshake(const std::wstring& driverFileName, const wchar_t* request, HANDLE answer, HANDLE failure);

    CLogMethods m_log{L"Merak OEM LLD"};
    CRITICAL_SECTION m_lock;
    // Guards the module and device handles and the bound exports: held
    // exclusively (inside m_lock) to publish a loaded engine and to close and
    // free it, shared around each engine call.
    std::shared_mutex m_engineLock;
    // Numbers the engine's loads, across bindings, under the engine lock.
    DWORD m_dwLoad = 0;
    static std::atomic<DWORD> s_dwLoads;

    // Set and cleared by the client's thread and the button thread, one of
    // them outside the lock.
    std::atomic<bool> m_bPageEndMark{false};
    std::wstring m_strDevicePath;
    // Changed under the lock; the command dispatch looks at them outside it
    // to decide whether a released engine is to be brought back.
    std::atomic<int> m_nLoadCount{0};
    DWORD m_dwSuppressionStart = 0;
    // Set by the scanning client's window, read by the paper query of the
    // button thread.
    std::atomic<DWORD> m_dwSuppressionDelay{1500};
    // Set by a load under the lock, looked at and cleared by the scan road.
    std::atomic<bool> m_bReinitialise{false};
    std::atomic<HMODULE> m_hModule{nullptr};
    HMEKDEVICE m_hDevice = nullptr;
    bool m_bSeparateBackGamma = false;
    HANDLE m_hDeviceEvent = nullptr;
    std::wstring m_strSystemFolder;
    std::wstring m_strDriverFileName;
    int m_nUserCount = 0;
    std::atomic<bool> m_bReloadRequest{false};
    std::wstring m_strSerial;
    DWORD m_dwVendorId = 0, m_dwProductId = 0;
    std::atomic<DWORD> m_dwLastLongCode{0};
    // Also written by the calibration thread.
    std::atomic<DWORD> m_dwLastError{0};
    // Looked at and changed outside the lock by the scan road, a cancel and
    // the release of the engine on other threads.
    std::atomic<bool> m_bJobOpen{false};
    std::atomic<bool> m_bPageStarted{false};
    // Read by the button thread outside the lock.
    std::atomic<bool> m_bButtonsInitialised{false};
    bool m_bHandleMode = true;
    // Set when the library was loaded afresh, so the first user starts from
    // clean job, page and button flags; a later user joining a running job
    // must not clear them.
    bool m_bFreshLoad = false;
    SCANPARAMETER m_Window{};
    SCANPARAMETER m_SentWindow{};
    SCANNERABILITYEX m_Ability{};
    DWORD m_dwLinesRead = 0;
    EngineExports m_Ex{};
    HANDLE m_hCreatedOk = nullptr, m_hCreatedFailed = nullptr, m_hDeleted = nullptr;
};

// The process's binding; made on first use, ended by ShutdownMerakOEM.
CMerakOEM& MerakOEM();
void ShutdownMerakOEM();
