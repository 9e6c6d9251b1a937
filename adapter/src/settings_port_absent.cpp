// The settings port of an adapter built without its settings library: the
// device opens (the scanner's records are kept by the device object itself)
// and every settings document is unavailable.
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
};
}  // namespace

std::unique_ptr<ISettingsPort> CreateSettingsPort() { return std::make_unique<AbsentSettings>(); }
