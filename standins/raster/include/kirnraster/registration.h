// Registration of the raster payload classes in the current machine root, for
// programs and tests that create them without an installed machine: loads the
// library and runs its own registration, after which CoCreateInstance of the
// four class ids works in every process of that root.
#pragma once
#include <platform/windows.h>

namespace kirnraster {

// library: the path of KirnRaster.so; by default the one this program was
// built with (KIRN_RASTER_LIBRARY, set by the kirnraster_registration target).
#ifdef KIRN_RASTER_LIBRARY
inline HRESULT RegisterRasterClasses(const wchar_t* library = L"" KIRN_RASTER_LIBRARY) {
#else
inline HRESULT RegisterRasterClasses(const wchar_t* library) {
#endif
    HMODULE module = LoadLibraryW(library);
    if (!module) return HRESULT_FROM_WIN32(GetLastError());
    auto entry = reinterpret_cast<HRESULT(STDAPICALLTYPE*)()>(GetProcAddress(module, "DllRegisterServer"));
    HRESULT hr = entry ? entry() : HRESULT_FROM_WIN32(ERROR_PROC_NOT_FOUND);
    FreeLibrary(module);
    return hr;
}

}  // namespace kirnraster
