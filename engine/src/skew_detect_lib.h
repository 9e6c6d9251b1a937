// Binding of the feed-skew detector library, loaded at run time from the
// engine driver's own folder; without it the engine runs without real-time
// skew detection.
#pragma once
#include "error.h"

#include <SkewFix.h>
#include <platform/windows.h>

#define SKEW_LIBRARY_FILE_NAME "SkewFix.dll"

class SkewDetectLib {
public:
    SkewDetectLib() = default;
    ~SkewDetectLib() { Unload(); }
    SkewDetectLib(const SkewDetectLib&) = delete;
    SkewDetectLib& operator=(const SkewDetectLib&) = delete;

    // TRUE only when the library loaded and all four entry points were
    // found; otherwise nothing stays bound or loaded.
    BOOL Load(const char* pszPath);
    void Unload();
    BOOL IsBound() const { return m_hModule != nullptr; }

    int CallInitialize(SKEW_DETECT_PARAMS* pParams);
    int CallStart(SKEW_HANDLE hDetector);
    int CallProcessScanBuffer(SKEW_HANDLE hDetector, const BYTE* pData, DWORD dwBytes);
    void CallUnInitialize(SKEW_HANDLE hDetector);

private:
    HMODULE m_hModule = nullptr;
    PFN_SKEW_INITIALIZE m_pfnInitialize = nullptr;
    PFN_SKEW_START m_pfnStart = nullptr;
    PFN_SKEW_PROCESSSCANBUFFER m_pfnProcessScanBuffer = nullptr;
    PFN_SKEW_UNINITIALIZE m_pfnUnInitialize = nullptr;
};
