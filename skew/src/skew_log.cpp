// Log lines go to one fixed file that is opened, appended and closed per line,
// so a crash never loses buffered lines and the file can be removed at any time.
#include "skew_log.h"

#include <platform/files.h>

#include <cstdarg>
#include <cstdio>

namespace skew {
namespace {

constexpr const wchar_t* kLogPath = L"C:\\Log\\SkewFix.log";
constexpr long kLogCap = 512000;

}  // namespace

void SkewLog(const char* format, ...) noexcept {
    char text[512];
    va_list args;
    va_start(args, format);
    int len = vsnprintf(text, sizeof text, format, args);
    va_end(args);
    if (len < 0) return;
    if (static_cast<size_t>(len) >= sizeof text) len = sizeof text - 1;

    FILE* file = _wfopen(kLogPath, L"a+");
    if (!file) return;
    if (fseek(file, 0, SEEK_END) == 0) {
        long size = ftell(file);
        if (size >= 0 && size < kLogCap) fwrite(text, 1, static_cast<size_t>(len), file);
    }
    fclose(file);
}

}  // namespace skew
