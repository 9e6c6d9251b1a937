// The table of VARTYPEs the layer's automation code handles.
#include "oleauto_types.h"

namespace platform {

// A result of 0 makes SafeArrayCreate refuse the type. Types combined with VT_ARRAY or VT_BYREF
// match no case and also give 0.
ULONG safearray_element_size(VARTYPE vt) {
    switch (vt) {
    case VT_I1: case VT_UI1: return 1;
    case VT_I2: case VT_UI2: case VT_BOOL: return 2;
    case VT_I4: case VT_UI4: case VT_INT: case VT_UINT: case VT_R4: case VT_ERROR: return 4;
    case VT_I8: case VT_UI8: case VT_R8: case VT_CY: case VT_DATE: return 8;
    case VT_DECIMAL: return sizeof(DECIMAL);
    case VT_BSTR: return sizeof(BSTR);
    case VT_UNKNOWN: case VT_DISPATCH: return sizeof(void*);
    case VT_VARIANT: return sizeof(VARIANT);
    default: return 0;
    }
}

bool variant_type_valid(VARTYPE vt) {
    const VARTYPE base = vt & VT_TYPEMASK;
    const VARTYPE flags = vt & ~VARTYPE(VT_TYPEMASK);
    // Only the array and by-reference flags may accompany a base type, alone or together.
    if (flags & ~VARTYPE(VT_ARRAY | VT_BYREF)) return false;
    switch (base) {
    case VT_EMPTY: case VT_NULL: return flags == 0;
    // A variant cannot directly hold another variant, so plain VT_VARIANT fails while VT_ARRAY |
    // VT_VARIANT and VT_BYREF | VT_VARIANT pass.
    case VT_VARIANT: return flags != 0;
    case VT_I2: case VT_I4: case VT_R4: case VT_R8: case VT_CY: case VT_DATE: case VT_BSTR:
    case VT_DISPATCH: case VT_ERROR: case VT_BOOL: case VT_UNKNOWN: case VT_DECIMAL: case VT_I1:
    case VT_UI1: case VT_UI2: case VT_UI4: case VT_I8: case VT_UI8: case VT_INT: case VT_UINT:
        return true;
    default: return false;
    }
}

}  // namespace platform
