// The small fixed-form documents the adapter writes: the scanner
// information and the buttons document.
#pragma once
#include "process_records.h"

#include <platform/windows.h>

#include <string>

struct ScannerIdentity {
    std::wstring productName, vendorName;
    DWORD productId, vendorId;
    std::wstring modelName, serial, firmwareVersion, driverVersion, twainVersion;
};

std::wstring BuildKirnScannerXml(const ScannerIdentity& identity, const NvmRecord& nvm, bool withPowerOff);

// The node names of the information document's counters and the offsets of
// the non-volatile data fields they show; -1 for a name that is no counter.
long CounterOffset(const std::wstring& nodeName);

// The decoded button record: no button when button is 0.
struct ButtonEvent {
    unsigned button = 0;
    bool longPress = false;
    unsigned function = 0;
};
ButtonEvent DecodeButtonRecord(const BYTE (&record)[8]);
std::wstring BuildButtonsXml(const ButtonEvent& event);
