// A test library that lives outside every default search folder, so that only
// a Path entry finds it; it also carries a file version and resources.
#include <platform/wintypes.h>

extern "C" DECLSPEC_EXPORT int modtest_path_value(void) { return 7; }
extern "C" DECLSPEC_EXPORT int modtest_add(int a, int b) { return a + b; }
