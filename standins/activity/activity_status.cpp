// The activity-status stand-in.
#include <kirnactivity/ActivityStatus.h>

namespace kirnactivity {
namespace {

// Records calls with their text and the cancelled flag of that moment, and answers them with
// results set beforehand. The interface methods all go through record, which shares its state with
// the setters under mu_. A null text is stored as nullopt, apart from an empty one, and the length
// comes from the BSTR, so embedded nulls survive.
std::optional<std::wstring> text_of(BSTR text) {
    if (!text) return std::nullopt;
    return std::wstring(text, SysStringLen(text));
}

}  // namespace

void ActivityStatus::set_cancelled(bool cancelled) {
    std::lock_guard lock(mu_);
    cancelled_ = cancelled;
}

void ActivityStatus::set_answer(CallKind kind, HRESULT answer) {
    std::lock_guard lock(mu_);
    answers_[kind] = answer;
}

// Appends to answers still waiting. Each is used once, in order, and takes precedence over
// set_answer.
void ActivityStatus::script(CallKind kind, std::vector<HRESULT> answers) {
    std::lock_guard lock(mu_);
    auto& queue = scripted_[kind];
    queue.insert(queue.end(), answers.begin(), answers.end());
}

std::vector<Call> ActivityStatus::calls() const {
    std::lock_guard lock(mu_);
    return calls_;
}

std::vector<Call> ActivityStatus::calls(CallKind kind) const {
    std::vector<Call> some;
    std::lock_guard lock(mu_);
    for (const Call& c : calls_)
        if (c.kind == kind) some.push_back(c);
    return some;
}

void ActivityStatus::clear_calls() {
    std::lock_guard lock(mu_);
    calls_.clear();
}

HRESULT ActivityStatus::QueryInterface(REFIID riid, void** ppv) {
    // Hides the second interface so callers can be tested against an object that lacks it.
    if (!with_status2_ && riid == IID_IKirnActivityStatus2) {
        if (!ppv) return E_POINTER;
        *ppv = nullptr;
        return E_NOINTERFACE;
    }
    return ComObject::QueryInterface(riid, ppv);
}

// Log entry and returned flag come from one locked read, so they agree. With two scripted answers,
// the third call gets the standing one, or S_OK if none is set.
HRESULT ActivityStatus::record(Call call, bool* cancelled) {
    std::lock_guard lock(mu_);
    call.cancelled = cancelled_;
    if (cancelled) *cancelled = cancelled_;
    calls_.push_back(std::move(call));
    // The call has been moved from, so its kind is read from the stored entry.
    auto& queue = scripted_[calls_.back().kind];
    if (!queue.empty()) {
        HRESULT hr = queue.front();
        queue.pop_front();
        return hr;
    }
    auto it = answers_.find(calls_.back().kind);
    return it == answers_.end() ? S_OK : it->second;
}

HRESULT ActivityStatus::ReportError(BSTR text) { return record({CallKind::ReportError, text_of(text)}); }

HRESULT ActivityStatus::PromptRetry(BSTR text) { return record({CallKind::PromptRetry, text_of(text)}); }

HRESULT ActivityStatus::Progress(LONG module_id, LONG maximum, LONG current, BSTR text) {
    return record({CallKind::Progress, text_of(text), module_id, maximum, current});
}

HRESULT ActivityStatus::get_Cancelled(VARIANT_BOOL* cancelled) {
    bool flag = false;
    HRESULT hr = record({CallKind::Cancelled, std::nullopt}, &flag);
    // Checked after recording, so a null pointer still leaves an entry and uses up a scripted
    // answer.
    if (!cancelled) return E_POINTER;
    *cancelled = flag ? VARIANT_TRUE : VARIANT_FALSE;
    return hr;
}

HRESULT ActivityStatus::PromptContinue(BSTR text) { return record({CallKind::PromptContinue, text_of(text)}); }

}  // namespace kirnactivity
