// The log lines of the library's free functions, on their own feature.
#pragma once
#include <shared/logmethods.h>

void ApiLog(DWORD level, const wchar_t* format, ...);
// Points the set at the module's log object again, so that the first line
// after the listener started registers the feature with it.
void RebindApiLog();
// A trace of one of the library's free functions, or null while not tracing.
CFuncTrace* NewApiTrace(const wchar_t* functionName);
void ShutdownApiLog();
