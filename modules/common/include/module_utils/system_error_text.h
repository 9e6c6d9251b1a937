// The system's own words for an error number, for module log lines.
#pragma once
#include <platform/wintypes.h>

#include <string>

#pragma GCC visibility push(hidden)

// The system message for the id, without inserts, or "No Error" when the
// system has none. Callers pass the user's default language.
std::wstring GetSystemErrorText(DWORD messageId, DWORD languageId);

#pragma GCC visibility pop
