// The service's log: one record per call appended to C:\Log\MSService.log,
// in the system's ANSI code page. A folder or file that cannot be opened
// drops the record silently; the service never fails because of its log.
#pragma once
#include <platform/wintypes.h>

#include <string>

namespace multiscanner {

inline constexpr wchar_t kLogFile[] = L"C:\\Log\\MSService.log";

// printf-style; the messages end with their own line feed.
void MSLog(const char* format, ...) __attribute__((format(printf, 1, 2)));

// One record: the local time read in whole seconds (so the milliseconds are
// always 000), the message, and a line break.
std::string FormatLogRecord(const SYSTEMTIME& time, const std::string& message);

// A wide text (a device path) in the ANSI code page, for the log's %s.
std::string AnsiText(const std::wstring& text);

}  // namespace multiscanner
