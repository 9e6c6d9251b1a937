// The device object of scanners driven through the engine driver: open,
// configuration read, lock and unlock, and the device commands.
#pragma once
#include "kirn_base_lld.h"
#include "process_records.h"
#include "settings_port.h"

#include <atomic>
#include <memory>

class CKirnMerakOEMLLD : public CKirnBaseLLD {
public:
    explicit CKirnMerakOEMLLD(const std::wstring& devicePath);
    ~CKirnMerakOEMLLD() override;

    CLogMethods& LogSet() override { return m_merakLog; }
    DWORD DoControlCode(DWORD code, const wchar_t* strIn, BSTR* pstrOut, void* pIn, size_t stSizeIn, void* pOut,
                        size_t* pstOutBuffSize) override;
    DWORD Read(BYTE* buffer, size_t* size, BSTR* meta, DWORD* boundary) override;
    std::wstring GetLastErrorString(DWORD code) override;
    virtual bool HasPowerOffTimeout(const SCANNERABILITYEX& ability);

    DWORD OpenScanner();
    DWORD CloseScanner();
    DWORD LockScanner(const void* pIn, size_t stSizeIn);
    DWORD UnlockScanner();
    DWORD GetScannerCfg(bool readFromDevice);
    // The calibration thread's work: the engine's reset, then its steps;
    // false when one of them failed.
    bool CalibrationBody();
    // The calibration thread: its exit code is 0 when the scanner was
    // calibrated, 0xFFFFFFFF when a step failed.
    static DWORD WINAPI CalibrationThreadProc(LPVOID device);

    // Window hooks run on the prepared window before it goes to the engine;
    // the base device applies nothing. A null window only reads the options.
    virtual void ApplySkewSettings(SCANPARAMETER* window);
    virtual void ApplyEjectSetting(SCANPARAMETER* window);

protected:
    // Status, information, settings and session commands.
    DWORD GetStatus();
    DWORD GetScannerInfoString(BSTR* pstrOut);
    DWORD BuildScannerInfo(std::wstring& out);
    DWORD GetScannerSupportedString(BSTR* pstrOut);
    DWORD GetScannerCurrentString(BSTR* pstrOut);
    DWORD ResetCurrentSettings(BSTR* pstrOut);
    DWORD SetScannerCurrentString(const wchar_t* strIn);
    DWORD ResetHardware();
    DWORD CancelOperation();
    DWORD SessionStateChanged(const void* pIn, size_t stSizeIn);
    // Controls, sensors, buttons and counters.
    DWORD ExecControl(const void* pIn, size_t stSizeIn, const wchar_t* strControl);
    DWORD PollSensor(DWORD* pulState, const wchar_t* strSensor);
    DWORD PollButtons(BSTR* pstrOut);
    DWORD ResetScannerCounter(const void* pIn, size_t stSizeIn, const wchar_t* strCounter);
    // The entry check of a control call with a 32-bit input: the device is
    // locked and the input is there; LLD_ERR_NONE or the refusal, logged.
    DWORD CheckLockedDwordInput(const wchar_t* method, const void* pIn, size_t stSizeIn);
    // The scan road: a job is prepared at the first read and read side by
    // side; errors travel as thrown adapter codes inside.
    virtual DWORD PrepareScan();
    virtual DWORD ReadBackground(BYTE* buffer, DWORD* length);
    DWORD ReadOrThrow(BYTE* buffer, size_t* size, BSTR* meta, SCANPARAMETER& window, bool& duplex);
    void PrepareOrThrow();
    void EndJobAfterError();
    bool GenerateMetaData(const SCANPARAMETER& window, DWORD lines, bool endOfImage, BSTR* meta,
                          const std::wstring& documentSourceId);
    // What a side's metadata takes from the current settings (the sources,
    // the stream set and its format) and from the window, and the document
    // those make, which each read of the side completes with its counts.
    // Made once for a current form, source, side and window, as every read of
    // a job would otherwise parse the whole form and fill the whole template.
    struct StreamFacts {
        std::wstring current, documentSourceId, side;
        std::wstring imageId, streamId, pixels, interleave;
        std::wstring formats[5];
        int alignment = 0, bitDepth = 0, left = 0, top = 0;
        long estimateLength = 0, bytesPerLine = 0, xResolution = 0, yResolution = 0;
        bool duplex = false, overscan = false;
        std::wstring document;
    };
    // Makes the side's document in m_streamFacts unless it is made for these
    // already; false with the failure's message and its detail.
    bool SideDocument(const SCANPARAMETER& window, const std::wstring& documentSourceId, const wchar_t* side,
                      const wchar_t*& failure, std::wstring& detail);
    // The settings part, from facts.current; false as above.
    static bool ReadStreamFacts(StreamFacts& facts, const wchar_t*& failure, std::wstring& detail);
    // Calibration: a worker runs the engine's steps while the caller polls.
    DWORD StartCalibration(BSTR* pstrOut);
    DWORD GetCalibrationStatus(const void* pIn, DWORD* pULOut, size_t stOutBuffSize, BSTR* pstrOut);
    // Waits for a held calibration thread to end and forgets it; from
    // calibrating the device goes back to locked.
    void JoinCalibrationThread();

    CLogMethods m_merakLog{L"Kirn Merak OEM LLD"};
    std::unique_ptr<ISettingsPort> m_Settings;
    DWORD m_dwPagesFed = 0;
    // Model flags.
    bool m_bHandleMode = false;
    bool m_bSeparateBackGamma = false;
    bool m_bReleaseAndReload = false;
    DWORD m_dwADFStatusDelay = 0;
    // Written by the calibration thread while the caller reads them.
    // The scan road's job and page counters.
    int m_nImageNumber = 1;
    int m_nPageNumber = 1;
    int m_nTrayPages = 0;
    bool m_bBackSideActive = false;
    DWORD m_dwFrontLines = 0, m_dwBackLines = 0;
    bool m_bTrayFeed = false;
    bool m_bSidesSwapped = false;
    StreamFacts m_streamFacts;
    std::atomic<DWORD> m_dwCalibrationStatus{0};
    std::atomic<BYTE> m_byCalibrationProgress{0};
    std::atomic<DWORD> m_dwCalibrationError{0};
    HANDLE m_hCalibrationStarted = nullptr;
    HANDLE m_hCalibrationThread = nullptr;
};

// This scanner model: only its constants.
class CScannerLLD : public CKirnMerakOEMLLD {
public:
    explicit CScannerLLD(const std::wstring& devicePath);
    // The skew and eject options of DeviceSettings.set, under this
    // scanner's installed name.
    void ApplySkewSettings(SCANPARAMETER* window) override;
    void ApplyEjectSetting(SCANPARAMETER* window) override;
};

// Model constants the documents carry.
inline constexpr wchar_t kProductName[] = L"Quorval Paxline 4820";
inline constexpr wchar_t kVendorName[] = L"Quorval Incorporated";
inline constexpr wchar_t kModelName[] = L"PX4820";
// USB ids of this model.
inline constexpr DWORD kProductId = 0x0A21;
inline constexpr DWORD kVendorId = 0x0F3C;
inline constexpr WORD kSupportedSettingsResource = 110;
inline constexpr WORD kMetadataTemplateResource = 120;

// Calibration states of the maintenance status document.
enum CalibrationStatus : DWORD {
    CAL_STATUS_UNCALIBRATED = 0,
    CAL_STATUS_CALIBRATED = 1,
    CAL_STATUS_STARTED = 2,
    CAL_STATUS_IN_PROGRESS = 4,
    CAL_STATUS_COMPLETE = 5,
    CAL_STATUS_COMPLETE_WITH_ERROR = 6,
};
// The answer of a started calibration.
std::wstring BuildCalibrationStartedXml(const std::wstring& scannerName);
// The status answer; the error and its text only with an error, the
// progress only while the steps run.
std::wstring BuildCalibrationStatusXml(DWORD status, BYTE progress, DWORD error, const std::wstring& errorText);
