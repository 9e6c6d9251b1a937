// USB transport over usbscan: synchronous control, bulk and descriptor
// requests on the device handle, device enumeration and the power guard.
#include "usbio.h"

#include "debuglog.h"
#include "oswrap.h"

#include <start_up_due.h>

#include <cstdio>
#include <cstring>
#include <strings.h>
#include <memory>
#include <new>
#include <vector>

const GUID kStillImageInterfaceGuid = {0x6BDD1FC6, 0x810F, 0x11D0, {0xBE, 0xC7, 0x08, 0x00, 0x2B, 0xE2, 0x09, 0x2F}};

namespace {
void real_sleep(DWORD ms) { Sleep(ms); }
// One function pointer serves every UsbIO object in the process, so replacing it changes the waits
// of all of them.
UsbIO::SleepFunction g_pfnSleep = real_sleep;

// Ten more than MAX_IMAGE_DEVICES, so a few indexes that fail can be skipped and the name list can
// still be filled. It also ends the loop if enumeration keeps failing with an error other than
// ERROR_NO_MORE_ITEMS.
constexpr DWORD kMaxEnumerationIndex = 265;
}  // namespace

// Passing null restores the real Sleep, so the pointer can be called without a check.
void UsbIO::SetSleepFunction(SleepFunction pfn) { g_pfnSleep = pfn ? pfn : real_sleep; }

// INVALID_HANDLE_VALUE, not null, marks a closed device; the other methods test for exactly this
// value.
UsbIO::UsbIO()
    : m_hDev(INVALID_HANDLE_VALUE), m_usVendorId(0), m_usProductId(0), m_usBcdDevice(0), m_usLanguageId(0) {
    memset(&m_Identity, 0, sizeof(m_Identity));
}

UsbIO::~UsbIO() { CloseDevice(); }

// Sends one vendor request described by a setup packet. The data pointer may be null only when
// wLength is 0. Bad arguments, a closed device and a failed driver call all leave the same error
// record.
BOOL UsbIO::Control(const USB_SETUP_PACKET* pPacket, void* pData) {
    if (!pPacket || (pPacket->wLength && !pData) || m_hDev == INVALID_HANDLE_VALUE) {
        SetError(ErrPair::kSystemCall, kIntTransfer, "at UsbIO::Control(),if(!DeviceIoControl())");
        return FALSE;
    }
    IO_BLOCK_EX block{};
    // The driver's block has its own names for the setup fields: wValue travels as uOffset and
    // wIndex as uIndex.
    block.uOffset = pPacket->wValue;
    block.uLength = pPacket->wLength;
    block.pbyData = static_cast<PUCHAR>(pData);
    block.uIndex = pPacket->wIndex;
    block.bRequest = pPacket->bRequest;
    block.bmRequestType = pPacket->bmRequestType;
    // Bit 7 of the request type gives the direction, so 0xC0 is a read from the device and 0x40 a
    // write to it.
    block.fTransferDirectionIn = (pPacket->bmRequestType & 0x80) ? 1 : 0;
    DWORD real_receive_size = 0;
    if (!DeviceIoControl(m_hDev, IOCTL_SEND_USB_REQUEST, &block, sizeof(block), pData, pPacket->wLength,
                         &real_receive_size, nullptr)) {
        SetError(ErrPair::kSystemCall, kIntTransfer, "at UsbIO::Control(),if(!DeviceIoControl())");
        return FALSE;
    }
    // Only reads are checked for length. A shorter answer would leave the rest of the caller's
    // buffer unfilled, so it counts as a failure even though the driver call succeeded.
    if ((pPacket->bmRequestType & 0x80) && real_receive_size != pPacket->wLength) {
        SetError(ErrPair::kSystemCall, kIntTransfer, "at UsbIO::Control(),if(real_receive_size!=p_packet->wLength)");
        return FALSE;
    }
    return TRUE;
}

// Writes the whole buffer in one call and treats a partial write as a failure; nothing is resent
// here. A size of 0 is allowed with a null buffer.
BOOL UsbIO::BulkOutTransfer(const void* pBuffer, DWORD dwSize) {
    DWORD ret_size = 0;
    if (m_hDev == INVALID_HANDLE_VALUE || (dwSize && !pBuffer) ||
        !WriteFile(m_hDev, pBuffer, dwSize, &ret_size, nullptr)) {
        SetError(ErrPair::kSystemCall, kIntTransfer, "at UsbIO::BulkOutTransfer(),if(!WriteFile())");
        return FALSE;
    }
    if (ret_size != dwSize) {
        SetError(ErrPair::kSystemCall, kIntTransfer, "at UsbIO::BulkOutTransfer(),if(ret_size!=dwSize)");
        return FALSE;
    }
    return TRUE;
}

// Succeeds only if exactly dwSize bytes arrive. After a short read the buffer may already hold
// some data, which the caller must not take for a full block.
BOOL UsbIO::BulkInTransfer(void* pBuffer, DWORD dwSize) {
    DWORD ret_size = 0;
    if (m_hDev == INVALID_HANDLE_VALUE || (dwSize && !pBuffer) ||
        !ReadFile(m_hDev, pBuffer, dwSize, &ret_size, nullptr)) {
        SetError(ErrPair::kSystemCall, kIntTransfer, "at UsbIO::BulkInTransfer(),if(!ReadFile())");
        return FALSE;
    }
    if (ret_size != dwSize) {
        SetError(ErrPair::kSystemCall, kIntTransfer, "at UsbIO::BulkInTransfer(),if(ret_size!=dwSize)");
        return FALSE;
    }
    return TRUE;
}

BOOL UsbIO::Flush() {
    if (m_hDev == INVALID_HANDLE_VALUE || !FlushFileBuffers(m_hDev)) {
        SetError(ErrPair::kSystemCall, kIntTransfer, "at UsbIO::Flush(),ret=FlushFileBuffers(m_hDev);if(!ret)");
        return FALSE;
    }
    return TRUE;
}

// Works on the handle passed in, not on m_hDev, so OpenDevice() and the enumeration can question a
// device before adopting it. The eight bytes are four 16-bit values, low byte first: vendor,
// product, device release and language.
BOOL UsbIO::GetDeviceDescriptor(HANDLE hDevice, BYTE pbyDescriptor[8]) {
    DWORD returned = 0;
    if (!pbyDescriptor ||
        !DeviceIoControl(hDevice, IOCTL_GET_DEVICE_DESCRIPTOR, pbyDescriptor, 8, pbyDescriptor, 8, &returned,
                         nullptr)) {
        SetError(ErrPair::kSystemCall, kIntTransfer, "at UsbIO::GetDeviceDescriptor(),if(!DeviceIoControl())");
        return FALSE;
    }
    return TRUE;
}

// Opens and identifies the new device before letting go of the old one. If the path is null,
// cannot be opened or does not answer the descriptor request, the previously open device and its
// identity stay in use.
BOOL UsbIO::OpenDevice(const DEVICE_IDENTITY* pIdentity) {
    BOOL found = FALSE;
    HANDLE h = INVALID_HANDLE_VALUE;
    BYTE descriptor[8] = {};
    if (pIdentity) {
        char path[DEVICE_PATH_LENGTH];
        memcpy(path, pIdentity->szDevicePath, sizeof(path));
        // The path comes from a caller's fixed-size record that may lack a terminator, so the
        // local copy is always ended before CreateFileA reads it.
        path[sizeof(path) - 1] = 0;
        h = CreateFileA(path, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                        OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (h != INVALID_HANDLE_VALUE) {
            if (GetDeviceDescriptor(h, descriptor)) {
                found = TRUE;
            } else {
                // A handle that opens but gives no descriptor is closed here, as nothing else
                // would hold it any more.
                CloseHandle(h);
                h = INVALID_HANDLE_VALUE;
            }
        }
    }
    if (!found) {
        SetError(ErrPair::kNoDevice, kIntNoDevice, "at UsbIO::OpenDevice(),if if(!found)");
        return FALSE;
    }
    // Must come before m_hDev is overwritten, or the old handle would be lost without being
    // closed.
    CloseDevice();
    m_hDev = h;
    memcpy(&m_Identity, pIdentity, sizeof(m_Identity));
    // Low byte first: the bytes 0x3C 0x0F give 0x0F3C.
    m_usVendorId = WORD(descriptor[0] | (descriptor[1] << 8));
    m_usProductId = WORD(descriptor[2] | (descriptor[3] << 8));
    m_usBcdDevice = WORD(descriptor[4] | (descriptor[5] << 8));
    m_usLanguageId = WORD(descriptor[6] | (descriptor[7] << 8));
    return TRUE;
}

// May be called repeatedly, since the handle is marked closed afterwards. The identity and the ids
// of the last device remain readable; only IsOpen() tells whether it is still open.
BOOL UsbIO::CloseDevice() {
    if (m_hDev != INVALID_HANDLE_VALUE) CloseHandle(m_hDev);
    m_hDev = INVALID_HANDLE_VALUE;
    return TRUE;
}

BOOL UsbIO::ResetASIC() {
    // A register number followed by its value: 0xFF goes to register 0x0E.
    UCHAR data[2] = {0x0E, 0xFF};
    IO_BLOCK block{};
    block.uOffset = 0x83;
    block.uLength = 2;
    block.pbyData = data;
    block.uIndex = 0;
    DWORD returned = 0;
    // The handle test comes first so that a closed device never reaches the driver; it reports the
    // same missing acknowledgement as a failed write.
    BOOL success = m_hDev != INVALID_HANDLE_VALUE &&
                   DeviceIoControl(m_hDev, IOCTL_WRITE_REGISTERS, &block, sizeof(block), nullptr, 0, &returned, nullptr);
    if (!success) {
        SetError(ErrPair::kNoAcknowledge, kIntNoAcknowledge,
                 "at UsbIO::ResetASIC(),ret=DeviceIoControl();if (!success)");
        return FALSE;
    }
    return TRUE;
}

// Sends the vendor request that follows a resume, after a fixed wait of ten seconds. It leaves
// m_hDev open. In the worst case it blocks for 10 s plus four waits of 3 s, 22 s in all.
BOOL UsbIO::Disconnect() {
    g_pfnSleep(10000);
    UCHAR data = 0;
    IO_BLOCK_EX block{};
    block.uOffset = 0x8B;
    block.uLength = 1;
    block.pbyData = &data;
    block.uIndex = 4;
    block.bRequest = 0x0C;
    block.bmRequestType = 0x40;
    block.fTransferDirectionIn = 0;
    for (int attempt = 1;; ++attempt) {
        DWORD returned = 0;
        if (m_hDev != INVALID_HANDLE_VALUE &&
            DeviceIoControl(m_hDev, IOCTL_SEND_USB_REQUEST, &block, sizeof(block), &data, 1, &returned, nullptr))
            return TRUE;
        // Only an access-denied answer is worth another try, up to five attempts. The handle is
        // tested first because GetLastError() means nothing here when no driver call was made.
        if (m_hDev == INVALID_HANDLE_VALUE || GetLastError() != ERROR_ACCESS_DENIED || attempt >= 5) break;
        g_pfnSleep(3000);
    }
    SetError(ErrPair::kSystemCall, kIntTransfer, "at UsbIO::Disconnect(),if(!DeviceIoControl())");
    return FALSE;
}

// Lists the present interfaces of one class and keeps the paths that belong to USB devices. pNames
// needs room for MAX_IMAGE_DEVICES paths. An entry that cannot be read is skipped, so the call can
// succeed with fewer names or none.
BOOL UsbIO::GetDeviceNamesByGUID(const GUID* pGuid, char (*pNames)[DEVICE_PATH_LENGTH], DWORD* pdwCount) {
    DebugClass::LogToFile("=>GetDeviceNamesByGUID()\n");
    if (pdwCount) *pdwCount = 0;
    HDEVINFO set = (pGuid && pNames && pdwCount)
                       ? SetupDiGetClassDevsA(pGuid, nullptr, nullptr, DIGCF_PRESENT | DIGCF_DEVICEINTERFACE)
                       : INVALID_HANDLE_VALUE;
    if (set == INVALID_HANDLE_VALUE) {
        SetError(ErrPair::kSystemCall, kIntTransfer,
                 "at UsbIO::GetDeviceNamesByGUID(),catch(int &status)=>if(status==1)");
        DebugClass::LogToFile("<=GetDeviceNamesByGUID() ret=FALSE\n");
        return FALSE;
    }
    DWORD count = 0;
    for (DWORD index = 0; index < kMaxEnumerationIndex && count < MAX_IMAGE_DEVICES; ++index) {
        SP_DEVICE_INTERFACE_DATA data{};
        data.cbSize = sizeof(data);
        if (!SetupDiEnumDeviceInterfaces(set, nullptr, pGuid, index, &data)) {
            // Saved before logging, so the decision below rests on the enumeration's error
            // whatever the log call does to the thread's last error.
            DWORD err = GetLastError();
            DebugClass::LogToFile("SetupDiEnumDeviceInterfaces(),last_error=%u\n", unsigned(err));
            if (err == ERROR_NO_MORE_ITEMS) break;
            continue;
        }
        DWORD required = 0;
        // The first call only asks for the size. It is expected to fail with
        // ERROR_INSUFFICIENT_BUFFER, so only other errors skip the device.
        if (!SetupDiGetDeviceInterfaceDetailA(set, &data, nullptr, 0, &required, nullptr) &&
            GetLastError() != ERROR_INSUFFICIENT_BUFFER) {
            DebugClass::LogToFile("SetupDiGetInterfaceDeviceDetail(),last_error=%u\n", unsigned(GetLastError()));
            continue;
        }
        if (required < sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_A)) required = sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_A);
        std::vector<BYTE> buffer(required + 1, 0);
        auto* detail = reinterpret_cast<PSP_DEVICE_INTERFACE_DETAIL_DATA_A>(buffer.data());
        // Setup API wants the size of the fixed structure here, not the size of the whole buffer,
        // and refuses the call otherwise.
        detail->cbSize = sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_A);
        if (!SetupDiGetDeviceInterfaceDetailA(set, &data, detail, required, nullptr, nullptr)) {
            DebugClass::LogToFile("SetupDiGetInterfaceDeviceDetail(),last_error=%u\n", unsigned(GetLastError()));
            continue;
        }
        const char* path = detail->DevicePath;
        size_t len = strnlen(path, required);
        // The prefix is eight characters long and is compared without regard to case; interfaces
        // on another bus are left out.
        if (len < 8 || strncasecmp(path, "\\\\?\\usb#", 8) != 0) continue;
        // The path needs room for its terminator, so at most 259 characters fit; a longer one is
        // left out, not cut.
        if (len + 1 > DEVICE_PATH_LENGTH) continue;
        memset(pNames[count], 0, DEVICE_PATH_LENGTH);
        memcpy(pNames[count], path, len);
        DebugClass::LogToFile("outName[%u]=%s\n", unsigned(count), pNames[count]);
        ++count;
    }
    SetupDiDestroyDeviceInfoList(set);
    *pdwCount = count;
    DebugClass::LogToFile("<=GetDeviceNamesByGUID() ret=TRUE\n");
    return TRUE;
}

// Finds devices by trying to open usbscan0 to usbscan254. Numbers that do not open leave no gap in
// the list, so a position in pNames is not the device number.
BOOL UsbIO::GetUsbscanDeviceNames(char (*pNames)[DEVICE_PATH_LENGTH], DWORD* pdwCount) {
    if (!pNames || !pdwCount) return FALSE;
    DWORD count = 0;
    for (unsigned n = 0; n < MAX_IMAGE_DEVICES; ++n) {
        char name[DEVICE_PATH_LENGTH];
        snprintf(name, sizeof(name), "%s%u", "\\\\.\\usbscan", n);
        HANDLE h = CreateFileA(name, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                               OPEN_EXISTING, FILE_FLAG_OVERLAPPED, nullptr);
        if (h == INVALID_HANDLE_VALUE) continue;
        CloseHandle(h);
        memset(pNames[count], 0, DEVICE_PATH_LENGTH);
        strcpy(pNames[count], name);
        ++count;
    }
    *pdwCount = count;
    return TRUE;
}

// Uses its own temporary UsbIO, so the error details of a failed search are gone on return. The
// caller's path is written only when a scanner is found.
BOOL UsbIO::FindFirstScanner(char szDevicePath[DEVICE_PATH_LENGTH]) {
    UsbIO usb;
    // At 268 bytes an entry the full list takes about 68 KB, so it is kept off the stack.
    std::unique_ptr<IMAGE_DEVICE_ENTRY[]> entries = MakeOwnedArray<IMAGE_DEVICE_ENTRY>(MAX_IMAGE_DEVICES);
    DWORD count = 0;
    if (!entries || !usb.GetImageDeviceNames(entries.get(), &count)) return FALSE;
    for (DWORD i = 0; i < count && i < MAX_IMAGE_DEVICES; ++i) {
        if (entries[i].usVendorId != kScannerVendorId || entries[i].usProductId != kScannerProductId) continue;
        memcpy(szDevicePath, entries[i].szDevicePath, DEVICE_PATH_LENGTH);
        szDevicePath[DEVICE_PATH_LENGTH - 1] = 0;
        return TRUE;
    }
    return FALSE;
}

// Collects candidate paths, then opens each one to read its ids. pEntries must have room for
// MAX_IMAGE_DEVICES entries, because the count passed back is an output only. Devices that cannot
// be opened or described are left out without an error.
BOOL UsbIO::GetImageDeviceNames(IMAGE_DEVICE_ENTRY* pEntries, DWORD* pdwCount) {
    if (!pEntries || !pdwCount) {
        SetError(ErrPair::kInvalidParameter, kIntParameter, "at UsbIO::GetImageDeviceNames(),if(!pEntries||!pdwCount)");
        return FALSE;
    }
    *pdwCount = 0;
    int iWindowsVersion = 0;
    if (!WindowsAPI::GetWindowsVersion(&iWindowsVersion)) {
        SetError(ErrPair::kSystemCall, kIntTransfer,
                 "at UsbIO::GetImageDeviceNames(),if(!WindowsAPI::GetWindowsVersion(&iWindowsVersion))");
        return FALSE;
    }
    std::unique_ptr<char[][DEVICE_PATH_LENGTH]> names = MakeOwnedArray<char[DEVICE_PATH_LENGTH]>(MAX_IMAGE_DEVICES);
    if (!names) {
        SetError(ErrPair::kNoMemory, kIntNoMemory, "names");
        return FALSE;
    }
    DWORD n = 0;
    // Device interfaces exist from Windows 2000 (version 5) on; older systems are probed by
    // usbscan number.
    BOOL ok = iWindowsVersion > 4 ? GetDeviceNamesByGUID(&kStillImageInterfaceGuid, names.get(), &n)
                                  : GetUsbscanDeviceNames(names.get(), &n);
    if (!ok) return FALSE;
    DWORD count = 0;
    for (DWORD i = 0; i < n; ++i) {
        HANDLE h = CreateFileA(names[i], GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                               OPEN_EXISTING, FILE_FLAG_OVERLAPPED, nullptr);
        if (h == INVALID_HANDLE_VALUE) continue;
        BYTE d[8] = {};
        if (GetDeviceDescriptor(h, d)) {
            IMAGE_DEVICE_ENTRY& e = pEntries[count++];
            memset(&e, 0, sizeof(e));
            e.usVendorId = uint16_t(d[0] | (d[1] << 8));
            e.usProductId = uint16_t(d[2] | (d[3] << 8));
            memcpy(e.szDevicePath, names[i], DEVICE_PATH_LENGTH);
        }
        CloseHandle(h);
    }
    *pdwCount = count;
    return TRUE;
}

// Decides whether a command may go to the device. A pending resume is handled first and lets the
// command through; a suspend still in force refuses it. Without the shared record there is nothing
// to check and the command passes.
BOOL USBIOFile::HandleSuspendResume() {
    GLOBAL_INFORMATION* gi = m_pGLOBAL_INFORMATION;
    if (!gi) return TRUE;
    // The power window thread sets these flags without the device lock.
    if (LoadShared32(&gi->bResumeAutomatic) == 1) {
        StoreShared32(&gi->bResumeAutomatic, 0);
        StoreShared32(&gi->bSuspend, 0);
        // The scanner slept with the host: what the controller was set up
        // for is gone, so its start-up runs again before the next operation.
        SetStartUpDue(gi, 1);
        // A failed request is only logged, and the command still goes ahead to meet its own error
        // if the device does not answer.
        if (!m_pUsbIO || !m_pUsbIO->Disconnect())
            DebugClass::LogToFile(
                "[WARNING]at USBIOFile::HandleSuspendResume(),BOOL ret=m_pUsbIO->Disconnect();if(!ret)\n");
    }
    // The flag is read afresh, so a suspend that arrives during the long wait above is still
    // noticed.
    if (LoadShared32(&gi->bSuspend) == 1) {
        // bSuspend stays set, so every further command is refused and resets the controller again
        // until a resume clears the flag.
        if (m_pUsbIO) m_pUsbIO->ResetASIC();
        SetStartUpDue(gi, 1);
        SetError(ErrPair::kNoAcknowledge, kIntSuspended,
                 "at USBIOFile::Win_HandleSuspendResume(),if(m_pGLOBAL_INFORMATION->bSuspend==TRUE)");
        return FALSE;
    }
    return TRUE;
}
