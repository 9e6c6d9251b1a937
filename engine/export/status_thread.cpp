// The creator's status thread for each device: watches the idle scanner's
// cover, jam and double-feed reports, buttons (short and long presses), the
// rotary switch and automatic power-off, drives the LED and moves the device
// into the error state and back.
#include "export_frame.h"

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <new>

namespace engine_export {
DWORD WINAPI PowerWindowThread(LPVOID lpParameter);
}

using namespace engine_export;

namespace {

DWORD BlinkCount(DWORD subcode) {
    switch (subcode) {
    case 1: return 6;
    case 2: return 4;
    case 3: return 9;
    case 4: return 12;
    case 5: return 5;
    default: return 0;
    }
}

// 0 nothing, 1 LED state 1, 2 LED state 2; may restart the counter.
DWORD BlinkStep(DWORD* pdwCounter, DWORD k) {
    for (int pass = 0; pass < 2; ++pass) {
        const DWORD t = *pdwCounter * 200;
        if (t >= k * 2000 + 2000) {
            *pdwCounter = 0;
            continue;
        }
        if (t % 2000 == 0 && t / 2000 < k) return 1;
        if (t >= 1000 && (t - 1000) % 2000 == 0 && (t - 1000) / 2000 < k) return 2;
        return 0;
    }
    return 0;
}

// The block's fields sit unaligned; they are read and written bytewise.
#define Get32(f) LoadShared32(&(f))
#define Set32(f, v) StoreShared32(&(f), (v))

struct LEDThreadState {
    BOOL bActivity = TRUE;
    DWORD dwBlinkCounter = 0;
    BOOL bFirstReady = TRUE;
    INPUT_STATE previous{};
    BOOL bPressed[2] = {FALSE, FALSE};
    DWORD dwPressTick[2] = {0, 0};
};

BOOL RefreshPowerOffSetting(MKAPI_Driver* d, GLOBAL_INFORMATION* gi) {
    BOOL ok = TRUE;
    if (gi->bPowerSettingChanged == 1) {
        POWER_OFF_SETTING setting{};
        ok = d->ReadPowerOffSetting(&setting);
        if (ok) GI2_UpdateAutoPowerOffSetting(gi, &setting);
    }
    gi->bPowerSettingChanged = 0;
    return ok;
}

BOOL PowerCheck(MKAPI_Driver* d, GLOBAL_INFORMATION* gi, LEDThreadState& st) {
    INPUT_STATE now{};
    if (!d->ReadInputState(&now)) return FALSE;
    BOOL changed = FALSE;
    CompareInputState(&st.previous, &now, &changed);
    st.previous = now;
    if (changed || st.bActivity) GI2_UpdateLastAccessTime(gi);
    BOOL due = FALSE;
    if (!GI2_IsPowerOffDue(gi, &due)) return FALSE;
    if (due) {
        DebugClass::LogToFile("[POWER]bret=((MKAPI_Driver *)(pHT->pMKAPI_Driver))->PowerOff()\n");
        d->PowerOff();
        return FALSE;  // a completed power-off ends the round as a failed one
    }
    return TRUE;
}

// One round; FALSE means it failed (status untouched). *pbAtOnce asks for
// the next round without a pause.
BOOL Round(DEVICE_SLOT* slot, LEDThreadState& st, BOOL* pbAtOnce) {
    *pbAtOnce = FALSE;
    GLOBAL_INFORMATION* gi = slot->pGlobalInformation;
    MKAPI_Driver* d = slot->pMKAPI_Driver.get();
    if (!TakeApiLock(slot, 500)) return TRUE;
    RestartIfDue(slot);
    const uint32_t status = Get32(gi->dwScannerStatus);
    BOOL ok = TRUE;
    if (status == kScanning || status == kCalibrationing) {
        DebugClass::LogToFile("LEDThread _SeizeControl(),dwScannerStatus==kScanning || kCalibrationing\n");
    } else if (status == kReady) {
        DebugClass::LogToFile("=>LEDThread _SeizeControl(),dwScannerStatus==kReady\n");
        if (st.bFirstReady) {
            GI2_SetPowerSettingChanged(gi, 1);
            st.bFirstReady = FALSE;
        }
        ok = RefreshPowerOffSetting(d, gi) && PowerCheck(d, gi, st);
        if (ok) {
            uint32_t preload[2];
            memcpy(preload, &gi->dwPreloadState, sizeof preload);
            const BOOL preloaded = d->CheckAndPreLoadPaper(preload, 1);
            memcpy(&gi->dwPreloadState, preload, sizeof preload);
            if (!preloaded) {
                DWORD l = 0;
                d->GetError(nullptr, &l, nullptr, nullptr);
                if (l != 2014) ok = FALSE;
            }
        }
        DWORD cover = 1;
        MULTIFEED_STATE mf{};
        JAM_STATE jam{};
        auto enterError = [&](DWORD subcode) {
            Set32(gi->dwScannerStatus, kLEDThreadError);
            Set32(gi->dwLEDThreadErrorCode, subcode);
            st.dwBlinkCounter = 0;
            *pbAtOnce = TRUE;
        };
        if (ok && !(ok = d->ControlLED(&cover))) {
        } else if (ok && cover == 0) {
            // Whatever the path held, the user can reach it now.
            d->NotePaperLeftInPath(PaperPathRecord::kNone);
            enterError(kSubcodeCoverOpen);
        } else if (ok && !(ok = d->ControlLED(&mf))) {
        } else if (ok && mf.dwFlag == 1) {
            Set32(gi->dwErrorMultiFeedSensor, mf.dwSensorSelect);
            enterError(kSubcodeMultiFeed);
        } else if (ok && !(ok = d->ControlLED(&jam))) {
        } else if (ok && jam.dwFlag == 1) {
            Set32(gi->dwErrorJamSensor, jam.dwSensorSelect);
            enterError(kSubcodePaperJam);
        } else if (ok) {
            BOOL activity = FALSE;
            for (DWORD b = 0; b < 2 && ok; ++b) {
                DWORD state = 0, rotary = 0;
                if (!st.bPressed[b]) {
                    ok = d->ReadButton(&state, b, 0, &rotary);
                    if (ok && state == 1) {
                        st.bPressed[b] = TRUE;
                        st.dwPressTick[b] = GetTickCount();
                        activity = TRUE;
                    }
                } else {
                    ok = d->ReadButton(&state, b, 1, &rotary);
                    if (ok && state == 1) {
                        st.bPressed[b] = FALSE;
                        Set32(gi->bButtonEvent[b], 1);
                        gi->byButtonFunction[b] = BYTE(rotary);
                        Set32(gi->bButtonLongPress[b], GetTickCount() - st.dwPressTick[b] > 1000 ? 1 : 0);
                        activity = TRUE;
                    }
                }
            }
            DWORD rotary = 0;
            if (ok && (ok = d->ReadRotary(&rotary))) gi->byRotaryPosition = BYTE(rotary);
            if (ok) st.bActivity = activity;
        }
    } else if (status == kLEDThreadError) {
        DebugClass::LogToFile("LEDThread _SeizeControl(),dwScannerStatus==kLEDThreadError\n");
        const uint32_t subcode = Get32(gi->dwLEDThreadErrorCode);
        if (subcode != 3 && subcode != 4) ok = RefreshPowerOffSetting(d, gi);
        ok = ok && PowerCheck(d, gi, st);
        if (ok) {
            const DWORD step = BlinkStep(&st.dwBlinkCounter, BlinkCount(subcode));
            if (step) ok = d->BlinkLED(step, 0);
            ++st.dwBlinkCounter;
        }
        if (ok) {
            if (LeaveErrorStateIfCleared(slot, &ok)) st.bPressed[0] = st.bPressed[1] = FALSE;
            if (ok) st.bActivity = FALSE;
        }
    }
    ReleaseApiLock(slot);
    return ok;
}

// The pause between rounds sleeps through without waking: whatever may end
// it early is announced through WakeStatusThreads. Built in static storage
// and never destroyed, as a status thread may still wait while the process
// exits; unloading the library leaves no allocation behind.
struct PauseEnds {
    std::mutex lock;
    std::condition_variable ends;
};
PauseEnds& Pause() {
    alignas(PauseEnds) static unsigned char storage[sizeof(PauseEnds)];
    static PauseEnds* p = new (storage) PauseEnds;
    return *p;
}

void PauseBetweenRounds(GLOBAL_INFORMATION* gi) {
    std::unique_lock<std::mutex> lock(Pause().lock);
    Pause().ends.wait_for(lock, std::chrono::milliseconds(200),
                          [gi] { return Get32(gi->bSuspend) || Get32(gi->bCancel_LEDThread); });
}

DWORD WINAPI LEDThread(LPVOID lpParameter) {
    DEVICE_SLOT* slot = static_cast<DEVICE_SLOT*>(lpParameter);
    GLOBAL_INFORMATION* gi = slot->pGlobalInformation;
    DebugClass::LogToFile("DWORD WINAPI LEDThread(LPVOID lpParameter)");
    LEDThreadState st;
    while (!Get32(gi->bCancel_LEDThread)) {
        BOOL atOnce = FALSE;
        if (!Round(slot, st, &atOnce)) {
            for (int i = 0; i < 10; ++i) {
                DebugClass::LogToFile("LEDThread Exit Check Times=%d\n", i);
                if (Get32(gi->bCancel_LEDThread)) {
                    DebugClass::LogToFile("if(pHT->pGlobalInformation->bCancel_LEDThread)\n");
                    break;
                }
                Sleep(100);
            }
            st.bActivity = TRUE;
            continue;
        }
        if (atOnce) continue;
        PauseBetweenRounds(gi);
    }
    DebugClass::LogToFile("LEDThread Exit\n");
    return 0;
}

}  // namespace

namespace engine_export {

void WakeStatusThreads() {
    // Taking the lock orders the flag before a waiter's look at it.
    { std::lock_guard<std::mutex> lock(Pause().lock); }
    Pause().ends.notify_all();
}

// A jam that a sheet's note stands for, out of every sensor's sight, ends
// only when the path was cleared: the sheet the note saw over a sensor is
// gone from it, or the cover was opened (which also drops the note of a
// sheet a sensor still sees: that sensor ends its jam). With the cover open
// and no sheet at the sensor the open cover is what is reported. FALSE
// keeps the jam; dwSensor is the jam sensor's reading.
static BOOL PaperLeftInPathCleared(DEVICE_SLOT* slot, DWORD dwSensor, BOOL* pbReadOk) {
    MKAPI_Driver* d = slot->pMKAPI_Driver.get();
    const PaperPathRecord::State left = d->PaperLeftInPath();
    if (left == PaperPathRecord::kNone) return TRUE;
    DWORD cover = 1;
    if (!(*pbReadOk = d->ControlLED(&cover))) return FALSE;
    if (cover == 0) {
        d->NotePaperLeftInPath(PaperPathRecord::kNone);
        if (dwSensor == 0) return TRUE;
        Set32(slot->pGlobalInformation->dwLEDThreadErrorCode, kSubcodeCoverOpen);
        return FALSE;
    }
    if (dwSensor == 0) {
        if (left == PaperPathRecord::kMoved) d->NotePaperLeftInPath(PaperPathRecord::kSeenAtSensor);
        return TRUE;
    }
    if (left == PaperPathRecord::kSeenAtSensor) {
        d->NotePaperLeftInPath(PaperPathRecord::kNone);
        return TRUE;
    }
    return FALSE;
}

BOOL LeaveErrorStateIfCleared(DEVICE_SLOT* slot, BOOL* pbReadOk) {
    GLOBAL_INFORMATION* gi = slot->pGlobalInformation;
    MKAPI_Driver* d = slot->pMKAPI_Driver.get();
    *pbReadOk = TRUE;
    if (!d || Get32(gi->dwScannerStatus) != kLEDThreadError) return FALSE;
    const uint32_t subcode = Get32(gi->dwLEDThreadErrorCode);
    DWORD v = 0;
    BOOL ok = TRUE;
    if (subcode == kSubcodeCoverOpen) ok = d->ControlLED(&v);
    else if (subcode == kSubcodePaperJam) ok = d->ReadADFSensor(Get32(gi->dwErrorJamSensor), &v);
    else if (subcode == kSubcodeMultiFeed) ok = d->ReadADFSensor(Get32(gi->dwErrorMultiFeedSensor), &v);
    if (ok && subcode == kSubcodeCoverOpen && v == 1) {
        // A page the opened cover stopped left its sheet over the sensor
        // that recorded the jam: with the cover closed again and the sheet
        // still there, the jam is what the scanner has, not a ready path
        // whose next scan would read that sheet's remains as a page.
        JAM_STATE jam{};
        if ((ok = d->ControlLED(&jam)) && jam.dwFlag == 1) {
            Set32(gi->dwErrorJamSensor, jam.dwSensorSelect);
            Set32(gi->dwLEDThreadErrorCode, kSubcodePaperJam);
            ok = d->ReadADFSensor(jam.dwSensorSelect, &v);
            if (ok && !PaperLeftInPathCleared(slot, v, &ok)) v = 0;
        }
    }
    if (ok && subcode == kSubcodePaperJam && !PaperLeftInPathCleared(slot, v, &ok)) v = 0;
    *pbReadOk = ok;
    if (!ok || v != 1) return FALSE;
    DWORD ignored = 0, rotary = 0;
    d->ReadButton(&ignored, 0, 0, &rotary);
    d->ReadButton(&ignored, 1, 0, &rotary);
    *pbReadOk = d->BlinkLED(0, 0);
    Set32(gi->dwScannerStatus, kReady);
    Set32(gi->dwLEDThreadErrorCode, 0);
    return TRUE;
}

BOOL StartDeviceThreads(DEVICE_SLOT* slot) {
    std::unique_ptr<Thread> thread = MakeOwned<Thread>();
    if (!thread || !thread->CreateThread(LEDThread, slot)) return FALSE;
    StoreCreatorPointer(&slot->pGlobalInformation->pLEDThread, thread.get());
    slot->pLEDThread = std::move(thread);
    DWORD id = 0;
    HANDLE h = CreateThread(nullptr, 0, PowerWindowThread, slot->pGlobalInformation, 0, &id);
    if (!h) return FALSE;  // the status thread runs on; delete still stops it
    slot->hPowerWindowThread.reset(h);
    slot->dwPowerWindowThreadId = id;
    StoreCreatorPointer(&slot->pGlobalInformation->hPowerWindowThread, h);
    Set32(slot->pGlobalInformation->dwPowerWindowThreadId, id);
    return TRUE;
}

void StopDeviceThreads(DEVICE_SLOT* slot) {
    GLOBAL_INFORMATION* gi = slot->pGlobalInformation;
    Set32(gi->bCancel_LEDThread, 1);
    WakeStatusThreads();
    if (slot->pLEDThread) {
        slot->pLEDThread->Join();
        slot->pLEDThread.reset();
    }
    StoreCreatorPointer(&gi->pLEDThread, nullptr);
    if (slot->hPowerWindowThread) {
        for (int i = 0; i < 10; ++i) {
            PostThreadMessageW(slot->dwPowerWindowThreadId, 1025, 0, 0);
            if (WaitForSingleObject(slot->hPowerWindowThread.get(), 1000) == WAIT_OBJECT_0) break;
            Sleep(100);
        }
        slot->hPowerWindowThread.reset();
    }
    StoreCreatorPointer(&gi->hPowerWindowThread, nullptr);
}

}  // namespace engine_export
