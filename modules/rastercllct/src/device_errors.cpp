// What a collection's failure or device error becomes for the consumer: its
// code at once, a question to the scan's owner (retry, continue, or a
// report), a wait while the lamp warms up, or a new scan.
#include "CKirnRasterCllct.h"
#include "com_error.h"

#include <shared/win32utils.h>

namespace {

// A device that keeps failing without saying why is scanned again only so
// often, and a lamp that never finishes warming up is waited for only so
// long; past that the error is the consumer's.
constexpr LONG kMaxSilentRescans = 3;
constexpr LONG kMaxWarmUpReports = 200;  // 200 waits of 1.5 s: five minutes
constexpr LONG kLampWarmingUp = 0x800B;

}  // namespace

CKirnRasterCllct::Outcome CKirnRasterCllct::SettleScanResult(HRESULT hr, IKirnRasterDescriptor* consumerDesc,
                                                             HRESULT* result, DWORD startTick, LONG* warmUps,
                                                             LONG* silentRescans) {
    if (hr == S_OK && m_errorText.empty()) return Outcome::HandOut;
    _LogFmtError(L"Scan to boundary failed");

    auto putDocument = [&] {
        if (m_errorText.empty()) return;
        CBstrWrapper text(m_errorText.c_str());
        consumerDesc->put_MetaData(text.Get());
    };
    // A call that hands nothing out never answers success: the device's
    // code when there is one, else a plain failure.
    LONG code = -1;
    auto end = [&](HRESULT answer) {
        *result = SUCCEEDED(answer) ? (code != -1 ? KirnDeviceError(code) : E_FAIL) : answer;
        return Outcome::End;
    };

    MSXML6StoreSTL doc;
    const bool loaded = !m_errorText.empty() && doc.LoadXML(m_errorText.c_str()) && doc.MoveToRoot();
    if (loaded) code = doc.GetValueInt(L"/Operation/Result/ErrorCode", -1);
    if (!loaded || !m_status || code == -1) {
        putDocument();
        return end(hr);
    }

    std::wstring description;
    if (!doc.GetValue(L"/Operation/Result/Description", description)) {
        if (++*silentRescans <= kMaxSilentRescans) return Outcome::Rescan;
        putDocument();
        return end(KirnDeviceError(code));
    }
    CBstrWrapper text(description.c_str());

    auto retry = [&]() -> Outcome {
        HRESULT answer = m_status->PromptRetry(text.Get());
        if (answer == S_OK) return Outcome::Rescan;
        putDocument();
        return end(answer == E_NOTIMPL ? KirnDeviceError(code) : E_ABORT);
    };

    switch (code) {
    case 5:
    case 31:
        return end(KirnDeviceError(code));
    case 68:
        consumerDesc->put_SessionBoundary(kBoundaryImage);
        return end(KirnDeviceError(code));
    case 69:
        consumerDesc->put_SessionBoundary(kBoundarySession);
        return end(KirnDeviceError(code));
    case 70:
    case 72: {
        platform::ComPtr<IKirnActivityStatus2> status2;
        if (FAILED(m_status.As(&status2)) || !status2) return retry();
        HRESULT answer = status2->PromptContinue(text.Get());
        if (answer == KIRN_KEEP_COLLECTED) return Outcome::HandOut;
        if (answer == S_OK) return Outcome::Rescan;
        putDocument();
        return end(answer == E_NOTIMPL ? KirnDeviceError(10) : E_ABORT);
    }
    case 2:
    case 3:
    case 4:
    case 6:
    case 7:
    case 8:
    case 10:
    case 67:
    case 73:
    case 74:
        return retry();
    case kLampWarmingUp: {
        if (*warmUps >= kMaxWarmUpReports) return end(KirnDeviceError(code));
        const DWORD seconds = (m_tick() - startTick) / 1000;
        std::wstring report;
        FormatWString(report, L"Warming up (%d sec)", static_cast<int>(seconds));
        const LONG maximum = *warmUps < 7 ? 7 : *warmUps;
        const LONG current = (*warmUps)++;
        CBstrWrapper reportText(report.c_str());
        HRESULT answer = m_status->Progress(m_moduleId, maximum, current, reportText.Get());
        if (answer != S_OK && answer != E_NOTIMPL) return end(E_ABORT);
        m_sleep(1500);
        return Outcome::Rescan;
    }
    default: {
        HRESULT answer = m_status->ReportError(text.Get());
        putDocument();
        return end(answer == E_NOTIMPL ? KirnDeviceError(code) : answer);
    }
    }
}
