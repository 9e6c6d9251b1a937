// The layouts of the records the driver shares with other processes and
// callers, checked in the 32-bit and the 64-bit build alike: the status block
// and the name table (PX4820_shared.h) have one layout in both; the lock
// holder record is mapped by every process of a device, whatever its
// bitness; the export records differ only where they hold a pointer.
#include <cstddef>

#include "export_frame.h"
#include "mkapi_driver_records.h"
#include "PX4820_shared.h"

static_assert(sizeof(void*) == 8 || sizeof(void*) == 4, "a 32-bit or a 64-bit build");
constexpr bool kWide = sizeof(void*) == 8;

// Shared by all processes of a device.
static_assert(sizeof(GLOBAL_INFORMATION) == 962 && sizeof(NAME_TABLE_RECORD) == 1114);
static_assert(sizeof(NAME_TABLE) == NAME_TABLE_RECORD_COUNT * 1114);
static_assert(sizeof(API_LOCK_HOLDER) == 8 && offsetof(API_LOCK_HOLDER, lLockProcessId) == 0 &&
              offsetof(API_LOCK_HOLDER, lJobProcessId) == 4);

// The read request: a pointer, then DWORDs in natural alignment.
static_assert(sizeof(IO_STATUS) == (kWide ? 40 : 32));
static_assert(offsetof(IO_STATUS, pBuffer) == 0);
static_assert(offsetof(IO_STATUS, dwRequestedBytes) == (kWide ? 8 : 4));
static_assert(offsetof(IO_STATUS, dwReturnedLines) == (kWide ? 12 : 8));
static_assert(offsetof(IO_STATUS, dwReturnedBytes) == (kWide ? 16 : 12));
static_assert(offsetof(IO_STATUS, dwReserved) == (kWide ? 20 : 16));

// Records without pointers: the same in both builds.
static_assert(sizeof(SKEW_PARAM) == 32 && sizeof(SCANPARAMETER) == 125);
static_assert(sizeof(SCANNERABILITYEX) == 142 && sizeof(SCANNERABILITY) == 44);
static_assert(sizeof(READBUTTONINDEX) == 8 && sizeof(BUTTONINFO) == 24);
static_assert(sizeof(ADFSTATUSEX) == 12 && offsetof(ADFSTATUSEX, dwTrayToCheck) == 4 &&
              offsetof(ADFSTATUSEX, dwStatus) == 8);
static_assert(sizeof(DEVICE_LIST_ENTRY) == 1024 && sizeof(DEVICE_INFO) == 62);
