// The JPEG wrapper: round trips within a stated error, streams made by
// libjpeg itself, the memory block it writes, and every failure answered
// as a failed call.
#include <rastercvrt/jpeg_bands.h>
#include <rastercvrt/jpeg_codec.h>

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <jpeglib.h>

using namespace rastercvrt;

namespace {

using Bytes = std::vector<uint8_t>;

// Smooth gradients with a little noise, so that the coded data outweighs
// the headers.
Bytes TestImage(int width, int height, int components) {
    // A fixed seed gives the same image on each run. The wave stays within 20..220 and the noise,
    // the top four bits of the seed, adds 0..15, so the sum is at most 235 and the cast to a byte
    // doesn't wrap.
    uint32_t seed = 12345;
    Bytes image(static_cast<size_t>(width) * height * components);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            for (int c = 0; c < components; ++c)
                image[(static_cast<size_t>(y) * width + x) * components + c] =
                    static_cast<uint8_t>(120 + 100 * std::sin((x + 2 * y) / 17.0 + c) * std::cos(y / 23.0) +
                                         ((seed = seed * 1103515245u + 12345u) >> 28));
    return image;
}

// Holds the memory handle a stream lives in and frees it at the end. The codec gets the address of
// the handle, because it may put a different block there. Copies would free the same block twice,
// so pass it by reference.
struct Block {
    void* handle = nullptr;
    ~Block() { JPEGFreeBlock(handle); }
    Bytes Contents() const {
        Bytes out(JPEGBlockSize(handle));
        // An empty block has nothing to copy, and the copy is skipped for it.
        if (!out.empty()) std::memcpy(out.data(), GlobalLock(handle), out.size());
        if (handle) GlobalUnlock(handle);
        return out;
    }
    void Set(const Bytes& bytes) {
        // Frees the former block first, so the same Block can be filled again, as the test with
        // corrupt data does.
        JPEGFreeBlock(handle);
        // Memory allocated as GMEM_FIXED has its address as its handle, so the lock calls are a
        // formality here. They keep the code in the form a movable block would need.
        handle = GlobalAlloc(GMEM_FIXED, bytes.size());
        if (!bytes.empty()) std::memcpy(GlobalLock(handle), bytes.data(), bytes.size());
        GlobalUnlock(handle);
    }
};

// Runs a whole compression: set-up, two strips, completion, and then the finished block. The lines
// are packed, so a width has to come to whole bytes at the given depth.
Bytes Compress(const Bytes& image, int width, int height, int bpp, Block& block, int quality = 90) {
    JPEGParams p = MakeCompressParams(bpp, width, height, quality, 2, 300, 300);
    JPEGCompressInfo* info = JPEGAllocCompressInfo();
    JPEGInitCompress(info, &block.handle, &p, nullptr);
    wchar_t error[kJPEGErrorTextChars] = L"";
    const size_t bpl = static_cast<size_t>(width) * bpp / 8;
    // Two strips, as the converter hands them.
    size_t half = bpl * (height / 2);
    // The halves need not be equal: 61 lines are split into 30 and 31, the second strip taking
    // whatever the first left.
    EXPECT_TRUE(JPEGCompressLines(info, image.data(), half, bpl, &p, nullptr, error));
    EXPECT_TRUE(JPEGCompressLines(info, image.data() + half, image.size() - half, bpl, &p, nullptr, error));
    EXPECT_TRUE(JPEGCompressComplete(info));
    JPEGFreeCompressInfo(info);
    // Read after the last strip and the completion, when the block has its final length.
    return block.Contents();
}

// Decodes with the wrapper in strips of stripLines lines.
Bytes Decompress(Block& block, int bpp, size_t bytesPerLine, int lines, int stripLines, BOOL buffered = FALSE) {
    JPEGDecompressParams p = MakeDecompressParams(bpp);
    JPEGDecompressInfo* info = JPEGAllocDecompressInfo();
    Bytes out(bytesPerLine * lines, 0);
    // Set-up reports errors by throwing JPEGError, while the strip calls return FALSE and fill in
    // a text. The catch turns the first kind into a test failure and still lets the info be freed
    // below.
    try {
        JPEGInitDecompress(info, &block.handle, &p, nullptr, buffered);
        wchar_t error[kJPEGErrorTextChars] = L"";
        for (int y = 0; y < lines; y += stripLines) {
            // The last strip takes what is left: 61 lines in strips of 7 make eight full strips
            // and one of 5.
            int n = std::min(stripLines, lines - y);
            EXPECT_TRUE(JPEGDecompressLines(info, out.data() + y * bytesPerLine, n * bytesPerLine, bytesPerLine, &p,
                                            nullptr, error))
                << error;
        }
    } catch (const JPEGError& e) {
        ADD_FAILURE() << e.what();
    }
    JPEGFreeDecompressInfo(info);
    return out;
}

// The length of a sets the loop, so a must not be empty and b must be at least as long. Compare
// the sizes first where they could differ.
double MeanAbsoluteError(const Bytes& a, const Bytes& b) {
    double sum = 0;
    for (size_t i = 0; i < a.size(); ++i) sum += std::abs(int(a[i]) - int(b[i]));
    return sum / a.size();
}

// A stream made by libjpeg directly, for the wrapper to read.
Bytes LibjpegStream(const Bytes& image, int width, int height, int components, bool progressive) {
    jpeg_compress_struct c;
    jpeg_error_mgr e;
    // The error manager has to be in place before the create call, which already reports through
    // it. The standard one ends the process on a fatal error, so these helpers are meant for good
    // input; bad streams go to the wrapper.
    c.err = jpeg_std_error(&e);
    jpeg_create_compress(&c);
    // With a null pointer and size 0, jpeg_mem_dest allocates the output itself and enlarges it as
    // needed.
    unsigned char* out = nullptr;
    unsigned long size = 0;
    jpeg_mem_dest(&c, &out, &size);
    c.image_width = width;
    c.image_height = height;
    c.input_components = components;
    c.in_color_space = components == 3 ? JCS_RGB : JCS_GRAYSCALE;
    // The defaults depend on the input colour space, so that is set before. Quality and
    // progression come after, as the defaults would overwrite them.
    jpeg_set_defaults(&c);
    jpeg_set_quality(&c, 85, TRUE);
    if (progressive) jpeg_simple_progression(&c);
    jpeg_start_compress(&c, TRUE);
    while (c.next_scanline < c.image_height) {
        JSAMPROW row = const_cast<JSAMPROW>(&image[c.next_scanline * width * components]);
        jpeg_write_scanlines(&c, &row, 1);
    }
    // The output pointer and size are final once the stream is finished; reading them earlier
    // would miss data still held in the buffer.
    jpeg_finish_compress(&c);
    jpeg_destroy_compress(&c);
    Bytes stream(out, out + size);
    // The library allocated this buffer with malloc and leaves it to the caller to free.
    free(out);
    return stream;
}

// The reference decoder: its result is what the wrapper's output must equal byte for byte.
Bytes LibjpegDecode(const Bytes& stream, int components) {
    jpeg_decompress_struct d;
    jpeg_error_mgr e;
    d.err = jpeg_std_error(&e);
    jpeg_create_decompress(&d);
    jpeg_mem_src(&d, stream.data(), stream.size());
    jpeg_read_header(&d, TRUE);
    // Reading the header chooses a default output colour space, so the wish has to be set between
    // the header and the start of decoding.
    d.out_color_space = components == 3 ? JCS_RGB : JCS_GRAYSCALE;
    jpeg_start_decompress(&d);
    // The output width and height are filled in by jpeg_start_decompress and can't be used to size
    // the buffer before it.
    Bytes out(static_cast<size_t>(d.output_width) * d.output_height * components);
    while (d.output_scanline < d.output_height) {
        JSAMPROW row = &out[d.output_scanline * d.output_width * components];
        jpeg_read_scanlines(&d, &row, 1);
    }
    jpeg_finish_decompress(&d);
    jpeg_destroy_decompress(&d);
    return out;
}

// Reads the components' sampling factors and the JFIF density of a stream.
struct Header {
    // h0 and v0 are the factors of the first component, brightness in a colour image. Chroma is
    // halved in a direction where the factor is 2 and the other components have 1.
    int components = 0, h0 = 0, v0 = 0, unit = 0, xDensity = 0, yDensity = 0;
};
Header ReadHeader(const Bytes& stream) {
    jpeg_decompress_struct d;
    jpeg_error_mgr e;
    d.err = jpeg_std_error(&e);
    jpeg_create_decompress(&d);
    jpeg_mem_src(&d, stream.data(), stream.size());
    jpeg_read_header(&d, TRUE);
    // The values are copied out while the decoder still exists, as comp_info points into its
    // memory. Reading the header is enough; no pixels are decoded.
    Header h{d.num_components, d.comp_info[0].h_samp_factor, d.comp_info[0].v_samp_factor, d.density_unit,
             d.X_density, d.Y_density};
    jpeg_destroy_decompress(&d);
    return h;
}

}  // namespace

TEST(JpegCodec, RoundTripsColourAndGrayWithinTheCodingError) {
    struct Row {
        int bpp;
        int components;
    } rows[] = {{24, 3}, {8, 1}};
    for (const Row& r : rows) {
        SCOPED_TRACE(r.bpp);
        const int w = 97, h = 61;  // not multiples of the block size
        Bytes image = TestImage(w, h, r.components);
        Block block;
        Bytes stream = Compress(image, w, h, r.bpp, block);
        ASSERT_GT(stream.size(), 100u);
        // The stream must open with the start marker FF D8 and finish with the end marker FF D9 in
        // the very last two bytes, so spare room left in the block would fail the test.
        EXPECT_EQ(stream[0], 0xFF);
        EXPECT_EQ(stream[1], 0xD8);
        EXPECT_EQ(stream[stream.size() - 2], 0xFF);
        EXPECT_EQ(stream[stream.size() - 1], 0xD9) << "the block ends exactly with the stream";
        // Written in two strips and read in strips of 7 lines: the strip heights of the two sides
        // need not match each other or the coding blocks.
        Bytes decoded = Decompress(block, r.bpp, static_cast<size_t>(w) * r.components, h, 7);
        EXPECT_LT(MeanAbsoluteError(image, decoded), 5.0) << "quality 90, chroma halved across";
        // Against the original some loss is allowed, but against libjpeg none, as both decode the
        // same stream.
        EXPECT_EQ(decoded, LibjpegDecode(stream, r.components)) << "the wrapper decodes as libjpeg does";
    }
}

TEST(JpegCodec, WritesTheSamplingAndDensityTheConverterAsksFor) {
    // A subSampling of 2 halves chroma across, 4 halves it both ways and 1 leaves it whole. A gray
    // image has no chroma, so it gets 1 by 1 even when 2 is asked for.
    struct Row {
        int bpp, subSampling, components, h0, v0;
    } rows[] = {{24, 2, 3, 2, 1}, {24, 4, 3, 2, 2}, {24, 1, 3, 1, 1}, {8, 2, 1, 1, 1}};
    for (const Row& r : rows) {
        Bytes image = TestImage(32, 16, r.components);
        // Different densities, 300 and 200, so that swapping the two directions would be noticed.
        JPEGParams p = MakeCompressParams(r.bpp, 32, 16, 80, r.subSampling, 300, 200);
        Block block;
        JPEGCompressInfo* info = JPEGAllocCompressInfo();
        JPEGInitCompress(info, &block.handle, &p, nullptr);
        wchar_t error[kJPEGErrorTextChars];
        ASSERT_TRUE(JPEGCompressLines(info, image.data(), image.size(), 32 * r.components, &p, nullptr, error));
        // JPEGCompressComplete isn't called here: once the announced lines are in and the info is
        // freed, the block can already be read.
        JPEGFreeCompressInfo(info);
        Header h = ReadHeader(block.Contents());
        EXPECT_EQ(h.components, r.components);
        EXPECT_EQ(h.h0, r.h0) << r.subSampling;
        EXPECT_EQ(h.v0, r.v0) << r.subSampling;
        // Unit 1 in a JFIF header means dots per inch.
        EXPECT_EQ(h.unit, 1);
        EXPECT_EQ(h.xDensity, 300);
        EXPECT_EQ(h.yDensity, 200);
    }
}

TEST(JpegCodec, ReadsStreamsMadeByLibjpegInStripsIncludingProgressiveOnes) {
    const int w = 80, h = 50;
    Bytes image = TestImage(w, h, 3);
    for (bool progressive : {false, true}) {
        // Buffered reading is tried on both kinds of stream, and it must not change the decoded
        // pixels.
        for (BOOL buffered : {FALSE, TRUE}) {
            SCOPED_TRACE(std::to_string(progressive) + " " + std::to_string(buffered));
            Bytes stream = LibjpegStream(image, w, h, 3, progressive);
            Block block;
            block.Set(stream);
            // 50 lines in strips of 16 end with a strip of 2.
            Bytes decoded = Decompress(block, 24, w * 3, h, 16, buffered);
            EXPECT_EQ(decoded, LibjpegDecode(stream, 3));
        }
    }
}

TEST(JpegCodec, CompressingIntoANamedBlockFreesItFirst) {
    // Static because the functions of a local struct can't reach the ordinary locals of the
    // function around it.
    static int frees = 0;
    // Sizes are kept beside the blocks by a small table, as a real user would.
    static std::vector<std::pair<void*, size_t>> sizes;
    struct Sized {
        static void* Alloc(size_t n) {
            // A request for 0 bytes still gets a real address, so null keeps its meaning of "no
            // memory". The table notes the size asked for, not the one allocated.
            void* p = calloc(n ? n : 1, 1);
            sizes.push_back({p, n});
            return p;
        }
        static void* Free(void* p) {
            ++frees;
            // The entry goes with the block. The allocator may hand out the same address again,
            // and an old entry would then report the wrong size.
            for (auto it = sizes.begin(); it != sizes.end(); ++it)
                if (it->first == p) {
                    sizes.erase(it);
                    break;
                }
            free(p);
            return nullptr;
        }
        static void* Realloc(void* p, size_t n) {
            void* q = Alloc(n);
            // The old size has to be looked up before Free removes it from the table. Copying the
            // smaller of the two sizes makes this work for shrinking as well as growing.
            std::memcpy(q, p, std::min(n, Size(p)));
            Free(p);
            // Free counted itself; taking that back leaves frees to count the blocks that were
            // freed directly.
            --frees;
            return q;
        }
        static size_t Size(void* p) {
            for (auto& s : sizes)
                if (s.first == p) return s.second;
            return 0;
        }
    };
    // The functions are accepted as a complete set or not at all: a null Free is refused.
    ASSERT_FALSE(JPEGSetMemoryFunctions(Sized::Alloc, nullptr, Sized::Realloc, Sized::Size));
    ASSERT_TRUE(JPEGSetMemoryFunctions(Sized::Alloc, Sized::Free, Sized::Realloc, Sized::Size));
    void* handle = Sized::Alloc(10);
    // Set to zero after the set-up, so the count below belongs to JPEGInitCompress alone.
    frees = 0;
    Bytes image = TestImage(40, 40, 3);
    JPEGParams p = MakeCompressParams(24, 40, 40, 80, 2, 100, 100);
    JPEGCompressInfo* info = JPEGAllocCompressInfo();
    JPEGInitCompress(info, &handle, &p, nullptr);
    EXPECT_EQ(frees, 1) << "the block the handle named";
    wchar_t error[kJPEGErrorTextChars];
    ASSERT_TRUE(JPEGCompressLines(info, image.data(), image.size(), 120, &p, nullptr, error));
    JPEGFreeCompressInfo(info);
    // These blocks are plain heap addresses, so the handle can be read without locking.
    const uint8_t* bytes = static_cast<uint8_t*>(handle);
    size_t size = Sized::Size(handle);
    ASSERT_GT(size, 4u);
    ASSERT_LT(size, 0x40000u);
    EXPECT_EQ(bytes[size - 2], 0xFF);
    EXPECT_EQ(bytes[size - 1], 0xD9) << "one block of exactly the stream's length";
    Sized::Free(handle);
    // The functions are shared by the whole codec, so they are put back for the tests that follow.
    // The block was freed before that, by the set that made it.
    JPEGResetMemoryFunctions();
}

TEST(JpegCodec, BadStreamsFailTheCallInsteadOfEndingTheProcess) {
    const int w = 64, h = 64;
    Bytes image = TestImage(w, h, 3);
    Bytes good = LibjpegStream(image, w, h, 3, false);
    // A null text means that an error is expected but its wording isn't checked. The empty row
    // leaves the block's handle null.
    struct Row {
        const char* name;
        Bytes stream;
        bool initFails;
        const char* text;
    } rows[] = {
        {"empty block", {}, true, "Memory read error"},
        {"not a JPEG", Bytes(100, 0x42), true, nullptr},
        {"header only", Bytes(good.begin(), good.begin() + 20), true, nullptr},
        {"truncated data", Bytes(good.begin(), good.begin() + good.size() / 2), false, nullptr},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        Block block;
        if (!r.stream.empty()) block.Set(r.stream);
        JPEGDecompressInfo* info = JPEGAllocDecompressInfo();
        JPEGDecompressParams p = MakeDecompressParams(24);
        bool threw = false;
        try {
            // Set-up already reads the header, so a stream without a usable one fails here. Half a
            // stream still has its header and fails neither here nor in the strip call.
            JPEGInitDecompress(info, &block.handle, &p, nullptr, FALSE);
        } catch (const JPEGError& e) {
            threw = true;
            if (r.text) {
                EXPECT_STREQ(e.what(), r.text);
            }
        }
        EXPECT_EQ(threw, r.initFails);
        if (!threw) {
            // The supplied end marker completes a truncated image.
            Bytes out(w * 3 * h);
            wchar_t error[kJPEGErrorTextChars];
            EXPECT_TRUE(JPEGDecompressLines(info, out.data(), out.size(), w * 3, &p, nullptr, error));
            // The lines whose data is missing are counted too, so a caller can't tell from this
            // number that the stream was cut short.
            EXPECT_EQ(JPEGLinesRead(info), h);
        }
        // Freed whether set-up threw or not; a failed set-up doesn't release the info.
        JPEGFreeDecompressInfo(info);
    }
}

// An image that ended early is cut to the lines that came: the lines kept
// decode as they did, and the header keeps its sampling and density.
TEST(JpegCodec, CuttingAStreamKeepsItsFirstLinesAsTheyWere) {
    const int w = 45, h = 50;
    struct Case {
        const char* name;
        int components, subSampling, lines;
        bool exact;  // chroma halved down as well is smoothed across the new edge
    } cases[] = {
        {"colour, chroma halved across", 3, 2, 37, true},
        {"colour, to one line", 3, 2, 1, true},
        {"colour, to every line", 3, 2, h, true},
        {"gray", 1, 2, 23, true},
        {"colour, chroma halved both ways", 3, 4, 37, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Bytes image = TestImage(w, h, c.components);
        JPEGParams p = MakeCompressParams(8 * c.components, w, h, 85, c.subSampling, 300, 200);
        JPEGCompressInfo* info = JPEGAllocCompressInfo();
        Block block;
        JPEGInitCompress(info, &block.handle, &p, nullptr);
        wchar_t error[kJPEGErrorTextChars] = L"";
        ASSERT_TRUE(JPEGCompressLines(info, image.data(), image.size(), w * c.components, &p, nullptr, error));
        JPEGFreeCompressInfo(info);
        // Decoded before the cut, because JPEGTrimHeight puts the shorter stream into the same
        // block.
        const Bytes whole = LibjpegDecode(block.Contents(), c.components);

        ASSERT_TRUE(JPEGTrimHeight(&block.handle, c.lines, error)) << error;
        const Bytes stream = block.Contents();
        const Header header = ReadHeader(stream);
        // Both subsampling modes used here halve chroma across, which gives 2 for colour. Just
        // mode 4 halves it down as well, so v0 is 2 for that case alone.
        EXPECT_EQ(header.h0, c.components == 3 ? 2 : 1);
        EXPECT_EQ(header.v0, c.components == 3 && c.subSampling == 4 ? 2 : 1);
        EXPECT_EQ(header.unit, 1);
        EXPECT_EQ(header.xDensity, 300);
        EXPECT_EQ(header.yDensity, 200);
        const Bytes cut = LibjpegDecode(stream, c.components);
        const size_t kept = static_cast<size_t>(w) * c.components * c.lines;
        // The sizes must agree before the bytes are compared. For colour and 37 lines that is 45 *
        // 3 * 37 = 4995 bytes.
        ASSERT_EQ(cut.size(), kept);
        const Bytes first(whole.begin(), whole.begin() + kept);
        // Byte equality shows that the kept lines were not coded a second time with new loss. Just
        // the case with chroma halved down needs the tolerance.
        if (c.exact)
            EXPECT_TRUE(cut == first);
        else
            EXPECT_LT(MeanAbsoluteError(cut, first), 0.5);
        EXPECT_LT(MeanAbsoluteError(cut, Bytes(image.begin(), image.begin() + kept)), 5.0) << "quality 85";
    }
}

TEST(JpegCodec, CuttingRefusesWhatItCannotDoAndLeavesTheBlockAsItWas) {
    const int w = 24, h = 16;
    const Bytes good = LibjpegStream(TestImage(w, h, 3), w, h, 3, false);
    struct Row {
        const char* name;
        Bytes stream;
        int lines;
    } rows[] = {
        {"no lines", good, 0},
        {"more lines than the image has", good, h + 1},
        {"not a JPEG", Bytes(100, 0x42), 4},
        {"header only", Bytes(good.begin(), good.begin() + 20), 4},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        Block block;
        block.Set(r.stream);
        // The handle and the bytes are both compared afterwards, so a refusal may neither exchange
        // the block nor write into it.
        const void* before = block.handle;
        wchar_t error[kJPEGErrorTextChars] = L"";
        EXPECT_FALSE(JPEGTrimHeight(&block.handle, r.lines, error));
        EXPECT_NE(error[0], L'\0');
        EXPECT_EQ(block.handle, before);
        EXPECT_TRUE(block.Contents() == r.stream);
    }
    void* none = nullptr;
    wchar_t error[kJPEGErrorTextChars] = L"";
    // Two kinds of "nothing": a handle that is null, and no handle at all. Both are refused by the
    // return value.
    EXPECT_FALSE(JPEGTrimHeight(&none, 4, error));
    EXPECT_FALSE(JPEGTrimHeight(nullptr, 4, error));
}

TEST(JpegCodec, CorruptDataAndTooNarrowLinesFailTheStripCall) {
    const int w = 64, h = 32;
    Bytes stream = LibjpegStream(TestImage(w, h, 3), w, h, 3, false);
    Block block;
    block.Set(stream);
    JPEGDecompressParams p = MakeDecompressParams(24);
    JPEGDecompressInfo* info = JPEGAllocDecompressInfo();
    JPEGInitDecompress(info, &block.handle, &p, nullptr, FALSE);
    EXPECT_EQ(JPEGOutputWidth(info), w);
    Bytes out(w * 3 * h);
    wchar_t error[kJPEGErrorTextChars] = L"";
    // 64 pixels of 3 bytes need 192 bytes and the call offers 191. The refusal comes from the
    // strip call, since set-up doesn't know the destination's line length.
    EXPECT_FALSE(JPEGDecompressLines(info, out.data(), out.size(), w * 3 - 1, &p, nullptr, error))
        << "a header wider than the band is refused";
    EXPECT_STREQ(error, L"Decoded line wider than the destination line");
    JPEGFreeDecompressInfo(info);

    // The coded data after the scan header overwritten with marker bytes.
    Bytes corrupt = stream;
    // Looks for the start-of-scan marker, FF DA; the headers lie before it and have to stay
    // readable for set-up to succeed.
    size_t sos = 0;
    while (sos + 1 < corrupt.size() && !(corrupt[sos] == 0xFF && corrupt[sos + 1] == 0xDA)) ++sos;
    ASSERT_LT(sos + 40, corrupt.size());
    // Begins 20 bytes after the marker to spare the scan header, and stops two bytes short so that
    // the end marker survives.
    for (size_t i = sos + 20; i < corrupt.size() - 2; ++i) corrupt[i] = i % 3 ? 0xFF : 0xD3;
    block.Set(corrupt);
    info = JPEGAllocDecompressInfo();
    JPEGInitDecompress(info, &block.handle, &p, nullptr, FALSE);
    JPEGDecompressLines(info, out.data(), out.size(), w * 3, &p, nullptr, error);  // must simply return
    JPEGFreeDecompressInfo(info);
}

TEST(JpegCodec, SetUpErrorsAndCancellationAreAnsweredWithTheirTexts) {
    Block block;
    JPEGParams p = MakeCompressParams(24, 16, 16, 80, 2, 100, 100);
    // The flag announces quantisation tables, but none are supplied, and set-up has to notice that
    // instead of following the null pointer.
    p.flags |= JPF_QUANTTABLES;
    JPEGCompressInfo* info = JPEGAllocCompressInfo();
    try {
        JPEGInitCompress(info, &block.handle, &p, nullptr);
        ADD_FAILURE() << "no error";
    } catch (const JPEGError& e) {
        EXPECT_STREQ(e.what(), "Invalid parameter: null Quant table pointer");
    }
    // The same info is used again after the error, which is allowed. The first flag is cleared so
    // that the missing Huffman tables are what is reported next.
    p.flags &= ~JPF_QUANTTABLES;
    p.flags |= JPF_HUFFTABLES;
    try {
        JPEGInitCompress(info, &block.handle, &p, nullptr);
        ADD_FAILURE() << "no error";
    } catch (const JPEGError& e) {
        EXPECT_STREQ(e.what(), "Invalid parameter: null Huffman table pointer");
    }
    p.flags &= ~JPF_HUFFTABLES;
    // A progress callback that answers 0 cancels the strip.
    JPEGInitCompress(info, &block.handle, &p, [](int, int) -> BOOL { return FALSE; });
    Bytes image = TestImage(16, 16, 3);
    wchar_t error[kJPEGErrorTextChars] = L"";
    // The callback has no captures and so converts to a plain function pointer. Its answer of 0
    // ends the strip with FALSE and a text, not with an exception.
    EXPECT_FALSE(JPEGCompressLines(info, image.data(), image.size(), 48, &p, [](int, int) -> BOOL { return FALSE; },
                                   error));
    EXPECT_STREQ(error, L"Process canceled");
    // A line shorter than the image is refused rather than read past.
    JPEGInitCompress(info, &block.handle, &p, nullptr);
    // 16 pixels of 3 bytes need 48 bytes a line, and 47 are offered.
    EXPECT_FALSE(JPEGCompressLines(info, image.data(), image.size(), 47, &p, nullptr, error));
    JPEGFreeCompressInfo(info);
}

TEST(JpegBands, LineAndStripArithmetic) {
    // 10 bits take 2 bytes, rounded up to the next multiple of 4.
    EXPECT_EQ(AlignedLineBytes(4, 10, 1), 4u) << "10 pixels of 1 bit in 4-byte units";
    EXPECT_EQ(AlignedLineBytes(4, 2500, 24), 7500u);
    // 2501 * 3 = 7503, which goes up to 7504; the 7500 bytes above are already a multiple of 4 and
    // stay.
    EXPECT_EQ(AlignedLineBytes(4, 2501, 24), 7504u);
    EXPECT_EQ(AlignedLineBytes(0, 10, 8), 10u) << "alignment 0 is the packed length";
    // A negative alignment counts like 0: the packed length of 10 bits is 2 bytes.
    EXPECT_EQ(AlignedLineBytes(-3, 10, 1), 2u);
    EXPECT_EQ(AlignedLineBytes(4, 0, 24), 0u);
    // A strip holds whole lines: 559 * 7500 = 4192500 bytes, and a 560th line would bring it to
    // 4200000, over the limit.
    EXPECT_EQ(StripBytes(7500), 559u * 7500) << "3000 lines of 7500 bytes go in bands of 559 lines";
    EXPECT_EQ(StripBytes(0x500000), 0x500000u) << "a line longer than the limit is a strip of its own";
    // A line length of 0 gives an empty strip and must not lead to a division by zero.
    EXPECT_EQ(StripBytes(0), 0u);
    // Of the depths tried, just 8 and 24 bits a pixel can go to the JPEG coder, matching its gray
    // and three-channel images.
    EXPECT_TRUE(CompressibleDepth(8));
    EXPECT_TRUE(CompressibleDepth(24));
    EXPECT_FALSE(CompressibleDepth(16));
    EXPECT_FALSE(CompressibleDepth(1));
    EXPECT_FALSE(CompressibleDepth(48));
}
