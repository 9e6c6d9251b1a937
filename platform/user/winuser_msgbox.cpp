// Message boxes in code that runs with no display: the box becomes an
// event-log entry and the caller gets the answer of a pressed OK button.
#include <platform/eventlog.h>
#include <platform/utf.h>
#include <platform/winuser.h>

#include <string>

namespace {

// Windows logs popups under this source and event id as well.
constexpr const wchar_t* kSource = L"Application Popup";
constexpr DWORD kPopupEventId = 26;

WORD event_type(UINT type) {
    switch (type & 0xF0) {
        case MB_ICONERROR: return EVENTLOG_ERROR_TYPE;
        case MB_ICONWARNING: return EVENTLOG_WARNING_TYPE;
        default: return EVENTLOG_INFORMATION_TYPE;
    }
}

}  // namespace

extern "C" {

int WINAPI MessageBoxW(HWND hWnd, LPCWSTR lpText, LPCWSTR lpCaption, UINT uType) {
    (void)hWnd;
    // A NULL caption shows as "Error" on Windows.
    LPCWSTR strings[2] = {lpCaption ? lpCaption : L"Error", lpText ? lpText : L""};
    DWORD saved = GetLastError();  // callers often show the error text and read it again
    if (HANDLE log = RegisterEventSourceW(nullptr, kSource)) {
        ReportEventW(log, event_type(uType), 0, kPopupEventId, nullptr, 2, 0, strings, nullptr);
        DeregisterEventSource(log);
    }
    SetLastError(saved);
    // Nobody can press a button: every box answers as if OK was pressed,
    // whatever buttons it would have shown.
    return IDOK;
}

int WINAPI MessageBoxA(HWND hWnd, LPCSTR lpText, LPCSTR lpCaption, UINT uType) {
    std::wstring text = platform::from_utf8(lpText ? lpText : "");
    std::wstring caption = platform::from_utf8(lpCaption ? lpCaption : "Error");
    return MessageBoxW(hWnd, text.c_str(), caption.c_str(), uType);
}

}  // extern "C"
