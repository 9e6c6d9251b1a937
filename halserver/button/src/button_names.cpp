// The names of the button events, shared by the HAL service that sets them
// and the application that creates them.
#include "ButtonPoll.h"

#include <shared/win32utils.h>

// Builds the event names purely as text: the feed becomes a word, feed and function together an
// index, and both go into one formatted name. Nothing is opened or created here, and a feed
// outside the three gets an empty word.
const wchar_t* FeedWord(ButtonFeed feed) {
    switch (feed) {
        case ButtonFeed::Simplex: return L"SIMPLEX";
        case ButtonFeed::Duplex: return L"DUPLEX";
        case ButtonFeed::FrontFeed: return L"FRONT_FEED";
    }
    return L"";
}

// Functions 1 to 6 fill six indices for each feed: Simplex 0 to 5, Duplex 6 to 11, FrontFeed 12 to
// 17.
int ButtonEventIndex(ButtonFeed feed, int function) {
    switch (feed) {
        case ButtonFeed::Simplex: return function - 1;
        case ButtonFeed::Duplex: return function + 5;
        case ButtonFeed::FrontFeed: return function + 11;
    }
    return function;
}

std::wstring ButtonEventName(const std::wstring& friendlyName, ButtonFeed feed, int function) {
    std::wstring name;
    FormatWString(name, L"Global\\{%s}!%s!%s:F%d!%d", kButtonEventClassId, friendlyName.c_str(), FeedWord(feed),
                  function, ButtonEventIndex(feed, function));
    return name;
}

std::wstring ConfigureEventName(const std::wstring& friendlyName) {
    std::wstring name;
    FormatWString(name, L"Global\\{%s}!%s!Configure", kButtonEventClassId, friendlyName.c_str());
    return name;
}
