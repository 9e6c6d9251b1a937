// Calibration records: the list of per-configuration results, its searches,
// the extension to every configuration and the shading line hand-over.
#include "calibration.h"

#include "debuglog.h"

#include <cstring>
#include <new>

namespace {
// Returns null both for nothing to copy (null source or zero bytes) and for a failed allocation,
// so callers must look at the source fields to tell the two apart. The copy comes from new[] and
// is freed by FreeShadingData.
BYTE* CopyLines(const BYTE* p, size_t bytes) {
    if (!p || !bytes) return nullptr;
    BYTE* copy = new (std::nothrow) BYTE[bytes];
    if (copy) memcpy(copy, p, bytes);
    return copy;
}
}  // namespace

// Both line buffers must come from new[]. Clearing the whole struct leaves null pointers and zero
// sizes, so a second call on the same struct does nothing.
void FreeShadingData(SHADING_DATA* pData) {
    if (!pData) return;
    delete[] pData->pDarkLines;
    delete[] pData->pWhiteLines;
    memset(pData, 0, sizeof(*pData));
}

CalibrationDataFile::~CalibrationDataFile() {
    while (m_pFirst) {
        // The link is read before the record holding it is deleted.
        CALIBRATION_RECORD* next = m_pFirst->pNext;
        FreeShadingData(&m_pFirst->Shading);
        delete m_pFirst;
        m_pFirst = next;
    }
    m_pCurrent = nullptr;
}

// In colour the channel selection is ignored, since one colour record holds the values of all
// three channels. In gray each channel has its own record: 300/1/gray/0 does not match
// 300/1/gray/1.
BOOL CalibrationDataFile::Matches(const CALIBRATION_RECORD& record, const CalibrationParameter& key) {
    const CalibrationParameter& k = record.Key;
    return k.dwHW_XRes == key.dwHW_XRes && k.dwScanMethod == key.dwScanMethod && k.dwScanMode == key.dwScanMode &&
           (k.dwScanMode == kColor || k.dwCISLineSelect == key.dwCISLineSelect);
}

// A hit makes the record current, and the getters and ReplaceShadingData then work on it. A miss
// leaves the earlier current record in place, so callers must go by pbFound; the return value is
// TRUE either way.
BOOL CalibrationDataFile::SearchCalibrationData(const CalibrationParameter* pKey, BOOL* pbFound) {
    BOOL found = FALSE;
    if (pKey)
        for (CALIBRATION_RECORD* r = m_pFirst; r; r = r->pNext)
            if (Matches(*r, *pKey)) {
                // The walk goes on after a match, so of several records with the same key the one
                // appended last becomes current.
                m_pCurrent = r;
                found = TRUE;
            }
    if (pbFound) *pbFound = found;
    return TRUE;
}

// Reduces the scan parameters to the four key fields and searches by those. A null parameter
// counts as not found, not as an error.
BOOL CalibrationDataFile::SearchCalibrationData(const VU50_SCANPARAMETER* pParameter, BOOL* pbFound) {
    if (!pParameter) {
        if (pbFound) *pbFound = FALSE;
        return TRUE;
    }
    CalibrationParameter key{pParameter->dwHW_XRes, pParameter->dwScanMethod, pParameter->dwScanMode,
                             pParameter->dwCISLineSelect};
    return SearchCalibrationData(&key, pbFound);
}

// The caller keeps its record and lines; the list owns a deep copy. The current record does not
// change, so a search is needed to select the new one.
BOOL CalibrationDataFile::AppendCalibrationData(const CALIBRATION_RECORD* pRecord) {
    if (!pRecord) {
        SetError(ErrPair::kInvalidParameter, 9, "at CalibrationDataFile::AppendCalibrationData(),if(pRecord==NULL)");
        return FALSE;
    }
    CALIBRATION_RECORD* copy = new (std::nothrow) CALIBRATION_RECORD(*pRecord);
    if (!copy) {
        SetError(ErrPair::kNoMemory, 7, "pCalibrationRecord");
        return FALSE;
    }
    // The struct copy also took over the source's link and line pointers. The link is cut here and
    // the pointers are replaced just below, before any path can free them.
    copy->pNext = nullptr;
    const SHADING_DATA& s = pRecord->Shading;
    // Lines of all sides lie in one block: 100 bytes per side and 2 sides copy 200 bytes.
    copy->Shading.pDarkLines = CopyLines(s.pDarkLines, size_t(s.dwDarkLineBytes) * s.dwSides);
    copy->Shading.pWhiteLines = CopyLines(s.pWhiteLines, size_t(s.dwWhiteLineBytes) * s.dwSides);
    // A null copy is a failure only where the source had lines to copy; a record without shading
    // is accepted.
    if ((s.pDarkLines && s.dwDarkLineBytes && s.dwSides && !copy->Shading.pDarkLines) ||
        (s.pWhiteLines && s.dwWhiteLineBytes && s.dwSides && !copy->Shading.pWhiteLines)) {
        FreeShadingData(&copy->Shading);
        delete copy;
        SetError(ErrPair::kNoMemory, 7, "pCalibrationRecord");
        return FALSE;
    }
    // Walking the address of each link lets an empty list and a filled one be extended by the same
    // assignment.
    CALIBRATION_RECORD** tail = &m_pFirst;
    while (*tail) tail = &(*tail)->pNext;
    *tail = copy;
    return TRUE;
}

// Fills in the configurations that have no record, deriving each from the 300 dpi colour record of
// the same scan method. Existing records are left alone, and a method without that base is logged
// and skipped while the result stays TRUE.
BOOL CalibrationDataFile::ExtendCalibrationData() {
    CalibrationParameter keys[CALIBRATION_KEYS_ALL];
    GetAllCalibrationKeys(keys);
    for (const CalibrationParameter& key : keys) {
        BOOL found = FALSE;
        // The search moves the current record on a hit, so the caller's selection is put back
        // afterwards.
        CALIBRATION_RECORD* saved = m_pCurrent;
        SearchCalibrationData(&key, &found);
        m_pCurrent = saved;
        if (found) continue;
        const CALIBRATION_RECORD* base = nullptr;
        for (CALIBRATION_RECORD* r = m_pFirst; r; r = r->pNext)
            if (r->Key.dwHW_XRes == 300 && r->Key.dwScanMethod == key.dwScanMethod && r->Key.dwScanMode == kColor)
                base = r;
        if (!base) {
            DebugClass::LogToFile("[WARNING]at CalibrationDataFile::ExtendCalibrationData(),SearchCalibrationData(),if(!bFound)\n");
            continue;
        }
        CALIBRATION_RECORD record;
        // The shading stays zero: derived records carry exposure, gain and offset but no reference
        // lines.
        memset(&record, 0, sizeof(record));
        record.Key = key;
        // Exposure doubles at 600 dpi. A base value of 100 gives 200 at 600 and stays 100 at 300.
        const DWORD k = key.dwHW_XRes == 600 ? 2 : 1;
        for (int i = 0; i < 3; ++i) {
            record.Result.wGain[i] = base->Result.wGain[i];
            record.Result.wOffset[i] = base->Result.wOffset[i];
        }
        if (key.dwScanMode == kColor) {
            for (int i = 0; i < 3; ++i) record.Result.dwLed[i] = k * base->Result.dwLed[i];
        } else {
            // A gray record keeps its single exposure in entry 0, whichever channel it reads. For
            // channel 1 at 600 dpi and base values 100, 120, 90, entry 0 becomes 240 and the other
            // two stay 0.
            record.Result.dwLed[0] = k * base->Result.dwLed[key.dwCISLineSelect % 3];
        }
        if (!AppendCalibrationData(&record)) return FALSE;
    }
    return TRUE;
}

// The getters read the record the last successful search selected, and give 0 or null when there
// is none or the index is above 2.
DWORD CalibrationDataFile::GetLed(DWORD i) const { return m_pCurrent && i < 3 ? m_pCurrent->Result.dwLed[i] : 0; }
WORD CalibrationDataFile::GetGain(DWORD i) const { return m_pCurrent && i < 3 ? m_pCurrent->Result.wGain[i] : 0; }
WORD CalibrationDataFile::GetOffset(DWORD i) const { return m_pCurrent && i < 3 ? m_pCurrent->Result.wOffset[i] : 0; }
DWORD CalibrationDataFile::GetShadingSideCount() const { return m_pCurrent ? m_pCurrent->Shading.dwSides : 0; }
DWORD CalibrationDataFile::GetShadingChannelCount() const { return m_pCurrent ? m_pCurrent->Shading.dwChannels : 0; }
// The pointer still belongs to the record; ReplaceShadingData on that record frees the lines
// behind it.
const BYTE* CalibrationDataFile::GetDarkLines() const { return m_pCurrent ? m_pCurrent->Shading.pDarkLines : nullptr; }
const BYTE* CalibrationDataFile::GetWhiteLines() const { return m_pCurrent ? m_pCurrent->Shading.pWhiteLines : nullptr; }

DWORD CalibrationDataFile::GetRecordCount() const {
    DWORD n = 0;
    for (CALIBRATION_RECORD* r = m_pFirst; r; r = r->pNext) ++n;
    return n;
}

// Needs a current record. Once the parameter check has passed, the given lines are freed and
// cleared whether or not the copy succeeds; when the check fails they stay with the caller.
BOOL CalibrationDataFile::ReplaceShadingData(SHADING_DATA* pData) {
    if (!pData || !m_pCurrent) {
        SetError(ErrPair::kInvalidParameter, 9, "at CalibrationDataFile::ReplaceShadingData(),if(m_pCurrent==NULL)");
        return FALSE;
    }
    SHADING_DATA copy = *pData;
    copy.pDarkLines = CopyLines(pData->pDarkLines, size_t(pData->dwDarkLineBytes) * pData->dwSides);
    copy.pWhiteLines = CopyLines(pData->pWhiteLines, size_t(pData->dwWhiteLineBytes) * pData->dwSides);
    FreeShadingData(pData);
    // Unlike in AppendCalibrationData, a null source line with a nonzero size and side count also
    // ends here. The current record still has its old lines at this point.
    if ((!copy.pDarkLines && copy.dwDarkLineBytes && copy.dwSides) ||
        (!copy.pWhiteLines && copy.dwWhiteLineBytes && copy.dwSides)) {
        FreeShadingData(&copy);
        SetError(ErrPair::kNoMemory, 7, "ShadingData");
        return FALSE;
    }
    FreeShadingData(&m_pCurrent->Shading);
    m_pCurrent->Shading = copy;
    return TRUE;
}

// One colour key per scan method; records for these are the bases ExtendCalibrationData looks for.
void CalibrationDataFile::GetCalibrationKeys300(CalibrationParameter pKeys[CALIBRATION_KEYS_300]) {
    for (DWORD m = 1; m <= 3; ++m) pKeys[m - 1] = {300, m, kColor, 0};
}

// Two resolutions, three methods and four modes (colour and three gray channels) make the 24
// entries the array must hold.
void CalibrationDataFile::GetAllCalibrationKeys(CalibrationParameter pKeys[CALIBRATION_KEYS_ALL]) {
    DWORD n = 0;
    for (DWORD r : {300u, 600u})
        for (DWORD m = 1; m <= 3; ++m) {
            pKeys[n++] = {r, m, kColor, 0};
            for (DWORD c = 0; c < 3; ++c) pKeys[n++] = {r, m, kGray, c};
        }
}

// Every field not set below is zero. Samples are 16 bits wide, and the vertical resolution follows
// the horizontal one, as the key holds just one.
void CalibrationDataFile::BuildCalibrationScanParameter(const CalibrationParameter* pKey,
                                                        VU50_SCANPARAMETER* pParameter) {
    if (!pKey || !pParameter) return;
    memset(pParameter, 0, sizeof(*pParameter));
    pParameter->dwInputSource = kFrontFeed;
    pParameter->dwScanMethod = pKey->dwScanMethod;
    pParameter->dwScanMode = pKey->dwScanMode;
    pParameter->dwCISLineSelect = pKey->dwCISLineSelect;
    pParameter->dwBitsPerSample = 16;
    pParameter->dwHW_XRes = pKey->dwHW_XRes;
    pParameter->dwHW_YRes = pKey->dwHW_XRes;
    pParameter->dwPort5Value = 1;
    pParameter->dwPowerType = kBusPower;
    pParameter->bMotorOffRead = 1;
    pParameter->dwReserved1 = 1;
    pParameter->dwReserved2 = 1800;
}
