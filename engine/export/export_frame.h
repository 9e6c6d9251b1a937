// The frame every export of PX4820 runs through: the per-process device
// table behind HMEKDEVICE, the API gate that serialises calls on one device
// across threads and processes, and the process-wide state of the plain
// twins and of device creation.
#pragma once
#include "PX4820.h"
#include "debuglog.h"
#include "mkapi_driver.h"
#include "oswrap.h"
#include "PX4820_shared.h"
#include "thread_error.h"

#include <platform/windows.h>

#include <array>
#include <memory>

#define DLLAPI extern "C" __attribute__((visibility("default")))

#define DEVICE_TABLE_SIZE 512
#define API_LOCK_TIMEOUT_MS 15000

// Gate flags.
enum : DWORD {
    kGateOrdinary = 1,
    kGateCreateOpen = 2,
    kGateCloseDelete = 4,
    kGateLockOnly = 8,
    kGateInitializeScanner = 0x10,
};


// Built whole in a local image and moved into the table; an image that
// does not make it into the table releases what it holds on the way out.
struct DEVICE_SLOT {
    DEVICE_SLOT() = default;
    DEVICE_SLOT(DEVICE_SLOT&&) = default;
    DEVICE_SLOT& operator=(DEVICE_SLOT&&) = default;
    ~DEVICE_SLOT() { Release(); }
    // Ends everything the slot owns: the device object first, since it
    // works on the block and under the locks.
    void Release();

    DWORD dwInUse = 0;
    std::unique_ptr<MKAPI_Driver> pMKAPI_Driver;
    std::unique_ptr<SharedMemory> pGlobalInformationMemory;
    std::unique_ptr<Event> pGlobalInformationLock;
    std::unique_ptr<Event> pApiLock;
    GLOBAL_INFORMATION* pGlobalInformation = nullptr;  // view of pGlobalInformationMemory
    DWORD dwCalibrationJobSum = 0;
    DWORD dwCalibrationCount = 0;
    DWORD bReady = 0;
    DWORD bFlowControl_StartScanJob = 0;
    DWORD bFlowControl_StartScan = 0;
    DWORD bOwnScanJob = 0;
    // A scan job whose process died, found by the gate of a create or open
    // before the slot had a device object to stop its page with: taken over
    // once it has one, inside the same hold of the API lock.
    LONG lAbandonedJobOwner = 0;
    DWORD bOwnCalibration = 0;
    DWORD bCreator = 0;
    DWORD bPhotoshopHost = 0;
    DEVICE_IDENTITY Identity{};
    // The creator's own references to the device's threads; the copies in
    // the shared block are never read back, since any process may write it.
    std::unique_ptr<Thread> pLEDThread;
    UniqueHandle hPowerWindowThread;
    DWORD dwPowerWindowThreadId = 0;
    // Who holds the API lock and who owns a running job or calibration,
    // shared by every process of the device, so that a process that died
    // holding either does not lock the device for ever.
    std::unique_ptr<SharedMemory> pHolderMemory;
    API_LOCK_HOLDER* pHolder = nullptr;  // view of pHolderMemory
};

// Releases the API lock a create, open, close or delete took through the
// gate when the call leaves before handing the lock on.
class ApiLockHold {
public:
    explicit ApiLockHold(DEVICE_SLOT* pSlot) : m_pSlot(pSlot) {}
    ~ApiLockHold();
    ApiLockHold(const ApiLockHold&) = delete;
    ApiLockHold& operator=(const ApiLockHold&) = delete;
    void Commit() { m_pSlot = nullptr; }

private:
    DEVICE_SLOT* m_pSlot;
};

namespace engine_export {

// The shared block's unlocked flags (see shared_records.h).
using ::LoadShared32;
using ::StoreShared32;

using DEVICE_TABLE = std::array<DEVICE_SLOT, DEVICE_TABLE_SIZE>;
DEVICE_TABLE& DeviceTable();
extern HMEKDEVICE g_hDefaultDevice;
extern DWORD g_bDriverCreatedDevice;
extern BYTE g_byLastShortErrorCode;
extern DWORD g_dwLastLongErrorCode;
extern DWORD g_dwLoadTick;

// The slot a handle names, or nullptr for NULL, foreign or released handles.
DEVICE_SLOT* SlotOf(HMEKDEVICE hDevice);
// Moves a finished slot image into the first free entry; nullptr (and the
// image untouched) when the table is full.
DEVICE_SLOT* InsertSlot(DEVICE_SLOT& image);

BOOL ApiGate(DEVICE_SLOT* pSlot, DWORD dwTimeout, DWORD dwFlags);
BOOL TakeApiLock(DEVICE_SLOT* pSlot, DWORD dwTimeout);
void ReleaseApiLock(DEVICE_SLOT* pSlot);
BOOL WaitWorking(DEVICE_SLOT* pSlot, DWORD dwTimeout, DWORD dwWorkingStatus, DWORD* pbExit);
BOOL IsDeviceAlive(HMEKDEVICE hDevice, BOOL* pbAlive);
BOOL RefreshDefaultDevice();
void UpdateAccessTime(DEVICE_SLOT* pSlot);
// Maps the holder record of a device; create is for the creator.
BOOL AttachHolder(DEVICE_SLOT* pSlot, const char* pszApiLockName, BOOL bCreate);
// Marks this process as the owner of the device's job or calibration.
void SetJobOwner(DEVICE_SLOT* pSlot, BOOL bOwner);
// With the API lock held and a device object in the slot: ends the scan job
// the gate of its create or open found abandoned by a dead process.
void EndAbandonedJobFoundAtGate(DEVICE_SLOT* pSlot);
// Stores the thread's pair as the plain twins' process-wide pair.
void CopyThreadErrorToProcess();
void SetProcessError(ErrPair::Pair pair);
// Opens the first device of the device list in place of *phDevice (the
// default device of a process that did not create one). With no device
// listed *phDevice stays as it is; otherwise it is closed and replaced by
// the new handle, NULL when the open failed.
BOOL OpenFirstListedDevice(HMEKDEVICE* phDevice);

// The device's status thread and power-notification window (creator only).
BOOL StartDeviceThreads(DEVICE_SLOT* pSlot);
void StopDeviceThreads(DEVICE_SLOT* pSlot);
// Ends the pause between status rounds of every status thread of this
// process at once; called after setting a flag that ends the pause
// (bSuspend, bCancel_LEDThread), which only this process's threads set.
void WakeStatusThreads();
// With the API lock held and the device in the status thread's error state:
// when what put it there is gone (the cover closed again, the sensor that saw
// the jam or the double feed clear of paper), the device returns to kReady
// with its LED steady and the presses made meanwhile dropped; TRUE then.
// FALSE when the condition stays or the scanner cannot be read (*pbReadOk).
BOOL LeaveErrorStateIfCleared(DEVICE_SLOT* pSlot, BOOL* pbReadOk);
// With the API lock held: once the system is back from a suspend that
// reset the controller (or while a resume waits to be handled), the
// controller's start-up runs again, unless a job or calibration is open.
void RestartIfDue(DEVICE_SLOT* pSlot);

}  // namespace engine_export
