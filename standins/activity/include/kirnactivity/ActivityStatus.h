// Stand-in for the scan owner's activity-status object that a pipeline
// builder hands to every module's Configure: a cancel flag the owner sets
// from any thread, an answer per kind of call (scripted in turn, then a
// standing one), and a record of every call made on it.
#pragma once
#include <KirnRaster.h>

#include <platform/comhelpers.h>

#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace kirnactivity {

enum class CallKind { ReportError, PromptRetry, Progress, Cancelled, PromptContinue };

struct Call {
    CallKind kind;
    std::optional<std::wstring> text;  // nothing for a NULL text
    LONG module_id = 0, maximum = 0, current = 0;  // Progress
    bool cancelled = false;                          // what Cancelled answered
};

class ActivityStatus final
    : public platform::ComObject<ActivityStatus, platform::WithoutTypeInfo<IKirnActivityStatus>,
                                 platform::WithoutTypeInfo<IKirnActivityStatus2>> {
public:
    // with_status2 false: the object does not answer IKirnActivityStatus2,
    // as an owner that offers no PromptContinue.
    explicit ActivityStatus(bool with_status2 = true) : with_status2_(with_status2) {}

    void set_cancelled(bool cancelled);
    // Every call of that kind answers this, once the scripted answers are used.
    void set_answer(CallKind kind, HRESULT answer);
    // The next calls of that kind answer these, one each, in order.
    void script(CallKind kind, std::vector<HRESULT> answers);
    std::vector<Call> calls() const;
    std::vector<Call> calls(CallKind kind) const;
    void clear_calls();

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override;
    // IKirnActivityStatus
    HRESULT STDMETHODCALLTYPE ReportError(BSTR text) override;
    HRESULT STDMETHODCALLTYPE PromptRetry(BSTR text) override;
    HRESULT STDMETHODCALLTYPE Progress(LONG module_id, LONG maximum, LONG current, BSTR text) override;
    HRESULT STDMETHODCALLTYPE get_Cancelled(VARIANT_BOOL* cancelled) override;
    HRESULT STDMETHODCALLTYPE _Reserved1() override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE _Reserved2() override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE _Reserved3() override { return E_NOTIMPL; }
    // IKirnActivityStatus2
    HRESULT STDMETHODCALLTYPE PromptContinue(BSTR text) override;

private:
    // Records the call and gives its answer (and the cancel flag it saw).
    HRESULT record(Call call, bool* cancelled = nullptr);

    const bool with_status2_;
    mutable std::mutex mu_;
    bool cancelled_ = false;
    std::map<CallKind, HRESULT> answers_;
    std::map<CallKind, std::deque<HRESULT>> scripted_;
    std::vector<Call> calls_;
};

}  // namespace kirnactivity
