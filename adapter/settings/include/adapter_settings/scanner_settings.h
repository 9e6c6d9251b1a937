// The settings object of a device: the supported and current forms of the
// capability document, request checking, and the scan windows, gamma tables
// and colour matrices derived from the current form.
#pragma once
#include <adapter_settings/gamma_matrix.h>
#include <adapter_settings/msxml6_store_bstr.h>

#include <mkapi_driver_records.h>
#include <platform/windows.h>

#include <functional>
#include <mutex>
#include <string>

#pragma GCC visibility push(hidden)

// Resource of the capability document in the adapter module.
#define IDR_XML_SUPPORTED_SETTINGS 110

// Results of SetCurrent, with the adapter's code names.
namespace settings_result {
constexpr DWORD LLD_ERR_NONE = 0;
constexpr DWORD LLD_ERR_UNRESPONSIVE = 0x8002;
constexpr DWORD LLD_ERR_INVALID_XML = 0x8004;
constexpr DWORD LLD_ERR_INVALID_XML_VALUE = 0x8006;
constexpr DWORD LLD_ERR_VALUE_ADJUSTED = 0x800C;
}  // namespace settings_result

// Records shared by every settings and device object of the process. Every
// reader and writer holds lock: the HAL server reaches the adapter from
// several threads at once.
struct ScannerSettingsProcessState {
    std::recursive_mutex lock;
    SCANNERABILITYEX ability{};
    NVMDATA nvm{};
    bool configurationKnown = false;
    WORD sleepMinimum = 0;
    WORD sleepMaximum = 240;
    WORD sleepDefault = 15;
    WORD offMinimum = 0;
    WORD offMaximum = 4320;
    WORD offDefault = 0;
};
ScannerSettingsProcessState& GetScannerSettingsProcessState();
// Ends the process-wide state when the module carrying the library is
// unloaded by its caller; nothing may use it afterwards.
void ShutdownScannerSettingsProcessState();

// The UTF-16 capability document compiled into the module that carries the
// settings library (resource type "XML", id 110), read as the device object
// reads its resources: the text must begin with a byte-order mark.
bool LoadSupportedSettingsResource(std::wstring& text);

// One document source's share of the derived scan data.
struct SettingsSourceRecord {
    BYTE frontGamma[kGammaAreaBytes];
    BYTE backGamma[kGammaAreaBytes];
    WORD matrix[kMatrixValues];
};

class CKirnScannerSettingsBase {
    DECLARE_LOG_METHODS(CKirnScannerSettingsBase)
public:
    // Reads the capability document's text; replaceable so the device object
    // can hand its own resource reader in.
    using ResourceLoader = std::function<bool(std::wstring& text)>;

    CKirnScannerSettingsBase();
    CKirnScannerSettingsBase(const CKirnScannerSettingsBase&) = delete;
    CKirnScannerSettingsBase& operator=(const CKirnScannerSettingsBase&) = delete;

    virtual bool IsSettingsReady() = 0;
    virtual bool ConvertXmlToSettings(const wchar_t* currentSettings) = 0;
    virtual void StorePowerSavingTime(int minutes) = 0;
    virtual void StorePowerOffTime(int minutes) = 0;
    virtual bool ApplyNvData() = 0;
    virtual bool UsesWideGamma() { return false; }

    // Copies the versions and the two records into the process-wide copies
    // (nvm: 128 bytes), then Reset; sets the configuration-known flag.
    bool Init(const SCANNERABILITYEX* ability, const BYTE* nvm, const wchar_t* twainDSVersion,
              const wchar_t* driverVersion);
    bool Reset();
    // The supported form's text in a new BSTR (the caller frees it); null
    // when the object is not ready.
    BSTR GetSupported();
    bool UpdateCurrent();
    // Checks a request document and applies it; returns 0, 0x800C, 0x8002,
    // 0x8004 or 0x8006 (settings_result).
    DWORD SetCurrent(const wchar_t* request);

    bool RemoveNonCurrentItems(MSXML6StoreBSTR& store, bool* emptied = nullptr);
    ATL::CComBSTR GetNodePath(MSXML6StoreBSTR& store);
    bool RemoveModuleItems(MSXML6StoreBSTR& store);

    std::wstring GetDocumentSourceID();
    void GetGammaTable(BYTE** red, BYTE** green, BYTE** blue, WORD* size, bool front);
    WORD* GetMartix(WORD* matrix);
    bool ParseGamma(const wchar_t* text, BYTE* destination);
    bool ParseMatrix(const wchar_t* text, WORD* destination);

    void SetResourceLoader(ResourceLoader loader) { m_loadResource = std::move(loader); }

    std::wstring m_ProductName;
    std::wstring m_VendorName;
    std::wstring m_ModelName;
    DWORD m_ProductID = 0;
    DWORD m_VendorID = 0;
    DWORD m_OverscanTop = 0;
    DWORD m_OverscanBottom = 0;
    LONG m_MaxScanLength = 14000;
    LONG m_OverscanSide = 500;
    SettingsSourceRecord m_Sources[2];
    std::wstring m_SourceID[2];
    std::wstring m_DriverVersion = L"X, X, X, X";
    std::wstring m_TwainDSVersion = L"X, X, X, X";
    MSXML6StoreBSTR m_Supported;
    ATL::CComBSTR m_CurrentSettings;
    bool m_HasSecondSource = false;
    bool m_HasADFAndFlatbed = false;
    bool m_UseSecondSource = false;

protected:
    ~CKirnScannerSettingsBase();
    int Selected() const { return m_UseSecondSource ? 1 : 0; }
    // The current form of supported converted into records; on success the
    // current form and records are replaced, else nothing changes.
    bool UpdateCurrentFrom(MSXML6StoreBSTR& supported);

private:
    DWORD CheckRequest(MSXML6StoreBSTR& work, MSXML6StoreBSTR& request);
    ResourceLoader m_loadResource;
};

class CScannerSettings_MK_OEM : public CKirnScannerSettingsBase {
    DECLARE_LOG_METHODS_NAMED(CScannerSettings_MK_OEM, L"CScannerSettings_MK_OEM LLD settings")
public:
    CScannerSettings_MK_OEM();
    ~CScannerSettings_MK_OEM();

    bool IsSettingsReady() override { return true; }
    bool ConvertXmlToSettings(const wchar_t* currentSettings) override;
    void StorePowerSavingTime(int minutes) override;
    void StorePowerOffTime(int minutes) override;
    bool ApplyNvData() override;

    // The window of the selected source record; valid until the next conversion.
    SCANPARAMETER* GetWindowDescription() { return &m_Windows[Selected()]; }

    SCANPARAMETER m_Windows[2];

private:
    bool ApplyNvDataToHardwareSettings(const ScannerSettingsProcessState& shared);
    bool ConvertXmlToSettingsForSource(MSXML6StoreBSTR& store, SCANPARAMETER* window, BYTE* frontGamma,
                                       BYTE* backGamma, WORD* matrix, bool isFlatbed,
                                       const SCANNERABILITYEX& ability);
};

#pragma GCC visibility pop
