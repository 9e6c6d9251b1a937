// Log lines, quoted texts and result documents shared by the scanner
// object's calls.
#include "scanner_internal.h"

namespace halscanner {

void LogLine(CLogMethods& log, DWORD level, bool data, const wchar_t* format, ...) {
    va_list args;
    va_start(args, format);
    log.LogV(level, data, L"CKirnHALScannerBase", format, args);
    va_end(args);
}

std::wstring Quoted(const wchar_t* text) { return text ? L"\"" + std::wstring(text) + L"\"" : std::wstring(L"NULL"); }

// Call it straight after the failing call, because a later API call may overwrite the thread's
// last error. Error 2 gives 0x80070002; a recorded 0 gives whenNone.
HRESULT LastErrorResult(HRESULT whenNone) {
    const DWORD error = GetLastError();
    return error ? HRESULT_FROM_WIN32(error) : whenNone;
}

bool LoadDocument(MSXML6StoreSTL& store, const wchar_t* xml) {
    return xml && store.LoadXML(xml) && store.MoveToRoot();
}

// On false, code and description stay untouched. description may be null when the caller wants the
// code alone.
bool ReadResultXml(MSXML6StoreSTL& store, const wchar_t* xml, int defaultCode, int* code, std::wstring* description) {
    if (!LoadDocument(store, xml)) return false;
    *code = store.GetValueInt(L"/Result/ErrorCode", defaultCode);
    // Clearing keeps text from an earlier result out of this one.
    if (description && !store.GetValue(L"/Result/Description", *description)) description->clear();
    return true;
}

}  // namespace halscanner
