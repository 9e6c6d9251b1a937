// The frame every export of PX4820 runs through: the per-process device
// table behind HMEKDEVICE, the API gate that serialises calls on one device
// across threads and processes, and the process-wide state of the plain
// twins and of device creation.
#pragma once
#include "PX4820.h"
#include "debuglog.h"
#include "mkapi_driver.h"
#include "oswrap.h"
#include "shared_records.h"
#include "thread_error.h"

#include <platform/windows.h>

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

struct API_LOCK_HOLDER {
    volatile LONG lLockProcessId;
    volatile LONG lJobProcessId;
};
#define API_LOCK_HOLDER_SUFFIX "_HOLDER"

struct DEVICE_SLOT {
    DWORD dwInUse;
    MKAPI_Driver* pMKAPI_Driver;
    SharedMemory* pGlobalInformationMemory;
    Event* pGlobalInformationLock;
    Event* pApiLock;
    GLOBAL_INFORMATION* pGlobalInformation;
    DWORD dwCalibrationJobSum;
    DWORD dwCalibrationCount;
    DWORD bReady;
    DWORD bFlowControl_StartScanJob;
    DWORD bFlowControl_StartScan;
    DWORD bOwnScanJob;
    DWORD bOwnCalibration;
    DWORD bCreator;
    DWORD bPhotoshopHost;
    DEVICE_IDENTITY Identity;
    // The creator's own references to the device's threads; the copies in
    // the shared block are never read back, since any process may write it.
    Thread* pLEDThread;
    HANDLE hPowerWindowThread;
    DWORD dwPowerWindowThreadId;
    // Who holds the API lock and who owns a running job or calibration,
    // shared by every process of the device, so that a process that died
    // holding either does not lock the device for ever.
    SharedMemory* pHolderMemory;
    API_LOCK_HOLDER* pHolder;
};

namespace engine_export {

// The shared block's unlocked flags (see shared_records.h).
using ::LoadShared32;
using ::StoreShared32;

extern DEVICE_SLOT g_DeviceTable[DEVICE_TABLE_SIZE];
extern HMEKDEVICE g_hDefaultDevice;
extern DWORD g_bDriverCreatedDevice;
extern BYTE g_byLastShortErrorCode;
extern DWORD g_dwLastLongErrorCode;
extern DWORD g_dwLoadTick;

// The slot a handle names, or nullptr for NULL, foreign or released handles.
DEVICE_SLOT* SlotOf(HMEKDEVICE hDevice);
// Copies a finished slot image into the first free entry; nullptr when full.
DEVICE_SLOT* InsertSlot(const DEVICE_SLOT& image);

BOOL ApiGate(DEVICE_SLOT* pSlot, DWORD dwTimeout, DWORD dwFlags);
BOOL TakeApiLock(DEVICE_SLOT* pSlot, DWORD dwTimeout);
void ReleaseApiLock(DEVICE_SLOT* pSlot);
BOOL WaitWorking(DEVICE_SLOT* pSlot, DWORD dwTimeout, DWORD dwWorkingStatus, DWORD* pbExit);
BOOL IsDeviceAlive(HMEKDEVICE hDevice, BOOL* pbAlive);
BOOL RefreshDefaultDevice();
void UpdateAccessTime(DEVICE_SLOT* pSlot);
// Maps the holder record of a device; create is for the creator.
BOOL AttachHolder(DEVICE_SLOT* pSlot, const char* pszApiLockName, BOOL bCreate);
void DetachHolder(DEVICE_SLOT* pSlot);
// Marks this process as the owner of the device's job or calibration.
void SetJobOwner(DEVICE_SLOT* pSlot, BOOL bOwner);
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

}  // namespace engine_export
