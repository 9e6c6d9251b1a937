// The named events through which the HAL server reports button presses to the
// one-button application: one per feed word and function number of each
// scanner, plus the long-press configure event.
#pragma once
#include <platform/windows.h>

#include <string>
#include <vector>

namespace onebutton {

struct ButtonPress {
    std::wstring scanner;  // the friendly name the event carries
    std::wstring feed;     // SIMPLEX, DUPLEX or FRONT_FEED; empty for Configure
    int function = 0;      // 1 to 6
};

class ButtonEvents {
public:
    ButtonEvents() = default;
    ~ButtonEvents();
    ButtonEvents(const ButtonEvents&) = delete;
    ButtonEvents& operator=(const ButtonEvents&) = delete;

    // Creates the events of one scanner; false (with the error) when one
    // cannot be created or the waitable set would pass its limit.
    bool Add(const std::wstring& scanner, DWORD* error);
    // An event that ends a wait without a press once it is set (it takes
    // one of the places of the waitable set); null for none.
    void SetStopEvent(HANDLE stop) { stop_ = stop; }
    // Waits for a press; false on time-out, a set stop event or failure.
    bool Wait(DWORD timeoutMs, ButtonPress* press);
    size_t Count() const { return handles_.size(); }

private:
    std::vector<HANDLE> handles_;
    std::vector<ButtonPress> presses_;
    HANDLE stop_ = nullptr;
};

}  // namespace onebutton
