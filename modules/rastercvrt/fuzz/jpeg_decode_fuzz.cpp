// Fuzzes JPEG decoding through the converter's wrapper: the input is the
// stream; it is decoded in strips as the converter does, in colour and in
// gray, normally and in buffered mode.
#include <rastercvrt/jpeg_bands.h>
#include <rastercvrt/jpeg_codec.h>

#include <cstdint>
#include <cstring>
#include <vector>

namespace {

void Decode(void** handle, int bitsPerPixel, BOOL buffered) {
    JPEGDecompressParams params = rastercvrt::MakeDecompressParams(bitsPerPixel);
    JPEGDecompressInfo* info = JPEGAllocDecompressInfo();
    try {
        JPEGInitDecompress(info, handle, &params, nullptr, buffered);
        const size_t width = static_cast<size_t>(JPEGOutputWidth(info));
        const size_t height = static_cast<size_t>(JPEGOutputHeight(info));
        // Big pictures cost time, not coverage.
        if (width && height && width * height <= (1u << 20)) {
            const size_t line = rastercvrt::AlignedLineBytes(4, static_cast<int>(width), bitsPerPixel);
            std::vector<BYTE> strip(line * 16);
            wchar_t error[kJPEGErrorTextChars];
            for (size_t y = 0; y < height; y += 16)
                if (!JPEGDecompressLines(info, strip.data(), strip.size(), line, &params, nullptr, error)) break;
        }
    } catch (const JPEGError&) {
    }
    JPEGFreeDecompressInfo(info);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    void* handle = GlobalAlloc(GMEM_FIXED, size);
    if (!handle) return 0;
    if (size) std::memcpy(GlobalLock(handle), data, size);
    GlobalUnlock(handle);
    const BOOL buffered = size && (data[size - 1] & 1);
    Decode(&handle, 24, buffered);
    Decode(&handle, 8, !buffered);
    GlobalFree(handle);
    return 0;
}
