// Creating and waiting on the button events of the attached scanners.
#include "button_events.h"

#include <ButtonPoll.h>

namespace onebutton {

namespace {

constexpr int kFunctions = 6;
constexpr ButtonFeed kFeeds[] = {ButtonFeed::Simplex, ButtonFeed::Duplex, ButtonFeed::FrontFeed};

}  // namespace

ButtonEvents::~ButtonEvents() {
    for (HANDLE h : handles_) CloseHandle(h);
}

bool ButtonEvents::Add(const std::wstring& scanner, DWORD* error) {
    // The names are the ones the HAL server sets: one function of its own
    // serves both sides.
    std::vector<std::pair<std::wstring, ButtonPress>> wanted;
    for (ButtonFeed feed : kFeeds)
        for (int function = 1; function <= kFunctions; ++function)
            wanted.push_back({ButtonEventName(scanner, feed, function), {scanner, FeedWord(feed), function}});
    wanted.push_back({ConfigureEventName(scanner), {scanner, L"", 0}});
    if (handles_.size() + wanted.size() + (stop_ ? 1 : 0) > MAXIMUM_WAIT_OBJECTS) {
        *error = ERROR_TOO_MANY_POSTS;
        return false;
    }
    for (auto& [name, press] : wanted) {
        // Auto-reset: one press, one scan.
        HANDLE event = CreateEventW(nullptr, FALSE, FALSE, name.c_str());
        if (!event) {
            *error = GetLastError();
            return false;
        }
        handles_.push_back(event);
        presses_.push_back(press);
    }
    return true;
}

bool ButtonEvents::Wait(DWORD timeoutMs, ButtonPress* press) {
    if (handles_.empty()) return false;
    std::vector<HANDLE> waited = handles_;
    if (stop_) waited.push_back(stop_);
    const DWORD result = WaitForMultipleObjects(DWORD(waited.size()), waited.data(), FALSE, timeoutMs);
    if (result >= WAIT_OBJECT_0 + handles_.size()) return false;
    *press = presses_[result - WAIT_OBJECT_0];
    return true;
}

}  // namespace onebutton
