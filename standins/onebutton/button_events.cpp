// Creating and waiting on the button events of the attached scanners.
#include "button_events.h"

#include <platform/strings.h>

namespace onebutton {

namespace {

// The plug-in's class id, which the HAL server puts in every event name.
const wchar_t kClassId[] = L"354A979C-0D97-47F2-8A2E-D05989DAB563";
constexpr int kFunctions = 6;

struct Feed {
    const wchar_t* word;
    int indexBase;  // event index = function number + base
};
constexpr Feed kFeeds[] = {{L"SIMPLEX", -1}, {L"DUPLEX", 5}, {L"FRONT_FEED", 11}};

}  // namespace

ButtonEvents::~ButtonEvents() {
    for (HANDLE h : handles_) CloseHandle(h);
}

std::wstring ButtonEvents::Name(const std::wstring& scanner, const wchar_t* feed, int function) {
    int index = function;
    for (const Feed& f : kFeeds)
        if (wcscmp(f.word, feed) == 0) index = function + f.indexBase;
    WCHAR name[MAX_PATH * 2];
    swprintf_s(name, MAX_PATH * 2, L"Global\\{%s}!%s!%s:F%d!%d", kClassId, scanner.c_str(), feed, function, index);
    return name;
}

std::wstring ButtonEvents::ConfigureName(const std::wstring& scanner) {
    WCHAR name[MAX_PATH * 2];
    swprintf_s(name, MAX_PATH * 2, L"Global\\{%s}!%s!Configure", kClassId, scanner.c_str());
    return name;
}

bool ButtonEvents::Add(const std::wstring& scanner, DWORD* error) {
    std::vector<std::pair<std::wstring, ButtonPress>> wanted;
    for (const Feed& feed : kFeeds)
        for (int function = 1; function <= kFunctions; ++function)
            wanted.push_back({Name(scanner, feed.word, function), {scanner, feed.word, function}});
    wanted.push_back({ConfigureName(scanner), {scanner, L"", 0}});
    if (handles_.size() + wanted.size() > MAXIMUM_WAIT_OBJECTS) {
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
    const DWORD result = WaitForMultipleObjects(DWORD(handles_.size()), handles_.data(), FALSE, timeoutMs);
    if (result >= WAIT_OBJECT_0 + handles_.size()) return false;
    *press = presses_[result - WAIT_OBJECT_0];
    return true;
}

}  // namespace onebutton
