// Non-volatile data: the stored format of the scanner's 2048-byte memory
// window (raw blocks, then the named fields) and the accessors that read and
// write whole records through the field model. The scan engine derives from
// NonVolatileData, so a failure lands in the engine's own error record.
#pragma once
#include "asic_gl848.h"
#include "nvram_class.h"
#include "owned.h"

#include <mkapi_driver_records.h>

#include <cstring>

// The fixed blocks lie back to back from byte 16: vendor 16 to 63, product 64 to 111, serial 112
// to 127, signature 128 to 135, then two DWORD versions at 136 and 140. Changing one size or
// address means moving its neighbours too.
#define NVM_SIZE 2048
#define NVM_CONFIG_ADDRESS 5
#define NVM_VENDOR_BLOCK_ADDRESS 16
#define NVM_PRODUCT_BLOCK_ADDRESS 64
#define NVM_SERIAL_BLOCK_ADDRESS 112
#define NVM_SIGNATURE_ADDRESS 128
#define NVM_VERSION1_ADDRESS 136
#define NVM_VERSION2_ADDRESS 140
#define NVM_STRING_BLOCK_SIZE 48
#define NVM_SERIAL_BLOCK_SIZE 16
// Seven characters plus the terminating zero make 8 bytes, which fill the gap between the
// signature address 128 and the first version at 136.
#define NVM_SIGNATURE "DE50REZ"



// The same type is passed as key and as result: a read takes the wanted record in pKey and fills a
// separate pData. PRE_GAMMA and LINE_CHANNEL_DATA are used the same way.
struct EDGE_DATA {
    DWORD dwInputSource;  // 0 front feed, 1 back feed, 2 ADF feed
    DWORD dwScanMethod;   // 1 simplex down, 2 simplex up
    int16_t LeadingEdge;
    int16_t SideEdge;
};

struct PRE_GAMMA {
    DWORD dwScanMethod;  // 1 simplex down, 2 simplex up, 3 duplex
    DWORD dwDuplexSide;  // 0 down, 1 up
    DWORD dwCISLineSelect;
    BYTE NumberOfODValue;
    WORD wIdealValueOf_OD[5];
    WORD wMeasuredValueOf_OD[5];
};

struct LINE_CHANNEL_DATA {
    DWORD dwScanMethod;
    DWORD dwCISLineSelect;
    BYTE LineChannelData[150];
    BYTE Target;
};

// The key a calibration result is stored under.
struct CALIBRATION_KEY {
    DWORD dwHW_XRes;
    DWORD dwScanMethod;
    DWORD dwScanMode;
};

// The key is embedded in the record, so one object carries both what was measured and the
// resolution, method and mode it belongs to.
struct CALIBRATION_DATA {
    CALIBRATION_KEY CalibrationParameter;
    DWORD dwLed[3];
    WORD wGain[3];
    WORD wOffset[3];
};

// Additions to PadScanCount, ADFSingleModeScanCount, ADFDuplexModeScanCount,
// FletbedScanCount, RollerCount, MultifeedCount, JamCount.
struct NVM_COUNTER_INCREMENTS {
    // The index follows the order of the names above, so dwIncrement[0] adds to PadScanCount and
    // dwIncrement[6] to JamCount.
    DWORD dwIncrement[7];
};

class NonVolatileData : public ErrorContainer {
public:
    NonVolatileData();
    ~NonVolatileData();
    NonVolatileData(const NonVolatileData&) = delete;
    NonVolatileData& operator=(const NonVolatileData&) = delete;

    // The register model the memory window is reached through (not owned).
    void SetNVRAMTransport(ASIC_GL848* pASIC) { m_pNVRAMASIC = pASIC; }
    // The pointer is borrowed: it is null while no model is held and dies with this object.
    NVRAM_CLASS* GetNVMClass() const { return m_pNVMClass.get(); }

    // dwCount is in elements, not bytes: five WORDs become a transfer of 10 bytes, and pBuffer
    // must have room for all of them. The element type selects a type name that goes to
    // LocateField with the count, so T is part of the request and not just a cast.
    template <class T>
    BOOL NVRAM_ReadByName(const char* pszFieldName, T* pBuffer, DWORD dwCount, const char* pszSuffix = nullptr) {
        NVRAM_FIELD field;
        if (!LocateField(pszFieldName, pszSuffix, NvramElementTypeName<T>::value, dwCount, FALSE, &field))
            return FALSE;
        return TransferField(field, pBuffer, dwCount * DWORD(sizeof(T)), FALSE);
    }
    template <class T>
    BOOL WriteByName(const char* pszFieldName, const T* pBuffer, DWORD dwCount, const char* pszSuffix = nullptr) {
        NVRAM_FIELD field;
        if (!LocateField(pszFieldName, pszSuffix, NvramElementTypeName<T>::value, dwCount, TRUE, &field))
            return FALSE;
        // TransferField serves both directions through one non-const pointer, hence the cast; the
        // final TRUE marks the buffer as the source.
        return TransferField(field, const_cast<T*>(pBuffer), dwCount * DWORD(sizeof(T)), TRUE);
    }

    BOOL NVRAM_Read_NVMDATA(NVMDATA* pData);
    BOOL NVRAM_Write_NVMDATA(const NVMDATA* pData, BOOL bWriteSerial);
    BOOL NVRAM_Write_PowerSavingTime(WORD wValue);
    BOOL NVRAM_Write_PowerOffTime(WORD wValue);
    BOOL NVRAM_Add_Counters(const NVM_COUNTER_INCREMENTS* pIncrements);
    // An array bound in a parameter is only documentation in C++: the compiler accepts any BYTE
    // pointer, so the caller must provide the 24 bytes itself.
    BOOL NVRAM_Read_SN(BYTE pbySN[24]);

    BOOL NVRAM_Read_EDGE_DATA(const EDGE_DATA* pKey, EDGE_DATA* pData, BYTE* pbyValid);
    BOOL NVRAM_Write_EDGE_DATA(const EDGE_DATA* pData);
    BOOL NVRAM_Write_EDGE_DATA_Enable(BYTE byEnable);
    BOOL NVRAM_Calc_EdgeDataChecksum(DWORD* pdwChecksum);
    BOOL NVRAM_Read_EdgeDataChecksum(DWORD* pdwChecksum);
    BOOL NVRAM_Write_EdgeDataChecksum(DWORD dwChecksum);
    BOOL NVRAM_Read_EdgeDataChecksumValid(BYTE* pbyValid);

    BOOL NVRAM_Read_PRE_GAMMA(const PRE_GAMMA* pKey, PRE_GAMMA* pData, BYTE* pbyValid);
    BOOL NVRAM_Write_PRE_GAMMA(const PRE_GAMMA* pData);
    BOOL NVRAM_Read_PRE_GAMMA_Enable(BYTE* pbyEnable);
    BOOL NVRAM_Write_PRE_GAMMA_Enable(BYTE byEnable);

    BOOL NVRAM_Read_LINE_CHANNEL_DATA(const LINE_CHANNEL_DATA* pKey, LINE_CHANNEL_DATA* pData, BYTE* pbyValid);
    BOOL NVRAM_Write_LINE_CHANNEL_DATA(const LINE_CHANNEL_DATA* pData);
    BOOL NVRAM_Read_LINE_CHANNEL_DATA_Enable(BYTE* pbyEnable);
    BOOL NVRAM_Write_LINE_CHANNEL_DATA_Enable(BYTE byEnable);

    BOOL NVRAM_Read_CALIBRATION_DATA_Valid(BYTE* pbyValid);
    BOOL NVRAM_Write_CALIBRATION_DATA_Valid(BYTE byValid);
    BOOL NVRAM_Read_CALIBRATION_DATA_DoCount(WORD* pwCount);
    BOOL NVRAM_Write_CALIBRATION_DATA_DoCount(WORD wCount);
    // Unlike the three keyed reads above, this one returns no validity byte; validity and the run
    // count have their own calls.
    BOOL NVRAM_Read_CALIBRATION_DATA(const CALIBRATION_DATA* pKey, CALIBRATION_DATA* pData);
    BOOL NVRAM_Write_CALIBRATION_DATA(const CALIBRATION_DATA* pData);

    // The suffix builders are static and depend on the record alone, without device or object
    // state. The caller supplies all 260 characters.
    static void NVRAM_Get_EDGE_DATA_PostFixFieldName(const EDGE_DATA* pData, char szSuffix[260]);
    static void NVRAM_Get_PRE_GAMMA_PostFixFieldName(const PRE_GAMMA* pData, char szSuffix[260]);
    static void NVRAM_Get_LINE_CHANNEL_DATA_PostFixFieldName(const LINE_CHANNEL_DATA* pData, char szSuffix[260]);
    static void NVRAM_Get_CALIBRATION_DATA_PostFixFieldName(const CALIBRATION_DATA* pData, char szSuffix[260]);

    BOOL NVRAM_Test(DWORD* pdwResult);
    BOOL NVRAM_Initialize();
    BOOL NVRAM_Write_VendorBlock(const BYTE pbyBlock[NVM_STRING_BLOCK_SIZE]);
    BOOL NVRAM_Write_ProductBlock(const BYTE pbyBlock[NVM_STRING_BLOCK_SIZE]);
    BOOL NVRAM_Write_SerialBlock(const BYTE pbyBlock[NVM_SERIAL_BLOCK_SIZE]);
    BOOL NVRAM_Write_Signature();
    BOOL NVRAM_Write_Version1(DWORD dwValue);
    BOOL NVRAM_Write_Version2(DWORD dwValue);
    BOOL NVRAM_Read_Config(BYTE* pbyConfig);

private:
    // First half of each access by name: it resolves name, suffix, type and count into a field,
    // and a FALSE here ends the access before a byte is transferred.
    BOOL LocateField(const char* pszFieldName, const char* pszSuffix, const char* pszTypeName, DWORD dwCount,
                     BOOL bWrite, NVRAM_FIELD* pField);
    BOOL TransferField(const NVRAM_FIELD& field, void* pBuffer, DWORD dwBytes, BOOL bWrite);
    BOOL ReadRaw(void* pBuffer, DWORD dwAddress, DWORD dwCount);
    BOOL WriteRaw(const void* pBuffer, DWORD dwAddress, DWORD dwCount);
    BOOL UpdateEdgeChecksum();

    // Borrowed, so the register model must outlive each access made through this object.
    ASIC_GL848* m_pNVRAMASIC;
    std::unique_ptr<NVRAM_CLASS> m_pNVMClass;
};
