// The device bus: how a device provider (a simulated scanner) makes a USB
// still-image device appear to SetupAPI, device notifications and usbscan.
//
// An attached device is served by the attaching process: CreateFileW on its
// interface path reaches the UsbDevice object directly in that process and
// through a Unix-domain socket under the machine root from every other
// process of the same root. All handles share the one device; calls into it
// run one at a time. The device is present exactly while its provider keeps
// it attached and is alive: a provider that dies takes its device away, and
// open handles then fail with ERROR_DEVICE_NOT_CONNECTED.
#pragma once
#include <platform/usbdevice.h>
#include <platform/wintypes.h>

#include <memory>
#include <string>

namespace platform {

// {6BDD1FC6-810F-11D0-BEC7-08002BE2092F}: the still-image device setup class
// and device-interface class.
inline constexpr GUID kStillImageClassGuid = {0x6BDD1FC6, 0x810F, 0x11D0, {0xBE, 0xC7, 0x08, 0x00, 0x2B, 0xE2, 0x09, 0x2F}};

struct UsbAttachOptions {
    // Written to the device's class key on its first attach only (the
    // installer owns them afterwards). Empty: "USB Scanner".
    std::wstring friendly_name;
    std::wstring device_desc;
    std::wstring manufacturer;
};

// "\\?\usb#vid_vvvv&pid_pppp#<serial>#{6bdd1fc6-810f-11d0-bec7-08002be2092f}".
PLATFORM_API std::wstring usb_interface_path(uint16_t vendor_id, uint16_t product_id, const std::wstring& serial);

// Attaches the device (its vendor and product ids come from its descriptor)
// under the serial and returns its interface path; arrival notifications go
// out. Fails with an empty string and the last error: ERROR_INVALID_PARAMETER
// (null device, empty serial or one with '#', '\', '/' or control characters,
// or too long for a 260-character path), ERROR_ALREADY_EXISTS (that interface
// is attached already, in any process), or a socket/registry error.
// The device's registry entries (hardware key, interface, class key NNNN)
// are kept across detach, so a re-attached device keeps its class key.
PLATFORM_API std::wstring attach_usb_device(const std::wstring& serial, std::shared_ptr<UsbDevice> device,
                                            const UsbAttachOptions& options = {});
// Detaches a device this process attached; removal notifications go out and
// open handles fail from now on. FALSE with ERROR_FILE_NOT_FOUND when this
// process has no such device attached.
PLATFORM_API bool detach_usb_device(const std::wstring& interface_path);

// For a daemon process: attaches the device, serves it until stop (any
// waitable handle) is signalled, then detaches. Returns ERROR_SUCCESS, or
// the attach error.
PLATFORM_API DWORD run_usb_device_host(const std::wstring& serial, std::shared_ptr<UsbDevice> device, HANDLE stop,
                                       const UsbAttachOptions& options = {});

// The device's class key, relative to HKEY_LOCAL_MACHINE:
// "SYSTEM\CurrentControlSet\Control\Class\{6BDD1FC6-...}\NNNN", where the
// installer's values (SymbolicName, FriendlyName, HAL_CLSID, ...) live.
// Empty when the interface path names no device that was ever attached.
PLATFORM_API std::wstring device_class_key_path(const std::wstring& interface_path);

}  // namespace platform
