// Line lengths, strip sizes and parameter blocks of the converter's JPEG work.
#include <rastercvrt/jpeg_bands.h>

#include <algorithm>
#include <cstring>

namespace rastercvrt {

size_t AlignedLineBytes(int alignment, int width, int bitsPerPixel) {
    if (width <= 0 || bitsPerPixel <= 0) return 0;
    const unsigned long long a = alignment > 0 ? static_cast<unsigned long long>(alignment) : 1;
    const unsigned long long bits = static_cast<unsigned long long>(width) * static_cast<unsigned>(bitsPerPixel);
    // Rounds the line up to whole units of the alignment. Width 5 at 24 bits with alignment 4
    // gives 120 bits, (120 + 31) / 32 = 4 units, so 16 bytes. An alignment of zero or less counts
    // as 1, which gives 15.
    return static_cast<size_t>(a * ((bits + 8 * a - 1) / (8 * a)));
}

size_t StripBytes(size_t lineBytes) {
    if (lineBytes == 0) return 0;
    // Takes as many whole lines as fit the limit, so a strip never splits a line. A line longer
    // than the limit makes the quotient 0, and max then yields one full line.
    return std::max(lineBytes, lineBytes * (kStripLimit / lineBytes));
}

bool CompressibleDepth(int bitsPerPixel) { return bitsPerPixel == 8 || bitsPerPixel == 24; }

JPEGParams MakeCompressParams(int bitsPerPixel, int width, int length, int quality, int subSampling,
                              int xResolution, int yResolution) {
    JPEGParams p;
    std::memset(&p, 0, sizeof(p));
    p.flags = 0x701006;
    if (bitsPerPixel > 16) p.flags |= JPF_SAMPLING;
    p.quality = quality;
    p.forceBaseline = TRUE;
    // 2 halves the chroma horizontally, 4 halves it both ways, and other values leave it at full
    // resolution.
    p.hSampling[0] = subSampling == 2 || subSampling == 4 ? 2 : 1;
    p.vSampling[0] = subSampling == 4 ? 2 : 1;
    for (int i = 1; i < 3; ++i) p.hSampling[i] = p.vSampling[i] = 1;
    p.width = width;
    p.height = length;
    const bool gray = bitsPerPixel == 8;
    p.components = gray ? 1 : 3;
    // InitCompressC casts this straight to J_COLOR_SPACE, so the numbers must follow libjpeg's
    // enum.
    p.colorSpace = gray ? 1 : 2;
    p.densityUnit = 1;
    p.xDensity = static_cast<WORD>(xResolution);
    p.yDensity = static_cast<WORD>(yResolution);
    return p;
}

JPEGDecompressParams MakeDecompressParams(int bitsPerPixel) {
    JPEGDecompressParams p;
    std::memset(&p, 0, sizeof(p));
    p.flags = 0x2001;
    p.outColorSpace = bitsPerPixel == 8 ? 1 : 2;
    return p;
}

}  // namespace rastercvrt
