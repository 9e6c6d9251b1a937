// The still-image USB driver's control interface: the DeviceIoControl codes
// and records a scanner driver uses on a handle opened from a device path.
#pragma once
#include <platform/wintypes.h>

typedef UCHAR* PUCHAR;

#define FILE_DEVICE_USB_SCAN 0x8000
#define IOCTL_INDEX 0x0800
#define USBSCAN_CTL_CODE(function) ((DWORD)((FILE_DEVICE_USB_SCAN << 16) | ((IOCTL_INDEX + (function)) << 2)))

#define IOCTL_CANCEL_IO USBSCAN_CTL_CODE(1)               // 0x80002004: PIPE_TYPE input; nothing is ever pending
#define IOCTL_READ_REGISTERS USBSCAN_CTL_CODE(3)          // 0x8000200C
#define IOCTL_WRITE_REGISTERS USBSCAN_CTL_CODE(4)         // 0x80002010
#define IOCTL_GET_DEVICE_DESCRIPTOR USBSCAN_CTL_CODE(6)   // 0x80002018
#define IOCTL_RESET_PIPE USBSCAN_CTL_CODE(7)              // 0x8000201C: PIPE_TYPE input
#define IOCTL_SEND_USB_REQUEST USBSCAN_CTL_CODE(9)        // 0x80002024
#define IOCTL_SET_TIMEOUT USBSCAN_CTL_CODE(11)            // 0x8000202C

typedef enum _PIPE_TYPE {
    EVENT_PIPE,
    READ_DATA_PIPE,
    WRITE_DATA_PIPE,
    ALL_PIPE
} PIPE_TYPE, *PPIPE_TYPE;

// IOCTL_GET_DEVICE_DESCRIPTOR output: four 16-bit fields, little-endian.
typedef struct _DEVICE_DESCRIPTOR {
    USHORT usVendorId;
    USHORT usProductId;
    USHORT usBcdDevice;
    USHORT usLanguageId;
} DEVICE_DESCRIPTOR, *PDEVICE_DESCRIPTOR;

// IOCTL_READ_REGISTERS / IOCTL_WRITE_REGISTERS input (24 bytes; 16 with the
// 4-byte data pointer of a 32-bit process).
typedef struct _IO_BLOCK {
    unsigned uOffset;
    unsigned uLength;
    PUCHAR pbyData;
    unsigned uIndex;
} IO_BLOCK, *PIO_BLOCK;

// IOCTL_SEND_USB_REQUEST input (24 bytes; 20 in a 32-bit process).
typedef struct _IO_BLOCK_EX {
    unsigned uOffset;
    unsigned uLength;
    PUCHAR pbyData;
    unsigned uIndex;
    UCHAR bRequest;
    UCHAR bmRequestType;
    UCHAR fTransferDirectionIn;
} IO_BLOCK_EX, *PIO_BLOCK_EX;

// IOCTL_SET_TIMEOUT input: the seconds a bulk IN (read) or OUT (write)
// transfer, and an interrupt, may take before it fails; 0 waits for ever.
// A handle starts with 120 s for each.
typedef struct _USBSCAN_TIMEOUT {
    ULONG TimeoutRead;
    ULONG TimeoutWrite;
    ULONG TimeoutEvent;
} USBSCAN_TIMEOUT, *PUSBSCAN_TIMEOUT;

static_assert(sizeof(DEVICE_DESCRIPTOR) == 8, "usbscan descriptor layout");
static_assert(sizeof(IO_BLOCK) == (sizeof(void*) == 8 ? 24 : 16) && sizeof(IO_BLOCK_EX) == (sizeof(void*) == 8 ? 24 : 20),
              "usbscan record layout");
