// A shared library that compiles the settings library in, as the adapter
// does: its capability document must travel with it.
#include <adapter_settings/scanner_settings.h>

#include <cstring>

extern "C" __attribute__((visibility("default"))) size_t CarrierSettingsLength() {
    std::wstring text;
    return LoadSupportedSettingsResource(text) ? text.size() : 0;
}
