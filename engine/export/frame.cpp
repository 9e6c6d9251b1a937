// Library entry point, device table, the API gate with its waiting for
// another handle's job, error capture for the plain twins, and the status
// exports.
#include "PX4820.h"
#include "export_frame.h"

#include <cstdlib>
#include <cstring>

namespace engine_export {

namespace {
Immortal<DEVICE_TABLE> g_DeviceTable;
}  // namespace

DEVICE_TABLE& DeviceTable() { return *g_DeviceTable; }
HMEKDEVICE g_hDefaultDevice = nullptr;
DWORD g_bDriverCreatedDevice = 0;
BYTE g_byLastShortErrorCode = 0;
DWORD g_dwLastLongErrorCode = 0;
DWORD g_dwLoadTick = 0;

DEVICE_SLOT* SlotOf(HMEKDEVICE hDevice) {
    if (!hDevice) return nullptr;
    // A handle is only ever the address of one of this process's slots;
    // anything else (stale, foreign, forged) is no device.
    const uintptr_t p = reinterpret_cast<uintptr_t>(hDevice);
    const uintptr_t first = reinterpret_cast<uintptr_t>(DeviceTable().data());
    const uintptr_t end = reinterpret_cast<uintptr_t>(DeviceTable().data() + DEVICE_TABLE_SIZE);
    if (p < first || p >= end || (p - first) % sizeof(DEVICE_SLOT) != 0) return nullptr;
    DEVICE_SLOT* slot = static_cast<DEVICE_SLOT*>(hDevice);
    return slot->dwInUse ? slot : nullptr;
}

DEVICE_SLOT* InsertSlot(DEVICE_SLOT& image) {
    for (DEVICE_SLOT& slot : DeviceTable()) {
        if (slot.dwInUse) continue;
        slot = std::move(image);
        slot.dwInUse = 1;
        return &slot;
    }
    return nullptr;
}

void UpdateAccessTime(DEVICE_SLOT* pSlot) { GI2_UpdateLastAccessTime(pSlot->pGlobalInformation); }

static BOOL ProcessAlive(LONG lProcessId) {
    UniqueHandle h(OpenProcess(SYNCHRONIZE, FALSE, DWORD(lProcessId)));
    if (!h) return GetLastError() == ERROR_ACCESS_DENIED;
    return WaitForSingleObject(h.get(), 0) == WAIT_TIMEOUT;
}

BOOL AttachHolder(DEVICE_SLOT* pSlot, const char* pszApiLockName, BOOL bCreate) {
    char name[OBJECT_NAME_LENGTH];
    if (!FormatBounded(name, sizeof name, "%s%s", pszApiLockName, API_LOCK_HOLDER_SUFFIX)) return FALSE;
    std::unique_ptr<SharedMemory> memory = MakeOwned<SharedMemory>();
    if (!memory) return FALSE;
    void* view = nullptr;
    BOOL ok = bCreate ? memory->Create(name, sizeof(API_LOCK_HOLDER)) : memory->Open(name);
    if (!ok || !memory->Attach(&view)) return FALSE;
    if (bCreate) memset(view, 0, sizeof(API_LOCK_HOLDER));
    pSlot->pHolderMemory = std::move(memory);
    pSlot->pHolder = static_cast<API_LOCK_HOLDER*>(view);
    return TRUE;
}

void SetJobOwner(DEVICE_SLOT* pSlot, BOOL bOwner) {
    if (pSlot->pHolder) InterlockedExchange(&pSlot->pHolder->lJobProcessId, bOwner ? LONG(GetCurrentProcessId()) : 0);
}

// Waits in slices so that a lock left by a process that died holding it is
// recovered (once, by whichever waiter sees it first) instead of failing
// every caller for ever.
BOOL TakeApiLock(DEVICE_SLOT* pSlot, DWORD dwTimeout) {
    API_LOCK_HOLDER* holder = pSlot->pHolder;
    const LONG self = LONG(GetCurrentProcessId());
    DWORD waited = 0;
    for (;;) {
        const DWORD slice = holder ? (dwTimeout - waited < 250 ? dwTimeout - waited : 250) : dwTimeout;
        if (pSlot->pApiLock->_SeizeControl(slice)) {
            if (holder) InterlockedExchange(&holder->lLockProcessId, self);
            return TRUE;
        }
        waited += slice;
        if (holder) {
            const LONG pid = __atomic_load_n(&holder->lLockProcessId, __ATOMIC_ACQUIRE);
            if (pid && pid != self && !ProcessAlive(pid) &&
                InterlockedCompareExchange(&holder->lLockProcessId, 0, pid) == pid) {
                DebugClass::LogToFile("API lock of dead process %d recovered\n", int(pid));
                pSlot->pApiLock->_ReleaseControl();
                continue;
            }
        }
        if (waited >= dwTimeout) return FALSE;
    }
}

void ReleaseApiLock(DEVICE_SLOT* pSlot) {
    if (pSlot->pHolder) InterlockedExchange(&pSlot->pHolder->lLockProcessId, 0);
    pSlot->pApiLock->_ReleaseControl();
}

static DWORD ReadStatus(const DEVICE_SLOT* pSlot) {
    uint32_t status = 0;
    memcpy(&status, &pSlot->pGlobalInformation->dwScannerStatus, sizeof status);
    return status;
}

// A page that left its sheet over the paper sensor (one that failed, or
// whose process died): the scanner reports the jam from here on, as the
// status thread does at its next look, so that no call before that look
// feeds over the sheet.
static void ReportPaperLeftInPath(DEVICE_SLOT* pSlot) {
    GLOBAL_INFORMATION* gi = pSlot->pGlobalInformation;
    if (LoadShared32(&gi->bJamDetected) != 1) return;
    StoreShared32(&gi->dwErrorJamSensor, LoadShared32(&gi->dwJamSensorSelect));
    StoreShared32(&gi->bJamDetected, 0);
    StoreShared32(&gi->dwLEDThreadErrorCode, kSubcodePaperJam);
    StoreShared32(&gi->dwScannerStatus, kLEDThreadError);
}

BOOL WaitWorking(DEVICE_SLOT* pSlot, DWORD dwTimeout, DWORD dwWorkingStatus, DWORD* pbExit) {
    DebugClass::LogToFile("=>WaitWorking,dwWorkingScannerStatus=%d\n", int(dwWorkingStatus));
    *pbExit = 0;
    for (int round = 0; round < 60; ++round) {
        if (!TakeApiLock(pSlot, dwTimeout)) {
            SetThreadError(ErrPair::kDeviceBusy);
            return FALSE;
        }
        const DWORD status = ReadStatus(pSlot);
        if (pSlot->pHolder) InterlockedExchange(&pSlot->pHolder->lLockProcessId, 0);
        if (!pSlot->pApiLock->_ReleaseControl()) {
            SetThreadError(ErrPair::kSystemCall);
            return FALSE;
        }
        if (status != dwWorkingStatus) {
            *pbExit = 1;
            break;
        }
        Sleep(1000);
    }
    DebugClass::LogToFile("<=WaitWorking,exit_work=%d\n", int(*pbExit));
    return TRUE;
}

BOOL ApiGate(DEVICE_SLOT* pSlot, DWORD dwTimeout, DWORD dwFlags) {
    if (!pSlot || !pSlot->pApiLock || !pSlot->pGlobalInformation) {
        SetThreadError(ErrPair::kNoDevice);
        return FALSE;
    }
    if (!TakeApiLock(pSlot, dwTimeout)) {
        SetThreadError(ErrPair::kDeviceBusy);
        return FALSE;
    }
    if (!(dwFlags & (kGateCreateOpen | kGateCloseDelete))) RestartIfDue(pSlot);
    if (dwFlags & kGateLockOnly) return TRUE;
    BOOL checkGone = TRUE, checkError = TRUE, mayWait = FALSE;
    if (dwFlags & kGateCreateOpen) {
        if (pSlot->bCreator) checkGone = checkError = FALSE;
        else checkError = FALSE;
    }
    if ((dwFlags & kGateInitializeScanner) && pSlot->bCreator) checkError = FALSE;
    if (dwFlags & kGateCloseDelete) {
        if (!pSlot->bCreator) return TRUE;
        checkError = FALSE;
        mayWait = TRUE;
    }
    DWORD status = ReadStatus(pSlot);
    if (checkGone && status == kDeviceDeleted) {
        SetThreadError(ErrPair::kNoDevice);
        ReleaseApiLock(pSlot);
        return FALSE;
    }
    // The status thread looks at the scanner a few times a second; a call
    // that comes before its next look after a page stopped on a sheet must
    // not feed over it, and one after the user closed the cover or took the
    // jammed sheet out must not be refused on the stale state.
    if (checkError && status == kReady) {
        ReportPaperLeftInPath(pSlot);
        status = ReadStatus(pSlot);
    }
    BOOL readOk = TRUE;
    if (checkError && status == kLEDThreadError && LeaveErrorStateIfCleared(pSlot, &readOk)) status = kReady;
    if (checkError && status == kLEDThreadError) {
        uint32_t subcode = 0;
        memcpy(&subcode, &pSlot->pGlobalInformation->dwLEDThreadErrorCode, sizeof subcode);
        switch (subcode) {
        case kSubcodeCoverOpen: SetThreadError(ErrPair::kCoverOpen); break;
        case kSubcodePaperJam: SetThreadError(ErrPair::kPaperJam); break;
        case kSubcodeControllerMemory: SetThreadError(ErrPair::kControllerMemory); break;
        case kSubcodeNonVolatileMemory: SetThreadError(ErrPair::kMemoryTest); break;
        // A double feed the status thread is waiting to see cleared: the
        // scan engine's own pair for it.
        default: SetThreadError(ErrPair::kMultiFeedContinue); break;
        }
        ReleaseApiLock(pSlot);
        return FALSE;
    }
    const struct {
        DWORD status;
        DWORD own;
    } busy[2] = {{kScanning, pSlot->bOwnScanJob}, {kCalibrationing, pSlot->bOwnCalibration}};
    for (const auto& b : busy) {
        status = ReadStatus(pSlot);
        if (status != b.status || b.own) continue;
        // A job whose process has gone will never end on its own.
        if (pSlot->pHolder) {
            const LONG owner = __atomic_load_n(&pSlot->pHolder->lJobProcessId, __ATOMIC_ACQUIRE);
            if (owner && !ProcessAlive(owner)) {
                // Its page is over too, and the controller must not scan on:
                // a feed it is later asked for would carry the next sheet
                // through unread. A create or open has no device object to
                // stop it with yet and takes the job over once it has.
                if (b.status == kScanning && !pSlot->pMKAPI_Driver) {
                    pSlot->lAbandonedJobOwner = owner;
                    continue;
                }
                if (InterlockedCompareExchange(&pSlot->pHolder->lJobProcessId, 0, owner) == owner) {
                    const uint32_t ready = kReady;
                    memcpy(&pSlot->pGlobalInformation->dwScannerStatus, &ready, 4);
                    if (b.status == kScanning && !pSlot->pMKAPI_Driver->EndAbandonedPage())
                        DebugClass::LogToFile("ending the page of dead process %d failed\n", int(owner));
                    if (b.status == kScanning) ReportPaperLeftInPath(pSlot);
                    continue;
                }
            }
        }
        if (!mayWait) {
            SetThreadError(ErrPair::kDeviceBusy);
            ReleaseApiLock(pSlot);
            return FALSE;
        }
        if (pSlot->pHolder) InterlockedExchange(&pSlot->pHolder->lLockProcessId, 0);
        if (!pSlot->pApiLock->_ReleaseControl()) {
            SetThreadError(ErrPair::kSystemCall);
            return FALSE;
        }
        DWORD exited = 0;
        if (!WaitWorking(pSlot, dwTimeout, b.status, &exited)) return FALSE;
        if (!exited) {
            SetThreadError(ErrPair::kDeviceBusy);
            return FALSE;
        }
        if (!TakeApiLock(pSlot, dwTimeout)) {
            SetThreadError(ErrPair::kDeviceBusy);
            return FALSE;
        }
    }
    return TRUE;
}

void EndAbandonedJobFoundAtGate(DEVICE_SLOT* pSlot) {
    const LONG owner = pSlot->lAbandonedJobOwner;
    pSlot->lAbandonedJobOwner = 0;
    if (!owner || !pSlot->pHolder || !pSlot->pMKAPI_Driver) return;
    if (InterlockedCompareExchange(&pSlot->pHolder->lJobProcessId, 0, owner) != owner) return;
    if (ReadStatus(pSlot) != kScanning) return;
    const uint32_t ready = kReady;
    memcpy(&pSlot->pGlobalInformation->dwScannerStatus, &ready, 4);
    if (!pSlot->pMKAPI_Driver->EndAbandonedPage())
        DebugClass::LogToFile("ending the page of dead process %d failed\n", int(owner));
    ReportPaperLeftInPath(pSlot);
}

BOOL IsDeviceAlive(HMEKDEVICE hDevice, BOOL* pbAlive) {
    DEVICE_SLOT* slot = SlotOf(hDevice);
    if (!slot || !slot->pApiLock) {
        SetThreadError(ErrPair::kNoDevice);
        return FALSE;
    }
    if (!TakeApiLock(slot, API_LOCK_TIMEOUT_MS)) {
        SetThreadError(ErrPair::kDeviceBusy);
        return FALSE;
    }
    *pbAlive = ReadStatus(slot) != 0;
    ReleaseApiLock(slot);
    return TRUE;
}

void CopyThreadErrorToProcess() {
    BYTE s = 0;
    DWORD l = 0;
    GetThreadError(&s, &l);
    g_byLastShortErrorCode = s;
    g_dwLastLongErrorCode = l;
    DebugClass::LogToFile("*ErrorCode=%u\n", unsigned(s));
    DebugClass::LogToFile("*ErrorCode=%u\n", unsigned(l));
}

void SetProcessError(ErrPair::Pair pair) {
    g_byLastShortErrorCode = pair.byShort;
    g_dwLastLongErrorCode = pair.dwLong;
}

BOOL OpenFirstListedDevice(HMEKDEVICE* phDevice) {
    char* list = nullptr;
    DWORD count = 0;
    if (!GetDeviceList(&list, &count, 0) || count == 0) {
        DestroyDeviceList(list);
        return FALSE;
    }
    if (*phDevice) CloseMekDevice(*phDevice);
    *phDevice = OpenMekDevice(list);
    DestroyDeviceList(list);
    return *phDevice != nullptr;
}

BOOL RefreshDefaultDevice() {
    BOOL alive = FALSE;
    if (!IsDeviceAlive(g_hDefaultDevice, &alive)) {
        CopyThreadErrorToProcess();
        return FALSE;
    }
    if (alive || g_bDriverCreatedDevice) return TRUE;
    // The creator deleted the device: the plain twins move on to whichever
    // device is registered now.
    if (!OpenFirstListedDevice(&g_hDefaultDevice)) {
        SetProcessError(ErrPair::kNoDevice);
        return FALSE;
    }
    return TRUE;
}

}  // namespace engine_export

using namespace engine_export;

void DEVICE_SLOT::Release() {
    pMKAPI_Driver.reset();
    pApiLock.reset();
    pGlobalInformation = nullptr;
    pGlobalInformationMemory.reset();
    pHolder = nullptr;
    pHolderMemory.reset();
    pGlobalInformationLock.reset();
    pLEDThread.reset();
    hPowerWindowThread.reset();
}

ApiLockHold::~ApiLockHold() {
    if (m_pSlot) ReleaseApiLock(m_pSlot);
}


static BOOL WINAPI EngineDllMain(HINSTANCE hInstance, DWORD dwReason, LPVOID lpvReserved) {
    switch (dwReason) {
    case DLL_PROCESS_ATTACH: {
        SetModuleHandle(hInstance);
        g_dwLoadTick = GetTickCount();
        if (!ThreadErrorProcessAttach()) return FALSE;
        DWORD level = 0;
        ReadDebugLevel(&level);
        InitDebugSettings(LLD_LOG_FILE_NAME, level);
        DebugClass::LogToFile("DLL_PROCESS_ATTACH\n");
        return TRUE;
    }
    // The handle stored at process attach stays valid for every thread;
    // storing it again from each new thread would only race with readers.
    case DLL_THREAD_ATTACH: return TRUE;
    case DLL_THREAD_DETACH: ThreadErrorThreadDetach(); return TRUE;
    case DLL_PROCESS_DETACH:
        SetModuleHandle(nullptr);
        DebugClass::LogToFile("DLL_PROCESS_DETACH\n");
        // When the process is ending, its threads' storage may already be
        // gone; the system reclaims the records, so they are left alone.
        if (lpvReserved) return TRUE;
        ThreadErrorThreadDetach();
        ThreadErrorProcessDetach();
        return TRUE;
    }
    return TRUE;
}
PLATFORM_DLL_ENTRY(EngineDllMain)

DLLAPI BOOL WINAPI ExtGetScannerStatus(LPBYTE, LPBYTE, LPBYTE, LPBYTE ErrorCode) {
    BYTE s = 0;
    DWORD l = 0;
    GetThreadError(&s, &l);
    if (ErrorCode) *ErrorCode = s;
    DebugClass::LogToFile("*ErrorCode=%u\n", unsigned(s));
    return TRUE;
}

DLLAPI BOOL WINAPI ExtGetScannerStatusEx(LPBYTE, LPBYTE, LPBYTE, DWORD* ErrorCode) {
    BYTE s = 0;
    DWORD l = 0;
    GetThreadError(&s, &l);
    if (ErrorCode) *ErrorCode = l;
    DebugClass::LogToFile("*ErrorCode=%u\n", unsigned(l));
    return TRUE;
}

DLLAPI BOOL WINAPI GetScannerStatus(LPBYTE, LPBYTE, LPBYTE, LPBYTE ErrorCode) {
    if (ErrorCode) *ErrorCode = g_byLastShortErrorCode;
    return TRUE;
}

DLLAPI BOOL WINAPI GetScannerStatusEx(LPBYTE, LPBYTE, LPBYTE, DWORD* ErrorCode) {
    if (ErrorCode) *ErrorCode = g_dwLastLongErrorCode;
    return TRUE;
}
