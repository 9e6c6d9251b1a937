// The system message table: English texts of Win32 error codes and of the
// common HRESULTs, as FormatMessage returns them (ending in "\r\n").
#pragma once
#include <platform/wintypes.h>

#include <string>

namespace platform {
// False when the table has no text for the id.
bool system_message_text(DWORD id, std::wstring& out);
}  // namespace platform
