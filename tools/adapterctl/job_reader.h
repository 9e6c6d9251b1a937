// Reads one scan job through the adapter's Read into a folder: a PNG file
// for each side image and, beside it, the metadata document of each read
// that made it.
#pragma once
#include <string>

namespace adapterctl {

class DeviceSession;

// The device is open and locked. Reports each image on stdout; false with
// the reason in *problem (the files already written stay). `stop` is asked
// before each read; once it answers a signal's number, the page is
// cancelled and the job ends with that number in *stopped_by.
bool ReadJob(DeviceSession& device, const std::string& folder, int (*stop)(), int* stopped_by, std::string* problem);

}  // namespace adapterctl
