// A machine for the scanner object's tests: the adapter tests' machine
// (engine, scanner daemon, multi-scanner service, presence event), with the
// adapter found by its file name on Path as the server process finds it, a
// parent that records what the scanner object asks of it, and the object's
// log lines kept.
#pragma once
#include "adapter_fixture.h"
#include "shared_test_support.h"

#include "KirnHALScanner.h"

#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace scannertest {

class RecordingParent : public IHALScannerParent {
public:
    void ReleaseScanner(IKirnHALScannerBase* scanner) override { released.push_back(scanner); }
    void SweepDeadClients() override { ++sweeps; }
    void AddScanner(IKirnHALScannerBase* scanner, DWORD dwProcessId) override {
        added.push_back({scanner, dwProcessId});
    }
    void RemoveScanner(IKirnHALScannerBase* scanner) override { removed.push_back(scanner); }

    std::vector<IKirnHALScannerBase*> released;
    int sweeps = 0;
    std::vector<std::pair<IKirnHALScannerBase*, DWORD>> added;
    std::vector<IKirnHALScannerBase*> removed;
};

// What one Control call gave back.
struct ControlAnswer {
    HRESULT hr = E_UNEXPECTED;
    bool hasOut = false;
    std::wstring out;
    VARIANT bufOut;
};

inline VARIANT Empty() {
    VARIANT v;
    VariantInit(&v);
    return v;
}
inline VARIANT UI4(ULONG value) {
    VARIANT v = Empty();
    v.vt = VT_UI4;
    v.ulVal = value;
    return v;
}

class ScannerTest : public adaptertest::AdapterTest {
protected:
    void SetUp() override;
    void TearDown() override;

    std::unique_ptr<CKirnHALScanner> NewScanner(const wchar_t* lld = KIRN_LLD_FILE_NAME, bool serviceOwned = false);
    // A client's object with its device open.
    std::unique_ptr<CKirnHALScanner> Connected();
    // A client's object with its device open and locked for this process.
    std::unique_ptr<CKirnHALScanner> Locked();

    // Control with the given in-variant and an out-variant of the given type;
    // the caller's out-variant and text come back (the variant is cleared by
    // the caller with VariantClear).
    ControlAnswer Control(IKirnHALScannerBase& scanner, LONG cc, const wchar_t* in = nullptr,
                          VARIANT bufIn = Empty(), VARTYPE outType = VT_EMPTY);

    // Lines of the scanner object's feature (and its data feature) so far.
    std::vector<std::wstring> LogLines();
    size_t CountLines(const std::wstring& text);

    RecordingParent parent_;
    std::unique_ptr<PublishedLog> log_;
};

}  // namespace scannertest
