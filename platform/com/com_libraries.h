// In-process server libraries that COM loaded for InprocServer32 classes.
#pragma once
#include <platform/objbase.h>

#include <string>

#include "registry_stamp.h"

namespace platform {

// Loads `path` (once per process, however many classes it serves) and asks
// its DllGetClassObject for the class object. threading_model is the class's
// ThreadingModel value, kept for inproc_threading_model. With a stamp (the
// registry's, taken before path and threading_model were read from it), the
// class's library and entry point are remembered for that stamp.
HRESULT inproc_get_class_object(const std::wstring& path, const std::wstring& threading_model, REFCLSID clsid,
                                REFIID riid, void** ppv, const reg::Stamp* stamp);
// The class object from the library remembered for the class, when the
// registry's stamp is still the one it was remembered for and the library
// is still loaded (true, *hr its DllGetClassObject's answer); false when the
// registry has to be read.
bool inproc_remembered_class_object(REFCLSID clsid, const reg::Stamp& stamp, REFIID riid, void** ppv,
                                    HRESULT* hr);
// The ThreadingModel recorded when the class was last loaded; empty if none.
std::wstring inproc_threading_model(REFCLSID clsid);

}  // namespace platform
