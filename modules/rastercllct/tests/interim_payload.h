// Interim in-process payload objects registered under the payload class ids
// until the shared stand-ins are available.
#pragma once
#include <KirnRaster.h>

void RegisterInterimPayload();
void RevokeInterimPayload();
