// The part of OLE pictures and image lists that the plug-in's presentation
// images need: an icon held as pixels with its mask, image lists cut from a
// bitmap, and a picture object made from an icon that answers IPictureDisp's
// properties (handle, type, width and height in HIMETRIC).
#pragma once
#include <platform/comhelpers.h>
#include <platform/oleauto.h>

#include <cstdint>
#include <vector>

// {7BF80981-BF32-101A-8BBB-00AA00300CAB}
DEFINE_GUID(IID_IPictureDisp, 0x7BF80981, 0xBF32, 0x101A, 0x8B, 0xBB, 0x00, 0xAA, 0x00, 0x30, 0x0C, 0xAB);

struct IPictureDisp : public IDispatch {};
PLATFORM_INTERFACE(IPictureDisp, IDispatch, IID_IPictureDisp);

#define PICTYPE_ICON 3
#define DISPID_PICT_HANDLE 0
#define DISPID_PICT_TYPE 3
#define DISPID_PICT_WIDTH 4
#define DISPID_PICT_HEIGHT 5

typedef struct tagPICTDESC {
    UINT cbSizeofstruct;
    UINT picType;
    HICON hicon;
} PICTDESC, *LPPICTDESC;

// An icon's pixels: 0x00RRGGBB colours, row by row from the top, and a mask
// that is true where the icon is transparent.
struct TFIconImage {
    int width = 0;
    int height = 0;
    std::vector<uint32_t> colours;
    std::vector<bool> transparent;
};

// Icons are owned by their handles: DestroyIcon frees one; a picture made
// with fOwn TRUE destroys its icon with itself.
HICON TFCreateIcon(TFIconImage image);
const TFIconImage* TFIconPixels(HICON icon);
BOOL DestroyIcon(HICON icon);

// An image list of equal images cut side by side from one bitmap.
struct TFImageList {
    int cx = 0;
    int cy = 0;
    std::vector<TFIconImage> images;
};
// A 24- or 32-bit BMP file image cut into cx-wide images; every pixel of the
// mask colour (0x00RRGGBB) is transparent. False for a bitmap that does not
// parse.
bool TFImageListFromBitmap(const BYTE* bmp, DWORD size, int cx, DWORD mask, TFImageList* list);
// An icon of the given size from an ICO file image (the entry of that size,
// 32 bits with alpha or 24 bits with the AND mask). Null when there is none.
HICON TFIconFromIco(const BYTE* ico, DWORD size, int cx, int cy);

HRESULT OleCreatePictureIndirect(LPPICTDESC lpPictDesc, REFIID riid, BOOL fOwn, LPVOID* lplpvObj);
