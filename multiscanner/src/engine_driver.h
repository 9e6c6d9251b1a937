// The service's binding of the scanner-engine driver: the library loaded by
// file name from the system folder and the three exports the service calls.
#pragma once
#include "PX4820.h"

#include <platform/windows.h>

#include <string>

namespace multiscanner {

class EngineDriver {
public:
    explicit EngineDriver(const wchar_t* engine_file) : m_EngineFile(engine_file) {}
    ~EngineDriver() { Unload(); }
    EngineDriver(const EngineDriver&) = delete;
    EngineDriver& operator=(const EngineDriver&) = delete;

    // Loads the library from the system folder (the current folder switched
    // there for the load and restored whatever the outcome) and binds
    // CreateMekDevice, DeleteMekDevice and ExtGetScannerStatusEx. All three
    // must be there, else the library is freed again. TRUE when bound,
    // also when it was bound before; a failure is logged.
    BOOL Load();
    BOOL Bound() const { return m_hModule != nullptr; }
    void Unload();
    // Drops the binding and leaves the library loaded until the process
    // ends: a device's thread that a delete could not end (one blocked in a
    // transfer the scanner never answers) still runs the library's code.
    void KeepLoadedUntilExit();

    HMEKDEVICE Create(const std::string& path) const;
    BOOL Delete(HMEKDEVICE device) const;
    // The calling thread's last long driver code; 2999 when the driver does
    // not write it. *pResult gets the call's BOOL.
    DWORD LastLongError(BOOL* pResult) const;

private:
    std::wstring m_EngineFile;
    HMODULE m_hModule = nullptr;
    PFN_CreateMekDevice m_pCreateMekDevice = nullptr;
    PFN_DeleteMekDevice m_pDeleteMekDevice = nullptr;
    PFN_ExtGetScannerStatusEx m_pExtGetScannerStatusEx = nullptr;
};

}  // namespace multiscanner
