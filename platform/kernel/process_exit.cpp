// ExitProcess: the orderly end of the process, with every library's
// DLL_PROCESS_DETACH run by the exit handlers.
#include <platform/modules.h>

#include <cstdlib>

extern "C" void WINAPI ExitProcess(UINT uExitCode) { exit(static_cast<int>(uExitCode & 0xFF)); }
