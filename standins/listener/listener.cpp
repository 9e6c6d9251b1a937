// listener: stands in for the one-button application's side of the button
// events. It creates the events the application creates for one scanner
// (every feed with every function, and the configure event) and prints a
// line each time the HAL service sets one, until it is ended.
#include "ButtonPoll.h"
#include "program_convention.h"

#include <platform/utf.h>
#include <platform/windows.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

// The functions the one-button plug-in offers on each feed.
constexpr int kFunctions = 6;

const char kUsage[] =
    "usage: listener --device FRIENDLYNAME\n"
    "  Creates the button events of the scanner installed under FRIENDLYNAME and prints\n"
    "  \"set NAME\" each time one is set. The machine root is $PLATFORM_ROOT.\n";

}  // namespace

int main(int argc, char** argv) {
    if (cli::wants_help(argc, argv)) return cli::print_help(kUsage);
    std::string wanted;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--device") == 0 && i + 1 < argc)
            wanted = argv[++i];
        else
            return cli::bad_usage("listener", std::string("unknown or incomplete option ") + argv[i]);
    }
    if (wanted.empty()) return cli::bad_usage("listener", "name the scanner with --device");
    if (!cli::root_is_made("listener")) return 1;
    // The events carry the installed name: listening under any other would
    // hear nothing, without a word.
    const auto scanners = cli::installed_scanners();
    std::string problem;
    const int picked = cli::pick_scanner(scanners, wanted, &problem);
    if (picked < 0) {
        std::fprintf(stderr, "listener: %s\n", problem.c_str());
        return 1;
    }
    const std::wstring device = platform::from_utf8(scanners[size_t(picked)].friendly_name);

    // The configure event goes first: when it and a button's event are both
    // set, it is reported first, as it was set first.
    std::vector<std::wstring> names{ConfigureEventName(device)};
    for (ButtonFeed feed : {ButtonFeed::Simplex, ButtonFeed::Duplex, ButtonFeed::FrontFeed})
        for (int f = 1; f <= kFunctions; ++f) names.push_back(ButtonEventName(device, feed, f));

    // Auto-reset, so each setting is seen once; the default descriptor keeps
    // them to this account and the services.
    std::vector<HANDLE> events;
    for (const std::wstring& name : names) {
        HANDLE h = CreateEventW(nullptr, FALSE, FALSE, name.c_str());
        if (!h) {
            std::fprintf(stderr, "listener: cannot create %s (error %u)\n", platform::to_utf8(name).c_str(),
                         unsigned(GetLastError()));
            return 1;
        }
        events.push_back(h);
    }
    std::printf("listening for %zu events of %s\n", events.size(), platform::to_utf8(device).c_str());
    std::fflush(stdout);
    for (;;) {
        const DWORD r = WaitForMultipleObjects(DWORD(events.size()), events.data(), FALSE, INFINITE);
        if (r >= WAIT_OBJECT_0 + events.size()) return 1;
        std::printf("set %s\n", platform::to_utf8(names[r - WAIT_OBJECT_0]).c_str());
        std::fflush(stdout);
    }
}
