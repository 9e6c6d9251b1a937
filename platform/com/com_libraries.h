// In-process server libraries that COM loaded for InprocServer32 classes.
#pragma once
#include <platform/objbase.h>

#include <string>

namespace platform {

// Loads `path` (once per process, however many classes it serves) and asks
// its DllGetClassObject for the class object. threading_model is the class's
// ThreadingModel value, kept for inproc_threading_model.
HRESULT inproc_get_class_object(const std::wstring& path, const std::wstring& threading_model, REFCLSID clsid,
                                REFIID riid, void** ppv);
// The ThreadingModel recorded when the class was last loaded; empty if none.
std::wstring inproc_threading_model(REFCLSID clsid);

}  // namespace platform
