// Account profile folders (C:\Users\<account>): the machine makes one for an
// account that asks, as Windows makes a profile at an account's first logon.
#pragma once
#include <platform/wintypes.h>

namespace scmd {

// Makes the profile folder of account `uid`, owned by it and private to it,
// in the machine's folder of users (which only the machine's account may add
// to, so that no account makes or plants another's). ERROR_SUCCESS when it
// is there afterwards; ERROR_ACCESS_DENIED when that name is taken by
// something that is not the account's own folder.
DWORD MakeProfile(uint32_t uid);

}  // namespace scmd
