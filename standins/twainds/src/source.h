// The stand-in source's inner state, shared by its files.
#pragma once

#include <twainds/script.h>

namespace twainds {

struct Source {
    Script script;
    TW_ENTRYPOINT entry{};
    TW_IDENTITY app{};
    TW_IDENTITY self{};
    bool open = false;
    bool enabled = false;
    TW_UINT16 condition = TWCC_SUCCESS;  // for DAT_STATUS
    bool havePage = false;
    Page page;
    uint32_t offset = 0;  // bytes of the current page handed out
    int imageIndex = -1;  // position of the current image in the job
};

Source& TheSource();

// Capability triplets; answers the return code.
TW_UINT16 CapabilityTriplet(Source& s, TW_UINT16 msg, TW_CAPABILITY* cap);
// Image triplets and transfer control.
TW_UINT16 ImageTriplet(Source& s, TW_UINT16 dat, TW_UINT16 msg, TW_MEMREF data);
TW_UINT16 PendingTriplet(Source& s, TW_UINT16 msg, TW_PENDINGXFERS* pending);
bool LoadNextPage(Source& s);
void SignalApp(Source& s, TW_UINT16 message);

}  // namespace twainds
