// Scan engine: construction, controller start-up and the small hardware
// operations (ports, front end, clocks, lamp, LED, motor watchdog, sensors,
// buttons, rotary switch, counters, gamma upload, memory test).
#include "mainboard_vu50.h"

#include "batch_scan_thread.h"
#include "debuglog.h"
#include "engine_step.h"
#include "oswrap.h"
#include "owned.h"

#include <cmath>
#include <cstring>
#include <mutex>
#include <new>
#include <string>

namespace {
// Guards the two folder variables below, which are shared by the whole process and not held per
// engine object.
std::mutex g_SkewFolderLock;
std::string g_SkewFolderOverride;
bool g_bSkewFolderOverridden = false;

// Codes of the clock commands for 12, 20, 24, 30, 40, 48 and 60 MHz.
BYTE ClockCode(DWORD dwMHz, BOOL* pbKnown) {
    // The code is 8 plus the index in this list: 12 MHz gives 8, 24 MHz is index 2 and gives 10,
    // and 60 MHz gives 14. The list must therefore stay in this order.
    static const DWORD kMHz[] = {12, 20, 24, 30, 40, 48, 60};
    for (BYTE i = 0; i < 7; ++i)
        if (kMHz[i] == dwMHz) {
            *pbKnown = TRUE;
            return BYTE(8 + i);
        }
    *pbKnown = FALSE;
    return 14;  // an unknown clock runs at the fastest, the only one ever asked for
}
}  // namespace

// Only puts the members into an empty state; no hardware is touched. Until Init has run, p_gl848
// is null and register access fails with kNoDevice.
MAINBOARD_VU50::MAINBOARD_VU50()
    : p_gl848(nullptr),
      p_nvmclass(nullptr),
      m_pSkewDetectLib(nullptr),
      m_bSkewDetectorActive(FALSE),
      m_bSkewLibraryLoaded(FALSE),
      m_pGLOBAL_INFORMATION(nullptr),
      m_VU50_ScanParameter{},
      m_pTimingTable(nullptr),
      p_hwproperty(nullptr),
      m_pbyCISRawDataBuffer(nullptr),
      m_pbyImageLineBuffer{nullptr, nullptr},
      m_pBlockImageBuffer{nullptr, nullptr},
      m_pPageImageBuffer1(nullptr),
      m_SideOffset{},
      m_ReadWindow{},
      m_SideWindow{},
      m_bSideDone{FALSE, FALSE},
      m_dwEOPLine{0, 0},
      m_dwPageLineCounter(0),
      m_bEOPKnownReader(FALSE),
      m_dwImageBufferChunkBytes(0),
      m_dwRawLinesRead(0),
      m_bEOPKnown(FALSE),
      m_dwEOPLines(0),
      m_dwEOPRaw(0),
      m_bLineRateSlowed(FALSE),
      m_bLineRateChanged(FALSE),
      m_bFrontSideFinished(FALSE),
      m_bAllPageDataRead(FALSE),
      m_byGammaTable{},
      m_pBatchScanThread(nullptr),
      m_dwPagesInBatch(0),
      m_dwBatchContinuation(0),
      m_bBatchRunning(FALSE),
      m_bStopRequested(FALSE),
      m_dwChunkLines(CHUNK_LINES_UNVERIFIED),
      m_SkewDetectParams{} {}

MAINBOARD_VU50::~MAINBOARD_VU50() { Destroy(); }

// May run repeatedly: Init calls it first and again on its failure paths, and the destructor calls
// it last. Every step copes with members that are already empty.
void MAINBOARD_VU50::Destroy() {
    // The thread goes first because its raw read uses the timing table and the controller object.
    // Releasing those before Join would leave it working on freed memory.
    if (m_pBatchScanThread) {
        m_pBatchScanThread->RequestStop();
        m_pBatchScanThread->Join();
        m_pBatchScanThread.reset();
    }
    FreeImageBuffers();
    DeleteTimingTable();
    // Init handed out a plain pointer to p_gl848, so it is withdrawn before the object itself is
    // destroyed.
    SetNVRAMTransport(nullptr);
    p_gl848.reset();
    p_nvmclass = nullptr;
    p_hwproperty.reset();
    if (m_pSkewDetectLib) {
        // The detector handle is closed while the library is still loaded, because the closing
        // call goes into that library.
        if (m_bSkewDetectorActive) m_pSkewDetectLib->CallUnInitialize(m_SkewDetectParams.hDetector);
        m_bSkewDetectorActive = FALSE;
        m_pSkewDetectLib->Unload();
        m_pSkewDetectLib.reset();
    }
    m_bSkewLibraryLoaded = FALSE;
}

// Passing null returns to the module's own folder. The setting is read in LoadSkewLibrary, so it
// takes effect at the next Init and does not touch a library that is already loaded.
void MAINBOARD_VU50::SetSkewLibraryFolder(const char* pszFolder) {
    std::lock_guard<std::mutex> lock(g_SkewFolderLock);
    g_bSkewFolderOverridden = pszFolder != nullptr;
    g_SkewFolderOverride = pszFolder ? pszFolder : "";
}

// Builds the controller object, NVRAM access and chunk size from scratch, dropping whatever an
// earlier Init left. It does not program the controller for scanning; HardwareStartUp does that
// and needs a successful Init first.
BOOL MAINBOARD_VU50::Init(const DEVICE_IDENTITY* pIdentity, GLOBAL_INFORMATION* pGlobalInformation) {
    if (!pIdentity || !pGlobalInformation) {
        SetError(ErrPair::kInvalidParameter, kIntParameter, "at MAINBOARD_VU50::Init(),if(pIdentity==NULL||pGI==NULL)");
        return FALSE;
    }
    Destroy();
    p_gl848 = MakeOwned<ASIC_GL848>();
    if (!p_gl848) {
        SetError(ErrPair::kNoMemory, kIntNoMemory, "p_gl848");
        return FALSE;
    }
    if (!p_gl848->Init(pIdentity, pGlobalInformation)) {
        // The error has to be copied before Destroy, which frees the object that holds it.
        CopyErrorFrom(*p_gl848);
        Destroy();
        return FALSE;
    }
    p_nvmclass = GetNVMClass();
    if (!p_nvmclass) {
        SetError(ErrPair::kNoMemory, kIntNoMemory, "p_nvmclass");
        Destroy();
        return FALSE;
    }
    p_hwproperty = MakeOwned<DWORD>(2u);
    if (!p_hwproperty) {
        SetError(ErrPair::kNoMemory, kIntNoMemory, "p_hwproperty");
        Destroy();
        return FALSE;
    }
    SetNVRAMTransport(p_gl848.get());
    BYTE verify = 0;
    // Only a flag that reads back as exactly 1 selects the verified chunk size. A failed read of
    // the flag counts as unverified and does not fail Init.
    m_dwChunkLines = (p_gl848->GetVerifyWritesFlag(&verify) && verify == 1) ? CHUNK_LINES_VERIFIED
                                                                             : CHUNK_LINES_UNVERIFIED;
    m_pGLOBAL_INFORMATION = pGlobalInformation;
    m_PaperPathRecord.Bind(pIdentity);
    m_bSkewLibraryLoaded = LoadSkewLibrary();
    return TRUE;
}

// A missing library, a missing entry or a path that does not fit only turns
// real-time skew detection off.
BOOL MAINBOARD_VU50::LoadSkewLibrary() {
    m_pSkewDetectLib = MakeOwned<SkewDetectLib>();
    if (!m_pSkewDetectLib) return FALSE;
    char folder[MAX_PATH] = {};
    {
        std::lock_guard<std::mutex> lock(g_SkewFolderLock);
        if (g_bSkewFolderOverridden) {
            // A folder of MAX_PATH characters would leave no room for the terminator, which the
            // copy below includes; MAX_PATH - 1 is the longest that fits.
            if (g_SkewFolderOverride.size() >= MAX_PATH) return FALSE;
            memcpy(folder, g_SkewFolderOverride.c_str(), g_SkewFolderOverride.size() + 1);
        } else if (!GetModuleFolder(folder)) {
            return FALSE;
        }
    }
    char path[MAX_PATH];
    int n = snprintf(path, sizeof(path), "%s\\%s", folder, SKEW_LIBRARY_FILE_NAME);
    // snprintf returns the length it wanted to write, so n >= MAX_PATH means the path was cut off
    // and would name a different file.
    if (n < 0 || n >= MAX_PATH) return FALSE;
    return m_pSkewDetectLib->Load(path);
}

// Returns FALSE in every case so that callers can pass on the controller's error and leave in one
// statement.
BOOL MAINBOARD_VU50::CopyASICError() {
    if (p_gl848) CopyErrorFrom(*p_gl848);
    return FALSE;
}

// Also the common source of the kNoDevice error: other methods call WriteReg(0, 0) when p_gl848 is
// null. No register is written then, because the null check returns first.
BOOL MAINBOARD_VU50::WriteReg(DWORD dwField, DWORD dwValue) {
    if (!p_gl848) {
        SetError(ErrPair::kNoDevice, kIntNoDevice, "at MAINBOARD_VU50,if(p_gl848==NULL)");
        return FALSE;
    }
    if (!p_gl848->WriteRegisterByIndex(dwField, dwValue)) return CopyASICError();
    return TRUE;
}

BOOL MAINBOARD_VU50::ReadReg(DWORD dwField, DWORD* pdwValue) {
    if (!p_gl848) {
        SetError(ErrPair::kNoDevice, kIntNoDevice, "at MAINBOARD_VU50,if(p_gl848==NULL)");
        return FALSE;
    }
    if (!p_gl848->ReadRegisterByIndex(dwField, pdwValue, TRUE)) return CopyASICError();
    return TRUE;
}

// Returns from the enclosing method when there is no controller or the call fails, so it fits only
// BOOL members of this class. The do/while form makes it one statement, which the unbraced if in
// ReadButtonState and the for in UploadIdentityGamma rely on.
#define ASIC_CALL(call)                         \
    do {                                        \
        if (!p_gl848) return WriteReg(0, 0);    \
        if (!p_gl848->call) return CopyASICError(); \
    } while (0)

// The order matters: the controller is reset first, R_DRAMSEL and R_RFHSET are written before
// R_ENBDRAM switches the memory on, and the clocks are set before the lamp, ports and front end.
// The input values read on the way are thrown away.
BOOL MAINBOARD_VU50::HardwareStartUp() {
    STEP(ResetController());
    STEP(SetOutput28(0));
    STEP(WriteReg(R_DRAMSEL, 4));
    STEP(WriteReg(R_RFHSET, 15));
    STEP(WriteReg(R_ENBDRAM, 1));
    STEP(WriteReg(R_FESET, 2));
    ASIC_CALL(PhyValueToRegValue(R_CLKSET, 60));
    STEP(FW_SetScannerClock(60));
    STEP(FW_SetAMBAClock(60));
    Sleep(50);
    STEP(WriteReg(R_LAMPDOG, 0));
    STEP(LAMP_SetPWM(30000, 30000));
    STEP(ResetControlPorts());
    STEP(WriteReg(R_ADFSEL, 1));
    STEP(WriteReg(R_GPOE16, 0));
    STEP(WriteReg(R_ADFSNRDIS, 0));
    ASIC_CALL(WriteRegisterBits(0xA9, 1, 1, 1));
    STEP(ClearDirectionBits());
    STEP(SetOutput32(0));
    // The next two writes are meant for device 0; with device 1 selected they would reach the
    // control ports instead.
    STEP(SelectPortDevice(0));
    ASIC_CALL(WriteAFERegister(0, 60));
    ASIC_CALL(WriteAFERegister(1, 192));
    DWORD unused = 0;
    STEP(ReadSelectedInput(&unused));
    STEP(SetControlPort(4, 3));
    STEP(WriteReg(R_GPOE17, 0));
    STEP(ReadReg(R_GPIO17, &unused));
    ASIC_CALL(SetControl17(11, 9));
    STEP(ClearButtonLatch());
    STEP(ClearDirectionBits());
    STEP(SetSensorLinesInput());
    return TRUE;
}

BOOL MAINBOARD_VU50::SelectPortDevice(DWORD dwValue) {
    STEP(WriteReg(R_GPOE5, 1));
    ASIC_CALL(SetDirectionBit(5, 1));
    STEP(WriteReg(R_GPIO5, dwValue));
    ASIC_CALL(SetOutputBit(5, dwValue));
    return TRUE;
}

BOOL MAINBOARD_VU50::SetControlPort(DWORD dwIndex, DWORD dwValue) {
    if (dwIndex > 5 || dwValue > 3) {
        SetError(ErrPair::kInvalidParameter, kIntParameter, "at MAINBOARD_VU50::SetControlPort(),if(index>5||value>3)");
        return FALSE;
    }
    STEP(SelectPortDevice(1));
    // The port is not read back anywhere here, so this shadow is what GetPaperSensorSelect
    // reports. It holds the last value requested.
    if (m_pGLOBAL_INFORMATION) m_pGLOBAL_INFORMATION->dwControlPortShadow[dwIndex] = dwValue;
    // Port and value are packed into one word, two bits for the value: port 4 with value 3 gives 4
    // * 4 + 3 = 19, and the largest is 5 * 4 + 3 = 23. A value above 3 would spill into the next
    // port's range, hence the check above.
    ASIC_CALL(WriteAFERegister(0, WORD(dwIndex * 4 + dwValue)));
    return TRUE;
}

BOOL MAINBOARD_VU50::SetPaperSensorSelect(DWORD dwValue) { return SetControlPort(2, dwValue); }

DWORD MAINBOARD_VU50::GetPaperSensorSelect() const {
    return m_pGLOBAL_INFORMATION ? m_pGLOBAL_INFORMATION->dwControlPortShadow[2] : 0;
}

BOOL MAINBOARD_VU50::ResetControlPorts() {
    if (m_pGLOBAL_INFORMATION)
        for (auto& port : m_pGLOBAL_INFORMATION->dwControlPortShadow) port = 0;
    STEP(WriteReg(R_GPOE4, 1));
    ASIC_CALL(SetDirectionBit(4, 1));
    // Starting at 0 makes sure that the 1 is a real rising edge even if the line was already high.
    for (DWORD v : {0u, 1u, 0u}) {
        STEP(WriteReg(R_GPIO4, v));
        ASIC_CALL(SetOutputBit(4, v));
    }
    return TRUE;
}

// Takes register codes, not gain factors; AFEGainCode does the conversion. Device 0 is selected
// again each time because any SetControlPort call leaves device 1 selected.
BOOL MAINBOARD_VU50::AFE_SetGain(WORD wRed, WORD wGreen, WORD wBlue) {
    STEP(SelectPortDevice(0));
    ASIC_CALL(WriteAFERegister(2, wRed));
    ASIC_CALL(WriteAFERegister(3, wGreen));
    ASIC_CALL(WriteAFERegister(4, wBlue));
    return TRUE;
}

BOOL MAINBOARD_VU50::AFE_SetOffset(WORD wRed, WORD wGreen, WORD wBlue) {
    STEP(SelectPortDevice(0));
    ASIC_CALL(WriteAFERegister(5, wRed));
    ASIC_CALL(WriteAFERegister(6, wGreen));
    ASIC_CALL(WriteAFERegister(7, wBlue));
    return TRUE;
}

// A clock outside the table is logged but not refused: 50, for example, is programmed with code
// 14, the same as 60.
BOOL MAINBOARD_VU50::FW_SetScannerClock(DWORD dwScannerClock) {
    BOOL known = FALSE;
    BYTE code = ClockCode(dwScannerClock, &known);
    if (!known) DebugClass::LogToFile("[WARNING]at MAINBOARD_VU50::FW_SetScannerClock(),switch(dwScannerClock)=>default:\n");
    ASIC_CALL(SetScannerClock(code));
    return TRUE;
}

BOOL MAINBOARD_VU50::FW_SetAMBAClock(DWORD dwAMBAClock) {
    BOOL known = FALSE;
    BYTE code = ClockCode(dwAMBAClock, &known);
    if (!known) DebugClass::LogToFile("[WARNING]at MAINBOARD_VU50::FW_SetAMBAClock(),switch(dwAMBAClock)=>default:\n");
    ASIC_CALL(SetAMBAClock(code));
    return TRUE;
}

BOOL MAINBOARD_VU50::LAMP_SetPWM(DWORD dwOn, DWORD dwOff) {
    STEP(WriteReg(R_XPASEL, 0));
    STEP(WriteReg(R_LPWMEN, 1));
    STEP(WriteReg(R_LAMPPWR, 1));
    STEP(WriteReg(R_ONDUR, dwOn));
    STEP(WriteReg(R_OFFDUR, dwOff));
    return TRUE;
}

// When blinking, R_GPO33 is 0 for any nonzero state and R_GPIO10 is left alone. When steady, state
// 0 writes 1 and 0 to R_GPO33 and R_GPIO10, state 1 writes 0 and 1, and any other state writes 0
// to both.
BOOL MAINBOARD_VU50::LED_Control(DWORD dwState, DWORD dwBlink) {
    STEP(WriteReg(R_GPOCK4, 1));
    STEP(WriteReg(R_GPOE10, 1));
    if (dwBlink) {
        STEP(WriteReg(R_GPOLED10, 1));
        STEP(WriteReg(R_LEDCNT, dwBlink));
        return WriteReg(R_GPO33, dwState ? 0 : 1);
    }
    STEP(WriteReg(R_GPOLED10, 0));
    STEP(WriteReg(R_GPO33, dwState == 0 ? 1 : 0));
    return WriteReg(R_GPIO10, dwState == 1 ? 1 : 0);
}

// The time is written before the watchdog is enabled, so it never starts with an old value.
BOOL MAINBOARD_VU50::MOTOR_EnableWatchdog(DWORD dwTime) {
    STEP(WriteReg(R_MTLWD, 1));
    STEP(WriteReg(R_WDTIME, dwTime));
    return WriteReg(R_DOGENB, 1);
}

BOOL MAINBOARD_VU50::MOTOR_DisableWatchdog() { return WriteReg(R_DOGENB, 0); }

// Polls without a pause, so the register is read continuously for as long as the motor runs, up to
// the one-minute limit.
BOOL MAINBOARD_VU50::MOTOR_WaitMotorStop() {
    DWORD start_time = GetTickCount();
    for (;;) {
        DWORD running = 0;
        STEP(ReadReg(R_MOTORENB, &running));
        if (running == 0) return TRUE;
        DWORD current_time = GetTickCount();
        // The unsigned difference stays right when the tick count wraps: from 0xFFFFFF00 to 0x100
        // it yields 0x200, that is 512 ms.
        if (current_time - start_time > 60000) {
            SetError(ErrPair::kInternal, kIntMotorStopTimeout,
                     "at MAINBOARD_VU50::MOTOR_WaitMotorStop(),if(current_time-start_time>60000)//milliseconds");
            return FALSE;
        }
    }
}

BOOL MAINBOARD_VU50::SetOutput28(DWORD dwValue) {
    STEP(WriteReg(R_GPOLEDB, 1));
    return WriteReg(R_GPO28, dwValue);
}

BOOL MAINBOARD_VU50::SetOutput32(DWORD dwValue) {
    STEP(WriteReg(R_GPOCP, 1));
    return WriteReg(R_GPO32, dwValue != 0 ? 1 : 0);
}

// The memory is disabled while its mode and output 28 change, and enabled again only when both are
// set.
BOOL MAINBOARD_VU50::SetDRAMMode(DWORD bDouble) {
    STEP(WriteReg(R_ENBDRAM, 0));
    STEP(WriteReg(R_DRAM2X, bDouble ? 1 : 0));
    STEP(SetOutput28(bDouble ? 1 : 0));
    return WriteReg(R_ENBDRAM, 1);
}

BOOL MAINBOARD_VU50::SetSensorLinesInput() {
    STEP(WriteReg(R_GPOE18, 0));
    STEP(WriteReg(R_GPOE19, 0));
    return WriteReg(R_GPOE20, 0);
}

BOOL MAINBOARD_VU50::ClearDirectionBits() {
    ASIC_CALL(SetDirectionBit(1, 0));
    ASIC_CALL(SetDirectionBit(3, 0));
    return TRUE;
}

BOOL MAINBOARD_VU50::ResetController() {
    if (!p_gl848) return WriteReg(0, 0);
    p_gl848->ResetRegisterShadow();
    STEP(WriteReg(R_SCANRESET, 255));
    STEP(WriteReg(R_PWRBIT, 1));
    ASIC_CALL(StartController(TRUE));
    return TRUE;
}

// Several signals share this one input, and control port 4 picks which one appears: 1 for
// ReadInputA, 2 for the thermo sensor, 3 for the power type. Call SetControlPort(4, ...) directly
// before, or the value belongs to whatever was selected last.
BOOL MAINBOARD_VU50::ReadSelectedInput(DWORD* pdwValue) {
    STEP(WriteReg(R_GPOE17, 0));
    return ReadReg(R_GPIO17, pdwValue);
}

BOOL MAINBOARD_VU50::ReadInputA(DWORD* pdwValue) {
    DWORD line = 0;
    STEP(SetControlPort(4, 1));
    STEP(ReadSelectedInput(&line));
    if (pdwValue) *pdwValue = line == 0 ? 1 : 0;
    return TRUE;
}

BOOL MAINBOARD_VU50::SCAN_CheckThermoSensor() {
    DWORD securitysnr = 0;
    STEP(SetControlPort(4, 2));
    STEP(ReadSelectedInput(&securitysnr));
    if (securitysnr == 0) {
        SetError(ErrPair::kInternal, kIntThermoSensor, "at MAINBOARD_VU50::SCAN_CheckThermoSensor,if(securitysnr==0)");
        return FALSE;
    }
    return TRUE;
}

BOOL MAINBOARD_VU50::ReadPowerType(DWORD* pdwPowerType) {
    STEP(SetControlPort(4, 3));
    return ReadSelectedInput(pdwPowerType);
}

BOOL MAINBOARD_VU50::ReadPaperSensor(DWORD* pdwValue) { return ReadReg(R_ADFSNR, pdwValue); }

BOOL MAINBOARD_VU50::ReadCoverSensor(DWORD* pdwValue) { return ReadReg(R_COVERSNR, pdwValue); }

BOOL MAINBOARD_VU50::SCAN_CheckCover() {
    DWORD status = 0;
    STEP(ReadCoverSensor(&status));
    if (status == 0) {
        SetError(ErrPair::kCoverOpen, kIntCoverOpen, "at MAINBOARD_VU50::SCAN_FeedPaper(),if(status==0)//cover open");
        return FALSE;
    }
    return TRUE;
}

// The lines are active low and form an index with weights a = 1, b = 2, c = 4. With only a low the
// index is 1, the table gives 6 and the position is 5; with all lines high it is 7 - 1 = 6.
BOOL MAINBOARD_VU50::ReadRotarySwitch(DWORD* pdwPosition) {
    DWORD a = 0, b = 0, c = 0;
    STEP(ReadReg(R_GPIO18, &a));
    STEP(ReadReg(R_GPIO19, &b));
    STEP(ReadReg(R_GPIO20, &c));
    static const DWORD kTable[7] = {7, 6, 2, 0, 4, 5, 3};
    DWORD index = (c == 0 ? 4 : 0) + (b == 0 ? 2 : 0) + (a == 0 ? 1 : 0);
    // Indexes 3 and 7 are handled apart: entry 3 is 0, so subtracting 1 would wrap to 0xFFFFFFFF,
    // and 7 lies past the end of the table.
    DWORD position = (index == 3 || index >= 7) ? 1 : kTable[index] - 1;
    if (pdwPosition) *pdwPosition = position;
    return TRUE;
}

// New status bits are merged into a shared latch and only the bit asked for is cleared, so other
// presses wait for their own query. With an empty latch and status 0x05, asking for bit 0 returns
// 1 and keeps 0x04, so a later query for bit 2 still returns 1.
BOOL MAINBOARD_VU50::ReadButtonBit(DWORD* pdwValue, DWORD dwBit) {
    BYTE status = 0;
    ASIC_CALL(ReadStatusByte(&status));
    DWORD latch = status;
    if (m_pGLOBAL_INFORMATION) {
        m_pGLOBAL_INFORMATION->dwButtonLatch |= status;
        latch = m_pGLOBAL_INFORMATION->dwButtonLatch;
    }
    if (pdwValue) *pdwValue = GetBit(latch, dwBit);
    if (m_pGLOBAL_INFORMATION) m_pGLOBAL_INFORMATION->dwButtonLatch = SetBit(latch, dwBit, 0);
    return TRUE;
}

// Forgets presses not yet fetched: the latch is zeroed and the status byte read here is not merged
// into it.
BOOL MAINBOARD_VU50::ClearButtonLatch() {
    BYTE status = 0;
    ASIC_CALL(ReadStatusByte(&status));
    if (m_pGLOBAL_INFORMATION) m_pGLOBAL_INFORMATION->dwButtonLatch = 0;
    return TRUE;
}

// Mode 0 takes a latched press and uses it up; mode 1 reads the present input level. Any other
// combination returns TRUE without writing *pdwValue, so callers must preset it.
BOOL MAINBOARD_VU50::ReadButtonState(DWORD* pdwValue, DWORD dwKind, DWORD dwMode) {
    if (dwMode == 0) return ReadButtonBit(pdwValue, dwKind == 1 ? 2 : 0);
    if (dwMode == 1 && (dwKind == 0 || dwKind == 1)) ASIC_CALL(ReadInputBit(dwKind == 1 ? 3 : 1, pdwValue));
    return TRUE;
}

BOOL MAINBOARD_VU50::ClearScanCounters() {
    STEP(WriteReg(R_CLRMCNT, 1));
    STEP(WriteReg(R_CLRLNCNT, 1));
    STEP(WriteReg(R_CLRDOCJM, 1));
    STEP(WriteReg(R_MPENB, 1));
    return WriteReg(R_SCNUMENB, 1);
}

BOOL MAINBOARD_VU50::IsScanLengthReached(BOOL* pbReached) {
    DWORD count = 0, length = 0;
    STEP(ReadReg(R_SCANCNT, &count));
    STEP(ReadReg(R_SCANLEN, &length));
    if (pbReached) *pbReached = count == length;
    return TRUE;
}

// These tables are applied in software when raw lines are split and are not sent to the
// controller. They start out as zeros, so every 8-bit sample would come out as 0 until this has
// been called. The caller's array is copied and may be released.
BOOL MAINBOARD_VU50::SetGammaTables(const BYTE pbyTables[GAMMA_TABLE_BYTES]) {
    if (!pbyTables) {
        SetError(ErrPair::kInvalidParameter, kIntParameter, "at MAINBOARD_VU50::SetGammaTables(),if(pTables==NULL)");
        return FALSE;
    }
    memcpy(m_byGammaTable, pbyTables, GAMMA_TABLE_BYTES);
    return TRUE;
}

// The tables are sent as written down for this controller: from entry 127
// on the 16-bit values wrap. The controller ignores them while GMMENB is 0,
// which is the only value the engine ever programs.
BOOL MAINBOARD_VU50::UploadIdentityGamma() {
    BYTE table[512];
    for (DWORD i = 0; i < 256; ++i) {
        // Entry 0 is 512 and entry 126 is 65024; entry 127 would be 65536 and becomes 0. Each
        // value is stored low byte first, so 512 goes out as 0x00, 0x02.
        WORD v = i < 255 ? WORD((i + 1) * 512) : WORD(0xFFFF);
        table[2 * i] = BYTE(v);
        table[2 * i + 1] = BYTE(v >> 8);
    }
    for (DWORD f : {R_RGMM_Z, R_GGMM_Z, R_BGMM_Z, R_RGMM_N, R_GGMM_N, R_BGMM_N}) STEP(WriteReg(f, 0));
    for (DWORD f : {R_RGMM_F, R_GGMM_F, R_BGMM_F}) STEP(WriteReg(f, 1));
    for (DWORD address : {0x1000000u, 0x1000200u, 0x1000400u}) ASIC_CALL(BulkWriteData(address, table, 512));
    return TRUE;
}

// Reports what the raw read recorded when a sheet ran too long; reading does not clear it,
// ClearJamState does. Without the shared information block it returns FALSE and sets no error.
BOOL MAINBOARD_VU50::GetJamState(DWORD* pdwFlag, DWORD* pdwPort) {
    if (!m_pGLOBAL_INFORMATION) return FALSE;
    if (pdwFlag) *pdwFlag = m_pGLOBAL_INFORMATION->bJamDetected;
    if (pdwPort) *pdwPort = m_pGLOBAL_INFORMATION->dwJamSensorSelect;
    return TRUE;
}

BOOL MAINBOARD_VU50::ClearJamState() {
    if (!m_pGLOBAL_INFORMATION) return FALSE;
    m_pGLOBAL_INFORMATION->bJamDetected = 0;
    m_pGLOBAL_INFORMATION->dwJamSensorSelect = 0;
    return TRUE;
}

// The raw read sets this state only when multi-feed detection is on and the scan is to stop for
// it. When the scan continues, the event is passed along with the chunk instead.
BOOL MAINBOARD_VU50::GetMultiFeedState(DWORD* pdwFlag, DWORD* pdwPort) {
    if (!m_pGLOBAL_INFORMATION) return FALSE;
    if (pdwFlag) *pdwFlag = m_pGLOBAL_INFORMATION->bMultiFeedDetected;
    if (pdwPort) *pdwPort = m_pGLOBAL_INFORMATION->dwMultiFeedSensorSelect;
    return TRUE;
}

BOOL MAINBOARD_VU50::ClearMultiFeedState() {
    if (!m_pGLOBAL_INFORMATION) return FALSE;
    m_pGLOBAL_INFORMATION->bMultiFeedDetected = 0;
    m_pGLOBAL_INFORMATION->dwMultiFeedSensorSelect = 0;
    return TRUE;
}

BOOL MAINBOARD_VU50::ReadAutoPowerOffSupport(DWORD* pdwSupported) {
    DWORD saved_m = 0, saved_e = 0, line = 0;
    if (!p_gl848) return WriteReg(0, 0);
    if (!p_gl848->ReadRegisterByIndex(R_GPOM12, &saved_m, FALSE)) return CopyASICError();
    if (!p_gl848->ReadRegisterByIndex(R_GPOE12, &saved_e, FALSE)) return CopyASICError();
    STEP(WriteReg(R_GPOM12, 0));
    STEP(WriteReg(R_GPOE12, 0));
    STEP(ReadReg(R_GPIO12, &line));
    STEP(WriteReg(R_GPOM12, saved_m));
    STEP(WriteReg(R_GPOE12, saved_e));
    if (pdwSupported) *pdwSupported = line == 0 ? 1 : 0;
    return TRUE;
}

BOOL MAINBOARD_VU50::GetAutoPowerOffSetting(POWER_OFF_SETTING* pSetting) {
    if (!pSetting) {
        SetError(ErrPair::kInvalidParameter, kIntParameter, "at MAINBOARD_VU50::GetAutoPowerOffSetting(),if(pSetting==NULL)");
        return FALSE;
    }
    memset(pSetting, 0, sizeof(*pSetting));
    WORD time = 0;
    STEP(NVRAM_ReadByName<uint16_t>("NVMDATA.PowerOffTime", &time, 1));
    pSetting->wPowerOffTime = time;
    DWORD supported = 0;
    STEP(ReadAutoPowerOffSupport(&supported));
    pSetting->byAutoPowerOff_HWSupport = BYTE(supported);
    return TRUE;
}

BOOL MAINBOARD_VU50::PresetPort5() { return SetControlPort(5, 2); }

// The return value says whether the test could run, and *pbOk whether the memory passed. It
// overwrites buffer memory at the address raw scan data are read from, so it must not run during a
// scan. The first loop walks a single 1 through all 16 data bits at one address.
BOOL MAINBOARD_VU50::TestBufferMemory(BOOL* pbOk) {
    BOOL ok = TRUE;
    BYTE back[2];
    for (DWORD bit = 0; bit < 16; ++bit) {
        WORD v = WORD(1u << bit);
        BYTE out[2] = {BYTE(v), BYTE(v >> 8)};
        ASIC_CALL(BulkWriteData(0x10000000, out, 2));
        ASIC_CALL(BulkReadData(0x10000000, back, 2));
        if (WORD(back[0] | back[1] << 8) != v) ok = FALSE;
    }
    // Writes j at offset 2 << j, from 2 up to 33554432, so that each step exercises one address
    // bit.
    for (DWORD j = 0; j <= 24; ++j) {
        BYTE out[2] = {BYTE(j), 0};
        ASIC_CALL(BulkWriteData(0x10000000 + 2 * (1u << j), out, 2));
    }
    // Reading starts only after all writes are done. If two offsets reached the same cell, the
    // later j would have replaced the earlier one and show up here; reading back right after each
    // write would miss that.
    for (DWORD j = 0; j <= 24; ++j) {
        ASIC_CALL(BulkReadData(0x10000000 + 2 * (1u << j), back, 2));
        if (back[0] != j || back[1] != 0) ok = FALSE;
    }
    if (pbOk) *pbOk = ok;
    return TRUE;
}

BOOL MAINBOARD_VU50::IsSkewLibraryLoaded(BOOL* pbLoaded) const {
    if (pbLoaded) *pbLoaded = m_bSkewLibraryLoaded ? 1 : 0;
    return TRUE;
}

// The result of the check is in *pbValid; FALSE as return value means that the check itself could
// not be made.
BOOL MAINBOARD_VU50::CheckUSBHandle(BOOL* pbValid) {
    if (!p_gl848 || !p_gl848->GetASICCmd()) return WriteReg(0, 0);
    if (!p_gl848->GetASICCmd()->CheckConnection(pbValid)) {
        CopyErrorFrom(*p_gl848->GetASICCmd());
        return FALSE;
    }
    return TRUE;
}

WORD MAINBOARD_VU50::GetBcdDevice() const {
    const ASICCmd* cmd = p_gl848 ? p_gl848->GetASICCmd() : nullptr;
    return cmd && cmd->GetUsbIO() ? cmd->GetUsbIO()->GetBcdDevice() : 0;
}

BOOL MAINBOARD_VU50::GetVendorAndProductId(WORD* pwVendorId, WORD* pwProductId) {
    if (!p_gl848 || !p_gl848->GetASICCmd()) return WriteReg(0, 0);
    if (!p_gl848->GetASICCmd()->GetVendorAndProductId(pwVendorId, pwProductId)) {
        CopyErrorFrom(*p_gl848->GetASICCmd());
        return FALSE;
    }
    return TRUE;
}

BOOL MAINBOARD_VU50::GetDefaultScanParameter(VU50_SCANPARAMETER* pParameter, DWORD dwXRes, DWORD dwYRes) {
    if (!pParameter) return TRUE;
    memset(pParameter, 0, sizeof(*pParameter));
    pParameter->dwInputSource = kADFFeed;
    pParameter->dwScanMethod = kSimplexDown;
    pParameter->dwScanMode = kColor;
    pParameter->dwCISLineSelect = 0;
    pParameter->dwBitsPerSample = 8;
    pParameter->dwHW_XRes = dwXRes;
    pParameter->dwHW_YRes = dwYRes;
    DWORD power = 0;
    ReadPowerType(&power);  // a failing read leaves its error but is not fatal
    pParameter->dwPowerType = power;
    for (int i = 0; i < 3; ++i) {
        pParameter->dwExposureAdjust[i] = 10;
        // A gain of 1.0 and an offset of 0.0 both convert to code 0.
        pParameter->wAFEGain[i] = AFEGainCode(1.0);
        pParameter->wAFEOffset[i] = AFEOffsetCode(0.0);
    }
    pParameter->dwReserved1 = 1;
    if (power == 0 || power == 1)
        pParameter->dwReserved2 = 1800;
    else
        DebugClass::LogToFile(
            "[WARNING]at MAINBOARD_VU50::GetDefaultScanParameter,switch(VU50_ScanParameter.dwPowerType)=>default\n");
    return TRUE;
}

// Solves the front end's gain curve for the register code. Gain 2 gives (737.1 - 378) / 9.7, about
// 37.02, so 37. Zero is caught first because the formula divides by the gain.
WORD MAINBOARD_VU50::AFEGainCode(double dGain) {
    const double a = double(368.55f), b = double(378.0f), c = double(4.85f);
    if (dGain == 0.0) return 0;
    double v = (dGain * a - b) / (dGain * c);
    // Gains up to about 1.026 give zero or less, and code 0 is the lowest there is. The negated
    // test also catches a NaN.
    if (!(v > 0)) return 0;
    double r = std::floor(v + 0.5);
    return r > 65535.0 ? WORD(65535) : WORD(r);
}

// The low eight bits hold the magnitude, scaled from 300 to 255, and bit 8 marks a negative
// offset: 100 gives 85 and -100 gives 85 + 256 = 341. Keep the magnitude within 300, since larger
// ones wrap in the mask: 302 scales to 257 and becomes 1.
WORD MAINBOARD_VU50::AFEOffsetCode(double dOffset) {
    if (dOffset >= 0) return WORD(std::lround(dOffset * 255.0 / 300.0) & 0xFF);
    return WORD((std::lround(-dOffset * 255.0 / 300.0) & 0xFF) | 0x100);
}

// Bends the input axis at a knee and then looks the result up in the given table. With a knee from
// 100 to 150, input 50 maps to 75, so out[50] = table[75], and input 200 maps to 217.7, cut to
// 217.
void MAINBOARD_VU50::ComposeToneCurve(const BYTE pbyTable[256], BYTE pbyOut[256], DWORD dwKneeIn, DWORD dwKneeOut) {
    if (!pbyTable || !pbyOut) return;
    BYTE map[256];
    for (DWORD i = 0; i < 256; ++i) {
        float m;
        // Neither division can hit zero: with a knee input of 0 this branch is never taken, and
        // from 255 on the middle branch replaces the formula that divides by 255 - dwKneeIn.
        if (i < dwKneeIn)
            m = float(i) * float(dwKneeOut) / float(dwKneeIn);
        else if (dwKneeIn >= 255)
            m = float(dwKneeOut);
        else
            m = float(255.0f - float(dwKneeOut)) * float(float(i) - float(dwKneeIn)) / float(255.0f - float(dwKneeIn)) +
                float(dwKneeOut);
        if (m < 0) m = 0;
        if (m > 255) m = 255;
        map[i] = BYTE(m);
    }
    // The copy lets pbyOut be the same array as pbyTable; without it, later entries would read
    // values already replaced.
    BYTE copy[256];
    memcpy(copy, pbyTable, 256);
    for (DWORD i = 0; i < 256; ++i) pbyOut[i] = copy[map[i]];
}

int MAINBOARD_VU50::CompareDouble(const void* a, const void* b) {
    double x = *static_cast<const double*>(a), y = *static_cast<const double*>(b);
    return x < y ? -1 : (x > y ? 1 : 0);
}

// Shifting by 32 or more is undefined for a 32-bit value, so such a bit number leaves the value as
// it is.
DWORD MAINBOARD_VU50::SetBit(DWORD dwValue, DWORD dwBit, DWORD dwOn) {
    if (dwBit >= 32) return dwValue;
    return dwOn ? (dwValue | (1u << dwBit)) : (dwValue & ~(1u << dwBit));
}

// Waits at most about dwMilliseconds * dwCount, for example 100 checks of 10 ms for one second,
// and looks once more after the last sleep. Only the value 1 counts as set.
BOOL MAINBOARD_VU50::WaitForFlag(const volatile DWORD* pdwFlag, DWORD dwMilliseconds, DWORD dwCount) {
    if (!pdwFlag) return FALSE;
    for (DWORD i = 0; i < dwCount; ++i) {
        if (*pdwFlag == 1) return TRUE;
        Sleep(dwMilliseconds);
    }
    return *pdwFlag == 1;
}
