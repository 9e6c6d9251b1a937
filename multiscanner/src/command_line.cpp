/*
 * Turns the first argument into a Switch value by looking its word up in a small table.
 */
#include "command_line.h"

#include <platform/windows.h>

namespace multiscanner {

Switch ParseSwitch(int argc, const wchar_t* const* argv) {
    // No argument, or one without a leading '-' or '/', runs the service.
    if (argc < 2 || !argv[1] || (argv[1][0] != L'-' && argv[1][0] != L'/')) return Switch::kRunService;
    static const struct {
        const wchar_t* word;
        Switch which;
    } kSwitches[] = {
        {L"Service", Switch::kService},   {L"RegServer", Switch::kRegServer}, {L"UnregServer", Switch::kUnregServer},
        {L"Start", Switch::kStart},       {L"Stop", Switch::kStop},
    };
    for (const auto& s : kSwitches)
        if (_wcsicmp(argv[1] + 1, s.word) == 0) return s.which;
    // An unknown word is no error; it runs the service too.
    return Switch::kRunService;
}

}  // namespace multiscanner
