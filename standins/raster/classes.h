// The four classes of the library, made by the class factories and by each
// other.
#pragma once
#include <KirnRaster.h>

#include <platform/comhelpers.h>

namespace kirnraster {

HRESULT create_vbuffer(REFIID riid, void** ppv);
HRESULT create_blocks(REFIID riid, void** ppv);
HRESULT create_descriptor(REFIID riid, void** ppv);
HRESULT create_band(REFIID riid, void** ppv);

// A new T (a ComObject) asked for riid.
template <class T>
HRESULT create_object(REFIID riid, void** ppv) {
    auto object = T::make();
    if (!object) return E_OUTOFMEMORY;
    return object->QueryInterface(riid, ppv);
}

// A new named buffer of size bytes whose name starts with prefix. A reusable
// one may be a section an earlier reusable buffer of this process left, with
// that buffer's name and bytes (see VBuffer::CreateReusable).
HRESULT new_buffer(LONGLONG size, const wchar_t* prefix, platform::ComPtr<IKirnVBuffer>* buffer,
                   bool reusable = false);

// What the library keeps for the whole process about the buffers and pools
// it made while serving other processes' calls, freed when it is unloaded.
void free_made_for();
void free_served_pools();

}  // namespace kirnraster
