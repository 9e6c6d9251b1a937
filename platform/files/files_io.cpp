// Reading, writing, positioning and sizing through file handles; devices
// get the same calls through their own object.
#include <platform/synch.h>

#include <cerrno>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>

#include "device_open.h"
#include "files_object.h"
#include "paths.h"

namespace platform {
namespace {

// Carries out the Windows calls on open handles with Linux I/O on the descriptor behind them. Each
// call starts with resolve, directly or through GetFileSizeEx, which finds a file or a device and
// the access the handle has. Devices take over reading, writing, flushing and control codes, while
// positioning and sizing are refused for them. Transfers on files loop until the request is met,
// and those with OVERLAPPED report their result through complete. The file position lives in the
// descriptor, so plain reads and writes, seeks and SetEndOfFile all work from the same one.
constexpr ULONG_PTR kStatusEndOfFile = 0xC0000011;

BOOL fail(DWORD error) {
    set_last_error(error);
    return FALSE;
}

// A handle that is not a file or device is ERROR_INVALID_HANDLE for file calls.
struct Target {
    // Once resolve has succeeded exactly one of file and device is set. Callers test device first
    // and then use file without a null check.
    std::shared_ptr<FileObject> file;
    std::shared_ptr<DeviceFile> device;
    // The rights held by this handle, which the calls below compare with what they are about to
    // do.
    DWORD access = 0;
};

bool resolve(HANDLE h, Target* t) {
    auto obj = handle_get(h, &t->access);
    if (!obj) return false;
    t->file = std::dynamic_pointer_cast<FileObject>(obj);
    if (!t->file) t->device = std::dynamic_pointer_cast<DeviceFile>(obj);
    if (!t->file && !t->device) {
        set_last_error(ERROR_INVALID_HANDLE);
        return false;
    }
    return true;
}

// A file is opened for synchronous use or with OVERLAPPED; either way the
// call completes before it returns, so the completion is reported at once.
void complete(OVERLAPPED* ov, DWORD bytes, ULONG_PTR status) {
    if (!ov) return;
    // The results are stored before the event is signalled, so a thread woken by it finds them in
    // place.
    ov->Internal = status;
    ov->InternalHigh = bytes;
    // The low bit of hEvent only keeps a completion port from being told.
    HANDLE event = reinterpret_cast<HANDLE>(reinterpret_cast<UINT_PTR>(ov->hEvent) & ~UINT_PTR(1));
    if (event) SetEvent(event);
}

off_t offset_of(const OVERLAPPED* ov) {
    // The high half is widened before the shift, because shifting a 32-bit value by 32 is
    // undefined. OffsetHigh 1 with Offset 0x10 gives 0x100000010.
    return static_cast<off_t>((static_cast<uint64_t>(ov->OffsetHigh) << 32) | ov->Offset);
}

// Works out the new position without moving to it, so that SetFilePointer can still refuse it and
// leave the file pointer as it was. In a 100-byte file, FILE_END with -10 gives 90, and with -101
// fails as a negative seek. A target past the end is accepted.
bool seek_to(const FileObject& f, LONGLONG distance, DWORD method, LONGLONG* result) {
    if (method > FILE_END) {
        set_last_error(ERROR_INVALID_PARAMETER);
        return false;
    }
    LONGLONG base = 0;
    if (method == FILE_CURRENT) {
        base = lseek(f.fd(), 0, SEEK_CUR);
    } else if (method == FILE_END) {
        struct stat st;
        // -1 marks failure just as lseek does, so the one check below serves both and errno still
        // holds the reason.
        base = fstat(f.fd(), &st) == 0 ? st.st_size : -1;
    }
    if (base < 0) {
        set_last_error(error_from_errno(errno));
        return false;
    }
    LONGLONG target = base + distance;
    if (target < 0) {
        set_last_error(ERROR_NEGATIVE_SEEK);
        return false;
    }
    *result = target;
    return true;
}

}  // namespace
}  // namespace platform

using namespace platform;

extern "C" {

BOOL WINAPI ReadFile(HANDLE hFile, LPVOID lpBuffer, DWORD nNumberOfBytesToRead, LPDWORD lpNumberOfBytesRead,
                     LPOVERLAPPED lpOverlapped) {
    // Cleared before any check, so that every failure below leaves a count of 0 for a file.
    if (lpNumberOfBytesRead) *lpNumberOfBytesRead = 0;
    Target t;
    if (!resolve(hFile, &t)) return FALSE;
    if (!(t.access & FILE_READ_DATA)) return fail(ERROR_ACCESS_DENIED);
    if (!lpBuffer && nNumberOfBytesToRead) return fail(ERROR_NOACCESS);
    if (t.device) return t.device->read(lpBuffer, nNumberOfBytesToRead, lpNumberOfBytesRead, lpOverlapped);
    const FileObject& f = *t.file;
    if (f.directory()) return fail(ERROR_INVALID_FUNCTION);
    // A handle opened for overlapped use takes its offset from the OVERLAPPED and not from the
    // file pointer, so a call without one is refused.
    if (f.overlapped() && !lpOverlapped) return fail(ERROR_INVALID_PARAMETER);

    char* out = static_cast<char*>(lpBuffer);
    DWORD got = 0;
    off_t pos = lpOverlapped ? offset_of(lpOverlapped) : 0;
    // A read may return less than was asked for, so it goes on until the buffer is full or the
    // file ends. Asking for 10 bytes with 4 left reads 4, then 0, and succeeds with a count of 4.
    while (got < nNumberOfBytesToRead) {
        ssize_t n = lpOverlapped ? pread(f.fd(), out + got, nNumberOfBytesToRead - got, pos + got)
                                 : read(f.fd(), out + got, nNumberOfBytesToRead - got);
        // A signal arrived before any data was moved; this is not an error, so the same piece is
        // tried again.
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return fail(error_from_errno(errno));
        if (n == 0) break;
        got += static_cast<DWORD>(n);
    }
    if (lpOverlapped) {
        // A synchronous handle moves its file pointer even for positioned I/O.
        if (!f.overlapped()) lseek(f.fd(), pos + got, SEEK_SET);
        // End of file is an error only for a positioned read that asked for data. Without
        // OVERLAPPED the call succeeds with a count of 0, which is how callers of plain reads
        // notice the end.
        if (got == 0 && nNumberOfBytesToRead > 0) {
            complete(lpOverlapped, 0, kStatusEndOfFile);
            return fail(ERROR_HANDLE_EOF);
        }
        complete(lpOverlapped, got, 0);
    }
    if (lpNumberOfBytesRead) *lpNumberOfBytesRead = got;
    return TRUE;
}

BOOL WINAPI WriteFile(HANDLE hFile, LPCVOID lpBuffer, DWORD nNumberOfBytesToWrite, LPDWORD lpNumberOfBytesWritten,
                      LPOVERLAPPED lpOverlapped) {
    if (lpNumberOfBytesWritten) *lpNumberOfBytesWritten = 0;
    Target t;
    if (!resolve(hFile, &t)) return FALSE;
    // Either right will do, so a handle opened for appending alone passes as well.
    if (!(t.access & (FILE_WRITE_DATA | FILE_APPEND_DATA))) return fail(ERROR_ACCESS_DENIED);
    if (!lpBuffer && nNumberOfBytesToWrite) return fail(ERROR_NOACCESS);
    if (t.device) return t.device->write(lpBuffer, nNumberOfBytesToWrite, lpNumberOfBytesWritten, lpOverlapped);
    const FileObject& f = *t.file;
    if (f.directory()) return fail(ERROR_INVALID_FUNCTION);
    if (f.overlapped() && !lpOverlapped) return fail(ERROR_INVALID_PARAMETER);

    const char* in = static_cast<const char*>(lpBuffer);
    off_t pos = 0;
    bool positioned = lpOverlapped != nullptr;
    if (positioned && lpOverlapped->Offset == 0xFFFFFFFF && lpOverlapped->OffsetHigh == 0xFFFFFFFF) {
        // The documented "write at end of file" offset.
        struct stat st;
        pos = fstat(f.fd(), &st) == 0 ? st.st_size : 0;
    } else if (positioned) {
        pos = offset_of(lpOverlapped);
    }
    DWORD put = 0;
    // A short write continues from where it stopped. A request for 0 bytes skips the loop and
    // succeeds.
    while (put < nNumberOfBytesToWrite) {
        ssize_t n = positioned ? pwrite(f.fd(), in + put, nNumberOfBytesToWrite - put, pos + put)
                               : write(f.fd(), in + put, nNumberOfBytesToWrite - put);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return fail(error_from_errno(errno));
        put += static_cast<DWORD>(n);
    }
    if (positioned) {
        // pwrite leaves the descriptor's position alone, so a synchronous handle is moved by hand:
        // 20 bytes written at offset 100 leave it at 120.
        if (!f.overlapped()) lseek(f.fd(), pos + put, SEEK_SET);
        complete(lpOverlapped, put, 0);
    }
    if (lpNumberOfBytesWritten) *lpNumberOfBytesWritten = put;
    return TRUE;
}

BOOL WINAPI SetFilePointerEx(HANDLE hFile, LARGE_INTEGER liDistanceToMove, PLARGE_INTEGER lpNewFilePointer,
                             DWORD dwMoveMethod) {
    Target t;
    if (!resolve(hFile, &t)) return FALSE;
    // The device test must come first, because file is null for a device.
    if (t.device || t.file->directory()) return fail(ERROR_INVALID_FUNCTION);
    LONGLONG target = 0;
    if (!seek_to(*t.file, liDistanceToMove.QuadPart, dwMoveMethod, &target)) return FALSE;
    if (lseek(t.file->fd(), target, SEEK_SET) < 0) return fail(error_from_errno(errno));
    if (lpNewFilePointer) lpNewFilePointer->QuadPart = target;
    return TRUE;
}

DWORD WINAPI SetFilePointer(HANDLE hFile, LONG lDistanceToMove, PLONG lpDistanceToMoveHigh, DWORD dwMoveMethod) {
    Target t;
    if (!resolve(hFile, &t)) return INVALID_SET_FILE_POINTER;
    if (t.device || t.file->directory()) {
        set_last_error(ERROR_INVALID_FUNCTION);
        return INVALID_SET_FILE_POINTER;
    }
    // With a high part the low part is taken as unsigned; without one the distance is a signed
    // 32-bit value. A low part of -1 thus means 4294967295 when the high part is 0, but one byte
    // back when there is no high part.
    LONGLONG distance = lpDistanceToMoveHigh
                            ? static_cast<LONGLONG>((static_cast<uint64_t>(static_cast<uint32_t>(*lpDistanceToMoveHigh))
                                                     << 32) |
                                                    static_cast<uint32_t>(lDistanceToMove))
                            : static_cast<LONGLONG>(lDistanceToMove);
    LONGLONG target = 0;
    if (!seek_to(*t.file, distance, dwMoveMethod, &target)) return INVALID_SET_FILE_POINTER;
    // Without a high part the new position must fit the 32-bit answer.
    if (!lpDistanceToMoveHigh && target >= 0xFFFFFFFFLL) {
        set_last_error(ERROR_INVALID_PARAMETER);
        return INVALID_SET_FILE_POINTER;
    }
    if (lseek(t.file->fd(), target, SEEK_SET) < 0) {
        set_last_error(error_from_errno(errno));
        return INVALID_SET_FILE_POINTER;
    }
    if (lpDistanceToMoveHigh) *lpDistanceToMoveHigh = static_cast<LONG>(static_cast<uint64_t>(target) >> 32);
    // INVALID_SET_FILE_POINTER can be a valid low part; callers tell by the last error.
    set_last_error(ERROR_SUCCESS);
    return static_cast<DWORD>(target);
}

BOOL WINAPI GetFileSizeEx(HANDLE hFile, PLARGE_INTEGER lpFileSize) {
    Target t;
    if (!resolve(hFile, &t)) return FALSE;
    if (t.device) return fail(ERROR_INVALID_FUNCTION);
    // Checked after the handle, so a bad handle is reported first.
    if (!lpFileSize) return fail(ERROR_INVALID_PARAMETER);
    struct stat st;
    if (fstat(t.file->fd(), &st) != 0) return fail(error_from_errno(errno));
    lpFileSize->QuadPart = t.file->directory() ? 0 : st.st_size;
    return TRUE;
}

DWORD WINAPI GetFileSize(HANDLE hFile, LPDWORD lpFileSizeHigh) {
    LARGE_INTEGER size;
    if (!GetFileSizeEx(hFile, &size)) return INVALID_FILE_SIZE;
    // A file of 5368709120 bytes gives a high part of 1 and a low part of 1073741824. The last
    // error is cleared below because a valid low part can equal INVALID_FILE_SIZE.
    if (lpFileSizeHigh) *lpFileSizeHigh = static_cast<DWORD>(static_cast<uint64_t>(size.QuadPart) >> 32);
    set_last_error(ERROR_SUCCESS);
    return size.LowPart;
}

BOOL WINAPI SetEndOfFile(HANDLE hFile) {
    Target t;
    if (!resolve(hFile, &t)) return FALSE;
    if (t.device || t.file->directory()) return fail(ERROR_INVALID_FUNCTION);
    if (!(t.access & FILE_WRITE_DATA)) return fail(ERROR_ACCESS_DENIED);
    // The current position becomes the new length: the file is cut there, or extended with zeros
    // if the position lies past the end.
    off_t pos = lseek(t.file->fd(), 0, SEEK_CUR);
    if (pos < 0 || ftruncate(t.file->fd(), pos) != 0) return fail(error_from_errno(errno));
    return TRUE;
}

BOOL WINAPI FlushFileBuffers(HANDLE hFile) {
    Target t;
    if (!resolve(hFile, &t)) return FALSE;
    if (t.device) return t.device->flush();
    if (!(t.access & (FILE_WRITE_DATA | FILE_APPEND_DATA))) return fail(ERROR_ACCESS_DENIED);
    if (fsync(t.file->fd()) != 0) return fail(error_from_errno(errno));
    return TRUE;
}

BOOL WINAPI DeviceIoControl(HANDLE hDevice, DWORD dwIoControlCode, LPVOID lpInBuffer, DWORD nInBufferSize,
                            LPVOID lpOutBuffer, DWORD nOutBufferSize, LPDWORD lpBytesReturned,
                            LPOVERLAPPED lpOverlapped) {
    if (lpBytesReturned) *lpBytesReturned = 0;
    Target t;
    if (!resolve(hDevice, &t)) return FALSE;
    // Control codes are for devices; a file or folder has none here.
    if (!t.device) return fail(ERROR_INVALID_FUNCTION);
    return t.device->ioctl(dwIoControlCode, lpInBuffer, nInBufferSize, lpOutBuffer, nOutBufferSize, lpBytesReturned,
                           lpOverlapped);
}

}  // extern "C"
