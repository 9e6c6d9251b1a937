// Command codes of the Control export: the high five bits say which
// arguments must be present, the rest number the function.
#pragma once
#include <platform/windows.h>

// Defines the values a client and the device object use to talk about commands, session events and
// device states. CKirnMerakOEMLLD::DoControlCode switches on the whole code, and tests the device
// flag by itself when it decides whether a command may bring the engine back.
inline constexpr DWORD CC_FLAG_DEVICE = 0x80000000u;
inline constexpr DWORD CC_FLAG_XML_IN = 0x40000000u;
inline constexpr DWORD CC_FLAG_XML_OUT = 0x20000000u;
inline constexpr DWORD CC_FLAG_BUF_IN = 0x10000000u;
inline constexpr DWORD CC_FLAG_BUF_OUT = 0x08000000u;

// The flags are part of each value: 0xB8000019 is device, XML out, buffer in and buffer out (0x80
// + 0x20 + 0x10 + 0x08 in the top byte) with function number 0x19.
enum ControlCode : DWORD {
    ccLockScanner = 0x90000001u,
    ccUnlockScanner = 0x80000002u,
    ccGetDeviceList = 0x20000003u,
    ccOpenDevice = 0x48000004u,
    ccCloseDevice = 0x80000005u,
    ccGetNamespaceList = 0x20000006u,
    ccGetSchema = 0x60000007u,
    ccGetStatus = 0x88000008u,
    ccGetScannerInfoString = 0xA0000009u,
    ccPollSensor = 0xC800000Au,
    ccGetScannerSupportedString = 0xA000000Bu,
    ccGetScannerCurrentString = 0xA000000Cu,
    ccSetScannerCurrentString = 0xC000000Du,
    ccResetCurrentSettings = 0xA000000Eu,
    ccResetHardware = 0x8000000Fu,
    ccCancelOperation = 0x80000010u,
    ccGetFirmwareVersion = 0xA0000011u,
    ccWriteFirmware = 0xD0000012u,
    ccPollButton = 0xC8000013u,
    ccExecControl = 0xD0000016u,
    ccResetScannerCounter = 0xD0000017u,
    ccSessionStateChanged = 0x90000018u,
    ccGetCalibrationStatus = 0xB8000019u,
    ccStartCalibration = 0xA000001Au,
    ccPollButtons = 0xA000001Bu,
    ccGetBackgroundData = 0xA000001Du,
    ccCommand1E = 0x8000001Eu,
    ccGetCleaningStatus = 0xB800001Fu,
    ccStartCleaning = 0xA0000020u,
    ccLcdSplash = 0x80000021u,
    ccSetLcdColors = 0x90000022u,
    ccWriteToLcd = 0x90000023u,
    ccPassThrough = 0xE0000024u,
};

// Session events of ccSessionStateChanged.
inline constexpr DWORD SESSION_EVENT_STOP = 0;
// Acts only on a device with m_bReleaseAndReload set; SessionStateChanged accepts other events
// without doing anything.
inline constexpr DWORD SESSION_EVENT_RELEASE_DEVICE = 0x8024;

// Device states (m_ulStatus).
enum LLDState : DWORD {
    // The order matters, because commands compare with < LLD_STATE_OPEN and < LLD_STATE_LOCKED.
    LLD_STATE_CLOSED = 0,
    LLD_STATE_OPEN = 1,
    LLD_STATE_LOCKED = 2,
    LLD_STATE_WARMING_UP = 3,
    LLD_STATE_SCANNING = 4,
    LLD_STATE_CALIBRATING = 5,
};
