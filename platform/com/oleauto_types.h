// What the VARIANT and SAFEARRAY code needs to know about each VARTYPE: which
// types a variant may hold and how large an array element of a type is.
#pragma once
#include <platform/oleauto.h>

namespace platform {
// Types VariantClear and VariantCopy accept (DISP_E_BADVARTYPE otherwise).
bool variant_type_valid(VARTYPE vt);
// Size of one SAFEARRAY element of the type; 0 when arrays cannot hold it.
ULONG safearray_element_size(VARTYPE vt);
}  // namespace platform
