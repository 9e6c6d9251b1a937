// A usbscan handle on a simulated scanner, spoken to as the engine driver's
// transport does: control requests through IOCTL_SEND_USB_REQUEST, bulk
// data through ReadFile/WriteFile, the descriptor and flush calls.
#pragma once
#include <platform/windows.h>
#include <platform/usbscan.h>

#include <stdexcept>
#include <string>
#include <vector>

namespace simtest {

// Opens one read/write handle on a device path and keeps it for the object's lifetime; control
// requests, bulk transfers and flushes all go through it. Those transfers return a Win32 code for
// the caller to check, while opening the device and reading its descriptor throw, since a test
// cannot go on without them.
class UsbLink {
public:
    explicit UsbLink(const std::wstring& path) {
        h_ = CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                         OPEN_EXISTING, 0, nullptr);
        // CreateFileW signals failure with INVALID_HANDLE_VALUE, not null. Throwing here means the
        // destructor never runs, so the bad handle is not closed.
        if (h_ == INVALID_HANDLE_VALUE)
            throw std::runtime_error("CreateFileW failed, error " + std::to_string(GetLastError()));
    }
    ~UsbLink() { CloseHandle(h_); }
    // The destructor closes the handle, so a copy would close it a second time.
    UsbLink(const UsbLink&) = delete;
    UsbLink& operator=(const UsbLink&) = delete;

    HANDLE handle() const { return h_; }

    DEVICE_DESCRIPTOR descriptor() {
        DEVICE_DESCRIPTOR d{};
        DWORD n = 0;
        if (!DeviceIoControl(h_, IOCTL_GET_DEVICE_DESCRIPTOR, &d, sizeof d, &d, sizeof d, &n, nullptr))
            fail("descriptor");
        return d;
    }
    // Returns the Win32 error (0 on success); *got is the count moved.
    DWORD control(bool in, uint8_t request, uint16_t value, uint16_t index, uint8_t* data, uint16_t length,
                  DWORD* got) {
        IO_BLOCK_EX b{};
        b.uOffset = value;
        b.uLength = length;
        b.pbyData = data;
        b.uIndex = index;
        b.bRequest = request;
        // In the USB request type, 0xC0 is a vendor request from device to host and 0x40 one from
        // host to device; the direction flag below must agree with it.
        b.bmRequestType = in ? 0xC0 : 0x40;
        b.fTransferDirectionIn = in ? 1 : 0;
        *got = 0;
        const BOOL ok = DeviceIoControl(h_, IOCTL_SEND_USB_REQUEST, &b, sizeof b, data, length, got, nullptr);
        return ok ? ERROR_SUCCESS : GetLastError();
    }
    DWORD bulk_in(uint8_t* data, DWORD length, DWORD* got) {
        return ReadFile(h_, data, length, got, nullptr) ? ERROR_SUCCESS : GetLastError();
    }
    DWORD bulk_out(const uint8_t* data, DWORD length, DWORD* put) {
        return WriteFile(h_, data, length, put, nullptr) ? ERROR_SUCCESS : GetLastError();
    }
    DWORD flush() { return FlushFileBuffers(h_) ? ERROR_SUCCESS : GetLastError(); }

    [[noreturn]] static void fail(const std::string& what) {
        throw std::runtime_error(what + " failed, error " + std::to_string(GetLastError()));
    }

private:
    HANDLE h_ = INVALID_HANDLE_VALUE;
};

}  // namespace simtest
