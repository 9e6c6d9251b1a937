/*
 * Turns a printf-style message into a time-stamped record and appends it to the log file. The file
 * is opened and closed for each record, so no handle is held between calls.
 */
#include "service_log.h"

#include <platform/windows.h>

#include <cstdarg>
#include <cstdio>
#include <vector>

namespace multiscanner {

std::string FormatLogRecord(const SYSTEMTIME& t, const std::string& message) {
    char stamp[64];
    snprintf(stamp, sizeof stamp, "%d/%02d/%02d %02d:%02d:%02d:%03d ", t.wYear, t.wMonth, t.wDay, t.wHour, t.wMinute,
             t.wSecond, 0);
    // A message that ends with its own line feed is therefore followed by an empty line.
    return stamp + message + "\n";
}

std::string AnsiText(const std::wstring& text) {
    if (text.empty()) return {};
    // The length is passed explicitly, so n counts no terminator and is the exact size of the
    // result.
    const int n = WideCharToMultiByte(CP_ACP, 0, text.c_str(), int(text.size()), nullptr, 0, nullptr, nullptr);
    if (n <= 0) return {};
    std::string out(size_t(n), '\0');
    WideCharToMultiByte(CP_ACP, 0, text.c_str(), int(text.size()), out.data(), n, nullptr, nullptr);
    return out;
}

void MSLog(const char* format, ...) {
    va_list args;
    va_start(args, format);
    va_list copy;
    // The measuring pass uses up its argument list, so the real formatting needs a second one.
    va_copy(copy, args);
    const int n = vsnprintf(nullptr, 0, format, copy);
    va_end(copy);
    std::vector<char> text(n > 0 ? size_t(n) + 1 : 1, '\0');
    if (n > 0) vsnprintf(text.data(), text.size(), format, args);
    va_end(args);

    SYSTEMTIME now{};
    GetLocalTime(&now);
    const std::string record = FormatLogRecord(now, text.data());
    FILE* f = _wfopen(kLogFile, L"ab");
    if (!f) return;
    fwrite(record.data(), 1, record.size(), f);
    fclose(f);
}

}  // namespace multiscanner
