// Sheets named on the command line: built-in patterns with options and image
// files with a physical size, turned into the simulator's sheets.
#pragma once
#include <simulator/sheet.h>

#include <string>

namespace scannersim {

// Parses one sheet description:
//   chart[:SIZE]  blank[:SIZE]  skew:ANGLE[deg][:SIZE]  long:LENGTH
//   FRONT[+BACK]@SIZE   (image files: PNG, JPEG, PNM)
// SIZE is letter, legal, a4, a5 or WxH with a unit (in or mm, default in),
// e.g. 8.5x11in; LENGTH is a number with a unit, e.g. 30in.
// Returns false with a message that says what was wrong.
bool parse_sheet(const std::string& spec, simulator::Sheet* out, std::string* error);

}  // namespace scannersim
