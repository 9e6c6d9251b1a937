// Operations on the shared device records: power-off bookkeeping in the
// status block, input-state comparison and the object names.
#include "PX4820_shared.h"

#include "debuglog.h"
#include "oswrap.h"

#include <cstring>

// Does the power-off bookkeeping in the shared status block, compares input states and builds the
// kernel object names. GI2_UpdateLastAccessTime stamps the block with the wall clock;
// GI2_IsPowerOffDue later measures the idle time from that stamp against the timeout
// GI2_UpdateAutoPowerOffSetting stored. The name builders put the product string, and for a device
// also a tick and a counter, into fixed formats and pass on whether that worked.
BOOL GI2_GetSystemTimeMs(uint64_t* pqwNow) {
    if (!pqwNow) return FALSE;
    FILETIME ft{};
    GetSystemTimeAsFileTime(&ft);
    uint64_t t = (uint64_t(ft.dwHighDateTime) << 32) | ft.dwLowDateTime;
    // FILETIME counts steps of 100 ns, so 10000 of them make a millisecond.
    if (t == 0) return FALSE;
    *pqwNow = t / 10000;
    return TRUE;
}

BOOL GI2_UpdateLastAccessTime(GLOBAL_INFORMATION* pGI) {
    if (!pGI) return TRUE;
    DebugClass::LogToFile("[POWER]GI2_UpdateLastAccessTime()");
    uint64_t now = 0;
    if (!GI2_GetSystemTimeMs(&now)) return FALSE;
    pGI->qwLastAccessTime = now;
    return TRUE;
}

BOOL GI2_IsPowerOffDue(GLOBAL_INFORMATION* pGI, BOOL* pbDue) {
    if (!pbDue) return FALSE;
    *pbDue = FALSE;
    if (!pGI) return TRUE;
    if (pGI->byAutoPowerOff_HWSupport != 1) return TRUE;
    // An explicit request wins over the timeout and needs no clock, but it counts only after the
    // hardware check above.
    if (pGI->bPowerOffRequest == 1) {
        *pbDue = TRUE;
        return TRUE;
    }
    uint16_t minutes = pGI->wPowerOffTime;
    uint64_t last = pGI->qwLastAccessTime;
    // Zero minutes switches the timeout off; a zero stamp means no access has been noted to count
    // from.
    if (minutes == 0 || last == 0) return TRUE;
    uint64_t now = 0;
    if (!GI2_GetSystemTimeMs(&now)) return FALSE;
    // A clock set back behind the stamp gives 0 here; the unsigned difference would wrap to a huge
    // idle time.
    uint64_t elapsed = now > last ? now - last : 0;
    // With 15 minutes the limit is 900000 ms: 899999 is not yet due, 900000 is.
    if (elapsed >= uint64_t(minutes) * 60000u) *pbDue = TRUE;
    return TRUE;
}

BOOL GI2_UpdateAutoPowerOffSetting(GLOBAL_INFORMATION* pGI, const POWER_OFF_SETTING* pSetting) {
    if (!pGI || !pSetting) return TRUE;
    DebugClass::LogToFile(
        "[POWER]GI2_UpdateAutoPowerOffSetting(),pSetting->byAutoPowerOff_HWSupport=%u,pSetting->wPowerOffTime=%u\n",
        unsigned(pSetting->byAutoPowerOff_HWSupport), unsigned(pSetting->wPowerOffTime));
    // The access stamp stays as it was, so a new timeout counts from the last access: after 20
    // idle minutes, a change to 15 is due at the next check.
    pGI->byAutoPowerOff_HWSupport = pSetting->byAutoPowerOff_HWSupport;
    pGI->wPowerOffTime = pSetting->wPowerOffTime;
    return TRUE;
}

BOOL GI2_SetPowerSettingChanged(GLOBAL_INFORMATION* pGI, BYTE byValue) {
    if (pGI) pGI->bPowerSettingChanged = byValue;
    return TRUE;
}

BOOL GI2_SetPowerOffRequest(GLOBAL_INFORMATION* pGI, BYTE byValue) {
    if (pGI) pGI->bPowerOffRequest = byValue;
    return TRUE;
}

void CompareInputState(const INPUT_STATE* pPrevious, const INPUT_STATE* pNew, BOOL* pbChanged) {
    if (!pbChanged) return;
    *pbChanged = FALSE;
    if (!pPrevious || !pNew) return;
    *pbChanged = memcmp(pPrevious, pNew, sizeof(INPUT_STATE)) != 0 ? TRUE : FALSE;
}

BOOL BuildNameTableName(char szName[OBJECT_NAME_LENGTH]) {
    return FormatBounded(szName, OBJECT_NAME_LENGTH, NAME_TABLE_LIST_GMEM_FORMAT, ENGINE_PRODUCT_STRING);
}

BOOL BuildInitTerminateName(char szName[OBJECT_NAME_LENGTH]) {
    return FormatBounded(szName, OBJECT_NAME_LENGTH, INIT_TERMINATE_API_EVENT_FORMAT, ENGINE_PRODUCT_STRING);
}

BOOL FillNameTableRecord(NAME_TABLE_RECORD* pRecord, DWORD dwDeviceSerialCounter, DWORD dwLoadTick,
                         const DEVICE_IDENTITY* pIdentity) {
    if (!pRecord || !pIdentity) return FALSE;
    // Also zeroes DeviceInfo, which is not filled here. pIdentity must not point into this record,
    // or it would be wiped before the copy.
    memset(pRecord, 0, sizeof(*pRecord));
    memcpy(&pRecord->Identity, pIdentity, sizeof(DEVICE_IDENTITY));
    BOOL ok = FormatBounded(pRecord->szGlobalMemoryName, OBJECT_NAME_LENGTH, DEVICE_GMEM_FORMAT, ENGINE_PRODUCT_STRING,
                            unsigned(dwLoadTick), unsigned(dwDeviceSerialCounter));
    // The call stands before "&& ok" so that this name is still built when an earlier one failed.
    ok = FormatBounded(pRecord->szGlobalMemoryEventName, OBJECT_NAME_LENGTH, DEVICE_GMEMEVENT_FORMAT,
                       ENGINE_PRODUCT_STRING, unsigned(dwLoadTick), unsigned(dwDeviceSerialCounter)) &&
         ok;
    ok = FormatBounded(pRecord->szApiEventName, OBJECT_NAME_LENGTH, DEVICE_APIEVENT_FORMAT, ENGINE_PRODUCT_STRING,
                       unsigned(dwLoadTick), unsigned(dwDeviceSerialCounter)) &&
         ok;
    pRecord->dwInUse = 1;
    return ok;
}

BOOL IsSameIdentity(const DEVICE_IDENTITY* a, const DEVICE_IDENTITY* b) {
    // Compares the bytes behind string terminators too, so equal devices match only if their
    // identities were filled alike. Two null pointers are not the same.
    return a && b && memcmp(a, b, sizeof(DEVICE_IDENTITY)) == 0;
}
