// The seam through which devices become openable with CreateFileW and reachable
// with ReadFile, WriteFile, FlushFileBuffers and DeviceIoControl.
#pragma once
#include <platform/wintypes.h>

#include "object.h"

namespace platform {

// A handle on a device. A device implementation derives from this, inserts
// its object with handle_insert(obj, map_generic_access(*obj, access)) and
// returns the handle from its opener. Every method returns FALSE with the
// thread's last error set on failure; done/returned may be null.
class DeviceFile : public Object {
public:
    ObjectKind kind() const override { return ObjectKind::Device; }
    GenericMapping generic_mapping() const override;
    virtual BOOL read(void* buffer, DWORD size, DWORD* done, OVERLAPPED* overlapped) = 0;
    virtual BOOL write(const void* buffer, DWORD size, DWORD* done, OVERLAPPED* overlapped) = 0;
    virtual BOOL flush() { return TRUE; }
    virtual BOOL ioctl(DWORD code, const void* in, DWORD in_size, void* out, DWORD out_size, DWORD* returned,
                       OVERLAPPED* overlapped) = 0;
};

// Opens a device path for CreateFileW: the handle, or INVALID_HANDLE_VALUE
// with *error set (ERROR_FILE_NOT_FOUND when no such device is present).
using DeviceOpener = HANDLE (*)(const wchar_t* path, DWORD access, DWORD share, DWORD flags, DWORD* error);

// Without an opener every device path fails with ERROR_FILE_NOT_FOUND.
void set_device_opener(DeviceOpener opener);
DeviceOpener device_opener();

}  // namespace platform
