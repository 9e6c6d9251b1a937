// The umbrella header: the Win32, OLE Automation and shell subset the system uses.
#pragma once
#include <platform/wintypes.h>
#include <platform/winerror.h>
#include <platform/base.h>
#include <platform/timeapi.h>
#include <platform/threads.h>
#include <platform/security.h>
#include <platform/synch.h>
#include <platform/memory.h>
#include <platform/strings.h>
#include <platform/oleauto.h>
#include <platform/environment.h>
#include <platform/files.h>
#include <platform/registry.h>
#include <platform/modules.h>
#include <platform/winuser.h>
#include <platform/eventlog.h>
