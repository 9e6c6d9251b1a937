// Scanning one button press: the profile's settings for the pressed function,
// the plug-in's command sequence for a feeder job, and the images written as
// files as they arrive.
#pragma once
#include <tf4hal/IHardwareInterface.h>

#include "output_folder.h"

#include <functional>
#include <string>
#include <vector>

namespace onebutton {

// What a profile asks for. The profile file is an INI file: the section
// "F<n>" of the pressed function, else the section "Default"; keys DataType
// (1 black and white, 2 grey, 4 colour), Resolution (dots per inch), Width
// and Length (thousandths of an inch) and Settings (the driver's custom
// settings text).
struct ScanProfile {
    LONG dataType = TFSCANMODE_BITONAL;
    LONG resolution = 200;
    LONG width = 8500;
    LONG length = 11000;
    std::string settings;
};
ScanProfile ReadProfile(const std::wstring& path, int function);
// The profile file of a scanner in the application's profile folder.
std::wstring ProfilePath(const std::wstring& friendlyName);

// The selection number of a friendly name: 0 for the model's own name, n for
// the model name followed by " #n"; -1 for any other name.
int FriendlyNumber(const std::wstring& friendlyName);

struct ScanResult {
    HRESULT hr = S_OK;          // the first failing call
    std::wstring failedStep;    // and what it was
    int images = 0;
    // What the scanner's paper status said right after a failure (the
    // plug-in's status code), to tell the cause in words.
    _TFSTATUS paperStatus = TFHARDWARE_STATUS_OK;
    // The job was stopped on request before it was through.
    bool stopped = false;
    // Why a page file could not be written.
    std::string writeProblem;
    // For a job that failed or was stopped after the scanner had begun to
    // feed: each sheet it fed and did not write, and where to find it.
    std::vector<std::string> sheetsNotWritten;
};

// Runs one feeder job on the scanner with that friendly name and writes each
// image into `folder` (PBM, PGM or PPM by kind; JPEG data as it comes),
// telling `onImage` each file's path. `stopRequested` is asked before each
// image and between the pieces of one: once it answers true, the image under
// way is given up (unless it is already whole), the scanner is stopped and no
// further sheet is asked for.
ScanResult ScanToFiles(IHardwareInterface* hw, const std::wstring& friendlyName, const std::wstring& feed,
                       const ScanProfile& profile, PageFolder& folder,
                       const std::function<void(const std::string&)>& onImage,
                       const std::function<bool()>& stopRequested);

}  // namespace onebutton
