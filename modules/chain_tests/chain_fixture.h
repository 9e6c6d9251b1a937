// The pipeline chain on a machine of its own: the HAL service over the real
// adapter, the multi-scanner service and a simulated scanner daemon, the
// in-process HAL, the collector and the converter registered as a machine
// install registers them, and the chain built in this process by the
// front-end's pipeline builder. Beside it, the engine-level scan of the same
// sheets that the chain's output is held against, and an owner whose prompts
// can act on the scanner before they answer, as a user would.
#pragma once
#include "hal_service_fixture.h"

#include "export_fixture.h"
#include "pipeline.h"
#include "side_writer.h"

#include <kirnactivity/ActivityStatus.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace chaintest {

using kirnactivity::CallKind;

// The scan's owner: every call goes to the activity-status stand-in (its
// answers and record), after the hook of that kind has run.
class Owner final : public platform::ComObject<Owner, platform::WithoutTypeInfo<IKirnActivityStatus>,
                                               platform::WithoutTypeInfo<IKirnActivityStatus2>> {
public:
    Owner() : inner_(kirnactivity::ActivityStatus::make()) {}
    kirnactivity::ActivityStatus& status() { return *inner_.Get(); }

    // Runs before the call is answered; progress hooks get the count of
    // progress calls so far, this one included.
    std::function<void(int)> onProgress;
    std::function<void()> onRetry, onContinue;

    HRESULT STDMETHODCALLTYPE ReportError(BSTR text) override { return inner_->ReportError(text); }
    HRESULT STDMETHODCALLTYPE PromptRetry(BSTR text) override {
        if (onRetry) onRetry();
        return inner_->PromptRetry(text);
    }
    HRESULT STDMETHODCALLTYPE Progress(LONG module, LONG maximum, LONG current, BSTR text) override {
        ++progressCalls_;
        if (onProgress) onProgress(progressCalls_);
        return inner_->Progress(module, maximum, current, text);
    }
    HRESULT STDMETHODCALLTYPE get_Cancelled(VARIANT_BOOL* cancelled) override {
        return inner_->get_Cancelled(cancelled);
    }
    HRESULT STDMETHODCALLTYPE _Reserved1() override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE _Reserved2() override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE _Reserved3() override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE PromptContinue(BSTR text) override {
        if (onContinue) onContinue();
        return inner_->PromptContinue(text);
    }

private:
    platform::ComPtr<kirnactivity::ActivityStatus> inner_;
    int progressCalls_ = 0;
};

// One band as the consumer received it.
struct Pulled {
    HRESULT hr = E_FAIL;
    scanstack::BandInfo info;
    LONG length = 0, lineOffset = 0;
    LONGLONG bytes = 0;  // what the band holds (its data may be dropped)
    std::vector<BYTE> data;
    std::wstring metadata;
};

// The bands of one side of a sheet, gathered.
struct Side {
    LONG page = 0, side = 0;
    scanstack::BandInfo first;
    std::vector<BYTE> data;
    std::vector<Pulled> bands;  // without their data
};

// What a run of pulls came to: the sides it completed, and the last answer.
struct Pulls {
    std::vector<Side> sides;
    std::vector<Pulled> bands;  // every band, without its data
    HRESULT last = S_OK;
    LONG lastBoundary = 0;
    std::wstring lastMetadata;  // of the band the last call answered
};

class ChainTest : public haltest::HalServiceTest {
protected:
    void SetUp() override;
    void TearDown() override;

    // The machine with the scanner's tray holding these sheets, the services
    // running and the chain's classes registered.
    void StartMachine(const std::string& serial, const std::vector<std::string>& sheets);
    // A scannersim command on the attached scanner (its serial appended).
    void Sim(std::vector<std::string> args);
    void LoadTray(int sheets);

    // Binds, locks and configures the chain for one scan.
    std::unique_ptr<scanstack::ScanSession> Chain(const scanstack::ScanChoice& choice, IKirnActivityStatus* owner,
                                                  const std::wstring& collector = scanstack::collector_configuration());

    // One pull through the module into the band, asking for toRead bytes.
    static Pulled Pull(IKirnModule* module, IKirnRasterBand* band, LONGLONG toRead);
    // Pulls until a band reaches `until` or a call fails, gathering the
    // bands up to each image boundary as a side. A band of `toRead` bytes of its own when
    // `ownBuffer`, else one that the modules point at their data.
    static Pulls PullAll(IKirnModule* module, LONG until, LONGLONG toRead = 256LL << 20, bool ownBuffer = false);

    // Every side of every sheet now in the tray, scanned through the engine
    // library's exports in this process with the same settings.
    std::vector<exporttest::Image> EngineScan(const scanstack::ScanChoice& choice);
    // The pulls ended the session with both sides of `sheets` sheets, page
    // by page, front before back, each side byte for byte the engine-level
    // scan of as many sheets put into the tray after them.
    void ExpectEngineLevelSides(const Pulls& got, const scanstack::ScanChoice& choice, size_t sheets);

    std::string serial_;
};

// Both sides of letter sheets in colour, as a front-end chooses them.
scanstack::ScanChoice DuplexColour(int dpi, bool jpeg = false);

// The engine-level request for a front-end's choice.
exporttest::ScanRequest EngineRequest(const scanstack::ScanChoice& choice);

}  // namespace chaintest
