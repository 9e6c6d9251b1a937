// Records and helpers shared by the settings tests: the scanner's ability
// record and non-volatile data as the engine reports them, and a settings
// object initialised from them.
#pragma once
#include <adapter_settings/scanner_settings.h>

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>

namespace settings_test {

// Zeroing comes first because the memcpy calls copy only the letters, without a terminator. Any
// bytes of a text field past the copied letters stay zero, as does each member not assigned below.
inline SCANNERABILITYEX MakeAbility() {
    SCANNERABILITYEX a;
    std::memset(&a, 0, sizeof(a));
    std::memcpy(a.VendorName, "Quorval", 7);
    std::memcpy(a.ProductName, "Paxline 4820", 12);
    std::memcpy(a.Version, "1.60", 4);
    a.ADFMaxWidth = 2553;
    a.ADFMaxLength = 4200;
    a.OpticalRes = 600;
    a.HalftonePatterns = 5;
    const uint8_t granularity[5] = {8, 1, 1, 8, 8};
    std::memcpy(a.byGranularity, granularity, 5);
    a.dw118 = 0x80B4;
    return a;
}

// The counters all differ (11, 20, 5, 42, 3), so a reader that picks the wrong one gives a visibly
// wrong number.
inline NVMDATA MakeNvm() {
    NVMDATA n;
    std::memset(&n, 0, sizeof(n));
    n.PadScanCount = 11;
    n.ADFSingleModeScanCount = 20;
    n.ADFDuplexModeScanCount = 5;
    n.RollerCount = 42;
    n.JamCount = 3;
    n.BornYear = 2011;
    n.BornMonth = 2;
    n.BornDay = 9;
    n.FirstScanYear = 2012;
    n.FirstScanMonth = 11;
    n.FirstScanDay = 30;
    std::memcpy(n.SN, "PX48A0001234", 12);
    // Tests of refused requests expect to find this 15 again, in the shared copy and in the
    // supported form.
    n.PowerSavingTime = 15;
    n.PowerOffTime = 0;
    return n;
}

// A settings object with the identity this scanner's device class gives it.
inline std::unique_ptr<CScannerSettings_MK_OEM> MakeSettings() {
    // The object is not ready for use yet: Init must still run on it, which SetUp does after
    // filling these members.
    auto s = std::make_unique<CScannerSettings_MK_OEM>();
    s->m_ProductName = L"Quorval Paxline 4820";
    s->m_VendorName = L"Quorval Incorporated";
    s->m_ModelName = L"PX4820";
    s->m_ProductID = 2593;
    s->m_VendorID = 3900;
    s->m_OverscanTop = 200;
    s->m_OverscanBottom = 180;
    // Top and length of a frame share this limit: with Top 1000, a requested length of 36000 is
    // cut to 35000.
    s->m_MaxScanLength = 36000;
    s->m_OverscanSide = 0;
    return s;
}

// The process-wide copies start from the same state in every test.
class SettingsTest : public ::testing::Test {
protected:
    // The guard lasts until SetUp returns, so the settings object is also built and initialised
    // with the lock held. Tests may call SetUp again in mid-test to get back to the starting
    // state.
    void SetUp() override {
        ScannerSettingsProcessState& shared = GetScannerSettingsProcessState();
        std::lock_guard guard(shared.lock);
        shared.ability = MakeAbility();
        shared.nvm = MakeNvm();
        shared.configurationKnown = false;
        shared.sleepMinimum = 0;
        // A requested sleep time of 5000 is expected to come back as this 240.
        shared.sleepMaximum = 240;
        shared.sleepDefault = 15;
        shared.offMinimum = 0;
        shared.offMaximum = 4320;
        shared.offDefault = 0;
        settings = MakeSettings();
        SCANNERABILITYEX ability = MakeAbility();
        NVMDATA nvm = MakeNvm();
        // The non-volatile data goes in as a bare byte pointer without a size, so the compiler
        // cannot check its layout against what Init reads.
        ASSERT_TRUE(settings->Init(&ability, reinterpret_cast<const BYTE*>(&nvm), L"2.1.0.7", L"3.0.1.2"));
    }

    // GetSupported hands over a string that the caller must free, so the text is copied first. A
    // null result becomes an empty string.
    std::wstring Supported() {
        BSTR text = settings->GetSupported();
        std::wstring out = text ? text : L"";
        SysFreeString(text);
        return out;
    }
    // Returns a copy, so a text taken before SetCurrent can be compared with the one after it.
    std::wstring Current() { return settings->m_CurrentSettings.c_str(); }

    std::unique_ptr<CScannerSettings_MK_OEM> settings;
};

// The text at xpath in a document, or "<none>".
inline std::wstring ValueIn(const std::wstring& xml, const std::wstring& xpath) {
    MSXML6StoreBSTR store;
    // A separate marker keeps a document that does not parse apart from one that merely lacks the
    // node.
    if (!store.LoadXML(xml.c_str()) || !store.MoveToRoot()) return L"<unparsable>";
    ATL::CComBSTR text;
    if (!store.GetValue(xpath.c_str(), text)) return L"<none>";
    return text.c_str();
}

// Gives 0 for text that does not parse as well as for a path without matches.
inline int CountIn(const std::wstring& xml, const std::wstring& xpath) {
    MSXML6StoreBSTR store;
    if (!store.LoadXML(xml.c_str()) || !store.Select(xpath.c_str())) return 0;
    // Select already stands on the first match, so counting starts at 1.
    int n = 1;
    while (store.MoveToNextSelected()) ++n;
    return n;
}

// Cuts each wide character down to one char, which keeps ASCII text such as paths and row names
// intact but not other characters.
inline std::string Narrow(const std::wstring& w) { return std::string(w.begin(), w.end()); }

// Paths into the capability document.
inline const std::wstring kAdf = L"/Scanner/DocumentSources/List/Item[@ID=\"ADF\"]";
inline const std::wstring kTray = L"/Scanner/DocumentSources/List/Item[@ID=\"Tray\"]";
// The log tests look for this path literally in messages, so its quotes and order of steps must
// match what the settings code writes.
inline std::wstring StreamPath(const std::wstring& source, const std::wstring& image, const std::wstring& stream) {
    return source + L"/ImageSources/List/Item[@ID=\"" + image + L"\"]/Streams/List/Item[@ID=\"" + stream + L"\"]";
}

// The identity gamma table as the document writes it, in 16 lines.
inline std::wstring IdentityGammaText(const wchar_t* lineEnd = L"\r\n              ") {
    std::wstring text;
    wchar_t token[8];
    for (int i = 0; i < 256; ++i) {
        swprintf(token, 8, L"0x%02X", i);
        text += token;
        if (i == 255) break;
        // The line end follows indexes 15, 31 and so on up to 239. Index 255 leaves the loop
        // earlier, so the text has no trailing separator.
        text += (i % 16 == 15) ? lineEnd : L" ";
    }
    return text;
}

}  // namespace settings_test
