// A USB device for the device-bus tests: what goes out comes back. Control
// OUT data is kept and returned by control IN request 0x01; IN request 0x02
// returns the setup packet of the request before it; request 0xFF is
// rejected. Bulk OUT data queues up and bulk IN takes it back in order;
// a flush empties the queue.
#pragma once
#include <platform/usbdevice.h>
#include <platform/winerror.h>

#include <algorithm>
#include <csignal>
#include <cstring>
#include <deque>
#include <mutex>
#include <vector>

class LoopbackDevice : public platform::UsbDevice {
public:
    explicit LoopbackDevice(platform::UsbDeviceDescriptor d = {0x0F3C, 0x0A21, 0x0606, 0x0409}) : desc_(d) {}

    platform::UsbDeviceDescriptor descriptor() override { return desc_; }

    DWORD control(uint8_t request_type, uint8_t request, uint16_t value, uint16_t index, uint8_t* data,
                  uint16_t length, DWORD* transferred) override {
        std::lock_guard lock(mu_);
        *transferred = 0;
        uint8_t previous[8];
        memcpy(previous, setup_, sizeof previous);
        setup_[0] = request_type;
        setup_[1] = request;
        memcpy(setup_ + 2, &value, 2);
        memcpy(setup_ + 4, &index, 2);
        memcpy(setup_ + 6, &length, 2);
        if (request == 0xFF) return ERROR_GEN_FAILURE;
        if (!(request_type & 0x80)) {
            stored_.assign(data, data + length);
            *transferred = length;
            return ERROR_SUCCESS;
        }
        const uint8_t* src = request == 0x02 ? previous : stored_.data();
        size_t have = request == 0x02 ? sizeof previous : stored_.size();
        size_t n = std::min<size_t>(have, length);
        if (n) memcpy(data, src, n);
        *transferred = DWORD(n);
        return ERROR_SUCCESS;
    }

    DWORD bulk_in(uint8_t* data, DWORD length, DWORD* transferred) override {
        std::lock_guard lock(mu_);
        DWORD n = DWORD(std::min<size_t>(length, queue_.size()));
        std::copy(queue_.begin(), queue_.begin() + n, data);
        queue_.erase(queue_.begin(), queue_.begin() + n);
        *transferred = n;
        return ERROR_SUCCESS;
    }

    DWORD bulk_out(const uint8_t* data, DWORD length, DWORD* transferred) override {
        std::lock_guard lock(mu_);
        queue_.insert(queue_.end(), data, data + length);
        *transferred = length;
        return ERROR_SUCCESS;
    }

    DWORD flush() override {
        std::lock_guard lock(mu_);
        queue_.clear();
        ++flushes_;
        return ERROR_SUCCESS;
    }

    size_t queued() {
        std::lock_guard lock(mu_);
        return queue_.size();
    }
    int flushes() {
        std::lock_guard lock(mu_);
        return flushes_;
    }

private:
    platform::UsbDeviceDescriptor desc_;
    std::mutex mu_;
    uint8_t setup_[8] = {};
    std::vector<uint8_t> stored_;
    std::deque<uint8_t> queue_;
    int flushes_ = 0;
};

#ifdef PLATFORM_TEST_HELPER
#include <platform/devicebus.h>
#include <platform/synch.h>
#include <platform/utf.h>

#include <string>
#include <sys/wait.h>

#include "child_process.h"

// A loopback device served by a helper process (devbus_serve).
class DaemonProvider {
public:
    explicit DaemonProvider(const std::string& serial) : serial_(serial) {
        std::string tag = "Global\\devbus_test_" + serial + "_" + std::to_string(getpid());
        ready_name_ = tag + "_ready";
        stop_name_ = tag + "_stop";
        ready_ = CreateEventW(nullptr, TRUE, FALSE, platform::from_utf8(ready_name_).c_str());
        stop_ = CreateEventW(nullptr, TRUE, FALSE, platform::from_utf8(stop_name_).c_str());
        pid_ = spawn_helper({"devbus_serve", serial, ready_name_, stop_name_});
    }
    ~DaemonProvider() {
        if (pid_ > 0) kill_child(pid_);
        CloseHandle(ready_);
        CloseHandle(stop_);
    }
    // Whether the helper attached its device within the time-out.
    bool wait_ready() { return pid_ > 0 && WaitForSingleObject(ready_, 20000) == WAIT_OBJECT_0; }
    // Asks the helper to detach and exit; its exit code.
    int stop() {
        SetEvent(stop_);
        int code = wait_child(pid_);
        pid_ = -1;
        return code;
    }
    void kill() {
        kill_child(pid_);
        pid_ = -1;
    }
    std::wstring path() const { return platform::usb_interface_path(0x0F3C, 0x0A21, platform::from_utf8(serial_)); }
    // Stops the helper where it is (its device answers nothing, its
    // connections stay open), or lets it go on.
    void freeze(bool frozen) {
        ::kill(pid_, frozen ? SIGSTOP : SIGCONT);
        // Stopped once the kernel says so, not when the signal is sent.
        int status = 0;
        if (frozen) waitpid(pid_, &status, WUNTRACED);
    }

private:
    std::string serial_, ready_name_, stop_name_;
    HANDLE ready_ = nullptr, stop_ = nullptr;
    pid_t pid_ = -1;
};
#endif
