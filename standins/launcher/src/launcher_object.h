// The launcher object: starts the program of a command line for a caller it
// trusts and keeps a record of every start in the launcher's log.
#pragma once
#include "SessionLauncher.h"

#include <string>

class SessionLauncherObject final
    : public platform::ComObject<SessionLauncherObject, platform::WithoutTypeInfo<ISessionLauncher>> {
public:
    HRESULT STDMETHODCALLTYPE StartProcess(BSTR bstrCommandLine, LONG lFlags, LONG* plProcessId,
                                           LONG* plError) override;
};

// Adds a line to the launcher's log: the format takes a text and a number.
void LauncherLog(const wchar_t* format, const std::wstring& text, unsigned number);

// Where the launcher records what it started and what it refused.
inline constexpr const wchar_t* kSessionLauncherLog = L"C:\\Log\\SessionLauncher.log";
