// The class the child program serves with --serve.
#pragma once
#include <KirnHAL.h>

// {7B0E2C61-93D4-4F6A-8E15-2C9A6F3B4D21}
DEFINE_GUID(CLSID_RasterTestServer, 0x7B0E2C61, 0x93D4, 0x4F6A, 0x8E, 0x15, 0x2C, 0x9A, 0x6F, 0x3B, 0x4D, 0x21);
