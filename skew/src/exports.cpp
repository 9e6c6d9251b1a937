// The library's four exports, its process-wide handle map and its entry
// point. One critical section covers every export for its whole run, so
// detectors are never worked on by two threads at once.
#include "SkewFix.h"
#include "skew_detector.h"

#include <platform/modules.h>
#include <platform/synch.h>

#include <atomic>
#include <map>
#include <new>

namespace {

using skew::SkewDetector;
using DetectorMap = std::map<SKEW_HANDLE, SkewDetector*>;

// All three are plain data, ready before any constructor runs; the map is
// made at process attach so its life is exactly the library's.
CRITICAL_SECTION g_lock;
DetectorMap* g_detectors = nullptr;
// Calls that arrive before attach or after detach (another module's teardown
// at process end) are refused instead of touching a deleted lock.
std::atomic<bool> g_ready{false};

class Guard {
public:
    Guard() noexcept { EnterCriticalSection(&g_lock); }
    ~Guard() { LeaveCriticalSection(&g_lock); }
    Guard(const Guard&) = delete;
    Guard& operator=(const Guard&) = delete;
};

SkewDetector* Find(SKEW_HANDLE handle) noexcept {
    auto it = g_detectors->find(handle);
    return it == g_detectors->end() ? nullptr : it->second;
}

void DestroyDetector(SkewDetector* detector) noexcept {
    detector->Release();
    delete detector;
}

BOOL ProcessAttach() noexcept {
    g_detectors = new (std::nothrow) DetectorMap;
    if (!g_detectors) return FALSE;
    InitializeCriticalSection(&g_lock);
    g_ready = true;
    return TRUE;
}

// Detectors the caller never released are freed, so a library loaded again
// starts empty and an unload leaks nothing.
void ProcessDetach() noexcept {
    if (!g_ready) return;
    {
        Guard guard;
        g_ready = false;
        for (auto& [handle, detector] : *g_detectors) DestroyDetector(detector);
        delete g_detectors;
        g_detectors = nullptr;
    }
    DeleteCriticalSection(&g_lock);
}

}  // namespace

BOOL WINAPI DllMain(HINSTANCE, DWORD reason, LPVOID) {
    switch (reason) {
    case DLL_PROCESS_ATTACH: return ProcessAttach();
    case DLL_PROCESS_DETACH: ProcessDetach(); break;
    default: break;
    }
    return TRUE;
}
PLATFORM_DLL_ENTRY(DllMain)

extern "C" {

SKEWFIX_API int Initialize(SKEW_DETECT_PARAMS* pParams) {
    if (!pParams || !g_ready) return TFSKEW_INVALID_PARAMETER;
    pParams->hDetector = 0;
    SkewDetector* detector = new (std::nothrow) SkewDetector;
    if (!detector) return TFSKEW_OUT_OF_MEMORY;
    const SKEW_HANDLE handle = reinterpret_cast<SKEW_HANDLE>(detector);
    pParams->hDetector = handle;

    Guard guard;
    try {
        g_detectors->emplace(handle, detector);
    } catch (...) {
        delete detector;
        pParams->hDetector = 0;
        return TFSKEW_OUT_OF_MEMORY;
    }
    // A failed set-up keeps its map entry: the caller holds the handle and
    // releases it with UnInitialize like any other.
    return detector->Setup(pParams);
}

SKEWFIX_API int Start(SKEW_HANDLE hDetector) {
    if (!g_ready) return TFSKEW_INVALID_PARAMETER;
    Guard guard;
    SkewDetector* detector = Find(hDetector);
    return detector ? detector->Reset() : TFSKEW_INVALID_PARAMETER;
}

SKEWFIX_API int ProcessScanBuffer(SKEW_HANDLE hDetector, const BYTE* pData, DWORD dwBytes) {
    if (!g_ready) return TFSKEW_INVALID_PARAMETER;
    Guard guard;
    SkewDetector* detector = Find(hDetector);
    return detector ? detector->Process(pData, dwBytes) : TFSKEW_INVALID_PARAMETER;
}

SKEWFIX_API int UnInitialize(SKEW_HANDLE hDetector) {
    if (!g_ready) return TFSKEW_INVALID_PARAMETER;
    Guard guard;
    SkewDetector* detector = Find(hDetector);
    if (!detector) return TFSKEW_INVALID_PARAMETER;
    DestroyDetector(detector);
    g_detectors->erase(hDetector);
    return TFSKEW_NO_ERROR;
}

}  // extern "C"
