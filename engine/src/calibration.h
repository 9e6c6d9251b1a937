// Calibration records: the key of one scan configuration, the exposure and
// front-end values calibration finds for it, the averaged dark and white
// lines its shading is built from, and the list of records per device.
#pragma once
#include "error.h"
#include "scan_parameter.h"

#include <platform/windows.h>

struct CalibrationParameter {
    DWORD dwHW_XRes;        // 300 or 600
    DWORD dwScanMethod;     // 1 simplex down, 2 simplex up, 3 duplex
    DWORD dwScanMode;       // 0 gray, 1 colour
    DWORD dwCISLineSelect;  // gray channel; 0 in colour
};

struct CALIBRATION_RESULT {
    DWORD dwLed[3];
    WORD wGain[3];
    WORD wOffset[3];
};

// Averaged reference lines, one per side (side 0 then side 1), in the
// samples of the read they came from (16-bit for calibration reads).
struct SHADING_DATA {
    DWORD dwSides;
    DWORD dwChannels;
    DWORD dwDarkLineBytes;   // one side's dark line
    DWORD dwWhiteLineBytes;  // one side's white line
    BYTE* pDarkLines;
    BYTE* pWhiteLines;
};

struct CALIBRATION_RECORD {
    CalibrationParameter Key;
    CALIBRATION_RESULT Result;
    SHADING_DATA Shading;
    CALIBRATION_RECORD* pNext;
};

struct CALIBRATION_LIMITS {
    DWORD dwMinLed;
    DWORD dwMaxLed;
    WORD wDarkTarget;
    WORD wWhiteTarget;
};

#define CALIBRATION_KEYS_300 3
#define CALIBRATION_KEYS_ALL 24

// Owns a temporary buffer for the length of a scope, released the way it
// was allocated: kind 0 a single object, kind 1 an array.
class BufferHolder {
public:
    BufferHolder() = default;
    BufferHolder(DWORD dwKind, BYTE* p) : m_dwKind(dwKind), m_p(p) {}
    ~BufferHolder() { Release(); }
    BufferHolder(const BufferHolder&) = delete;
    BufferHolder& operator=(const BufferHolder&) = delete;
    void Set(DWORD dwKind, BYTE* p) {
        Release();
        m_dwKind = dwKind;
        m_p = p;
    }
    BYTE* Get() const { return m_p; }
    void Release() {
        if (m_dwKind == 1) delete[] m_p;
        else delete m_p;
        m_p = nullptr;
        m_dwKind = 0;
    }

private:
    DWORD m_dwKind = 0;
    BYTE* m_p = nullptr;
};

// Frees the two line buffers of a shading record and clears it.
void FreeShadingData(SHADING_DATA* pData);

class CalibrationDataFile : public ErrorContainer {
public:
    CalibrationDataFile() = default;
    ~CalibrationDataFile();
    CalibrationDataFile(const CalibrationDataFile&) = delete;
    CalibrationDataFile& operator=(const CalibrationDataFile&) = delete;

    BOOL SearchCalibrationData(const VU50_SCANPARAMETER* pParameter, BOOL* pbFound);
    BOOL SearchCalibrationData(const CalibrationParameter* pKey, BOOL* pbFound);
    // Appends a copy, shading lines included.
    BOOL AppendCalibrationData(const CALIBRATION_RECORD* pRecord);
    BOOL ExtendCalibrationData();

    DWORD GetLed(DWORD i) const;
    WORD GetGain(DWORD i) const;
    WORD GetOffset(DWORD i) const;
    CALIBRATION_RECORD* GetCurrentRecord() const { return m_pCurrent; }
    DWORD GetShadingSideCount() const;
    DWORD GetShadingChannelCount() const;
    const BYTE* GetDarkLines() const;
    const BYTE* GetWhiteLines() const;
    // Takes the given lines over into the current record (copied), and frees
    // the given ones.
    BOOL ReplaceShadingData(SHADING_DATA* pData);
    DWORD GetRecordCount() const;
    CALIBRATION_RECORD* GetFirstRecord() const { return m_pFirst; }

    static void GetCalibrationKeys300(CalibrationParameter pKeys[CALIBRATION_KEYS_300]);
    static void GetAllCalibrationKeys(CalibrationParameter pKeys[CALIBRATION_KEYS_ALL]);
    static void BuildCalibrationScanParameter(const CalibrationParameter* pKey, VU50_SCANPARAMETER* pParameter);

private:
    static BOOL Matches(const CALIBRATION_RECORD& record, const CalibrationParameter& key);
    CALIBRATION_RECORD* m_pFirst = nullptr;
    CALIBRATION_RECORD* m_pCurrent = nullptr;
};
