// The custom settings text of a configuration: "Key=number" pairs found
// anywhere in an 8-bit text.
#include <tf4hal/TWAINwrap.h>

#include <climits>
#include <cstring>

namespace tf4hal {
namespace {

// The decimal number right behind the first occurrence of key; false (and
// value untouched) when the key is missing or no number follows it.
bool ReadNumber(const char* text, const char* key, int* value) {
    const char* at = strstr(text, key);
    if (!at) return false;
    const char* p = at + strlen(key);
    bool negative = false;
    if (*p == '-' || *p == '+') negative = *p++ == '-';
    if (*p < '0' || *p > '9') return false;
    long long n = 0;
    for (; *p >= '0' && *p <= '9'; ++p) {
        n = n * 10 + (*p - '0');
        if (n > static_cast<long long>(INT_MAX) + 1) return false;  // not a number the record can hold
    }
    if (negative) n = -n;
    if (n < INT_MIN || n > INT_MAX) return false;
    *value = static_cast<int>(n);
    return true;
}

}  // namespace

CustomSettings ParseCustomSettings(const char* text) {
    CustomSettings s;
    if (!text || !*text) return s;
    s.empty = false;
    ReadNumber(text, "AutoColorDetect=", &s.autoColorDetect);
    s.hasBDR = ReadNumber(text, "BDR=", &s.bdr);
    s.hasColorDropout = ReadNumber(text, "ColorDropout=", &s.colorDropout);
    ReadNumber(text, "Despeckle=", &s.despeckle);
    ReadNumber(text, "AutoCrop=", &s.autoCrop);
    ReadNumber(text, "AutoDeskew=", &s.autoDeskew);
    ReadNumber(text, "BlankPageRemoval=", &s.blankPageRemoval);
    ReadNumber(text, "EdgeCleanup=", &s.edgeCleanup);
    ReadNumber(text, "RotateImage=", &s.rotateImage);
    ReadNumber(text, "FlipBackSide=", &s.flipBackSide);
    return s;
}

}  // namespace tf4hal
