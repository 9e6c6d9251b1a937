// The one source of the loaded library, and the export that hands its script
// to tests.
#include "real_pages.h"
#include "source.h"

namespace twainds {

Source& TheSource() {
    struct Started : Source {
        // Loaded by a client, the source scans from the scanner; a test's
        // Reset puts scripted pages in place.
        Started() {
            script.Reset();
            script.pages = std::make_unique<RealStackPages>(&script.caps);
        }
    };
    static Started source;
    return source;
}

}  // namespace twainds

extern "C" __attribute__((visibility("default"))) twainds::Script* TwainDSScript() {
    return &twainds::TheSource().script;
}
