// The append-only text log of the service-control functions.
#include "service_control.h"

#include <shared/win32utils.h>

#include <platform/utf.h>

#include <cstdarg>
#include <cstdio>

namespace kirnhal {

// The file is opened, appended to and closed on each call, so nothing is kept between calls. When
// it cannot be opened, for example because its folder is missing, the line is dropped without a
// sign to the caller.
void CoInstallerLog(const wchar_t* format, ...) {
    SYSTEMTIME now{};
    GetLocalTime(&now);
    wchar_t stamp[64];
    // Milliseconds are always written as 0.
    FormatBuffer(stamp, 64, L"%d/%02d/%02d %02d:%02d:%02d:%03d ", now.wYear, now.wMonth, now.wDay, now.wHour,
                 now.wMinute, now.wSecond, 0);
    std::wstring message;
    va_list args;
    va_start(args, format);
    FormatWStringV(message, format, args);
    va_end(args);
    FILE* file = _wfopen(L"C:\\Log\\CoInstaller.log", L"ab");
    if (!file) return;
    // Binary append mode leaves the line end as written here, one CR LF.
    const std::string line = platform::to_utf8(stamp + message + L"\r\n");
    fwrite(line.data(), 1, line.size(), file);
    fclose(file);
}

const wchar_t* ServiceStateText(DWORD state, wchar_t* buffer, size_t count) {
    static const wchar_t* const kNames[] = {L"SERVICE_STOPPED %08X",          L"SERVICE_START_PENDING %08X",
                                            L"SERVICE_STOP_PENDING %08X",     L"SERVICE_RUNNING %08X",
                                            L"SERVICE_CONTINUE_PENDING %08X", L"SERVICE_PAUSE_PENDING %08X",
                                            L"SERVICE_PAUSED %08X"};
    // States start at 1 and the table at 0: state 4 takes kNames[3] and gives "SERVICE_RUNNING
    // 00000004", while 0 or 8 falls through to the last format.
    const wchar_t* format = state >= 1 && state <= 7 ? kNames[state - 1] : L"Undefine %08X";
    FormatBuffer(buffer, count, format, state);
    return buffer;
}

}  // namespace kirnhal
