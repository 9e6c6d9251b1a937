// usbscan handles: CreateFileW on a device-interface path, and the control
// codes, reads, writes and flushes on the handle, turned into USB transfers.
#include <platform/synch.h>
#include <platform/usbscan.h>
#include <platform/winerror.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "devbus_internal.h"
#include "device_open.h"

namespace platform::devbus {
namespace {

constexpr uint8_t kVendorOut = 0x40;
constexpr uint8_t kVendorIn = 0xC0;

// Every call completes before it returns; an OVERLAPPED is completed at once.
BOOL finish(DWORD error, DWORD bytes, DWORD* done, OVERLAPPED* ov) {
    if (done) *done = bytes;
    if (error != ERROR_SUCCESS) {
        set_last_error(error);
        return FALSE;
    }
    if (ov) {
        ov->Internal = 0;
        ov->InternalHigh = bytes;
        HANDLE event = reinterpret_cast<HANDLE>(reinterpret_cast<UINT_PTR>(ov->hEvent) & ~UINT_PTR(1));
        if (event) SetEvent(event);
    }
    set_last_error(ERROR_SUCCESS);
    return TRUE;
}

class UsbScanFile : public DeviceFile {
public:
    explicit UsbScanFile(std::unique_ptr<UsbChannel> channel) : ch_(std::move(channel)) {}

    BOOL read(void* buffer, DWORD size, DWORD* done, OVERLAPPED* ov) override {
        DWORD got = 0;
        DWORD e = ch_->bulk_in(static_cast<uint8_t*>(buffer), size, &got);
        return finish(e, got, done, ov);
    }
    BOOL write(const void* buffer, DWORD size, DWORD* done, OVERLAPPED* ov) override {
        DWORD put = 0;
        DWORD e = ch_->bulk_out(static_cast<const uint8_t*>(buffer), size, &put);
        return finish(e, put, done, ov);
    }
    BOOL flush() override { return finish(ch_->flush(), 0, nullptr, nullptr); }

    BOOL ioctl(DWORD code, const void* in, DWORD in_size, void* out, DWORD out_size, DWORD* returned,
               OVERLAPPED* ov) override {
        DWORD bytes = 0;
        DWORD e = dispatch(code, in, in_size, out, out_size, &bytes);
        return finish(e, bytes, returned, ov);
    }

private:
    DWORD dispatch(DWORD code, const void* in, DWORD in_size, void* out, DWORD out_size, DWORD* bytes) {
        switch (code) {
        case IOCTL_GET_DEVICE_DESCRIPTOR: {
            if (!out || out_size < sizeof(DEVICE_DESCRIPTOR)) return ERROR_INSUFFICIENT_BUFFER;
            UsbDeviceDescriptor d{};
            if (DWORD e = ch_->descriptor(&d)) return e;
            uint16_t fields[4] = {d.vendor_id, d.product_id, d.bcd_device, d.language_id};
            auto* o = static_cast<uint8_t*>(out);
            for (int i = 0; i < 4; ++i) {
                o[2 * i] = uint8_t(fields[i]);
                o[2 * i + 1] = uint8_t(fields[i] >> 8);
            }
            *bytes = sizeof(DEVICE_DESCRIPTOR);
            return ERROR_SUCCESS;
        }
        case IOCTL_SEND_USB_REQUEST: {
            if (!in || in_size < sizeof(IO_BLOCK_EX)) return ERROR_INVALID_PARAMETER;
            IO_BLOCK_EX b;
            memcpy(&b, in, sizeof b);
            if (b.uLength > 0xFFFF) return ERROR_INVALID_PARAMETER;
            // The direction comes from fTransferDirectionIn and the request is
            // always a vendor request to the device; bmRequestType is not used.
            if (b.fTransferDirectionIn) {
                if (b.uLength && (!out || out_size < b.uLength)) return ERROR_INVALID_PARAMETER;
                return ch_->control(kVendorIn, b.bRequest, uint16_t(b.uOffset), uint16_t(b.uIndex),
                                    static_cast<uint8_t*>(out), uint16_t(b.uLength), bytes);
            }
            return control_out(b.bRequest, b.uOffset, b.uIndex, b.pbyData, b.uLength, bytes);
        }
        case IOCTL_WRITE_REGISTERS: {
            if (!in || in_size < sizeof(IO_BLOCK)) return ERROR_INVALID_PARAMETER;
            IO_BLOCK b;
            memcpy(&b, in, sizeof b);
            if (b.uLength > 0xFFFF) return ERROR_INVALID_PARAMETER;
            DWORD moved = 0;
            return control_out(b.uLength > 1 ? 0x04 : 0x0C, b.uOffset, b.uIndex, b.pbyData, b.uLength, &moved);
        }
        case IOCTL_READ_REGISTERS: {
            if (!in || in_size < sizeof(IO_BLOCK)) return ERROR_INVALID_PARAMETER;
            IO_BLOCK b;
            memcpy(&b, in, sizeof b);
            if (b.uLength > 0xFFFF || (b.uLength && (!out || out_size < b.uLength))) return ERROR_INVALID_PARAMETER;
            return ch_->control(kVendorIn, b.uLength > 1 ? 0x04 : 0x0C, uint16_t(b.uOffset), uint16_t(b.uIndex),
                                static_cast<uint8_t*>(out), uint16_t(b.uLength), bytes);
        }
        case IOCTL_SET_TIMEOUT: {
            if (!in || in_size < sizeof(USBSCAN_TIMEOUT)) return ERROR_INVALID_PARAMETER;
            USBSCAN_TIMEOUT t;
            memcpy(&t, in, sizeof t);
            // Seconds as the driver takes them, kept in milliseconds.
            ch_->set_timeouts(unsigned(std::min<ULONG>(t.TimeoutRead, 214) * 1000),
                              unsigned(std::min<ULONG>(t.TimeoutWrite, 214) * 1000));
            return ERROR_SUCCESS;
        }
        case IOCTL_CANCEL_IO:
        case IOCTL_RESET_PIPE: {
            // Transfers are synchronous, so nothing is ever queued to cancel or reset.
            if (!in || in_size < sizeof(PIPE_TYPE)) return ERROR_INVALID_PARAMETER;
            // Read as a number: the caller's bytes need not be a valid enumerator.
            uint32_t pipe;
            memcpy(&pipe, in, sizeof pipe);
            if (pipe > uint32_t(ALL_PIPE)) return ERROR_INVALID_PARAMETER;
            UsbDeviceDescriptor d{};
            return ch_->descriptor(&d);  // still fails on a device that is gone
        }
        default:
            return ERROR_INVALID_FUNCTION;
        }
    }

    DWORD control_out(uint8_t request, unsigned value, unsigned index, const uint8_t* data, unsigned length,
                      DWORD* bytes) {
        if (length && !data) return ERROR_INVALID_PARAMETER;
        // The device gets its own copy: an OUT transfer never writes the caller's data.
        std::vector<uint8_t> copy(data, data + length);
        return ch_->control(kVendorOut, request, uint16_t(value), uint16_t(index), copy.data(), uint16_t(length),
                            bytes);
    }

    std::unique_ptr<UsbChannel> ch_;
};

HANDLE open_interface(const wchar_t* path, DWORD access, DWORD /*share*/, DWORD /*flags*/, DWORD* error) {
    std::wstring key = path_key(path);
    *error = ERROR_FILE_NOT_FOUND;
    if (key.empty()) return INVALID_HANDLE_VALUE;
    std::unique_ptr<UsbChannel> channel;
    if (auto local = find_local(key)) {
        channel = local_channel(std::move(local));
    } else {
        channel = remote_channel(key, error);
        if (!channel) return INVALID_HANDLE_VALUE;
    }
    auto file = std::make_shared<UsbScanFile>(std::move(channel));
    DWORD granted = map_generic_access(*file, access);
    return handle_insert(file, granted);
}

// Device paths reach usbscan as soon as the library is loaded.
struct InstallOpener {
    InstallOpener() { set_device_opener(open_interface); }
} g_install_opener;

}  // namespace
}  // namespace platform::devbus
