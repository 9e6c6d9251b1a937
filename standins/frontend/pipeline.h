// The pipeline builder: binds the in-process HAL to the scanner's HAL server,
// locks the scanner, finds the collector and the converter among the
// registered pipeline modules and configures the chain
// in-process HAL -> collector -> converter for one scan.
#pragma once
#include "device_entry.h"
#include "documents.h"

#include <KirnHAL.h>
#include <KirnModule.h>
#include <KirnRaster.h>
#include <platform/comhelpers.h>

#include <string>

namespace scanstack {

class ScanSession {
public:
    ScanSession() = default;
    ~ScanSession();  // unlocks the scanner when this session locked it
    ScanSession(const ScanSession&) = delete;
    ScanSession& operator=(const ScanSession&) = delete;

    // Each step answers false with the reason in words in *problem.
    bool bind(const DeviceEntry& entry, std::string* problem);
    bool lock(DWORD timeout_ms, std::string* problem);
    // Whether the locked scanner holds a calibration; false with the words
    // that tell the user what to do when it does not. A scanner that does
    // not answer the question is taken as calibrated: its scan tells.
    bool calibrated(const DeviceEntry& entry, std::string* problem);
    // The collector gathers up to the boundary its settings name (each side
    // whole unless told otherwise).
    bool configure(const ScanChoice& choice, IKirnActivityStatus* activity, std::string* problem,
                   const std::wstring& collector_settings = collector_configuration());
    void unlock();
    // The last module of the chain: the consumer pulls bands from it.
    IKirnModule* last() const { return converter_.Get(); }
    // The collector, for a consumer that pulls the collected bands unconverted.
    IKirnModule* collector() const { return collector_.Get(); }
    // The settings document the scanner held when it was bound.
    const std::wstring& current_settings() const { return current_; }

    // The settings last negotiated: what the scanner was set to scan with
    // and what the converter was configured with.
    const std::wstring& scanner_configuration() const { return scanner_configuration_; }
    const std::wstring& converter_configuration() const { return converter_configuration_; }

private:
    // Pipeline-module control codes.
    static constexpr LONG kGetCapabilities = LONG(0x80000007u), kMergeCapabilities = LONG(0x80000008u),
                          kSetSettings = LONG(0x80000017u), kGetUpstreamSettings = LONG(0x8000001Cu);

    HRESULT control(LONG code, const std::wstring& in, std::wstring* out);
    static HRESULT module_control(IKirnModule* module, LONG code, const std::wstring& in, std::wstring* out);
    // Reads what each module offers, sets and merges the converter's settings
    // and asks it for the settings its upstream is to scan with.
    bool negotiate(const ScanChoice& choice, std::wstring* upstream, std::wstring* converter_settings,
                   std::string* problem);

    platform::ComPtr<IKirnHAL> hal_;
    platform::ComPtr<IKirnModule> source_, collector_, converter_;
    std::wstring current_, supported_, scanner_configuration_, converter_configuration_;
    bool locked_ = false;
};

// The collector's and the converter's classes among the registered pipeline
// modules. False with the reason when either is missing.
bool find_pipeline_modules(CLSID* collector, CLSID* converter, std::string* problem);

}  // namespace scanstack
