// Scan engine: programming the controller for one read from the scan
// parameter record (timing, exposure, front end, motor tables, distances,
// buffer layout, control ports, paper path, pixel window, gamma) and the
// real-time skew detector's set-up.
#include "mainboard_vu50.h"

#include "debuglog.h"
#include "engine_step.h"
#include "owned.h"

#include <cstring>
#include <memory>
#include <new>

namespace {
// Values the controller and the timing table can handle; anything else
// would leave the sensor geometry empty (divisions by zero, empty lines).
BOOL ParameterInRange(const VU50_SCANPARAMETER& p) {
    // Each test rejects the record on its own, so the order of the tests does not matter. The
    // resolutions are exact matches, not ranges: 400 fails even though it lies between accepted
    // values.
    if (p.dwHW_XRes != 300 && p.dwHW_XRes != 600) return FALSE;
    if (p.dwHW_YRes != 200 && p.dwHW_YRes != 300 && p.dwHW_YRes != 600) return FALSE;
    if (p.dwScanMethod < kSimplexDown || p.dwScanMethod > kDuplex) return FALSE;
    if (p.dwScanMode != kGray && p.dwScanMode != kColor) return FALSE;
    if (p.dwBitsPerSample != 8 && p.dwBitsPerSample != 16) return FALSE;
    // ProgramScanParameter uses this value as an index into its three-entry kChannel array, so the
    // limit of 2 must stay in step with that array.
    if (p.dwCISLineSelect > 2) return FALSE;
    // The count is checked only when bFixedLineCount is set. The ceiling is 349525, which keeps
    // three times the count within 20 bits: 3 * 349525 = 1048575 = 0xFFFFF.
    if (p.bFixedLineCount && (p.dwFixedLineCount == 0 || p.dwFixedLineCount > 0xFFFFF / 3)) return FALSE;
    return TRUE;
}
}  // namespace

void MAINBOARD_VU50::DeleteTimingTable() {
    m_pTimingTable.reset();
}

// Works from the stored parameter record and a static sensor lookup, so it needs no timing table,
// but m_VU50_ScanParameter must already be filled in. Either output pointer may be null. The
// return value is the number of color channels, 3 or 1. For 16-bit color a line takes 2 * 3 = 6
// bytes per pixel, for 8-bit gray 1.
DWORD MAINBOARD_VU50::GetLineGeometry(DWORD* pdwPixels, DWORD* pdwBytes) const {
    const VU50_SCANPARAMETER& p = m_VU50_ScanParameter;
    DWORD pixels = TimingTable::getCisStructure(p.dwHW_XRes).dwWord[8];
    DWORD bytes = pixels * (p.dwBitsPerSample == 16 ? 2 : 1) * (p.dwScanMode == kColor ? 3 : 1);
    if (pdwPixels) *pdwPixels = pixels;
    if (pdwBytes) *pdwBytes = bytes;
    return p.dwScanMode == kColor ? 3 : 1;
}

// Serialises the 16-bit entries low byte first, whatever the host byte order: 0x1234 goes out as
// 0x34, 0x12. pTable must hold at least dwEntries entries. The extra byte in the allocation keeps
// its size above zero for an empty table.
BOOL MAINBOARD_VU50::WriteMotorTable(DWORD dwAddress, const WORD* pTable, DWORD dwEntries) {
    std::unique_ptr<BYTE[]> bytes(new (std::nothrow) BYTE[dwEntries * 2 + 1]);
    if (!bytes) {
        SetError(ErrPair::kNoMemory, kIntNoMemory, "scan_motor_table");
        return FALSE;
    }
    for (DWORD i = 0; i < dwEntries; ++i) {
        bytes[2 * i] = BYTE(pTable[i]);
        bytes[2 * i + 1] = BYTE(pTable[i] >> 8);
    }
    if (!p_gl848->BulkWriteData(dwAddress, bytes.get(), dwEntries * 2)) return CopyASICError();
    return TRUE;
}

// The motor-off tables: s equal entries at the scan, fast and decelerate
// addresses, so every table is one entry group long.
BOOL MAINBOARD_VU50::WriteConstantMotorTables(DWORD dwDelta, DWORD dwStepsPerEntry, const char* pszTag) {
    // Table entries are 16 bits wide. A larger delta is refused here because the WORD cast below
    // would silently drop its high bits. ProgramScanParameter relies on this check to turn an
    // uncomputable step time into an error.
    if (dwDelta > 0xFFFF) {
        SetError(ErrPair::kInternal, kIntMotorTable, pszTag);
        return FALSE;
    }
    DWORD s = dwStepsPerEntry ? dwStepsPerEntry : 1;
    std::unique_ptr<WORD[]> table(new (std::nothrow) WORD[s]);
    if (!table) {
        SetError(ErrPair::kNoMemory, kIntNoMemory, "scan_motor_table");
        return FALSE;
    }
    for (DWORD i = 0; i < s; ++i) table[i] = WORD(dwDelta);
    STEP(WriteMotorTable(0x10000000, table.get(), s));
    // The count registers take entry groups, not entries: s entries divided by s per group gives
    // 1. The motor-on branch of ProgramScanParameter applies the same rule with G / s.
    STEP(WriteReg(R_STEPNO, 1));
    STEP(WriteMotorTable(0x10004000, table.get(), s));
    STEP(WriteReg(R_FASTNO, 1));
    STEP(WriteMotorTable(0x10008000, table.get(), s));
    STEP(WriteReg(R_FSHDEC, 1));
    return TRUE;
}

// Fills a local block first and stores it in m_SkewDetectParams only after the library has
// accepted it, so the member keeps its former contents when set-up fails.
BOOL MAINBOARD_VU50::InitSkewDetector() {
    const VU50_SCANPARAMETER& p = m_VU50_ScanParameter;
    SKEW_DETECT_PARAMS block;
    memset(&block, 0, sizeof(block));
    DWORD pixels = 0, bytes = 0;
    GetLineGeometry(&pixels, &bytes);
    block.dwPixelsPerLine = pixels;
    block.dwBytesPerLine = bytes;
    block.dwExpectedLines = 0;
    block.dwEdgeThreshold = p.dwSkewTolerance;
    block.dwSkewLimit = p.dwSkewLimit;
    block.dwPixelType = p.dwScanMode == kColor ? TFSKEW_PIXEL_RGB24 : TFSKEW_PIXEL_GRAY8;
    block.dwBackgroundBytes = p.dwSkewBackgroundBytes;
    block.dwBackgroundLines = p.dwSkewBackgroundLines;
    block.pBackground = p.pSkewBackground;
    block.hDetector = 0;
    // The detector of the previous read is released before a new one is created. Its flag is
    // cleared at once, so that if the set-up below fails, the next call does not release the same
    // handle again.
    if (m_bSkewDetectorActive && m_pSkewDetectLib) {
        m_pSkewDetectLib->CallUnInitialize(m_SkewDetectParams.hDetector);
        m_bSkewDetectorActive = FALSE;
    }
    int int_ret = m_bSkewLibraryLoaded && m_pSkewDetectLib ? m_pSkewDetectLib->CallInitialize(&block) : 0;
    if (int_ret != TFSKEW_NO_ERROR) {
        // A detector whose set-up failed still holds its memory in the
        // library; give it back rather than leak one per page.
        if (block.hDetector && m_pSkewDetectLib) m_pSkewDetectLib->CallUnInitialize(block.hDetector);
        SetError(ErrPair::kInvalidParameter, kIntSkew,
                 "at MAINBOARD_VU50::SCAN_SetScanParameter(),m_pSkewDetectLib->Initialize(),if(int_ret!=TFSKEW_NO_ERROR)");
        return FALSE;
    }
    m_bSkewDetectorActive = TRUE;
    // The stored record gives up its background pointer once set-up has succeeded; the copy in
    // block lives on in m_SkewDetectParams. On failure the pointer stays in the record.
    m_VU50_ScanParameter.pSkewBackground = nullptr;
    // This also saves the handle that the next call needs to release this detector.
    m_SkewDetectParams = block;
    return TRUE;
}

// Runs in a fixed order: validate, copy the record, build the timing table, set up the skew
// detector, then program the registers. The later stages read the stored copy and the table, so
// neither can be moved ahead of them.
BOOL MAINBOARD_VU50::SCAN_SetScanParameter(const VU50_SCANPARAMETER* pParameter) {
    InFunction trace("BOOL MAINBOARD_VU50::SCAN_SetScanParameter(VU50_SCANPARAMETER *pVU50_ScanParameter)");
    if (!pParameter || !ParameterInRange(*pParameter)) {
        SetError(ErrPair::kInvalidParameter, kIntParameter, "at MAINBOARD_VU50::SCAN_SetScanParameter(),if(parameter out of range)");
        return FALSE;
    }
    if (!p_gl848) {
        SetError(ErrPair::kNoDevice, kIntNoDevice, "at MAINBOARD_VU50::SCAN_SetScanParameter(),if(p_gl848==NULL)");
        return FALSE;
    }
    // From here on the work uses this copy and no longer the caller's record. InitSkewDetector
    // modifies the copy, which the const argument would not permit. A failure further down does
    // not restore the previous record.
    m_VU50_ScanParameter = *pParameter;
    DeleteTimingTable();
    m_pTimingTable = MakeOwned<TimingTable>();
    TimingTable* table = m_pTimingTable.get();
    if (!table) {
        SetError(ErrPair::kNoMemory, kIntNoMemory, "m_pTimingTable");
        return FALSE;
    }
    if (!table->Init(&m_VU50_ScanParameter, p_gl848.get(), p_hwproperty.get())) {
        // The error has to be copied out before the table that holds it is destroyed.
        CopyErrorFrom(*table);
        DeleteTimingTable();
        return FALSE;
    }
    // The detector is set up before ProgramScanParameter starts, so a refusal by the skew library
    // ends the call before that method writes its registers.
    if (m_VU50_ScanParameter.bSkewDetect && !InitSkewDetector()) return FALSE;
    if (!ProgramScanParameter(&m_VU50_ScanParameter)) {
        DeleteTimingTable();
        return FALSE;
    }
    // The batch state is reset only after programming has succeeded; the earlier returns leave it
    // as it was.
    m_dwPagesInBatch = 0;
    m_dwBatchContinuation = 0;
    m_bBatchRunning = FALSE;
    return TRUE;
}

// Expects m_pTimingTable to exist and to have passed Init, since the pointer is used without a
// check. Most register values come from that table, the others from the parameter record or from
// constants.
BOOL MAINBOARD_VU50::ProgramScanParameter(const VU50_SCANPARAMETER* pParameter) {
    const VU50_SCANPARAMETER& p = *pParameter;
    TimingTable* t = m_pTimingTable.get();

    // Paper-edge corrections from the non-volatile memory.
    if (!p.bMotorOffRead && !p.bFixedLineCount) {
        // Six slots for three input sources leave room for two scan methods each. count is not
        // compared with the array size, so widening either loop means enlarging the array too.
        EDGE_DATA_ENTRY entries[6];
        DWORD count = 0;
        for (DWORD source = 0; source <= 2; ++source)
            for (DWORD method = kSimplexDown; method <= kSimplexUp; ++method) {
                EDGE_DATA key{source, method, 0, 0}, data{};
                BYTE valid = 0;
                STEP(NVRAM_Read_EDGE_DATA(&key, &data, &valid));
                // Combinations without a valid record are skipped, which leaves the array packed:
                // count is both the next free slot and the number of entries handed to the table.
                if (!valid) continue;
                entries[count].dwInputSource = source;
                entries[count].dwScanMethod = method;
                // The step through uint16_t prevents sign extension: a field value of -1 becomes
                // 65535, not 0xFFFFFFFF.
                entries[count].dwLeadingEdge = DWORD(uint16_t(data.LeadingEdge));
                ++count;
            }
        // With no valid record at all, the enable flag is not read and the table's edge-data
        // setting is left untouched.
        if (count) {
            if (!t->SetEDGE_DATA_Array(entries, count)) {
                CopyErrorFrom(*t);
                return FALSE;
            }
            BYTE enable = 0;
            STEP(NVRAM_ReadByName<uint8_t>("EDGE_DATA_Enable", &enable, 1));
            t->setUseEdgeData(enable != 0);
        }
    }
    STEP(SetDRAMMode(t->getDRAM2X() == 1));
    // Sensor timing.
    const DWORD timing[][2] = {{R_TGINV, 0}, {R_CKDIS, 0},   {R_TGMODE, 1},  {R_CCD_OUT, 1},  {R_GPOE9, 1},
                               {R_GPOE14, 1}, {R_GPOE15, 1}, {R_ICGENB, 1},  {R_MANUAL1, 0},  {R_TGW, 1},
                               {R_TGWTIME, 0}, {R_TGSHLD, t->getTGSHLD()}, {R_TGSTIME, 0},
                               {R_CKTOGGLE, t->getCkToggle()}, {R_CK1INV, t->getCk1Inv()}};
    for (const auto& w : timing) STEP(WriteReg(w[0], w[1]));
    STEP(SetOutput32(p.dwHW_XRes != 300));
    // Exposure.
    DWORD m = t->getExposureOffset();
    if (p.dwScanMode == kColor) {
        STEP(WriteReg(R_EXPR, m + t->getExposureAdjust(0)));
        STEP(WriteReg(R_EXPG, m + t->getExposureAdjust(1)));
        STEP(WriteReg(R_EXPB, m + t->getExposureAdjust(2)));
    } else {
        // For gray, all three channels first get the offset plus 10, then the selected one is
        // overwritten with its adjusted exposure. With dwCISLineSelect 1, R_EXPG ends at m +
        // getExposureAdjust(0) and the other two stay at m + 10. Reversing the two steps would
        // lose the adjusted value.
        STEP(WriteReg(R_EXPR, m + 10));
        STEP(WriteReg(R_EXPG, m + 10));
        STEP(WriteReg(R_EXPB, m + 10));
        static const DWORD kChannel[3] = {R_EXPR, R_EXPG, R_EXPB};
        STEP(WriteReg(kChannel[p.dwCISLineSelect], m + t->getExposureAdjust(0)));
    }
    STEP(WriteReg(R_LPERIOD, t->getLinePeriod()));
    const DWORD sampling[][2] = {{R_RHI, 0},    {R_RLOW, 2},     {R_GHI, 4},  {R_GLOW, 6},  {R_BHI, 8},     {R_BLOW, 10},
                                 {R_AFEMOD, 2}, {R_ADCLKINV, 1}, {R_VSMP, 8}, {R_VSMPW, 1}, {R_VSMPNEG, 1}};
    for (const auto& w : sampling) STEP(WriteReg(w[0], w[1]));
    // Analog front end.
    STEP(SelectPortDevice(0));
    // These calls go straight to p_gl848, so a failure has to be fetched with CopyASICError. If
    // the first write fails, the second is not attempted.
    if (!p_gl848->WriteAFERegister(0, 40) || !p_gl848->WriteAFERegister(1, 192)) return CopyASICError();
    STEP(AFE_SetGain(p.wAFEGain[0], p.wAFEGain[1], p.wAFEGain[2]));
    STEP(AFE_SetOffset(p.wAFEOffset[0], p.wAFEOffset[1], p.wAFEOffset[2]));
    // Motor.
    const DWORD motor[][2] = {{R_GPOM12, 1}, {R_GPOM11, 1}, {R_GPOE12, 1}, {R_GPOE11, 1}, {R_STEPTIM, 2},
                              {R_VRHOME, t->getVRMove()}, {R_VRMOVE, t->getVRMove()}, {R_VRBACK, t->getVRMove()},
                              {R_VRSCAN, t->getVRScanBits()}, {R_STEPSEL, 1}, {R_FSTPSEL, 1}};
    for (const auto& w : motor) STEP(WriteReg(w[0], w[1]));
    DWORD s = 0;
    // Converts the value 2 just written to R_STEPTIM into the number of table entries per group.
    // If the value in the motor list changes, it must change here as well, or the group counts
    // below will not match the controller's setting. The same pairing holds for R_STEPSEL and its
    // value 1.
    if (!p_gl848->RegValueToPhyValue(R_STEPTIM, 2, &s)) return CopyASICError();
    // s divides the table lengths below, so zero is replaced by 1.
    if (s == 0) s = 1;
    if (p.bMotorOffRead || p.bFixedLineCount) {
        DWORD step = 0;
        if (!p_gl848->RegValueToPhyValue(R_STEPSEL, 1, &step)) return CopyASICError();
        double pps = t->getScanPPS();
        DWORD pixel = t->getPixelTime();
        // Turns the step rate into pixel times per table entry. At 1000 steps per second, a pixel
        // time of 100 and a step value of 2, 1e9 / 1000 / 100 / 2 gives 5000. If an input is
        // missing, the result is 0x10000, one more than WriteConstantMotorTables accepts, so the
        // read fails with a motor table error.
        double delta = (pps > 0 && pixel && step) ? 1e9 / pps / pixel / step : double(0x10000);
        // The clamp comes before the cast because converting a double beyond the DWORD range is
        // undefined. The clamped value is still above 0xFFFF and is therefore refused.
        STEP(WriteConstantMotorTables(delta > double(0xFFFFFFFF) ? 0xFFFFFFFF : DWORD(delta), s,
                                      "at MAINBOARD_VU50::SCAN_SetScanParameter(),if(delta_pixeltime>0xffff)"));
    } else {
        // F and G count entries, while the registers receive groups: 64 entries with s = 4 are
        // written as 16. The division drops a remainder, so the lengths should be multiples of s.
        // The fast table goes to two addresses and the scan table to three.
        DWORD F = t->getFastMotorTableLen(), G = t->getScanMotorTableLen();
        STEP(WriteMotorTable(0x1000C000, t->getFastMotorTable(), F));
        STEP(WriteReg(R_FMOVNO, F / s));
        STEP(WriteMotorTable(0x10010000, t->getFastMotorTable(), F));
        STEP(WriteReg(R_FMOVDEC, F / s));
        STEP(WriteMotorTable(0x10000000, t->getScanMotorTable(), G));
        STEP(WriteReg(R_STEPNO, G / s));
        STEP(WriteMotorTable(0x10004000, t->getScanMotorTable(), G));
        STEP(WriteReg(R_FASTNO, G / s));
        STEP(WriteMotorTable(0x10008000, t->getScanMotorTable(), G));
        STEP(WriteReg(R_FSHDEC, G / s));
    }
    STEP(WriteReg(R_FASTFED, t->getFastFeed()));
    // This test is narrower than the one for the motor tables: a motor-off read without a fixed
    // line count still takes its feed distances from the timing table.
    if (p.bFixedLineCount) {
        STEP(WriteReg(R_FEEDL, 1));
        STEP(WriteReg(R_PREFED, s + 10));
    } else {
        STEP(WriteReg(R_FEEDL, t->getFeedLength()));
        STEP(WriteReg(R_PREFED, t->getPreFeedSteps()));
    }
    const DWORD lengths[][2] = {{R_LINCNT, t->getLineCount()}, {R_SCANFED, 1}, {R_PSTFED, t->getPostFeedSteps()},
                                {R_SCANLEN, t->getScanLength(FALSE)}, {R_Z1MOD, 0}, {R_Z2MOD, 0}, {R_AGOHOME, 0},
                                {R_GAIN4, 0}, {R_DVDSET, t->getDVDSET()}};
    for (const auto& w : lengths) STEP(WriteReg(w[0], w[1]));
    // Buffer layout.
    STEP(WriteReg(R_SH0DWN, t->getSHDWN(0)));
    STEP(WriteReg(R_SH1DWN, t->getSHDWN(1)));
    STEP(WriteReg(R_SH2DWN, t->getSHDWN(2)));
    static const DWORD kBounds[12] = {R_R1DWN, R_R2DWN, R_G1DWN, R_G2DWN, R_B1DWN, R_B2DWN,
                                      R_R1UP,  R_R2UP,  R_G1UP,  R_G2UP,  R_B1UP,  R_B2UP};
    // The table numbers its bounds from 1 and the array from 0, so R_R1DWN gets bound 1 and R_B2UP
    // bound 12. The order of kBounds must follow that numbering.
    for (DWORD i = 0; i < 12; ++i) STEP(WriteReg(kBounds[i], t->getBufferBound(i + 1)));
    STEP(WriteReg(R_MAXSEL, 0));
    STEP(WriteReg(R_MINSEL, 5));
    switch (t->getPermitADFScanType()) {
    case 1: {
        // Sizes the limit for the whole scan length plus 1/32 as margin: 3200 lines of 1000 bytes
        // give 3300000 instead of 3200000.
        float bytes = float(t->getScanLength(TRUE)) * float(t->getLineBytes()) * 1.03125f;
        STEP(WriteReg(R_MAXWD, t->getMAXWD(DWORD(bytes))));
        break;
    }
    case 0:
        // Here the limit covers two lines for each channel: 1000 bytes per line with last channel
        // 2 gives 1000 * 3 * 2 = 6000.
        STEP(WriteReg(R_MAXWD, t->getMAXWD(t->getLineBytes() * (t->getLastChannel() + 1) * 2)));
        break;
    default:
        DebugClass::LogToFile(
            "[WARNING]at MAINBOARD_VU50::SetScanParameter(),switch(m_pTimingTable->getPermitADFScanType())=>default\n");
        break;
    }
    // Control ports and paper path.
    STEP(SetControlPort(0, p.dwCISLineSelect));
    STEP(SetControlPort(1, p.dwScanMethod));
    // Only the low two bits reach the port, so a value of 6 is written as 2.
    STEP(SetControlPort(5, p.dwPort5Value & 3));
    STEP(WriteReg(R_CCDLMT, t->getLastChannel()));
    DWORD direction = 0;
    switch (p.dwInputSource) {
    case kFrontFeed:
        // A fixed line count skips the sensor choice in each of these cases because selection 2 is
        // made after the switch, whatever the input source.
        if (!p.bFixedLineCount) STEP(SetPaperSensorSelect(0));
        STEP(SetControlPort(3, 3));
        direction = 1;
        break;
    case kBackFeed:
        if (!p.bFixedLineCount) STEP(SetPaperSensorSelect(1));
        STEP(SetControlPort(3, 3));
        break;
    case kADFFeed:
        if (!p.bFixedLineCount) STEP(SetPaperSensorSelect(1));
        STEP(SetControlPort(3, 2));
        break;
    default:
        // ParameterInRange does not check the input source, so an unknown one arrives here. It is
        // logged, and programming continues with direction 0 and without a write to port 3.
        DebugClass::LogToFile(
            "[WARNING]at MAINBOARD_VU50::SetScanParameter(),switch(pVU50_ScanParameter->dwInputSource)=>default\n");
        break;
    }
    if (p.bFixedLineCount) STEP(SetPaperSensorSelect(2));
    STEP(WriteReg(R_MTRREV, direction));
    STEP(WriteReg(R_DUMMY, t->getDummy()));
    STEP(WriteReg(R_STRPIXEL, t->getStartPixel()));
    STEP(WriteReg(R_ENDPIXEL, t->getEndPixel()));
    STEP(WriteReg(R_LINESEL, 0));
    STEP(WriteReg(R_BITSET, t->is16Bit() ? 1 : 0));
    if (!p_gl848->PhyValueToRegValue(R_DPIHW, 600)) return CopyASICError();
    // The value is 600 for a 300 dpi read too; in this method only the SetOutput32 call tests
    // dwHW_XRes directly.
    STEP(WriteReg(R_DPISET, 600));
    STEP(WriteReg(R_SCANMOD, 0));
    STEP(WriteReg(R_ACDCDIS, 1));
    DWORD permit = t->getPermitADFScanType();
    // Matches the switch above: a type other than 0 or 1 leaves both registers unwritten, just as
    // it leaves R_MAXWD.
    if (permit == 0 || permit == 1) {
        STEP(WriteReg(R_FULLPAGE, permit));
        STEP(WriteReg(R_AUTOADF, permit));
    }
    STEP(WriteReg(R_GMMENB, p.bGammaEnable ? 1 : 0));
    // The upload runs even when gamma is disabled, and its result becomes the result of the whole
    // method.
    return UploadIdentityGamma();
}
