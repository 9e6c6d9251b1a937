// Reads one scan job through the adapter's Read into a folder: a PNG file
// for each side image and, beside it, the metadata document of each read
// that made it.
#pragma once
#include <string>

namespace adapterctl {

class DeviceSession;

// The device is open and locked. Reports each image on stdout; false with
// the reason in *problem (the files already written stay).
bool ReadJob(DeviceSession& device, const std::string& folder, std::string* problem);

}  // namespace adapterctl
