// GL848 register model: table completion, field reads and writes through
// the shared shadow, code conversions and forwarding to the command layer.
#include "asic_gl848.h"

#include <mutex>
#include <new>

namespace {
// Held both while the conversion lists are filled and while the flag below is read or set, so two
// threads opening devices at once cannot both append to the same lists.
std::mutex g_tableLock;
// Set only after InitRegisterTable succeeds, so a failed check is tried again by the next caller.
bool g_bRegisterTableReady = false;

// One field's code list. Each pair is {register code, physical value}, in that order, and field is
// the row index in ms_RegisterTable.
struct Conversion {
    DWORD field;
    std::initializer_list<std::pair<DWORD, DWORD>> pairs;
};
}  // namespace

ASIC_GL848::~ASIC_GL848() { Teardown(); }

// The new command layer stays in a local until both it and the table are ready, so a failed Init
// leaves m_pASICCmd null.
BOOL ASIC_GL848::Init(const DEVICE_IDENTITY* pIdentity, GLOBAL_INFORMATION* pGlobalInformation) {
    Teardown();
    ASICCmd* cmd = new (std::nothrow) ASICCmd;
    if (!cmd) {
        SetError(ErrPair::kNoMemory, kIntNoMemory, "p_asiccmd");
        return FALSE;
    }
    if (!cmd->Init(pIdentity, pGlobalInformation)) {
        // The error record lives in cmd, so it is copied out before the delete.
        CopyErrorFrom(*cmd);
        delete cmd;
        return FALSE;
    }
    if (!PrepareRegisterTable(this)) {
        delete cmd;
        return FALSE;
    }
    m_pASICCmd = cmd;
    return TRUE;
}

// Deleting a null pointer does nothing, so this may be called repeatedly. Clearing the pointer
// lets later calls report an error instead of using freed memory.
void ASIC_GL848::Teardown() {
    delete m_pASICCmd;
    m_pASICCmd = nullptr;
}

// Taking the lock makes a caller wait for a fill in progress rather than look at the flag in the
// middle of it.
BOOL ASIC_GL848::IsRegisterTableReady() {
    std::lock_guard<std::mutex> lock(g_tableLock);
    return g_bRegisterTableReady;
}

// Gives null for an index outside the table. The callers here test the row in their loop
// condition, so an unknown field behaves like one with no parts or no conversions.
const REGISTER_TABLE_ROW* ASIC_GL848::GetRegisterTableRow(DWORD dwRegisterIndex) {
    return dwRegisterIndex < REGISTER_NUM ? &ms_RegisterTable[dwRegisterIndex] : nullptr;
}

// The check and the fill happen under one hold of the lock, so the lists are built once and later
// calls return at once.
BOOL ASIC_GL848::PrepareRegisterTable(ErrorContainer* pErrors) {
    std::lock_guard<std::mutex> lock(g_tableLock);
    if (g_bRegisterTableReady) return TRUE;
    if (!InitRegisterTable(pErrors)) return FALSE;
    g_bRegisterTableReady = true;
    return TRUE;
}

// Runs with g_tableLock held by PrepareRegisterTable. Fields are looked up by using their number
// directly as the row position, so a row out of place would send writes to the wrong register; the
// first loop refuses such a table before anything is changed. pErrors may be null.
BOOL ASIC_GL848::InitRegisterTable(ErrorContainer* pErrors) {
    for (DWORD i = 0; i < REGISTER_NUM; ++i) {
        if (ms_RegisterTable[i].RegisterIndex != i) {
            if (pErrors) pErrors->SetError(ErrPair::kInternal, kIntTableDamaged,
                     "at ASIC_GL848::InitRegisterTable(),if(ms_RegisterTable[i].RegisterIndex!=i)");
            return FALSE;
        }
    }
    // The fill below appends at dwConversionCount, so it must start at zero. Fields without a list
    // keep zero, and converting them fails.
    for (DWORD i = 0; i < REGISTER_NUM; ++i) ms_RegisterTable[i].dwConversionCount = 0;
    // Codes and values need not map one to one. R_SCANMOD gives 12 for codes 0 and 1, so either
    // code converts to 12, but PhyValueToRegValue refuses 12 as ambiguous. R_DRAMSEL has no entry
    // for code 0, so that code does not convert.
    static const Conversion kConversions[] = {
        {R_DPIHW, {{0, 600}, {1, 1200}, {2, 2400}, {3, 4800}}},
        {R_SCANMOD, {{0, 12}, {1, 12}, {2, 8}, {6, 18}, {7, 16}}},
        {R_GAIN4, {{0, 8192}, {1, 16384}}},
        {R_DRAM2X, {{0, 1}, {1, 2}}},
        {R_CLKSET, {{0, 24}, {1, 30}, {2, 40}, {3, 48}, {4, 60}}},
        {R_DRAMSEL, {{1, 16}, {2, 64}, {3, 128}, {4, 256}, {5, 512}, {6, 1024}}},
        {R_DECSEL, {{0, 1}, {1, 2}, {2, 4}, {3, 8}, {4, 16}, {5, 32}, {6, 64}, {7, 128}}},
        {R_STEPSEL, {{0, 1}, {1, 2}, {2, 4}, {3, 8}}},
        {R_FSTPSEL, {{0, 1}, {1, 2}, {2, 4}, {3, 8}}},
        {R_STEPTIM, {{0, 1}, {1, 2}, {2, 4}, {3, 8}, {4, 16}, {5, 32}}},
    };
    // The row's two arrays must have room for the longest list, at present the eight pairs of
    // R_DECSEL.
    for (const Conversion& c : kConversions) {
        REGISTER_TABLE_ROW& row = ms_RegisterTable[c.field];
        for (const auto& p : c.pairs) {
            row.dwRegisterCode[row.dwConversionCount] = p.first;
            row.dwPhysicalValue[row.dwConversionCount] = p.second;
            ++row.dwConversionCount;
        }
    }
    return TRUE;
}

// Adds up the value bits of the field's parts to find the largest value that fits. Parts holding
// value bits 9-8 and 7-0 give a width of 2 + 8 = 10 and a bound of 1023, so 1024 is refused. An
// unknown index is refused too.
BOOL ASIC_GL848::CheckUpperBound(DWORD dwRegisterIndex, DWORD dwValue) {
    const REGISTER_TABLE_ROW* row = GetRegisterTableRow(dwRegisterIndex);
    DWORD width = 0;
    for (DWORD p = 0; row && p < row->dwPartCount; ++p)
        width += row->Part[p].dwValueHighBit - row->Part[p].dwValueLowBit + 1;
    // The shift is done in 64 bits because a 32-bit shift by 32 would be undefined for a
    // full-width field.
    uint64_t dwUpperBound = (uint64_t(1) << width) - 1;
    if (!row || dwValue > dwUpperBound) {
        SetError(ErrPair::kInvalidParameter, kIntValueTooWide, "at ASIC_GL848::CheckUpperBound(),if(dwValue>dwUpperBound)");
        return FALSE;
    }
    return TRUE;
}

// Fetches the registers that hold the field, from the controller or from the shadow, then gathers
// the field's bits into one number. A value read from the controller is not stored in the shadow
// by this call.
BOOL ASIC_GL848::ReadRegisterByIndex(DWORD dwRegisterIndex, DWORD* pdwValue, BOOL bReadFromDevice) {
    if (dwRegisterIndex >= REGISTER_NUM) {
        SetError(ErrPair::kInvalidParameter, kIntIndexRange,
                 "at ASIC_GL848::ReadRegisterByIndex(),if(RegisterIndex>=REGISTER_NUM)");
        return FALSE;
    }
    if (!pdwValue || !m_pASICCmd) {
        SetError(ErrPair::kInvalidParameter, kIntParameter,
                 "at ASIC_GL848::ReadRegisterByIndex(),if((pdwValue==NULL)||(m_pASICCmd==NULL))");
        return FALSE;
    }
    const REGISTER_TABLE_ROW& row = ms_RegisterTable[dwRegisterIndex];
    // Only the first part's address is passed on, and the shadow readers take the registers that
    // follow it. The parts of a field must therefore lie in consecutive registers, in part order.
    BYTE first = row.Part[0].byRegister;
    DWORD raw = 0;  // the part registers, part 1 most significant
    BOOL ok = TRUE;
    if (row.dwPartCount == 1) {
        BYTE b = 0;
        ok = bReadFromDevice ? m_pASICCmd->ReadRegister(first, &b) : m_pASICCmd->ReadShadowRegister(first, &b);
        raw = b;
    } else if (row.dwPartCount == 2) {
        WORD w = 0;
        ok = bReadFromDevice ? m_pASICCmd->ReadTwiRegister(first, &w) : m_pASICCmd->ReadShadowTwiRegister(first, &w);
        raw = w;
    } else {
        ok = bReadFromDevice ? m_pASICCmd->ReadTriRegister(first, &raw)
                             : m_pASICCmd->ReadShadowTriRegister(first, &raw);
    }
    if (!ok) {
        CopyErrorFrom(*m_pASICCmd);
        return FALSE;
    }
    DWORD value = 0;
    // The first part sits in the highest byte of raw. With two parts and raw 0x0123, part 0 gets
    // 0x01 and part 1 gets 0x23; if part 0 maps register bits 1-0 to value bits 9-8, and part 1
    // fills bits 7-0, the result is 0x123.
    for (DWORD p = 0; p < row.dwPartCount; ++p) {
        const REGISTER_PART& part = row.Part[p];
        DWORD reg = (raw >> (8 * (row.dwPartCount - 1 - p))) & 0xFF;
        for (DWORD k = 0; part.dwRegisterLowBit + k <= part.dwRegisterHighBit; ++k)
            if (reg & (1u << (part.dwRegisterLowBit + k))) value |= 1u << (part.dwValueLowBit + k);
    }
    *pdwValue = value;
    return TRUE;
}

// Changes one field and keeps the neighbouring bits of its registers. Those bits come from the
// shadow, not from the controller, so the shadow must match the controller or the write puts stale
// neighbours back.
BOOL ASIC_GL848::WriteRegisterByIndex(DWORD dwRegisterIndex, DWORD dwValue) {
    if (dwRegisterIndex >= REGISTER_NUM) {
        SetError(ErrPair::kInvalidParameter, kIntIndexRange,
                 "at ASIC_GL848::WriteRegisterByIndex(),if(RegisterIndex>=REGISTER_NUM)");
        return FALSE;
    }
    if (!CheckUpperBound(dwRegisterIndex, dwValue)) return FALSE;
    if (!m_pASICCmd) {
        SetError(ErrPair::kNoDevice, kIntNoDevice, "at ASIC_GL848::WriteRegisterByIndex(),if(m_pASICCmd==NULL)");
        return FALSE;
    }
    const REGISTER_TABLE_ROW& row = ms_RegisterTable[dwRegisterIndex];
    const WORD* shadow = m_pASICCmd->GetRegisterShadow();
    BYTE pairs[6];
    for (DWORD p = 0; p < row.dwPartCount; ++p) {
        const REGISTER_PART& part = row.Part[p];
        BYTE reg = BYTE(shadow[part.byRegister]);
        // Copies the field bit by bit over the shadow value. For register bits 5-4, value 2 and
        // shadow 0x0F, bit 4 is cleared and bit 5 is set, giving 0x2F.
        for (DWORD k = 0; part.dwRegisterLowBit + k <= part.dwRegisterHighBit; ++k) {
            BYTE bit = BYTE(1u << (part.dwRegisterLowBit + k));
            if (dwValue & (1u << (part.dwValueLowBit + k)))
                reg |= bit;
            else
                reg &= BYTE(~bit);
        }
        pairs[2 * p] = part.byRegister;
        pairs[2 * p + 1] = reg;
    }
    // Several parts go out together in one WriteRegisterPairs call. At six bytes at most they fit
    // a single request. Both calls update the shadow themselves after a successful write.
    BOOL ok = row.dwPartCount == 1 ? m_pASICCmd->WriteRegister(pairs[0], pairs[1])
                                   : m_pASICCmd->WriteRegisterPairs(pairs, 2 * row.dwPartCount);
    if (!ok) {
        CopyErrorFrom(*m_pASICCmd);
        return FALSE;
    }
    return TRUE;
}

// Goes through the whole list instead of stopping at the first match, so a code listed twice is an
// error rather than a silent choice. pdwPhysicalValue may be null when only the check is wanted.
BOOL ASIC_GL848::RegValueToPhyValue(DWORD dwRegisterIndex, DWORD dwRegisterCode, DWORD* pdwPhysicalValue) {
    if (!PrepareRegisterTable(this)) return FALSE;
    const REGISTER_TABLE_ROW* row = GetRegisterTableRow(dwRegisterIndex);
    BOOL find = FALSE;
    DWORD value = 0;
    for (DWORD i = 0; row && i < row->dwConversionCount; ++i) {
        if (row->dwRegisterCode[i] != dwRegisterCode) continue;
        if (find) {
            SetError(ErrPair::kInternal, kIntRegToPhy, "at ASIC_GL848::RegValueToPhyValue(),if(find)");
            return FALSE;
        }
        find = TRUE;
        value = row->dwPhysicalValue[i];
    }
    if (!find) {
        SetError(ErrPair::kInternal, kIntRegToPhy, "at ASIC_GL848::RegValueToPhyValue(),if(!find)");
        return FALSE;
    }
    if (pdwPhysicalValue) *pdwPhysicalValue = value;
    return TRUE;
}

// Besides converting, this writes the code found to the field: R_DPIHW with 1200 writes code 1.
// The value must match an entry exactly, as nothing is rounded to the nearest one.
BOOL ASIC_GL848::PhyValueToRegValue(DWORD dwRegisterIndex, DWORD dwPhysicalValue) {
    if (!PrepareRegisterTable(this)) return FALSE;
    const REGISTER_TABLE_ROW* row = GetRegisterTableRow(dwRegisterIndex);
    BOOL find = FALSE;
    DWORD code = 0;
    for (DWORD i = 0; row && i < row->dwConversionCount; ++i) {
        if (row->dwPhysicalValue[i] != dwPhysicalValue) continue;
        if (find) {
            SetError(ErrPair::kInternal, kIntPhyToReg, "at ASIC_GL848::PhyValueToRegValue(),if(find)");
            return FALSE;
        }
        find = TRUE;
        code = row->dwRegisterCode[i];
    }
    if (!find) {
        SetError(ErrPair::kInternal, kIntPhyToReg, "at ASIC_GL848::PhyValueToRegValue(),if(!find)");
        return FALSE;
    }
    return WriteRegisterByIndex(dwRegisterIndex, code);
}

BOOL ASIC_GL848::WriteAFERegister(BYTE byAddress, WORD wValue) {
    if (!m_pASICCmd) {
        SetError(ErrPair::kNoDevice, kIntNoDevice, "at ASIC_GL848::WriteAFERegister(),if(m_pASICCmd==NULL)");
        return FALSE;
    }
    // Three register pairs in one request: the address goes to 0x51, then the high and low bytes
    // of the value to 0x3A and 0x3B. A value of 0x0123 sends 0x01 and then 0x23.
    BYTE pairs[6] = {0x51, byAddress, 0x3A, BYTE(wValue >> 8), 0x3B, BYTE(wValue & 0xFF)};
    if (!m_pASICCmd->WriteRegisterPairs(pairs, sizeof(pairs))) {
        CopyErrorFrom(*m_pASICCmd);
        return FALSE;
    }
    return TRUE;
}

// The whole body of a forwarding method. The call's text serves both as the expression and,
// through #call, as part of the error text. Every path returns, so nothing placed after it would
// run.
#define FORWARD(call)                                                                               \
    do {                                                                                            \
        if (!m_pASICCmd) {                                                                          \
            SetError(ErrPair::kNoDevice, kIntNoDevice, "at ASIC_GL848::" #call ",if(m_pASICCmd==NULL)"); \
            return FALSE;                                                                           \
        }                                                                                           \
        if (!m_pASICCmd->call) {                                                                    \
            CopyErrorFrom(*m_pASICCmd);                                                             \
            return FALSE;                                                                           \
        }                                                                                           \
        return TRUE;                                                                                \
    } while (0)

BOOL ASIC_GL848::BulkWriteData(DWORD a, const BYTE* b, DWORD c) { FORWARD(BulkWriteData(a, b, c)); }
BOOL ASIC_GL848::BulkReadData(DWORD a, BYTE* b, DWORD c) { FORWARD(BulkReadData(a, b, c)); }
// The memory calls take the buffer before the address, while the bulk calls above take the address
// first.
BOOL ASIC_GL848::ReadMemory(BYTE* b, DWORD a, DWORD c) { FORWARD(ReadMemory(b, a, c)); }
BOOL ASIC_GL848::WriteMemory(const BYTE* b, DWORD a, DWORD c) { FORWARD(WriteMemory(b, a, c)); }
BOOL ASIC_GL848::WriteRegisterBits(BYTE r, DWORD s, DWORD c, DWORD v) { FORWARD(WriteRegisterBits(r, s, c, v)); }
BOOL ASIC_GL848::ReadInputBit(DWORD n, DWORD* v) { FORWARD(ReadInputBit(n, v)); }
BOOL ASIC_GL848::ReadStatusByte(BYTE* s) { FORWARD(ReadStatusByte(s)); }
BOOL ASIC_GL848::SetOutputBit(DWORD n, DWORD v) { FORWARD(SetOutputBit(n, v)); }
BOOL ASIC_GL848::SetDirectionBit(DWORD n, DWORD v) { FORWARD(SetDirectionBit(n, v)); }
BOOL ASIC_GL848::SetScannerClock(BYTE c) { FORWARD(SetScannerClock(c)); }
BOOL ASIC_GL848::SetAMBAClock(BYTE c) { FORWARD(SetAMBAClock(c)); }
BOOL ASIC_GL848::SetControl17(BYTE a, BYTE b) { FORWARD(SetControl17(a, b)); }
BOOL ASIC_GL848::StartController(BOOL f) { FORWARD(StartController(f)); }
BOOL ASIC_GL848::GetVerifyWritesFlag(BYTE* f) { FORWARD(GetVerifyWritesFlag(f)); }

// Changes only the stored image; no request goes to the controller. Without a command layer it
// does nothing.
void ASIC_GL848::ResetRegisterShadow() {
    if (m_pASICCmd) m_pASICCmd->ResetRegisterShadow();
}
