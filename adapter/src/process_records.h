// The scanner records every device object of the process shares: the last
// ability record and non-volatile data read, and whether the configuration
// is known at all. Several threads of the HAL server reach them at once, so
// every access copies under one lock.
#pragma once
#include "PX4820.h"

#include <platform/windows.h>

#include <cstdint>

// Offsets into the 128-byte non-volatile data record.
namespace nvm {
inline constexpr size_t PadScanCount = 0, ADFSingleModeScanCount = 4, ADFDuplexModeScanCount = 8,
                        FletbedScanCount = 12, BornMonth = 28, BornDay = 30, BornYear = 32, FirstScanMonth = 34,
                        FirstScanDay = 36, FirstScanYear = 38, SN = 46, SNLength = 24, PowerSavingTime = 70,
                        RollerCount = 73, MultifeedCount = 77, JamCount = 81, PowerOffTime = 122;
uint16_t Word(const BYTE* record, size_t offset);
int32_t Long(const BYTE* record, size_t offset);
void SetWord(BYTE* record, size_t offset, uint16_t value);
void SetLong(BYTE* record, size_t offset, int32_t value);
}  // namespace nvm

struct NvmRecord {
    BYTE bytes[128];
};

class ProcessRecords {
public:
    static ProcessRecords& Instance();
    // Ends the records at the library's unload.
    static void Shutdown();

    bool ConfigurationKnown();
    // Both records at once, as a configuration read leaves them.
    void Store(const SCANNERABILITYEX& ability, const NvmRecord& nvm);
    void StoreNvm(const NvmRecord& nvm);
    SCANNERABILITYEX Ability();
    NvmRecord Nvm();

private:
    ProcessRecords();
    ~ProcessRecords();
    CRITICAL_SECTION m_lock;
    bool m_known = false;
    SCANNERABILITYEX m_ability{};
    NvmRecord m_nvm{};
};
