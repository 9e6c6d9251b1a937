// Gamma and matrix texts into bytes, and the tone curve.
#include "settings_fixture.h"

#include <gtest/gtest.h>

#include <cstring>

using namespace settings_test;

namespace {

// Joins count tokens with the separator between them and none at the end. The value is i % 256, so
// a count above 256 would start again at 0. Each token with its final null must fit in the 16
// characters of the buffer.
std::wstring TokensText(int count, const wchar_t* format, const wchar_t* separator) {
    std::wstring text;
    wchar_t token[16];
    for (int i = 0; i < count; ++i) {
        swprintf(token, 16, format, i % 256);
        if (i) text += separator;
        text += token;
    }
    return text;
}

struct GammaCase {
    const char* name;
    std::wstring text;
    TableParseResult expected;
};

TEST(ParseGamma, TextsAreAcceptedOrRefusedWithTheirReason) {
    std::wstring identity = TokensText(256, L"0x%02X", L" ");
    std::wstring withTab = identity;
    withTab.insert(4, L"\t");  // a tab beside the blank shifts every later token
    std::wstring oneDigit = identity;
    // A token takes four characters and a blank, so token i starts at 5 * i and position 5 is
    // token 1. The shorter token moves the rest one place left; its case appends two more tokens,
    // so the text is not shorter than the plain one and the refusal is BadValue, not WrongLength.
    oneDigit.replace(5, 4, L"0x1");  // "0x01" written with one digit
    std::wstring lowerHex = TokensText(256, L"0x%02x", L" ");
    std::wstring signedToken = identity;
    // Still four characters, so length and positions stay right and only the digits can be
    // refused.
    signedToken.replace(5, 4, L"0x-1");
    std::wstring upperX = identity;
    upperX.replace(5, 4, L"0X01");
    const GammaCase cases[] = {
        {"single blanks", identity, TableParseResult::Ok},
        {"document layout: 16 indented lines", IdentityGammaText(), TableParseResult::Ok},
        {"lines ended by a bare line feed", IdentityGammaText(L"\n"), TableParseResult::Ok},
        {"runs of blanks", TokensText(256, L"0x%02X", L"   "), TableParseResult::Ok},
        {"lower-case digits", lowerHex, TableParseResult::Ok},
        {"255 tokens", TokensText(255, L"0x%02X", L" "), TableParseResult::WrongLength},
        {"empty", L"", TableParseResult::WrongLength},
        {"extra tab", withTab, TableParseResult::BadValue},
        {"tab-indented lines", IdentityGammaText(L"\n\t"), TableParseResult::BadValue},
        {"one-digit token", oneDigit + L" 0x00 0x00", TableParseResult::BadValue},
        {"signed token", signedToken, TableParseResult::BadValue},
        {"upper-case X", upperX, TableParseResult::BadValue},
        {"three-digit tokens", TokensText(256, L"0x%03X", L" "), TableParseResult::BadValue},
        {"words", std::wstring(1400, L'a'), TableParseResult::BadValue},
    };
    for (const GammaCase& c : cases) {
        BYTE slot[kGammaSlotBytes];
        // The fill differs from the expected zeros, so a byte the parser skips shows up on
        // success, and a byte it writes shows up on failure.
        std::memset(slot, 0xEE, sizeof(slot));
        EXPECT_EQ(ParseGammaText(c.text.c_str(), slot, false), c.expected) << c.name;
        if (c.expected == TableParseResult::Ok) {
            for (int i = 0; i < 256; ++i) ASSERT_EQ(slot[i], i) << c.name;
            // In the narrow layout the parser must also clear the 256 bytes behind the table, as
            // they held 0xEE before.
            for (int i = 256; i < 512; ++i) ASSERT_EQ(slot[i], 0) << c.name;
        } else {
            for (BYTE b : slot) ASSERT_EQ(b, 0xEE) << c.name << ": destination touched on failure";
        }
    }
    // The text itself is good here, so the null destination alone decides the result.
    EXPECT_EQ(ParseGammaText(identity.c_str(), nullptr, false), TableParseResult::NoDestination);
}

// With the last argument true, value i lands at byte 2 * i + 1 behind a zero at 2 * i: value 5
// fills bytes 10 and 11 with 0 and 5. The table then takes 512 bytes instead of 256.
TEST(ParseGamma, WideTablesPutEachValueAfterAZeroByte) {
    BYTE slot[kGammaSlotBytes];
    ASSERT_EQ(ParseGammaText(IdentityGammaText().c_str(), slot, true), TableParseResult::Ok);
    for (int i = 0; i < 256; ++i) {
        EXPECT_EQ(slot[2 * i], 0);
        EXPECT_EQ(slot[2 * i + 1], i);
    }
}

TEST(ParseMatrix, TextsAreAcceptedOrRefused) {
    struct Case {
        const wchar_t* text;
        TableParseResult expected;
        // Compared only when the text is accepted; the refused cases carry zeros that nothing
        // reads.
        WORD first, second;
    } cases[] = {
        {L"0x400 0x000 0x000 0x000 0x400 0x000 0x000 0x000 0x400", TableParseResult::Ok, 0x400, 0},
        {L"0x0D4 0x2CB 0x048 0x0D4 0x2CB 0x048 0x0D4 0x2CB 0x048", TableParseResult::Ok, 212, 715},
        {L"0x0D4 0x2CB 0x048\r\n0x0D4 0x2CB 0x048\r\n0x0D4 0x2CB 0x048", TableParseResult::Ok, 212, 715},
        {L"0x40 0x000 0x000 0x000 0x400 0x000 0x000 0x000 0x400 0x000", TableParseResult::BadValue, 0, 0},
        {L"0x40 0x00 0x00 0x00 0x40 0x00 0x00 0x00 0x40", TableParseResult::WrongLength, 0, 0},
        {L"0x400 0x000 0x000 0x000 0x400 0x000 0x000 0x000", TableParseResult::WrongLength, 0, 0},
        {L"0x400 0x000 0x000 0x000 0x4G0 0x000 0x000 0x000 0x400", TableParseResult::BadValue, 0, 0},
    };
    for (const Case& c : cases) {
        // No case expects 7 from an accepted text, so a 7 left in place means that nothing was
        // written.
        WORD m[kMatrixValues] = {7, 7, 7, 7, 7, 7, 7, 7, 7};
        EXPECT_EQ(ParseMatrixText(c.text, m), c.expected) << Narrow(c.text);
        if (c.expected == TableParseResult::Ok) {
            EXPECT_EQ(m[0], c.first);
            EXPECT_EQ(m[1], c.second);
        } else {
            // In the 0x4G0 case four good tokens come before the bad one, so the first value may
            // be stored only after the whole text has passed.
            EXPECT_EQ(m[0], 7);
        }
    }
}

TEST(ApplyToneCurve, NeutralSettingsKeepEveryLevel) {
    for (int v = 0; v < 256; ++v) EXPECT_EQ(ApplyToneCurve(static_cast<BYTE>(v), 128, 128, 1.0), v);
}

TEST(ApplyToneCurve, WorkedExamples) {
    struct Case {
        BYTE v, b, c;
        // Results are cut, not rounded: at gamma 2 level 128 gives 255 * sqrt(128 / 255) = 180.7,
        // expected as 180, and level 64 gives 127.7, expected as 127.
        double g;
        BYTE expected;
    } cases[] = {
        // Line art at brightness 128 and threshold 128 folds to brightness 127.
        {128, 127, 128, 1.0, 127}, {255, 127, 128, 1.0, 253},
        // No contrast flattens everything to the middle.
        {0, 128, 0, 1.0, 127}, {100, 128, 0, 1.0, 127}, {255, 128, 0, 1.0, 127},
        // Full contrast is nearly a step.
        {100, 128, 255, 1.0, 0}, {128, 128, 255, 1.0, 177}, {200, 128, 255, 1.0, 255},
        // Gamma 2 lifts the middle tones.
        {64, 128, 128, 2.0, 127}, {128, 128, 128, 2.0, 180},
        // Full brightness whitens, zero brightness darkens to black.
        {0, 255, 128, 1.0, 253}, {255, 0, 128, 1.0, 0},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ApplyToneCurve(c.v, c.b, c.c, c.g), c.expected)
            << "v=" << int(c.v) << " b=" << int(c.b) << " c=" << int(c.c) << " g=" << c.g;
    }
}

// Zero and negative gamma have no useful curve, yet the call must return a level: 128 falls to 0
// at gamma 0, and 255 stays 255 at gamma -1.
TEST(ApplyToneCurve, UnusableGammaStillGivesBytes) {
    EXPECT_EQ(ApplyToneCurve(128, 128, 128, 0.0), 0);
    EXPECT_EQ(ApplyToneCurve(255, 128, 128, -1.0), 255);
}

}  // namespace
