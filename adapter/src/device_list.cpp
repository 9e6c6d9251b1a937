#include "device_list.h"
#include "cs_guard.h"

#include "api_log.h"

#include <shared/diagsink.h>

#include <list>

namespace {
struct DeviceEntry {
    std::unique_ptr<CScannerLLD> device;
    bool busy = false;
};

struct DeviceList {
    DeviceList() {
        InitializeCriticalSection(&lock);
        InitializeCriticalSection(&diagnosticsLock);
    }
    ~DeviceList() {
        entries.clear();
        DeleteCriticalSection(&diagnosticsLock);
        DeleteCriticalSection(&lock);
    }
    CRITICAL_SECTION lock;
    std::list<DeviceEntry> entries;
    int opensInProgress = 0;
    // A reference of the library on itself while the listener may run with
    // no device open: the listener's code must stay loaded, and no unload
    // can stop it (its end would wait on the loader the unload holds).
    HMODULE pinned = nullptr;
    // Serialises the listener's start and stop.
    CRITICAL_SECTION diagnosticsLock;
};

// Made on first use; the library's unload closes the devices and ends it
// before the binding they use goes (ShutdownDeviceList).
DeviceList*& ListSlot() {
    static DeviceList* list = new DeviceList;
    return list;
}
DeviceList& List() { return *ListSlot(); }

// Stops the listener when no device is open and none is being opened,
// decided under the list lock so a concurrent open keeps it.
void StopDiagnosticsWhenIdle() {
    DeviceList& list = List();
    CriticalSectionGuard diagnostics(list.diagnosticsLock);
    bool idle;
    {
        CriticalSectionGuard guard(list.lock);
        idle = list.entries.empty() && list.opensInProgress == 0;
    }
    if (idle) StopDiagnostics();
}
}  // namespace

void BeginOpen() {
    DeviceList& list = List();
    {
        CriticalSectionGuard guard(list.lock);
        ++list.opensInProgress;
    }
    CriticalSectionGuard diagnostics(list.diagnosticsLock);
    StartDiagnostics(L"Lumeran", L"PX4820");
}

// A failed open leaves the listener running: only the close of the last
// open device stops it.
void EndOpen() {
    DeviceList& list = List();
    HMODULE release = nullptr;
    {
        CriticalSectionGuard guard(list.lock);
        --list.opensInProgress;
        if (!list.entries.empty()) {
            // A close will stop the listener now; the caller's own
            // reference keeps the library while it is in this call.
            release = list.pinned;
            list.pinned = nullptr;
        } else if (!list.pinned && list.opensInProgress == 0) {
            GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS, reinterpret_cast<LPCWSTR>(&ListSlot),
                               &list.pinned);
        }
    }
    if (release) FreeLibrary(release);
}

static DWORD LockScannerClassBody(void* pvDevHandle, CScannerLLD** device);

DWORD LockScannerClass(void* pvDevHandle, CScannerLLD** device) {
    DWORD result = LockScannerClassBody(pvDevHandle, device);
    CFuncTraceHolder trace;
    trace.Reset(NewApiTrace(L"LockScannerClass"));
    if (trace) {
        trace->LogParams(L"pvDevHandle = 0x%X, pLLD = 0x%X", unsigned(uintptr_t(pvDevHandle)),
                         unsigned(uintptr_t(*device)));
        trace->SetReturnDword(&result);
    }
    return result;
}

static DWORD LockScannerClassBody(void* pvDevHandle, CScannerLLD** device) {
    *device = nullptr;
    if (!pvDevHandle) {
        ApiLog(LEC_ERROR, L"LockScannerClass failed because pvDevHandle or  g_lst_Devices is empty= NULL");
        return LLD_ERR_INVALID_HANDLE;
    }
    DeviceList& list = List();
    CriticalSectionGuard guard(list.lock);
    for (DeviceEntry& entry : list.entries) {
        if (entry.device.get() != pvDevHandle) continue;
        if (entry.busy) {
            ApiLog(LEC_ERROR, L"LockScannerClass failed because device is used by other program");
            return LLD_ERR_IN_USE;
        }
        entry.busy = true;
        *device = entry.device.get();
        return LLD_ERR_NONE;
    }
    return LLD_ERR_INVALID_HANDLE;
}

DWORD UnlockScannerClass(CScannerLLD* device) {
    DWORD result = LLD_ERR_INVALID_HANDLE;
    CFuncTraceHolder trace;
    trace.Reset(NewApiTrace(L"UnlockScannerClass"));
    if (trace) trace->SetReturnDword(&result, L"pLLD = 0x%X", unsigned(uintptr_t(device)));
    DeviceList& list = List();
    CriticalSectionGuard guard(list.lock);
    for (DeviceEntry& entry : list.entries) {
        if (entry.device.get() == device) {
            entry.busy = false;
            return result = LLD_ERR_NONE;
        }
    }
    ApiLog(LEC_ERROR, L"UnlockScannerClass failed because pLLD is not in the g_lst_Devices");
    return result;
}

void AppendDevice(std::unique_ptr<CScannerLLD> device) {
    DeviceList& list = List();
    CriticalSectionGuard guard(list.lock);
    list.entries.push_back(DeviceEntry{std::move(device), false});
}

DWORD CloseDevice(CScannerLLD* device) {
    DeviceList& list = List();
    {
        CriticalSectionGuard guard(list.lock);
        auto it = list.entries.begin();
        while (it != list.entries.end() && it->device.get() != device) ++it;
        if (it == list.entries.end()) return LLD_ERR_INVALID_HANDLE;
        it->device->CloseScanner();
        list.entries.erase(it);
    }
    StopDiagnosticsWhenIdle();
    return LLD_ERR_NONE;
}

void CloseAllDevices() {
    DeviceList& list = List();
    CriticalSectionGuard guard(list.lock);
    for (DeviceEntry& entry : list.entries) entry.device->CloseScanner();
    list.entries.clear();
}

void ShutdownDeviceList() {
    delete ListSlot();
    ListSlot() = nullptr;
}
