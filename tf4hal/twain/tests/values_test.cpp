// The numbers of the TWAIN side: 16.16 values and units, the custom settings
// text, tone curves and their registry-switched adjustment.
#include <tf4hal/TWAINwrap.h>

#include <gtest/gtest.h>

#include <array>
#include <numeric>
#include <vector>

namespace tf4hal {
namespace {

TEST(FixValue, ConvertsAndComputesIn16Dot16) {
    EXPECT_EQ(FixValue(TW_FIX32{2, 0x8000}).Raw(), 2 * 65536 + 0x8000);
    EXPECT_EQ(FixValue(TW_FIX32{2, 0x8000}).ToInt(), 3);  // rounds to nearest
    EXPECT_EQ(FixValue(TW_FIX32{2, 0x7FFF}).ToInt(), 2);
    EXPECT_EQ(FixValue(-3).ToInt(), -3);
    TW_FIX32 f = FixValue::Fixed(-1000 * 65536).ToFix32();
    EXPECT_EQ(f.Whole, -1000);
    EXPECT_EQ(f.Frac, 0);
    f = FixValue(42).ToFix32();
    EXPECT_EQ(f.Whole, 42);
    EXPECT_EQ(f.Frac, 0);
    // An integer operand is aligned when the other is fixed; products drop 16 bits.
    EXPECT_EQ((FixValue(3) + FixValue::Fixed(0x8000)).Raw(), 3 * 65536 + 0x8000);
    EXPECT_EQ((FixValue(3) * FixValue(4)).Raw(), 12);
    EXPECT_FALSE((FixValue(3) * FixValue(4)).IsFixed());
    EXPECT_EQ((FixValue::Fixed(3 * 65536) * FixValue::Fixed(65536 / 2)).Raw(), 3 * 65536 / 2);
    EXPECT_TRUE((FixValue(1) / FixValue(2)).IsFixed());
    EXPECT_EQ((FixValue(1) / FixValue(2)).Raw(), 0x8000);
    EXPECT_EQ((FixValue(1) / FixValue(0)).Raw(), 0);
    EXPECT_TRUE(FixValue(1) < FixValue(2));
}

TEST(Units, ConvertLengthsAndResolutionsBetweenInchesAndTheSourceUnit) {
    struct Case {
        TW_UINT16 unit;
        int64_t inchesToUnitRaw;  // 1 inch
        int64_t unitToInchesRaw;  // 300 units
    };
    const Case cases[] = {
        {TWUN_INCHES, 1, 300},
        {TWUN_CENTIMETERS, 254 * 65536 / 100, 300 * 100 * 65536 / 254},
        {TWUN_PICAS, 6, 50 * 65536},
        {TWUN_POINTS, 72, 300 * 65536 / 72},
        {TWUN_TWIPS, 1440, 300 * 65536 / 1440},
        {TWUN_MILLIMETERS, 254 * 65536 / 10, 3000 * 65536 / 254},
        {TWUN_PIXELS, 0, 0},
        {77, 0, 0},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(InchesToUnit(FixValue(1), c.unit).Raw(), c.inchesToUnitRaw) << c.unit;
        EXPECT_EQ(UnitToInches(FixValue(300), c.unit).Raw(), c.unitToInchesRaw) << c.unit;
    }
    // 300 dots per inch are 118.11 dots per centimetre.
    TW_FIX32 perCm = UnitToInches(FixValue(300), TWUN_CENTIMETERS).ToFix32();
    EXPECT_EQ(perCm.Whole, 118);
    EXPECT_EQ(perCm.Frac, 7224);
    EXPECT_EQ(CapKindOf(ICAP_PHYSICALHEIGHT), CapKind::Length);
    EXPECT_EQ(CapKindOf(ICAP_YNATIVERESOLUTION), CapKind::Resolution);
    EXPECT_EQ(CapKindOf(ICAP_UNITS), CapKind::Plain);
}

TEST(CustomSettings, ReadsEachKeyAndKeepsDefaultsForMalformedTexts) {
    CustomSettings none = ParseCustomSettings(nullptr);
    EXPECT_TRUE(none.empty);
    EXPECT_EQ(none.flipBackSide, -1);
    EXPECT_TRUE(ParseCustomSettings("").empty);

    CustomSettings all = ParseCustomSettings(
        "AutoColorDetect=1;BDR=3;ColorDropout=2;Despeckle=1;AutoCrop=1;AutoDeskew=1;BlankPageRemoval=1;"
        "EdgeCleanup=1;RotateImage=2;FlipBackSide=0");
    EXPECT_FALSE(all.empty);
    EXPECT_EQ(all.autoColorDetect, 1);
    EXPECT_TRUE(all.hasBDR);
    EXPECT_EQ(all.bdr, 3);
    EXPECT_TRUE(all.hasColorDropout);
    EXPECT_EQ(all.colorDropout, 2);
    EXPECT_EQ(all.despeckle, 1);
    EXPECT_EQ(all.autoCrop, 1);
    EXPECT_EQ(all.autoDeskew, 1);
    EXPECT_EQ(all.blankPageRemoval, 1);
    EXPECT_EQ(all.edgeCleanup, 1);
    EXPECT_EQ(all.rotateImage, 2);
    EXPECT_EQ(all.flipBackSide, 0);

    struct Malformed {
        const char* text;
        bool hasBDR;
        int rotate;
        int flip;
        int autoCrop;
    };
    const Malformed cases[] = {
        {"BDR=", false, 0, -1, 0},                      // key without a number
        {"BDR=x3", false, 0, -1, 0},                    // not a number right behind the key
        {"BDR= 3", false, 0, -1, 0},                    // a blank is not a number
        {"bdr=3;rotateimage=1", false, 0, -1, 0},      // keys are case-sensitive
        {"RotateImage=99999999999999", false, 0, -1, 0},  // too big for the record
        {"FlipBackSide=-2", false, 0, -2, 0},           // a sign is part of the number
        {"NoAutoCrop=1", false, 0, -1, 1},              // found anywhere in the text
        {"RotateImage=1RotateImage=3", false, 1, -1, 0},  // the first occurrence counts
        {"BDR=7", true, 0, -1, 0},
        {"=;;==", false, 0, -1, 0},
    };
    for (const Malformed& m : cases) {
        CustomSettings s = ParseCustomSettings(m.text);
        EXPECT_FALSE(s.empty) << m.text;
        EXPECT_EQ(s.hasBDR, m.hasBDR) << m.text;
        EXPECT_EQ(s.rotateImage, m.rotate) << m.text;
        EXPECT_EQ(s.flipBackSide, m.flip) << m.text;
        EXPECT_EQ(s.autoCrop, m.autoCrop) << m.text;
    }
}

_TFSCANINFO ToneRecord(int32_t intensity, int32_t contrast) {
    _TFSCANINFO info{};
    info.Intensity = intensity;
    info.Contrast = contrast;
    return info;
}

TEST(ApplyToneCurve, IsTheIdentityAtNeutralSettingsAndBendsOtherwise) {
    CTWAINwrapOver wrap;
    std::array<uint8_t, 256> table{};
    _TFSCANINFO neutral = ToneRecord(50, 50);
    ASSERT_TRUE(wrap.ApplyToneCurve(0, &neutral, table.data(), 256));
    for (int i = 0; i < 256; ++i) EXPECT_EQ(table[i], i);

    std::vector<uint16_t> wide(65536);
    ASSERT_TRUE(wrap.ApplyToneCurve(0, &neutral, wide.data(), 65536));
    EXPECT_EQ(wide[0], 0);
    EXPECT_EQ(wide[40000], 40000);
    EXPECT_EQ(wide[65535], 65535);

    // Contrast above 50 steepens around the middle: ends clip, the middle stays.
    _TFSCANINFO steep = ToneRecord(50, 90);
    ASSERT_TRUE(wrap.ApplyToneCurve(0, &steep, table.data(), 256));
    EXPECT_EQ(table[30], 0);
    EXPECT_EQ(table[225], 255);
    EXPECT_NEAR(table[128], 128, 1);
    EXPECT_GT(table[150] - table[106], 150 - 106);

    // Brightness above 50 shifts the curve up; values beyond 90 count as 90.
    _TFSCANINFO bright = ToneRecord(75, 50);
    ASSERT_TRUE(wrap.ApplyToneCurve(0, &bright, table.data(), 256));
    EXPECT_EQ(table[0], 64);  // offset 75 x 255 / 100 - 127.5 = 63.75
    EXPECT_EQ(table[200], 255);
    std::array<uint8_t, 256> clamped{};
    _TFSCANINFO brightest = ToneRecord(100, 50), ninety = ToneRecord(90, 50);
    wrap.ApplyToneCurve(0, &brightest, clamped.data(), 256);
    wrap.ApplyToneCurve(0, &ninety, table.data(), 256);
    EXPECT_EQ(clamped, table);
}

TEST(ApplyToneCurve, RefusesTablesShorterThan256WithoutWriting) {
    CTWAINwrap wrap;
    std::array<uint8_t, 256> table;
    table.fill(0xAB);
    _TFSCANINFO info = ToneRecord(50, 50);
    EXPECT_FALSE(wrap.ApplyToneCurve(0, &info, table.data(), 100));
    EXPECT_FALSE(wrap.ApplyToneCurve(0, &info, table.data(), 255));
    for (uint8_t v : table) EXPECT_EQ(v, 0xAB);
}

TEST(AdjustResponseCurve, LeavesNeutralTablesAndClampsFullRequests) {
    std::array<uint8_t, 256> table;
    std::iota(table.begin(), table.end(), 0);
    AdjustResponseCurve(table.data(), 50, 50);
    for (int i = 0; i < 256; ++i) EXPECT_EQ(table[i], i);

    // Brightness raises every entry; a full request stays at the top of the
    // scale instead of wrapping round to a black image.
    std::iota(table.begin(), table.end(), 0);
    AdjustResponseCurve(table.data(), 75, 50);
    EXPECT_GT(table[100], 100);
    std::iota(table.begin(), table.end(), 0);
    AdjustResponseCurve(table.data(), 100, 50);
    EXPECT_EQ(table[255], 255);
    EXPECT_GT(table[128], 240);
    // A full contrast request is a step, not a flat grey.
    std::iota(table.begin(), table.end(), 0);
    AdjustResponseCurve(table.data(), 50, 100);
    EXPECT_LT(table[100], 10);
    EXPECT_GT(table[160], 245);
}

TEST(ScanRecordText, TravelsThroughTheValueField) {
    TFTextAddress text("AutoCrop=1");
    ASSERT_NE(text.Value(), 0);
    EXPECT_STREQ(TFValueToText(text.Value()), "AutoCrop=1");
    EXPECT_EQ(TFValueToText(0), nullptr);
}

}  // namespace
}  // namespace tf4hal
