// The engine driver's long error codes in the adapter's terms, and the
// English texts of the codes the engine can cause.
#pragma once
#include <platform/windows.h>

#include <string>

DWORD LongCodeToLLDError(DWORD longCode);
std::wstring EngineErrorText(DWORD lldError);
