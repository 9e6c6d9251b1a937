// Checking for and starting a Windows service by name, as the HAL service
// does for the multi-scanner service before it opens its device; what the
// functions do is appended to C:\Log\CoInstaller.log.
#pragma once
#include <platform/windows.h>

namespace kirnhal {

// The service's key under HKLM\SYSTEM\CurrentControlSet\services opens.
bool IsServiceInstalled(const wchar_t* serviceName);
// Every state but SERVICE_STOPPED counts as running.
bool IsServiceRunning(const wchar_t* serviceName);
// Starts an installed service that is not running and polls its state each
// second (dispatching window messages) until it leaves the pending and
// stopped states or timeoutMs passes (0: no limit while it is pending).
// True exactly when the service ends up running.
// (StartService is StartServiceW under the Windows headers' macro; the overload
// lives in this namespace, so the system call is reached as ::StartServiceW.)
bool StartService(const wchar_t* serviceName, DWORD timeoutMs);

// One line of C:\Log\CoInstaller.log (printf-style, "C" locale); dropped
// when the file cannot be opened.
void CoInstallerLog(const wchar_t* format, ...);
// "SERVICE_RUNNING 00000004" and its kin.
const wchar_t* ServiceStateText(DWORD state, wchar_t* buffer, size_t count);

}  // namespace kirnhal
