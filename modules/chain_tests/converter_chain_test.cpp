// The converter behind the collector and the in-process HAL on the real
// services and a simulated scanner, configured as the front-end configures
// it: without a conversion every side is the engine-level scan byte for
// byte; compressing, every side of a duplex batch comes out as one JPEG
// image whose decoded pixels stay within JPEG error of the scan.
#include "chain_fixture.h"

#include <jpeglib.h>

#include <cmath>
#include <cstdlib>

namespace chaintest {
namespace {

// The front-end's quality (80) keeps a scanned chart within these: the mean
// difference over all samples (about 0.2 to 0.8 here), and the worst single
// sample at the chart's sharpest edges (about 35 to 100). A side shifted or
// torn by a line or a pixel misses the mean by far.
constexpr double kMostMeanError = 2.0;
constexpr int kMostSampleError = 128;

struct Decoded {
    bool ok = false;
    unsigned width = 0, height = 0, components = 0;
    std::vector<BYTE> pixels;
};

Decoded Decode(const std::vector<BYTE>& stream) {
    Decoded out;
    if (stream.size() < 4 || stream[0] != 0xFF || stream[1] != 0xD8) return out;
    jpeg_decompress_struct d;
    jpeg_error_mgr err;
    d.err = jpeg_std_error(&err);
    jpeg_create_decompress(&d);
    jpeg_mem_src(&d, stream.data(), static_cast<unsigned long>(stream.size()));
    if (jpeg_read_header(&d, TRUE) == JPEG_HEADER_OK) {
        jpeg_start_decompress(&d);
        out.width = d.output_width;
        out.height = d.output_height;
        out.components = d.output_components;
        const size_t line = size_t(out.width) * out.components;
        out.pixels.resize(line * out.height);
        while (d.output_scanline < d.output_height) {
            JSAMPROW row = out.pixels.data() + line * d.output_scanline;
            jpeg_read_scanlines(&d, &row, 1);
        }
        jpeg_finish_decompress(&d);
        out.ok = true;
    }
    jpeg_destroy_decompress(&d);
    return out;
}

struct Error {
    double mean = 0;
    int most = 0;
};

Error Compare(const std::vector<BYTE>& a, const std::vector<BYTE>& b) {
    Error e;
    if (a.size() != b.size() || a.empty()) return {1e9, 255};
    unsigned long long sum = 0;
    for (size_t i = 0; i < a.size(); ++i) {
        const int d = std::abs(int(a[i]) - int(b[i]));
        sum += unsigned(d);
        e.most = std::max(e.most, d);
    }
    e.mean = double(sum) / double(a.size());
    return e;
}

class ConverterChain : public ChainTest {
protected:
    // Every side of the tray's sheets through the whole chain, pulled from
    // the converter as a front-end pulls them: into a band of the
    // consumer's own when the converter compresses, else into one the
    // modules point at their data.
    Pulls Scan(const scanstack::ScanChoice& choice) {
        auto owner = Owner::make();
        auto chain = Chain(choice, owner.Get());
        if (!chain) return {};
        return choice.jpeg ? PullAll(chain->last(), KIRN_BOUNDARY_SESSION, 32LL << 20, true)
                           : PullAll(chain->last(), KIRN_BOUNDARY_SESSION);
    }
    // Each side one whole JPEG image of the sheet's size, the first band
    // of it empty and ending nothing, the side's boundary on its last band
    // (the last side's the session's); decoded, within JPEG error of the
    // reference side.
    static void ExpectJpegSides(const Pulls& got, const std::vector<std::vector<BYTE>>& reference, unsigned width,
                                unsigned lines) {
        ASSERT_EQ(got.last, S_OK);
        EXPECT_EQ(got.lastBoundary, KIRN_BOUNDARY_SESSION);
        ASSERT_EQ(got.sides.size(), reference.size()) << "every side of the batch comes out";
        for (size_t i = 0; i < got.sides.size(); ++i) {
            SCOPED_TRACE("side " + std::to_string(i));
            const Side& s = got.sides[i];
            EXPECT_EQ(s.page, LONG(i / 2 + 1));
            EXPECT_EQ(s.side, i % 2 ? KIRN_SIDE_BACK : KIRN_SIDE_FRONT);
            ASSERT_GE(s.bands.size(), 2u);
            EXPECT_EQ(s.bands.front().bytes, 0);
            for (size_t b = 0; b < s.bands.size(); ++b) {
                EXPECT_EQ(s.bands[b].info.compression, KIRN_COMPRESSION_JPG);
                EXPECT_EQ(s.bands[b].info.page, s.page);
                EXPECT_EQ(s.bands[b].info.side, s.side);
                const LONG end = i % 2 == 0 ? KIRN_BOUNDARY_IMAGE : i + 1 < got.sides.size() ? KIRN_BOUNDARY_PAGE
                                                                                              : KIRN_BOUNDARY_SESSION;
                EXPECT_EQ(s.bands[b].info.boundary, b + 1 == s.bands.size() ? end : KIRN_BOUNDARY_BAND) << "band " << b;
            }
            const Decoded d = Decode(s.data);
            ASSERT_TRUE(d.ok) << "not a JPEG image";
            EXPECT_EQ(d.width, width);
            EXPECT_EQ(d.height, lines);
            EXPECT_EQ(d.components, 3u);
            const Error e = Compare(d.pixels, reference[i]);
            EXPECT_LE(e.mean, kMostMeanError);
            EXPECT_LE(e.most, kMostSampleError);
            RecordProperty("side" + std::to_string(i) + "_mean_error", std::to_string(e.mean));
            RecordProperty("side" + std::to_string(i) + "_most_error", e.most);
        }
    }
};

TEST_F(ConverterChain, WithoutAConversionEverySideIsTheEngineLevelScanByteForByte) {
    StartMachine("CVPLAIN", {"chart", "chart"});
    const scanstack::ScanChoice choice = DuplexColour(100);
    const Pulls got = Scan(choice);
    ExpectEngineLevelSides(got, choice, 2);
    for (const Side& s : got.sides) {
        EXPECT_EQ(s.first.compression, KIRN_COMPRESSION_NONE);
        EXPECT_EQ(s.first.width, 850);
        EXPECT_EQ(s.first.bytes_per_line, 850 * 3);
    }
}

TEST_F(ConverterChain, CompressedEverySideOfADuplexBatchIsAJpegImageOfTheEngineLevelScan) {
    StartMachine("CVJPEG", {"chart", "chart"});
    const Pulls got = Scan(DuplexColour(100, true));
    LoadTray(2);
    std::vector<std::vector<BYTE>> engine;
    for (exporttest::Image& side : EngineScan(DuplexColour(100))) engine.push_back(std::move(side.data));
    ExpectJpegSides(got, engine, 850, 1100);
}

// At 300 dpi a side fills the collector's reads exactly, so that collecting
// to the image boundary ends with the front side before its page ends: its
// bands still carry the image's length, which the converter sizes the
// image it compresses by. The reference is the same chain's uncompressed
// scan of the same sheets.
TEST_F(ConverterChain, CompressedAtFullResolutionEverySideComesOutWholeWhenAFrontSideEndsACollection) {
    StartMachine("CVJPEG3", {"chart", "chart"});
    const Pulls got = Scan(DuplexColour(300, true));
    LoadTray(2);
    const Pulls plain = Scan(DuplexColour(300));
    ASSERT_EQ(plain.last, S_OK);
    ASSERT_EQ(plain.sides.size(), 4u);
    std::vector<std::vector<BYTE>> reference;
    for (const Side& s : plain.sides) {
        for (const Pulled& b : s.bands) EXPECT_EQ(b.length, 3300) << "page " << s.page << " side " << s.side;
        reference.push_back(s.data);
    }
    ExpectJpegSides(got, reference, 2550, 3300);
}

}  // namespace
}  // namespace chaintest
