#include "hal_class.h"

namespace kirnhal {

bool ClaimedProcessIdAllowed(DWORD claimed) {
    // Outside a call from another process there is no peer to compare with.
    const DWORD caller = platform::RpcGetCallerProcessId();
    return caller == 0 || caller == claimed;
}

}  // namespace kirnhal
