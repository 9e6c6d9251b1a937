// Time limits of waits in tests. The sanitizer runs make every process
// several times slower; their test presets name the factor by which every
// limit a test sets is stretched.
#pragma once

#include <cstdlib>

namespace testsupport {

inline int TestTimeScale() {
    const char* scale = std::getenv("SCANNER_TEST_TIMEOUT_SCALE");
    const int factor = scale ? std::atoi(scale) : 1;
    return factor > 1 ? factor : 1;
}

}  // namespace testsupport
