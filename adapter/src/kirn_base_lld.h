// The model-independent device object: the scanner's path, identity and
// versions, its state, and the cross-process reservation of the scanner
// through a named semaphore.
#pragma once
#include "command_codes.h"
#include "lld_error.h"

#include <shared/functrace.h>
#include <shared/logmethods.h>

#include <platform/windows.h>

#include <string>

// Traces the enclosing operation of a device object under its name, with
// its result code and an optional input line.
#define LLD_TRACE(name, result, ...)                    \
    CFuncTraceHolder trace_;                            \
    trace_.Reset(LogSet().NewFuncTrace(name));          \
    if (trace_) trace_->SetReturnDword(&(result) __VA_OPT__(, ) __VA_ARGS__)

class CKirnBaseLLD {
public:
    explicit CKirnBaseLLD(const std::wstring& devicePath);
    virtual ~CKirnBaseLLD();
    CKirnBaseLLD(const CKirnBaseLLD&) = delete;
    CKirnBaseLLD& operator=(const CKirnBaseLLD&) = delete;

    virtual CLogMethods& LogSet() { return m_baseLog; }
    virtual DWORD DoControlCode(DWORD code, const wchar_t* strIn, BSTR* pstrOut, void* pIn, size_t stSizeIn,
                                void* pOut, size_t* pstOutBuffSize);
    virtual DWORD Read(BYTE* buffer, size_t* size, BSTR* meta, DWORD* boundary);
    // Flags: bit 0 the power-off range is known, bit 1 the sleep range.
    virtual DWORD LoadPowerTimeoutLimits();
    virtual std::wstring GetLastErrorString(DWORD code) = 0;

    DWORD CreateDeviceSemaphore(const std::wstring& prefix);
    DWORD WaitDeviceSemaphore(DWORD milliseconds);
    void ReleaseDeviceSemaphore();
    void CloseDeviceSemaphore();
    bool HoldsSemaphoreHandle() const { return m_hSemaphore != nullptr; }

    DWORD Status() const { return m_ulStatus; }
    const std::wstring& DevicePath() const { return m_strDevicePath; }

    static bool GetXMLfromResources(HMODULE module, BSTR* out, WORD id);
    static std::wstring ReadDeviceClassValue(const wchar_t* valueName, const std::wstring& devicePath);
    static std::wstring GetFileVersionString(const std::wstring& path);
    static bool IsPowerOffDisabled();

protected:
    // The geographic id of the system's region, which decides the power-off
    // limits; the United States' (244) when the system reports none.
    virtual int SystemGeoId();

    void LogError(const wchar_t* method, const wchar_t* format, ...);
    void LogInfo(const wchar_t* method, const wchar_t* format, ...);

    DWORD GetFirmwareVersion(BSTR* pstrOut);
    DWORD GetBackgroundData(void* pOut, size_t capacity, size_t* reported, BSTR* pstrOut);

    CLogMethods m_baseLog{L"Kirn Base LLD"};
    std::wstring m_strDevicePath;
    std::wstring m_strFriendlyName;
    std::wstring m_strSemaphorePrefix;
    HANDLE m_hSemaphore = nullptr;
    std::wstring m_strSemaphoreName;  // the name the handle was opened by
    BYTE* m_pBackground = nullptr;
    DWORD m_dwBackgroundLength = 0;
    BSTR m_bstrLastMetadata = nullptr;
    std::wstring m_strTwainVersion = L"X, X, X, X";
    std::wstring m_strDriverVersion = L"X, X, X, X";
    std::wstring m_strFirmwareVersion;
    std::wstring m_strSerial;
    std::wstring m_strDriverFileName;
    DWORD m_ulStatus = LLD_STATE_CLOSED;
    DWORD m_dwBoundaryState = 0;
    // A cancel with no scan to stop is told once per state it meets, not on
    // every poll of an idle client.
    DWORD m_dwIdleCancelToldState = DWORD(-1);
    DWORD m_dwColorReadLimit = 0x80000, m_dwOtherReadLimit = 0x20000;
    DWORD m_dwOpenWait = 5000;
    DWORD m_dwBaseWaitTimeout = 2000;
    DWORD m_dwBackgroundLines = 1;
    BYTE m_byBackgroundFill = 0;
    DWORD m_dwProductId = 0, m_dwVendorId = 0;
};

// The process-wide power time-out limits the capability document gives.
struct PowerTimeoutLimits {
    WORD offMinimum = 0, offMaximum = 4320, offDefault = 0;
    WORD sleepMinimum = 0, sleepMaximum = 240, sleepDefault = 15;
};
PowerTimeoutLimits GetPowerTimeoutLimits();
