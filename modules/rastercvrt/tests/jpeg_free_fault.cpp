// The wrapper the linker puts in front of JPEGFreeDecompressInfo for the
// test program (--wrap in CMakeLists.txt; the names are the mangled ones of
// the C++ function). Unarmed, it only frees.
#include "jpeg_free_fault.h"

#include <rastercvrt/jpeg_codec.h>

#include <atomic>
#include <stdexcept>

namespace {
std::atomic<int> g_failingFrees{0};
}  // namespace

void FailJpegDecoderFrees(int n) { g_failingFrees = n; }

extern "C" {
void __real__Z22JPEGFreeDecompressInfoP18JPEGDecompressInfo(JPEGDecompressInfo* info);

void __wrap__Z22JPEGFreeDecompressInfoP18JPEGDecompressInfo(JPEGDecompressInfo* info) {
    __real__Z22JPEGFreeDecompressInfoP18JPEGDecompressInfo(info);
    int left = g_failingFrees.load();
    while (left > 0 && !g_failingFrees.compare_exchange_weak(left, left - 1)) {
    }
    if (left > 0) throw std::runtime_error("the decoder could not be freed");
}
}
