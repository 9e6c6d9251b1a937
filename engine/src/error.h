// The engine's error record and the container base every failing class of
// the driver derives from, with the table of code pairs the driver raises.
#pragma once
#include <platform/windows.h>

#define ERROR_DESCRIPTION_MAXLENGTH 512

// A flat record without pointers, so plain assignment copies it whole. The calibration uses that
// to keep an error across a clean-up step.
struct Error {
    BYTE byShortErrorCode;
    DWORD dwLongErrorCode;
    DWORD dwInternalErrorCode;
    char pszErrorDescription[ERROR_DESCRIPTION_MAXLENGTH];
};

// The (short, long) pairs that leave the driver; a caller sees only these.
namespace ErrPair {
// Keeps the two outward codes together, so that a call site cannot combine a short code with the
// wrong long one.
struct Pair {
    BYTE byShort;
    DWORD dwLong;
};
inline constexpr Pair kInvalidParameter{151, 2005};
inline constexpr Pair kNoMemory{152, 2006};
inline constexpr Pair kDeviceBusy{150, 2000};
inline constexpr Pair kNoDevice{155, 2019};
inline constexpr Pair kSystemCall{250, 2023};
inline constexpr Pair kNoAcknowledge{174, 2011};
inline constexpr Pair kPaperJam{103, 2013};
inline constexpr Pair kCoverOpen{104, 2014};
inline constexpr Pair kNoPaper{105, 2015};
inline constexpr Pair kShadingCheck{7, 2020};
inline constexpr Pair kMemoryTest{4, 2024};
inline constexpr Pair kControllerMemory{192, 3004};
inline constexpr Pair kSkewed{253, 2033};
// This pair and the next two share the long code 2999; only the short code tells them apart.
inline constexpr Pair kInternal{123, 2999};
inline constexpr Pair kNotImplemented{168, 2999};
inline constexpr Pair kLockState{251, 2999};
inline constexpr Pair kMultiFeedContinue{187, 3101};
}  // namespace ErrPair

// Internal codes: which check failed. Diagnostic only, except
// kIntMultiFeedContinue, which the export layer reads.
enum : DWORD {
    // The value 1 is used twice, here and for kIntBufferFull, so an internal code of 1 has to be
    // read together with the pair it was raised with.
    kIntSystemCall = 1,
    kIntBufferFull = 1,
    kIntBatchRead = 2,
    kIntTransfer = 3,
    kIntNoDevice = 4,
    kIntNoAcknowledge = 6,
    kIntNoMemory = 7,
    kIntTableDamaged = 8,
    kIntParameter = 9,
    kIntValueTooWide = 10,
    kIntIndexRange = 11,
    kIntRegToPhy = 12,
    kIntPhyToReg = 13,
    kIntFieldNotFound = 14,
    kIntFieldType = 15,
    kIntFieldCount = 16,
    kIntMotorTable = 26,
    kIntCoverOpen = 27,
    kIntMotorStopTimeout = 28,
    kIntMultiFeed = 30,
    kIntPaperJam = 31,
    kIntEndCount = 32,
    kIntNoPaperJam = 35,
    kIntThermoSensor = 36,
    kIntNoPaperSensor = 37,
    kIntCalibrationInvalid = 39,
    kIntReadBeyondPage = 40,
    kIntMultiFeedContinue = 41,
    kIntMemoryTest = 42,
    kIntNvmData = 51,
    kIntCalibrationNotFound = 54,
    kIntShadingCheck = 55,
    kIntConfigurationValue = 56,
    kIntDeviceRelease = 57,
    kIntSharedMemoryExists = 58,
    kIntSuspended = 59,
    kIntSemaphoreExists = 60,
    kIntNotImplemented = 61,
    kIntLockState = 62,
    kIntSkew = 63,
    kIntDataTimeout = 64,
};

// A base for classes that report failure by return value: the method records the reason here and
// returns FALSE, and an owner passes the reason upwards with CopyErrorFrom.
class ErrorContainer {
public:
    ErrorContainer();
    ~ErrorContainer() {}

    void SetError(BYTE byShortErrorCode, DWORD dwLongErrorCode, DWORD dwInternalErrorCode,
                  const char* pszErrorDescription);
    // Forwards to the four-argument form, so truncation and logging stay in one place.
    void SetError(ErrPair::Pair pair, DWORD dwInternalErrorCode, const char* pszErrorDescription) {
        SetError(pair.byShort, pair.dwLong, dwInternalErrorCode, pszErrorDescription);
    }
    void GetError(BYTE* pbyShortErrorCode, DWORD* pdwLongErrorCode, DWORD* pdwInternalErrorCode,
                  char* pszErrorDescription) const;
    void CopyErrorFrom(const ErrorContainer& source);
    // Dereferences at once, so the pointer must not be null.
    void CopyErrorFrom(const ErrorContainer* source) { CopyErrorFrom(*source); }

    // Refers to the live record, so the next SetError changes what the caller sees.
    const Error& GetErrorRecord() const { return m_Error; }

protected:
    // Open to derived classes so that they can save and restore the whole record around a call
    // that may overwrite it.
    Error m_Error;
};
