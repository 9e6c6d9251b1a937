// A machine for the calibrator: the HAL service over the real adapter and an
// uncalibrated simulated scanner of this process, the in-process HAL
// registered, the settings plug-in where the device class entry names it,
// and the calibrator program run as a child with a time-out.
#pragma once
#include "hal_service_fixture.h"

#include <simulator/scanner.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace calibratortest {

struct ProgramRun {
    int code = -1;       // exit code; -1000 when it outlived its time-out
    std::string output;  // what it wrote to stdout and stderr
};

class CalibratorMachine : public haltest::HalServiceTest {
protected:
    void SetUp() override;
    void TearDown() override;

    // An uncalibrated scanner attached, its class entry filled as the
    // installer fills it, the multi-scanner and HAL services running.
    void StartUncalibrated(const std::string& serial);
    // The same with a scanner whose memory starts from the preset, changed by edit.
    void StartScanner(const std::string& serial, simulator::NvmPreset preset,
                      const std::function<void(simulator::NvmImage&)>& edit = {});
    // The program with the arguments, ended after timeout_ms (stretched as
    // the sanitizer runs stretch every limit).
    ProgramRun RunCalibrator(const std::vector<std::string>& args, int timeout_ms = 60000);
    // The HAL service's process ended without warning.
    void KillHalService();

    std::shared_ptr<simulator::Scanner> scanner_;
    HMODULE inproc_ = nullptr;
    bool comInitialized_ = false;
};

}  // namespace calibratortest
