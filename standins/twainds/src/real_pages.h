// The source's pages from the real stack: the in-process HAL bound to the
// scanner's HAL server, and the raster collector pulling bands from it.
#pragma once

#include <twainds/script.h>

#include <deque>
#include <string>

namespace twainds {

// The HAL server's settings document for what the capabilities ask: the
// feeder, the stream of the pixel type, the resolution, and the back side
// when duplex is on.
std::wstring SettingsDocument(const std::map<TW_UINT16, Capability>& caps);

class RealStackPages : public PageSource {
public:
    // caps: the source's capability table, read when a job starts.
    explicit RealStackPages(const std::map<TW_UINT16, Capability>* caps) : caps_(caps) {}
    ~RealStackPages() override;
    bool NextPage(Page* page) override;
    size_t Pending() const override { return ready_.size(); }
    void Discard() override;
    void LookAhead() override;
    TW_UINT16 FailureCondition() const override { return condition_; }

private:
    struct Stack;
    bool StartJob();
    void EndJob();
    // Pulls every image of the next sheet; false when none came.
    bool PullSheet();
    bool PullImage(Page* page, bool* sheetEnded);

    const std::map<TW_UINT16, Capability>* caps_;
    Stack* stack_ = nullptr;
    std::deque<Page> ready_;
    uint32_t sheet_ = 0;
    bool exhausted_ = false;
    bool duplex_ = false;
    TW_UINT16 condition_ = TWCC_SUCCESS;
};

}  // namespace twainds
