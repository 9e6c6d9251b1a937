// A library registered as an in-process server that exports no
// DllGetClassObject, for the activation error tests.
#include <platform/wintypes.h>

extern "C" DECLSPEC_EXPORT int comtest_not_a_server(void) { return 1; }
