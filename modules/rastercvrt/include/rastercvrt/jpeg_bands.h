// The arithmetic of the converter's JPEG work: line lengths, strip sizes and
// the parameter blocks it hands the wrapper.
#pragma once
#include <rastercvrt/jpeg_codec.h>

#include <cstddef>

#pragma GCC visibility push(hidden)

namespace rastercvrt {

// Strips and transfer chunks are whole lines up to this many bytes.
constexpr size_t kStripLimit = 0x400000;

// A x ceil(width x bitsPerPixel / (8 A)): a line padded to the alignment.
// An alignment below 1 gives the packed length; 0 for a line without pixels.
size_t AlignedLineBytes(int alignment, int width, int bitsPerPixel);

// The bytes of one strip of whole lines of lineBytes each: as many as fit in
// kStripLimit, but at least one line.
size_t StripBytes(size_t lineBytes);

// Whether an image of this depth can be JPEG-coded: 8-bit gray or 24-bit colour.
bool CompressibleDepth(int bitsPerPixel);

// The compression parameter block for an image: quality with force-baseline,
// chroma subsampling of the first component (2: 2x1, 4: 2x2, else 1x1),
// grayscale for 8 bits per pixel, RGB otherwise, density in dots per inch.
JPEGParams MakeCompressParams(int bitsPerPixel, int width, int length, int quality, int subSampling,
                              int xResolution, int yResolution);

// The decompression parameter block: RGB output, grayscale for 8 bits per pixel.
JPEGDecompressParams MakeDecompressParams(int bitsPerPixel);

}  // namespace rastercvrt

#pragma GCC visibility pop
