// What the device object needs of its settings object: the capability
// document it validates against, the current settings, and the reset and
// check of a settings request. The settings library provides it; the tests
// of the device object put a settings side of their own behind it.
#pragma once
#include "PX4820.h"
#include "process_records.h"

#include <platform/windows.h>

#include <memory>
#include <string>

class ISettingsPort {
public:
    virtual ~ISettingsPort() = default;
    // Takes the scanner's records and versions and resets the settings to
    // the capability document. False: the settings cannot be built.
    virtual bool Init(const SCANNERABILITYEX& ability, const NvmRecord& nvm, const std::wstring& twainVersion,
                      const std::wstring& driverVersion) = 0;
    // The supported form (capability document with the scanner's values);
    // false when there is none.
    virtual bool GetSupported(std::wstring& out) = 0;
    // The current form; false when there is none.
    virtual bool GetCurrent(std::wstring& out) = 0;
    virtual bool Reset() = 0;
    // Checks and applies a request: 0, 0x800C, or the refusal code. Accepted
    // power times go to ProcessRecords' non-volatile data at once.
    virtual DWORD SetCurrent(const wchar_t* request) = 0;

    // ---- what a scan takes from the settings
    // The window of the source in use (the second one while it is chosen);
    // false when the settings give no scan window.
    virtual bool GetWindowDescription(SCANPARAMETER& window) = 0;
    virtual void SetUseSecondSource(bool use) = 0;
    // A window for a second document source exists.
    virtual bool HasSecondSource() = 0;
    // The first two document sources are an ADF and a flatbed.
    virtual bool HasADFAndFlatbed() = 0;
    // The ID of the document source whose window is in use.
    virtual std::wstring GetDocumentSourceID() = 0;
    // The three gamma tables of a side of the source in use and their size.
    virtual void GetGammaTable(BYTE** red, BYTE** green, BYTE** blue, WORD* size, bool front) = 0;
    // Lines the scanner cuts from the top and the bottom of an overscan page.
    virtual DWORD OverscanTop() = 0;
    virtual DWORD OverscanBottom() = 0;
};

std::unique_ptr<ISettingsPort> CreateSettingsPort();
