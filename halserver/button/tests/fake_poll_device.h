// A scripted stand-in for the scanner object under the button poll: it
// answers each adapter command as the test says and keeps every call.
#pragma once
#include "ButtonPoll.h"

#include <command_codes.h>

#include <cstring>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

namespace buttontest {

struct Call {
    DWORD code = 0;
    std::wstring in;
    std::vector<DWORD> words;  // the input bytes as 32-bit words
    DWORD outPreset = 0;       // the first output word as it came in
};

class FakePollDevice final : public ButtonPollDevice {
public:
    bool handle = true;
    bool open = true;
    bool lockSucceeds = true;
    bool pollSucceeds = true;
    std::wstring buttonsXml = L"<Buttons><Event Function=\"1\"/></Buttons>";
    // Sensor answers in turn: {succeeds, reading}; none left means a failed call.
    std::deque<std::pair<bool, DWORD>> sensor;
    bool calibrationSucceeds = true;
    DWORD calibrationStatus = 1;
    bool launcherReachable = true;
    std::wstring friendlyName = L"Desk PX 4820";
    // Runs before each command is answered.
    std::function<void(DWORD)> onCall;

    int sweeps = 0;
    int launches = 0;
    std::vector<Call> calls;
    // Commands and launches in the order they happened ("L" for a launch).
    std::vector<std::wstring> order;

    bool HasDeviceHandle() override { return handle; }
    bool IsDeviceOpen() override { return open; }
    BOOL Control(DWORD code, const wchar_t* strIn, BSTR* pstrOut, void* pIn, size_t sizeIn, void* pOut,
                 size_t* pOutSize) override {
        if (onCall) onCall(code);
        std::lock_guard lock(mu_);
        Call c;
        c.code = code;
        c.in = strIn ? strIn : L"";
        for (size_t i = 0; i + 4 <= sizeIn; i += 4) {
            DWORD w;
            std::memcpy(&w, static_cast<const BYTE*>(pIn) + i, 4);
            c.words.push_back(w);
        }
        if (pOut && pOutSize && *pOutSize >= 4) std::memcpy(&c.outPreset, pOut, 4);
        calls.push_back(c);
        order.push_back(std::to_wstring(code));
        switch (code) {
            case ccLockScanner: return lockSucceeds;
            case ccUnlockScanner: return TRUE;
            case ccPollButtons:
                if (!pollSucceeds) return FALSE;
                *pstrOut = SysAllocString(buttonsXml.c_str());
                return TRUE;
            case ccPollSensor: {
                if (sensor.empty()) return FALSE;
                auto [ok, reading] = sensor.front();
                sensor.pop_front();
                if (ok) std::memcpy(pOut, &reading, 4);
                return ok;
            }
            case ccGetCalibrationStatus:
                *pstrOut = SysAllocString(L"<KirnMaintenanceStatus Code=\"0\"/>");
                if (calibrationSucceeds) std::memcpy(pOut, &calibrationStatus, 4);
                return calibrationSucceeds;
        }
        return FALSE;
    }
    void SweepDeadClients() override { ++sweeps; }
    bool StartCalibrator() override {
        std::lock_guard lock(mu_);
        order.push_back(L"L");
        if (!launcherReachable) return false;
        ++launches;
        return true;
    }
    std::wstring FriendlyName() override { return friendlyName; }

    int Count(DWORD code) {
        std::lock_guard lock(mu_);
        int n = 0;
        for (const Call& c : calls) n += c.code == code;
        return n;
    }
    std::vector<Call> CallsOf(DWORD code) {
        std::lock_guard lock(mu_);
        std::vector<Call> out;
        for (const Call& c : calls)
            if (c.code == code) out.push_back(c);
        return out;
    }

private:
    std::mutex mu_;
};

}  // namespace buttontest
