// Device management exports: registering a scanner system-wide (create and
// delete, in the creator process), handles on it for any process (open and
// close), the device list, and the default device of the plain twins.
#include "PX4820.h"
#include "export_frame.h"

#include <cctype>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>

using namespace engine_export;

namespace {

DWORD g_dwCreatedDeviceCount = 0;
DWORD g_dwDeviceSerialCounter = 0;
// Kept from the first create to the last delete: they keep the name table
// and the init/terminate semaphore in existence.
SharedMemory* g_pNameTableMemory = nullptr;
Event* g_pInitTerminateKeeper = nullptr;

void Log(const char* text) { DebugClass::LogToFile("%s\n", text); }

std::string NameTableName() {
    char name[OBJECT_NAME_LENGTH];
    BuildNameTableName(name);
    return name;
}

SharedMemory* g_pInitHolderKeeper = nullptr;

std::string InitHolderName() {
    char name[OBJECT_NAME_LENGTH];
    BuildInitTerminateName(name);
    return std::string(name) + API_LOCK_HOLDER_SUFFIX;
}

BOOL ProcessGone(LONG pid) {
    HANDLE h = OpenProcess(SYNCHRONIZE, FALSE, DWORD(pid));
    if (!h) return GetLastError() != ERROR_ACCESS_DENIED;
    const BOOL gone = WaitForSingleObject(h, 0) == WAIT_OBJECT_0;
    CloseHandle(h);
    return gone;
}

// The init/terminate semaphore as one call holds it, with the record of
// which process holds it: a process that dies inside create, open, close,
// delete or list must not block those calls everywhere for ever.
struct InitLock {
    Event event;
    SharedMemory holderMemory;
    API_LOCK_HOLDER* holder = nullptr;
};

InitLock* TakeInitTerminateLock() {
    char name[OBJECT_NAME_LENGTH];
    BuildInitTerminateName(name);
    InitLock* lock = new (std::nothrow) InitLock();
    if (!lock) return nullptr;
    if (!lock->event.Open(name)) {
        delete lock;
        return nullptr;
    }
    void* view = nullptr;
    if (lock->holderMemory.Open(InitHolderName().c_str()) && lock->holderMemory.Attach(&view))
        lock->holder = static_cast<API_LOCK_HOLDER*>(view);
    const LONG self = LONG(GetCurrentProcessId());
    for (;;) {
        if (lock->event._SeizeControl(lock->holder ? 250 : INFINITE)) break;
        if (!lock->holder) continue;
        const LONG pid = __atomic_load_n(&lock->holder->lLockProcessId, __ATOMIC_ACQUIRE);
        if (pid && pid != self && ProcessGone(pid) &&
            InterlockedCompareExchange(&lock->holder->lLockProcessId, 0, pid) == pid) {
            DebugClass::LogToFile("init/terminate semaphore of dead process %d recovered\n", int(pid));
            lock->event._ReleaseControl();
        }
    }
    if (lock->holder) InterlockedExchange(&lock->holder->lLockProcessId, self);
    return lock;
}

void ReleaseObject(InitLock*& lock) {
    if (!lock) return;
    if (lock->holder) {
        InterlockedExchange(&lock->holder->lLockProcessId, 0);
        lock->holderMemory.Detach();
    }
    lock->holderMemory.Close();
    lock->event._ReleaseControl();
    lock->event.Close();
    delete lock;
    lock = nullptr;
}

// The name table mapped for one look-up; unmapped and closed when done.
class NameTableView {
public:
    BOOL Open() {
        if (!m_Memory.Open(NameTableName().c_str())) return FALSE;
        void* view = nullptr;
        if (!m_Memory.Attach(&view)) return FALSE;
        m_pTable = static_cast<NAME_TABLE*>(view);
        return TRUE;
    }
    ~NameTableView() {
        if (m_pTable) m_Memory.Detach();
        m_Memory.Close();
    }
    NAME_TABLE* Get() const { return m_pTable; }

private:
    SharedMemory m_Memory;
    NAME_TABLE* m_pTable = nullptr;
};

uint32_t RecordInUse(const NAME_TABLE_RECORD& r) {
    uint32_t v;
    memcpy(&v, &r.dwInUse, sizeof v);
    return v;
}

void FormatIdentity(const NAME_TABLE_RECORD& r, const char* serial, char out[256]) {
    uint16_t vid, pid;
    memcpy(&vid, &r.DeviceInfo.wVendorId, 2);
    memcpy(&pid, &r.DeviceInfo.wProductId, 2);
    snprintf(out, 256, "usb:0x%x:0x%x:%s", vid, pid, serial);
}

std::string SerialOf(const NAME_TABLE_RECORD& r) {
    return std::string(r.DeviceInfo.szSerialNumber, strnlen(r.DeviceInfo.szSerialNumber, 24));
}

BOOL SameIgnoringCase(const char* a, const char* b) {
    for (; *a && *b; ++a, ++b)
        if (tolower(static_cast<unsigned char>(*a)) != tolower(static_cast<unsigned char>(*b))) return FALSE;
    return *a == *b;
}

int FindIdentityStringInNameTable(const NAME_TABLE* t, const char* pszIdentity) {
    for (int i = 0; i < NAME_TABLE_RECORD_COUNT; ++i) {
        const NAME_TABLE_RECORD& r = t->Record[i];
        if (!RecordInUse(r)) continue;
        char text[256];
        const std::string serial = SerialOf(r);
        FormatIdentity(r, serial.c_str(), text);
        if (SameIgnoringCase(text, pszIdentity)) return i;
        if (serial.size() == 10) {
            const std::string shortened = serial.substr(0, 7) + serial[9];
            FormatIdentity(r, shortened.c_str(), text);
            if (SameIgnoringCase(text, pszIdentity)) return i;
        }
    }
    return -1;
}

int FindIdentity(const NAME_TABLE* t, const DEVICE_IDENTITY* pIdentity) {
    for (int i = 0; i < NAME_TABLE_RECORD_COUNT; ++i)
        if (RecordInUse(t->Record[i]) && IsSameIdentity(&t->Record[i].Identity, pIdentity)) return i;
    return -1;
}

// Everything a half-made slot owns, released in reverse order.
void ReleaseSlotObjects(DEVICE_SLOT& s, BOOL bInitDone, BOOL bApiLockHeld) {
    if (s.pMKAPI_Driver) {
        if (bInitDone) s.pMKAPI_Driver->TerminateDriver();
        delete s.pMKAPI_Driver;
        s.pMKAPI_Driver = nullptr;
    }
    if (s.pApiLock) {
        if (bApiLockHeld) ReleaseApiLock(&s);
        s.pApiLock->Close();
        delete s.pApiLock;
        s.pApiLock = nullptr;
    }
    if (s.pGlobalInformationMemory) {
        if (s.pGlobalInformation) s.pGlobalInformationMemory->Detach();
        s.pGlobalInformationMemory->Close();
        delete s.pGlobalInformationMemory;
        s.pGlobalInformationMemory = nullptr;
    }
    s.pGlobalInformation = nullptr;
    DetachHolder(&s);
    if (s.pGlobalInformationLock) {
        s.pGlobalInformationLock->Close();
        delete s.pGlobalInformationLock;
        s.pGlobalInformationLock = nullptr;
    }
}

void BuildDriverIdentity(const DEVICE_IDENTITY& in, DEVICE_IDENTITY* out) {
    memset(out, 0, sizeof *out);
    memcpy(out->szDevicePath, in.szDevicePath, 259);
}

void StoreStatus(GLOBAL_INFORMATION* gi, DWORD status, DWORD subcode) {
    const uint32_t s = status, c = subcode;
    memcpy(&gi->dwScannerStatus, &s, 4);
    memcpy(&gi->dwLEDThreadErrorCode, &c, 4);
}

// First status of a new device; FALSE when a check itself failed.
BOOL CheckDeviceHealthAtCreate(MKAPI_Driver* d, GLOBAL_INFORMATION* gi) {
    DWORD status = kReady, subcode = 0, jamSensor = 0, v = 0;
    if (!d->CheckSDRAM(&v)) return FALSE;
    if (v == 0) status = kLEDThreadError, subcode = kSubcodeControllerMemory;
    if (status == kReady) {
        if (!d->CheckNVM(&v)) return FALSE;
        if (v == 0) status = kLEDThreadError, subcode = kSubcodeNonVolatileMemory;
    }
    for (DWORD sensor = 0; sensor < 2 && status == kReady; ++sensor) {
        if (!d->ReadADFSensor(sensor, &v)) return FALSE;
        if (v == 0) status = kLEDThreadError, subcode = kSubcodePaperJam, jamSensor = sensor;
    }
    DWORD rotary = 0;
    if (!d->ReadRotary(&rotary)) return FALSE;
    StoreStatus(gi, status, subcode);
    const uint32_t js = jamSensor;
    memcpy(&gi->dwErrorJamSensor, &js, 4);
    gi->byRotaryPosition = BYTE(rotary);
    return TRUE;
}

// Releases what a registered slot owns (close and delete share this).
BOOL FinishSlot(DEVICE_SLOT* slot) {
    UpdateAccessTime(slot);
    BOOL result = slot->pMKAPI_Driver->TerminateDriver();
    if (!result) CopyDriverErrorToThread(*slot->pMKAPI_Driver);
    delete slot->pMKAPI_Driver;
    slot->pMKAPI_Driver = nullptr;
    ReleaseSlotObjects(*slot, FALSE, TRUE);
    slot->bReady = 0;
    slot->dwInUse = 0;
    return result;
}

}  // namespace

DLLAPI HMEKDEVICE WINAPI CreateMekDevice(int iFlag, DWORD dwPathLength, const char* pszPath) {
    DEVICE_SLOT image{};
    image.dwInUse = 1;
    image.bCreator = 1;
    // The identity holds at most 260 bytes of path; a longer one is refused
    // rather than cut, so that two devices never share a truncated name.
    if (iFlag != 0 || !pszPath || dwPathLength == 0 || dwPathLength > sizeof image.Identity.szDevicePath ||
        strnlen(pszPath, dwPathLength) == 0) {
        Log("CreateMekDevice: bad arguments");
        SetThreadError(ErrPair::kNoDevice);
        return nullptr;
    }
    image.Identity.dwPathLength = dwPathLength;
    memcpy(image.Identity.szDevicePath, pszPath, strnlen(pszPath, dwPathLength));
    BOOL photoshop = FALSE;
    IsPhotoshopHost(&photoshop);
    if (photoshop) {
        SetThreadError(ErrPair::kNoDevice);
        return nullptr;
    }
    image.pApiLock = new (std::nothrow) Event();
    image.pGlobalInformationLock = new (std::nothrow) Event();
    image.pGlobalInformationMemory = new (std::nothrow) SharedMemory();

    Event* keeper = nullptr;
    SharedMemory* holderKeeper = nullptr;
    InitLock* initLock = nullptr;
    SharedMemory* createdTable = nullptr;
    BOOL initDone = FALSE, apiHeld = FALSE;
    NAME_TABLE_RECORD record{};
    int freeIndex = -1;
    DEVICE_SLOT* slot = nullptr;
    char initName[OBJECT_NAME_LENGTH];
    BuildInitTerminateName(initName);
    auto fail = [&](const char* why) -> HMEKDEVICE {
        Log(why);
        ReleaseSlotObjects(image, initDone, apiHeld);
        if (createdTable) {
            createdTable->Close();
            delete createdTable;
        }
        ReleaseObject(initLock);
        if (keeper) {
            keeper->Close();
            delete keeper;
        }
        if (holderKeeper) {
            holderKeeper->Close();
            delete holderKeeper;
        }
        SetThreadError(ErrPair::kNoDevice);
        return nullptr;
    };
    if (!image.pApiLock || !image.pGlobalInformationLock || !image.pGlobalInformationMemory)
        return fail("CreateMekDevice: out of memory");

    if (g_dwCreatedDeviceCount == 0) {
        keeper = new (std::nothrow) Event();
        if (!keeper || !keeper->Create(initName)) return fail("CreateMekDevice: init/terminate semaphore");
        holderKeeper = new (std::nothrow) SharedMemory();
        void* holderView = nullptr;
        if (holderKeeper && (holderKeeper->Create(InitHolderName().c_str(), sizeof(API_LOCK_HOLDER)) ||
                             holderKeeper->Open(InitHolderName().c_str())) &&
            holderKeeper->Attach(&holderView)) {
            holderKeeper->Detach();
        }
        initLock = TakeInitTerminateLock();
        if (!initLock) return fail("CreateMekDevice: init/terminate semaphore not taken");
        createdTable = new (std::nothrow) SharedMemory();
        // Only one process at a time can create the table: a second creator
        // stops here.
        if (!createdTable || !createdTable->Create(NameTableName().c_str(), sizeof(NAME_TABLE)))
            return fail("CreateMekDevice: name table exists (another creator)");
        void* view = nullptr;
        if (!createdTable->Attach(&view)) return fail("CreateMekDevice: name table view");
        memset(view, 0, sizeof(NAME_TABLE));
        createdTable->Detach();
    } else {
        initLock = TakeInitTerminateLock();
        if (!initLock) return fail("CreateMekDevice: init/terminate semaphore not taken");
    }
    {
        NameTableView table;
        if (!table.Open()) return fail("CreateMekDevice: name table");
        if (FindIdentity(table.Get(), &image.Identity) >= 0) return fail("CreateMekDevice: already registered");
        for (int i = 0; i < NAME_TABLE_RECORD_COUNT && freeIndex < 0; ++i)
            if (!RecordInUse(table.Get()->Record[i])) freeIndex = i;
        if (freeIndex < 0) return fail("CreateMekDevice: name table full");
    }
    FillNameTableRecord(&record, g_dwDeviceSerialCounter, g_dwLoadTick, &image.Identity);
    if (!image.pApiLock->Create(record.szApiEventName) ||
        !image.pGlobalInformationLock->Create(record.szGlobalMemoryEventName) ||
        !AttachHolder(&image, record.szApiEventName, TRUE))
        return fail("CreateMekDevice: device locks");
    image.pGlobalInformationLock->_SeizeControl();
    void* block = nullptr;
    if (!image.pGlobalInformationMemory->Create(record.szGlobalMemoryName, sizeof(GLOBAL_INFORMATION)) ||
        !image.pGlobalInformationMemory->Attach(&block)) {
        image.pGlobalInformationLock->_ReleaseControl();
        return fail("CreateMekDevice: status block");
    }
    image.pGlobalInformation = static_cast<GLOBAL_INFORMATION*>(block);
    memset(block, 0, sizeof(GLOBAL_INFORMATION));
    image.pGlobalInformationLock->_ReleaseControl();
    GLOBAL_INFORMATION* gi = image.pGlobalInformation;
    memcpy(&gi->Identity, &image.Identity, sizeof image.Identity);
    int version = 0;
    WindowsAPI::GetWindowsVersion(&version);
    const uint32_t v = uint32_t(version);
    memcpy(&gi->dwWindowsVersion, &v, 4);

    DEVICE_IDENTITY driverIdentity;
    BuildDriverIdentity(image.Identity, &driverIdentity);
    if (!ApiGate(&image, API_LOCK_TIMEOUT_MS, kGateCreateOpen)) return fail("CreateMekDevice: gate");
    apiHeld = TRUE;
    image.pMKAPI_Driver = new (std::nothrow) MKAPI_Driver();
    if (!image.pMKAPI_Driver) return fail("CreateMekDevice: device object");
    if (!image.pMKAPI_Driver->Init(&driverIdentity, gi, TRUE)) return fail("CreateMekDevice: Init");
    initDone = TRUE;
    image.pMKAPI_Driver->InitializeDriver();
    if (!image.pMKAPI_Driver->GetDevInfo(&record.DeviceInfo)) return fail("CreateMekDevice: GetDevInfo");
    if (!CheckDeviceHealthAtCreate(image.pMKAPI_Driver, gi)) return fail("CreateMekDevice: health check");
    image.bReady = 1;
    slot = InsertSlot(image);
    if (!slot) return fail("CreateMekDevice: device table full");
    {
        NameTableView table;
        if (!table.Open()) {
            slot->dwInUse = 0;
            return fail("CreateMekDevice: name table");
        }
        memcpy(&table.Get()->Record[freeIndex], &record, sizeof record);
    }
    if (g_dwCreatedDeviceCount == 0) {
        g_pNameTableMemory = createdTable;
        g_pInitTerminateKeeper = keeper;
        g_pInitHolderKeeper = holderKeeper;
        createdTable = nullptr;
        keeper = nullptr;
        holderKeeper = nullptr;
    }
    ++g_dwDeviceSerialCounter;
    ++g_dwCreatedDeviceCount;
    // The status thread may start only now: its slot and record exist.
    if (!StartDeviceThreads(slot)) Log("CreateMekDevice: device threads not started");
    ReleaseApiLock(slot);
    ReleaseObject(initLock);
    return slot;
}

DLLAPI HMEKDEVICE WINAPI OpenMekDevice(const char* pszIdentity) {
    if (!pszIdentity) {
        SetThreadError(ErrPair::kNoDevice);
        return nullptr;
    }
    char identity[260] = {};
    strncpy(identity, pszIdentity, 259);
    DEVICE_SLOT image{};
    image.dwInUse = 1;
    BOOL photoshop = FALSE;
    IsPhotoshopHost(&photoshop);
    image.bPhotoshopHost = photoshop;
    image.pApiLock = new (std::nothrow) Event();
    image.pGlobalInformationLock = new (std::nothrow) Event();
    image.pGlobalInformationMemory = new (std::nothrow) SharedMemory();
    InitLock* initLock = nullptr;
    BOOL initDone = FALSE, apiHeld = FALSE;
    auto fail = [&](const char* why) -> HMEKDEVICE {
        Log(why);
        ReleaseSlotObjects(image, initDone, apiHeld);
        ReleaseObject(initLock);
        SetThreadError(ErrPair::kNoDevice);
        return nullptr;
    };
    if (!image.pApiLock || !image.pGlobalInformationLock || !image.pGlobalInformationMemory)
        return fail("OpenMekDevice: out of memory");
    initLock = TakeInitTerminateLock();
    if (!initLock) return fail("OpenMekDevice: no creator");
    NAME_TABLE_RECORD record;
    {
        NameTableView table;
        if (!table.Open()) return fail("OpenMekDevice: name table");
        const int i = FindIdentityStringInNameTable(table.Get(), identity);
        if (i < 0) return fail("OpenMekDevice: not registered");
        memcpy(&image.Identity, &table.Get()->Record[i].Identity, sizeof image.Identity);
    }
    {
        NameTableView table;
        if (!table.Open()) return fail("OpenMekDevice: name table");
        const int i = FindIdentity(table.Get(), &image.Identity);
        if (i < 0) return fail("OpenMekDevice: record gone");
        memcpy(&record, &table.Get()->Record[i], sizeof record);
    }
    record.szApiEventName[OBJECT_NAME_LENGTH - 1] = 0;
    record.szGlobalMemoryEventName[OBJECT_NAME_LENGTH - 1] = 0;
    record.szGlobalMemoryName[OBJECT_NAME_LENGTH - 1] = 0;
    void* block = nullptr;
    if (!image.pApiLock->Open(record.szApiEventName) ||
        !image.pGlobalInformationLock->Open(record.szGlobalMemoryEventName) ||
        !image.pGlobalInformationMemory->Open(record.szGlobalMemoryName) ||
        !image.pGlobalInformationMemory->Attach(&block))
        return fail("OpenMekDevice: device objects");
    // Without the holder record (a creator of an older build) the device
    // still works, only without recovery from a dead holder.
    AttachHolder(&image, record.szApiEventName, FALSE);
    image.pGlobalInformation = static_cast<GLOBAL_INFORMATION*>(block);
    memcpy(&image.pGlobalInformation->Identity, &image.Identity, sizeof image.Identity);
    if (photoshop) {
        uint32_t v;
        memcpy(&v, &image.pGlobalInformation->dwWindowsVersion, 4);
        WindowsAPI::SetCachedWindowsVersion(int(v));
    }
    DEVICE_IDENTITY driverIdentity;
    BuildDriverIdentity(image.Identity, &driverIdentity);
    if (!ApiGate(&image, API_LOCK_TIMEOUT_MS, kGateCreateOpen)) return fail("OpenMekDevice: gate");
    apiHeld = TRUE;
    image.pMKAPI_Driver = new (std::nothrow) MKAPI_Driver();
    if (!image.pMKAPI_Driver) return fail("OpenMekDevice: device object");
    if (!image.pMKAPI_Driver->Init(&driverIdentity, image.pGlobalInformation, FALSE))
        return fail("OpenMekDevice: Init");
    initDone = TRUE;
    image.pMKAPI_Driver->InitializeDriver();
    image.bReady = 1;
    DEVICE_SLOT* slot = InsertSlot(image);
    if (!slot) return fail("OpenMekDevice: device table full");
    ReleaseApiLock(slot);
    ReleaseObject(initLock);
    return slot;
}

DLLAPI BOOL WINAPI CloseMekDevice(HMEKDEVICE hDevice) {
    InFunction trace("BOOL DLLAPI CloseMekDevice(void)");
    DEVICE_SLOT* slot = SlotOf(hDevice);
    // The creator's handle also carries the registration and the threads:
    // closing it must end them too.
    if (slot && slot->bCreator) return DeleteMekDevice(hDevice);
    InitLock* initLock = TakeInitTerminateLock();
    if (!initLock) {
        // No creator alive: nothing shared can change any more, but this
        // process's objects must not stay behind for ever.
        if (slot && slot->bReady && ApiGate(slot, API_LOCK_TIMEOUT_MS, kGateCloseDelete)) FinishSlot(slot);
        SetThreadError(ErrPair::kNoDevice);
        return FALSE;
    }
    BOOL result = FALSE;
    if (ApiGate(slot, API_LOCK_TIMEOUT_MS, kGateCloseDelete)) {
        if (!slot->bReady) ReleaseApiLock(slot);
        else result = FinishSlot(slot);
    }
    ReleaseObject(initLock);
    return result;
}

DLLAPI BOOL WINAPI DeleteMekDevice(HMEKDEVICE hDevice) {
    InFunction trace("BOOL DLLAPI DeleteMekDevice()");
    DEVICE_SLOT* slot = SlotOf(hDevice);
    // An opener's handle owns no registration and no threads: deleting it
    // is closing it, and never touches the creator's references.
    if (slot && !slot->bCreator) return CloseMekDevice(hDevice);
    InitLock* initLock = TakeInitTerminateLock();
    if (!initLock) {
        SetThreadError(ErrPair::kNoDevice);
        return FALSE;
    }
    if (!ApiGate(slot, API_LOCK_TIMEOUT_MS, kGateCloseDelete)) {
        ReleaseObject(initLock);
        return FALSE;
    }
    if (!slot->bReady) {
        ReleaseApiLock(slot);
        ReleaseObject(initLock);
        return FALSE;
    }
    {
        NameTableView table;
        if (table.Open()) {
            const int i = FindIdentity(table.Get(), &slot->Identity);
            if (i >= 0) memset(&table.Get()->Record[i], 0, sizeof(NAME_TABLE_RECORD));
        }
    }
    if (g_dwCreatedDeviceCount) --g_dwCreatedDeviceCount;
    StopDeviceThreads(slot);
    slot->pMKAPI_Driver->BlinkLED(1, 0);
    StoreStatus(slot->pGlobalInformation, kDeviceDeleted, 0);
    const BOOL result = FinishSlot(slot);
    if (g_dwCreatedDeviceCount == 0) {
        if (g_pNameTableMemory) {
            g_pNameTableMemory->Close();
            delete g_pNameTableMemory;
            g_pNameTableMemory = nullptr;
        }
        if (g_pInitTerminateKeeper) {
            g_pInitTerminateKeeper->Close();
            delete g_pInitTerminateKeeper;
            g_pInitTerminateKeeper = nullptr;
        }
        if (g_pInitHolderKeeper) {
            g_pInitHolderKeeper->Close();
            delete g_pInitHolderKeeper;
            g_pInitHolderKeeper = nullptr;
        }
    }
    ReleaseObject(initLock);
    return result;
}

DLLAPI BOOL WINAPI GetDeviceList(char** ppList, DWORD* pdwCount, DWORD) {
    InFunction trace("BOOL DLLAPI GetDeviceList()");
    if (!ppList || !pdwCount) return FALSE;
    *ppList = nullptr;
    *pdwCount = 0;
    InitLock* initLock = TakeInitTerminateLock();
    if (!initLock) return TRUE;
    // Every path below gives the semaphore back.
    BOOL result = TRUE;
    {
        SharedMemory memory;
        if (memory.Open(NameTableName().c_str())) {
            void* view = nullptr;
            if (!memory.Attach(&view)) {
                result = FALSE;
            } else {
                const NAME_TABLE* t = static_cast<const NAME_TABLE*>(view);
                DWORD count = 0;
                for (const NAME_TABLE_RECORD& r : t->Record) count += RecordInUse(r) ? 1 : 0;
                DEVICE_LIST_ENTRY* list = new (std::nothrow) DEVICE_LIST_ENTRY[count ? count : 1]();
                if (!list) {
                    result = FALSE;
                } else {
                    DWORD n = 0;
                    for (const NAME_TABLE_RECORD& r : t->Record) {
                        if (!RecordInUse(r)) continue;
                        DEVICE_LIST_ENTRY& e = list[n++];
                        FormatIdentity(r, SerialOf(r).c_str(), e.szIdentity);
                        memcpy(e.szVendor, r.DeviceInfo.szVendor, 12);
                        memcpy(e.szProduct, r.DeviceInfo.szProduct, 20);
                        memcpy(e.szSerial, r.DeviceInfo.szSerialNumber, 24);
                        memcpy(&e.wVendorId, &r.DeviceInfo.wVendorId, 2);
                        memcpy(&e.wProductId, &r.DeviceInfo.wProductId, 2);
                        e.dwOne = 1;
                        uint16_t ability;
                        memcpy(&ability, &r.DeviceInfo.wAbilityWord, 2);
                        e.byAbility = BYTE(ability);
                        memcpy(&e.Identity, &r.Identity, sizeof e.Identity);
                    }
                    *ppList = reinterpret_cast<char*>(list);
                    *pdwCount = count;
                }
                memory.Detach();
            }
        }
        memory.Close();
    }
    ReleaseObject(initLock);
    return result;
}

DLLAPI BOOL WINAPI DestroyDeviceList(char* pList) {
    InFunction trace("BOOL DLLAPI DestroyDeviceList()");
    delete[] reinterpret_cast<DEVICE_LIST_ENTRY*>(pList);
    return TRUE;
}

DLLAPI BOOL WINAPI InitializeDriver() {
    BOOL service = FALSE;
    IsServiceHost(&service);
    g_bDriverCreatedDevice = service;
    HMEKDEVICE h = nullptr;
    if (service) {
        char path[DEVICE_PATH_LENGTH];
        if (MKAPI_Driver::FindFirstScanner(path)) h = CreateMekDevice(0, DEVICE_PATH_LENGTH, path);
    } else {
        OpenFirstListedDevice(&h);
    }
    if (!h) {
        SetProcessError(ErrPair::kNoDevice);
        return FALSE;
    }
    g_hDefaultDevice = h;
    return TRUE;
}

DLLAPI BOOL WINAPI TerminateDriver() {
    if (!g_hDefaultDevice) return TRUE;
    const BOOL ok = g_bDriverCreatedDevice ? DeleteMekDevice(g_hDefaultDevice) : CloseMekDevice(g_hDefaultDevice);
    g_hDefaultDevice = nullptr;
    if (!ok) {
        CopyThreadErrorToProcess();
        return FALSE;
    }
    return TRUE;
}
