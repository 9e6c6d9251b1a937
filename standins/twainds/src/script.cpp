// The one source of the loaded library, and the export that hands its script
// to tests.
#include "source.h"

namespace twainds {

Source& TheSource() {
    struct Started : Source {
        Started() { script.Reset(); }
    };
    static Started source;
    return source;
}

}  // namespace twainds

extern "C" __attribute__((visibility("default"))) twainds::Script* TwainDSScript() {
    return &twainds::TheSource().script;
}
