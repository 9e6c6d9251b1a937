// The creator's hidden window per device that receives the system's power
// broadcasts and raises the suspend and resume flags the USB layer obeys.
#include "export_frame.h"

#include <platform/utf.h>

#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>

namespace {

// One row per running power window thread. hWnd stays null from the claim of the row until
// WM_CREATE fills it in, and pGlobalInformation is borrowed, so the block must stay mapped while
// the row is in use.
struct PowerWindowEntry {
    DWORD bInUse;
    DWORD dwThreadId;
    HWND hWnd;
    GLOBAL_INFORMATION* pGlobalInformation;
};
PowerWindowEntry g_PowerWindowTable[256];
// Guards the table's rows. It must not be held across CreateWindowExW, whose WM_CREATE handler
// takes it again on the same thread.
std::mutex g_PowerWindowLock;


// Windows of a service have no desktop: failures of this thread are logged
// (and go to the event log), and the device keeps working without them.
void ShowSystemError(const char* pszOperation) {
    // Read first, because the calls below may overwrite the thread's last error.
    const DWORD error = GetLastError();
    char* text = nullptr;
    // With FORMAT_MESSAGE_ALLOCATE_BUFFER the system stores a buffer of its own in text, to be
    // freed with LocalFree; on failure text stays null, hence the checks below.
    FormatMessageA(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                   nullptr, error, 0, reinterpret_cast<LPSTR>(&text), 0, nullptr);
    // The 40 covers the fixed words (21 characters), a number of up to 11 characters such as
    // -2147483648, and the terminator: 33 in all.
    const size_t size = strlen(pszOperation) + (text ? strlen(text) : 0) + 40;
    std::string message(size, '\0');
    FormatChecked(message.data(), size, "%s failed with error %d: %s", pszOperation, int(error), text ? text : "");
    DebugClass::LogToFile("%s\n", message.c_str());
    MessageBoxA(nullptr, message.c_str(), "Message Window", MB_OK);
    if (text) LocalFree(text);
}

// The caller holds g_PowerWindowLock.
PowerWindowEntry* EntryOfWindow(HWND hWnd) {
    for (PowerWindowEntry& e : g_PowerWindowTable)
        if (e.bInUse && e.hWnd == hWnd) return &e;
    return nullptr;
}

const char* PowerEventName(WPARAM event) {
    switch (event) {
    case PBT_APMQUERYSUSPEND: return "PBT_APMQUERYSUSPEND";
    case PBT_APMQUERYSUSPENDFAILED: return "PBT_APMQUERYSUSPENDFAILED";
    case PBT_APMRESUMESUSPEND: return "PBT_APMRESUMESUSPEND";
    case PBT_APMPOWERSTATUSCHANGE: return "PBT_APMPOWERSTATUSCHANGE";
    case PBT_POWERSETTINGCHANGE: return "PBT_POWERSETTINGCHANGE";
    default: return "default";
    }
}

LRESULT CALLBACK PowerWindowProc(HWND hWnd, UINT uMsg, WPARAM wParam, LPARAM lParam) {
    switch (uMsg) {
    case WM_CREATE: {
        // CreateWindowExW sends this message before it returns, on the creating thread, so the row
        // is found by thread id while its hWnd is still null.
        std::lock_guard<std::mutex> lock(g_PowerWindowLock);
        for (PowerWindowEntry& e : g_PowerWindowTable)
            if (e.bInUse && e.dwThreadId == GetCurrentThreadId()) e.hWnd = hWnd;
        return 1;
    }
    case WM_DESTROY: PostQuitMessage(0); return 1;
    case WM_CLOSE: DestroyWindow(hWnd); return 1;
    case WM_DEVICECHANGE: return 1;
    case WM_POWERBROADCAST: {
        GLOBAL_INFORMATION* gi = nullptr;
        {
            std::lock_guard<std::mutex> lock(g_PowerWindowLock);
            if (PowerWindowEntry* e = EntryOfWindow(hWnd)) gi = e->pGlobalInformation;
        }
        if (!gi) return 1;
        if (wParam == PBT_APMSUSPEND) {
            // The flag is stored before the wake: the pause in the status thread tests bSuspend
            // again when notified and would sleep on if it still read 0.
            engine_export::StoreShared32(&gi->bSuspend, 1);
            engine_export::WakeStatusThreads();
            DebugClass::LogToFile("[WM_POWERBROADCAST]PBT_APMSUSPEND\n");
        } else if (wParam == PBT_APMRESUMEAUTOMATIC) {
            engine_export::StoreShared32(&gi->bResumeAutomatic, 1);
            DebugClass::LogToFile("[WM_POWERBROADCAST]PBT_APMRESUMEAUTOMATIC\n");
        } else {
            DebugClass::LogToFile("[WM_POWERBROADCAST]%s\n", PowerEventName(wParam));
        }
        return 1;
    }
    default: return DefWindowProcW(hWnd, uMsg, wParam, lParam);
    }
}

DWORD RunPowerWindow(GLOBAL_INFORMATION* gi) {
    // The block's address makes the class name differ between devices of one process: a block at
    // 0x12345000 gives a name ending in 0x12345000.
    char className[OBJECT_NAME_LENGTH];
    FormatBounded(className, sizeof className, "%s_WINDOW_CLASS_NAME_0x%x", ENGINE_PRODUCT_STRING,
                  unsigned(reinterpret_cast<uintptr_t>(gi) & 0xFFFFFFFFu));
    const std::wstring wideClass = platform::from_utf8(className);
    PowerWindowEntry* entry = nullptr;
    {
        std::lock_guard<std::mutex> lock(g_PowerWindowLock);
        for (PowerWindowEntry& e : g_PowerWindowTable)
            if (!e.bInUse) {
                // The row is claimed with this thread's id before the window exists, since
                // WM_CREATE looks it up by that id.
                e = PowerWindowEntry{1, GetCurrentThreadId(), nullptr, gi};
                entry = &e;
                break;
            }
    }
    if (!entry) {
        DebugClass::LogToFile("RunPowerWindow: power window table full\n");
        return 0;
    }
    HINSTANCE module = GetEngineModuleHandle();
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof wc;
    wc.style = CS_OWNDC | CS_HREDRAW | CS_VREDRAW;
    wc.lpfnWndProc = PowerWindowProc;
    wc.hInstance = module;
    wc.hIcon = LoadIconW(nullptr, IDI_APPLICATION);
    wc.hIconSm = LoadIconW(nullptr, IDI_APPLICATION);
    wc.hCursor = LoadCursorW(nullptr, IDC_ARROW);
    wc.hbrBackground = CreateSolidBrush(0xC0C0C0);
    wc.lpszClassName = wideClass.c_str();
    DWORD result = 1;
    if (!RegisterClassExW(&wc)) {
        ShowSystemError("RegisterClassEx");
        result = 0;
    } else {
        HWND hWnd = CreateWindowExW(WS_EX_APPWINDOW | WS_EX_CLIENTEDGE, wideClass.c_str(), L"Message Window",
                                    WS_OVERLAPPEDWINDOW, CW_USEDEFAULT, CW_USEDEFAULT, 640, 480, nullptr, nullptr,
                                    module, nullptr);
        if (!hWnd) {
            ShowSystemError("CreateWindowEx: main appwindow hWnd");
            result = 0;
        } else {
            MSG msg;
            for (;;) {
                // No window filter, so that messages posted to the thread itself arrive too; the
                // result is 0 for WM_QUIT and -1 for an error.
                const BOOL got = GetMessageW(&msg, nullptr, 0, 0);
                if (got == -1) {
                    ShowSystemError("GetMessage");
                    break;
                }
                if (got == 0) break;
                // StopDeviceThreads posts 1025 to the thread, not to a window, so DispatchMessageW
                // would deliver it nowhere. It becomes WM_CLOSE, which destroys the window;
                // WM_DESTROY then posts the quit message that ends this loop.
                if (msg.hwnd == nullptr && msg.message == 1025) {
                    PostMessageW(hWnd, WM_CLOSE, 0, 0);
                    continue;
                }
                TranslateMessage(&msg);
                DispatchMessageW(&msg);
            }
        }
        UnregisterClassW(wideClass.c_str(), module);
    }
    // Reached on failure as well as after a normal quit, so the row becomes free for another
    // device either way.
    std::lock_guard<std::mutex> lock(g_PowerWindowLock);
    *entry = PowerWindowEntry{};
    return result;
}

}  // namespace

namespace engine_export {
// The thread exits with 0 even if the window could not be set up; StopDeviceThreads looks only at
// whether it has ended.
DWORD WINAPI PowerWindowThread(LPVOID lpParameter) {
    RunPowerWindow(static_cast<GLOBAL_INFORMATION*>(lpParameter));
    return 0;
}
}  // namespace engine_export
