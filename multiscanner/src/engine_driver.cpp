/*
 * Binds three exports of the scanner-engine DLL at run time and forwards calls to them. Load sets
 * the module handle only after all three pointers are found, so a set handle means a complete
 * binding. Create, Delete and LastLongError test their own pointer and give a fixed answer when
 * nothing is bound.
 */
#include "engine_driver.h"

#include "device_names.h"
#include "service_log.h"

#include <cstddef>
#include <cstring>

namespace multiscanner {
namespace {

constexpr DWORD kNoDriverCode = 2999;

// The path lands in the identity field of the engine's shared name table,
// whose layout the 32-bit and 64-bit builds share.
static_assert(kEnginePathField == sizeof(DEVICE_IDENTITY{}.szDevicePath));
// 268 bytes less the 8 before the path leave the 260 of kEnginePathField.
static_assert(sizeof(DEVICE_IDENTITY) == 268 && offsetof(DEVICE_IDENTITY, szDevicePath) == 8);
// CreateMekDevice's flag and length are 32-bit in both builds.
static_assert(sizeof(int) == 4 && sizeof(DWORD) == 4);

// Puts the current folder back when the load is over, however it ended.
class CurrentFolderSwitch {
public:
    explicit CurrentFolderSwitch(const wchar_t* folder) {
        const DWORD n = GetCurrentDirectoryW(DWORD(std::size(m_Saved)), m_Saved);
        // The call returns 0 on failure and the needed size when the buffer is too small; in both
        // cases there is no folder to go back to.
        m_bSaved = n > 0 && n < std::size(m_Saved);
        SetCurrentDirectoryW(folder);
    }
    ~CurrentFolderSwitch() {
        if (m_bSaved) SetCurrentDirectoryW(m_Saved);
    }

private:
    wchar_t m_Saved[MAX_PATH * 4] = {};
    bool m_bSaved = false;
};

template <class F>
F Bind(HMODULE module, const char* name) {
    return reinterpret_cast<F>(GetProcAddress(module, name));
}

}  // namespace

BOOL EngineDriver::Load() {
    // A second Load takes no further reference, so one Unload is enough.
    if (m_hModule) return TRUE;
    wchar_t folder[MAX_PATH] = {};
    const UINT n = GetSystemDirectoryW(folder, MAX_PATH);
    // A result of MAX_PATH or more is the size needed, and the buffer then holds no usable path.
    if (n == 0 || n >= MAX_PATH) {
        MSLog("LoadEngineDriver FAILED: no system folder Err:%08X\n", unsigned(GetLastError()));
        return FALSE;
    }
    const std::wstring path = std::wstring(folder, n) + m_EngineFile;
    HMODULE module = nullptr;
    {
        // The current folder belongs to the whole process, so the block ends the switch as soon as
        // the load returns.
        CurrentFolderSwitch in_system_folder(folder);
        module = LoadLibraryW(path.c_str());
    }
    if (!module) {
        MSLog("LoadEngineDriver FAILED: %s Err:%08X\n", AnsiText(path).c_str(), unsigned(GetLastError()));
        return FALSE;
    }
    m_pCreateMekDevice = Bind<PFN_CreateMekDevice>(module, "CreateMekDevice");
    m_pDeleteMekDevice = Bind<PFN_DeleteMekDevice>(module, "DeleteMekDevice");
    m_pExtGetScannerStatusEx = Bind<PFN_ExtGetScannerStatusEx>(module, "ExtGetScannerStatusEx");
    if (!m_pCreateMekDevice || !m_pDeleteMekDevice || !m_pExtGetScannerStatusEx) {
        MSLog("LoadEngineDriver FAILED: %s lacks%s%s%s\n", AnsiText(path).c_str(),
              m_pCreateMekDevice ? "" : " CreateMekDevice", m_pDeleteMekDevice ? "" : " DeleteMekDevice",
              m_pExtGetScannerStatusEx ? "" : " ExtGetScannerStatusEx");
        // Cleared along with the library, so that no pointer into unmapped code remains.
        m_pCreateMekDevice = nullptr;
        m_pDeleteMekDevice = nullptr;
        m_pExtGetScannerStatusEx = nullptr;
        FreeLibrary(module);
        return FALSE;
    }
    m_hModule = module;
    return TRUE;
}

void EngineDriver::KeepLoadedUntilExit() {
    // Forgetting the handle without FreeLibrary keeps the library's reference, and the Unload in
    // the destructor then finds nothing to free.
    m_hModule = nullptr;
    m_pCreateMekDevice = nullptr;
    m_pDeleteMekDevice = nullptr;
    m_pExtGetScannerStatusEx = nullptr;
}

void EngineDriver::Unload() {
    if (!m_hModule) return;
    FreeLibrary(m_hModule);
    m_hModule = nullptr;
    m_pCreateMekDevice = nullptr;
    m_pDeleteMekDevice = nullptr;
    m_pExtGetScannerStatusEx = nullptr;
}

HMEKDEVICE EngineDriver::Create(const std::string& path) const {
    if (!m_pCreateMekDevice) return nullptr;
    // The engine copies exactly length + 1 bytes into its field.
    char buffer[kEnginePathField] = {};
    // Leaves room for the terminating zero, so 259 characters is the longest path.
    if (path.size() >= sizeof buffer) return nullptr;
    memcpy(buffer, path.data(), path.size());
    // The length handed over counts the zero: a path of 20 characters is passed as 21.
    return m_pCreateMekDevice(0, DWORD(path.size() + 1), buffer);
}

BOOL EngineDriver::Delete(HMEKDEVICE device) const {
    return m_pDeleteMekDevice ? m_pDeleteMekDevice(device) : FALSE;
}

DWORD EngineDriver::LastLongError(BOOL* pResult) const {
    // Set beforehand, so it is also the answer when nothing is bound.
    DWORD code = kNoDriverCode;
    const BOOL ok = m_pExtGetScannerStatusEx ? m_pExtGetScannerStatusEx(nullptr, nullptr, nullptr, &code) : FALSE;
    if (pResult) *pResult = ok;
    return code;
}

}  // namespace multiscanner
