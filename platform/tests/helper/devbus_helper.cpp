// Helper subcommands for the device-bus tests: a provider process serving a
// loopback device, and a second process using a device through its path.
#include <platform/devicebus.h>
#include <platform/utf.h>
#include <platform/windows.h>

#include <cstdlib>
#include <string>

#include "../loopback_device.h"
#include "helper.h"

// devbus_serve <serial> <ready event> <stop event>: attaches a loopback
// device, sets ready, and serves until stop is set (or the process is killed).
HELPER_COMMAND(devbus_serve) {
    if (argc < 4) return 2;
    std::wstring serial = platform::from_utf8(argv[1]);
    HANDLE ready = CreateEventW(nullptr, TRUE, FALSE, platform::from_utf8(argv[2]).c_str());
    HANDLE stop = CreateEventW(nullptr, TRUE, FALSE, platform::from_utf8(argv[3]).c_str());
    std::wstring path = platform::attach_usb_device(serial, std::make_shared<LoopbackDevice>());
    if (path.empty()) return 3;
    SetEvent(ready);
    WaitForSingleObject(stop, INFINITE);
    return platform::detach_usb_device(path) ? 0 : 4;
}

// devbus_host <serial> <stop event>: the same through the daemon-host call.
HELPER_COMMAND(devbus_host) {
    if (argc < 3) return 2;
    HANDLE stop = CreateEventW(nullptr, TRUE, FALSE, platform::from_utf8(argv[2]).c_str());
    DWORD e = platform::run_usb_device_host(platform::from_utf8(argv[1]), std::make_shared<LoopbackDevice>(), stop);
    return e == ERROR_SUCCESS ? 0 : 3;
}

// devbus_bulk_in <path> <bytes> <first byte>: reads that many bulk bytes and
// checks they count up from the first byte (mod 256).
HELPER_COMMAND(devbus_bulk_in) {
    if (argc < 4) return 2;
    HANDLE h = CreateFileW(platform::from_utf8(argv[1]).c_str(), GENERIC_READ | GENERIC_WRITE,
                           FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
    if (h == INVALID_HANDLE_VALUE) return 3;
    DWORD size = DWORD(strtoul(argv[2], nullptr, 0));
    unsigned first = unsigned(strtoul(argv[3], nullptr, 0));
    std::string buf(size, '\0');
    DWORD got = 0;
    if (!ReadFile(h, buf.data(), size, &got, nullptr) || got != size) return 4;
    for (DWORD i = 0; i < size; ++i) {
        if (uint8_t(buf[i]) != uint8_t(first + i)) return 5;
    }
    CloseHandle(h);
    return 0;
}
