// This scanner's settings class: the scanner's data written into the
// supported form at reset, and the power times kept in the shared copy.
#include <adapter_settings/scanner_settings.h>

#include <shared/win32utils.h>

#include <cstring>

#include "store_helpers.h"

using namespace settings_detail;

// Carries the scanner's stored data into the supported document: timeout limits and values, usage
// counters, identity texts and dates. ApplyNvData visits each HardwareSettings element and lets
// ApplyNvDataToHardwareSettings fill it from the shared state. The two power time setters work in
// the other direction and change only the shared copy, which the document picks up when
// ApplyNvData next runs. Access to the shared state happens under its lock.
CScannerSettings_MK_OEM::CScannerSettings_MK_OEM() { std::memset(m_Windows, 0, sizeof(m_Windows)); }

CScannerSettings_MK_OEM::~CScannerSettings_MK_OEM() = default;

void CScannerSettings_MK_OEM::StorePowerSavingTime(int minutes) {
    ScannerSettingsProcessState& shared = GetScannerSettingsProcessState();
    std::lock_guard guard(shared.lock);
    // Only the shared copy changes here. The value is narrowed to 16 bits, so the caller has to
    // keep it within 0 to 65535.
    shared.nvm.PowerSavingTime = static_cast<uint16_t>(minutes);
}

void CScannerSettings_MK_OEM::StorePowerOffTime(int minutes) {
    ScannerSettingsProcessState& shared = GetScannerSettingsProcessState();
    std::lock_guard guard(shared.lock);
    shared.nvm.PowerOffTime = static_cast<uint16_t>(minutes);
}

namespace {

// Text of a fixed-size character field up to its first zero byte.
std::wstring FieldText(const char* field, size_t size) {
    std::wstring text;
    // Going through unsigned char keeps bytes above 127 from being sign-extended: 0xE9 becomes the
    // character 0x00E9 and not 0xFFE9. The size limit covers a field that is filled to its end
    // without a zero byte.
    for (size_t i = 0; i < size && field[i]; ++i) text.push_back(static_cast<unsigned char>(field[i]));
    return text;
}

std::wstring Date(unsigned year, unsigned month, unsigned day) {
    std::wstring text;
    // The precision pads with zeros, so month 3 and day 7 appear as 03 and 07 after a four-digit
    // year.
    return FormatWString(text, L"%4.4d %2.2d %2.2d", year, month, day);
}

}  // namespace

bool CScannerSettings_MK_OEM::ApplyNvData() {
    ScannerSettingsProcessState& shared = GetScannerSettingsProcessState();
    // Init already holds this lock when it reaches this point through Reset, so the same thread
    // must be able to take it twice.
    std::lock_guard guard(shared.lock);
    PositionGuard position(m_Supported);
    // A document without hardware settings has nothing to fill in, which counts as success.
    if (!m_Supported.Select(L"//HardwareSettings")) return true;
    do {
        // The writes below select on their own; the walk over the selected
        // elements resumes from here.
        PositionGuard onSettings(m_Supported);
        if (!ApplyNvDataToHardwareSettings(shared)) return false;
    } while (m_Supported.MoveToNextSelected());
    return true;
}

// Expects the store to stand on a HardwareSettings element, since the paths below are relative to
// it, and the caller to hold the shared lock. Returning false makes the whole reset fail; a few
// values are only logged when they cannot be written.
bool CScannerSettings_MK_OEM::ApplyNvDataToHardwareSettings(const ScannerSettingsProcessState& shared) {
    const NVMDATA& nvm = shared.nvm;
    MSXML6StoreBSTR& store = m_Supported;
    // The guard brings the store back to the HardwareSettings element, without which the next
    // relative path would start from the wrong place. A missing element is skipped silently,
    // leaving the write of the value to report it.
    auto setLimits = [&](const wchar_t* path, WORD minimum, WORD maximum, WORD def) {
        PositionGuard p(store);
        if (!store.Select(path)) return;
        store.SetAttributeInt(L"Minimum", minimum);
        store.SetAttributeInt(L"Maximum", maximum);
        store.SetAttributeInt(L"Default", def);
    };
    setLimits(L"SleepTimeout/Range/Value", shared.sleepMinimum, shared.sleepMaximum, shared.sleepDefault);
    if (!store.SetValueInt(L"SleepTimeout/Range/Value", nvm.PowerSavingTime)) {
        _LogFmtError(L"ApplyNvData failed to set PowerSavingTime = %d", nvm.PowerSavingTime);
        return false;
    }
    setLimits(L"OffTimeout/Range/Value", shared.offMinimum, shared.offMaximum, shared.offDefault);
    // Unlike the sleep timeout above, a failure here is logged and the work goes on.
    if (!store.SetValueInt(L"OffTimeout/Range/Value", nvm.PowerOffTime)) {
        _LogFmtError(L"ApplyNvData failed to set PowerOffTime = %d", nvm.PowerOffTime);
    }
    struct Counter {
        const wchar_t* element;
        uint32_t value;
        const wchar_t* message;
        bool fatal;
    };
    // ADFCount is not stored as such but is the sum of the simplex and duplex counts, so 120 and
    // 30 are shown as 150. The last member says whether a failed write ends the method; only the
    // flatbed count may fail without doing so.
    const Counter counters[] = {
        {L"PadScanCount", nvm.PadScanCount, L"ApplyNvData failed to set PadScanCount = %d", true},
        {L"RollerScanCount", nvm.RollerCount, L"ApplyNvData failed to set RollerCount = %d", true},
        {L"ADFCount", nvm.ADFSingleModeScanCount + nvm.ADFDuplexModeScanCount,
         L"ApplyNvData failed to set ADFCount = %d", true},
        {L"ADFSimplexCount", nvm.ADFSingleModeScanCount, L"ApplyNvData failed to set ADFSingleModeScanCount = %d",
         true},
        {L"ADFDuplexCount", nvm.ADFDuplexModeScanCount, L"ApplyNvData failed to set ADFDuplexModeScanCount = %d",
         true},
        {L"ADFMultifeedCount", nvm.MultifeedCount, L"ApplyNvData failed to set MultifeedCount = %d", true},
        {L"ADFJamCount", nvm.JamCount, L"ApplyNvData failed to set JamCount = %d", true},
        {L"FlatbedScanCount", nvm.FletbedScanCount, L"ApplyNvData failed to set FlatbedScanCount = %d", false},
    };
    for (const Counter& c : counters) {
        // A counter that is absent, or left at -1, is one the document does not show.
        if (store.GetValueInt(c.element, -1) == -1) continue;
        if (!store.SetValueInt(c.element, static_cast<int>(c.value))) {
            _LogFmtError(c.message, static_cast<int>(c.value));
            if (c.fatal) return false;
        }
    }
    std::wstring productId, vendorId;
    FormatWString(productId, L"%i", static_cast<int>(m_ProductID));
    FormatWString(vendorId, L"%i", static_cast<int>(m_VendorID));
    struct Text {
        const wchar_t* element;
        std::wstring value;
        const wchar_t* message;
        int number;  // printed instead of the text when not -1
    };
    // Each message must match the argument the loop passes to it: %i where number carries the
    // value, %s where number is -1 and the text is printed. A mismatch would make the formatter
    // read the wrong kind of argument.
    const Text texts[] = {
        {L"ProductName", m_ProductName, L"ApplyNvData failed to set ProductName = %s", -1},
        {L"VendorName", m_VendorName, L"ApplyNvData failed to set VendorName = %s", -1},
        {L"ModelID", productId, L"ApplyNvData failed to set ProductID = %i", static_cast<int>(m_ProductID)},
        {L"VendorID", vendorId, L"ApplyNvData failed to set VendorID = %i", static_cast<int>(m_VendorID)},
        {L"ScannerModel", m_ModelName, L"ApplyNvData failed to set ModelName = %s", -1},
        {L"SerialNumber", FieldText(nvm.SN, sizeof(nvm.SN)), L"ApplyNvData failed to set SerialNumber = %s", -1},
        {L"FirmwareVersion", FieldText(shared.ability.Version, sizeof(shared.ability.Version)),
         L"ApplyNvData failed to set FirmwareVersion = %s", -1},
        {L"DriverVersion", m_DriverVersion, L"ApplyNvData failed to set DriverVersion = %s", -1},
        {L"TWAINDSVersion", m_TwainDSVersion, L"ApplyNvData failed to set TWAINDSVersion = %s", -1},
        {L"DateOfManufacture", Date(nvm.BornYear, nvm.BornMonth, nvm.BornDay),
         L"ApplyNvData failed to set DateOfManufacture = %s", -1},
        {L"DateOfFirstScan", Date(nvm.FirstScanYear, nvm.FirstScanMonth, nvm.FirstScanDay),
         L"ApplyNvData failed to set DateOfFirstScan = %s", -1},
    };
    // In contrast to the counters there is no test for presence first, and every failed write ends
    // the method.
    for (const Text& t : texts) {
        if (!store.SetValue(t.element, t.value.c_str())) {
            if (t.number != -1) _LogFmtError(t.message, t.number);
            else _LogFmtError(t.message, t.value.c_str());
            return false;
        }
    }
    return true;
}
