// Controller command layer: the GL848's vendor request set over the USB
// transport (register reads and writes, memory window, bulk data, output and
// direction bytes, clocks), with the register shadow kept in the device's
// shared status block so every process sees one register image.
#pragma once
#include "usbio.h"

#define REGISTER_COUNT 256
#define MEMORY_WINDOW_SIZE 2048
#define CHECK_BYTE 0x55

// The controller's register values after a reset, in the shadow's form.
extern const WORD (&g_RegisterDefaultImage)[REGISTER_COUNT];


class ASICCmd : public USBIOFile {
public:
    ASICCmd() = default;
    ~ASICCmd();
    ASICCmd(const ASICCmd&) = delete;
    ASICCmd& operator=(const ASICCmd&) = delete;

    BOOL Init(const DEVICE_IDENTITY* pIdentity, GLOBAL_INFORMATION* pGlobalInformation);
    void Teardown();
    static BOOL FindFirstScanner(char szDevicePath[DEVICE_PATH_LENGTH]) { return UsbIO::FindFirstScanner(szDevicePath); }

    BOOL ReadRegister(BYTE byRegister, BYTE* pbyValue);
    BOOL ReadTwiRegister(BYTE byRegister, WORD* pwValue);
    BOOL ReadTriRegister(BYTE byRegister, DWORD* pdwValue);
    BOOL ReadShadowRegister(BYTE byRegister, BYTE* pbyValue);
    BOOL ReadShadowTwiRegister(BYTE byRegister, WORD* pwValue);
    BOOL ReadShadowTriRegister(BYTE byRegister, DWORD* pdwValue);

    BOOL WriteCommand(WORD wValue, WORD wIndex, WORD wLength, const BYTE* pbyData);
    BOOL WriteRegister(BYTE byRegister, BYTE byValue);
    BOOL WriteRegisterPairs(const BYTE* pbyPairs, DWORD dwByteCount);
    BOOL WriteRegisterBits(BYTE byRegister, DWORD dwFirstBit, DWORD dwBitCount, DWORD dwValue);

    BOOL ReadMemory(BYTE* pbyBuffer, DWORD dwAddress, DWORD dwCount);
    BOOL WriteMemory(const BYTE* pbyBuffer, DWORD dwAddress, DWORD dwCount);
    BOOL BulkWriteData(DWORD dwAddress, const BYTE* pbyBuffer, DWORD dwCount);
    BOOL BulkReadData(DWORD dwAddress, BYTE* pbyBuffer, DWORD dwCount);

    BOOL ReadInputBit(DWORD dwBit, DWORD* pdwValue);
    BOOL ReadStatusByte(BYTE* pbyStatus);
    BOOL CheckConnection(BOOL* pbConnected);
    BOOL SetOutputBits(DWORD dwFirstBit, DWORD dwBitCount, DWORD dwValue);
    BOOL SetOutputBit(DWORD dwBit, DWORD dwValue);
    BOOL SetDirectionBits(DWORD dwFirstBit, DWORD dwBitCount, DWORD dwValue);
    BOOL SetDirectionBit(DWORD dwBit, DWORD dwValue);
    BOOL SetScannerClock(BYTE byCode);
    BOOL SetAMBAClock(BYTE byCode);
    BOOL SetControl17(BYTE byA, BYTE byB);
    BOOL StartController(BOOL bFlush);
    void ResetRegisterShadow();
    BOOL GetVerifyWritesFlag(BYTE* pbyFlag);
    BOOL GetVendorAndProductId(WORD* pwVendorId, WORD* pwProductId);

    WORD* GetRegisterShadow();

private:
    BOOL ReadRegisters(BYTE byRegister, DWORD dwCount, DWORD* pdwValue, const char* pszCheckText);
    BOOL ControlIn(BYTE byRequest, WORD wValue, WORD wIndex, WORD wLength, BYTE* pbyData);
    BOOL ShadowBits(BYTE* pbyShadow, WORD wRequest, DWORD dwFirstBit, DWORD dwBitCount, DWORD dwValue,
                    const char* pszRangeText);
    BYTE* OutputShadow();
    BYTE* DirectionShadow();

    BYTE m_bVerifyWrites = 0;
    // Used only when no shared block was given (a transport used on its own).
    WORD m_LocalShadow[REGISTER_COUNT] = {};
    BYTE m_LocalOutput = 0;
    BYTE m_LocalDirection = 0;
};
