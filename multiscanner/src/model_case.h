// The two scanner models one program serves; which one is decided once, from
// the program's own file name, so that a renamed copy serves the other model.
#pragma once
#include <platform/wintypes.h>

#include <string>

namespace multiscanner {

inline constexpr WORD kVendorId = 0x0F3C;

struct ModelCase {
    const wchar_t* service_name;  // also the display name
    const wchar_t* event_prefix;  // first word of every named object
    const wchar_t* engine_file;   // appended to the system folder
    WORD product_id;
};

// Model case 1 when the file name part of the module path, upper-cased,
// holds "GLINT700"; model case 0 otherwise.
const ModelCase& ModelCaseForModulePath(const std::wstring& module_path);
// The running program's own full path (GetModuleFileNameW).
std::wstring ThisProgramPath();
// The model case that serves a USB product id, or nullptr.
const ModelCase* ModelCaseForProductId(WORD product_id);
// The model case whose service serves the device interface, or nullptr.
const ModelCase* ModelCaseForInterface(const std::wstring& interface_path);

}  // namespace multiscanner
