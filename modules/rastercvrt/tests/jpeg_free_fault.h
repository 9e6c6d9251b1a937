// A decoder context whose freeing fails, for the converter's tidy-up path:
// the test program's link sends the converter's calls of
// JPEGFreeDecompressInfo through jpeg_free_fault.cpp.
#pragma once

// The next n frees still free the context, then throw.
void FailJpegDecoderFrees(int n);
