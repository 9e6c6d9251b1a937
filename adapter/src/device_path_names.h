// What the adapter reads out of a still-image interface path, and the names
// of the kernel objects it shares with the HAL service, the multi-scanner
// service and other adapters for that device.
#pragma once
#include <platform/windows.h>

#include <string>

// "Global\KIRN_" + upper-cased path from "VID_" up to the interface class
// suffix, '&' made '_', + "_ON". Empty when the path lacks either part.
std::wstring PresenceEventName(const std::wstring& devicePath);

// The text after the first '#' that follows the first "pid_", up to the next
// '#', as the path writes it. Empty when the path has no such part.
std::wstring SemaphoreSerialPart(const std::wstring& devicePath);

// The device serial the multi-scanner service names its request objects
// with; the same rule on both sides, so the names always meet.
std::wstring HandshakeSerial(const std::wstring& devicePath);

// "Global\" + driver file name with its extension made "_" + serial, upper
// case after "Global\"; empty when the file name has no '.'.
std::wstring HandshakeBase(const std::wstring& driverFileName, const std::wstring& serial);

// "Global\KIRN_VID_%04X_PID_%04X#<SERIAL>_DEVICE".
std::wstring DeviceInUseEventName(DWORD vendorId, DWORD productId, const std::wstring& serial);

// "usb:0x%3x:0x%3x:<SERIAL>", the name by which the engine finds the device
// object the multi-scanner service created; at most 259 characters.
std::string EngineIdentity(DWORD vendorId, DWORD productId, const std::wstring& serial);
