// The device behind usbscan: what a USB still-image device offers the
// driver, at the level of USB transfers. The usbscan calls (CreateFileW on a
// device path, DeviceIoControl, ReadFile, WriteFile, FlushFileBuffers)
// translate into these; a simulated device implements them once and is served
// in the calling process or from a daemon through the device bus.
#pragma once
#include <platform/wintypes.h>

#include <cstdint>

namespace platform {

struct UsbDeviceDescriptor {
    uint16_t vendor_id;
    uint16_t product_id;
    uint16_t bcd_device;
    uint16_t language_id;
};

class UsbDevice {
public:
    virtual ~UsbDevice() = default;
    virtual UsbDeviceDescriptor descriptor() = 0;
    // A control transfer. For IN transfers (request_type bit 7 set) the
    // device fills up to length bytes of data; for OUT transfers data holds
    // length bytes. *transferred is the count moved. Returns ERROR_SUCCESS or
    // a Win32 error (ERROR_GEN_FAILURE for a request the device rejects).
    virtual DWORD control(uint8_t request_type, uint8_t request, uint16_t value, uint16_t index, uint8_t* data,
                          uint16_t length, DWORD* transferred) = 0;
    // Bulk pipes (ReadFile / WriteFile on the device handle).
    virtual DWORD bulk_in(uint8_t* data, DWORD length, DWORD* transferred) = 0;
    virtual DWORD bulk_out(const uint8_t* data, DWORD length, DWORD* transferred) = 0;
    // FlushFileBuffers on the device handle.
    virtual DWORD flush() = 0;
};

}  // namespace platform
