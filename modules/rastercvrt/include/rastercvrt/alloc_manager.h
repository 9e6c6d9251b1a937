// Plain memory blocks backed by shared raster buffers: every block is a
// mapped view of a named buffer, and the process-wide table remembers
// which buffer each view belongs to, so that a block filled through a
// pointer (a JPEG stream) can be handed to a raster band without a copy.
#pragma once
#include <KirnRaster.h>

#include <cstddef>

#pragma GCC visibility push(hidden)

namespace rastercvrt {

// Makes the buffer objects; by default a KirnVBuffer created by class id.
// Tests put a function of their own here.
using VBufferFactory = HRESULT (*)(IKirnVBuffer** buffer);
void SetVBufferFactory(VBufferFactory factory);

// Copies a growing block's bytes into its new view: memcpy, unless a
// benchmark puts a function here to time that copy where it happens.
using BlockCopy = void (*)(void* to, const void* from, size_t bytes);
void SetBlockCopy(BlockCopy copy);

void* AllocateFunction(size_t size);
// Maps size bytes (0: the whole buffer) of buffer at offset and records the view.
void* AddVBuffer(IKirnVBuffer* buffer, LONGLONG offset, LONGLONG size);
// The base of the recorded view that holds pointer, or null.
void* FindPtr(void* pointer);
// Unmaps the view that holds pointer (a pointer inside it will do) and
// forgets it. Always answers null.
void* FreeFunction(void* pointer);
// Forgets the view without unmapping it: it belongs to whoever took its buffer.
bool DetachPtr(void* pointer);
// A new block of size bytes holding the old one's first bytes; the old
// view is freed. Null (and the old view kept) on failure.
void* ReallocFunction(void* pointer, size_t size);
// Bytes from pointer to the end of its view; 0 outside every view.
size_t SizeFunction(void* pointer);
// The buffer that holds pointer, with a reference of its own for the
// caller; buffer stays as it was when none holds it.
IKirnVBuffer** GetVBuffer(IKirnVBuffer** buffer, void* pointer);
// pointer - base of its view (the pointer itself outside every view).
size_t ComputeOffset(void* pointer);
// Unmaps and forgets every recorded view of the process.
void FlushAllocations();

}  // namespace rastercvrt

#pragma GCC visibility pop
