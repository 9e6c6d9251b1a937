// Device class: non-volatile memory as the export API sees it, factory data
// writers, calibration entry points, buttons, sensors, LED, power-off,
// device information and the general read.
#include "debuglog.h"
#include "mkapi_driver.h"

#include "owned.h"

#include <cmath>
#include <cstring>
#include <ctime>
#include <new>

// Turns each request of the export API into calls on m_pMainBoard_VU50, and every result leaves as
// a BOOL. ENGINE_CALL ends the enclosing method with EngineFailed() when a call returns zero,
// while bad arguments or stored values go through Refuse, which records an error pair. Writers
// check first and write last, so most refusals leave the memory unchanged. Calibration spans
// several calls: ResetCalibrationData prepares the keys, DoCalibrationData handles one key per
// call, and the last one saves. The do/while wrapper makes the macro a single statement, which the
// unbraced if/else in SetNVRAMValue relies on.
#define ENGINE_CALL(call) \
    do {                  \
        if (!(call)) return EngineFailed(); \
    } while (0)

namespace {
// The result is FALSE in every case, so a caller can record the error and leave with one return
// statement.
BOOL Refuse(ErrorContainer* self, DWORD internal, const char* text) {
    self->SetError(ErrPair::kInvalidParameter, internal, text);
    return FALSE;
}
// The serial characters up to the first NUL, at most 15, as {length, chars}.
BOOL BuildSerialBlock(const char* pszSN, BYTE block[NVM_SERIAL_BLOCK_SIZE]) {
    memset(block, 0, NVM_SERIAL_BLOCK_SIZE);
    DWORD n = 0;
    while (n < 24 && pszSN[n]) ++n;
    if (n > 15) return FALSE;
    block[0] = BYTE(n);
    memcpy(block + 1, pszSN, n);
    return TRUE;
}
}  // namespace

// The record is read into a local first, so a failed read leaves the caller's buffer untouched.
BOOL MKAPI_Driver::ReadNVMData(LPNVMDATA pNvmData) {
    if (!pNvmData) return Refuse(this, kIntParameter, "(pNvmData!=NULL)");
    NVMDATA data{};
    ENGINE_CALL(m_pMainBoard_VU50->NVRAM_Read_NVMDATA(&data));
    // The caller sees 1 here whatever the memory holds. A record that is read and then passed to
    // WriteNVMData therefore carries this 1 back into the memory.
    data.LeadingEdgeADFFrontPage = 1;
    memcpy(pNvmData, &data, sizeof data);
    return TRUE;
}

BOOL MKAPI_Driver::WriteNVMData(LPNVMDATA pNvmData) {
    if (!pNvmData) return Refuse(this, kIntParameter, "(pNvmData!=NULL)");
    // Works on a copy, so the engine is never handed the caller's own buffer.
    NVMDATA data;
    memcpy(&data, pNvmData, sizeof data);
    ENGINE_CALL(m_pMainBoard_VU50->NVRAM_Write_NVMDATA(&data, FALSE));
    return TRUE;
}

// wTag selects what is written and which buffer size is accepted; each buffered tag demands its
// exact size. Tag 0 reinitialises the memory and ignores the buffer arguments.
BOOL MKAPI_Driver::SetNVRAMValue(void* pBuffer, DWORD dwBufferSize, WORD wTag) {
    MAINBOARD_VU50& e = *m_pMainBoard_VU50;
    // The size is tested before the pointer, so a call that has both wrong reports the size. On
    // failure the error is already set, and the caller just returns FALSE.
    auto need = [&](DWORD size, const char* text) {
        if (dwBufferSize != size) return Refuse(this, kIntParameter, text);
        if (!pBuffer) return Refuse(this, kIntParameter, "(pBuffer!=NULL)");
        return TRUE;
    };
    NVMDATA data{};
    switch (wTag) {
    case 0: ENGINE_CALL(e.NVRAM_Initialize()); return TRUE;
    // These tags are accepted without touching the device or looking at the buffer, so TRUE here
    // does not mean that something was stored.
    case 2: case 3: case 4: case 5: case 0x8001: return TRUE;
    case 6: {
        if (!need(128, "(dwBufferSize==128)")) return FALSE;
        memcpy(&data, pBuffer, sizeof data);
        // The serial is checked before anything is written, so a refused
        // record leaves the memory as it was.
        BYTE block[NVM_SERIAL_BLOCK_SIZE];
        // The extra zero byte keeps sn terminated even when all 24 serial characters are in use.
        char sn[25] = {};
        memcpy(sn, data.SN, 24);
        if (!BuildSerialBlock(sn, block))
            return Refuse(this, kIntNvmData, "at MKAPI_Driver::WriteNVMData(),ret=MKSNToUSBSN(pNvmData,pbySNString)=>if(!ret)");
        ENGINE_CALL(e.NVRAM_Write_NVMDATA(&data, TRUE));
        // The serial lives in two places, the record and its own block, and both are written from
        // the same input. A failure here leaves the new record in place with the old serial block.
        ENGINE_CALL(e.NVRAM_Write_SerialBlock(block));
        return TRUE;
    }
    case 7: {
        if (!need(sizeof(FIRST_SCAN_DATE), "(dwBufferSize==sizeof(FIRST_SCAN_DATE))")) return FALSE;
        FIRST_SCAN_DATE date;
        memcpy(&date, pBuffer, sizeof date);
        // The date is part of the larger record, so the record is read, three fields are replaced
        // and the whole is written back. Skipping the read would write zeros over every other
        // field.
        ENGINE_CALL(e.NVRAM_Read_NVMDATA(&data));
        data.FirstScanMonth = date.wMonth;
        data.FirstScanDay = date.wDay;
        data.FirstScanYear = date.wYear;
        ENGINE_CALL(e.NVRAM_Write_NVMDATA(&data, FALSE));
        return TRUE;
    }
    case 8:
    // Both tags share one read-modify-write path, because both counters sit in the same record;
    // the tag decides which one is replaced.
    case 9: {
        if (!need(sizeof(DWORD), "(dwBufferSize==sizeof(DWORD))")) return FALSE;
        DWORD value;
        memcpy(&value, pBuffer, sizeof value);
        ENGINE_CALL(e.NVRAM_Read_NVMDATA(&data));
        if (wTag == 8) data.PadScanCount = value;
        else data.RollerCount = value;
        ENGINE_CALL(e.NVRAM_Write_NVMDATA(&data, FALSE));
        return TRUE;
    }
    case 10:
    case 16: {
        if (!need(sizeof(WORD), "(dwBufferSize==sizeof(WORD))")) return FALSE;
        WORD value;
        memcpy(&value, pBuffer, sizeof value);
        // These two times have their own write calls, so the record is not read back first as it
        // is for the counters.
        if (wTag == 10) ENGINE_CALL(e.NVRAM_Write_PowerSavingTime(value));
        else ENGINE_CALL(e.NVRAM_Write_PowerOffTime(value));
        return TRUE;
    }
    default:
        return Refuse(this, kIntParameter,
                      "at MKAPI_Driver::SetNVRAMValue (void* pBuffer, DWORD dwBufferSize, WORD wTag),switch(wTag)=>"
                      "default");
    }
}

// Rebuilds the factory state: a fresh record with today's date, the vendor, product and serial
// blocks, signature, versions and cleared calibration marks. The writes run one after another and
// stop at the first failure with no rollback, so an interrupted run leaves the earlier ones in
// place. Of the caller's data the code uses just the serial.
BOOL MKAPI_Driver::InitializeNVM(LPInitNVMData pNvmData) {
    if (!pNvmData) return Refuse(this, kIntParameter, "(pNvmData!=NULL)");
    MAINBOARD_VU50& e = *m_pMainBoard_VU50;
    // Every identity check runs before the first write: a scanner that fails
    // them keeps its counters, serial and calibration.
    char sn[25] = {};
    memcpy(sn, pNvmData->SN, 24);
    BYTE serial[NVM_SERIAL_BLOCK_SIZE];
    if (!BuildSerialBlock(sn, serial))
        return Refuse(this, kIntNvmData, "at MKAPI_Driver::InitializeNVM(),ret=MKSNToUSBSN(pNvmData,pbySNString)=>if(!ret)");
    // The flag must be 0 or 1. With 0 there is no checksum to compare and the check is skipped;
    // with 1 the computed and stored sums must agree. Another value is taken as a sign that the
    // memory does not have the expected layout.
    BYTE valid = 0;
    ENGINE_CALL(e.NVRAM_Read_EdgeDataChecksumValid(&valid));
    if (valid != 0 && valid != 1) return Refuse(this, kIntNvmData, "at MKAPI_Driver::InitializeNVM(),if((valid!=0)&&(valid!=1))");
    if (valid == 1) {
        DWORD computed = 0, stored = 0;
        ENGINE_CALL(e.NVRAM_Calc_EdgeDataChecksum(&computed));
        ENGINE_CALL(e.NVRAM_Read_EdgeDataChecksum(&stored));
        if (computed != stored) return Refuse(this, kIntNvmData, "at MKAPI_Driver::InitializeNVM(),if(check_sum1!=check_sum2)");
    }
    if (e.GetBcdDevice() != 0x0606) return Refuse(this, kIntDeviceRelease, "at MKAPI_Driver::InitializeNVM(),if(bcd_device!=0x0606)");
    BYTE config = 0;
    ENGINE_CALL(e.NVRAM_Read_Config(&config));
    if (config != 1) return Refuse(this, kIntConfigurationValue, "at MKAPI_Driver::InitializeNVM(),if(config!=1)");

    // Starting from zeros resets every field not set below, the scan counters and first scan date
    // included.
    NVMDATA data{};
    SYSTEMTIME now{};
    GetLocalTime(&now);
    data.BornMonth = now.wMonth;
    data.BornDay = now.wDay;
    data.BornYear = now.wYear;
    memcpy(data.SN, pNvmData->SN, 24);
    // Capability bit 0x200 decides the starting value: 240 when it is set, 0 when it is clear.
    data.PowerOffTime = (m_ScannerAbilityEx.ScannerCapability & 0x200) ? 240 : 0;
    ENGINE_CALL(e.NVRAM_Write_NVMDATA(&data, TRUE));
    // String blocks have the same shape as the serial block: a length byte, then the characters,
    // then zeros.
    BYTE block[NVM_STRING_BLOCK_SIZE] = {};
    block[0] = 7;
    memcpy(block + 1, "Quorval", 7);
    ENGINE_CALL(e.NVRAM_Write_VendorBlock(block));
    // The buffer is reused, so it is cleared first; otherwise a shorter product string would be
    // followed by leftover vendor characters.
    memset(block, 0, sizeof block);
    block[0] = BYTE(strlen(ENGINE_PRODUCT_STRING));
    memcpy(block + 1, ENGINE_PRODUCT_STRING, block[0]);
    ENGINE_CALL(e.NVRAM_Write_ProductBlock(block));
    ENGINE_CALL(e.NVRAM_Write_SerialBlock(serial));
    ENGINE_CALL(e.NVRAM_Write_Signature());
    ENGINE_CALL(e.NVRAM_Write_Version1(2));
    ENGINE_CALL(e.NVRAM_Write_Version2(2));
    // With the valid mark at 0, IsCalibrationDataFileExist reports 0 until a calibration has been
    // completed and saved.
    ENGINE_CALL(e.NVRAM_Write_CALIBRATION_DATA_Valid(0));
    ENGINE_CALL(e.NVRAM_Write_CALIBRATION_DATA_DoCount(0));
    return TRUE;
}

// Separates two failures: a call that could not run ends in EngineFailed(), while a test that ran
// and reported 0 sets the memory test error.
BOOL MKAPI_Driver::TestNVM() {
    DWORD result = 0;
    ENGINE_CALL(m_pMainBoard_VU50->NVRAM_Test(&result));
    if (!result) {
        SetError(ErrPair::kMemoryTest, kIntMemoryTest, "at MKAPI_Driver::TestNVM(),if(!test_result)");
        return FALSE;
    }
    return TRUE;
}

// The verdict goes to *pdwResult, and the return value tells just whether the reads worked. A
// mismatch therefore gives TRUE with 0. Flag 0 counts as good because no checksum is stored, and a
// flag above 1 counts as bad. pdwResult must not be null.
BOOL MKAPI_Driver::CheckNVM(DWORD* pdwResult) {
    BYTE valid = 0;
    ENGINE_CALL(m_pMainBoard_VU50->NVRAM_Read_EdgeDataChecksumValid(&valid));
    if (valid == 1) {
        DWORD computed = 0, stored = 0;
        ENGINE_CALL(m_pMainBoard_VU50->NVRAM_Calc_EdgeDataChecksum(&computed));
        ENGINE_CALL(m_pMainBoard_VU50->NVRAM_Read_EdgeDataChecksum(&stored));
        *pdwResult = computed == stored;
    } else {
        *pdwResult = valid == 0 ? 1 : 0;
    }
    return TRUE;
}

// As in CheckNVM, bad memory is reported through *pdwResult and not through the return value.
BOOL MKAPI_Driver::CheckSDRAM(DWORD* pdwResult) {
    BOOL ok = FALSE;
    ENGINE_CALL(m_pMainBoard_VU50->TestBufferMemory(&ok));
    *pdwResult = ok ? 1 : 0;
    return TRUE;
}

BOOL MKAPI_Driver::SendPowerOffTime(WORD Time) {
    ENGINE_CALL(m_pMainBoard_VU50->NVRAM_Write_PowerOffTime(Time));
    return TRUE;
}

// Stores the leading and side edge values for one page side, front for ScanMethod 1 and back for
// 5. The method is checked even when the values turn out to be zero.
BOOL MKAPI_Driver::SendEdgeData(LPLeadingSizeEdgeData pEdgeData, BYTE ScanMethod) {
    DebugClass::LogToFile("edge_data.dwInputSource=%u\n", m_dwPageInputSource);
    if (!pEdgeData) return Refuse(this, kIntParameter, "(pEdgeData!=NULL)");
    int16_t leading, sideEdge;
    if (ScanMethod == 1) leading = pEdgeData->LeadingEdgeFront, sideEdge = pEdgeData->SideEdgeFront;
    else if (ScanMethod == 5) leading = pEdgeData->LeadingEdgeBack, sideEdge = pEdgeData->SideEdgeBack;
    else if (ScanMethod == 4) return Refuse(this, kIntParameter, "at BOOL MKAPI_Driver::SendEdgeData(),switch(ScanMethod)=>case 4");
    else return Refuse(this, kIntParameter, "at BOOL MKAPI_Driver::SendEdgeData(),switch(ScanMethod)=>default");
    MAINBOARD_VU50& e = *m_pMainBoard_VU50;
    // Two zeros mean "switch edge data off", and this works for any input source. If just one
    // value is zero, the pair is stored as normal data.
    if (leading == 0 && sideEdge == 0) {
        ENGINE_CALL(e.NVRAM_Write_EDGE_DATA_Enable(0));
        return TRUE;
    }
    // Checked before enabling, so a refused call leaves the data switched
    // as it was.
    if (m_dwPageInputSource != kADFFeed) return Refuse(this, kIntParameter, "(edge_data.dwInputSource==kADFFeed)");
    ENGINE_CALL(e.NVRAM_Write_EDGE_DATA_Enable(1));
    // The side is stored as 1 for the front and 2 for the back, not as the ScanMethod numbers 1
    // and 5.
    EDGE_DATA d{kADFFeed, DWORD(ScanMethod == 1 ? 1 : 2), leading, sideEdge};
    ENGINE_CALL(e.NVRAM_Write_EDGE_DATA(&d));
    return TRUE;
}

// Unpacks an index word and ten WORDs into a pre-gamma record. The size argument is unnamed and
// ignored, so the caller must supply at least 4 readable bytes, or 24 when samples are sent.
BOOL MKAPI_Driver::SetMemberOfStructure(DWORD enuStructureTag, DWORD enuMemberTag, void* pMemberData, DWORD, void*) {
    if (!pMemberData) return Refuse(this, kIntParameter, "(pMemberData!=NULL)");
    MAINBOARD_VU50& e = *m_pMainBoard_VU50;
    DWORD bits;
    memcpy(&bits, pMemberData, sizeof bits);
    const DWORD ccd = bits & 7, channel = (bits >> 3) & 3, mode = (bits >> 5) & 1, bps = (bits >> 6) & 3,
                spg = (bits >> 8) & 15;
    // A group size of 0 is the request to switch pre-gamma off. It is handled before the tag
    // checks, so the tags do not matter for it.
    if (spg == 0) {
        ENGINE_CALL(e.NVRAM_Write_PRE_GAMMA_Enable(0));
        return TRUE;
    }
    // All checks come before pre-gamma is switched on.
    if (!(enuStructureTag == 2 && enuMemberTag == 2))
        return Refuse(this, kIntParameter, "(enuStructureTag==TAG_PRE_GAMMA && enuMemberTag==TAG_PRE_GAMMA_SAMPLE_LIST)");
    if (bps != 1) return Refuse(this, kIntParameter, "(((PRE_GAMMA_INDEX *)pMemberData)->BitsPerSample==1)");
    if (spg != 5) return Refuse(this, kIntParameter, "(((PRE_GAMMA_INDEX *)pMemberData)->SamplesPerGroup==5)");
    DWORD method, side;
    // CCD 4 and 5 share method 3 and differ in the duplex side; 2 and 3 each have their own method
    // with side 0.
    switch (ccd) {
    case 2: method = 1, side = 0; break;
    case 3: method = 2, side = 0; break;
    case 4: method = 3, side = 0; break;
    case 5: method = 3, side = 1; break;
    default:
        return Refuse(this, kIntParameter,
                      "at MKAPI_Driver::SetMemberOfStructure(),switch(((PRE_GAMMA_INDEX *)pMemberData)->SelectedCCD)=>"
                      "default");
    }
    if (mode != 1)
        return Refuse(this, kIntParameter,
                      "at BOOL MKAPI_Driver::SetMemberOfStructure(),switch(((PRE_GAMMA_INDEX *)pMemberData)->"
                      "SelectedMode)=>default");
    if (channel == 0)
        return Refuse(this, kIntParameter,
                      "at BOOL MKAPI_Driver::SetMemberOfStructure(),switch(((PRE_GAMMA_INDEX *)pMemberData)->"
                      "SelectedChannel)=>default");
    if (m_ScannerAbilityEx.OpticalRes == 0) return Refuse(this, kIntParameter, "(m_ScannerAbilityEx.OpticalRes!=0)");
    // The samples follow the 4-byte index: five measured values, then five ideal ones. They are
    // copied bytewise, so the caller's buffer needs no WORD alignment.
    WORD list[10];
    memcpy(list, static_cast<BYTE*>(pMemberData) + 4, sizeof list);
    PRE_GAMMA g{};
    g.dwScanMethod = method;
    g.dwDuplexSide = side;
    g.dwCISLineSelect = channel - 1;
    g.NumberOfODValue = 5;
    // Each group of five is reversed: measured slot 0 comes from list[4] and ideal slot 0 from
    // list[9]. The same index then still pairs a measured value with its ideal.
    for (int j = 0; j < 5; ++j) {
        g.wMeasuredValueOf_OD[j] = list[4 - j];
        g.wIdealValueOf_OD[j] = list[9 - j];
    }
    // Tests the reversed order, so in the caller's list this means list[9] <= list[8]. The later
    // pairs are not compared.
    if (g.wIdealValueOf_OD[0] > g.wIdealValueOf_OD[1])
        return Refuse(this, kIntParameter, "(nvm_pre_gamma.wIdealValueOf_OD[0]<=nvm_pre_gamma.wIdealValueOf_OD[1])");
    ENGINE_CALL(e.NVRAM_Write_PRE_GAMMA_Enable(1));
    ENGINE_CALL(e.NVRAM_Write_PRE_GAMMA(&g));
    return TRUE;
}

// Builds a 150-value line for one channel, with the values ahead of a window near wOffset replaced
// by an average. A null pData is the request to switch the line data off, and then no other
// argument is looked at.
BOOL MKAPI_Driver::SendLineData(BYTE* pData, BYTE byChannel, WORD PixelNum, BYTE ScanMethod, WORD wOffset,
                                BYTE byTarget) {
    MAINBOARD_VU50& e = *m_pMainBoard_VU50;
    if (!pData) {
        ENGINE_CALL(e.NVRAM_Write_LINE_CHANNEL_DATA_Enable(0));
        return TRUE;
    }
    const DWORD source = m_dwPageInputSource;
    if (!(PixelNum == m_ScannerAbilityEx.ADFMaxWidth && (source == kADFFeed || source == kBackFeed)))
        return Refuse(this, kIntParameter,
                      "((PixelNum==m_ScannerAbilityEx.ADFMaxWidth)&&((dwInputSource==kADFFeed)||(dwInputSource=="
                      "kBackFeed)))");
    DebugClass::LogToFile("dwInputSource=%u\n", source);
    if (ScanMethod == 4) return Refuse(this, kIntParameter, "at MKAPI_Driver::SendLine(),switch(ScanMethod)=>case 4:");
    if (ScanMethod != 1 && ScanMethod != 5) return Refuse(this, kIntParameter, "at MKAPI_Driver::SendLine(),switch(ScanMethod)=>default:");
    const DWORD R = 2554;
    BYTE line[150];
    long g;
    if (ScanMethod == 1) {
        memcpy(line, pData, 150);
        g = wOffset;
    } else {
        // The back side is mirrored: pixel p lands at index 2553 - p. With PixelNum 2550, d is 4,
        // so line[0] to line[3] are 0 and line[4] is pData[2549].
        const DWORD d = R - PixelNum;
        for (DWORD i = 0; i < 150; ++i) line[i] = i < d ? 0 : pData[PixelNum - i + d - 1];
        // The offset is mirrored by the same rule as the pixels, so wOffset 2500 becomes 53. A
        // signed type is needed because an offset above 2553 gives a negative g, which the range
        // check below refuses.
        g = long(R) - wOffset - 1;
    }
    // The five averaged values must lie inside the 150-value line.
    if (g < 0 || g + 7 >= 150) return Refuse(this, kIntParameter, "((wOffset+7)<150)");
    // With g = 53 this averages line[56] to line[60].
    const double a = (line[g + 3] + line[g + 4] + line[g + 5] + line[g + 6] + line[g + 7]) / 5.0;
    LINE_CHANNEL_DATA data{};
    data.dwScanMethod = ScanMethod == 1 ? 1 : 2;
    data.dwCISLineSelect = DWORD(byChannel - 1);
    // Entries before g + 3 take the average with its fraction cut off: 100, 101, 102, 103 and 105
    // average 102.2 and give 102. From g + 3 on the line is kept as it is.
    for (long i = 0; i < 150; ++i) data.LineChannelData[i] = i < g + 3 ? BYTE(std::trunc(a)) : line[i];
    data.Target = byTarget;
    // The switch is only a hint to the firmware; what counts is the data.
    // A channel outside 1..3 names no stored group, so the write refuses it.
    e.NVRAM_Write_LINE_CHANNEL_DATA_Enable(1);
    ENGINE_CALL(e.NVRAM_Write_LINE_CHANNEL_DATA(&data));
    return TRUE;
}

// Answers from the valid mark in the device memory; no file is looked up.
BOOL MKAPI_Driver::IsCalibrationDataFileExist(LPBYTE pExist) {
    if (!pExist) return Refuse(this, kIntParameter, "(pExist!=NULL)");
    BYTE valid = 0;
    ENGINE_CALL(m_pMainBoard_VU50->NVRAM_Read_CALIBRATION_DATA_Valid(&valid));
    *pExist = valid ? 1 : 0;
    return TRUE;
}

// Must come before DoCalibrationData, and again after a failed or completed run, since both
// release the data object. *Job_Sum, which is optional, receives the number of DoCalibrationData
// calls needed.
BOOL MKAPI_Driver::ResetCalibrationData(LPWORD Job_Sum) {
    // The mark is cleared first, so a calibration that is broken off later leaves the stored data
    // marked invalid.
    ENGINE_CALL(m_pMainBoard_VU50->NVRAM_Write_CALIBRATION_DATA_Valid(0));
    m_pCalibrationDataFile = MakeOwned<CalibrationDataFile>();
    if (!m_pCalibrationDataFile) {
        SetError(ErrPair::kNoMemory, kIntNoMemory, "m_pCalibrationDataFile");
        return FALSE;
    }
    m_wCalibrationDoCount = 0;
    CalibrationDataFile::GetCalibrationKeys300(m_CalibrationKeys);
    m_dwCalibrationKeyIndex = 0;
    m_dwCalibrationKeyCount = CALIBRATION_KEYS_300;
    if (Job_Sum) *Job_Sum = WORD(m_dwCalibrationKeyCount);
    return TRUE;
}

// Each call calibrates one key and advances the index. The call for the last key also switches the
// LED off, saves everything and releases the data object, so its result includes the save.
BOOL MKAPI_Driver::DoCalibrationData() {
    MAINBOARD_VU50& e = *m_pMainBoard_VU50;
    // Failures here must release the data object, which ENGINE_CALL would not do; that is why the
    // engine calls below are tested by hand.
    auto fail = [&]() {
        m_pCalibrationDataFile.reset();
        return FALSE;
    };
    if (!m_pCalibrationDataFile || m_dwCalibrationKeyIndex >= m_dwCalibrationKeyCount) {
        SetError(ErrPair::kInvalidParameter, kIntParameter, "at BOOL MKAPI_Driver::DoCalibrationData(),if(m_pCalibrationDataFile==NULL)");
        return fail();
    }
    if (!e.LED_Control(1, 0) || !e.CalibrateEntry(m_pCalibrationDataFile.get(), &m_CalibrationKeys[m_dwCalibrationKeyIndex])) {
        EngineFailed();
        return fail();
    }
    if (++m_dwCalibrationKeyIndex == m_dwCalibrationKeyCount) {
        if (!e.LED_Control(0, 0)) {
            EngineFailed();
            return fail();
        }
        const BOOL saved = SaveCalibrationDataFileToNVM();
        // Called for its release of the data object; its FALSE is dropped and the result of the
        // save is returned.
        fail();
        return saved;
    }
    return TRUE;
}

// Expects m_pCalibrationDataFile to be set. Records are written as the keys are found, so a
// missing key can stop the save after earlier records have gone out.
BOOL MKAPI_Driver::SaveCalibrationDataFileToNVM() {
    MAINBOARD_VU50& e = *m_pMainBoard_VU50;
    CalibrationParameter keys[CALIBRATION_KEYS_300];
    CalibrationDataFile::GetCalibrationKeys300(keys);
    for (const CalibrationParameter& k : keys) {
        BOOL found = FALSE;
        // The getters below take a channel index but no key, so this search has to come first in
        // each round to choose the entry they read.
        m_pCalibrationDataFile->SearchCalibrationData(&k, &found);
        if (!found)
            return Refuse(this, kIntCalibrationNotFound,
                          "at BOOL MKAPI_Driver::SaveCalibrationDataFileToNVM(),pCalibrationDataFile->"
                          "SearchCalibrationData()=>if(!found)");
        CALIBRATION_DATA d{};
        d.CalibrationParameter = CALIBRATION_KEY{k.dwHW_XRes, k.dwScanMethod, k.dwScanMode};
        for (DWORD i = 0; i < 3; ++i) {
            d.dwLed[i] = m_pCalibrationDataFile->GetLed(i);
            d.wGain[i] = m_pCalibrationDataFile->GetGain(i);
            d.wOffset[i] = m_pCalibrationDataFile->GetOffset(i);
        }
        ENGINE_CALL(e.NVRAM_Write_CALIBRATION_DATA(&d));
    }
    WORD count = 0;
    ENGINE_CALL(e.NVRAM_Read_CALIBRATION_DATA_DoCount(&count));
    // The cast wraps the counter from 65535 to 0.
    ENGINE_CALL(e.NVRAM_Write_CALIBRATION_DATA_DoCount(WORD(count + 1)));
    // Written last, so the data is marked valid after every record and the counter are in place.
    ENGINE_CALL(e.NVRAM_Write_CALIBRATION_DATA_Valid(1));
    return TRUE;
}

// Both values come from separate reads; if the rotary read fails, *pdwState may already have been
// filled.
BOOL MKAPI_Driver::ReadButton(DWORD* pdwState, DWORD dwButton, DWORD dwPhase, DWORD* pdwRotary) {
    ENGINE_CALL(m_pMainBoard_VU50->ReadButtonState(pdwState, dwButton, dwPhase));
    ENGINE_CALL(m_pMainBoard_VU50->ReadRotarySwitch(pdwRotary));
    return TRUE;
}

BOOL MKAPI_Driver::ReadRotary(DWORD* pdwPosition) {
    ENGINE_CALL(m_pMainBoard_VU50->ReadRotarySwitch(pdwPosition));
    return TRUE;
}

// Three overloads are told apart by pointer type, and none drives a lamp; BlinkLED does that. This
// one reads the multi-feed state and then clears it, in that order, so a failed read clears
// nothing.
BOOL MKAPI_Driver::ControlLED(MULTIFEED_STATE* pState) {
    ENGINE_CALL(m_pMainBoard_VU50->GetMultiFeedState(&pState->dwFlag, &pState->dwSensorSelect));
    ENGINE_CALL(m_pMainBoard_VU50->ClearMultiFeedState());
    return TRUE;
}

// Reads before clearing, like the multi-feed overload. The caller must keep the result, because
// the state is cleared by the same call.
BOOL MKAPI_Driver::ControlLED(JAM_STATE* pState) {
    ENGINE_CALL(m_pMainBoard_VU50->GetJamState(&pState->dwFlag, &pState->dwSensorSelect));
    ENGINE_CALL(m_pMainBoard_VU50->ClearJamState());
    return TRUE;
}

BOOL MKAPI_Driver::ControlLED(DWORD* pdwCover) {
    ENGINE_CALL(m_pMainBoard_VU50->ReadCoverSensor(pdwCover));
    return TRUE;
}

BOOL MKAPI_Driver::BlinkLED(DWORD dwState, DWORD dwBlink) {
    ENGINE_CALL(m_pMainBoard_VU50->LED_Control(dwState, dwBlink));
    return TRUE;
}

// Reports a constant 1 without asking the device.
BOOL MKAPI_Driver::GetLightStatus(BYTE* pStatus) {
    if (!pStatus) return Refuse(this, kIntParameter, "(pstatus!=NULL)");
    *pStatus = 1;
    return TRUE;
}

// Returns TRUE even when the handle is invalid; the answer is in *pValid. A null pValid is
// accepted.
BOOL MKAPI_Driver::GetUSBHandleValid(BYTE* pValid) {
    BOOL valid = FALSE;
    m_pMainBoard_VU50->CheckUSBHandle(&valid);
    if (pValid) *pValid = valid ? 1 : 0;
    return TRUE;
}

// Takes the readings one by one into a zeroed structure, so after a failure the fields not yet
// reached are 0.
BOOL MKAPI_Driver::ReadInputState(INPUT_STATE* pState) {
    MAINBOARD_VU50& e = *m_pMainBoard_VU50;
    memset(pState, 0, sizeof *pState);
    DWORD v = 0;
    ENGINE_CALL(e.ReadRotarySwitch(&v));
    pState->dwRotaryPosition = v;
    ENGINE_CALL(e.ReadCoverSensor(&v));
    pState->dwCoverSensor = v;
    ENGINE_CALL(e.ReadInputA(&v));
    pState->dwSwitchInput = v ? 1 : 0;
    // Both paper sensors are read through the same call, so each must be selected just before its
    // read. On success sensor 1 stays selected.
    ENGINE_CALL(e.SetPaperSensorSelect(0));
    ENGINE_CALL(e.ReadPaperSensor(&v));
    pState->dwPaperSensor0 = v;
    ENGINE_CALL(e.SetPaperSensorSelect(1));
    ENGINE_CALL(e.ReadPaperSensor(&v));
    pState->dwPaperSensor1 = v;
    return TRUE;
}

BOOL MKAPI_Driver::ReadPowerOffSetting(POWER_OFF_SETTING* pSetting) {
    ENGINE_CALL(m_pMainBoard_VU50->GetAutoPowerOffSetting(pSetting));
    return TRUE;
}

BOOL MKAPI_Driver::PowerOff() {
    ENGINE_CALL(m_pMainBoard_VU50->PresetPort5());
    return TRUE;
}

// Reports one pending button event and then clears the events of both buttons. Without the shared
// information block it returns TRUE with an all-zero result.
BOOL MKAPI_Driver::ReadPushButton(LPREADBUTTONINDEX pBtnIndex) {
    if (!pBtnIndex) return Refuse(this, kIntParameter, "(pBtnIndex!=NULL)");
    memset(pBtnIndex, 0, sizeof *pBtnIndex);
    GLOBAL_INFORMATION* gi = m_pGLOBAL_INFORMATION;
    if (!gi) return TRUE;
    uint32_t event[2], longPress[2];
    memcpy(event, gi->bButtonEvent, sizeof event);
    memcpy(longPress, gi->bButtonLongPress, sizeof longPress);
    for (DWORD b = 0; b < 2; ++b) {
        if (!event[b]) continue;
        // A short press gives 0x81 and a long press 0xC1. The lower button wins when both have
        // events, and its number is reported from 1.
        pBtnIndex->byEvent = BYTE(0x80 | 1 | (longPress[b] ? 0x40 : 0));
        pBtnIndex->byButton[0] = BYTE(b + 1);
        pBtnIndex->byFunction = gi->byButtonFunction[b];
        break;
    }
    // With no event, byFunction carries the rotary position instead, and a position of 0 is
    // reported as 1. byEvent tells the caller which meaning applies.
    if (!pBtnIndex->byEvent) pBtnIndex->byFunction = gi->byRotaryPosition ? gi->byRotaryPosition : 1;
    const uint32_t zero[2] = {0, 0};
    memcpy(gi->bButtonEvent, zero, sizeof zero);
    memcpy(gi->bButtonLongPress, zero, sizeof zero);
    gi->byButtonFunction[0] = gi->byButtonFunction[1] = 0;
    return TRUE;
}

// Names and the ability word come from the cached ability structure, serial and ids from the
// device. If a device call fails, the fields filled so far remain set.
BOOL MKAPI_Driver::GetDevInfo(DEVICE_INFO* pInfo) {
    memset(pInfo, 0, sizeof *pInfo);
    memcpy(pInfo->szVendor, m_ScannerAbilityEx.VendorName, 12);
    memcpy(pInfo->szProduct, m_ScannerAbilityEx.ProductName, 20);
    BYTE sn[24] = {};
    ENGINE_CALL(m_pMainBoard_VU50->NVRAM_Read_SN(sn));
    memcpy(pInfo->szSerialNumber, sn, 24);
    WORD vid = 0, pid = 0;
    ENGINE_CALL(m_pMainBoard_VU50->GetVendorAndProductId(&vid, &pid));
    pInfo->wVendorId = vid;
    pInfo->wProductId = pid;
    pInfo->wAbilityWord = m_ScannerAbilityEx.w100;
    return TRUE;
}

// Operation 1 is the read; other values return TRUE with the buffer untouched. Items not listed in
// the last switch also succeed and leave the buffer as zeros.
BOOL MKAPI_Driver::GeneralOperation(BYTE byOperation, WORD wItem, BYTE byDataType, WORD wDataCount, void* pBuffer) {
    if (byOperation != 1) return TRUE;
    DWORD size;
    switch (byDataType) {
    case 3: case 7: case 11: size = 2; break;
    case 4: case 8: case 12: case 14: size = 4; break;
    case 5: case 13: case 15: size = 8; break;
    case 2: case 6: case 9: case 10: size = 1; break;
    default: return Refuse(this, kIntParameter, "at MKAPI_Driver::GeneralRead(),ret=GetBytesOfDataType(),if(!ret)");
    }
    if (!pBuffer) return Refuse(this, kIntParameter, "(pBuffer!=NULL)");
    // The buffer must hold size times wDataCount bytes: type 5 with count 3 clears 24. This
    // precedes the checks per item, so a read refused for a wrong type or count still leaves the
    // buffer cleared.
    memset(pBuffer, 0, size_t(size) * wDataCount);
    auto word = [&](WORD v) {
        if (byDataType != 7 || wDataCount != 1) return Refuse(this, kIntParameter, "((DataType==MK_WORD) && (wDataCount==1))");
        memcpy(pBuffer, &v, 2);
        return TRUE;
    };
    auto dword = [&](DWORD v) {
        if (byDataType != 8 || wDataCount != 1) return Refuse(this, kIntParameter, "((DataType==MK_DWORD) && (wDataCount==1))");
        memcpy(pBuffer, &v, 4);
        return TRUE;
    };
    switch (wItem) {
    case 1: case 3: return word(120);
    case 5: case 7: return word(0);
    case 10:
        if (byDataType != 2 || wDataCount != 16) return Refuse(this, kIntParameter, "((DataType==MK_ASCIIZ) && (wDataCount==16))");
        // The terminating NUL is not copied; the bytes after the string are zero from the clearing
        // above.
        memcpy(pBuffer, ENGINE_PRODUCT_STRING, strlen(ENGINE_PRODUCT_STRING));
        return TRUE;
    case 11: return dword(0);
    case 20: return dword(4);
    default: return TRUE;
    }
}
