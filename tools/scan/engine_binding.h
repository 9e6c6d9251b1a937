// Every call scancli makes into the engine library, in one place: loading
// it, finding and opening the scanner (telling a busy scanner from a missing
// one), the scan road, cancelling, and reading an error pair.
#pragma once
#include "PX4820.h"

#include <platform/windows.h>

#include <string>

namespace scancli {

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

    // The widest sheet the feeder takes, in 1/300 inch, from the scanner's
    // ability record.
    bool feeder_width(WORD* width_300);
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

    PFN_GetDeviceList get_list_ = nullptr;
    PFN_DestroyDeviceList destroy_list_ = nullptr;
    PFN_OpenMekDevice open_ = nullptr;
    PFN_CreateMekDevice create_ = nullptr;
    PFN_CloseMekDevice close_ = nullptr;
    PFN_DeleteMekDevice delete_ = nullptr;
    PFN_ExtStartScanJob start_job_ = nullptr;
    PFN_ExtEndScanJob end_job_ = nullptr;
    PFN_ExtStartScan start_scan_ = nullptr;
    PFN_ExtStopScan stop_scan_ = nullptr;
    PFN_ExtGetADFStatus adf_status_ = nullptr;
    PFN_ExtSetScanParameter set_parameter_ = nullptr;
    PFN_ExtReadScanEx read_ex_ = nullptr;
    PFN_ExtDoCancel cancel_ = nullptr;
    PFN_ExtGetScannerAbilityEx ability_ex_ = nullptr;
    PFN_ExtGetScannerStatus status_ = nullptr;
    PFN_ExtGetScannerStatusEx status_ex_ = nullptr;
};

}  // namespace scancli
