// Device class: construction, start-up, ability records, gamma and skew
// settings, the scan window check and the opening of a scan job.
#include "debuglog.h"
#include "mkapi_driver.h"

#include "owned.h"

#include <cstring>
#include <new>

namespace {
// Candidates handed to PickResolution when CheckResolution refuses the requested pair.
// SetScanParameter passes the list lengths as plain 2 and 3, so a change to either list must be
// made there too.
const DWORD kXResList[] = {600, 300};
const DWORD kYResList[] = {600, 300, 200};
}  // namespace

MKAPI_Driver::MKAPI_Driver() {
    // Every member is plain data; the capture state starts as StartScanJob
    // leaves it.
    m_pGLOBAL_INFORMATION = nullptr;
    memset(&m_ScannerAbility, 0, sizeof m_ScannerAbility);
    memset(&m_ScannerAbilityEx, 0, sizeof m_ScannerAbilityEx);
    memset(&m_ScanParameter, 0, sizeof m_ScanParameter);
    memset(m_GammaTable, 0, sizeof m_GammaTable);
    m_dwInputSource = 0;
    memset(&m_VU50_ScanParameter, 0, sizeof m_VU50_ScanParameter);
    memset(m_ScanWindow, 0, sizeof m_ScanWindow);
    memset(m_SideOffset, 0, sizeof m_SideOffset);
    memset(&m_SkewParam, 0, sizeof m_SkewParam);
    m_bPowerOffSupported = 0;
    m_wPowerOffTime = 0;
    m_bNeedConversion = 0;
    m_dwAppBytesPerLine = m_dwDriverBitsPerPixel = m_dwDriverBytesPerLine = 0;
    memset(m_BackgroundFill, 0, sizeof m_BackgroundFill);
    m_dwBufferSize = 0;
    m_pbyKeepLastLine = m_pbyBuffer = nullptr;
    m_dwAppScanRegionSize = m_dwDriverScanRegionSize = 0;
    m_dwApp_TotalReadSize = m_dwDriverTotalReadSize = 0;
    m_dwBufferedBytes = m_dwBufferPos = 0;
    m_bEngineDataEnd = m_bPageDone = m_bReadScanPageEnded = 0;
    m_dwPageCounter = 0;
    m_bCancel = 0;
    m_wCalibrationDoCount = 0;
    memset(m_CalibrationKeys, 0, sizeof m_CalibrationKeys);
    m_dwCalibrationKeyIndex = m_dwCalibrationKeyCount = 0;
    m_dwPageInputSource = 0;
    m_bPageScanRunning = m_bScanJobOpen = m_bPageError = 0;
    m_dwEjectTick = m_bEjectPending = 0;
    m_dwEngineConstant[0] = m_dwEngineConstant[1] = 0;
    m_bReadScanUsed = m_bReadScanExUsed = m_dwReadScanTotal = m_dwReadScanExTotal = 0;
    m_bBackgroundMode = 0;
    memset(&m_SavedScanParameter, 0, sizeof m_SavedScanParameter);
    memset(m_JobCounters, 0, sizeof m_JobCounters);
    m_bPaperLatched = m_bInBatchScanFlow = m_bInPageScanFlow = m_bMultiFeedAndNeedContinue = 0;
    m_dwLastInternalCode = 0;
    m_dwChunkBytes = 0;
    // This must follow the clearing of m_GammaTable above, since it copies that table as it
    // stands.
    memcpy(m_SavedGammaTable, m_GammaTable, sizeof m_GammaTable);
    // Direction 1 with zero lines is the neutral record: TuneScanLength turns it into an
    // adjustment of 0. The index p is stored as byPortion because TuneScanLength finds its record
    // by that value.
    for (BYTE p = 0; p < 4; ++p) m_SavedTuneScanLength[p] = TUNE_RECORD{1, 0, p};
    // While this is set, SetScanParameter, SetGammaTable and TuneScanLength also keep a copy of
    // what they are given. GetBackgroundRaster clears it so that its own replay does not overwrite
    // those copies.
    m_bCaptureSettings = 1;
}

// The calibration file goes before the scan engine (members end in reverse order).
MKAPI_Driver::~MKAPI_Driver() = default;

// Creates the engine object and settles the power-off values. The creator starts the hardware,
// reads them from the device and publishes them in pGI; any other caller takes them from pGI
// without a hardware start-up, or keeps the constructor's zeros when pGI is null. After a failure
// m_pMainBoard_VU50 is null again.
BOOL MKAPI_Driver::Init(const DEVICE_IDENTITY* pIdentity, GLOBAL_INFORMATION* pGI, BOOL bCreator) {
    m_pMainBoard_VU50 = MakeOwned<MAINBOARD_VU50>();
    if (!m_pMainBoard_VU50) {
        SetError(ErrPair::kNoMemory, kIntNoMemory, "p_mainboard_vu50");
        return FALSE;
    }
    BOOL ok = m_pMainBoard_VU50->Init(pIdentity, pGI);
    if (ok && bCreator) {
        POWER_OFF_SETTING setting{};
        NVMDATA nvm{};
        ok = m_pMainBoard_VU50->HardwareStartUp() && m_pMainBoard_VU50->GetAutoPowerOffSetting(&setting) &&
             m_pMainBoard_VU50->NVRAM_Read_NVMDATA(&nvm);
        if (ok) {
            m_bPowerOffSupported = setting.byAutoPowerOff_HWSupport;
            m_wPowerOffTime = nvm.PowerOffTime;
            if (pGI) {
                pGI->byAutoPowerOff_HWSupport = m_bPowerOffSupported;
                pGI->wPowerOffTime = m_wPowerOffTime;
            }
            ok = m_pMainBoard_VU50->LED_Control(0, 0);
        }
    } else if (ok && pGI) {
        m_bPowerOffSupported = pGI->byAutoPowerOff_HWSupport;
        m_wPowerOffTime = pGI->wPowerOffTime;
    }
    if (!ok) {
        // The error has to be copied first, because the reset destroys the object that holds it.
        CopyErrorFrom(*m_pMainBoard_VU50);
        m_pMainBoard_VU50.reset();
        return FALSE;
    }
    // Set only on success. While it is null, the jam notes and the front-slot look in the other
    // methods do nothing.
    m_pGLOBAL_INFORMATION = pGI;
    return TRUE;
}

// Fills the extended ability record first and derives the short one from it, then makes the gamma
// tables neutral. It belongs after Init, because the capability bits depend on the power-off flag
// and on the engine object that Init sets up.
BOOL MKAPI_Driver::InitializeDriver() {
    m_dwEngineConstant[0] = m_dwEngineConstant[1] = 1;
    SCANNERABILITYEX& a = m_ScannerAbilityEx;
    // Fields that get no value below stay zero, among them the flatbed sizes and w122, and are
    // copied as zero into the short record.
    memset(&a, 0, sizeof a);
    strcpy(a.VendorName, "Quorval");
    strcpy(a.ProductName, ENGINE_PRODUCT_STRING);
    strcpy(a.Version, "1.60");
    strcpy(a.Interface, "USB 2.0");
    strcpy(a.Option, "None");
    const BYTE list[8] = {1, 2, 3, 4, 5, 0, 0, 0};
    memcpy(a.byList60, list, 8);
    a.dw68 = 0x43000000;
    a.dw72 = 0x82712BFF;
    a.ADFMaxWidth = 2553;
    a.ADFMaxLength = 4200;
    a.OpticalRes = 600;
    for (auto& w : a.w90) w = 600;
    a.w98 = 160;
    a.w100 = 68;
    a.by104 = 192;
    a.by105 = 144;
    a.HalftonePatterns = 5;
    a.by107 = 1;
    const BYTE granularity[5] = {8, 1, 1, 8, 8};
    memcpy(a.byGranularity, granularity, 5);
    a.dw114 = 0x600EA081;
    a.dw118 = 0x000080B4;
    a.by128 = 2;
    DWORD capability = 0;
    // The two capability values share no bits, so adding them equals combining them: both together
    // give 0x1A00.
    if (m_bPowerOffSupported == 1) capability += 0x0A00;
    BOOL skew = FALSE;
    if (m_pMainBoard_VU50 && m_pMainBoard_VU50->IsSkewLibraryLoaded(&skew) && skew) capability += 0x1000;
    a.ScannerCapability = capability;
    a.by137 = 2;
    a.by138 = 1;

    SCANNERABILITY& b = m_ScannerAbility;
    memset(&b, 0, sizeof b);
    // Fixed byte counts are copied here, not strings: four bytes take the characters of "1.60"
    // without the terminating zero, and a product name longer than eight characters is cut.
    memcpy(b.ProductName, a.ProductName, 8);
    memcpy(b.Version, a.Version, 4);
    b.OpticalRes = a.OpticalRes;
    b.w14 = a.w90[2];
    b.w16 = a.w90[3];
    b.by18 = 137;
    b.by19 = 1;
    b.by20 = BYTE(a.w98);
    b.by21 = BYTE(a.w100);
    b.FlatbedMaxWidth = a.FlatbedMaxWidth;
    b.FlatbedMaxLength = a.FlatbedMaxLength;
    b.ADFMaxWidth = a.ADFMaxWidth;
    b.ADFMaxLength = a.ADFMaxLength;
    b.HalftonePatterns = a.HalftonePatterns;
    b.w34 = a.w122[0];
    b.w36 = a.w122[1];
    // Both sides get the identity curve in all four tables, so 200 maps to 200. The saved copy is
    // not touched here; StartScanJob takes it.
    for (auto& side : m_GammaTable)
        for (auto& table : side)
            for (int i = 0; i < 256; ++i) table[i] = BYTE(i);
    return TRUE;
}

// The caller must supply room for the whole record. Until InitializeDriver has run, the record
// holds only the constructor's zeros.
BOOL MKAPI_Driver::GetScannerAbility(LPSCANNERABILITY pAbility) {
    if (!pAbility) {
        SetError(ErrPair::kInvalidParameter, kIntParameter, "(pAbility!=NULL)");
        return FALSE;
    }
    memcpy(pAbility, &m_ScannerAbility, sizeof m_ScannerAbility);
    return TRUE;
}

BOOL MKAPI_Driver::GetScannerAbilityEx(LPSCANNERABILITYEX pAbilityEx) {
    if (!pAbilityEx) {
        SetError(ErrPair::kInvalidParameter, kIntParameter, "(pAbilityEx!=NULL)");
        return FALSE;
    }
    memcpy(pAbilityEx, &m_ScannerAbilityEx, sizeof m_ScannerAbilityEx);
    return TRUE;
}

BOOL MKAPI_Driver::SetSkewDetectParam(SKEW_PARAM* pParam) {
    if (!pParam) {
        SetError(ErrPair::kInvalidParameter, kIntParameter, "(pParam!=NULL)");
        return FALSE;
    }
    memcpy(&m_SkewParam, pParam, sizeof m_SkewParam);
    return TRUE;
}

// The low four bits of Color pick the table and 0 means tables 1 to 3. Values below 0x10 write
// both sides, values from 0x10 the back only: 0x02 sets table 2 front and back, 0x12 sets it on
// the back alone. A front call therefore overwrites an earlier back table, so callers that want
// different sides must set the front first, as GetBackgroundRaster does.
BOOL MKAPI_Driver::SetGammaTable(BYTE* GammaTable, BYTE Color, WORD Size) {
    if (Size != 256) {
        SetError(ErrPair::kInvalidParameter, kIntParameter, "(Size==256)");
        return PageFailed();
    }
    if (!(Color <= 3 || (Color >= 0x10 && Color <= 0x13))) {
        SetError(ErrPair::kInvalidParameter, kIntParameter, "((Color>=0)&&(Color<=3))||((Color>=0x10)&&(Color<=0x13))");
        return PageFailed();
    }
    if (!GammaTable) {
        SetError(ErrPair::kInvalidParameter, kIntParameter, "(GammaTable!=NULL)");
        return PageFailed();
    }
    const DWORD c = Color & 0x0F;
    const BOOL back = Color >= 0x10;
    auto store = [&](BYTE(*tables)[4][256]) {
        // For channel 0 the loop runs from 1 to 3; for any other channel both bounds equal c and
        // it runs once.
        for (DWORD t = (c ? c : 1); t <= (c ? c : 3); ++t) {
            memcpy(tables[1][t], GammaTable, 256);
            if (!back) memcpy(tables[0][t], GammaTable, 256);
        }
    };
    store(m_GammaTable);
    if (m_bCaptureSettings) store(m_SavedGammaTable);
    return TRUE;
}

// Turns the caller's request into engine settings: it checks the fields, settles the hardware
// resolution, finds the matching calibration and then replaces m_VU50_ScanParameter and the scan
// window. The request is copied into m_ScanParameter before the checks, so a refused call has
// already changed that member while the engine settings are still the previous ones.
BOOL MKAPI_Driver::SetScanParameter(LPSCANPARAMETER pParameter) {
    static const char* const kAt = "at BOOL MKAPI_Driver::SetScanParameter(),";
    char text[ERROR_DESCRIPTION_MAXLENGTH];
    auto fail = [&](DWORD internal, const char* what) {
        snprintf(text, sizeof text, "%s%s", kAt, what);
        SetError(ErrPair::kInvalidParameter, internal, text);
        return PageFailed();
    };
    if (!pParameter) return fail(kIntParameter, "if(pParameter==NULL)");
    // Captured before anything is checked, since GetBackgroundRaster later replays this copy
    // through this same method.
    if (m_bCaptureSettings) memcpy(&m_SavedScanParameter, pParameter, SCANPARAMETER_DRIVER_BYTES);
    // An odd page counter in a duplex job means the front is done and the back comes next. The
    // back belongs to the same pass of the sheet, so the front's settings stay in force and the
    // new request is accepted without being applied.
    if (m_bScanJobOpen && m_ScanParameter.ScanMethod == 4 && (m_dwPageCounter & 1)) return TRUE;
    memcpy(&m_ScanParameter, pParameter, SCANPARAMETER_DRIVER_BYTES);
    const SCANPARAMETER& w = m_ScanParameter;

    DWORD method = 0, mode = 0, channel = 0;
    switch (w.ScanMethod) {
    case 1: method = kSimplexDown; break;
    case 4: method = kDuplex; break;
    case 5: method = kSimplexUp; break;
    default: return fail(kIntParameter, "switch(pParameter->ScanMethod)=>default");
    }
    switch (w.ScanMode) {
    // Modes 0 and 1 deliver one-bit output that ReadScanExBody makes from gray data, so they need
    // conversion even when the hardware supports the resolution.
    case 0:
    case 1: mode = kGray; m_bNeedConversion = 1; break;
    case 2: mode = kGray; break;
    case 4: mode = kColor; break;
    default: return fail(kIntParameter, "switch(pParameter->ScanMode)=>default");
    }
    // A color scan does not look at ColorFilter and leaves channel at 0. Otherwise filters 0 and 2
    // both select 1.
    if (mode != kColor) {
        switch (w.ColorFilter) {
        case 0: channel = 1; break;
        case 1: channel = 0; break;
        case 2: channel = 1; break;
        case 3: channel = 2; break;
        default: return fail(kIntParameter, "switch(pParameter->ColorFilter)=>default");
        }
    }
    if (w.BitsPerPixel != 1 && w.BitsPerPixel != 8 && w.BitsPerPixel != 24)
        return fail(kIntParameter, "switch(pParameter->BitsPerPixel)=>default");
    // Zero resolutions and windows without a whole byte per line would divide
    // by zero further on, while the device is locked for every process.
    if (w.XResolution == 0 || w.YResolution == 0)
        return fail(kIntParameter, "if((pParameter->XResolution==0)||(pParameter->YResolution==0))");
    // The division drops the remainder: 7 pixels at 1 bit give 0 bytes and are refused, while 8
    // pixels give 1.
    if (DWORD(w.BitsPerPixel) * w.PixelsPerLine / 8 == 0 || w.ScanLines == 0)
        return fail(kIntParameter, "if((BitsPerPixel*PixelsPerLine/8==0)||(ScanLines==0))");

    DWORD xres = w.XResolution, yres = w.YResolution;
    // The pair is judged together, so one unsupported axis causes both to be picked anew. The page
    // is then scanned at the picked resolution and scaled to the requested one.
    if (!CheckResolution(xres, yres)) {
        xres = PickResolution(xres, kXResList, 2);
        yres = PickResolution(yres, kYResList, 3);
        m_bNeedConversion = 1;
    }
    // Scaling steps divide by (pixels - 1) and (lines - 1).
    if (m_bNeedConversion && (w.PixelsPerLine < 2 || w.ScanLines < 2))
        return fail(kIntParameter, "if(m_bNeedConversion&&((PixelsPerLine<2)||(ScanLines<2)))");

    DWORD powerType = 0;
    if (!m_pMainBoard_VU50->ReadPowerType(&powerType)) {
        EngineFailed();
        return PageFailed();
    }
    if (powerType > 1) return fail(kIntParameter, "switch(VU50_ScanParameter.dwPowerType)=>default");
    // Power type 1 sets this at every resolution, type 0 only up to 300, so type 0 at 600 gives 0.
    const DWORD dram2x = (powerType == 1 || xres <= 300) ? 1 : 0;

    BYTE valid = 0;
    if (!m_pMainBoard_VU50->NVRAM_Read_CALIBRATION_DATA_Valid(&valid)) {
        EngineFailed();
        return PageFailed();
    }
    if (valid == 0)
        return fail(kIntCalibrationInvalid, "m_pMainBoard_VU50->NVRAM_Read_CALIBRATION_DATA_Valid(&valid),=>if(valid==0)");
    // Must succeed before the search below, which uses m_pCalibrationDataFile without a null test.
    if (!LoadCalibrationDataFileFromNVM()) return PageFailed();

    // Built in a local so that a failed search leaves m_VU50_ScanParameter as it was. The fields
    // set before the search describe the scan whose calibration is wanted.
    VU50_SCANPARAMETER p{};
    // StartScan puts in the real source when the page begins, and likewise decides
    // bCheckBufferFit.
    p.dwInputSource = 0;
    p.dwScanMethod = method;
    p.dwScanMode = mode;
    p.dwCISLineSelect = channel;
    p.dwBitsPerSample = 8;
    p.dwHW_XRes = xres;
    p.dwHW_YRes = yres;
    BOOL found = FALSE;
    m_pCalibrationDataFile->SearchCalibrationData(&p, &found);
    if (!found) {
        CopyErrorFrom(*m_pCalibrationDataFile);
        // The general "not found" error is used only when the calibration file reported none of
        // its own.
        if (m_Error.byShortErrorCode == 0)
            SetError(ErrPair::kInvalidParameter, kIntCalibrationNotFound, "at BOOL MKAPI_Driver::SetScanParameter(),SearchCalibrationData()=>if(!found)");
        return PageFailed();
    }
    p.dwDVDSET = m_dwEngineConstant[0];
    p.bGammaEnable = 0;
    p.dwPort5Value = m_dwEngineConstant[1];
    p.bDRAM2X = dram2x;
    p.dwPowerType = powerType;
    p.bCheckBufferFit = 0;
    // The getters take only an index, not the scan settings, so they belong after the successful
    // search.
    for (DWORD i = 0; i < 3; ++i) {
        p.dwExposureAdjust[i] = m_pCalibrationDataFile->GetLed(i);
        p.wAFEGain[i] = m_pCalibrationDataFile->GetGain(i);
        p.wAFEOffset[i] = m_pCalibrationDataFile->GetOffset(i);
    }
    p.bFastFeed = 0;
    p.bMotorOffRead = 0;
    // The quotient is the page length in inches, computed in floating point to keep the fraction:
    // 4400 lines at 300 give about 14.67 and count as long, 4200 lines give 14.0 and do not.
    p.bLongDocument = double(w.ScanLines) / double(w.YResolution) > 14.4 ? 1 : 0;
    // Set for the background raster, which reads a given number of lines; StartScan then makes no
    // note of paper having moved.
    p.bFixedLineCount = m_bBackgroundMode;
    p.dwFixedLineCount = DWORD(w.ScanLines) * yres / w.YResolution;
    // TuneScanLength writes these two straight into m_VU50_ScanParameter, so they must be carried
    // over or the assignment below would discard them.
    p.dwPreFeedTrim = m_VU50_ScanParameter.dwPreFeedTrim;
    p.dwPostFeedAdjust = m_VU50_ScanParameter.dwPostFeedAdjust;
    // MultiFeedDetect serves twice: any nonzero value switches detection on, and the value itself
    // is passed on as the length.
    p.bEnableMultiFeedDetection = w.MultiFeedDetect != 0;
    p.wMultiFeedLength = w.MultiFeedDetect;
    p.bContinueInMultiFeed = (w.ScanOptions & SCANOPTION_MULTIFEED_CONTINUE) ? 1 : 0;
    p.bEjectThroughBack = (w.ScanOptions & SCANOPTION_EJECT_BACK) ? 1 : 0;
    p.dwReserved1 = 1;
    p.dwReserved2 = 1800;
    m_VU50_ScanParameter = p;

    m_ScanWindow[0] = w.FrameTop;
    m_ScanWindow[1] = w.FrameLeft;
    // Window size in hardware dots, from which PrepareReadBuffers derives its line and page sizes.
    // Multiplying first keeps the ratio: 2481 pixels at 200 with xres 300 give 3721, rounded down,
    // whereas dividing first would give a factor of 1.
    m_ScanWindow[2] = DWORD(w.PixelsPerLine) * xres / w.XResolution;
    m_ScanWindow[3] = DWORD(w.ScanLines) * yres / w.YResolution;
    memset(m_SideOffset, 0, sizeof m_SideOffset);
    return TRUE;
}

// Makes m_pCalibrationDataFile match the device's stored calibration and reads the records only
// when needed. On a failure after the old file is dropped the member stays null, so the next call
// tries again and StartScan refuses to run.
BOOL MKAPI_Driver::LoadCalibrationDataFileFromNVM() {
    WORD doCount = 0;
    if (!m_pMainBoard_VU50->NVRAM_Read_CALIBRATION_DATA_DoCount(&doCount)) return EngineFailed();
    // With a kept count of 3, a device count of 3 reuses the file and a count of 4 rebuilds it.
    if (m_pCalibrationDataFile && m_wCalibrationDoCount >= doCount) return TRUE;
    // The file is rebuilt whole or not kept at all.
    m_pCalibrationDataFile.reset();
    std::unique_ptr<CalibrationDataFile> file = MakeOwned<CalibrationDataFile>();
    if (!file) {
        SetError(ErrPair::kNoMemory, kIntNoMemory, "m_pCalibrationDataFile");
        return FALSE;
    }
    CalibrationParameter keys[CALIBRATION_KEYS_300];
    CalibrationDataFile::GetCalibrationKeys300(keys);
    for (const CalibrationParameter& k : keys) {
        CALIBRATION_DATA key{}, data{};
        // The device is asked with three fields of the key only, while the record appended below
        // keeps the whole key.
        key.CalibrationParameter = CALIBRATION_KEY{k.dwHW_XRes, k.dwScanMethod, k.dwScanMode};
        if (!m_pMainBoard_VU50->NVRAM_Read_CALIBRATION_DATA(&key, &data)) return EngineFailed();
        CALIBRATION_RECORD record{};
        record.Key = k;
        for (int i = 0; i < 3; ++i) {
            record.Result.dwLed[i] = data.dwLed[i];
            record.Result.wGain[i] = data.wGain[i];
            record.Result.wOffset[i] = data.wOffset[i];
        }
        if (!file->AppendCalibrationData(&record)) {
            CopyErrorFrom(*file);
            return FALSE;
        }
    }
    // Runs after the loop, once every record read from the device has been appended.
    if (!file->ExtendCalibrationData()) {
        CopyErrorFrom(*file);
        return FALSE;
    }
    // The file and its count are replaced together, so the count always describes the file that is
    // held.
    m_pCalibrationDataFile = std::move(file);
    m_wCalibrationDoCount = doCount;
    return TRUE;
}

// Opens a job with fresh page, error, tuning and counter state. The LED call comes first, so if it
// fails none of that state has changed and the job is not marked open.
BOOL MKAPI_Driver::StartScanJob() {
    if (!m_pMainBoard_VU50->LED_Control(1, 0)) return EngineFailed();
    m_bPageError = m_bPageSkewed = 0;
    // Curves set before the job become the starting point that GetBackgroundRaster replays.
    memcpy(m_SavedGammaTable, m_GammaTable, sizeof m_GammaTable);
    for (BYTE p = 0; p < 4; ++p) m_SavedTuneScanLength[p] = TUNE_RECORD{1, 0, p};
    m_bCaptureSettings = 1;
    // EndScanJob adds these to the device's stored counters, so they must start from zero or an
    // earlier job's sheets would be counted again.
    memset(m_JobCounters, 0, sizeof m_JobCounters);
    // Zero marks the first page: StartScan prepares the page, GetADFStatus may look at the front
    // slot, and the duplex side, taken from the lowest bit, starts at the front.
    m_dwPageCounter = 0;
    m_bEjectPending = 0;
    m_dwEjectTick = 0;
    m_bScanJobOpen = 1;
    return TRUE;
}

// Releases working memory and the calibration file but keeps the engine object. The next
// SetScanParameter that gets as far as calibration therefore reads it from the device again.
BOOL MKAPI_Driver::TerminateDriver() {
    FreeLineBuffers();
    if (m_pMainBoard_VU50) {
        m_pMainBoard_VU50->FreeImageBuffers();
        m_pMainBoard_VU50->DeleteTimingTable();
    }
    m_pCalibrationDataFile.reset();
    return TRUE;
}

// The two raw pointers point into m_pbyDataStorage, so they are cleared along with it;
// ReadScanExBody refuses to read while m_pbyBuffer is null. Resetting an empty owner does nothing,
// so this also suits a partly finished PrepareReadBuffers and repeated calls.
void MKAPI_Driver::FreeLineBuffers() {
    m_pbyKeepLastLine = m_pbyBuffer = nullptr;
    m_pbyDataStorage.reset();
    m_pbyLineBuffer.reset();
    for (auto& e : m_pErrorDiffusion) e.reset();
}
