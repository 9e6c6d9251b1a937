// Starting the calibrator in the user's session for a scanner that reports
// itself not calibrated.
#include "ButtonPoll.h"
#include "SessionLauncher.h"

#include <shared/win32utils.h>

std::wstring CalibratorCommandLine(const std::wstring& symbolicName) {
    std::wstring folder;
    GetCommonFilesX86Path(folder);
    // The Common Files folder has blanks in its name: unquoted, the program
    // would be taken to end at the first of them.
    return L"\"" + folder + L"KirnScannerCalibrator.exe\" " + symbolicName;
}

bool LaunchCalibrator(const std::function<HRESULT(REFCLSID, REFIID, void**)>& createInSession,
                      const std::wstring& symbolicName) {
    RegisterSessionLauncherProxyStub();
    platform::ComPtr<ISessionLauncher> launcher;
    if (FAILED(createInSession(CLSID_SessionLauncher, IID_ISessionLauncher, &launcher)) ||
        !launcher)
        return false;
    BSTR line = SysAllocString(CalibratorCommandLine(symbolicName).c_str());
    LONG processId = 0, error = 0;
    launcher->StartProcess(line, 0, &processId, &error);
    SysFreeString(line);
    return true;
}
