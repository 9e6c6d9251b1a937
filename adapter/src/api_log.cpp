#include "api_log.h"

#include <cstdarg>

namespace {
// Made on first use and ended by the library's unload, so no destructor of
// this library is left to run at process exit once it is unloaded.
CLogMethods*& ApiLogSlot() {
    static CLogMethods* methods = new CLogMethods(L"PX4820 LLD API");
    return methods;
}
CLogMethods& ApiLogMethods() { return *ApiLogSlot(); }
}  // namespace

void ApiLog(DWORD level, const wchar_t* format, ...) {
    va_list args;
    va_start(args, format);
    ApiLogMethods().LogV(level, false, L"PX4820 LLD API", format, args);
    va_end(args);
}

void RebindApiLog() { ApiLogMethods().SetLogObject2(GetGlobalLogObject()); }

CFuncTrace* NewApiTrace(const wchar_t* functionName) { return ApiLogMethods().NewFuncTrace(functionName); }

void ShutdownApiLog() {
    delete ApiLogSlot();
    ApiLogSlot() = nullptr;
}
