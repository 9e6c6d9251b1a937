// Non-volatile data accessors: NVMDATA, counters, edge data with its
// checksum, pre-gamma, line-channel and calibration groups, the raw blocks,
// the memory test and the initialisation.
#include "nvram_data.h"

#include "debuglog.h"

#include <cstdlib>
#include <memory>
#include <new>

namespace {
// Reads and writes the controller's non-volatile memory, mostly by field name. Grouped data adds a
// bracketed suffix to a base name; LocateField resolves the full name and checks type and count,
// and TransferField passes the bytes to ReadRaw or WriteRaw, which use the device in m_pNVRAMASIC.
// The fixed blocks, the memory test and the initialisation call the raw functions by address
// instead. Operations that write several fields stop at the first failure and leave the earlier
// fields written. Edge data also carries a stored checksum, which has to be refreshed after its
// fields change.
enum class Kind { U8, U16, U32 };
// Ties a stored field to its place in NVMDATA. The count is used for U8 members only; the loops
// below move U16 and U32 members as one element, so an array of those kinds would need new
// handling there.
struct NvmMember {
    const char* name;
    size_t offset;
    Kind kind;
    DWORD count;
};
// One token gives both the stored name and the struct offset, so the two cannot drift apart: M(SN,
// U8, 24) becomes "NVMDATA.SN", offsetof(NVMDATA, SN), Kind::U8, 24. Renaming a struct member
// therefore changes the name that is looked up.
#define M(field, kind, count) {"NVMDATA." #field, offsetof(NVMDATA, field), Kind::kind, count}
// The record's members in record order.
const NvmMember kNvmMembers[] = {
    M(PadScanCount, U32, 1),       M(ADFSingleModeScanCount, U32, 1), M(ADFDuplexModeScanCount, U32, 1),
    M(FletbedScanCount, U32, 1),   M(LeadingEdgeFletbed, U16, 1),     M(SideEdgeFletbed, U16, 1),
    M(LeadingEdgeADFFrontPage, U16, 1), M(SideEdgeADFFrontPage, U16, 1), M(LeadingEdgeADFRearPage, U16, 1),
    M(SideEdgeADFRearPage, U16, 1), M(BornMonth, U16, 1),              M(BornDay, U16, 1),
    M(BornYear, U16, 1),           M(FirstScanMonth, U16, 1),         M(FirstScanDay, U16, 1),
    M(FirstScanYear, U16, 1),      M(VerticalMagnification, U16, 1),  M(HorizontalMagnification, U16, 1),
    M(CCDType, U8, 1),             M(ScanSpeed, U8, 1),               M(SN, U8, 24),
    M(PowerSavingTime, U16, 1),    M(AutoFeed, U8, 1),                M(RollerCount, U32, 1),
    M(MultifeedCount, U32, 1),     M(JamCount, U32, 1),               M(ReservedB, U8, 1),
    M(IdentifyInfo, U8, 16),       M(FormalName, U8, 16),             M(FunctionCode, U8, 1),
    M(PreFeed, U8, 1),             M(PreFeedTime, U8, 1),             M(ButtonNumber, U8, 1),
    M(PowerOffTime, U16, 1),       M(Reserved, U8, 4),
};
#undef M
// Catches a row lost or added by accident; it does not check kinds, counts or order.
static_assert(sizeof(kNvmMembers) / sizeof(kNvmMembers[0]) == 35);

// The position here selects the increment in NVM_COUNTER_INCREMENTS: dwIncrement[4], for example,
// is added to RollerCount. Reordering the names would credit the wrong counters.
const char* const kCounterNames[7] = {"NVMDATA.PadScanCount",   "NVMDATA.ADFSingleModeScanCount",
                                      "NVMDATA.ADFDuplexModeScanCount", "NVMDATA.FletbedScanCount",
                                      "NVMDATA.RollerCount",    "NVMDATA.MultifeedCount",
                                      "NVMDATA.JamCount"};

// These must match, character for character, what NVRAM_Get_EDGE_DATA_PostFixFieldName builds from
// three input sources and two scan methods. The checksum covers just the groups listed here.
const char* const kEdgeSuffixes[6] = {"(ADFFeed SimplexDown)",   "(ADFFeed SimplexUp)",  "(FrontFeed SimplexDown)",
                                      "(FrontFeed SimplexUp)",   "(BackFeed SimplexDown)", "(BackFeed SimplexUp)"};
}  // namespace

// The device pointer starts null, so raw access fails with kNoDevice until it is set. A failed
// allocation of the field model leaves a null pointer, which LocateField checks.
NonVolatileData::NonVolatileData()
    : m_pNVRAMASIC(nullptr), m_pNVMClass(new (std::nothrow) NVRAM_CLASS(NVRAM_CLASS_MODE_FIELD_TABLE)) {}

// Only the field model is owned here; the device object is not deleted.
NonVolatileData::~NonVolatileData() { delete m_pNVMClass; }

// Resolves a name and then checks type and count in that order, each failure with its own internal
// code. bWrite only selects the error text. pField must not be null, because it is read as soon as
// the name is found.
BOOL NonVolatileData::LocateField(const char* pszFieldName, const char* pszSuffix, const char* pszTypeName,
                                  DWORD dwCount, BOOL bWrite, NVRAM_FIELD* pField) {
    char name[NVRAM_FIELD_NAME_LENGTH] = {};
    // A null part counts as empty, so a field without a suffix is looked up by its base name. The
    // result is cut at 259 characters plus the terminator, the same room that szName has.
    snprintf(name, sizeof(name), "%s%s", pszFieldName ? pszFieldName : "", pszSuffix ? pszSuffix : "");
    BOOL bfound = FALSE;
    // Without a field model bfound stays FALSE, so that case is reported as a field not found.
    if (m_pNVMClass) m_pNVMClass->Find(name, pField, &bfound);
    if (!bfound) {
        SetError(ErrPair::kInvalidParameter, kIntFieldNotFound,
                 bWrite ? "at NVRAM_CLASS::WriteByName(),m_pNVMClass->Find()=>if(!bfound)"
                        : "at NVRAM_CLASS::NVRAM_ReadByName(),m_pNVMClass->Find()=>if(!bfound)");
        return FALSE;
    }
    if (NVRAM_CLASS::C_typenameTOFiledType(pszTypeName) != pField->FieldType) {
        SetError(ErrPair::kInvalidParameter, kIntFieldType,
                 bWrite ? "at NVRAM_CLASS::WriteByName(),if(found_field.FieldType!=type)"
                        : "at NVRAM_CLASS::NVRAM_ReadByName(),if(found_field.FieldType!=type)");
        return FALSE;
    }
    // The count is in elements, not bytes, and has to match exactly: part of an array cannot be
    // read or written by name.
    if (dwCount != pField->dwCount) {
        SetError(ErrPair::kInvalidParameter, kIntFieldCount,
                 bWrite ? "at NVRAM_CLASS::WriteByName(),if(found_field.dwCount!=dwCount)"
                        : "at NVRAM_CLASS::NVRAM_ReadByName(),if(found_field.dwCount!=dwCount)");
        return FALSE;
    }
    return TRUE;
}

// Here the length is in bytes, unlike the element count that LocateField checks; a field of five
// 16-bit values needs 10.
BOOL NonVolatileData::TransferField(const NVRAM_FIELD& field, void* pBuffer, DWORD dwBytes, BOOL bWrite) {
    return bWrite ? WriteRaw(pBuffer, field.dwAddress, dwBytes) : ReadRaw(pBuffer, field.dwAddress, dwBytes);
}

// Address and count are in bytes from the start of the memory, with no field lookup. A device
// failure is copied into this object, so callers find the error here and not on the device.
BOOL NonVolatileData::ReadRaw(void* pBuffer, DWORD dwAddress, DWORD dwCount) {
    if (!m_pNVRAMASIC) {
        SetError(ErrPair::kNoDevice, kIntNoDevice, "at MAINBOARD_VU50::NVRAM_Read(),if(m_pASIC==NULL)");
        return FALSE;
    }
    if (!m_pNVRAMASIC->ReadMemory(static_cast<BYTE*>(pBuffer), dwAddress, dwCount)) {
        CopyErrorFrom(*m_pNVRAMASIC);
        return FALSE;
    }
    return TRUE;
}

// The counterpart of ReadRaw, with the same error handling. It does not read back what it wrote.
BOOL NonVolatileData::WriteRaw(const void* pBuffer, DWORD dwAddress, DWORD dwCount) {
    if (!m_pNVRAMASIC) {
        SetError(ErrPair::kNoDevice, kIntNoDevice, "at MAINBOARD_VU50::NVRAM_Write(),if(m_pASIC==NULL)");
        return FALSE;
    }
    if (!m_pNVRAMASIC->WriteMemory(static_cast<const BYTE*>(pBuffer), dwAddress, dwCount)) {
        CopyErrorFrom(*m_pNVRAMASIC);
        return FALSE;
    }
    return TRUE;
}

// ------------------------------------------------------------- NVMDATA

BOOL NonVolatileData::NVRAM_Read_NVMDATA(NVMDATA* pData) {
    if (!pData) {
        SetError(ErrPair::kInvalidParameter, kIntParameter, "at MAINBOARD_VU50::NVRAM_Read_NVMDATA(),if(pNVMDATA==NULL)");
        return FALSE;
    }
    // The record is cleared before the first read, so after a failure part way the members not yet
    // read are zero and the caller's old contents are gone.
    memset(pData, 0, sizeof(*pData));
    BYTE* base = reinterpret_cast<BYTE*>(pData);
    for (const NvmMember& m : kNvmMembers) {
        BOOL ok = FALSE;
        if (m.kind == Kind::U8) {
            ok = NVRAM_ReadByName<uint8_t>(m.name, base + m.offset, m.count);
        } else if (m.kind == Kind::U16) {
            // Wider members go through a local variable and memcpy, because a byte offset into the
            // record does not by itself promise the alignment that a uint16_t or uint32_t pointer
            // needs.
            uint16_t v = 0;
            ok = NVRAM_ReadByName<uint16_t>(m.name, &v, 1);
            if (ok) memcpy(base + m.offset, &v, 2);
        } else {
            uint32_t v = 0;
            ok = NVRAM_ReadByName<uint32_t>(m.name, &v, 1);
            if (ok) memcpy(base + m.offset, &v, 4);
        }
        if (!ok) return FALSE;
    }
    return TRUE;
}

BOOL NonVolatileData::NVRAM_Write_NVMDATA(const NVMDATA* pData, BOOL bWriteSerial) {
    if (!pData) {
        SetError(ErrPair::kInvalidParameter, kIntParameter, "at MAINBOARD_VU50::NVRAM_Write_NVMDATA(),if(pNVMDATA==NULL)");
        return FALSE;
    }
    const BYTE* base = reinterpret_cast<const BYTE*>(pData);
    for (const NvmMember& m : kNvmMembers) {
        // With bWriteSerial false the stored serial number stays as it is and the other members
        // are still written. The test compares the name text, so it must follow a renaming of SN.
        if (!bWriteSerial && strcmp(m.name, "NVMDATA.SN") == 0) continue;
        BOOL ok = FALSE;
        if (m.kind == Kind::U8) {
            ok = WriteByName<uint8_t>(m.name, base + m.offset, m.count);
        } else if (m.kind == Kind::U16) {
            uint16_t v;
            memcpy(&v, base + m.offset, 2);
            ok = WriteByName<uint16_t>(m.name, &v, 1);
        } else {
            uint32_t v;
            memcpy(&v, base + m.offset, 4);
            ok = WriteByName<uint32_t>(m.name, &v, 1);
        }
        // Members before the failing one have already been replaced, so the stored record may now
        // mix old and new values.
        if (!ok) return FALSE;
    }
    return TRUE;
}

BOOL NonVolatileData::NVRAM_Write_PowerSavingTime(WORD wValue) {
    return WriteByName<uint16_t>("NVMDATA.PowerSavingTime", &wValue, 1);
}

BOOL NonVolatileData::NVRAM_Write_PowerOffTime(WORD wValue) {
    return WriteByName<uint16_t>("NVMDATA.PowerOffTime", &wValue, 1);
}

BOOL NonVolatileData::NVRAM_Add_Counters(const NVM_COUNTER_INCREMENTS* pIncrements) {
    if (!pIncrements) {
        SetError(ErrPair::kInvalidParameter, kIntParameter, "at MAINBOARD_VU50::NVRAM_Add_Counters(),if(pIncrements==NULL)");
        return FALSE;
    }
    // All seven counters are read before the first is written, so a read failure changes nothing
    // in the memory.
    uint32_t counters[7];
    for (int i = 0; i < 7; ++i)
        if (!NVRAM_ReadByName<uint32_t>(kCounterNames[i], &counters[i], 1)) return FALSE;
    for (int i = 0; i < 7; ++i) {
        // Unsigned addition wraps at 32 bits: 0xFFFFFFFF plus 2 is stored as 1. If a later write
        // fails, the counters before it keep their new values, and repeating the call would add to
        // them twice.
        counters[i] += pIncrements->dwIncrement[i];
        if (!WriteByName<uint32_t>(kCounterNames[i], &counters[i], 1)) return FALSE;
    }
    return TRUE;
}

// Fills exactly 24 bytes and adds no terminator, so the buffer must not be treated as a C string
// without further care.
BOOL NonVolatileData::NVRAM_Read_SN(BYTE pbySN[24]) { return NVRAM_ReadByName<uint8_t>("NVMDATA.SN", pbySN, 24); }

// ------------------------------------------------------------ suffixes

void NonVolatileData::NVRAM_Get_EDGE_DATA_PostFixFieldName(const EDGE_DATA* pData, char szSuffix[260]) {
    // Source 2 with method 1 gives "(ADFFeed SimplexDown)". A null pData gives an empty suffix. An
    // unrecognised value is only logged and its part left out: source 5 with method 1 gives
    // "SimplexDown)", and it is left to the name lookup to reject that.
    memset(szSuffix, 0, 260);
    if (!pData) return;
    switch (pData->dwInputSource) {
    case 0: strcat(szSuffix, "(FrontFeed "); break;
    case 1: strcat(szSuffix, "(BackFeed "); break;
    case 2: strcat(szSuffix, "(ADFFeed "); break;
    default:
        DebugClass::LogToFile("[WARNING]at  MAINBOARD_VU50::NVRAM_Get_EDGE_DATA_PostFixFieldName(),"
                              "switch(pEDGE_DATA->dwInputSource)=>default\n");
    }
    switch (pData->dwScanMethod) {
    case 1: strcat(szSuffix, "SimplexDown)"); break;
    case 2: strcat(szSuffix, "SimplexUp)"); break;
    default:
        DebugClass::LogToFile("[WARNING]at MAINBOARD_VU50::NVRAM_Get_EDGE_DATA_PostFixFieldName(),"
                              "switch(pEDGE_DATA->dwScanMethod)=>default\n");
    }
}

void NonVolatileData::NVRAM_Get_PRE_GAMMA_PostFixFieldName(const PRE_GAMMA* pData, char szSuffix[260]) {
    memset(szSuffix, 0, 260);
    if (!pData) return;
    switch (pData->dwScanMethod) {
    case 1: strcat(szSuffix, "(SimplexDown "); break;
    case 2: strcat(szSuffix, "(SimplexUp "); break;
    case 3:
        strcat(szSuffix, "(Duplex ");
        // The side matters only for duplex, and a value other than 0 counts as Up.
        strcat(szSuffix, pData->dwDuplexSide == 0 ? "Down " : "Up ");
        break;
    default:
        DebugClass::LogToFile("[WARNING]at void MAINBOARD_VU50::NVRAM_Get_PRE_GAMMA_PostFixFieldName(),"
                              "switch(pPRE_GAMMA->dwScanMethod)=>default\n");
    }
    switch (pData->dwCISLineSelect) {
    case 0: strcat(szSuffix, "R)"); break;
    case 1: strcat(szSuffix, "G)"); break;
    case 2: strcat(szSuffix, "B)"); break;
    default:
        DebugClass::LogToFile("[WARNING]at void MAINBOARD_VU50::NVRAM_Get_PRE_GAMMA_PostFixFieldName(),"
                              "switch(pPRE_GAMMA->dwCISLineSelect)=>default\n");
    }
}

void NonVolatileData::NVRAM_Get_LINE_CHANNEL_DATA_PostFixFieldName(const LINE_CHANNEL_DATA* pData,
                                                                   char szSuffix[260]) {
    memset(szSuffix, 0, 260);
    if (!pData) return;
    switch (pData->dwScanMethod) {
    case 1: strcat(szSuffix, "(SimplexDown "); break;
    case 2: strcat(szSuffix, "(SimplexUp "); break;
    default:
        DebugClass::LogToFile("[WARNING]at MAINBOARD_VU50::NVRAM_Get_LINE_CHANNEL_DATA_PostFixFieldName,"
                              "switch(pLINE_CHANNEL_DATA->dwScanMethod)=>default\n");
    }
    switch (pData->dwCISLineSelect) {
    case 0: strcat(szSuffix, "R)"); break;
    case 1: strcat(szSuffix, "G)"); break;
    case 2: strcat(szSuffix, "B)"); break;
    default:
        DebugClass::LogToFile("[WARNING]at MAINBOARD_VU50::NVRAM_Get_LINE_CHANNEL_DATA_PostFixFieldName,"
                              "switch(pLINE_CHANNEL_DATA->dwCISLineSelect)=>default\n");
    }
}

// Three parts in fixed order, mode, resolution and method: mode 1, 600 and method 3 give "(Color
// 600 Duplex)". Resolutions other than 300 and 600 have no text and are logged.
void NonVolatileData::NVRAM_Get_CALIBRATION_DATA_PostFixFieldName(const CALIBRATION_DATA* pData, char szSuffix[260]) {
    memset(szSuffix, 0, 260);
    if (!pData) return;
    const CALIBRATION_KEY& k = pData->CalibrationParameter;
    switch (k.dwScanMode) {
    case 0: strcat(szSuffix, "(Gray "); break;
    case 1: strcat(szSuffix, "(Color "); break;
    default:
        DebugClass::LogToFile("[WARNING]at  MAINBOARD_VU50::NVRAM_Get_CALIBRATION_DATA_PostFixFieldName(),"
                              "switch(pCALIBRATION_DATA->CalibrationParameter.dwScanMode)=>default\n");
    }
    switch (k.dwHW_XRes) {
    case 300: strcat(szSuffix, "300 "); break;
    case 600: strcat(szSuffix, "600 "); break;
    default:
        DebugClass::LogToFile("[WARNING]at  MAINBOARD_VU50::NVRAM_Get_CALIBRATION_DATA_PostFixFieldName(),"
                              "switch(pCALIBRATION_DATA->CalibrationParameter.dwHW_XRes)=>default\n");
    }
    switch (k.dwScanMethod) {
    case 1: strcat(szSuffix, "SimplexDown)"); break;
    case 2: strcat(szSuffix, "SimplexUp)"); break;
    case 3: strcat(szSuffix, "Duplex)"); break;
    default:
        DebugClass::LogToFile("[WARNING]at  MAINBOARD_VU50::NVRAM_Get_CALIBRATION_DATA_PostFixFieldName(),"
                              "switch(pCALIBRATION_DATA->CalibrationParameter.dwScanMethod)=>default\n");
    }
}

// ----------------------------------------------------------- edge data

BOOL NonVolatileData::NVRAM_Read_EDGE_DATA(const EDGE_DATA* pKey, EDGE_DATA* pData, BYTE* pbyValid) {
    if (!pKey || !pData || !pbyValid) {
        SetError(ErrPair::kInvalidParameter, kIntParameter, "at MAINBOARD_VU50::NVRAM_Read_EDGE_DATA(),if(pEDGE_DATA==NULL)");
        return FALSE;
    }
    char suffix[260];
    NVRAM_Get_EDGE_DATA_PostFixFieldName(pKey, suffix);
    // Starting from the key carries the source and method into the result. Both outputs are
    // assigned only after all three reads succeed, so a failure leaves them untouched, and pKey
    // and pData may point to the same object. The valid flag is handed to the caller; a zero does
    // not make the read fail.
    EDGE_DATA out = *pKey;
    BYTE valid = 0;
    if (!NVRAM_ReadByName<uint8_t>("EDGE_DATA.Valid", &valid, 1, suffix) ||
        !NVRAM_ReadByName<int16_t>("EDGE_DATA.LeadingEdge", &out.LeadingEdge, 1, suffix) ||
        !NVRAM_ReadByName<int16_t>("EDGE_DATA.SideEdge", &out.SideEdge, 1, suffix))
        return FALSE;
    *pData = out;
    *pbyValid = valid;
    return TRUE;
}

// Recalculates the sum from what the memory now holds, so it must run after the edge fields are
// written. The valid flag is written last, and only once the new sum has been stored.
BOOL NonVolatileData::UpdateEdgeChecksum() {
    DWORD sum = 0;
    BYTE valid = 1;
    if (!NVRAM_Calc_EdgeDataChecksum(&sum) || !NVRAM_Write_EdgeDataChecksum(sum)) return FALSE;
    return WriteByName<uint8_t>("CHECK_SUM.EdgeDataChecksumValid", &valid, 1);
}

BOOL NonVolatileData::NVRAM_Write_EDGE_DATA(const EDGE_DATA* pData) {
    if (!pData) {
        SetError(ErrPair::kInvalidParameter, kIntParameter, "at MAINBOARD_VU50::NVRAM_Write_EDGE_DATA(),if(pEDGE_DATA==NULL)");
        return FALSE;
    }
    char suffix[260];
    NVRAM_Get_EDGE_DATA_PostFixFieldName(pData, suffix);
    BYTE valid = 1;
    if (!WriteByName<uint8_t>("EDGE_DATA.Valid", &valid, 1, suffix) ||
        !WriteByName<int16_t>("EDGE_DATA.LeadingEdge", &pData->LeadingEdge, 1, suffix) ||
        !WriteByName<int16_t>("EDGE_DATA.SideEdge", &pData->SideEdge, 1, suffix))
        return FALSE;
    // Reached only when all three fields were written; after a failed write the stored checksum is
    // not refreshed.
    return UpdateEdgeChecksum();
}

BOOL NonVolatileData::NVRAM_Write_EDGE_DATA_Enable(BYTE byEnable) {
    // The enable byte is part of the checksum, so it is reduced to 0 or 1 before storing and the
    // sum is refreshed afterwards.
    BYTE v = byEnable ? 1 : 0;
    if (!WriteByName<uint8_t>("EDGE_DATA_Enable", &v, 1)) return FALSE;
    return UpdateEdgeChecksum();
}

BOOL NonVolatileData::NVRAM_Calc_EdgeDataChecksum(DWORD* pdwChecksum) {
    // A null pointer returns FALSE here without setting an error.
    if (!pdwChecksum) return FALSE;
    BYTE enable = 0;
    if (!NVRAM_ReadByName<uint8_t>("EDGE_DATA_Enable", &enable, 1)) return FALSE;
    // The sum is signed because edges can be negative. With enable 1 and six groups of valid 1,
    // leading -10 and side 4, it is 1 + 6 * (-5) = -29, stored as 29. Seven bytes and twelve
    // 16-bit values stay far inside the int32_t range.
    int32_t sum = enable;
    for (const char* suffix : kEdgeSuffixes) {
        BYTE valid = 0;
        int16_t leading = 0, side = 0;
        if (!NVRAM_ReadByName<uint8_t>("EDGE_DATA.Valid", &valid, 1, suffix) ||
            !NVRAM_ReadByName<int16_t>("EDGE_DATA.LeadingEdge", &leading, 1, suffix) ||
            !NVRAM_ReadByName<int16_t>("EDGE_DATA.SideEdge", &side, 1, suffix))
            return FALSE;
        // Groups whose valid flag is 0 are added too, so their edge values still affect the
        // checksum.
        sum += int32_t(valid) + leading + side;
    }
    *pdwChecksum = DWORD(std::abs(sum));
    return TRUE;
}

BOOL NonVolatileData::NVRAM_Read_EdgeDataChecksum(DWORD* pdwChecksum) {
    uint32_t v = 0;
    // Reading into a local leaves the caller's value alone when the read fails. A null pointer
    // gives FALSE with no error set.
    if (!pdwChecksum || !NVRAM_ReadByName<uint32_t>("CHECK_SUM.EdgeDataChecksum", &v, 1)) return FALSE;
    *pdwChecksum = v;
    return TRUE;
}

BOOL NonVolatileData::NVRAM_Write_EdgeDataChecksum(DWORD dwChecksum) {
    uint32_t v = dwChecksum;
    return WriteByName<uint32_t>("CHECK_SUM.EdgeDataChecksum", &v, 1);
}

BOOL NonVolatileData::NVRAM_Read_EdgeDataChecksumValid(BYTE* pbyValid) {
    // The null test comes first and stops the read; it sets no error.
    return pbyValid && NVRAM_ReadByName<uint8_t>("CHECK_SUM.EdgeDataChecksumValid", pbyValid, 1);
}

// ----------------------------------------------------------- pre-gamma

BOOL NonVolatileData::NVRAM_Read_PRE_GAMMA(const PRE_GAMMA* pKey, PRE_GAMMA* pData, BYTE* pbyValid) {
    if (!pKey || !pData || !pbyValid) {
        SetError(ErrPair::kInvalidParameter, kIntParameter, "at MAINBOARD_VU50::NVRAM_Read_PRE_GAMMA(),if(pPRE_GAMMA==NULL)");
        return FALSE;
    }
    char suffix[260];
    NVRAM_Get_PRE_GAMMA_PostFixFieldName(pKey, suffix);
    // As with edge data, the result is built in a copy of the key and published only when all
    // reads have succeeded.
    PRE_GAMMA out = *pKey;
    BYTE valid = 0;
    if (!NVRAM_ReadByName<uint8_t>("PRE_GAMMA.Valid", &valid, 1, suffix) ||
        !NVRAM_ReadByName<uint8_t>("PRE_GAMMA.NumberOfODValue", &out.NumberOfODValue, 1, suffix) ||
        !NVRAM_ReadByName<uint16_t>("PRE_GAMMA.IdealValueOf_OD", out.wIdealValueOf_OD, 5, suffix) ||
        !NVRAM_ReadByName<uint16_t>("PRE_GAMMA.MeasuredValueOf_OD", out.wMeasuredValueOf_OD, 5, suffix))
        return FALSE;
    *pData = out;
    *pbyValid = valid;
    return TRUE;
}

BOOL NonVolatileData::NVRAM_Write_PRE_GAMMA(const PRE_GAMMA* pData) {
    if (!pData) {
        SetError(ErrPair::kInvalidParameter, kIntParameter, "at MAINBOARD_VU50::NVRAM_Write_PRE_GAMMA(),if(pPRE_GAMMA==NULL)");
        return FALSE;
    }
    char suffix[260];
    NVRAM_Get_PRE_GAMMA_PostFixFieldName(pData, suffix);
    BYTE valid = 1;
    // Writes run left to right and stop at the first failure. Both tables are stored with all five
    // entries whatever NumberOfODValue says, since LocateField accepts only the full count. No
    // checksum covers this group.
    return WriteByName<uint8_t>("PRE_GAMMA.Valid", &valid, 1, suffix) &&
           WriteByName<uint8_t>("PRE_GAMMA.NumberOfODValue", &pData->NumberOfODValue, 1, suffix) &&
           WriteByName<uint16_t>("PRE_GAMMA.IdealValueOf_OD", pData->wIdealValueOf_OD, 5, suffix) &&
           WriteByName<uint16_t>("PRE_GAMMA.MeasuredValueOf_OD", pData->wMeasuredValueOf_OD, 5, suffix);
}

BOOL NonVolatileData::NVRAM_Read_PRE_GAMMA_Enable(BYTE* pbyEnable) {
    // The caller gets 0 or 1 even if the stored byte is something else: 0xFF is returned as 1.
    BYTE v = 0;
    if (!pbyEnable || !NVRAM_ReadByName<uint8_t>("PRE_GAMMA_Enable", &v, 1)) return FALSE;
    *pbyEnable = v ? 1 : 0;
    return TRUE;
}

BOOL NonVolatileData::NVRAM_Write_PRE_GAMMA_Enable(BYTE byEnable) {
    BYTE v = byEnable ? 1 : 0;
    return WriteByName<uint8_t>("PRE_GAMMA_Enable", &v, 1);
}

// -------------------------------------------------------- line channel

BOOL NonVolatileData::NVRAM_Read_LINE_CHANNEL_DATA(const LINE_CHANNEL_DATA* pKey, LINE_CHANNEL_DATA* pData,
                                                   BYTE* pbyValid) {
    if (!pKey || !pData || !pbyValid) {
        SetError(ErrPair::kInvalidParameter, kIntParameter,
                 "at MAINBOARD_VU50::NVRAM_Read_LINE_CHANNEL_DATA(),if(pLINE_CHANNEL_DATA==NULL)");
        return FALSE;
    }
    char suffix[260];
    NVRAM_Get_LINE_CHANNEL_DATA_PostFixFieldName(pKey, suffix);
    *pData = *pKey;
    // The key has already been copied over *pData, and the channel data is read straight into it.
    // After a failure *pData may therefore be partly filled, while *pbyValid is set only on
    // success.
    BYTE valid = 0;
    if (!NVRAM_ReadByName<uint8_t>("LINE_CHANNEL_DATA.Valid", &valid, 1, suffix) ||
        !NVRAM_ReadByName<uint8_t>("LINE_CHANNEL_DATA.LineChannelData", pData->LineChannelData, 150, suffix) ||
        !NVRAM_ReadByName<uint8_t>("LINE_CHANNEL_DATA.Target", &pData->Target, 1, suffix))
        return FALSE;
    *pbyValid = valid;
    return TRUE;
}

BOOL NonVolatileData::NVRAM_Write_LINE_CHANNEL_DATA(const LINE_CHANNEL_DATA* pData) {
    if (!pData) {
        SetError(ErrPair::kInvalidParameter, kIntParameter,
                 "at MAINBOARD_VU50::NVRAM_Write_LINE_CHANNEL_DATA(),if(pLINE_CHANNEL_DATA==NULL)");
        return FALSE;
    }
    char suffix[260];
    NVRAM_Get_LINE_CHANNEL_DATA_PostFixFieldName(pData, suffix);
    BYTE valid = 1;
    // The flag is always stored as 1 here, and the channel data goes out as one block of 150
    // bytes.
    return WriteByName<uint8_t>("LINE_CHANNEL_DATA.Valid", &valid, 1, suffix) &&
           WriteByName<uint8_t>("LINE_CHANNEL_DATA.LineChannelData", pData->LineChannelData, 150, suffix) &&
           WriteByName<uint8_t>("LINE_CHANNEL_DATA.Target", &pData->Target, 1, suffix);
}

BOOL NonVolatileData::NVRAM_Read_LINE_CHANNEL_DATA_Enable(BYTE* pbyEnable) {
    BYTE v = 0;
    // A null pointer fails before the memory is touched and without setting an error.
    if (!pbyEnable || !NVRAM_ReadByName<uint8_t>("LINE_CHANNEL_DATA_Enable", &v, 1)) return FALSE;
    *pbyEnable = v ? 1 : 0;
    return TRUE;
}

BOOL NonVolatileData::NVRAM_Write_LINE_CHANNEL_DATA_Enable(BYTE byEnable) {
    BYTE v = byEnable ? 1 : 0;
    return WriteByName<uint8_t>("LINE_CHANNEL_DATA_Enable", &v, 1);
}

// --------------------------------------------------------- calibration

BOOL NonVolatileData::NVRAM_Read_CALIBRATION_DATA_Valid(BYTE* pbyValid) {
    // This name has no suffix, so a single flag stands for all calibration groups, unlike the flag
    // per group of edge, pre-gamma and line-channel data.
    return pbyValid && NVRAM_ReadByName<uint8_t>("CALIBRATION_DATA.Valid", pbyValid, 1);
}

// Stores the byte as given, without reducing it to 0 or 1. NVRAM_Write_CALIBRATION_DATA does not
// touch this flag, so a caller that wants it changed must call this as well.
BOOL NonVolatileData::NVRAM_Write_CALIBRATION_DATA_Valid(BYTE byValid) {
    return WriteByName<uint8_t>("CALIBRATION_DATA.Valid", &byValid, 1);
}

BOOL NonVolatileData::NVRAM_Read_CALIBRATION_DATA_DoCount(WORD* pwCount) {
    return pwCount && NVRAM_ReadByName<uint16_t>("CALIBRATION_DATA.DoCount", pwCount, 1);
}

BOOL NonVolatileData::NVRAM_Write_CALIBRATION_DATA_DoCount(WORD wCount) {
    // Replaces the stored count; adding to it takes a read through
    // NVRAM_Read_CALIBRATION_DATA_DoCount first.
    return WriteByName<uint16_t>("CALIBRATION_DATA.DoCount", &wCount, 1);
}

BOOL NonVolatileData::NVRAM_Read_CALIBRATION_DATA(const CALIBRATION_DATA* pKey, CALIBRATION_DATA* pData) {
    if (!pKey || !pData) {
        SetError(ErrPair::kInvalidParameter, kIntParameter,
                 "at MAINBOARD_VU50::NVRAM_Read_CALIBRATION_DATA(),if(pCALIBRATION_DATA==NULL)");
        return FALSE;
    }
    char suffix[260];
    NVRAM_Get_CALIBRATION_DATA_PostFixFieldName(pKey, suffix);
    *pData = *pKey;
    // The by-name read is typed on uint32_t, which need not be the same type as DWORD, so the
    // three LED values pass through this array.
    uint32_t led[3];
    // The comma expression copies the 12 LED bytes once their read has succeeded and yields true
    // so that the chain goes on. *pData already holds the key, so a later failure leaves it partly
    // filled.
    return NVRAM_ReadByName<uint32_t>("CALIBRATION_DATA.Led", led, 3, suffix) &&
           (memcpy(pData->dwLed, led, sizeof(led)), true) &&
           NVRAM_ReadByName<uint16_t>("CALIBRATION_DATA.Gain", pData->wGain, 3, suffix) &&
           NVRAM_ReadByName<uint16_t>("CALIBRATION_DATA.Offset", pData->wOffset, 3, suffix);
}

BOOL NonVolatileData::NVRAM_Write_CALIBRATION_DATA(const CALIBRATION_DATA* pData) {
    if (!pData) {
        SetError(ErrPair::kInvalidParameter, kIntParameter,
                 "at MAINBOARD_VU50::NVRAM_Write_CALIBRATION_DATA(),if(pCALIBRATION_DATA==NULL)");
        return FALSE;
    }
    char suffix[260];
    NVRAM_Get_CALIBRATION_DATA_PostFixFieldName(pData, suffix);
    // Copied for the same type reason as in the read.
    uint32_t led[3] = {pData->dwLed[0], pData->dwLed[1], pData->dwLed[2]};
    return WriteByName<uint32_t>("CALIBRATION_DATA.Led", led, 3, suffix) &&
           WriteByName<uint16_t>("CALIBRATION_DATA.Gain", pData->wGain, 3, suffix) &&
           WriteByName<uint16_t>("CALIBRATION_DATA.Offset", pData->wOffset, 3, suffix);
}

// ------------------------------------------------- test and raw blocks

BOOL NonVolatileData::NVRAM_Test(DWORD* pdwResult) {
    if (!pdwResult) {
        SetError(ErrPair::kInvalidParameter, kIntParameter, "at MAINBOARD_VU50::NVRAM_Test(),if(pResult==NULL)");
        return FALSE;
    }
    // All three buffers are obtained before the memory is touched, so running out of heap cannot
    // interrupt the test half way.
    std::unique_ptr<BYTE[]> backup(new (std::nothrow) BYTE[NVM_SIZE]);
    std::unique_ptr<BYTE[]> pattern(new (std::nothrow) BYTE[NVM_SIZE]);
    std::unique_ptr<BYTE[]> readBack(new (std::nothrow) BYTE[NVM_SIZE]);
    if (!backup || !pattern || !readBack) {
        SetError(ErrPair::kNoMemory, kIntNoMemory, "pBackupBuffer");
        return FALSE;
    }
    // Without a complete backup the test stops here, before anything is overwritten.
    if (!ReadRaw(backup.get(), 0, NVM_SIZE)) return FALSE;
    // Each 4-byte word holds its own byte offset: word 3 holds 12. As no two words are equal, data
    // that lands at the wrong address shows up as well as bits that do not hold.
    for (DWORD k = 0; k < NVM_SIZE / 4; ++k) {
        uint32_t v = 4 * k;
        memcpy(pattern.get() + 4 * k, &v, 4);
    }
    BOOL transferred = WriteRaw(pattern.get(), 0, NVM_SIZE) && ReadRaw(readBack.get(), 0, NVM_SIZE);
    // A mismatch sets the result to 0 but is not a failed call: the function still returns TRUE if
    // the backup was restored. FALSE means that the test could not be carried out or the contents
    // not put back.
    DWORD result = 1;
    if (transferred) {
        for (DWORD k = 0; k < NVM_SIZE / 4; ++k) {
            if (memcmp(readBack.get() + 4 * k, pattern.get() + 4 * k, 4) != 0) {
                result = 0;
                break;
            }
        }
    }
    // The backup goes back even after a failed transfer, with a few tries,
    // so that a passing fault does not leave the test pattern over the
    // counters, serial number and calibration.
    BOOL restored = FALSE;
    // The restore attempts can replace the error held in this object, so the one from the failed
    // transfer is kept aside and put back before returning.
    ErrorContainer firstFailure;
    if (!transferred) firstFailure.CopyErrorFrom(*this);
    for (int attempt = 0; attempt < 3 && !restored; ++attempt) restored = WriteRaw(backup.get(), 0, NVM_SIZE);
    if (!transferred) {
        CopyErrorFrom(firstFailure);
        return FALSE;
    }
    // The error left in place is the one from the restore, and *pdwResult is not set even though
    // the comparison was made.
    if (!restored) return FALSE;
    *pdwResult = result;
    return TRUE;
}

BOOL NonVolatileData::NVRAM_Initialize() {
    // Clears from the configuration byte to the end of the memory; what lies below that address is
    // not zeroed.
    const DWORD count = NVM_SIZE - NVM_CONFIG_ADDRESS;
    std::unique_ptr<BYTE[]> zero(new (std::nothrow) BYTE[count]());
    if (!zero) {
        SetError(ErrPair::kNoMemory, kIntNoMemory, "pZeroBuffer");
        return FALSE;
    }
    if (!WriteRaw(zero.get(), NVM_CONFIG_ADDRESS, count)) return FALSE;
    // The configuration byte lies inside the cleared range, so it can be set only after the zeros
    // are written.
    BYTE config = 1;
    // A failed configuration byte is reported, after the remaining steps ran:
    // a memory without it is not initialised.
    BOOL configWritten = WriteRaw(&config, NVM_CONFIG_ADDRESS, 1);
    // Kept aside because the writes that follow may set errors of their own.
    ErrorContainer configFailure;
    if (!configWritten) configFailure.CopyErrorFrom(*this);
    // These stop at the first failure, and that error is then reported in place of an earlier
    // configuration failure.
    if (!NVRAM_Write_Signature() || !NVRAM_Write_Version1(2) || !NVRAM_Write_Version2(2)) return FALSE;
    if (!configWritten) {
        CopyErrorFrom(configFailure);
        return FALSE;
    }
    return TRUE;
}

// The whole block is written at its fixed address, so the caller must supply all
// NVM_STRING_BLOCK_SIZE bytes, including padding after a shorter text.
BOOL NonVolatileData::NVRAM_Write_VendorBlock(const BYTE pbyBlock[NVM_STRING_BLOCK_SIZE]) {
    return WriteRaw(pbyBlock, NVM_VENDOR_BLOCK_ADDRESS, NVM_STRING_BLOCK_SIZE);
}

BOOL NonVolatileData::NVRAM_Write_ProductBlock(const BYTE pbyBlock[NVM_STRING_BLOCK_SIZE]) {
    return WriteRaw(pbyBlock, NVM_PRODUCT_BLOCK_ADDRESS, NVM_STRING_BLOCK_SIZE);
}

// Uses its own size, NVM_SERIAL_BLOCK_SIZE, and is separate from the by-name field NVMDATA.SN:
// writing one does not update the other through this class.
BOOL NonVolatileData::NVRAM_Write_SerialBlock(const BYTE pbyBlock[NVM_SERIAL_BLOCK_SIZE]) {
    return WriteRaw(pbyBlock, NVM_SERIAL_BLOCK_ADDRESS, NVM_SERIAL_BLOCK_SIZE);
}

BOOL NonVolatileData::NVRAM_Write_Signature() {
    // Seven signature bytes are copied into a cleared array of eight, so the last byte stored is
    // zero.
    BYTE signature[8] = {};
    memcpy(signature, NVM_SIGNATURE, 7);
    return WriteRaw(signature, NVM_SIGNATURE_ADDRESS, 8);
}

BOOL NonVolatileData::NVRAM_Write_Version1(DWORD dwValue) {
    // The fixed-width copy makes exactly four bytes available to write, in the byte order of the
    // host.
    uint32_t v = dwValue;
    return WriteRaw(&v, NVM_VERSION1_ADDRESS, 4);
}

BOOL NonVolatileData::NVRAM_Write_Version2(DWORD dwValue) {
    uint32_t v = dwValue;
    return WriteRaw(&v, NVM_VERSION2_ADDRESS, 4);
}

BOOL NonVolatileData::NVRAM_Read_Config(BYTE* pbyConfig) {
    if (!pbyConfig) {
        SetError(ErrPair::kInvalidParameter, kIntParameter, "at MAINBOARD_VU50::NVRAM_Read_Config(),if(pConfig==NULL)");
        return FALSE;
    }
    // Returns the stored byte as it is; NVRAM_Initialize sets it to 1.
    return ReadRaw(pbyConfig, NVM_CONFIG_ADDRESS, 1);
}
