// The still-image device interfaces of one model present on the machine.
#pragma once
#include "model_case.h"

#include <string>
#include <vector>

namespace multiscanner {

// The device paths, in enumeration order, of the present interfaces of the
// still-image class. An interface that cannot be enumerated or whose path
// cannot be read is skipped; when the interface set cannot be obtained the
// list is empty.
std::vector<std::wstring> PresentStillImageInterfaces();

// Those of them that are USB interfaces of the model's vendor and product ids.
std::vector<std::wstring> EnumerateScannerInterfaces(const ModelCase& model);

}  // namespace multiscanner
