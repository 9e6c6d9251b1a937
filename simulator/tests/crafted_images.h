// Image files made for tests of the loader's limits: tiny files whose
// headers declare any size, and a large image written a row at a time.
#pragma once
#include <png.h>
#include <stdio.h>
#include <jpeglib.h>
#include <zlib.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace simtest {

inline void put32(std::string* s, uint32_t v) {
    for (int i = 3; i >= 0; --i) s->push_back(static_cast<char>(v >> (8 * i)));
}

inline void png_chunk(std::string* out, const char* type, const std::string& data) {
    put32(out, static_cast<uint32_t>(data.size()));
    const std::string body = type + data;
    out->append(body);
    put32(out, static_cast<uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(body.data()), static_cast<uInt>(body.size()))));
}

// A well-formed PNG of a few dozen bytes whose header declares w x h RGB
// pixels and whose data holds one row's worth.
inline std::string png_declaring(uint32_t w, uint32_t h) {
    std::string out("\x89PNG\r\n\x1a\n", 8), ihdr;
    put32(&ihdr, w);
    put32(&ihdr, h);
    ihdr += std::string("\x08\x02\x00\x00\x00", 5);  // 8-bit RGB, deflate, no filter method, no interlace
    png_chunk(&out, "IHDR", ihdr);
    const std::string row(4, '\0');
    uLongf n = compressBound(row.size());
    std::string z(n, '\0');
    compress(reinterpret_cast<Bytef*>(z.data()), &n, reinterpret_cast<const Bytef*>(row.data()), row.size());
    z.resize(n);
    png_chunk(&out, "IDAT", z);
    png_chunk(&out, "IEND", "");
    return out;
}

// A small JPEG whose frame header is rewritten to declare w x h pixels.
inline std::string jpeg_declaring(uint16_t w, uint16_t h) {
    jpeg_compress_struct c;
    jpeg_error_mgr err;
    c.err = jpeg_std_error(&err);
    jpeg_create_compress(&c);
    unsigned char* mem = nullptr;
    unsigned long size = 0;
    jpeg_mem_dest(&c, &mem, &size);
    c.image_width = 8;
    c.image_height = 8;
    c.input_components = 3;
    c.in_color_space = JCS_RGB;
    jpeg_set_defaults(&c);
    jpeg_start_compress(&c, TRUE);
    std::vector<uint8_t> row(8 * 3, 0x80);
    while (c.next_scanline < c.image_height) {
        JSAMPROW r = row.data();
        jpeg_write_scanlines(&c, &r, 1);
    }
    jpeg_finish_compress(&c);
    jpeg_destroy_compress(&c);
    std::string out(reinterpret_cast<const char*>(mem), size);
    free(mem);
    // Start of frame: marker, length (2), precision (1), height (2), width (2).
    const size_t sof = out.find("\xFF\xC0");
    if (sof != std::string::npos) {
        out[sof + 5] = static_cast<char>(h >> 8);
        out[sof + 6] = static_cast<char>(h);
        out[sof + 7] = static_cast<char>(w >> 8);
        out[sof + 8] = static_cast<char>(w);
    }
    return out;
}

// A mid-grey w x h PNG written a row at a time, quickly compressed.
inline bool write_uniform_png(const std::string& path, uint32_t w, uint32_t h) {
    FILE* f = fopen(path.c_str(), "wb");
    if (!f) return false;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    png_init_io(png, f);
    png_set_compression_level(png, 1);
    png_set_filter(png, PNG_FILTER_TYPE_BASE, PNG_FILTER_NONE);
    png_set_IHDR(png, info, w, h, 8, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    std::vector<uint8_t> row(static_cast<size_t>(w) * 3, 0x80);
    for (uint32_t y = 0; y < h; ++y) png_write_row(png, row.data());
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    return fclose(f) == 0;
}

}  // namespace simtest
