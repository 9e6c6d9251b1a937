// What a process that maps other processes' sections asks about them.
#pragma once
#include <platform/base.h>

// A file that changed under the process: a section whose file was cut short.
#ifndef ERROR_FILE_INVALID
#define ERROR_FILE_INVALID 1006L
#endif

namespace platform {

// A section's file belongs to the account that made it, which may cut it
// short while another process maps it. A view whose pages went that way
// does not end the process at its next touch: its pages read as zeros from
// then on and take writes that reach nobody. TRUE when the view holding
// address is such a view; whatever was written or read through it since
// must not be trusted. (A section that was cut short before a view is
// asked for gives no view: ERROR_FILE_INVALID.)
PLATFORM_API BOOL IsSectionViewLost(LPCVOID address);

// The user id of the account that made the section behind the handle.
PLATFORM_API BOOL GetSectionOwner(HANDLE section, DWORD* uid);

}  // namespace platform
