// One device of the adapter for the life of the program: the device list,
// the open handle and its lock, as the HAL server keeps them for a client.
// Until the HAL service runs on the machine, the scanner's presence event
// that the adapter tests before an open or lock is made here, as that
// service makes it for an attached scanner.
#pragma once
#include "adapter_link.h"

#include <string>
#include <vector>

namespace adapterctl {

class DeviceSession {
public:

    explicit DeviceSession(AdapterLink& link) : link_(link) {}
    ~DeviceSession();
    DeviceSession(const DeviceSession&) = delete;
    DeviceSession& operator=(const DeviceSession&) = delete;

    // The device paths of the adapter's device list, in its order.
    bool list(std::vector<std::wstring>* paths, std::string* problem);
    // Opens the device with this path, or the first listed one when the
    // path is empty.
    bool open(const std::wstring& path, std::string* problem);
    bool lock(DWORD waitMs, std::string* problem);
    bool unlock(std::string* problem);
    bool close(std::string* problem);
    bool status(DWORD* state, std::string* problem);

    // A device command answered with a document in *document (which is
    // filled whenever the adapter gave one).
    bool document(DWORD code, std::wstring* document, std::string* problem);
    // The settings request; the whole answer, whatever its code.
    Answer setSettings(const std::wstring& request);
    Block read(BYTE* buffer, size_t capacity) { return link_.read(handle_, buffer, capacity); }
    // Stops the page being read and ends the job, as the HAL server's
    // cancel does.
    Answer cancel();

    bool isOpen() const { return handle_ != nullptr; }
    bool isLocked() const { return locked_; }
    const std::wstring& path() const { return path_; }

private:
    // Makes the presence event of a listed device and signals it.
    void markPresent(const std::wstring& path);

    AdapterLink& link_;
    void* handle_ = nullptr;
    bool locked_ = false;
    std::wstring path_;
    HANDLE presence_ = nullptr;
};

// "the adapter answered 32776 (0x8008, ...): ..." for a refused command.
std::string Refusal(const Answer& answer);

}  // namespace adapterctl
