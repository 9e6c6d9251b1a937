// Table texts to bytes, and the tone curve.
#include <adapter_settings/gamma_matrix.h>

#include <cmath>
#include <cstring>
#include <string>

namespace {

// Line breaks become blanks and runs of blanks shrink to one, so that the
// tokens sit at fixed offsets; tabs are left alone and therefore refused.
std::wstring Normalise(const wchar_t* text) {
    std::wstring out;
    for (const wchar_t* p = text; *p; ++p) {
        wchar_t ch = (*p == L'\r' || *p == L'\n') ? L' ' : *p;
        if (ch == L' ' && !out.empty() && out.back() == L' ') continue;
        out.push_back(ch);
    }
    return out;
}

int HexDigit(wchar_t ch) {
    if (ch >= L'0' && ch <= L'9') return ch - L'0';
    if (ch >= L'A' && ch <= L'F') return ch - L'A' + 10;
    if (ch >= L'a' && ch <= L'f') return ch - L'a' + 10;
    return -1;
}

// "0x" and exactly digits hex digits at offset; -1 when the token is not that.
// Only the exact shape is taken: no sign, no blanks inside, no missing digit.
int ReadToken(const std::wstring& text, size_t offset, int digits) {
    if (offset + 2 + digits > text.size() || text[offset] != L'0' || text[offset + 1] != L'x') return -1;
    int value = 0;
    for (int i = 0; i < digits; ++i) {
        int d = HexDigit(text[offset + 2 + i]);
        if (d < 0) return -1;
        value = value * 16 + d;
    }
    return value;
}

}  // namespace

TableParseResult ParseGammaText(const wchar_t* text, BYTE* destination, bool wide) {
    if (!destination) return TableParseResult::NoDestination;
    std::wstring normal = Normalise(text ? text : L"");
    if (normal.size() < 1279) return TableParseResult::WrongLength;
    BYTE slot[kGammaSlotBytes] = {};
    for (int i = 0; i < 256; ++i) {
        int value = ReadToken(normal, 5 * static_cast<size_t>(i), 2);
        if (value < 0) return TableParseResult::BadValue;
        if (wide) {
            slot[2 * i] = 0;
            slot[2 * i + 1] = static_cast<BYTE>(value);
        } else {
            slot[i] = static_cast<BYTE>(value);
        }
    }
    std::memcpy(destination, slot, sizeof(slot));
    return TableParseResult::Ok;
}

TableParseResult ParseMatrixText(const wchar_t* text, WORD* destination) {
    if (!destination) return TableParseResult::NoDestination;
    std::wstring normal = Normalise(text ? text : L"");
    if (normal.size() < 53) return TableParseResult::WrongLength;
    WORD matrix[kMatrixValues] = {};
    for (size_t i = 0; i < kMatrixValues; ++i) {
        int value = ReadToken(normal, 6 * i, 3);
        if (value < 0) return TableParseResult::BadValue;
        matrix[i] = static_cast<WORD>(value);
    }
    std::memcpy(destination, matrix, sizeof(matrix));
    return TableParseResult::Ok;
}

BYTE ApplyToneCurve(BYTE v, BYTE b, BYTE c, double g) {
    double x = v / 255.0;
    double B = (b - 128) * 0.0078125;
    double C = (c - 128) * 0.0078125;
    if (B >= 0) x = x + (1 - x) * B;
    else x = x * (B + 1);
    double d = x > 0.5 ? 1 - x : x;
    if (d < 0) d = 0;
    double e = C >= 0 ? 1 / (1 - C) : C + 1;
    double y = 0.5 * std::pow(2 * d, e);
    if (x > 0.5) y = 1 - y;
    double z = std::pow(y, 1 / g);
    double out = z * 255;
    // A gamma of zero, negative or not a number would leave the byte range;
    // such values never pass validation, but the table must stay defined.
    if (!(out >= 0)) return 0;
    if (out > 255) return 255;
    return static_cast<BYTE>(out);
}
