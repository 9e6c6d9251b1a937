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
    // Tone (brightness and contrast 1..255, 128 neutral; gamma 1.0 neutral)
    // and inversion, applied by whichever module of the pipeline offers them.
    int brightness = 128, contrast = 128;
    double gamma = 1.0;
    bool invert = false;
    bool neutral_tone() const { return brightness == 128 && contrast == 128 && gamma == 1.0; }
    // The IDs the document source gives its front and back and their
    // streams of the mode (resolve_ids reads them from the scanner); empty,
    // those of the scanner's ADF.
    std::wstring image_ids[2], stream_ids[2];
};

// The image source and stream IDs of one side.
std::wstring image_source_id(const ScanChoice& c, bool back);
std::wstring stream_id(const ScanChoice& c, bool back);
// Fills in the choice's IDs from the supported-settings document: each
// side's image source of the chosen document source (by its Type, Front or
// Back) and its stream of the mode's type. IDs it does not find stay as
// they were.
void resolve_ids(const std::wstring& supported, ScanChoice* c);

// The selection the pipeline is set to: the chosen document source with its
// front (and back) image source and one stream each, its frame and
// resolution. The converter takes it as its settings and answers the
// settings its upstream is to scan with.
// The document source carries the limits the scanner gives it (the
// `Limits` element of its current settings), against which the frame is
// checked.
std::wstring scanner_settings(const ScanChoice& c, const std::wstring& source_limits = L"");

// The `Limits` element of a document source in the scanner's current
// settings, as XML text; empty when it has none.
std::wstring source_limits(const std::wstring& current, const std::wstring& source);

// What the converter offers in a stream of the chosen mode, read from its
// capability document.
struct ConverterOffer {
    bool tone = false;    // brightness, contrast and gamma correction
    bool invert = false;  // software inversion
    bool jpeg = false;    // JPEG compression of its output
};
ConverterOffer converter_offer(const std::wstring& capabilities, Mode mode);

// The pipeline's document: the selection with the values chosen for the
// settings the converter handles, marked with its module id (output format,
// compression, inversion, and the tone when it offers tone for this mode);
// a tone the converter does not offer stays unmarked, for the scanner.
// With an inversion chosen, `gender` is the pixel gender the scanner delivers
// (the converter inverts only into a pixel gender it is given).
std::wstring pipeline_settings(const ScanChoice& c, const ConverterOffer& offer, const std::wstring& gender);

// The pixel gender (BlackIsZero or WhiteIsZero) of the chosen front stream
// in the scanner's supported settings; empty when it names none.
std::wstring pixel_gender(const std::wstring& supported, const ScanChoice& c);

// The collector gathers each side whole before it hands it on. Given the
// scan, it reads the side in pools of about a quarter inch of paper: the
// pipeline sees a stop only between two reads, so short reads keep a stop
// prompt, while a few dozen reads a page cost little.
std::wstring collector_configuration();
std::wstring collector_configuration(const ScanChoice& c);

// The IDs of the document sources a settings document lists, in its order.
std::vector<std::wstring> document_sources(const std::wstring& doc);
// Whether the current-settings document the HAL answered offers a document
// source of that ID (an image source's or a stream's ID is not one).
bool offers_source(const std::wstring& current, const std::wstring& source);

// The resolutions the supported-settings document offers for a stream of a
// document source, in the order it lists them; empty when it names none.
std::vector<int> offered_resolutions(const std::wstring& supported, const std::wstring& source,
                                     const std::wstring& stream);

}  // namespace scanstack
