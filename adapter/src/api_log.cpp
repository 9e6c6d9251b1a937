#include "api_log.h"

#include <cstdarg>

namespace {
CLogMethods& ApiLogMethods() {
    static CLogMethods methods(L"PX4820 LLD API");
    return methods;
}
}  // namespace

void ApiLog(DWORD level, const wchar_t* format, ...) {
    va_list args;
    va_start(args, format);
    ApiLogMethods().LogV(level, false, L"PX4820 LLD API", format, args);
    va_end(args);
}

void RebindApiLog() { ApiLogMethods().SetLogObject2(GetGlobalLogObject()); }

CFuncTrace* NewApiTrace(const wchar_t* functionName) { return ApiLogMethods().NewFuncTrace(functionName); }
