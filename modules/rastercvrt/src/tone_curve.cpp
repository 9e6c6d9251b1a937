// The tone table of a stream. The curve itself is the one the device
// adapter folds into its own gamma tables, so both give the same levels.
#include <rastercvrt/tone_curve.h>

#include <adapter_settings/gamma_matrix.h>

#include <cmath>
#include <string>

namespace rastercvrt {

uint8_t ToneCurveValue(uint8_t v, uint8_t b, uint8_t c, double g) {
    if (!(g > 0) || !std::isfinite(g)) g = 1.0;
    return ::ApplyToneCurve(v, b, c, g);
}

void ApplyToneCurve(std::vector<uint8_t>& table, uint8_t brightness, uint8_t contrast, double gamma,
                    int whiteLevel, int blackLevel) {
    // Each entry is a byte, so one curve per possible value serves them all.
    uint8_t curve[256];
    for (int v = 0; v < 256; ++v) {
        int out = ToneCurveValue(static_cast<uint8_t>(v), brightness, contrast, gamma);
        if (out < blackLevel) out = 0;
        if (out > whiteLevel) out = 255;
        curve[v] = static_cast<uint8_t>(out);
    }
    for (uint8_t& e : table) e = curve[e];
}

std::vector<uint8_t> BuildGammaTable(MSXML6StoreSTL& store, uint8_t brightness, uint8_t contrast, double gamma,
                                     int whiteLevel, int blackLevel, CLogMethods* log) {
    auto info = [&](const wchar_t* format, auto... args) {
        if (log) log->Log(LEC_INFO, false, L"BuildGammaTable", format, args...);
    };
    auto error = [&](const wchar_t* text) {
        if (log) log->Log(LEC_ERROR, false, L"BuildGammaTable", L"%s", text);
    };
    info(L"Parsing gamma settings");
    std::vector<uint8_t> table;
    XmlStoreContext* saved = store.SaveContext();
    if (store.Select(L"EightBit/*")) {
        // Children are read one after another from the selection; the store
        // position is restored for every text read.
        size_t section = 0;
        do {
            std::wstring name;
            store.GetNodeName(name);
            info(L"Parsing %s gamma setting", name.c_str());
            if (table.empty()) {
                // Sections no child fills stay linear rather than black.
                table.resize(name == L"Gray" ? 256 : 768);
                for (size_t i = 0; i < table.size(); ++i) table[i] = static_cast<uint8_t>(i & 0xFF);
                info(L"Allocated table %d bytes long", static_cast<int>(table.size()));
            }
            if (name == L"Gray" || name == L"Red") {
                section = 0;
                info(name == L"Gray" ? L"Filling a Gray table" : L"Filling a Red table");
            } else if (name == L"Green") {
                section = 1;
                info(L"Filling a Green table");
            } else if (name == L"Blue") {
                section = 2;
                info(L"Filling a Blue table");
            } else {
                error(L"Unknown Gamma table type");
            }
            if (256 * (section + 1) > table.size()) continue;  // no room for it in a gray table
            uint8_t* destination = table.data() + 256 * section;
            std::wstring text;
            BYTE slot[kGammaSlotBytes];
            bool parsed = store.GetNodeText(text);
            if (parsed) info(L"Parsing the gamma string %s", text.c_str());
            parsed = parsed && ParseGammaText(text.c_str(), slot, false) == TableParseResult::Ok;
            if (parsed) {
                std::copy(slot, slot + 256, destination);
            } else {
                info(L"Parsing the gamma string failed - creating default linear table");
                for (int i = 0; i < 256; ++i) destination[i] = static_cast<uint8_t>(i);
            }
        } while (store.MoveToNextSelected());
    } else {
        info(L"Couldn't set the XML context - creating default gamma table");
        table.resize(768);
        for (size_t i = 0; i < table.size(); ++i) table[i] = static_cast<uint8_t>(i & 0xFF);
    }
    store.RestoreContext(saved);
    store.FreeContext(saved);
    info(L"Applying brightness and contrast to gamma table");
    ApplyToneCurve(table, brightness, contrast, gamma, whiteLevel, blackLevel);
    return table;
}

bool IsIdentityTable(const std::vector<uint8_t>& table) {
    for (size_t i = 0; i < table.size(); ++i)
        if (table[i] != static_cast<uint8_t>(i & 0xFF)) return false;
    return true;
}

}  // namespace rastercvrt
