// Device management exports: registering a scanner system-wide (create and
// delete, in the creator process), handles on it for any process (open and
// close), the device list, and the default device of the plain twins.
#include "PX4820.h"
#include "export_frame.h"

#include <cctype>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

using namespace engine_export;

namespace {

DWORD g_dwCreatedDeviceCount = 0;
DWORD g_dwDeviceSerialCounter = 0;

// Kept from the first create to the last delete: they keep the name table
// and the init/terminate semaphore with its holder record in existence.
struct CreatorKeepers {
    std::unique_ptr<SharedMemory> pInitHolderKeeper;
    std::unique_ptr<Event> pInitTerminateKeeper;
    std::unique_ptr<SharedMemory> pNameTableMemory;
};
Immortal<CreatorKeepers> g_Keepers;

void Log(const char* text) { DebugClass::LogToFile("%s\n", text); }

// Every refused create or open ends here, after its objects are released.
HMEKDEVICE Refuse(const char* why) {
    Log(why);
    SetThreadError(ErrPair::kNoDevice);
    return nullptr;
}

std::string NameTableName() {
    char name[OBJECT_NAME_LENGTH];
    BuildNameTableName(name);
    return name;
}

std::string InitHolderName() {
    char name[OBJECT_NAME_LENGTH];
    BuildInitTerminateName(name);
    return std::string(name) + API_LOCK_HOLDER_SUFFIX;
}

BOOL ProcessGone(LONG pid) {
    UniqueHandle h(OpenProcess(SYNCHRONIZE, FALSE, DWORD(pid)));
    if (!h) return GetLastError() != ERROR_ACCESS_DENIED;
    return WaitForSingleObject(h.get(), 0) == WAIT_OBJECT_0;
}

// The init/terminate semaphore as one call holds it, with the record of
// which process holds it: a process that dies inside create, open, close,
// delete or list must not block those calls everywhere for ever.
class InitTerminateLock {
    static constexpr int kUnrecordedRounds = 40;  // of 250 ms: 10 s

public:
    InitTerminateLock() = default;
    ~InitTerminateLock() { Release(); }
    InitTerminateLock(const InitTerminateLock&) = delete;
    InitTerminateLock& operator=(const InitTerminateLock&) = delete;

    // FALSE when no creator keeps the semaphore in existence.
    BOOL Take() {
        char name[OBJECT_NAME_LENGTH];
        BuildInitTerminateName(name);
        if (!m_Event.Open(name)) return FALSE;
        void* view = nullptr;
        if (m_HolderMemory.Open(InitHolderName().c_str()) && m_HolderMemory.Attach(&view))
            m_pHolder = static_cast<API_LOCK_HOLDER*>(view);
        const LONG self = LONG(GetCurrentProcessId());
        // Rounds the semaphore stayed taken with no holder recorded. A taker
        // records itself at once, so this long means none will: a process
        // that ended between the two, or a semaphore of this name that
        // another account made with nothing to take. Either is released as
        // a dead holder's is, rather than waited for without end.
        int unrecorded = 0;
        for (;;) {
            if (m_Event._SeizeControl(m_pHolder ? 250 : INFINITE)) break;
            if (!m_pHolder) continue;
            const LONG pid = __atomic_load_n(&m_pHolder->lLockProcessId, __ATOMIC_ACQUIRE);
            if (pid == 0) {
                if (++unrecorded < kUnrecordedRounds) continue;
                unrecorded = 0;
                DebugClass::LogToFile("init/terminate semaphore taken by no recorded process; released\n");
                m_Event._ReleaseControl();
                continue;
            }
            unrecorded = 0;
            if (pid != self && ProcessGone(pid) &&
                InterlockedCompareExchange(&m_pHolder->lLockProcessId, 0, pid) == pid) {
                DebugClass::LogToFile("init/terminate semaphore of dead process %d recovered\n", int(pid));
                m_Event._ReleaseControl();
            }
        }
        if (m_pHolder) InterlockedExchange(&m_pHolder->lLockProcessId, self);
        m_bHeld = TRUE;
        return TRUE;
    }

private:
    void Release() {
        if (!m_bHeld) return;
        if (m_pHolder) {
            InterlockedExchange(&m_pHolder->lLockProcessId, 0);
            m_HolderMemory.Detach();
        }
        m_HolderMemory.Close();
        m_Event._ReleaseControl();
        m_Event.Close();
        m_bHeld = FALSE;
    }

    Event m_Event;
    SharedMemory m_HolderMemory;
    API_LOCK_HOLDER* m_pHolder = nullptr;
    BOOL m_bHeld = FALSE;
};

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

void BuildDriverIdentity(const DEVICE_IDENTITY& in, DEVICE_IDENTITY* out) {
    memset(out, 0, sizeof *out);
    memcpy(out->szDevicePath, in.szDevicePath, 259);
}

void StoreStatus(GLOBAL_INFORMATION* gi, DWORD status, DWORD subcode) {
    const uint32_t s = status, c = subcode;
    memcpy(&gi->dwScannerStatus, &s, 4);
    memcpy(&gi->dwLEDThreadErrorCode, &c, 4);
}

// A page of an earlier process that never ended may have left its sheet
// past the path sensor, where neither sensor sees it: the note it left is
// reported as the jam a sensor would report. A sheet the note saw over a
// sensor that no sensor sees now was taken out.
void NoteLeftPaperAtCreate(MKAPI_Driver* d, DWORD* pStatus, DWORD* pSubcode, DWORD* pJamSensor) {
    const PaperPathRecord::State left = d->PaperLeftInPath();
    if (left == PaperPathRecord::kNone) return;
    if (*pStatus != kReady) {
        if (left == PaperPathRecord::kMoved) d->NotePaperLeftInPath(PaperPathRecord::kSeenAtSensor);
    } else if (left == PaperPathRecord::kMoved) {
        *pStatus = kLEDThreadError, *pSubcode = kSubcodePaperJam, *pJamSensor = 1;
    } else {
        d->NotePaperLeftInPath(PaperPathRecord::kNone);
    }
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
    if (status == kReady || subcode == kSubcodePaperJam) NoteLeftPaperAtCreate(d, &status, &subcode, &jamSensor);
    DWORD rotary = 0;
    if (!d->ReadRotary(&rotary)) return FALSE;
    StoreStatus(gi, status, subcode);
    const uint32_t js = jamSensor;
    memcpy(&gi->dwErrorJamSensor, &js, 4);
    gi->byRotaryPosition = BYTE(rotary);
    return TRUE;
}

// With the API lock held: a scan or calibration this handle still owns (its
// end failed, say on a scanner that went away mid-page, or the handle is
// closed in the middle of a job) ends with the handle: the owner lives on,
// so no other process would ever take the scanner over.
void EndOwnedJob(DEVICE_SLOT* slot) {
    if (slot->bOwnScanJob || slot->bOwnCalibration) {
        uint32_t status = 0;
        memcpy(&status, &slot->pGlobalInformation->dwScannerStatus, sizeof status);
        if ((slot->bOwnScanJob && status == kScanning) || (slot->bOwnCalibration && status == kCalibrationing)) {
            if (status == kScanning && !slot->pMKAPI_Driver->EndAbandonedPage())
                DebugClass::LogToFile("ending the page of a closed handle failed\n");
            StoreStatus(slot->pGlobalInformation, kReady, 0);
        }
        SetJobOwner(slot, FALSE);
        slot->bOwnScanJob = slot->bOwnCalibration = 0;
    }
}

// Releases what a registered slot owns (close and delete share this): the
// device object ends while the API lock is still held, the rest after it.
BOOL FinishSlot(DEVICE_SLOT* slot) {
    UpdateAccessTime(slot);
    EndOwnedJob(slot);
    const BOOL result = slot->pMKAPI_Driver->TerminateDriver();
    if (!result) CopyDriverErrorToThread(*slot->pMKAPI_Driver);
    slot->pMKAPI_Driver.reset();
    ReleaseApiLock(slot);
    slot->Release();
    slot->bReady = 0;
    slot->dwInUse = 0;
    return result;
}

// The steps of create and open. Each returns nullptr when it succeeded and
// otherwise the text the refusal logs; what a step made stays in the slot
// image or the caller's owners, which release it if the call is refused.

// The identity holds at most 260 bytes of path; a longer one is refused
// rather than cut, so that two devices never share a truncated name.
BOOL TakeDevicePath(int iFlag, DWORD dwPathLength, const char* pszPath, DEVICE_IDENTITY* pIdentity) {
    if (iFlag != 0 || !pszPath || dwPathLength == 0 || dwPathLength > sizeof pIdentity->szDevicePath ||
        strnlen(pszPath, dwPathLength) == 0)
        return FALSE;
    pIdentity->dwPathLength = dwPathLength;
    memcpy(pIdentity->szDevicePath, pszPath, strnlen(pszPath, dwPathLength));
    return TRUE;
}

// The first create of the process makes the init/terminate semaphore and
// its holder record (a holder record that cannot be made only costs the
// recovery from a dead holder).
const char* MakeInitTerminateSemaphore(CreatorKeepers* pFresh) {
    char initName[OBJECT_NAME_LENGTH];
    BuildInitTerminateName(initName);
    pFresh->pInitTerminateKeeper = MakeOwned<Event>();
    if (!pFresh->pInitTerminateKeeper || !pFresh->pInitTerminateKeeper->Create(initName))
        return "CreateMekDevice: init/terminate semaphore";
    pFresh->pInitHolderKeeper = MakeOwned<SharedMemory>();
    SharedMemory* holder = pFresh->pInitHolderKeeper.get();
    void* holderView = nullptr;
    if (holder && (holder->Create(InitHolderName().c_str(), sizeof(API_LOCK_HOLDER)) ||
                   holder->Open(InitHolderName().c_str())) &&
        holder->Attach(&holderView)) {
        holder->Detach();
    }
    return nullptr;
}

// ... and the name table. Only one process at a time can own the table: a
// second creator stops here.
const char* MakeNameTable(std::unique_ptr<SharedMemory>* pTable) {
    *pTable = MakeOwned<SharedMemory>();
    if (!*pTable || !(*pTable)->Create(NameTableName().c_str(), sizeof(NAME_TABLE)))
        return "CreateMekDevice: name table exists (another creator)";
    void* view = nullptr;
    if (!(*pTable)->Attach(&view)) return "CreateMekDevice: name table view";
    memset(view, 0, sizeof(NAME_TABLE));
    (*pTable)->Detach();
    return nullptr;
}

const char* FindFreeNameRecord(const DEVICE_IDENTITY& identity, int* piFree) {
    NameTableView table;
    if (!table.Open()) return "CreateMekDevice: name table";
    if (FindIdentity(table.Get(), &identity) >= 0) return "CreateMekDevice: already registered";
    for (int i = 0; i < NAME_TABLE_RECORD_COUNT && *piFree < 0; ++i)
        if (!RecordInUse(table.Get()->Record[i])) *piFree = i;
    return *piFree < 0 ? "CreateMekDevice: name table full" : nullptr;
}

BOOL MakeSlotObjects(DEVICE_SLOT* s) {
    s->pApiLock = MakeOwned<Event>();
    s->pGlobalInformationLock = MakeOwned<Event>();
    s->pGlobalInformationMemory = MakeOwned<SharedMemory>();
    return s->pApiLock && s->pGlobalInformationLock && s->pGlobalInformationMemory;
}

// The device's locks and its zeroed status block, named after the record.
const char* CreateDeviceObjects(DEVICE_SLOT* s, const NAME_TABLE_RECORD& record) {
    if (!MakeSlotObjects(s)) return "CreateMekDevice: out of memory";
    if (!s->pApiLock->Create(record.szApiEventName) ||
        !s->pGlobalInformationLock->Create(record.szGlobalMemoryEventName) ||
        !AttachHolder(s, record.szApiEventName, TRUE))
        return "CreateMekDevice: device locks";
    s->pGlobalInformationLock->_SeizeControl();
    void* block = nullptr;
    if (!s->pGlobalInformationMemory->Create(record.szGlobalMemoryName, sizeof(GLOBAL_INFORMATION)) ||
        !s->pGlobalInformationMemory->Attach(&block)) {
        s->pGlobalInformationLock->_ReleaseControl();
        return "CreateMekDevice: status block";
    }
    s->pGlobalInformation = static_cast<GLOBAL_INFORMATION*>(block);
    memset(block, 0, sizeof(GLOBAL_INFORMATION));
    s->pGlobalInformationLock->_ReleaseControl();
    memcpy(&s->pGlobalInformation->Identity, &s->Identity, sizeof s->Identity);
    int version = 0;
    WindowsAPI::GetWindowsVersion(&version);
    const uint32_t v = uint32_t(version);
    memcpy(&s->pGlobalInformation->dwWindowsVersion, &v, 4);
    return nullptr;
}

// The registered device an identity string names: its identity and record.
const char* LookUpDevice(const char* pszIdentity, DEVICE_IDENTITY* pIdentity, NAME_TABLE_RECORD* pRecord) {
    {
        NameTableView table;
        if (!table.Open()) return "OpenMekDevice: name table";
        const int i = FindIdentityStringInNameTable(table.Get(), pszIdentity);
        if (i < 0) return "OpenMekDevice: not registered";
        memcpy(pIdentity, &table.Get()->Record[i].Identity, sizeof *pIdentity);
    }
    NameTableView table;
    if (!table.Open()) return "OpenMekDevice: name table";
    const int i = FindIdentity(table.Get(), pIdentity);
    if (i < 0) return "OpenMekDevice: record gone";
    memcpy(pRecord, &table.Get()->Record[i], sizeof *pRecord);
    pRecord->szApiEventName[OBJECT_NAME_LENGTH - 1] = 0;
    pRecord->szGlobalMemoryEventName[OBJECT_NAME_LENGTH - 1] = 0;
    pRecord->szGlobalMemoryName[OBJECT_NAME_LENGTH - 1] = 0;
    return nullptr;
}

// The creator's locks and status block, opened by name.
const char* OpenDeviceObjects(DEVICE_SLOT* s, const NAME_TABLE_RECORD& record) {
    if (!MakeSlotObjects(s)) return "OpenMekDevice: out of memory";
    void* block = nullptr;
    if (!s->pApiLock->Open(record.szApiEventName) ||
        !s->pGlobalInformationLock->Open(record.szGlobalMemoryEventName) ||
        !s->pGlobalInformationMemory->Open(record.szGlobalMemoryName) || !s->pGlobalInformationMemory->Attach(&block))
        return "OpenMekDevice: device objects";
    // Without the holder record (a creator of an older build) the device
    // still works, only without recovery from a dead holder.
    AttachHolder(s, record.szApiEventName, FALSE);
    s->pGlobalInformation = static_cast<GLOBAL_INFORMATION*>(block);
    memcpy(&s->pGlobalInformation->Identity, &s->Identity, sizeof s->Identity);
    return nullptr;
}

// This process's device object on the device, started on its status block.
const char* StartDeviceObject(DEVICE_SLOT* s) {
    DEVICE_IDENTITY driverIdentity;
    BuildDriverIdentity(s->Identity, &driverIdentity);
    s->pMKAPI_Driver = MakeOwned<MKAPI_Driver>();
    if (!s->pMKAPI_Driver) return s->bCreator ? "CreateMekDevice: device object" : "OpenMekDevice: device object";
    if (!s->pMKAPI_Driver->Init(&driverIdentity, s->pGlobalInformation, s->bCreator))
        return s->bCreator ? "CreateMekDevice: Init" : "OpenMekDevice: Init";
    EndAbandonedJobFoundAtGate(s);
    s->pMKAPI_Driver->InitializeDriver();
    return nullptr;
}

// What only the creator learns from the device: its record data and first status.
const char* ExamineNewDevice(DEVICE_SLOT* s, NAME_TABLE_RECORD* pRecord) {
    if (!s->pMKAPI_Driver->GetDevInfo(&pRecord->DeviceInfo)) return "CreateMekDevice: GetDevInfo";
    if (!CheckDeviceHealthAtCreate(s->pMKAPI_Driver.get(), s->pGlobalInformation))
        return "CreateMekDevice: health check";
    return nullptr;
}

void UnregisterDevice(const DEVICE_IDENTITY& identity) {
    NameTableView table;
    if (!table.Open()) return;
    const int i = FindIdentity(table.Get(), &identity);
    if (i >= 0) memset(&table.Get()->Record[i], 0, sizeof(NAME_TABLE_RECORD));
}

void FillListEntry(const NAME_TABLE_RECORD& r, DEVICE_LIST_ENTRY* e) {
    FormatIdentity(r, SerialOf(r).c_str(), e->szIdentity);
    memcpy(e->szVendor, r.DeviceInfo.szVendor, 12);
    memcpy(e->szProduct, r.DeviceInfo.szProduct, 20);
    memcpy(e->szSerial, r.DeviceInfo.szSerialNumber, 24);
    memcpy(&e->wVendorId, &r.DeviceInfo.wVendorId, 2);
    memcpy(&e->wProductId, &r.DeviceInfo.wProductId, 2);
    e->dwOne = 1;
    uint16_t ability;
    memcpy(&ability, &r.DeviceInfo.wAbilityWord, 2);
    e->byAbility = BYTE(ability);
    memcpy(&e->Identity, &r.Identity, sizeof e->Identity);
}

}  // namespace

// Owners are declared in the order their releases must run backwards: on a
// refusal the slot image goes first, then the new name table, then the
// init/terminate semaphore, then the first create's keepers.
DLLAPI HMEKDEVICE WINAPI CreateMekDevice(int iFlag, DWORD dwPathLength, const char* pszPath) {
    DEVICE_IDENTITY identity{};
    if (!TakeDevicePath(iFlag, dwPathLength, pszPath, &identity)) return Refuse("CreateMekDevice: bad arguments");
    BOOL photoshop = FALSE;
    IsPhotoshopHost(&photoshop);
    if (photoshop) {
        SetThreadError(ErrPair::kNoDevice);
        return nullptr;
    }
    const BOOL bFirst = g_dwCreatedDeviceCount == 0;
    CreatorKeepers fresh;
    if (bFirst)
        if (const char* why = MakeInitTerminateSemaphore(&fresh)) return Refuse(why);
    InitTerminateLock initLock;
    if (!initLock.Take()) return Refuse("CreateMekDevice: init/terminate semaphore not taken");
    std::unique_ptr<SharedMemory> createdTable;
    if (bFirst)
        if (const char* why = MakeNameTable(&createdTable)) return Refuse(why);

    DEVICE_SLOT image;
    image.bCreator = 1;
    image.Identity = identity;
    int freeIndex = -1;
    if (const char* why = FindFreeNameRecord(image.Identity, &freeIndex)) return Refuse(why);
    NAME_TABLE_RECORD record{};
    FillNameTableRecord(&record, g_dwDeviceSerialCounter, g_dwLoadTick, &image.Identity);
    if (const char* why = CreateDeviceObjects(&image, record)) return Refuse(why);
    if (!ApiGate(&image, API_LOCK_TIMEOUT_MS, kGateCreateOpen)) return Refuse("CreateMekDevice: gate");
    ApiLockHold apiHold(&image);
    if (const char* why = StartDeviceObject(&image)) return Refuse(why);
    if (const char* why = ExamineNewDevice(&image, &record)) return Refuse(why);
    image.bReady = 1;

    NameTableView table;
    if (!table.Open()) return Refuse("CreateMekDevice: name table");
    DEVICE_SLOT* slot = InsertSlot(image);
    if (!slot) return Refuse("CreateMekDevice: device table full");
    apiHold.Commit();
    memcpy(&table.Get()->Record[freeIndex], &record, sizeof record);
    if (bFirst) {
        g_Keepers->pNameTableMemory = std::move(createdTable);
        g_Keepers->pInitTerminateKeeper = std::move(fresh.pInitTerminateKeeper);
        g_Keepers->pInitHolderKeeper = std::move(fresh.pInitHolderKeeper);
    }
    ++g_dwDeviceSerialCounter;
    ++g_dwCreatedDeviceCount;
    // The status thread may start only now: its slot and record exist.
    if (!StartDeviceThreads(slot)) Log("CreateMekDevice: device threads not started");
    ReleaseApiLock(slot);
    return slot;
}

DLLAPI HMEKDEVICE WINAPI OpenMekDevice(const char* pszIdentity) {
    if (!pszIdentity) {
        SetThreadError(ErrPair::kNoDevice);
        return nullptr;
    }
    char identity[260] = {};
    strncpy(identity, pszIdentity, 259);
    BOOL photoshop = FALSE;
    IsPhotoshopHost(&photoshop);
    InitTerminateLock initLock;
    if (!initLock.Take()) return Refuse("OpenMekDevice: no creator");

    DEVICE_SLOT image;
    image.bPhotoshopHost = photoshop;
    NAME_TABLE_RECORD record;
    if (const char* why = LookUpDevice(identity, &image.Identity, &record)) return Refuse(why);
    if (const char* why = OpenDeviceObjects(&image, record)) return Refuse(why);
    if (photoshop) {
        uint32_t v;
        memcpy(&v, &image.pGlobalInformation->dwWindowsVersion, 4);
        WindowsAPI::SetCachedWindowsVersion(int(v));
    }
    if (!ApiGate(&image, API_LOCK_TIMEOUT_MS, kGateCreateOpen)) return Refuse("OpenMekDevice: gate");
    ApiLockHold apiHold(&image);
    if (const char* why = StartDeviceObject(&image)) return Refuse(why);
    image.bReady = 1;
    DEVICE_SLOT* slot = InsertSlot(image);
    if (!slot) return Refuse("OpenMekDevice: device table full");
    apiHold.Commit();
    ReleaseApiLock(slot);
    return slot;
}

DLLAPI BOOL WINAPI CloseMekDevice(HMEKDEVICE hDevice) {
    InFunction trace("BOOL DLLAPI CloseMekDevice(void)");
    DEVICE_SLOT* slot = SlotOf(hDevice);
    // The creator's handle also carries the registration and the threads:
    // closing it must end them too.
    if (slot && slot->bCreator) return DeleteMekDevice(hDevice);
    // A job of this handle ends before the init/terminate semaphore is
    // asked for: the creator's delete holds that semaphore while it waits
    // for other processes' jobs to end, and would wait for this one for ever.
    if (slot && slot->bReady && (slot->bOwnScanJob || slot->bOwnCalibration) &&
        ApiGate(slot, API_LOCK_TIMEOUT_MS, kGateLockOnly)) {
        EndOwnedJob(slot);
        ReleaseApiLock(slot);
    }
    InitTerminateLock initLock;
    if (!initLock.Take()) {
        // No creator alive: nothing shared can change any more, but this
        // process's objects must not stay behind for ever.
        if (slot && slot->bReady && ApiGate(slot, API_LOCK_TIMEOUT_MS, kGateCloseDelete)) FinishSlot(slot);
        SetThreadError(ErrPair::kNoDevice);
        return FALSE;
    }
    if (!ApiGate(slot, API_LOCK_TIMEOUT_MS, kGateCloseDelete)) return FALSE;
    if (!slot->bReady) {
        ReleaseApiLock(slot);
        return FALSE;
    }
    return FinishSlot(slot);
}

DLLAPI BOOL WINAPI DeleteMekDevice(HMEKDEVICE hDevice) {
    InFunction trace("BOOL DLLAPI DeleteMekDevice()");
    DEVICE_SLOT* slot = SlotOf(hDevice);
    // An opener's handle owns no registration and no threads: deleting it
    // is closing it, and never touches the creator's references.
    if (slot && !slot->bCreator) return CloseMekDevice(hDevice);
    InitTerminateLock initLock;
    if (!initLock.Take()) {
        SetThreadError(ErrPair::kNoDevice);
        return FALSE;
    }
    if (!ApiGate(slot, API_LOCK_TIMEOUT_MS, kGateCloseDelete)) return FALSE;
    if (!slot->bReady) {
        ReleaseApiLock(slot);
        return FALSE;
    }
    UnregisterDevice(slot->Identity);
    if (g_dwCreatedDeviceCount) --g_dwCreatedDeviceCount;
    StopDeviceThreads(slot);
    slot->pMKAPI_Driver->BlinkLED(1, 0);
    StoreStatus(slot->pGlobalInformation, kDeviceDeleted, 0);
    const BOOL result = FinishSlot(slot);
    if (g_dwCreatedDeviceCount == 0) {
        g_Keepers->pNameTableMemory.reset();
        g_Keepers->pInitTerminateKeeper.reset();
        g_Keepers->pInitHolderKeeper.reset();
    }
    return result;
}

DLLAPI BOOL WINAPI GetDeviceList(char** ppList, DWORD* pdwCount, DWORD) {
    InFunction trace("BOOL DLLAPI GetDeviceList()");
    if (!ppList || !pdwCount) return FALSE;
    *ppList = nullptr;
    *pdwCount = 0;
    InitTerminateLock initLock;
    if (!initLock.Take()) return TRUE;
    SharedMemory memory;
    if (!memory.Open(NameTableName().c_str())) return TRUE;
    void* view = nullptr;
    if (!memory.Attach(&view)) return FALSE;
    const NAME_TABLE* t = static_cast<const NAME_TABLE*>(view);
    DWORD count = 0;
    for (const NAME_TABLE_RECORD& r : t->Record) count += RecordInUse(r) ? 1 : 0;
    std::unique_ptr<DEVICE_LIST_ENTRY[]> list = MakeOwnedArray<DEVICE_LIST_ENTRY>(count ? count : 1);
    if (!list) return FALSE;
    DWORD n = 0;
    for (const NAME_TABLE_RECORD& r : t->Record)
        if (RecordInUse(r)) FillListEntry(r, &list[n++]);
    // DestroyDeviceList gives the array back.
    *ppList = reinterpret_cast<char*>(list.release());
    *pdwCount = count;
    return TRUE;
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
