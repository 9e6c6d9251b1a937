// A test library that needs a function nobody defines, so loading it fails
// the way a missing import fails on Windows.
#include <platform/wintypes.h>

extern "C" int modtest_symbol_nobody_defines(void);
extern "C" DECLSPEC_EXPORT int modtest_broken(void) { return modtest_symbol_nobody_defines(); }
