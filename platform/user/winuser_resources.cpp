// Icons, cursors and brushes as handles only: nothing is ever drawn, but
// window classes are registered with them and code checks them for NULL.
#include <platform/winuser.h>

namespace {

// The system's icons and cursors (resource ids with no module).
bool system_icon(WORD id) { return id >= 32512 && id <= 32518; }
bool system_cursor(WORD id) { return (id >= 32512 && id <= 32516) || (id >= 32640 && id <= 32651); }

// Handle values that no allocation or table hands out: a tag above bit 32
// and the resource id or colour below it. With 32-bit pointers there is no
// room above, so the value is odd (allocations and table handles never are),
// with the tag in the top five bits and the 24-bit id or colour below it.
template <class H>
H token(uintptr_t tag, uintptr_t value) {
    uint64_t bits = sizeof(uintptr_t) == 8 ? (uint64_t(tag) << 32) | value : (uint64_t(tag) << 27) | (value << 1) | 1;
    return reinterpret_cast<H>(static_cast<uintptr_t>(bits));
}

HANDLE load_system(HINSTANCE instance, LPCWSTR name, bool (*known)(WORD), uintptr_t tag) {
    if (instance) {
        // Modules carry no icon or cursor resources here.
        SetLastError(ERROR_RESOURCE_TYPE_NOT_FOUND);
        return nullptr;
    }
    if (!name || !IS_INTRESOURCE(name) || !known(WORD(reinterpret_cast<uintptr_t>(name)))) {
        SetLastError(ERROR_RESOURCE_NAME_NOT_FOUND);
        return nullptr;
    }
    return token<HANDLE>(tag, reinterpret_cast<uintptr_t>(name));
}

}  // namespace

extern "C" {

HICON WINAPI LoadIconW(HINSTANCE hInstance, LPCWSTR lpIconName) {
    return static_cast<HICON>(load_system(hInstance, lpIconName, system_icon, 0x11));
}

HCURSOR WINAPI LoadCursorW(HINSTANCE hInstance, LPCWSTR lpCursorName) {
    return static_cast<HCURSOR>(load_system(hInstance, lpCursorName, system_cursor, 0x12));
}

HBRUSH WINAPI CreateSolidBrush(COLORREF color) { return token<HBRUSH>(0x13, color & 0xFFFFFF); }

HGDIOBJ WINAPI GetStockObject(int i) {
    if (i < WHITE_BRUSH || i > NULL_BRUSH) return nullptr;
    return token<HGDIOBJ>(0x14, uintptr_t(i));
}

BOOL WINAPI DeleteObject(HGDIOBJ ho) { return ho ? TRUE : FALSE; }

}  // extern "C"
