// Icons, image lists and picture objects for the plug-in's presentation
// images, read from the BMP and ICO file images compiled into the module.
#include <tf4hal/olepicture.h>

#include <cstring>
#include <new>

namespace {

uint32_t le32(const BYTE* p) { return p[0] | (p[1] << 8) | (p[2] << 16) | (uint32_t(p[3]) << 24); }
uint16_t le16(const BYTE* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }

// A device-independent bitmap: header at `dib`, rows bottom-up unless the
// height is negative. `heightOverride` is the real height of an icon's
// image, whose header counts the AND mask as well.
bool read_dib(const BYTE* dib, DWORD size, const BYTE* bits, DWORD bitsSize, int heightOverride, TFIconImage* out,
              const BYTE** after) {
    if (size < 40 || le32(dib) < 40) return false;
    const int32_t width = static_cast<int32_t>(le32(dib + 4));
    int32_t height = static_cast<int32_t>(le32(dib + 8));
    const int bpp = le16(dib + 14);
    if (le32(dib + 16) != 0 || (bpp != 24 && bpp != 32) || width <= 0 || width > 4096) return false;
    const bool topDown = height < 0;
    if (heightOverride) height = heightOverride;
    if (topDown) height = -height;
    if (height <= 0 || height > 4096) return false;
    const size_t stride = ((static_cast<size_t>(width) * bpp + 31) / 32) * 4;
    if (bitsSize < stride * height) return false;
    out->width = width;
    out->height = height;
    out->colours.assign(static_cast<size_t>(width) * height, 0);
    out->transparent.assign(static_cast<size_t>(width) * height, false);
    for (int y = 0; y < height; ++y) {
        const BYTE* row = bits + stride * (topDown ? y : height - 1 - y);
        for (int x = 0; x < width; ++x) {
            const BYTE* px = row + x * (bpp / 8);
            out->colours[y * width + x] = px[0] | (px[1] << 8) | (px[2] << 16);
            if (bpp == 32) out->transparent[y * width + x] = px[3] == 0;
        }
    }
    if (after) *after = bits + stride * height;
    return true;
}

struct IconObject {
    uint32_t magic = 0x4E4F4349;  // "ICON"
    TFIconImage image;
};

IconObject* icon_object(HICON icon) {
    auto* object = reinterpret_cast<IconObject*>(icon);
    return object && object->magic == 0x4E4F4349 ? object : nullptr;
}

// A picture made from an icon. Its IDispatch half answers the property gets
// of IPictureDisp by their dispatch ids.
class IconPicture final : public platform::ComObject<IconPicture, IPictureDisp> {
public:
    IconPicture(HICON icon, bool own) : m_icon(icon), m_own(own) {}
    ~IconPicture() {
        if (m_own) DestroyIcon(m_icon);
    }

    HRESULT STDMETHODCALLTYPE GetTypeInfoCount(UINT* n) override {
        if (!n) return E_POINTER;
        *n = 0;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE Invoke(DISPID id, REFIID, LCID, WORD flags, DISPPARAMS*, VARIANT* result, EXCEPINFO*,
                                     UINT*) override {
        if (!(flags & DISPATCH_PROPERTYGET)) return DISP_E_MEMBERNOTFOUND;
        if (!result) return E_POINTER;
        const TFIconImage* pixels = TFIconPixels(m_icon);
        VariantInit(result);
        result->vt = VT_I4;
        switch (id) {
            case DISPID_PICT_HANDLE:
                // The handle travels in a 32-bit property, as OLE_HANDLE does.
                result->lVal = static_cast<LONG>(reinterpret_cast<uintptr_t>(m_icon));
                return S_OK;
            case DISPID_PICT_TYPE:
                result->vt = VT_I2;
                result->iVal = PICTYPE_ICON;
                return S_OK;
            case DISPID_PICT_WIDTH:
                result->lVal = himetric(pixels ? pixels->width : 0);
                return S_OK;
            case DISPID_PICT_HEIGHT:
                result->lVal = himetric(pixels ? pixels->height : 0);
                return S_OK;
            default:
                result->vt = VT_EMPTY;
                return DISP_E_MEMBERNOTFOUND;
        }
    }

private:
    // Pixels at the screen's 96 dots per inch in hundredths of a millimetre.
    static LONG himetric(int pixels) { return (pixels * 2540 + 48) / 96; }

    HICON m_icon;
    bool m_own;
};

}  // namespace

HICON TFCreateIcon(TFIconImage image) {
    auto* object = new (std::nothrow) IconObject;
    if (!object) return nullptr;
    object->image = std::move(image);
    return reinterpret_cast<HICON>(object);
}

const TFIconImage* TFIconPixels(HICON icon) {
    IconObject* object = icon_object(icon);
    return object ? &object->image : nullptr;
}

BOOL DestroyIcon(HICON icon) {
    IconObject* object = icon_object(icon);
    if (!object) return FALSE;
    object->magic = 0;
    delete object;
    return TRUE;
}

bool TFImageListFromBitmap(const BYTE* bmp, DWORD size, int cx, DWORD mask, TFImageList* list) {
    if (!bmp || !list || cx <= 0 || size < 14 + 40 || bmp[0] != 'B' || bmp[1] != 'M') return false;
    const DWORD offBits = le32(bmp + 10);
    if (offBits >= size) return false;
    TFIconImage whole;
    if (!read_dib(bmp + 14, size - 14, bmp + offBits, size - offBits, 0, &whole, nullptr)) return false;
    list->cx = cx;
    list->cy = whole.height;
    list->images.clear();
    for (int left = 0; left + cx <= whole.width; left += cx) {
        TFIconImage tile;
        tile.width = cx;
        tile.height = whole.height;
        for (int y = 0; y < whole.height; ++y) {
            for (int x = 0; x < cx; ++x) {
                const uint32_t colour = whole.colours[y * whole.width + left + x];
                tile.colours.push_back(colour);
                tile.transparent.push_back(colour == (mask & 0xFFFFFF));
            }
        }
        list->images.push_back(std::move(tile));
    }
    return !list->images.empty();
}

HICON TFIconFromIco(const BYTE* ico, DWORD size, int cx, int cy) {
    if (!ico || size < 6 || le16(ico) != 0 || le16(ico + 2) != 1) return nullptr;
    const int count = le16(ico + 4);
    if (size < 6u + 16u * count) return nullptr;
    for (int i = 0; i < count; ++i) {
        const BYTE* entry = ico + 6 + 16 * i;
        const int w = entry[0] ? entry[0] : 256;
        const int h = entry[1] ? entry[1] : 256;
        const DWORD bytes = le32(entry + 8);
        const DWORD offset = le32(entry + 12);
        if (w != cx || h != cy || offset >= size || bytes > size - offset) continue;
        const BYTE* dib = ico + offset;
        const DWORD headerSize = bytes >= 4 ? le32(dib) : 0;
        if (headerSize < 40 || headerSize > bytes) return nullptr;
        TFIconImage image;
        const BYTE* maskBits = nullptr;
        if (!read_dib(dib, bytes, dib + headerSize, bytes - headerSize, h, &image, &maskBits)) return nullptr;
        if (le16(dib + 14) == 24) {
            // The AND mask follows the colours: one bit per pixel, rows of
            // whole 32-bit words, bottom-up; a set bit is transparent.
            const size_t stride = ((static_cast<size_t>(w) + 31) / 32) * 4;
            if (static_cast<size_t>(dib + bytes - maskBits) < stride * h) return nullptr;
            for (int y = 0; y < h; ++y)
                for (int x = 0; x < w; ++x)
                    image.transparent[y * w + x] = (maskBits[stride * (h - 1 - y) + x / 8] >> (7 - x % 8)) & 1;
        }
        return TFCreateIcon(std::move(image));
    }
    return nullptr;
}

HRESULT OleCreatePictureIndirect(LPPICTDESC lpPictDesc, REFIID riid, BOOL fOwn, LPVOID* lplpvObj) {
    if (!lplpvObj) return E_POINTER;
    *lplpvObj = nullptr;
    if (!lpPictDesc || lpPictDesc->cbSizeofstruct < sizeof(PICTDESC) || lpPictDesc->picType != PICTYPE_ICON ||
        !TFIconPixels(lpPictDesc->hicon))
        return E_INVALIDARG;
    auto picture = IconPicture::make(lpPictDesc->hicon, fOwn != FALSE);
    if (!picture) return E_OUTOFMEMORY;
    return picture->QueryInterface(riid, lplpvObj);
}
