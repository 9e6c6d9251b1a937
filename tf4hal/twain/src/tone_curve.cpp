// Tone curves for sources that take brightness and contrast as response
// curves, and the registry-switched bend of such a curve.
#include <tf4hal/TWAINwrap.h>

#include <algorithm>
#include <cmath>
#include <numbers>

namespace tf4hal {

bool CTWAINwrap::ApplyToneCurve(int, const _TFSCANINFO* pinfo, void* table, uint32_t length) {
    // length counts the table's entries.
    if (length < 256 || !pinfo || !table) return false;
    const int n = length < 65536 ? 256 : 65536;
    const double top = n - 1;
    const double half = n / 2.0;
    const double b = std::clamp(pinfo->Intensity, 10, 90);
    const double c = std::clamp(pinfo->Contrast, 10, 90);
    const double offset = b * top / 100.0 - top / 2.0;
    const double slope = std::tan(std::numbers::pi / 4 + (50.0 - c) * std::numbers::pi / 200.0);
    for (int i = 0; i < n; ++i) {
        const double x = std::clamp(i + offset, 0.0, top);
        double y;
        if (x >= half + half * slope)
            y = top;
        else if (x <= half - half * slope)
            y = 0;
        else
            y = (x - half) / slope + half;
        const double entry = std::min(std::trunc(y + 0.5), top);
        if (n == 256)
            static_cast<uint8_t*>(table)[i] = static_cast<uint8_t>(entry);
        else
            static_cast<uint16_t*>(table)[i] = static_cast<uint16_t>(entry);
    }
    return true;
}

bool CTWAINwrapOver::ApplyToneCurve(int channel, const _TFSCANINFO* pinfo, void* table, uint32_t length) {
    return CTWAINwrap::ApplyToneCurve(channel, pinfo, table, length);
}

bool TuneGammaForVRSEnabled() {
    HKEY key;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Lumeran\\Tapflow 4.0\\Global\\TuneGammaForVRS", 0,
                      KEY_READ | KEY_WOW64_64KEY, &key) != ERROR_SUCCESS)
        return false;
    DWORD type = 0, value = 0, size = sizeof value;
    LONG rc = RegQueryValueExW(key, L"Enabled", nullptr, &type, reinterpret_cast<BYTE*>(&value), &size);
    RegCloseKey(key);
    return rc == ERROR_SUCCESS && type == REG_DWORD && size == sizeof value && value == 1;
}

// Brightness and contrast requests of 0 to 100 scale to 0 to 255 here; a
// request of 100 stays at the top instead of wrapping round to 0, which would
// turn every entry black (brightness) or flat grey (contrast).
void AdjustResponseCurve(uint8_t* table, int32_t intensity, int32_t contrast) {
    const double B = std::clamp(static_cast<int64_t>(intensity) * 256 / 100, int64_t{0}, int64_t{255});
    const double C = std::clamp(static_cast<int64_t>(contrast) * 256 / 100, int64_t{0}, int64_t{255});
    const double d = (B - 128) / 128;
    const double p = (C - 128) / 128;
    const double exponent = p < 0 ? 1 + p : 1 / (1 - p);
    for (int i = 0; i < 256; ++i) {
        double e = table[i] / 255.0;
        e = d < 0 ? e * (1 + d) : e + d * (1 - e);
        const bool upper = e > 0.5;
        const double f = std::max(upper ? 1 - e : e, 0.0);
        const double g = std::pow(2 * f, exponent);
        const double w = upper ? 1 - g / 2 : g / 2;
        // The small allowance keeps an unchanged entry from truncating to
        // the one below through rounding of the division by 255.
        table[i] = static_cast<uint8_t>(std::clamp(std::trunc(w * 255 + 1e-9), 0.0, 255.0));
    }
}

}  // namespace tf4hal
