// SessionLauncher: the session launcher as a local server. "-RegServer" and
// "-UnregServer" write and remove its class registration; started by COM
// ("-Embedding") it serves until it has been idle for a while; started by a
// session itself it serves until it is ended.
#include "launcher_object.h"

#include <platform/utf.h>
#include <platform/windows.h>

#include <cwctype>
#include <string>

namespace {

// As a local server started for a client: ends this long after its last
// object went.
constexpr DWORD kIdleBeforeExitMs = 5000;

// The braced GUID takes 38 characters and a terminator, which fits the 40.
std::wstring ClassKey() {
    WCHAR text[40];
    StringFromGUID2(CLSID_SessionLauncher, text, 40);
    return std::wstring(L"CLSID\\") + text;
}

// Compares the whole word without regard to case, after "-" or "/": "/regserver" matches
// RegServer, a bare "-" matches nothing.
bool IsSwitch(const std::wstring& arg, const wchar_t* name) {
    if (arg.size() < 2 || (arg[0] != L'-' && arg[0] != L'/')) return false;
    const std::wstring word = arg.substr(1);
    return _wcsicmp(word.c_str(), name) == 0;
}

LONG SetDefault(HKEY parent, const std::wstring& subkey, const std::wstring& value) {
    HKEY key = nullptr;
    LONG rc = RegCreateKeyExW(parent, subkey.c_str(), 0, nullptr, 0, KEY_WRITE, nullptr, &key, nullptr);
    if (rc != ERROR_SUCCESS) return rc;
    // A null value name writes the key's default value. The size counts bytes and includes the
    // terminator.
    rc = RegSetValueExW(key, nullptr, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                        DWORD((value.size() + 1) * sizeof(wchar_t)));
    RegCloseKey(key);
    return rc;
}

int Register() {
    WCHAR self[MAX_PATH * 4];
    const DWORD n = GetModuleFileNameW(nullptr, self, DWORD(std::size(self)));
    if (n == 0 || n >= std::size(self)) return int(GetLastError());
    std::wstring program = self;
    // LocalServer32 holds a command line, so a path with blanks needs quotes to stay one word.
    if (program.find(L' ') != std::wstring::npos) program = L"\"" + program + L"\"";
    LONG rc = SetDefault(HKEY_CLASSES_ROOT, ClassKey(), L"Session Launcher");
    if (rc == ERROR_SUCCESS) rc = SetDefault(HKEY_CLASSES_ROOT, ClassKey() + L"\\LocalServer32", program);
    return int(rc);
}

int Unregister() {
    const LONG rc = RegDeleteTreeW(HKEY_CLASSES_ROOT, ClassKey().c_str());
    // A key that is already gone counts as success, so unregistering twice still ends with 0.
    return rc == ERROR_FILE_NOT_FOUND ? 0 : int(rc);
}

int Serve(bool forClient) {
    if (FAILED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED))) return 1;
    int exitCode = 0;
    DWORD cookie = 0;
    {
        platform::ComPtr<platform::ClassFactory<SessionLauncherObject>> factory =
            platform::ClassFactory<SessionLauncherObject>::make();
        // Proxy and stub come first, so that the interface can cross processes by the time a
        // client can reach the class.
        if (!factory || FAILED(RegisterSessionLauncherProxyStub()) ||
            FAILED(CoRegisterClassObject(CLSID_SessionLauncher, factory->identity(), CLSCTX_LOCAL_SERVER,
                                         REGCLS_MULTIPLEUSE, &cookie))) {
            CoUninitialize();
            return 1;
        }
    }
    // The tests' EndLaunchers finds launchers by the text ") in process " and the number after it,
    // so this wording must stay in step with them.
    LauncherLog(L"Serving (%s) in process %u", forClient ? L"started for a client" : L"started in the session",
                unsigned(GetCurrentProcessId()));
    // The class object keeps one module reference of its own.
    DWORD idleSince = GetTickCount();
    for (;;) {
        MSG msg;
        bool quit = false;
        while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
            if (msg.message == WM_QUIT) {
                quit = true;
                exitCode = int(msg.wParam);
                break;
            }
            TranslateMessage(&msg);
            DispatchMessageW(&msg);
        }
        if (quit) break;
        if (forClient) {
            // A count above 1 means something besides the class object is in use, such as a
            // started program still being watched, and restarts the idle time. The unsigned
            // difference stays right when the tick count wraps: from 0xFFFFFF00 to 0x100 is 512
            // ms.
            if (platform::ModuleLock::count() > 1)
                idleSince = GetTickCount();
            else if (GetTickCount() - idleSince >= kIdleBeforeExitMs)
                break;
        }
        // Wakes for a message or after a second; without that limit a quiet launcher would not get
        // to check its idle time.
        MsgWaitForMultipleObjects(0, nullptr, FALSE, 1000, QS_ALLINPUT);
    }
    CoRevokeClassObject(cookie);
    CoUninitialize();
    return exitCode;
}

}  // namespace

// The first registration switch ends the program with its result as exit code. Unknown arguments
// are ignored, and without "-Embedding" the launcher has no idle limit.
int main(int argc, char** argv) {
    bool embedding = false;
    for (int i = 1; i < argc; ++i) {
        const std::wstring arg = platform::from_utf8(argv[i]);
        if (IsSwitch(arg, L"RegServer")) return Register();
        if (IsSwitch(arg, L"UnregServer")) return Unregister();
        if (IsSwitch(arg, L"Embedding")) embedding = true;
    }
    return Serve(embedding);
}
