// A HAL server scripted by the test and registered in the test's own process,
// reached the way the plug-in reaches the real one: through the in-process
// HAL PX4820IP bound to it with KIRNHAL_CC_CONNECT.
#pragma once
#include <KirnHAL.h>
#include <KirnHALClasses.h>

#include <platform/comhelpers.h>
#include <platform/modules.h>

#include <string>
#include <vector>

namespace settingsui_test {

struct HalCall {
    LONG code = 0;
    std::wstring text;
    bool wantedText = false;
};

// What the scripted server answers and what it saw.
struct HalScript {
    std::vector<HalCall> calls;
    HRESULT result = S_OK;
    std::wstring answer;  // given in strXMLOut when not empty
    HRESULT lockResult = S_OK;  // LockScanner's answer
    int locks = 0;              // LockScanner calls answered S_OK and not unlocked yet
};
HalScript& Script();

class ScriptedHAL;

// Registers the scripted server, loads PX4820IP and binds a fresh in-process
// HAL to the server; Release everything in reverse on destruction.
class ScriptedHalConnection {
public:
    ScriptedHalConnection();
    ~ScriptedHalConnection();
    // The in-process HAL, bound; null when binding failed.
    IKirnHAL* InProc() const { return inproc_.Get(); }

private:
    HMODULE library_ = nullptr;
    DWORD cookie_ = 0;
    platform::ComPtr<IKirnHAL> inproc_;
};

}  // namespace settingsui_test
