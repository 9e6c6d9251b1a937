// Every call scancli makes into the engine library, in one place: loading
// it, finding and opening the scanner (telling a busy scanner from a missing
// one), the scan road, cancelling, and reading an error pair.
#pragma once
#include "mkapi_driver_records.h"

#include <platform/windows.h>

#include <string>

namespace scancli {

typedef void* HMEKDEVICE;

struct EnginePair {
    BYTE short_code = 0;
    DWORD long_code = 0;
};

class Engine {
public:
    ~Engine();
    // Loads the library and binds the exports used here.
    bool load(const std::string& library, std::string* problem);

    // Opens the scanner with this serial (any when empty): a device that
    // another process registered is opened, otherwise this process creates
    // it. False with a message that says whether the scanner is missing or
    // busy, and why otherwise.
    bool open(const std::string& serial, std::string* problem);
    // Closes or deletes what open() made; false with a message.
    bool release(std::string* problem);
    const std::string& serial() const { return serial_; }

    bool start_job();
    bool end_job();
    // Paper status between sheets: *present is false when no sheet came.
    bool paper_present(bool* present);
    bool set_scan_parameter(SCANPARAMETER* parameter);
    bool start_side();
    bool stop_side();
    // Reads up to requested bytes into buffer; *returned gets what came.
    bool read(BYTE* buffer, DWORD requested, DWORD* returned);
    // The engine's cancel: the running page is stopped and the sheet in the
    // path ejected by the stop that follows.
    void cancel();

    // The pair the engine left for this thread's last failed call.
    EnginePair last_pair() const;

private:
    template <class F>
    bool bind(F* f, const char* name, std::string* problem);

    HMODULE module_ = nullptr;
    HMEKDEVICE device_ = nullptr;
    bool created_ = false;
    std::string serial_;

    BOOL(WINAPI* get_list_)(char**, DWORD*, DWORD) = nullptr;
    BOOL(WINAPI* destroy_list_)(char*) = nullptr;
    HMEKDEVICE(WINAPI* open_)(const char*) = nullptr;
    HMEKDEVICE(WINAPI* create_)(int, DWORD, const char*) = nullptr;
    BOOL(WINAPI* close_)(HMEKDEVICE) = nullptr;
    BOOL(WINAPI* delete_)(HMEKDEVICE) = nullptr;
    BOOL(WINAPI* start_job_)(HMEKDEVICE) = nullptr;
    BOOL(WINAPI* end_job_)(HMEKDEVICE) = nullptr;
    BOOL(WINAPI* start_scan_)(HMEKDEVICE) = nullptr;
    BOOL(WINAPI* stop_scan_)(HMEKDEVICE) = nullptr;
    BOOL(WINAPI* adf_status_)(HMEKDEVICE, BYTE*) = nullptr;
    BOOL(WINAPI* set_parameter_)(HMEKDEVICE, LPSCANPARAMETER) = nullptr;
    BOOL(WINAPI* read_ex_)(HMEKDEVICE, IO_STATUS*) = nullptr;
    void(WINAPI* cancel_)(HMEKDEVICE) = nullptr;
    BOOL(WINAPI* status_)(LPBYTE, LPBYTE, LPBYTE, LPBYTE) = nullptr;
    BOOL(WINAPI* status_ex_)(LPBYTE, LPBYTE, LPBYTE, DWORD*) = nullptr;
};

}  // namespace scancli
