// Records that several processes map together to share one scanner: the
// name table of registered devices and the per-device
// status block GLOBAL_INFORMATION, with the names of their kernel objects and
// the small operations on the block's power-off fields. One byte layout in
// every build, whatever its pointer size.
#pragma once
#include "mkapi_driver_records.h"

#include <platform/windows.h>

#include <cstring>

#include <cstddef>
#include <cstdint>

// Fixes the byte layout and the object names through which processes share a scanner. A
// NAME_TABLE_RECORD ties a device's identity to the names of its kernel objects, and
// GLOBAL_INFORMATION holds the state the processes have in common. The records are packed,
// pointers take 8 bytes and the static_asserts pin the offsets, so that 32-bit and 64-bit builds
// agree. Packing leaves many fields unaligned, which is why stored pointers and lock-free flags go
// through the inline helpers near the end.
#define ENGINE_PRODUCT_STRING "Paxline 4820"
// Size in bytes of each name buffer, terminator included. It is part of the NAME_TABLE_RECORD
// layout, so changing it moves the fields behind the first name.
#define OBJECT_NAME_LENGTH 260

#define NAME_TABLE_LIST_GMEM_FORMAT "%s_NAME_TABLE_LIST_GMEM"
#define INIT_TERMINATE_API_EVENT_FORMAT "%s_INIT_TERMINATE_API_EVENT"
// The two numbers are the load tick and then the device counter, with nothing between them: tick
// 5000 and counter 3 end the name in "50003".
#define DEVICE_GMEM_FORMAT "%s_DEVICE_GMEM_%u%u"
#define DEVICE_GMEMEVENT_FORMAT "%s_DEVICE_GMEMEVENT_%u%u"
#define DEVICE_APIEVENT_FORMAT "%s_DEVICE_APIEVENT_%u%u"

#pragma pack(push, 1)

struct DEVICE_INFO {
    char szVendor[12];
    char szProduct[20];
    char szSerialNumber[24];
    uint16_t wVendorId;
    uint16_t wProductId;
    uint16_t wAbilityWord;
};

// One registered device. The size adds up as 4 + 268 for the identity + 3 * 260 for the names + 62
// for DeviceInfo = 1114 bytes.
struct NAME_TABLE_RECORD {
    // FillNameTableRecord sets this to 1 after the other fields it fills.
    uint32_t dwInUse;
    DEVICE_IDENTITY Identity;
    char szGlobalMemoryName[OBJECT_NAME_LENGTH];
    char szGlobalMemoryEventName[OBJECT_NAME_LENGTH];
    char szApiEventName[OBJECT_NAME_LENGTH];
    DEVICE_INFO DeviceInfo;
};

// Part of the shared size: 256 records of 1114 bytes make 285184 bytes, the 0x45A00 asserted
// below.
#define NAME_TABLE_RECORD_COUNT 256
struct NAME_TABLE {
    NAME_TABLE_RECORD Record[NAME_TABLE_RECORD_COUNT];
};

// Fields that hold a pointer or handle of the creator process take 8 bytes
// in every build and mean something only in that process.
typedef uint64_t CREATOR_POINTER;

// The status block of one device, used in place by several processes. A field added, removed or
// resized shifts what follows and breaks the agreement with a process built on the old layout.
struct GLOBAL_INFORMATION {
    DEVICE_IDENTITY Identity;
    uint8_t byReserved0[4];
    uint16_t wRegisterShadow[256];
    uint32_t dwControlPortShadow[6];
    uint32_t dwPreloadState[2];
    uint32_t dwButtonLatch;
    uint8_t byOutputBitShadow;
    uint8_t byDirectionShadow;
    // The two single bytes before it put this field at offset 822, so it and the 32-bit fields
    // after it lie off their 4-byte boundaries.
    uint32_t bJamDetected;
    uint32_t dwJamSensorSelect;
    uint32_t bMultiFeedDetected;
    uint32_t dwMultiFeedSensorSelect;
    uint32_t dwErrorJamSensor;
    uint32_t dwErrorMultiFeedSensor;
    uint32_t bResumeAutomatic;
    uint32_t dwWindowsVersion;
    uint32_t bButtonEvent[2];
    uint32_t bButtonLongPress[2];
    uint8_t byReserved1[4];
    uint32_t bSuspend;
    uint8_t byReserved2[12];
    uint32_t dwScannerStatus;
    uint32_t dwLEDThreadErrorCode;
    CREATOR_POINTER pLEDThread;
    uint32_t bCancel_LEDThread;
    CREATOR_POINTER hPowerWindowThread;
    uint32_t dwPowerWindowThreadId;
    uint8_t bPowerSettingChanged;
    // GI2_IsPowerOffDue takes the value 1 alone as supported; with any other value neither the
    // request nor the timeout has an effect.
    uint8_t byAutoPowerOff_HWSupport;
    // In minutes; 0 means no timeout.
    uint16_t wPowerOffTime;
    // Milliseconds as GI2_GetSystemTimeMs gives them, so that the stamps of different processes
    // compare. 0 means no access noted yet.
    uint64_t qwLastAccessTime;
    // Tested for exactly 1; another nonzero value is not a request.
    uint8_t bPowerOffRequest;
    uint8_t byButtonFunction[2];
    uint8_t byRotaryPosition;
    uint8_t byReserved3[24];
};

struct POWER_OFF_SETTING {
    uint8_t byAutoPowerOff_HWSupport;
    // Keeps wPowerOffTime at offset 2; GI2_UpdateAutoPowerOffSetting does not read it.
    uint8_t byUnused;
    uint16_t wPowerOffTime;
};

// Five 32-bit fields with no padding between them, which lets CompareInputState compare two states
// as raw memory.
struct INPUT_STATE {
    uint32_t dwRotaryPosition;
    uint32_t dwCoverSensor;
    uint32_t dwSwitchInput;
    uint32_t dwPaperSensor0;
    uint32_t dwPaperSensor1;
};

#pragma pack(pop)

#define SHARED_OFFSET(type, field) offsetof(type, field)


static_assert(sizeof(DEVICE_INFO) == 62);
static_assert(offsetof(DEVICE_INFO, szVendor) == 0);
static_assert(offsetof(DEVICE_INFO, szProduct) == 12);
static_assert(offsetof(DEVICE_INFO, szSerialNumber) == 32);
static_assert(offsetof(DEVICE_INFO, wVendorId) == 56);
static_assert(offsetof(DEVICE_INFO, wProductId) == 58);
static_assert(offsetof(DEVICE_INFO, wAbilityWord) == 60);

static_assert(sizeof(NAME_TABLE_RECORD) == 1114);
static_assert(offsetof(NAME_TABLE_RECORD, dwInUse) == 0);
static_assert(offsetof(NAME_TABLE_RECORD, Identity) == 4);
static_assert(offsetof(NAME_TABLE_RECORD, szGlobalMemoryName) == 272);
static_assert(offsetof(NAME_TABLE_RECORD, szGlobalMemoryEventName) == 532);
static_assert(offsetof(NAME_TABLE_RECORD, szApiEventName) == 792);
static_assert(offsetof(NAME_TABLE_RECORD, DeviceInfo) == 1052);
static_assert(sizeof(NAME_TABLE) == 0x45A00);

// The offsets follow from the field sizes: the identity ends at 268, four reserved bytes lead to
// 272, and 256 registers of 2 bytes lead to 784. A failed assert here means the shared layout has
// changed.
static_assert(sizeof(GLOBAL_INFORMATION) == 962);
static_assert(offsetof(GLOBAL_INFORMATION, Identity) == 0);
static_assert(offsetof(GLOBAL_INFORMATION, byReserved0) == 268);
static_assert(offsetof(GLOBAL_INFORMATION, wRegisterShadow) == 272);
static_assert(offsetof(GLOBAL_INFORMATION, dwControlPortShadow) == 784);
static_assert(offsetof(GLOBAL_INFORMATION, dwPreloadState) == 808);
static_assert(offsetof(GLOBAL_INFORMATION, dwButtonLatch) == 816);
static_assert(offsetof(GLOBAL_INFORMATION, byOutputBitShadow) == 820);
static_assert(offsetof(GLOBAL_INFORMATION, byDirectionShadow) == 821);
static_assert(offsetof(GLOBAL_INFORMATION, bJamDetected) == 822);
static_assert(offsetof(GLOBAL_INFORMATION, dwJamSensorSelect) == 826);
static_assert(offsetof(GLOBAL_INFORMATION, bMultiFeedDetected) == 830);
static_assert(offsetof(GLOBAL_INFORMATION, dwMultiFeedSensorSelect) == 834);
static_assert(offsetof(GLOBAL_INFORMATION, dwErrorJamSensor) == 838);
static_assert(offsetof(GLOBAL_INFORMATION, dwErrorMultiFeedSensor) == 842);
static_assert(offsetof(GLOBAL_INFORMATION, bResumeAutomatic) == 846);
static_assert(offsetof(GLOBAL_INFORMATION, dwWindowsVersion) == 850);
static_assert(offsetof(GLOBAL_INFORMATION, bButtonEvent) == 854);
static_assert(offsetof(GLOBAL_INFORMATION, bButtonLongPress) == 862);
static_assert(offsetof(GLOBAL_INFORMATION, byReserved1) == 870);
static_assert(offsetof(GLOBAL_INFORMATION, bSuspend) == 874);
static_assert(offsetof(GLOBAL_INFORMATION, byReserved2) == 878);
static_assert(offsetof(GLOBAL_INFORMATION, dwScannerStatus) == 890);
static_assert(offsetof(GLOBAL_INFORMATION, dwLEDThreadErrorCode) == 894);
static_assert(offsetof(GLOBAL_INFORMATION, pLEDThread) == 898);
static_assert(offsetof(GLOBAL_INFORMATION, bCancel_LEDThread) == 906);
static_assert(offsetof(GLOBAL_INFORMATION, hPowerWindowThread) == 910);
static_assert(offsetof(GLOBAL_INFORMATION, dwPowerWindowThreadId) == 918);
static_assert(offsetof(GLOBAL_INFORMATION, bPowerSettingChanged) == 922);
static_assert(offsetof(GLOBAL_INFORMATION, byAutoPowerOff_HWSupport) == 923);
static_assert(offsetof(GLOBAL_INFORMATION, wPowerOffTime) == 924);
static_assert(offsetof(GLOBAL_INFORMATION, qwLastAccessTime) == 926);
static_assert(offsetof(GLOBAL_INFORMATION, bPowerOffRequest) == 934);
static_assert(offsetof(GLOBAL_INFORMATION, byButtonFunction) == 935);
static_assert(offsetof(GLOBAL_INFORMATION, byRotaryPosition) == 937);
static_assert(offsetof(GLOBAL_INFORMATION, byReserved3) == 938);

static_assert(sizeof(POWER_OFF_SETTING) == 4);
static_assert(offsetof(POWER_OFF_SETTING, wPowerOffTime) == 2);
static_assert(sizeof(INPUT_STATE) == 20);

// The numbers are written out because processes exchange them; renumbering would change their
// meaning between builds. Zero is kDeviceDeleted, so a zeroed status does not pass for kReady.
enum ScannerStatus : uint32_t {
    kDeviceDeleted = 0,
    kReady = 1,
    kLEDThreadError = 2,
    kScanning = 3,
    kCalibrationing = 4,
};

// Numbered from 1, so that 0 names none of these errors.
enum LEDThreadErrorSubcode : uint32_t {
    kSubcodeCoverOpen = 1,
    kSubcodePaperJam = 2,
    kSubcodeControllerMemory = 3,
    kSubcodeNonVolatileMemory = 4,
    kSubcodeMultiFeed = 5,
};

// Stores a creator-process pointer or handle: the low bytes hold the value,
// the rest of the 8 bytes are cleared.
// The fields sit unaligned in the packed record, so they are written bytewise.
inline void StoreCreatorPointer(void* field, const void* value) {
    // Going through the unsigned uintptr_t widens with zeros: in a 32-bit process the handle value
    // 0xFFFFFFFF is stored as 0x00000000FFFFFFFF, not sign-extended.
    const CREATOR_POINTER v = static_cast<CREATOR_POINTER>(reinterpret_cast<uintptr_t>(value));
    // Writes 8 bytes whatever the build, so field must point to a whole CREATOR_POINTER. The copy
    // is not atomic.
    memcpy(field, &v, sizeof v);
}
// Takes the value, not the address, so the caller's access to the packed field does the unaligned
// read. A 32-bit build keeps the low half, which is where StoreCreatorPointer put its pointer.
inline void* LoadCreatorPointer(CREATOR_POINTER value) {
    return reinterpret_cast<void*>(static_cast<uintptr_t>(value));
}

// Flags of the shared block that threads and processes set without a lock
// (cancel, suspend, resume). They sit unaligned, so each byte is accessed
// atomically; their values are 0 or 1, so only the low byte ever changes.
inline uint32_t LoadShared32(const void* field) {
    const uint8_t* b = static_cast<const uint8_t*>(field);
    uint32_t v = 0;
    // Puts the value together from the low byte up, the order in which Windows processors store
    // it, so ordinary access to the field sees the same number. Four separate loads could mix the
    // bytes of an old and a new value, which is why this suits flags of 0 and 1 and not counters.
    for (int i = 0; i < 4; ++i) v |= uint32_t(__atomic_load_n(b + i, __ATOMIC_ACQUIRE)) << (8 * i);
    return v;
}
inline void StoreShared32(void* field, uint32_t value) {
    uint8_t* b = static_cast<uint8_t*>(field);
    // Release pairs with the acquire in LoadShared32: a thread that sees the new low byte also
    // sees what the writer stored before setting the flag.
    for (int i = 0; i < 4; ++i) __atomic_store_n(b + i, uint8_t(value >> (8 * i)), __ATOMIC_RELEASE);
}

// Milliseconds since 1601-01-01 UTC; FALSE when the clock cannot be read.
BOOL GI2_GetSystemTimeMs(uint64_t* pqwNow);
// A null block is accepted and gives TRUE; FALSE means the clock could not be read and the old
// stamp stays.
BOOL GI2_UpdateLastAccessTime(GLOBAL_INFORMATION* pGI);
// The answer is in *pbDue. The return value tells whether it could be worked out, so FALSE does
// not mean "not due".
BOOL GI2_IsPowerOffDue(GLOBAL_INFORMATION* pGI, BOOL* pbDue);
BOOL GI2_UpdateAutoPowerOffSetting(GLOBAL_INFORMATION* pGI, const POWER_OFF_SETTING* pSetting);
BOOL GI2_SetPowerSettingChanged(GLOBAL_INFORMATION* pGI, BYTE byValue);
BOOL GI2_SetPowerOffRequest(GLOBAL_INFORMATION* pGI, BYTE byValue);
// Without both states there is nothing to compare, and *pbChanged becomes FALSE.
void CompareInputState(const INPUT_STATE* pPrevious, const INPUT_STATE* pNew, BOOL* pbChanged);

// Names without the "Global\" prefix, which the object wrappers add.
BOOL BuildNameTableName(char szName[OBJECT_NAME_LENGTH]);
BOOL BuildInitTerminateName(char szName[OBJECT_NAME_LENGTH]);
// The counter comes before the tick here, but the tick comes first in the names. Both are DWORDs,
// so swapped arguments compile and give other names. FALSE means a name could not be built or a
// pointer was null.
BOOL FillNameTableRecord(NAME_TABLE_RECORD* pRecord, DWORD dwDeviceSerialCounter, DWORD dwLoadTick,
                         const DEVICE_IDENTITY* pIdentity);
BOOL IsSameIdentity(const DEVICE_IDENTITY* a, const DEVICE_IDENTITY* b);
