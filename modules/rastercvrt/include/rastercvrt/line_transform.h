// The per-sample work on one raster line: tone table, bit reversal,
// inversion, mirroring, channel swap and planar-to-interleaved conversion,
// folded into one plan per image so that each line costs one pass.
#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

#pragma GCC visibility push(hidden)

namespace rastercvrt {

// What the per-position tables of a line do to a byte, from the cheapest to
// the dearest to apply to many bytes at once.
enum class LineTables { Identity, Complement, Shared, PerChannel };

// Entry i is 255 - i.
const uint8_t* InvertTable();
// Entry i is i with bit k moved to bit 7 - k.
const uint8_t* BitReverseTable();

// What must happen to the samples of each line of an image, decided once at
// its first band.
struct LineTransformSettings {
    int width = 0;         // pixels per line
    int bitsPerPixel = 8;  // 1 or 8 (one channel) or 24 (three channels of 8 bits)
    bool singleChannel = true;
    bool planar = false;          // three planes of n/3 bytes per line
    bool invert = false;
    bool reorderBits = false;
    bool mirror = false;
    bool reorderChannels = false;  // first and third byte of each triple exchange
    bool sourceIsBgr = false;      // which tone section belongs to which byte
    // Tone table: none, 256 entries (one section for every channel) or 768
    // entries (red, green, blue). Never applied to 1-bit samples.
    const uint8_t* toneTable = nullptr;
    size_t toneTableSize = 0;
};

class LineTransform {
public:
    LineTransform() = default;
    explicit LineTransform(const LineTransformSettings& settings);

    // ceil(width x bitsPerPixel / 8): the bytes that carry pixels.
    size_t PackedBytes() const { return m_packed; }
    // False when every sample stays as it is and lines may be copied whole.
    bool ChangesSamples() const { return m_kind != Kind::Copy; }
    // Handles only 1- and 8-bit single-channel samples and 8-bit triples.
    bool Supported() const { return m_supported; }

    // Writes the converted packed bytes of source into destination (which
    // must not overlap source); destination must hold PackedBytes() bytes.
    void Convert(const uint8_t* source, uint8_t* destination) const;
    // Converts the first min(length, PackedBytes()) bytes of line where they lie.
    void ConvertInPlace(uint8_t* line, size_t length) const;

    // Wide-vector loops are used where the processor has them; tests turn
    // them off to check the portable loops give the same bytes.
    void UseWideInstructions(bool use);

private:
    enum class Kind { Copy, Table, Unsupported };
    void ConvertSingle(const uint8_t* source, uint8_t* destination, size_t n) const;
    void ConvertTriples(const uint8_t* source, uint8_t* destination, size_t n) const;
    void Deplanarise(const uint8_t* source, uint8_t* destination, size_t n) const;
    void ShiftOutMirrorPadding(uint8_t* line, size_t n) const;

    Kind m_kind = Kind::Copy;
    bool m_supported = true;
    bool m_triples = false;
    bool m_planar = false;
    bool m_mirror = false;
    bool m_swap = false;
    bool m_wide = false;
    bool m_xorOnly = false;  // every table is the complement: whole words can be inverted
    bool m_lsbFirstOut = false;
    int m_padBits = 0;       // bits after the last pixel of a 1-bit line
    size_t m_packed = 0;
    // Per destination byte of a triple (or [0] for one channel): the tone
    // section of the source byte that lands there, then bit reversal, then
    // inversion, composed.
    uint8_t m_table[3][256];
    LineTables m_tables = LineTables::Identity;
    mutable std::vector<uint8_t> m_scratch;  // one line of planar data
};

}  // namespace rastercvrt

#pragma GCC visibility pop
