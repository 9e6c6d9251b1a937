// The library's open devices: each handle a caller holds is one entry, and
// an entry is busy while one call runs on it, so a second call on the same
// handle is refused at once rather than waiting.
#pragma once
#include "kirn_merak_oem_lld.h"

#include <platform/windows.h>

#include <memory>

// A handle not obtained from a successful open answers 0x8003; it is looked
// up, never dereferenced.
DWORD LockScannerClass(void* pvDevHandle, CScannerLLD** device);
DWORD UnlockScannerClass(CScannerLLD* device);
// Appends a freshly opened device (not busy).
void AppendDevice(std::unique_ptr<CScannerLLD> device);
// Closes, destroys and unlinks the claimed device. 0x8003 when it is not
// in the list. The caller gives its claim up with the device.
DWORD CloseDevice(CScannerLLD* device);
// At library unload: every remaining device closed and destroyed.
void CloseAllDevices();
// Frees the list and its locks; the last thing the unload does with it.
void ShutdownDeviceList();

// The diagnostics listener runs while a device is open or being opened.
void BeginOpen();
void EndOpen();
