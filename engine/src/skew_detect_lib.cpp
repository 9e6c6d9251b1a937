// Skew library binding: the four entry points bound by name, or none.
#include "skew_detect_lib.h"

// Binds a detector DLL at run time and forwards calls to it through four function pointers.
// Loading first drops the earlier library, so a failed load also ends the previous binding. Each
// forwarding method tests its own pointer and, with nothing bound, returns 0 or does nothing, so
// callers have to check the result of loading to tell that 0 from the library's own answer.
BOOL SkewDetectLib::Load(const char* pszPath) {
    Unload();
    if (!pszPath || !*pszPath) return FALSE;
    HMODULE h = LoadLibraryA(pszPath);
    if (!h) return FALSE;
    m_pfnInitialize = reinterpret_cast<PFN_SKEW_INITIALIZE>(GetProcAddress(h, "Initialize"));
    m_pfnStart = reinterpret_cast<PFN_SKEW_START>(GetProcAddress(h, "Start"));
    m_pfnProcessScanBuffer = reinterpret_cast<PFN_SKEW_PROCESSSCANBUFFER>(GetProcAddress(h, "ProcessScanBuffer"));
    m_pfnUnInitialize = reinterpret_cast<PFN_SKEW_UNINITIALIZE>(GetProcAddress(h, "UnInitialize"));
    if (!m_pfnInitialize || !m_pfnStart || !m_pfnProcessScanBuffer || !m_pfnUnInitialize) {
        m_pfnInitialize = nullptr;
        m_pfnStart = nullptr;
        m_pfnProcessScanBuffer = nullptr;
        m_pfnUnInitialize = nullptr;
        FreeLibrary(h);
        return FALSE;
    }
    // Set only after all four lookups succeed, so IsBound() also vouches for the pointers.
    m_hModule = h;
    return TRUE;
}

void SkewDetectLib::Unload() {
    if (m_hModule) FreeLibrary(m_hModule);
    m_hModule = nullptr;
    // The addresses lie inside the freed module and must not outlive it.
    m_pfnInitialize = nullptr;
    m_pfnStart = nullptr;
    m_pfnProcessScanBuffer = nullptr;
    m_pfnUnInitialize = nullptr;
}

int SkewDetectLib::CallInitialize(SKEW_DETECT_PARAMS* pParams) {
    return m_pfnInitialize ? m_pfnInitialize(pParams) : 0;
}

int SkewDetectLib::CallStart(SKEW_HANDLE hDetector) { return m_pfnStart ? m_pfnStart(hDetector) : 0; }

int SkewDetectLib::CallProcessScanBuffer(SKEW_HANDLE hDetector, const BYTE* pData, DWORD dwBytes) {
    return m_pfnProcessScanBuffer ? m_pfnProcessScanBuffer(hDetector, pData, dwBytes) : 0;
}

void SkewDetectLib::CallUnInitialize(SKEW_HANDLE hDetector) {
    if (m_pfnUnInitialize) m_pfnUnInitialize(hDetector);
}
