// A machine for the adapter's tests: the engine in the system folder, a
// simulated scanner daemon, the multi-scanner service started by the
// service control manager, and the HAL service's presence event for the
// scanner made as that service makes it. The adapter library is loaded by
// file name and called through its two exports, as the HAL server does.
#pragma once
#include "service_fixture.h"

#include "command_codes.h"

#include <platform/windows.h>

#include <string>

namespace adaptertest {

using mstest::Eventually;
using mstest::RequesterProcess;

typedef BOOL (*ControlFn)(void*, DWORD, const wchar_t*, BSTR*, void*, size_t, void*, size_t*, BSTR*);
typedef BOOL (*ReadFn)(void*, BYTE*, size_t*, BSTR*, DWORD*);

// One call's outcome: the BOOL, the code of the result document, and the
// texts handed back (taken over and freed).
struct Answer {
    BOOL ok = FALSE;
    long code = -1;
    bool hasResult = false;
    std::wstring result;
    std::wstring out;
    bool hasOut = false;
};

// The code of a result document; -1 when it has none.
long ResultCode(const std::wstring& document);

class AdapterTest : public mstest::ServiceTest {
protected:
    void SetUp() override;
    void TearDown() override;

    // Scanner daemon, service and presence event; the device path.
    std::wstring StartMachine(const std::string& serial = "ADAPT01");
    // The presence event as the HAL service keeps it for the path.
    void MakePresenceEvent(const std::wstring& path);
    void SetPresent(bool present);

    Answer Call(void* handle, DWORD code, const wchar_t* in = nullptr, bool wantOut = false, void* pIn = nullptr,
                size_t sizeIn = 0, void* pOut = nullptr, size_t* outSize = nullptr);
    // ccOpenDevice; the handle, or null with the code in *code.
    void* Open(const std::wstring& path, long* code = nullptr);
    long Close(void* handle) { return Call(handle, ccCloseDevice).code; }
    long Lock(void* handle, DWORD waitMs);
    long Lock(void* handle, DWORD waitMs, DWORD options);
    long Unlock(void* handle) { return Call(handle, ccUnlockScanner).code; }
    // ccGetStatus; -1 when the call fails.
    long Status(void* handle);

    HMODULE adapter_ = nullptr;
    ControlFn control_ = nullptr;
    ReadFn read_ = nullptr;
    HANDLE presence_ = nullptr;
    std::wstring path_;
};

}  // namespace adaptertest
