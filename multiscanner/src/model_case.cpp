/*
 * Holds the fixed table of models and the lookups into it by program name, product id or interface
 * path. Results refer to the table itself, so they stay valid while the program runs and are not
 * freed.
 */
#include "model_case.h"

#include "device_names.h"

#include <platform/windows.h>

namespace multiscanner {
namespace {

// The order matters: ModelCaseForModulePath picks entries by position.
const ModelCase kModelCases[] = {
    {L"PX4820MultiScanner", L"PX4820", L"\\PX4820.dll", 0x0A21},
    {L"Glint700MultiScanner", L"GLINT700", L"\\Glint700.dll", 0x0A20},
};

}  // namespace

const ModelCase& ModelCaseForModulePath(const std::wstring& module_path) {
    // Programs outside drive C show Linux paths, so a slash ends a folder too.
    const size_t cut = module_path.find_last_of(L"\\/");
    std::wstring name = cut == std::wstring::npos ? module_path : module_path.substr(cut + 1);
    CharUpperW(name.data());
    // A file named "glint700 copy.exe" is compared as "GLINT700 COPY.EXE" and gives case 1; an
    // empty path gives case 0.
    return name.find(L"GLINT700") != std::wstring::npos ? kModelCases[1] : kModelCases[0];
}

std::wstring ThisProgramPath() {
    wchar_t path[MAX_PATH * 4] = {};
    const DWORD n = GetModuleFileNameW(nullptr, path, DWORD(std::size(path)));
    // A path that was cut short returns n equal to the buffer size, so it becomes empty, just as
    // on failure.
    return std::wstring(path, n < std::size(path) ? n : 0);
}

const ModelCase* ModelCaseForProductId(WORD product_id) {
    for (const ModelCase& m : kModelCases)
        if (m.product_id == product_id) return &m;
    return nullptr;
}

const ModelCase* ModelCaseForInterface(const std::wstring& interface_path) {
    for (const ModelCase& m : kModelCases)
        if (IsModelInterface(interface_path, kVendorId, m.product_id)) return &m;
    return nullptr;
}

}  // namespace multiscanner
