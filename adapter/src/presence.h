// Whether a scanner may be used: the HAL service signals a named event for
// each device it sees attached, and only while it runs.
#pragma once
#include <string>

bool IsDevicePresent(const std::wstring& devicePath);
