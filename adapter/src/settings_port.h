// What the device object needs of its settings object: the capability
// document it validates against, the current settings, and the reset and
// check of a settings request. The settings library provides it; without
// that library the adapter answers every settings command as unavailable.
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
};

std::unique_ptr<ISettingsPort> CreateSettingsPort();
