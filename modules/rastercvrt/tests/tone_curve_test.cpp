// The tone curve against hand-computed levels, and tables built from the
// gamma element of a stream's settings.
#include <rastercvrt/tone_curve.h>

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <limits>
#include <string>

using namespace rastercvrt;

// Checks the tone curve on single levels and whole tables, then the gamma tables built from
// settings XML. The GammaTable tests write channel strings with GammaText, and Build loads them
// into a store, selects the Gamma element and returns the finished table. Tables hold 256 entries
// for gray or 768 for red, green and blue in that order, so a channel's value lies at 256 *
// channel + level.
TEST(ToneCurve, MapsTheSampleLevelsAsComputedByHand) {
    struct Row {
        const char* name;
        uint8_t brightness, contrast;
        double gamma;
        uint8_t expected[5];
    } rows[] = {
        {"brightness 200", 200, 128, 1.0, {143, 171, 199, 227, 255}},
        {"contrast 200", 128, 200, 1.0, {0, 26, 128, 229, 255}},
        {"gamma 2.0", 128, 128, 2.0, {0, 127, 180, 221, 255}},
        {"contrast 0 is flat", 128, 0, 1.0, {127, 127, 127, 127, 127}},
        {"brightness 0 is black", 0, 128, 1.0, {0, 0, 0, 0, 0}},
    };
    // Each expected column belongs to the input in the same place. With gamma 2.0, input 64 gives
    // 255 * sqrt(64 / 255) = 127.75, and the expected 127 shows that the fraction is cut off and
    // not rounded.
    const uint8_t inputs[5] = {0, 64, 128, 192, 255};
    for (const Row& r : rows)
        for (int i = 0; i < 5; ++i)
            EXPECT_EQ(ToneCurveValue(inputs[i], r.brightness, r.contrast, r.gamma), r.expected[i])
                << r.name << " at " << int(inputs[i]);
}

// 128 is neutral for brightness and contrast. A gamma of zero, below zero, NaN or infinity has to
// act like 1.0 instead of reaching the power function.
TEST(ToneCurve, NeutralSettingsAndUnusableGammasGiveTheIdentity) {
    const double gammas[] = {1.0, 0.0, -1.0, std::numeric_limits<double>::quiet_NaN(),
                             std::numeric_limits<double>::infinity()};
    for (double g : gammas)
        for (int v = 0; v < 256; ++v)
            ASSERT_EQ(ToneCurveValue(static_cast<uint8_t>(v), 128, 128, g), v) << "gamma " << g;
}

TEST(ToneCurve, BlackAndWhiteLevelsClipAfterTheCurve) {
    std::vector<uint8_t> table(256);
    for (int i = 0; i < 256; ++i) table[i] = static_cast<uint8_t>(i);
    // The white level comes before the black level in the arguments.
    ApplyToneCurve(table, 128, 128, 1.0, 240, 10);
    for (int i = 0; i < 256; ++i) {
        // Both limits are themselves kept: 9 becomes 0 and 10 stays, 240 stays and 241 becomes
        // 255.
        int expected = i < 10 ? 0 : i > 240 ? 255 : i;
        EXPECT_EQ(table[i], expected) << i;
    }
}

namespace {

// 256 values "0xNN " as the settings documents carry a table.
std::wstring GammaText(int (*f)(int)) {
    std::wstring text;
    for (int i = 0; i < 256; ++i) {
        // Five characters such as "0x0A " and the terminating zero fit with room to spare.
        wchar_t token[8];
        // The mask keeps every token at two hex digits, whatever f returns.
        swprintf(token, 8, L"0x%02X ", f(i) & 0xFF);
        text += token;
    }
    return text;
}

// BuildGammaTable reads from the element selected in the store, so Select has to come first. White
// 255 and black 0 clip nothing, which leaves only the channel strings and the tone settings to
// shape the table.
std::vector<uint8_t> Build(const std::wstring& gammaXml, uint8_t b = 128, uint8_t c = 128, double g = 1.0) {
    MSXML6StoreSTL store;
    EXPECT_TRUE(store.LoadXML(gammaXml.c_str()));
    EXPECT_TRUE(store.Select(L"/Gamma"));
    return BuildGammaTable(store, b, c, g, 255, 0, nullptr);
}

}  // namespace

TEST(GammaTable, IsReadFromTheChannelStringsOfTheGammaElement) {
    const std::wstring inverse = GammaText([](int i) { return 255 - i; });
    const std::wstring half = GammaText([](int i) { return i / 2; });
    auto gray = Build(L"<Gamma><EightBit><Gray>" + inverse + L"</Gray></EightBit></Gamma>");
    ASSERT_EQ(gray.size(), 256u);
    EXPECT_EQ(gray[0], 255);
    EXPECT_EQ(gray[255], 0);

    auto colour = Build(L"<Gamma><EightBit><Red>" + inverse + L"</Red><Blue>" + half +
                        L"</Blue></EightBit></Gamma>");
    // A colour child comes first, so the table has three sections, even though only red and blue
    // are given.
    ASSERT_EQ(colour.size(), 768u);
    // Inverse red gives 255 - 10 = 245, and halved blue gives 10 / 2 = 5.
    EXPECT_EQ(colour[10], 245) << "red";
    EXPECT_EQ(colour[256 + 10], 10) << "green is linear when no child fills it";
    EXPECT_EQ(colour[512 + 10], 5) << "blue";
}

TEST(GammaTable, FallsBackToLinearTablesAndKeepsInsideItsSize) {
    // Two values instead of 256 make the string unusable, and the linear table takes its place.
    auto bad = Build(L"<Gamma><EightBit><Gray>0x00 0x01</Gray></EightBit></Gamma>");
    ASSERT_EQ(bad.size(), 256u);
    EXPECT_TRUE(IsIdentityTable(bad));

    // With no channel at all the table has three sections, and the tone curve still applies:
    // brightness 200 lifts 0 to 143 and 128 to 199, as in the first test.
    auto none = Build(L"<Gamma/>", 200);
    ASSERT_EQ(none.size(), 768u);
    for (int c = 0; c < 3; ++c) {
        EXPECT_EQ(none[256 * c + 0], 143);
        EXPECT_EQ(none[256 * c + 128], 199);
    }

    // A colour child after a first gray one has no place in a 256-entry table.
    const std::wstring zero = GammaText([](int) { return 0; });
    const std::wstring linear = GammaText([](int i) { return i; });
    // The first child fixes the size at 256, while blue would start at entry 512.
    auto mixed = Build(L"<Gamma><EightBit><Gray>" + linear + L"</Gray><Blue>" + zero + L"</Blue></EightBit></Gamma>");
    ASSERT_EQ(mixed.size(), 256u);
    EXPECT_EQ(mixed[200], 200) << "the blue child is left out";
    // An unknown name keeps the section before it.
    auto unknown = Build(L"<Gamma><EightBit><Gray>" + linear + L"</Gray><Sepia>" + zero + L"</Sepia></EightBit></Gamma>");
    // The zeros of the unknown child went over the gray section; had the child been skipped, this
    // entry would be 200.
    EXPECT_EQ(unknown[200], 0);
}

TEST(GammaTable, NeutralSettingsOverAnIdentityStringGiveAnIdentityTable) {
    auto table = Build(L"<Gamma><EightBit><Gray>" + GammaText([](int i) { return i; }) +
                       L"</Gray></EightBit></Gamma>");
    EXPECT_TRUE(IsIdentityTable(table));
    // 129 is a single step from neutral, and that is enough to change at least one entry.
    auto brighter = Build(L"<Gamma><EightBit><Gray>" + GammaText([](int i) { return i; }) +
                          L"</Gray></EightBit></Gamma>", 129);
    EXPECT_FALSE(IsIdentityTable(brighter));
}
