// What the JPEG wrapper's parts share: the contexts around the library
// objects, the error manager that jumps back to the wrapper, and the
// memory managers over the caller's block.
#pragma once
#include <rastercvrt/jpeg_codec.h>

#include <csetjmp>
#include <cstdio>

#include <jpeglib.h>

#pragma GCC visibility push(hidden)

struct JPEGErrorManager {
    jpeg_error_mgr pub;
    jmp_buf jump;
    char text[kJPEGErrorTextChars];
};

struct JPEGProgress {
    jpeg_progress_mgr pub;
    JPEGProgressCallback callback;
    JPEGErrorManager* err;
};

struct JPEGDestination {
    jpeg_destination_mgr pub;
    void** handle;
    size_t total;
    JOCTET* work;
    JPEGErrorManager* err;
};

struct JPEGSource {
    jpeg_source_mgr pub;
    void** handle;
    size_t position;
    JOCTET* work;
    bool delivered;
    JPEGErrorManager* err;
};

struct JPEGCompressInfo {
    jpeg_compress_struct cinfo{};
    JPEGErrorManager err{};
    JPEGProgress progress{};
    JPEGDestination destination{};
    bool created = false;
    bool finished = false;
};

struct JPEGDecompressInfo {
    jpeg_decompress_struct cinfo{};
    JPEGErrorManager err{};
    JPEGProgress progress{};
    JPEGSource source{};
    bool created = false;
    bool buffered = false;
    bool outputStarted = false;
    int linesRead = 0;
};

// Keeps text as the error and jumps back to the wrapper call in progress.
[[noreturn]] void JPEGFail(JPEGErrorManager* err, const char* text);

void JPEGInstallDestination(JPEGCompressInfo* info, void** handle);
void JPEGInstallSource(JPEGDecompressInfo* info, void** handle);

#pragma GCC visibility pop
