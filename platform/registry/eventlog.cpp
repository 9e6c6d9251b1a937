// Event sources and the machine's event log file; debugger output.
#include <platform/eventlog.h>
#include <platform/timeapi.h>
#include <platform/utf.h>

#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <memory>
#include <string>
#include <unistd.h>

#include "object.h"
#include "root.h"

namespace platform {
namespace {

// Appends event reports and debugger text to log files under the machine root.
// RegisterEventSourceW wraps a source name in an object and returns a handle to it, ReportEventW
// looks the name up again to build one tab-separated line, and DeregisterEventSource closes the
// handle. Both kinds of output end in append_line, which opens and closes the file on each call,
// so no descriptor is held between reports.
class EventSourceObject : public Object {
public:
    explicit EventSourceObject(std::wstring name) : name(std::move(name)) {}
    ObjectKind kind() const override { return ObjectKind::EventSource; }
    const std::wstring name;
};

// One write() per line with O_APPEND keeps lines of several processes whole.
void append_line(const std::string& path, const std::string& text) {
    int fd = open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0) return;
    for (size_t done = 0; done < text.size();) {
        ssize_t n = write(fd, text.data() + done, text.size() - done);
        // A partial write continues from where it stopped. An error drops the rest, and the caller
        // is not told.
        if (n <= 0) break;
        done += static_cast<size_t>(n);
    }
    close(fd);
}

std::string type_name(WORD type) {
    switch (type) {
    case EVENTLOG_SUCCESS: return "Success";
    case EVENTLOG_ERROR_TYPE: return "Error";
    case EVENTLOG_WARNING_TYPE: return "Warning";
    case EVENTLOG_INFORMATION_TYPE: return "Information";
    case EVENTLOG_AUDIT_SUCCESS: return "AuditSuccess";
    case EVENTLOG_AUDIT_FAILURE: return "AuditFailure";
    // An unknown type keeps its number, so 3 is logged as "Type3".
    default: return "Type" + std::to_string(type);
    }
}

// Keeps a report on one line and its columns apart, since a raw tab or line break in a string
// would look like a separator. Testing single bytes is enough: in UTF-8, bytes of longer
// characters are never in the ASCII range.
std::string escape(const std::wstring& s) {
    std::string out;
    for (char c : to_utf8(s)) {
        if (c == '\n') out += "\\n";
        else if (c == '\r') out += "\\r";
        else if (c == '\t') out += "\\t";
        else out.push_back(c);
    }
    return out;
}

// GetSystemTime gives UTC, hence the Z. The zero-padded fields make lines sort by time as plain
// text.
std::string timestamp() {
    SYSTEMTIME t;
    GetSystemTime(&t);
    char buf[64];
    snprintf(buf, sizeof buf, "%04u-%02u-%02uT%02u:%02u:%02u.%03uZ", t.wYear, t.wMonth, t.wDay, t.wHour, t.wMinute,
             t.wSecond, t.wMilliseconds);
    return buf;
}

// The text goes out as it came, without a time or an added line break. The variable is read on
// each call and needs only a non-empty value to copy the text to stderr as well.
void debug_output(const std::string& text) {
    append_line(machine_root() + "/debug-output.log", text);
    if (const char* env = getenv("PLATFORM_DEBUG_OUTPUT"); env && *env) {
        fwrite(text.data(), 1, text.size(), stderr);
    }
}

}  // namespace
}  // namespace platform

using namespace platform;

extern "C" {

HANDLE WINAPI RegisterEventSourceW(LPCWSTR lpUNCServerName, LPCWSTR lpSourceName) {
    // Only the local machine is served, which a null or empty server name stands for.
    if (lpUNCServerName && *lpUNCServerName) {
        set_last_error(RPC_S_SERVER_UNAVAILABLE);
        return nullptr;
    }
    if (!lpSourceName || !*lpSourceName) {
        set_last_error(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    return handle_insert(std::make_shared<EventSourceObject>(lpSourceName), 0);
}

BOOL WINAPI DeregisterEventSource(HANDLE hEventLog) {
    // The kind is checked first so that a handle to some other object is not closed here.
    if (!handle_get_as<EventSourceObject>(hEventLog)) return FALSE;
    return handle_close(hEventLog) ? TRUE : FALSE;
}

BOOL WINAPI ReportEventW(HANDLE hEventLog, WORD wType, WORD wCategory, DWORD dwEventID, PSID /*lpUserSid*/,
                         WORD wNumStrings, DWORD dwDataSize, LPCWSTR* lpStrings, LPVOID lpRawData) {
    auto source = handle_get_as<EventSourceObject>(hEventLog);
    if (!source) return FALSE;
    // A count without its array is refused here, before the loops below read from the pointers.
    if ((wNumStrings && !lpStrings) || (dwDataSize && !lpRawData)) {
        set_last_error(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    // The columns are time, source, type, category, event number, process and text. Only the low
    // 16 bits of the event ID are logged, so 0xC0000007 appears as 7.
    std::string line = timestamp() + "\t" + escape(source->name) + "\t" + type_name(wType) + "\t" +
                       std::to_string(wCategory) + "\t" + std::to_string(dwEventID & 0xFFFF) + "\t" +
                       std::to_string(getpid()) + "\t";
    for (WORD i = 0; i < wNumStrings; ++i) {
        if (i) line += " | ";
        // A null string becomes an empty entry, so the strings after it keep their positions.
        line += lpStrings[i] ? escape(lpStrings[i]) : std::string();
    }
    if (dwDataSize) {
        line += " data=";
        static const char hex[] = "0123456789ABCDEF";
        const auto* bytes = static_cast<const unsigned char*>(lpRawData);
        for (DWORD i = 0; i < dwDataSize; ++i) {
            // The high half of the byte comes first, so 0x3F is written as "3F".
            line.push_back(hex[bytes[i] >> 4]);
            line.push_back(hex[bytes[i] & 15]);
        }
    }
    line.push_back('\n');
    std::string dir = machine_root() + "/drive_c/Windows/Logs";
    // append_line can create the file but not its folders, so they must exist before it runs.
    if (!make_dirs(dir)) {
        set_last_error(ERROR_PATH_NOT_FOUND);
        return FALSE;
    }
    append_line(dir + "/EventLog.txt", line);
    return TRUE;
}

void WINAPI OutputDebugStringW(LPCWSTR lpOutputString) {
    if (lpOutputString) debug_output(to_utf8(lpOutputString));
}

void WINAPI OutputDebugStringA(LPCSTR lpOutputString) {
    // The bytes are passed on unconverted, whereas the wide version turns its text into UTF-8
    // first.
    if (lpOutputString) debug_output(lpOutputString);
}

}  // extern "C"
