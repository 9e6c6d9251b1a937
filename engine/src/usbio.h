// USB transport: finds the scanner among the still-image devices, opens it
// through usbscan and moves vendor requests, bulk data, the controller reset
// and the device descriptor. USBIOFile adds the suspend/resume guard that
// runs before every controller command.
#pragma once
#include "error.h"
#include "shared_records.h"

#include <platform/setupapi.h>
#include <platform/usbscan.h>
#include <platform/windows.h>

#define MAX_IMAGE_DEVICES 255
#define DEVICE_PATH_LENGTH 260

// The USB ids of the scanner model this driver serves.
inline constexpr WORD kScannerVendorId = 0x0F3C;
inline constexpr WORD kScannerProductId = 0x0A21;

#pragma pack(push, 1)
struct USB_SETUP_PACKET {
    BYTE bmRequestType;  // bit 7 set: device to host
    BYTE bRequest;
    WORD wValue;
    WORD wIndex;
    WORD wLength;
};

// One listed device: ids and path, in the room of a DEVICE_IDENTITY.
struct IMAGE_DEVICE_ENTRY {
    uint16_t usVendorId;
    uint16_t usProductId;
    uint32_t dwZero;
    char szDevicePath[DEVICE_PATH_LENGTH];
};
#pragma pack(pop)
static_assert(sizeof(USB_SETUP_PACKET) == 8);
static_assert(sizeof(IMAGE_DEVICE_ENTRY) == sizeof(DEVICE_IDENTITY));
static_assert(offsetof(IMAGE_DEVICE_ENTRY, szDevicePath) == offsetof(DEVICE_IDENTITY, szDevicePath));

// Interface class of still-image devices.
extern const GUID kStillImageInterfaceGuid;


class UsbIO : public ErrorContainer {
public:
    UsbIO();
    ~UsbIO();
    UsbIO(const UsbIO&) = delete;
    UsbIO& operator=(const UsbIO&) = delete;

    BOOL Control(const USB_SETUP_PACKET* pPacket, void* pData);
    BOOL BulkOutTransfer(const void* pBuffer, DWORD dwSize);
    BOOL BulkInTransfer(void* pBuffer, DWORD dwSize);
    BOOL Flush();
    BOOL OpenDevice(const DEVICE_IDENTITY* pIdentity);
    BOOL CloseDevice();
    BOOL GetDeviceDescriptor(HANDLE hDevice, BYTE pbyDescriptor[8]);
    WORD GetVendorId() const { return m_usVendorId; }
    WORD GetProductId() const { return m_usProductId; }
    WORD GetBcdDevice() const { return m_usBcdDevice; }
    WORD GetLanguageId() const { return m_usLanguageId; }
    BOOL IsOpen() const { return m_hDev != INVALID_HANDLE_VALUE; }
    const DEVICE_IDENTITY& GetIdentity() const { return m_Identity; }
    BOOL ResetASIC();
    BOOL Disconnect();

    BOOL GetImageDeviceNames(IMAGE_DEVICE_ENTRY* pEntries, DWORD* pdwCount);
    // The path of the first still-image device of this scanner model.
    static BOOL FindFirstScanner(char szDevicePath[DEVICE_PATH_LENGTH]);
    BOOL GetDeviceNamesByGUID(const GUID* pGuid, char (*pNames)[DEVICE_PATH_LENGTH], DWORD* pdwCount);
    BOOL GetUsbscanDeviceNames(char (*pNames)[DEVICE_PATH_LENGTH], DWORD* pdwCount);

    // The waits of the post-resume request go through this function, so a
    // test can observe them without spending the time.
    typedef void (*SleepFunction)(DWORD dwMilliseconds);
    static void SetSleepFunction(SleepFunction pfn);

private:
    HANDLE m_hDev;
    DEVICE_IDENTITY m_Identity;
    WORD m_usVendorId;
    WORD m_usProductId;
    WORD m_usBcdDevice;
    WORD m_usLanguageId;
};

class USBIOFile : public ErrorContainer {
public:
    USBIOFile() = default;
    BOOL HandleSuspendResume();
    UsbIO* GetUsbIO() const { return m_pUsbIO; }
    GLOBAL_INFORMATION* GetGlobalInformation() const { return m_pGLOBAL_INFORMATION; }

protected:
    UsbIO* m_pUsbIO = nullptr;
    GLOBAL_INFORMATION* m_pGLOBAL_INFORMATION = nullptr;
};
