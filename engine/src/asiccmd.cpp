// Controller command layer: request wire forms, verified writes, piecewise
// memory and pair transfers, and the shared register shadow.
#include "asiccmd.h"

#include <cstring>
#include <new>

namespace {
// USB request types: both are vendor requests to the device, and the top bit selects the
// direction, set for data coming to the host.
constexpr BYTE kIn = 0xC0;
constexpr BYTE kOut = 0x40;
// BulkReadData reads addresses from the first to the last of these, both included, word by word
// instead of through the bulk pipe.
constexpr DWORD kWordFormFirst = 0x1000000;
constexpr DWORD kWordFormLast = 0x1000A7F;
// The largest data stage WriteCommand accepts, and the size of its local buffer. It must stay even
// so that WriteRegisterPairs never splits a pair.
constexpr DWORD kPairPiece = 64;
constexpr DWORD kMemoryReadPiece = 64;
constexpr DWORD kMemoryWritePiece = 16;

// Keeps the low 11 bits of the address, so the window repeats every 2048 bytes: 0x123 gives
// 0xD123, and 0x800 gives 0xD000 just as 0 does.
WORD memory_index(DWORD address) { return WORD(0xD000 | (address & 0x7FF)); }
}  // namespace

namespace {
// A function cannot return a plain array, so the image is wrapped in a struct to be built at
// compile time.
struct DefaultImage {
    WORD value[REGISTER_COUNT];
};
constexpr DefaultImage make_default_image() {
    // The braces zero every entry, so only registers with a non-zero default need a row below.
    DefaultImage img{};
    constexpr BYTE kNonZero[][2] = {
        {0x03, 0x8F}, {0x05, 0x40}, {0x0B, 0x01}, {0x16, 0x33}, {0x17, 0x14}, {0x18, 0x10}, {0x1A, 0x10},
        {0x1D, 0x04}, {0x1E, 0x80}, {0x25, 0x08}, {0x38, 0x2A}, {0x39, 0x30}, {0x3E, 0x37}, {0x5E, 0xA4},
        {0x60, 0x20}, {0x67, 0x3F}, {0x68, 0x3F}, {0x70, 0x06}, {0x71, 0x08}, {0x72, 0x08}, {0x73, 0x0A},
        {0x94, 0x1F}, {0xA1, 0x80}, {0xAE, 0x3F}, {0xBC, 0xFF}, {0xBD, 0x1F},
    };
    for (const auto& e : kNonZero) img.value[e[0]] = e[1];
    return img;
}
constexpr DefaultImage kDefaultImage = make_default_image();
}  // namespace

// A reference to the array rather than a pointer, so sizeof still gives the size of the whole
// image, which ResetRegisterShadow relies on.
const WORD (&g_RegisterDefaultImage)[REGISTER_COUNT] = kDefaultImage.value;

ASICCmd::~ASICCmd() { Teardown(); }

// The answer changes when Init attaches a shared block or Teardown drops it, so a pointer obtained
// here must not be kept across either.
WORD* ASICCmd::GetRegisterShadow() {
    return m_pGLOBAL_INFORMATION ? m_pGLOBAL_INFORMATION->wRegisterShadow : m_LocalShadow;
}
BYTE* ASICCmd::OutputShadow() {
    return m_pGLOBAL_INFORMATION ? &m_pGLOBAL_INFORMATION->byOutputBitShadow : &m_LocalOutput;
}
BYTE* ASICCmd::DirectionShadow() {
    return m_pGLOBAL_INFORMATION ? &m_pGLOBAL_INFORMATION->byDirectionShadow : &m_LocalDirection;
}

// Opens the transport, then asks the controller for its mode byte. The transport and shared block
// are stored first because the requests that follow use them; if those fail, Teardown undoes both.
BOOL ASICCmd::Init(const DEVICE_IDENTITY* pIdentity, GLOBAL_INFORMATION* pGlobalInformation) {
    Teardown();
    UsbIO* usb = new (std::nothrow) UsbIO;
    if (!usb) {
        SetError(ErrPair::kNoMemory, kIntNoMemory, "p_usbio");
        return FALSE;
    }
    if (!usb->OpenDevice(pIdentity)) {
        CopyErrorFrom(*usb);
        delete usb;
        return FALSE;
    }
    m_pUsbIO = usb;
    m_pGLOBAL_INFORMATION = pGlobalInformation;
    BYTE mode = 0;
    if (!HandleSuspendResume() || !ControlIn(0x0C, 0x8E, 0x00, 1, &mode)) {
        Teardown();
        return FALSE;
    }
    // Bit 3 of the mode byte turns the check off: 0x08 gives 0, and 0x00 gives 1.
    m_bVerifyWrites = (mode & 0x08) ? 0 : 1;
    return TRUE;
}

// The shared block is only let go of, not freed, as it belongs to the caller. From here on the
// shadows are the local ones.
void ASICCmd::Teardown() {
    if (m_pUsbIO) {
        m_pUsbIO->CloseDevice();
        delete m_pUsbIO;
    }
    m_pUsbIO = nullptr;
    m_pGLOBAL_INFORMATION = nullptr;
    m_bVerifyWrites = 0;
}

// Sends one IN request. It does not look for a suspend itself, so the methods here call
// HandleSuspendResume before they use it.
BOOL ASICCmd::ControlIn(BYTE byRequest, WORD wValue, WORD wIndex, WORD wLength, BYTE* pbyData) {
    if (!m_pUsbIO) {
        SetError(ErrPair::kNoDevice, kIntNoDevice, "at ASICCmd::ControlIn(),if(m_pUsbIO==NULL)");
        return FALSE;
    }
    USB_SETUP_PACKET packet{kIn, byRequest, wValue, wIndex, wLength};
    if (!m_pUsbIO->Control(&packet, pbyData)) {
        CopyErrorFrom(*m_pUsbIO);
        return FALSE;
    }
    return TRUE;
}

// Reads one to three registers in one request and joins them, first register highest: 0x12 and
// 0x34 give 0x1234. One byte more than the count is requested, so str has room for three values
// and the check byte. The register number goes in the high byte of the index, so register 0x10
// gives 0x1022.
BOOL ASICCmd::ReadRegisters(BYTE byRegister, DWORD dwCount, DWORD* pdwValue, const char* pszCheckText) {
    if (!pdwValue) {
        SetError(ErrPair::kInvalidParameter, kIntParameter, "at ASICCmd::ReadRegister(),if(pValue==NULL)");
        return FALSE;
    }
    if (!HandleSuspendResume()) return FALSE;
    BYTE str[4] = {};
    if (!ControlIn(0x04, 0x8E, WORD(byRegister * 256 + 0x22), WORD(dwCount + 1), str)) return FALSE;
    // The byte after the values must be CHECK_BYTE. Otherwise the values are dropped and the
    // caller's variable stays as it was.
    if (str[dwCount] != CHECK_BYTE) {
        SetError(ErrPair::kNoAcknowledge, kIntNoAcknowledge, pszCheckText);
        return FALSE;
    }
    DWORD v = 0;
    for (DWORD i = 0; i < dwCount; ++i) v = (v << 8) | str[i];
    *pdwValue = v;
    return TRUE;
}

BOOL ASICCmd::ReadRegister(BYTE byRegister, BYTE* pbyValue) {
    DWORD v = 0;
    // A null pointer is passed on so that ReadRegisters records the error in one place.
    if (!pbyValue) return ReadRegisters(byRegister, 1, nullptr, nullptr);
    if (!ReadRegisters(byRegister, 1, &v, "at ASICCmd::ReadRegister(),if(str[1]!=0x55)")) return FALSE;
    *pbyValue = BYTE(v);
    return TRUE;
}

BOOL ASICCmd::ReadTwiRegister(BYTE byRegister, WORD* pwValue) {
    DWORD v = 0;
    if (!pwValue) return ReadRegisters(byRegister, 2, nullptr, nullptr);
    if (!ReadRegisters(byRegister, 2, &v, "at ASICCmd::ReadTwiRegister(),if(str[2]!=0x55)")) return FALSE;
    *pwValue = WORD(v);
    return TRUE;
}

BOOL ASICCmd::ReadTriRegister(BYTE byRegister, DWORD* pdwValue) {
    return ReadRegisters(byRegister, 3, pdwValue, "at ASICCmd::ReadTriRegister(),if(str[3]!=0x55)");
}

BOOL ASICCmd::ReadShadowRegister(BYTE byRegister, BYTE* pbyValue) {
    if (!pbyValue) return FALSE;
    *pbyValue = BYTE(GetRegisterShadow()[byRegister]);
    return TRUE;
}

// Gives the same byte order as ReadTwiRegister, without a request. The index wraps from 0xFF to
// 0x00, which keeps it inside the 256 entries.
BOOL ASICCmd::ReadShadowTwiRegister(BYTE byRegister, WORD* pwValue) {
    if (!pwValue) return FALSE;
    const WORD* s = GetRegisterShadow();
    *pwValue = WORD((s[byRegister] & 0xFF) * 256 + (s[(byRegister + 1) & 0xFF] & 0xFF));
    return TRUE;
}

BOOL ASICCmd::ReadShadowTriRegister(BYTE byRegister, DWORD* pdwValue) {
    if (!pdwValue) return FALSE;
    const WORD* s = GetRegisterShadow();
    *pdwValue = DWORD(s[byRegister] & 0xFF) * 65536 + DWORD(s[(byRegister + 1) & 0xFF] & 0xFF) * 256 +
                DWORD(s[(byRegister + 2) & 0xFF] & 0xFF);
    return TRUE;
}

// The OUT requests of this class go through here. With verification off, success means only that
// the transfer went through; with it on, the controller must also acknowledge the request.
BOOL ASICCmd::WriteCommand(WORD wValue, WORD wIndex, WORD wLength, const BYTE* pbyData) {
    if (!HandleSuspendResume()) return FALSE;
    if (!m_pUsbIO) {
        SetError(ErrPair::kNoDevice, kIntNoDevice, "at ASICCmd::WriteCommand(),if(m_pUsbIO==NULL)");
        return FALSE;
    }
    // The transport takes a writable buffer for both directions; the bytes
    // of an OUT request are only read.
    BYTE data[kPairPiece];
    if (wLength > sizeof(data) || (wLength && !pbyData)) {
        SetError(ErrPair::kInvalidParameter, kIntParameter, "at ASICCmd::WriteCommand(),if(wLength>64)");
        return FALSE;
    }
    if (wLength) memcpy(data, pbyData, wLength);
    // The request code follows the length: 0x0C for no data or one byte, 0x04 for two bytes or
    // more.
    USB_SETUP_PACKET packet{kOut, BYTE(wLength < 2 ? 0x0C : 0x04), wValue, wIndex, wLength};
    if (!m_bVerifyWrites) {
        if (!m_pUsbIO->Control(&packet, data)) {
            CopyErrorFrom(*m_pUsbIO);
            return FALSE;
        }
        return TRUE;
    }
    // Only a wrong acknowledge leads to another send, up to three in all. A failed transfer ends
    // the call at once.
    for (int attempt = 0; attempt < 3; ++attempt) {
        // The transport has a writable pointer to this buffer, so the bytes are copied in afresh
        // for each attempt.
        if (wLength) memcpy(data, pbyData, wLength);
        if (!m_pUsbIO->Control(&packet, data)) {
            CopyErrorFrom(*m_pUsbIO);
            return FALSE;
        }
        if (!HandleSuspendResume()) return FALSE;
        BYTE ack = 0;
        if (!ControlIn(0x0C, 0x8E, 0x20, 1, &ack)) return FALSE;
        if (ack == CHECK_BYTE) return TRUE;
    }
    SetError(ErrPair::kNoAcknowledge, kIntNoAcknowledge, "at ASICCmd::WriteCommand(),if (!success)");
    return FALSE;
}

// The shadow is changed only after the write has succeeded, so after a failure it still holds the
// previous value.
BOOL ASICCmd::WriteRegister(BYTE byRegister, BYTE byValue) {
    BYTE pair[2] = {byRegister, byValue};
    if (!WriteCommand(0x83, 0, 2, pair)) return FALSE;
    GetRegisterShadow()[byRegister] = byValue;
    return TRUE;
}

// The bytes alternate register and value, so an odd count is refused. A count of zero sends
// nothing and succeeds.
BOOL ASICCmd::WriteRegisterPairs(const BYTE* pbyPairs, DWORD dwByteCount) {
    if ((dwByteCount && !pbyPairs) || (dwByteCount & 1)) {
        SetError(ErrPair::kInvalidParameter, kIntParameter,
                 "at ASICCmd::WriteRegisterPairs(),if((pPairs==NULL)||(dwByteCount%2))");
        return FALSE;
    }
    // A list of 150 bytes goes out as 64, 64 and 22.
    for (DWORD offset = 0; offset < dwByteCount; offset += kPairPiece) {
        DWORD piece = dwByteCount - offset < kPairPiece ? dwByteCount - offset : kPairPiece;
        if (!WriteCommand(0x83, 0, WORD(piece), pbyPairs + offset)) return FALSE;
        // The shadow follows piece by piece. If a later piece fails, the pieces already sent are
        // recorded and the rest are not. When a register appears twice, its last value stays.
        WORD* shadow = GetRegisterShadow();
        for (DWORD i = 0; i < piece; i += 2) shadow[pbyPairs[offset + i]] = pbyPairs[offset + i + 1];
    }
    return TRUE;
}

// Replaces some bits of a byte that is always sent whole, taking the other bits from the shadow.
// The output and direction bytes share it and differ only in shadow and request value.
BOOL ASICCmd::ShadowBits(BYTE* pbyShadow, WORD wRequest, DWORD dwFirstBit, DWORD dwBitCount, DWORD dwValue,
                         const char* pszRangeText) {
    if (dwBitCount == 0 || dwFirstBit > 7 || dwFirstBit + dwBitCount > 8) {
        SetError(ErrPair::kInvalidParameter, kIntParameter, pszRangeText);
        return FALSE;
    }
    // With first bit 2 and count 3 the mask is 7 << 2 = 0x1C. A shadow of 0xF0 and a value of 5
    // then give 0xE0 | 0x14 = 0xF4. Value bits beyond the count are cut off by the mask.
    BYTE mask = BYTE(((1u << dwBitCount) - 1) << dwFirstBit);
    BYTE value = BYTE((*pbyShadow & ~mask) | ((dwValue << dwFirstBit) & mask));
    // Sent before the shadow is stored, so a failed request leaves the old byte as the base for
    // the next change.
    if (!WriteCommand(wRequest, 0, 1, &value)) return FALSE;
    *pbyShadow = value;
    return TRUE;
}

// Works as ShadowBits does, but on a register: the other bits come from the register shadow, and
// the result is sent as a register pair. Shadow 0x8F, first bit 4, count 2 and value 1 send 0x9F.
BOOL ASICCmd::WriteRegisterBits(BYTE byRegister, DWORD dwFirstBit, DWORD dwBitCount, DWORD dwValue) {
    if (dwBitCount == 0 || dwFirstBit > 7 || dwFirstBit + dwBitCount > 8) {
        SetError(ErrPair::kInvalidParameter, kIntParameter,
                 "at ASICCmd::WriteRegisterBits(),if(dwFirstBit+dwBitCount>8)");
        return FALSE;
    }
    WORD* shadow = GetRegisterShadow();
    BYTE mask = BYTE(((1u << dwBitCount) - 1) << dwFirstBit);
    BYTE value = BYTE((BYTE(shadow[byRegister]) & ~mask) | ((dwValue << dwFirstBit) & mask));
    BYTE pair[2] = {byRegister, value};
    if (!WriteCommand(0x83, 0, 2, pair)) return FALSE;
    shadow[byRegister] = value;
    return TRUE;
}

// Reads through the memory window in pieces of up to 64 bytes, so 100 bytes take 64 and 36. A
// failure part way leaves the earlier pieces in the buffer.
BOOL ASICCmd::ReadMemory(BYTE* pbyBuffer, DWORD dwAddress, DWORD dwCount) {
    if (dwCount && !pbyBuffer) {
        SetError(ErrPair::kInvalidParameter, kIntParameter, "at ASICCmd::ReadMemory(),if(pBuffer==NULL)");
        return FALSE;
    }
    if (!HandleSuspendResume()) return FALSE;
    for (DWORD offset = 0; offset < dwCount; offset += kMemoryReadPiece) {
        DWORD piece = dwCount - offset < kMemoryReadPiece ? dwCount - offset : kMemoryReadPiece;
        // A piece of one byte, such as the last of 65, needs the short request code, the same
        // split by length as in WriteCommand.
        if (!ControlIn(BYTE(piece == 1 ? 0x0C : 0x04), 0x84, memory_index(dwAddress + offset), WORD(piece),
                       pbyBuffer + offset))
            return FALSE;
    }
    return TRUE;
}

BOOL ASICCmd::WriteMemory(const BYTE* pbyBuffer, DWORD dwAddress, DWORD dwCount) {
    if (dwCount && !pbyBuffer) {
        SetError(ErrPair::kInvalidParameter, kIntParameter, "at ASICCmd::WriteMemory(),if(pBuffer==NULL)");
        return FALSE;
    }
    DWORD offset = 0;
    while (offset < dwCount) {
        // Each piece stops at the next address that is a multiple of 16. Thirty bytes from address
        // 10 go out as 6, 16 and 8, so only the first and last can be short.
        DWORD room = kMemoryWritePiece - ((dwAddress + offset) % kMemoryWritePiece);
        DWORD piece = dwCount - offset < room ? dwCount - offset : room;
        if (!WriteCommand(0x83, memory_index(dwAddress + offset), WORD(piece), pbyBuffer + offset)) return FALSE;
        offset += piece;
    }
    return TRUE;
}

// Announces the address and length in an eight-byte header, four bytes each in host order, then
// sends the data over the bulk pipe. The header has to go first; its index is 1 here and 0 for a
// read.
BOOL ASICCmd::BulkWriteData(DWORD dwAddress, const BYTE* pbyBuffer, DWORD dwCount) {
    BYTE header[8];
    memcpy(header, &dwAddress, 4);
    memcpy(header + 4, &dwCount, 4);
    if (!WriteCommand(0x82, 1, 8, header)) return FALSE;
    // The transport cannot be null here, because WriteCommand would have failed without it.
    if (!m_pUsbIO->BulkOutTransfer(pbyBuffer, dwCount)) {
        CopyErrorFrom(*m_pUsbIO);
        return FALSE;
    }
    return TRUE;
}

BOOL ASICCmd::BulkReadData(DWORD dwAddress, BYTE* pbyBuffer, DWORD dwCount) {
    if (dwCount && !pbyBuffer) {
        SetError(ErrPair::kInvalidParameter, kIntParameter, "at ASICCmd::BulkReadData(),if(pBuffer==NULL)");
        return FALSE;
    }
    // The start address alone chooses the path; a transfer is not divided where it crosses into or
    // out of the range.
    if (dwAddress < kWordFormFirst || dwAddress > kWordFormLast) {
        BYTE header[8];
        memcpy(header, &dwAddress, 4);
        memcpy(header + 4, &dwCount, 4);
        if (!WriteCommand(0x82, 0, 8, header)) return FALSE;
        if (!m_pUsbIO->BulkInTransfer(pbyBuffer, dwCount)) {
            CopyErrorFrom(*m_pUsbIO);
            return FALSE;
        }
        return TRUE;
    }
    DWORD address = dwAddress;
    // Each round sends the address, then reads four bytes and keeps the first two. Six bytes from
    // 0x1000010 take three rounds, at 0x1000010, 0x1000012 and 0x1000014.
    for (DWORD i = 0; i < dwCount / 2; ++i) {
        BYTE addr[4];
        memcpy(addr, &address, 4);
        if (!WriteCommand(0x8B, 6, 4, addr)) return FALSE;
        if (!HandleSuspendResume()) return FALSE;
        BYTE word[4] = {};
        if (!ControlIn(0x04, 0x8A, 5, 4, word)) return FALSE;
        pbyBuffer[2 * i] = word[0];
        pbyBuffer[2 * i + 1] = word[1];
        address += 2;
    }
    return TRUE;
}

// Bits are numbered from 1, the lowest, to 8. For a byte of 0x04, bit 3 reads as 1 and the others
// as 0.
BOOL ASICCmd::ReadInputBit(DWORD dwBit, DWORD* pdwValue) {
    if (dwBit < 1 || dwBit > 8 || !pdwValue) {
        SetError(ErrPair::kInvalidParameter, kIntParameter, "at ASICCmd::ReadInputBit(),if((dwBit<1)||(dwBit>8))");
        return FALSE;
    }
    if (!HandleSuspendResume()) return FALSE;
    BYTE b = 0;
    if (!ControlIn(0x0C, 0x8A, 0, 1, &b)) return FALSE;
    *pdwValue = (b >> (dwBit - 1)) & 1;
    return TRUE;
}

BOOL ASICCmd::ReadStatusByte(BYTE* pbyStatus) {
    if (!pbyStatus) {
        SetError(ErrPair::kInvalidParameter, kIntParameter, "at ASICCmd::ReadStatusByte(),if(pStatus==NULL)");
        return FALSE;
    }
    if (!HandleSuspendResume()) return FALSE;
    return ControlIn(0x0C, 0x8E, 0x21, 1, pbyStatus);
}

// The answer is in pbConnected and the return value is TRUE either way. Any failed read of
// register 0, a wrong check byte included, counts as not connected, and its error stays recorded.
BOOL ASICCmd::CheckConnection(BOOL* pbConnected) {
    BYTE v = 0;
    BOOL ok = ReadRegister(0, &v);
    if (pbConnected) *pbConnected = ok ? TRUE : FALSE;
    return TRUE;
}

// Counts bits from 0, unlike SetOutputBit below, which counts from 1 and subtracts one.
BOOL ASICCmd::SetOutputBits(DWORD dwFirstBit, DWORD dwBitCount, DWORD dwValue) {
    return ShadowBits(OutputShadow(), 0x8B, dwFirstBit, dwBitCount, dwValue,
                      "at ASICCmd::SetOutputBits(),if(dwFirstBit+dwBitCount>8)");
}

BOOL ASICCmd::SetOutputBit(DWORD dwBit, DWORD dwValue) {
    if (dwBit < 1 || dwBit > 8) {
        SetError(ErrPair::kInvalidParameter, kIntParameter, "at ASICCmd::SetOutputBit(),if((dwBit<1)||(dwBit>8))");
        return FALSE;
    }
    // One bit wide, so only the lowest bit of dwValue counts: a value of 2 clears the bit.
    return SetOutputBits(dwBit - 1, 1, dwValue);
}

// Direction bits have a shadow of their own, so changing them leaves the output byte alone.
BOOL ASICCmd::SetDirectionBits(DWORD dwFirstBit, DWORD dwBitCount, DWORD dwValue) {
    return ShadowBits(DirectionShadow(), 0x89, dwFirstBit, dwBitCount, dwValue,
                      "at ASICCmd::SetDirectionBits(),if(dwFirstBit+dwBitCount>8)");
}

BOOL ASICCmd::SetDirectionBit(DWORD dwBit, DWORD dwValue) {
    if (dwBit < 1 || dwBit > 8) {
        SetError(ErrPair::kInvalidParameter, kIntParameter, "at ASICCmd::SetDirectionBit(),if((dwBit<1)||(dwBit>8))");
        return FALSE;
    }
    return SetDirectionBits(dwBit - 1, 1, dwValue);
}

// The clock codes are not kept in a shadow, so this class cannot tell later what was set. The
// index selects which clock is meant.
BOOL ASICCmd::SetScannerClock(BYTE byCode) { return WriteCommand(0x8C, 0x10, 1, &byCode); }
BOOL ASICCmd::SetAMBAClock(BYTE byCode) { return WriteCommand(0x8C, 0x13, 1, &byCode); }

BOOL ASICCmd::SetControl17(BYTE byA, BYTE byB) {
    BYTE data[2] = {byA, byB};
    return WriteCommand(0x8C, 0x17, 2, data);
}

// The flush, when asked for, comes before the start request. It uses the transport directly, ahead
// of the check in WriteCommand, and so needs its own null test.
BOOL ASICCmd::StartController(BOOL bFlush) {
    if (bFlush) {
        if (!m_pUsbIO) {
            SetError(ErrPair::kNoDevice, kIntNoDevice, "at ASICCmd::StartController(),if(m_pUsbIO==NULL)");
            return FALSE;
        }
        if (!m_pUsbIO->Flush()) {
            CopyErrorFrom(*m_pUsbIO);
            return FALSE;
        }
    }
    BYTE one = 1;
    return WriteCommand(0x8D, 0, 1, &one);
}

// Writes memory only, so it is right only when the controller's registers really hold their
// defaults. With a shared block, every process that maps it sees the change.
void ASICCmd::ResetRegisterShadow() { memcpy(GetRegisterShadow(), g_RegisterDefaultImage, sizeof(g_RegisterDefaultImage)); }

BOOL ASICCmd::GetVerifyWritesFlag(BYTE* pbyFlag) {
    if (pbyFlag) *pbyFlag = m_bVerifyWrites;
    return TRUE;
}

// Without an open device both numbers are given as 0 and the call still succeeds. Either pointer
// may be null.
BOOL ASICCmd::GetVendorAndProductId(WORD* pwVendorId, WORD* pwProductId) {
    if (pwVendorId) *pwVendorId = m_pUsbIO ? m_pUsbIO->GetVendorId() : 0;
    if (pwProductId) *pwProductId = m_pUsbIO ? m_pUsbIO->GetProductId() : 0;
    return TRUE;
}
