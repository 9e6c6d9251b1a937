// Library anchor of PX4820: the layers are linked in whole from engine_core;
// the exported entry points join this folder.
#include "oswrap.h"
