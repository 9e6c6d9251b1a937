// JPEG streams whose frame header carries a provisional height get each
// image's own length once the collection has it, and then decode whole.
#include "collector_fixture.h"

#include <cstdio>
#include <jpeglib.h>

namespace {

// A baseline colour JPEG of width x height whose frame header says
// `placeholder` lines, as a device writes it before it knows the length.
std::vector<BYTE> JpegWithPlaceholder(int width, int height, int seed, unsigned placeholder) {
    jpeg_compress_struct c;
    jpeg_error_mgr err;
    c.err = jpeg_std_error(&err);
    jpeg_create_compress(&c);
    unsigned char* out = nullptr;
    unsigned long size = 0;
    // With out null and size 0, libjpeg allocates the output buffer itself and grows it as needed;
    // it belongs to the caller, who frees it after copying.
    jpeg_mem_dest(&c, &out, &size);
    c.image_width = width;
    c.image_height = height;
    c.input_components = 3;
    c.in_color_space = JCS_RGB;
    // The defaults are derived from in_color_space, so the colour space has to be set before this
    // call.
    jpeg_set_defaults(&c);
    jpeg_start_compress(&c, TRUE);
    std::vector<BYTE> row(width * 3);
    for (int y = 0; y < height; ++y) {
        // The seed shifts the whole pattern by 40 per step, so images made with different seeds
        // carry different pixels.
        for (int x = 0; x < width * 3; ++x) row[x] = static_cast<BYTE>((x * 3 + y * 5 + seed * 40) & 0xFF);
        JSAMPROW r = row.data();
        jpeg_write_scanlines(&c, &r, 1);
    }
    jpeg_finish_compress(&c);
    jpeg_destroy_compress(&c);
    std::vector<BYTE> bytes(out, out + size);
    free(out);
    // Looks for the baseline frame header. After the marker FF C0 come two bytes of segment length
    // and one of precision, so the height sits big-endian at offsets 5 and 6. Entropy-coded data
    // stuffs a 00 after each FF, so it cannot imitate the marker.
    for (size_t i = 0; i + 6 < bytes.size(); ++i) {
        if (bytes[i] == 0xFF && bytes[i + 1] == 0xC0) {
            bytes[i + 5] = static_cast<BYTE>(placeholder >> 8);
            bytes[i + 6] = static_cast<BYTE>(placeholder & 0xFF);
            break;
        }
    }
    return bytes;
}

// The number of lines libjpeg decodes from the stream; -1 when it fails.
int DecodedLines(const std::vector<BYTE>& bytes, unsigned* headerHeight) {
    jpeg_decompress_struct d;
    jpeg_error_mgr err;
    d.err = jpeg_std_error(&err);
    jpeg_create_decompress(&d);
    jpeg_mem_src(&d, const_cast<BYTE*>(bytes.data()), bytes.size());
    if (jpeg_read_header(&d, TRUE) != JPEG_HEADER_OK) return -1;
    *headerHeight = d.image_height;
    jpeg_start_decompress(&d);
    // The output dimensions are valid only once jpeg_start_decompress has run, so the row is sized
    // here and not after the header.
    std::vector<BYTE> row(d.output_width * d.output_components);
    int lines = 0;
    while (d.output_scanline < d.output_height) {
        JSAMPROW r = row.data();
        lines += jpeg_read_scanlines(&d, &r, 1);
    }
    jpeg_finish_decompress(&d);
    jpeg_destroy_decompress(&d);
    return lines;
}

}  // namespace

TEST_F(CollectorTest, ProvisionalJpegHeightsArePatchedPerImageAndDecode) {
    struct Image {
        LONG page, side, length;
    };
    // Two duplex sheets with four different lengths, so a length applied to the wrong image shows
    // up.
    const Image images[] = {{1, 0, 48}, {1, 1, 40}, {2, 0, 32}, {2, 1, 24}};
    std::vector<std::vector<BYTE>> streams;
    for (const Image& im : images) {
        ScriptBlock b;
        b.page = im.page;
        b.side = im.side;
        b.compression = KIRN_COMPRESSION_JPG;
        // The seeds come to 2, 3, 4 and 5, one per image. The real length goes only into the
        // block's descriptor and the metadata, while the stream says 0xFFFF.
        b.bytes = JpegWithPlaceholder(64, im.length, im.page * 2 + im.side, 0xFFFF);
        streams.push_back(b.bytes);
        b.lines = im.length;
        b.length = im.length;
        b.bytesPerLine = 192;
        // Fronts end an image, the back of page 1 ends the page and the back of page 2 ends the
        // job.
        b.boundary = im.side == 0 ? kBoundaryImage : im.page == 2 ? kBoundaryJob : kBoundaryPage;
        ScriptRead r;
        r.blocks.push_back(b);
        r.boundary = b.boundary;
        r.metadata = L"<Operation>" + ResultXml(b, im.length, 64) + L"</Operation>";
        source->reads.push_back(std::move(r));
    }
    ASSERT_EQ(Configure(ConfigText(L"Job", 2 * 16384, 16384)), S_OK);
    for (size_t i = 0; i < 4; ++i) {
        ReceivedBand b = PullBand(collector.Get());
        ASSERT_EQ(b.hr, S_OK);
        EXPECT_EQ(b.side, images[i].side);
        // Equal sizes are required before the byte-by-byte comparison below indexes both vectors.
        ASSERT_EQ(b.data.size(), streams[i].size());
        unsigned height = 0;
        EXPECT_EQ(DecodedLines(b.data, &height), images[i].length) << "image " << i;
        EXPECT_EQ(height, static_cast<unsigned>(images[i].length)) << "image " << i;
        // Nothing but the two bytes of the line count changed.
        size_t differ = 0;
        for (size_t k = 0; k < b.data.size(); ++k) differ += b.data[k] != streams[i][k];
        // Each true length is below 256, so 48 turns FF FF into 00 30 and both bytes differ.
        EXPECT_EQ(differ, 2u);
    }
}

TEST_F(CollectorTest, RawRasterThatLooksLikeAFrameHeaderIsLeftAlone) {
    ScriptBlock b;
    b.bytesPerLine = 8;
    b.lines = 2;
    b.length = 2;
    b.boundary = kBoundaryPage;
    // The bytes match a frame header with a height of 16 at offsets 5 and 6, but the block keeps
    // the default of no compression. Patching it with the length of 2 would turn 00 10 into 00 02.
    b.bytes = {0xFF, 0xC0, 0x00, 0x11, 0x08, 0x00, 0x10, 0x00, 1, 2, 3, 4, 5, 6, 7, 8};
    ScriptRead r;
    r.blocks.push_back(b);
    r.boundary = kBoundaryPage;
    r.metadata = L"<Operation>" + ResultXml(b, 2, 2) + L"</Operation>";
    source->reads.push_back(r);
    ASSERT_EQ(Configure(ConfigText(L"Page", 4096, 1024)), S_OK);
    ReceivedBand band = PullBand(collector.Get());
    ASSERT_EQ(band.hr, S_OK);
    EXPECT_EQ(band.data, b.bytes);
}
