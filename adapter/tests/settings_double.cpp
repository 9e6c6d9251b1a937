// The settings side as the in-process device tests need it: a small
// capability document with controls, sensors and a button, and a request
// form that sets the power times ("<Sleep>N</Sleep><Off>N</Off>") and the
// answer code ("<Code>N</Code>") the check gives.
#include "settings_double.h"

#include <cwchar>

namespace adaptertest {

// Stands in for the settings side with canned answers and no validation of its own. A request set
// through the port is scanned for a few tags, may change the power times in the process-wide
// records, and is then kept as text to be given back as the current form. What a scan needs
// (window, source, gamma, overscan) comes instead from one shared DoubleScan, which tests fill
// before they read.
const wchar_t kDoubleSupported[] =
    L"<Scanner><DocumentSources><List>"
    L"<Item Name=\"DocumentSource\" ID=\"Tray\" Type=\"Feeder\"><Sensors><List>"
    L"<Item Name=\"Sensor\" ID=\"PaperPresentFront\" Usage=\"Poll\" Type=\"Media\"/></List></Sensors></Item>"
    L"<Item Name=\"DocumentSource\" ID=\"ADF\" Type=\"ADF\"><Sensors><List>"
    L"<Item Name=\"Sensor\" ID=\"PaperPresentADF\" Usage=\"Poll\" Type=\"Media\"/>"
    L"<Item Name=\"Sensor\" ID=\"CoverADF\" Usage=\"Setup\" Type=\"Media\"/></List></Sensors></Item>"
    L"<Item Name=\"DocumentSource\" ID=\"Glass\" Type=\"Flatbed\"><Sensors><List>"
    L"<Item Name=\"Sensor\" ID=\"PaperPresentGlass\" Usage=\"Poll\" Type=\"Media\"/></List></Sensors></Item>"
    L"</List></DocumentSources>"
    L"<Controls><List><Item Name=\"Control\" ID=\"Load1\" Type=\"Load\"/>"
    L"<Item Name=\"Control\" ID=\"Lamp1\" Type=\"Lamp\"/><Item Name=\"Control\" ID=\"Eject1\" Type=\"Eject\"/>"
    L"<Item Name=\"Control\" ID=\"Odd1\"/></List></Controls>"
    L"<Buttons><List><Item Name=\"Button\" ID=\"Button1\" Usage=\"Poll\" Type=\"Button\"/></List></Buttons>"
    L"</Scanner>";

namespace {
// Takes the first match only and parses decimal digits up to the next non-digit:
// "<Sleep>30</Sleep>" gives 30. A missing tag or a null request gives -1, but a tag with no digits
// gives 0, which callers treat as a value that was set.
long Field(const wchar_t* request, const wchar_t* tag) {
    const std::wstring text = request ? request : L"";
    const std::wstring open = std::wstring(L"<") + tag + L">";
    const size_t at = text.find(open);
    return at == std::wstring::npos ? -1 : std::wcstol(text.c_str() + at + open.size(), nullptr, 10);
}

class SettingsDouble final : public ISettingsPort {
public:
    bool Init(const SCANNERABILITYEX&, const NvmRecord&, const std::wstring&, const std::wstring&) override {
        return true;
    }
    bool GetSupported(std::wstring& out) override {
        out = kDoubleSupported;
        return true;
    }
    bool GetCurrent(std::wstring& out) override {
        const DoubleScan& scan = DoubleScanSettings();
        // The bare "<Scanner/>" marks that no request is held, so a test's own form shows only at
        // the start, after a reset, or after a request of exactly that text.
        out = m_current == L"<Scanner/>" && !scan.current.empty() ? scan.current : m_current;
        return true;
    }
    bool Reset() override {
        // Only the kept text goes back; power times already stored in the records stay.
        m_current = L"<Scanner/>";
        return true;
    }
    DWORD SetCurrent(const wchar_t* request) override {
        const long code = Field(request, L"Code");
        // A positive code refuses the request before anything is stored. 0x800C, written as 32780
        // in the request, is the exception: the changes are made and the code is still returned.
        if (code > 0 && code != 0x800C) return DWORD(code);
        // The whole record is read, patched and stored back, so a time the request leaves out
        // keeps its earlier value.
        NvmRecord record = ProcessRecords::Instance().Nvm();
        if (Field(request, L"Sleep") >= 0) nvm::SetWord(record.bytes, nvm::PowerSavingTime, WORD(Field(request, L"Sleep")));
        if (Field(request, L"Off") >= 0) nvm::SetWord(record.bytes, nvm::PowerOffTime, WORD(Field(request, L"Off")));
        ProcessRecords::Instance().StoreNvm(record);
        m_current = request ? request : L"";
        return code > 0 ? DWORD(code) : 0;
    }

    bool GetWindowDescription(SCANPARAMETER& window) override {
        const DoubleScan& scan = DoubleScanSettings();
        // The window is filled in even when the answer is false.
        window = scan.windows[scan.useSecond ? 1 : 0];
        return scan.hasWindow;
    }
    void SetUseSecondSource(bool use) override { DoubleScanSettings().useSecond = use; }
    bool HasSecondSource() override { return DoubleScanSettings().hasSecondSource; }
    bool HasADFAndFlatbed() override { return DoubleScanSettings().hasADFAndFlatbed; }
    std::wstring GetDocumentSourceID() override {
        const DoubleScan& scan = DoubleScanSettings();
        return scan.sourceIds[scan.useSecond ? 1 : 0];
    }
    // All three pointers lead into the shared static table, so the caller must not free them, and
    // a write through one changes every colour.
    void GetGammaTable(BYTE** red, BYTE** green, BYTE** blue, WORD* size, bool) override {
        *red = *green = *blue = DoubleScanSettings().gamma;
        *size = 256;
    }
    DWORD OverscanTop() override { return DoubleScanSettings().overscanTop; }
    DWORD OverscanBottom() override { return DoubleScanSettings().overscanBottom; }

private:
    std::wstring m_current = L"<Scanner/>";
};
}  // namespace

DoubleScan& DoubleScanSettings() {
    // Built once, on first use, with an identity gamma table. It lives as long as the process, so
    // values set by one test remain for the next unless they are put back.
    static DoubleScan scan = [] {
        DoubleScan s;
        for (int i = 0; i < 256; ++i) s.gamma[i] = BYTE(i);
        return s;
    }();
    return scan;
}
}  // namespace adaptertest

// Each port holds its own current form, but all of them share the DoubleScan and the process
// records.
std::unique_ptr<ISettingsPort> CreateSettingsPort() { return std::make_unique<adaptertest::SettingsDouble>(); }
