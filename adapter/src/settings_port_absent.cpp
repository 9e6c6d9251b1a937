// The settings port of an adapter built without its settings library: the
// device opens (the scanner's records are kept by the device object itself)
// and every settings document is unavailable; without a scan window the
// device does not scan.
#include "lld_error.h"
#include "settings_port.h"

namespace {
class AbsentSettings final : public ISettingsPort {
public:
    bool Init(const SCANNERABILITYEX&, const NvmRecord&, const std::wstring&, const std::wstring&) override {
        return true;
    }
    bool GetSupported(std::wstring&) override { return false; }
    bool GetCurrent(std::wstring&) override { return false; }
    bool Reset() override { return false; }
    DWORD SetCurrent(const wchar_t*) override { return LLD_ERR_UNRESPONSIVE; }
    bool GetWindowDescription(SCANPARAMETER&) override { return false; }
    void SetUseSecondSource(bool) override {}
    bool HasSecondSource() override { return false; }
    bool HasADFAndFlatbed() override { return false; }
    std::wstring GetDocumentSourceID() override { return L""; }
    void GetGammaTable(BYTE** red, BYTE** green, BYTE** blue, WORD* size, bool) override {
        *red = *green = *blue = nullptr;
        *size = 0;
    }
    DWORD OverscanTop() override { return 0; }
    DWORD OverscanBottom() override { return 0; }
};
}  // namespace

std::unique_ptr<ISettingsPort> CreateSettingsPort() { return std::make_unique<AbsentSettings>(); }
