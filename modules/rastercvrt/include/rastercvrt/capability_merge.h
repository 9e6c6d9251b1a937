// Carrying current values from one capability or settings document to
// another: the current value of each setting, and which document sources,
// image sources and streams are selected.
#pragma once
#include <shared/xmlstore.h>

#include <string>

#pragma GCC visibility push(hidden)

namespace rastercvrt {

// A Range value checked against the target's limits and grid. Numbers are
// read with the "C" locale and compared in whole millionths (rounded). A
// value off the grid or outside the limits is corrected and written as text:
// with as many decimals as step and minimum need (at least one) when either
// has a fraction, else as an integer. A step of 0 (or below) leaves the grid
// out. False when a number is out of any usable range.
bool SnapRangeValue(const std::wstring& value, const std::wstring& minimum, const std::wstring& maximum,
                    const std::wstring& step, std::wstring& corrected, bool& changed);

// Copies the current value of every setting selected with suffix appended
// ("[@ModuleID='...']" to take only one module's settings, or empty) from
// source to target. False at the first failure; what was changed stays.
bool MergeCurrentValues(MSXML6StoreSTL& source, MSXML6StoreSTL& target, const std::wstring& suffix);

// Copies which document sources, image sources and streams are selected.
bool TransferListSelections(MSXML6StoreSTL& source, MSXML6StoreSTL& target);

}  // namespace rastercvrt

#pragma GCC visibility pop
