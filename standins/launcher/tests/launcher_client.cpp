// A caller of the session launcher in a process of its own: binds it through
// the session moniker, asks it to start the command line given as the one
// argument and prints "HRESULT process-id error".
#include "ButtonPoll.h"
#include "SessionLauncher.h"

#include <platform/utf.h>
#include <platform/windows.h>

#include <cstdio>

int main(int argc, char** argv) {
    if (argc != 2) return 2;
    if (FAILED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED))) return 1;
    RegisterSessionLauncherProxyStub();
    HRESULT hr;
    LONG pid = 0, error = 0;
    {
        platform::ComPtr<ISessionLauncher> launcher;
        hr = CreateObjectInSession(CLSID_SessionLauncher, IID_ISessionLauncher, &launcher);
        if (SUCCEEDED(hr)) {
            BSTR line = SysAllocString(platform::from_utf8(argv[1]).c_str());
            hr = launcher->StartProcess(line, 0, &pid, &error);
            SysFreeString(line);
        }
    }
    std::printf("0x%08X %d %d\n", unsigned(hr), int(pid), int(error));
    CoUninitialize();
    return 0;
}
