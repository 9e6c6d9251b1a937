// Per-stream configuration of the converter: what to do to the bands of each
// stream, read from the settings document the pipeline builder hands it.
#pragma once
#include <shared/xmlstore.h>

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#pragma GCC visibility push(hidden)

namespace rastercvrt {

struct ConverterConfig {
    int32_t Alignment = -1;    // destination line alignment in bytes; -1 keeps the source's
    int32_t PixelGender = -1;  // 0 BlackIsZero, 1 WhiteIsZero
    int32_t PixelOrder = -1;   // 0 LeftRight, 1 RightLeft
    int32_t BitOrder = -1;     // 0 MSBFirst, 1 LSBFirst
    int32_t PixelType = -1;    // 0 RGB, 1 BGR, 2 SingleChannel
    int32_t LineOrder = -1;    // 0 TopDown, 1 BottomUp
    bool Invert = false;
    bool Mirror = false;
    bool Decompress = false;
    bool Compress = false;
    bool PassThrough = false;
    int32_t Brightness = 128;
    int32_t Contrast = 128;
    double Gamma = 1.0;
    std::vector<uint8_t> GammaTable;  // none, 256 (one section) or 768 entries (red, green, blue)
    uint8_t Quality = 80;
    uint8_t SubSampling = 2;
};

using ConfigurationMap = std::map<std::wstring, ConverterConfig>;

// What a configuration sets for the whole converter rather than a stream.
struct ConfigurationFlags {
    bool NeverInPlace = false;
    bool UseEmptyBands = false;
    bool AlignmentKept = true;  // no record sets an alignment
    bool LineOrderKept = true;  // no record sets a line order
};

// "DS_IS_SS", "DS_IS", "DS" or "_" for the stream around the store's
// current node. The position moves.
std::wstring MakeConfigurationKey(MSXML6StoreSTL& store, CLogMethods* log);

// Reads a settings document (original style with a Restrictions element,
// or new style) into records under their keys; records of earlier calls
// stay unless a key comes again.
void ParseConfiguration(MSXML6StoreSTL& settings, ConfigurationMap& map, ConfigurationFlags& flags,
                        CLogMethods* log);

// The most specific record for a band's metadata, "_" as the fallback.
const ConverterConfig* GetConfig(const ConfigurationMap& map, const wchar_t* metadata, CLogMethods* log);

// The settings the converter reports upstream: neutral tone for the streams
// it tone-maps itself, the requested stream as it stands where JPEG passes
// through, and the requested tone for single-selection mono scans.
// baseOutput is the base answer; input the builder's request.
bool AdjustUpstreamSettings(const ConfigurationMap& map, const std::wstring& baseOutput, const wchar_t* input,
                            std::wstring& output, CLogMethods* log);

}  // namespace rastercvrt

#pragma GCC visibility pop
