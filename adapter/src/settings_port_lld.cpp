// The settings port over the settings library: the device object's settings
// commands and scan windows come from this scanner's settings object, and
// the power times a request sets go on to the records the device object
// sends to the scanner and reports from.
#include "kirn_merak_oem_lld.h"
#include "lld_error.h"
#include "settings_port.h"

#include <adapter_settings/scanner_settings.h>

#include <cstddef>
#include <cstring>

namespace {

// The library takes the non-volatile data as the raw 128-byte record the
// engine reads; the device object's offsets must name the same fields.
static_assert(sizeof(NVMDATA) == sizeof(NvmRecord::bytes));
static_assert(offsetof(NVMDATA, PowerSavingTime) == nvm::PowerSavingTime);
static_assert(offsetof(NVMDATA, PowerOffTime) == nvm::PowerOffTime);
static_assert(offsetof(NVMDATA, SN) == nvm::SN && sizeof(NVMDATA::SN) == nvm::SNLength);

// Lines cut at the top and bottom of an overscan page, at optical resolution.
constexpr DWORD kOverscanTopLines = 200;
constexpr DWORD kOverscanBottomLines = 180;
// The longest document the feeder takes, in thousandths of an inch: an
// overscan page is cut there, margins and all.
constexpr LONG kMaxScanLength = 36000;

class LLDSettingsPort final : public ISettingsPort {
public:
    LLDSettingsPort() {
        m_settings.m_ProductName = kProductName;
        m_settings.m_VendorName = kVendorName;
        m_settings.m_ModelName = kModelName;
        m_settings.m_ProductID = kProductId;
        m_settings.m_VendorID = kVendorId;
        m_settings.m_OverscanTop = kOverscanTopLines;
        m_settings.m_OverscanBottom = kOverscanBottomLines;
        m_settings.m_MaxScanLength = kMaxScanLength;
        m_settings.m_OverscanSide = 0;
    }

    bool Init(const SCANNERABILITYEX& ability, const NvmRecord& nvm, const std::wstring& twainVersion,
              const std::wstring& driverVersion) override {
        ScannerSettingsProcessState& shared = GetScannerSettingsProcessState();
        std::lock_guard guard(shared.lock);
        // The power ranges written into the supported form are the ones the
        // device object checks the scanner's power times against.
        const PowerTimeoutLimits limits = GetPowerTimeoutLimits();
        shared.sleepMinimum = limits.sleepMinimum;
        shared.sleepMaximum = limits.sleepMaximum;
        shared.sleepDefault = limits.sleepDefault;
        shared.offMinimum = limits.offMinimum;
        shared.offMaximum = limits.offMaximum;
        shared.offDefault = limits.offDefault;
        return m_settings.Init(&ability, nvm.bytes, twainVersion.c_str(), driverVersion.c_str());
    }

    bool GetSupported(std::wstring& out) override {
        BSTR text = m_settings.GetSupported();
        if (!text) return false;
        out.assign(text, SysStringLen(text));
        SysFreeString(text);
        return !out.empty();
    }

    bool GetCurrent(std::wstring& out) override {
        const BSTR text = m_settings.m_CurrentSettings;
        if (!text) return false;
        out.assign(text, SysStringLen(text));
        return !out.empty();
    }

    bool Reset() override { return m_settings.Reset(); }

    DWORD SetCurrent(const wchar_t* request) override {
        // Both copies of the power times change under the settings lock, so no
        // other device object sees the settings and the records disagree.
        ScannerSettingsProcessState& shared = GetScannerSettingsProcessState();
        std::lock_guard guard(shared.lock);
        const DWORD result = m_settings.SetCurrent(request);
        if (result == settings_result::LLD_ERR_NONE || result == settings_result::LLD_ERR_VALUE_ADJUSTED) {
            ProcessRecords& records = ProcessRecords::Instance();
            NvmRecord record = records.Nvm();
            nvm::SetWord(record.bytes, nvm::PowerSavingTime, shared.nvm.PowerSavingTime);
            nvm::SetWord(record.bytes, nvm::PowerOffTime, shared.nvm.PowerOffTime);
            records.StoreNvm(record);
        }
        return result;
    }

    bool GetWindowDescription(SCANPARAMETER& window) override {
        // Windows exist only once a current form has been converted.
        if (!m_settings.m_CurrentSettings) return false;
        std::memcpy(&window, m_settings.GetWindowDescription(), sizeof window);
        return true;
    }
    void SetUseSecondSource(bool use) override { m_settings.m_UseSecondSource = use; }
    bool HasSecondSource() override { return m_settings.m_HasSecondSource; }
    bool HasADFAndFlatbed() override { return m_settings.m_HasADFAndFlatbed; }
    std::wstring GetDocumentSourceID() override { return m_settings.GetDocumentSourceID(); }
    void GetGammaTable(BYTE** red, BYTE** green, BYTE** blue, WORD* size, bool front) override {
        m_settings.GetGammaTable(red, green, blue, size, front);
    }
    DWORD OverscanTop() override { return m_settings.m_OverscanTop; }
    DWORD OverscanBottom() override { return m_settings.m_OverscanBottom; }

private:
    CScannerSettings_MK_OEM m_settings;
};

}  // namespace

std::unique_ptr<ISettingsPort> CreateSettingsPort() { return std::make_unique<LLDSettingsPort>(); }
