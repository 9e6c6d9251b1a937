// Exact bytes of the per-line sample work, by copy and in place.
#include <rastercvrt/line_transform.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

using rastercvrt::LineTransform;
using rastercvrt::LineTransformSettings;

namespace {

using Bytes = std::vector<uint8_t>;

// Red +10, green +20, blue +30: tells the sections apart in the output.
std::vector<uint8_t> ChannelOffsetTable() {
    // Three sections of 256 entries in the order red, green, blue: entry 256 * c + v holds what
    // value v of channel c becomes.
    std::vector<uint8_t> t(768);
    // The cast wraps past 255, so blue 250 would become 280 - 256 = 24. The cases that use this
    // table have samples of 1 to 3 and stay clear of the wrap.
    for (int c = 0; c < 3; ++c)
        for (int i = 0; i < 256; ++i) t[256 * c + i] = static_cast<uint8_t>(i + 10 * (c + 1));
    return t;
}

// A single section in which 255 wraps to 0. Adding one and inverting give different results
// depending on which comes first, so this table also shows the order of the two steps.
std::vector<uint8_t> PlusOneTable() {
    std::vector<uint8_t> t(256);
    for (int i = 0; i < 256; ++i) t[i] = static_cast<uint8_t>(i + 1);
    return t;
}

// The cases keep raw pointers into these two tables in toneTable, so the tables must outlast the
// list of cases and the transforms made from it.
const std::vector<uint8_t> kChannels = ChannelOffsetTable();
const std::vector<uint8_t> kPlusOne = PlusOneTable();

// The expected bytes serve both ways of converting. Their number must equal PackedBytes() for the
// settings, because the test sizes its output buffer by it.
struct Case {
    const char* name;
    LineTransformSettings settings;
    Bytes source;
    Bytes expected;
};

// Depth and singleChannel keep their defaults, which the cases rely on to mean one 8-bit sample
// per pixel: five pixels, five bytes.
LineTransformSettings Gray(int width) {
    LineTransformSettings s;
    s.width = width;
    return s;
}
// Eight pixels share a byte, so a line of 10 pixels takes two bytes and the last six bits are
// padding.
LineTransformSettings Bitonal(int width) {
    LineTransformSettings s;
    s.width = width;
    s.bitsPerPixel = 1;
    return s;
}
// singleChannel has to be cleared along with setting the depth, as 24 bits here means three 8-bit
// channels per pixel.
LineTransformSettings Rgb(int width) {
    LineTransformSettings s;
    s.width = width;
    s.bitsPerPixel = 24;
    s.singleChannel = false;
    return s;
}
// Works on its own copy of the settings and returns it, so a case can set its flags within the
// initializer list.
template <class F>
LineTransformSettings With(LineTransformSettings s, F f) {
    f(s);
    return s;
}

// In the 10-pixel mirror, 0xC0 0x40 holds pixels 1100000001. Reversed they read 1000000011, which
// is 0x80 0xC0 with the first pixel in the top bit; without reorderBits the same pixels fill each
// byte from the bottom bit, giving 0x01 0x03. The planar flag describes the source: samples 1-4,
// 5-8 and 9-12 are the three planes, and the output is interleaved, starting 1, 5, 9.
std::vector<Case> Cases() {
    return {
        {"gray mirror of five pixels", With(Gray(5), [](auto& s) { s.mirror = true; }), {1, 2, 3, 4, 5},
         {5, 4, 3, 2, 1}},
        {"gray inversion", With(Gray(4), [](auto& s) { s.invert = true; }), {0, 1, 254, 255}, {255, 254, 1, 0}},
        {"gray tone table then inversion of an odd mirrored line",
         With(Gray(3),
              [](auto& s) {
                  // The table gives 1, 11, 21, the inversion 254, 244, 234, and the mirror
                  // reverses them. Inverting before the table would turn 20 into 236 instead of
                  // 234.
                  s.mirror = s.invert = true;
                  s.toneTable = kPlusOne.data();
                  s.toneTableSize = 256;
              }),
         {0, 10, 20},
         {234, 244, 254}},
        {"bit reversal", With(Gray(2), [](auto& s) { s.reorderBits = true; }), {0x01, 0xF0}, {0x80, 0x0F}},
        {"1-bit mirror of 16 pixels", With(Bitonal(16), [](auto& s) { s.mirror = s.reorderBits = true; }),
         {0xC0, 0x00}, {0x00, 0x03}},
        {"1-bit mirror of 10 pixels keeps them at the line start",
         With(Bitonal(10), [](auto& s) { s.mirror = s.reorderBits = true; }), {0xC0, 0x40}, {0x80, 0xC0}},
        {"1-bit mirror of 10 pixels into LSB-first order", With(Bitonal(10), [](auto& s) { s.mirror = true; }),
         {0xC0, 0x40}, {0x01, 0x03}},
        {"1-bit samples take no tone table",
         With(Bitonal(8),
              [](auto& s) {
                  // Inversion alone turns 0x0F into 0xF0. Had the table been applied to the packed
                  // byte first, the result would be 0xEF.
                  s.invert = true;
                  s.toneTable = kPlusOne.data();
                  s.toneTableSize = 256;
              }),
         {0x0F}, {0xF0}},
        {"RGB delivered as BGR", With(Rgb(2), [](auto& s) { s.reorderChannels = true; }), {1, 2, 3, 4, 5, 6},
         {3, 2, 1, 6, 5, 4}},
        {"RGB delivered as BGR takes each channel's own table",
         With(Rgb(1),
              [](auto& s) {
                  // The table section follows the channel and not the output position: red 1 + 10
                  // = 11 ends up last, blue 3 + 30 = 33 first.
                  s.reorderChannels = true;
                  s.toneTable = kChannels.data();
                  s.toneTableSize = 768;
              }),
         {1, 2, 3},
         {33, 22, 11}},
        {"BGR source kept: byte 0 is blue",
         With(Rgb(1),
              [](auto& s) {
                  // The byte order stays, but the sections are picked in reverse: byte 0 takes the
                  // blue one, 1 + 30 = 31, and byte 2 the red one, 3 + 10 = 13.
                  s.sourceIsBgr = true;
                  s.toneTable = kChannels.data();
                  s.toneTableSize = 768;
              }),
         {1, 2, 3},
         {31, 22, 13}},
        {"one gray table serves three channels",
         With(Rgb(1),
              [](auto& s) {
                  // With a size of 256 there is one section, and the three channels share it.
                  s.toneTable = kPlusOne.data();
                  s.toneTableSize = 256;
              }),
         {1, 2, 3},
         {2, 3, 4}},
        {"planar RGB of four pixels", With(Rgb(4), [](auto& s) { s.planar = true; }),
         {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12},
         {1, 5, 9, 2, 6, 10, 3, 7, 11, 4, 8, 12}},
        {"RGB mirror of three pixels", With(Rgb(3), [](auto& s) { s.mirror = true; }),
         {1, 2, 3, 4, 5, 6, 7, 8, 9},
         {7, 8, 9, 4, 5, 6, 1, 2, 3}},
        {"RGB mirror, swap and inversion",
         With(Rgb(2), [](auto& s) { s.mirror = s.reorderChannels = s.invert = true; }), {1, 2, 3, 4, 5, 6},
         {249, 250, 251, 252, 253, 254}},
        {"RGB inversion", With(Rgb(3), [](auto& s) { s.invert = true; }), {0, 1, 2, 3, 4, 5, 6, 7, 255},
         {255, 254, 253, 252, 251, 250, 249, 248, 0}},
        {"nothing to do copies", Gray(3), {7, 8, 9}, {7, 8, 9}},
    };
}

}  // namespace

// Runs each case twice from the same source, once into a second buffer and once over the line
// itself, and expects identical bytes.
TEST(LineTransform, GivesTheExpectedBytesByCopyAndInPlace) {
    for (const Case& c : Cases()) {
        SCOPED_TRACE(c.name);
        LineTransform t(c.settings);
        ASSERT_EQ(t.PackedBytes(), c.expected.size());
        // The 0xAA filling makes an output byte that Convert leaves unwritten show up as a
        // difference.
        Bytes copy(c.expected.size(), 0xAA);
        Bytes source = c.source;
        t.Convert(source.data(), copy.data());
        EXPECT_EQ(copy, c.expected);
        EXPECT_EQ(source, c.source) << "the source stays as it was";
        Bytes line = c.source;
        t.ConvertInPlace(line.data(), line.size());
        EXPECT_EQ(line, c.expected);
    }
}

// Bit k of the index must appear as bit 7 - k of the entry, so entry 0x01 is 0x80.
TEST(LineTransform, TablesAreComplementAndBitReversal) {
    for (int i = 0; i < 256; ++i) {
        EXPECT_EQ(rastercvrt::InvertTable()[i], 255 - i);
        int r = rastercvrt::BitReverseTable()[i];
        for (int k = 0; k < 8; ++k) EXPECT_EQ((r >> (7 - k)) & 1, (i >> k) & 1);
    }
}

TEST(LineTransform, OnlyOneAndEightBitSamplesAndEightBitTriplesAreHandled) {
    struct Depth {
        int bits;
        bool single;
        bool supported;
    } depths[] = {{1, true, true}, {8, true, true}, {24, false, true}, {16, true, false}, {48, false, false},
                  {4, true, false}};
    for (const Depth& d : depths) {
        LineTransformSettings s;
        s.width = 4;
        s.bitsPerPixel = d.bits;
        s.singleChannel = d.single;
        // Inversion gives the transform something to do; without it an untouched line would prove
        // nothing about unsupported depths.
        s.invert = true;
        LineTransform t(s);
        EXPECT_EQ(t.Supported(), d.supported) << d.bits;
        Bytes line(t.PackedBytes(), 0x11);
        Bytes out(t.PackedBytes(), 0x22);
        t.Convert(line.data(), out.data());
        t.ConvertInPlace(line.data(), line.size());
        if (!d.supported) {
            EXPECT_EQ(line, Bytes(t.PackedBytes(), 0x11)) << "unsupported samples are left alone";
        }
    }
}

// ConvertInPlace is bounded by both the length passed in and the packed width: the smaller one
// decides how many bytes change.
TEST(LineTransform, AShortLineIsConvertedOnlyAsFarAsItGoes) {
    LineTransformSettings s = Gray(8);
    s.invert = true;
    LineTransform t(s);
    Bytes line = {0, 0, 0, 0, 0, 0, 0, 0, 9, 9};
    // Three bytes of an 8-pixel line: the first three zeros become 255 and the other five pixels
    // stay 0.
    t.ConvertInPlace(line.data(), 3);
    EXPECT_EQ(line, (Bytes{255, 255, 255, 0, 0, 0, 0, 0, 9, 9}));
    // Now the length of 10 exceeds the 8 pixels. The first three bytes are inverted back to 0, the
    // next five become 255, and the two nines lie beyond the width.
    t.ConvertInPlace(line.data(), line.size());
    EXPECT_EQ(line, (Bytes{0, 0, 0, 255, 255, 255, 255, 255, 9, 9})) << "bytes past the pixels stay";
}

TEST(LineTransform, WidthZeroTouchesNothing) {
    LineTransformSettings s = Gray(0);
    s.mirror = true;
    LineTransform t(s);
    EXPECT_EQ(t.PackedBytes(), 0u);
    Bytes line = {1, 2};
    t.ConvertInPlace(line.data(), line.size());
    // Source and target overlap by one byte on purpose: copying even a single byte would turn the
    // line into 1, 1.
    t.Convert(line.data(), line.data() + 1);
    EXPECT_EQ(line, (Bytes{1, 2}));
}

TEST(LineTransform, WideAndPortableLoopsGiveTheSameBytes) {
    // Widths around the 10-triple, 21-triple and 64-byte chunks, with every
    // flag set.
    uint32_t seed = 7;
    // A fixed seed and wrapping 32-bit arithmetic give the same numbers on each run, so a failure
    // can be repeated. Callers take the top byte, because the low bits of such a generator repeat
    // after short periods.
    auto next = [&] { return seed = seed * 1664525u + 1013904223u; };
    std::vector<uint8_t> table(768);
    for (auto& v : table) v = static_cast<uint8_t>(next() >> 24);
    const int widths[] = {1, 2, 10, 11, 12, 20, 21, 22, 30, 31, 42, 43, 63, 64, 65, 127, 128, 129, 300, 2550};
    for (int width : widths) {
        // Each bit of the counter is one setting, so 64 values cover the combinations: 6, for
        // example, is a colour line with mirror and inversion. Together with the 20 widths that
        // makes 1280 settings.
        for (int flags = 0; flags < 64; ++flags) {
            LineTransformSettings s;
            s.width = width;
            s.singleChannel = flags & 1;
            s.bitsPerPixel = s.singleChannel ? 8 : 24;
            s.mirror = flags & 2;
            s.invert = flags & 4;
            s.reorderChannels = flags & 8;
            s.reorderBits = flags & 16;
            if (flags & 32) {
                s.toneTable = table.data();
                s.toneTableSize = 768;
            }
            // Both are built from the same settings and differ just in the instruction switch, so
            // a mismatch points at one of the two loops.
            LineTransform wide(s), portable(s);
            wide.UseWideInstructions(true);
            portable.UseWideInstructions(false);
            Bytes source(portable.PackedBytes());
            for (auto& v : source) v = static_cast<uint8_t>(next() >> 24);
            Bytes a(source.size()), b(source.size());
            wide.Convert(source.data(), a.data());
            portable.Convert(source.data(), b.data());
            ASSERT_EQ(a, b) << "width " << width << " flags " << flags;
            Bytes c = source, d = source;
            wide.ConvertInPlace(c.data(), c.size());
            portable.ConvertInPlace(d.data(), d.size());
            ASSERT_EQ(c, d) << "in place, width " << width << " flags " << flags;
            // With the two checks before it, this ties the four results together: wide and
            // portable, by copy and in place.
            ASSERT_EQ(c, a) << "in place and by copy, width " << width << " flags " << flags;
        }
    }
}
