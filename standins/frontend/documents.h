// The documents a front-end hands the pipeline: the scanner's settings (the
// selection of source, sides, colour and resolution), the converter's
// settings and the collector's configuration.
#pragma once
#include <string>
#include <vector>

namespace scanstack {

enum class Mode { Color, Gray, LineArt };

struct ScanChoice {
    std::wstring source = L"ADF";  // the document source's ID
    bool duplex = false;
    Mode mode = Mode::Color;
    int dpi = 300;
    double width = 8.5, length = 14.0;  // inches
    bool jpeg = false;                  // the converter compresses
    int quality = 80;
};

// The stream IDs of one side in one mode.
std::wstring image_source_id(bool back);
std::wstring stream_id(Mode mode, bool back);

// The current-settings request for the HAL: the chosen document source with
// its front (and back) image source and one stream each.
std::wstring scanner_settings(const ScanChoice& c);

// The converter's settings: per chosen stream, its output format, and at
// the scanner level whether it compresses.
std::wstring converter_settings(const ScanChoice& c);

// The collector gathers each side whole before it hands it on.
std::wstring collector_configuration();

// Whether the current-settings document the HAL answered offers a document
// source of that ID.
bool offers_source(const std::wstring& current, const std::wstring& source);

// The resolutions the supported-settings document offers for a stream of a
// document source, in the order it lists them; empty when it names none.
std::vector<int> offered_resolutions(const std::wstring& supported, const std::wstring& source,
                                     const std::wstring& stream);

}  // namespace scanstack
