// Identities of the raster collector's COM server: its class, its own (empty)
// dual interface, its type library and its AppID.
#pragma once
#include <platform/comhelpers.h>
#include <platform/oleauto.h>
#include <platform/typelib.h>

// {C7C3F621-1B46-416D-8703-400353D2794D}
DEFINE_GUID(CLSID_KirnRasterCllct, 0xC7C3F621, 0x1B46, 0x416D, 0x87, 0x03, 0x40, 0x03, 0x53, 0xD2, 0x79, 0x4D);
// {2940CDAD-181F-414E-95DD-EE4B03372DCC}
DEFINE_GUID(IID_IKirnRasterCllct, 0x2940CDAD, 0x181F, 0x414E, 0x95, 0xDD, 0xEE, 0x4B, 0x03, 0x37, 0x2D, 0xCC);
// {5D9B4B06-E5B0-432C-9C4E-C96E754CDF72}
DEFINE_GUID(LIBID_KirnRasterCllctLib, 0x5D9B4B06, 0xE5B0, 0x432C, 0x9C, 0x4E, 0xC9, 0x6E, 0x75, 0x4C, 0xDF, 0x72);

inline constexpr const wchar_t* kKirnRasterCllctClsidText = L"{C7C3F621-1B46-416D-8703-400353D2794D}";
inline constexpr const wchar_t* kKirnRasterCllctAppIdText = L"{D086B1C8-D92F-4F26-B754-15F852CDDD5A}";
inline constexpr const wchar_t* kKirnRasterCllctLibIdText = L"{5D9B4B06-E5B0-432C-9C4E-C96E754CDF72}";

// The collector's own interface; it adds nothing to IDispatch.
struct IKirnRasterCllct : public IDispatch {};

PLATFORM_INTERFACE(IKirnRasterCllct, IDispatch, IID_IKirnRasterCllct);

// The module's own type library, which describes IKirnRasterCllct.
struct KirnRasterCllctTypeLib {
    static const GUID& libid() { return LIBID_KirnRasterCllctLib; }
    static constexpr WORD major = 1, minor = 0;
};
