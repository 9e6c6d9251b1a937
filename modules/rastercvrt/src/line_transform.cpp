// The per-line sample work. The tone table, bit reversal and inversion are
// composed into one lookup per destination byte position when the plan is
// made, so the loops below do one load, one lookup and one store per byte.
#include <rastercvrt/line_transform.h>

#include "line_kernels.h"

#include <algorithm>
#include <array>
#include <cstring>

namespace rastercvrt {

namespace {

constexpr std::array<uint8_t, 256> MakeInvert() {
    std::array<uint8_t, 256> t{};
    for (int i = 0; i < 256; ++i) t[i] = static_cast<uint8_t>(255 - i);
    return t;
}

constexpr std::array<uint8_t, 256> MakeBitReverse() {
    std::array<uint8_t, 256> t{};
    for (int i = 0; i < 256; ++i) {
        int r = 0;
        for (int k = 0; k < 8; ++k)
            if (i & (1 << k)) r |= 1 << (7 - k);
        t[i] = static_cast<uint8_t>(r);
    }
    return t;
}

constexpr std::array<uint8_t, 256> kInvert = MakeInvert();
constexpr std::array<uint8_t, 256> kBitReverse = MakeBitReverse();

// Complements 64 bytes a round in the vector registers every x86-64 has
// (four of 16 bytes), then 8 and single bytes; source and destination may be
// the same line.
inline void InvertRun(const uint8_t* s, uint8_t* d, size_t n) {
    typedef uint8_t Vector __attribute__((vector_size(16)));
    size_t i = 0;
    for (; i + 64 <= n; i += 64) {
        Vector v[4];
        std::memcpy(v, s + i, 64);
        for (Vector& x : v) x = ~x;
        std::memcpy(d + i, v, 64);
    }
    for (; i + 8 <= n; i += 8) {
        uint64_t w;
        std::memcpy(&w, s + i, 8);
        w = ~w;
        std::memcpy(d + i, &w, 8);
    }
    for (; i < n; ++i) d[i] = static_cast<uint8_t>(~s[i]);
}

}  // namespace

const uint8_t* InvertTable() { return kInvert.data(); }
const uint8_t* BitReverseTable() { return kBitReverse.data(); }

LineTransform::LineTransform(const LineTransformSettings& s) {
    const long long bits = static_cast<long long>(std::max(s.width, 0)) * std::max(s.bitsPerPixel, 0);
    m_packed = static_cast<size_t>((bits + 7) / 8);
    m_triples = !s.singleChannel && s.bitsPerPixel == 24;
    const bool bitonal = s.singleChannel && s.bitsPerPixel == 1;
    m_supported = m_triples || (s.singleChannel && (s.bitsPerPixel == 1 || s.bitsPerPixel == 8));
    m_planar = m_triples && s.planar;
    m_mirror = s.mirror;
    m_swap = m_triples && s.reorderChannels;
    const bool tone = s.toneTable && !bitonal && (s.toneTableSize == 256 || s.toneTableSize >= 768);
    const bool work = m_planar || s.invert || s.reorderBits || s.mirror || m_swap || tone;
    if (!m_supported) {
        m_kind = Kind::Unsupported;
        return;
    }
    m_kind = work ? Kind::Table : Kind::Copy;

    // The tone section that belongs to each source byte of a triple: byte 0
    // is red in an RGB source and blue in a BGR one.
    auto section = [&](int sourceByte) -> const uint8_t* {
        if (!tone) return nullptr;
        if (s.toneTableSize == 256) return s.toneTable;
        int channel = (m_triples && s.sourceIsBgr) ? 2 - sourceByte : sourceByte;
        return s.toneTable + 256 * channel;
    };
    const int sourceOf[3] = {m_swap ? 2 : 0, 1, m_swap ? 0 : 2};
    const int positions = m_triples ? 3 : 1;
    m_xorOnly = !tone && !s.reorderBits && s.invert;
    for (int p = 0; p < positions; ++p) {
        const uint8_t* toneSection = section(m_triples ? sourceOf[p] : 0);
        for (int v = 0; v < 256; ++v) {
            uint8_t x = toneSection ? toneSection[v] : static_cast<uint8_t>(v);
            if (s.reorderBits) x = kBitReverse[x];
            if (s.invert) x = kInvert[x];
            m_table[p][v] = x;
        }
    }
    const bool same = !m_triples || (std::equal(m_table[0], m_table[0] + 256, m_table[1]) &&
                                     std::equal(m_table[0], m_table[0] + 256, m_table[2]));
    std::array<uint8_t, 256> identity{};
    for (int v = 0; v < 256; ++v) identity[v] = static_cast<uint8_t>(v);
    if (!same)
        m_tables = kernels::Tables::PerChannel;
    else if (std::equal(identity.begin(), identity.end(), m_table[0]))
        m_tables = kernels::Tables::Identity;
    else if (std::equal(kInvert.begin(), kInvert.end(), m_table[0]))
        m_tables = kernels::Tables::Complement;
    else
        m_tables = kernels::Tables::Shared;
    m_wide = kernels::WideAvailable();
    if (bitonal && s.mirror) {
        m_padBits = static_cast<int>(8 * m_packed - static_cast<size_t>(s.width));
        // The reversal of the bits inside each byte tells the destination bit
        // order: with it the line stays MSB-first, without it LSB-first.
        m_lsbFirstOut = !s.reorderBits;
    }
}

void LineTransform::ConvertSingle(const uint8_t* s, uint8_t* d, size_t n) const {
    if (m_xorOnly && !m_mirror) {
        m_wide ? kernels::WideComplement(s, d, n) : InvertRun(s, d, n);
    } else if (m_wide) {
        kernels::WideSingles(m_table[0], m_mirror, s, d, n);
    } else {
        kernels::Singles(m_table[0], m_mirror, s, d, n, 0, n);
    }
}

void LineTransform::ConvertTriples(const uint8_t* s, uint8_t* d, size_t n) const {
    const size_t triples = n / 3;
    if (m_xorOnly && !m_mirror && !m_swap) {
        m_wide ? kernels::WideComplement(s, d, 3 * triples) : InvertRun(s, d, 3 * triples);
    } else if (m_wide && m_tables != kernels::Tables::PerChannel && !m_mirror && !m_swap) {
        kernels::WideSingles(m_table[0], false, s, d, 3 * triples);
    } else if (m_wide) {
        kernels::WideTriples(m_table, m_tables, m_swap, m_mirror, s, d, triples);
    } else {
        kernels::Triples(m_table, m_swap ? 2 : 0, m_swap ? 0 : 2, m_mirror, s, d, triples, 0, triples);
    }
}

void LineTransform::Deplanarise(const uint8_t* s, uint8_t* d, size_t n) const {
    const size_t plane = n / 3;
    for (size_t k = 0; k < plane; ++k) {
        d[3 * k] = s[k];
        d[3 * k + 1] = s[plane + k];
        d[3 * k + 2] = s[2 * plane + k];
    }
}

// After a byte-and-bit reversal the padding bits of the last source byte
// stand in front of the first pixel; moving every pixel forward by that many
// positions (in the destination's bit order) puts the mirrored line back at
// the start, and the padding at the end again.
void LineTransform::ShiftOutMirrorPadding(uint8_t* line, size_t n) const {
    const int k = m_padBits;
    if (k <= 0 || n == 0) return;
    for (size_t i = 0; i < n; ++i) {
        const unsigned next = i + 1 < n ? line[i + 1] : 0;
        if (m_lsbFirstOut)
            line[i] = static_cast<uint8_t>((line[i] >> k) | (next << (8 - k)));
        else
            line[i] = static_cast<uint8_t>((line[i] << k) | (next >> (8 - k)));
    }
}

void LineTransform::Convert(const uint8_t* source, uint8_t* destination) const {
    const size_t n = m_packed;
    if (n == 0 || m_kind == Kind::Unsupported) return;
    if (m_kind == Kind::Copy) {
        std::memcpy(destination, source, n);
        return;
    }
    if (!m_triples) {
        ConvertSingle(source, destination, n);
        ShiftOutMirrorPadding(destination, n);
        return;
    }
    if (m_planar) {
        if (m_scratch.size() < n) m_scratch.resize(n);
        Deplanarise(source, m_scratch.data(), n);
        source = m_scratch.data();
    }
    ConvertTriples(source, destination, n);
}

void LineTransform::ConvertInPlace(uint8_t* line, size_t length) const {
    const size_t n = std::min(length, m_packed);
    if (n == 0 || m_kind != Kind::Table) return;
    if (!m_triples) {
        if (!m_mirror) {
            ConvertSingle(line, line, n);
        } else if (m_wide) {
            kernels::WideSinglesInPlace(m_table[0], true, line, n);
        } else {
            kernels::SwapSingles(m_table[0], line, 0, n - 1);
        }
        if (n == m_packed) ShiftOutMirrorPadding(line, n);
        return;
    }
    if (m_planar) {
        // A cut planar line has no complete planes and is left alone.
        if (n < m_packed) return;
        if (m_scratch.size() < n) m_scratch.resize(n);
        Deplanarise(line, m_scratch.data(), n);
        ConvertTriples(m_scratch.data(), line, n);
        return;
    }
    const size_t triples = n / 3;
    if (m_xorOnly && !m_mirror && !m_swap) {
        ConvertTriples(line, line, 3 * triples);
    } else if (m_wide) {
        kernels::WideTriplesInPlace(m_table, m_tables, m_swap, m_mirror, line, triples);
    } else if (!m_mirror) {
        ConvertTriples(line, line, 3 * triples);
    } else {
        const int a = m_swap ? 2 : 0, b = m_swap ? 0 : 2;
        size_t i = 0, j = triples;
        for (; i + 1 < j; ++i, --j) kernels::SwapTriples(m_table, a, b, line, i, j - 1);
        if (i + 1 == j) kernels::SwapTriples(m_table, a, b, line, i, i);
    }
}

void LineTransform::UseWideInstructions(bool use) { m_wide = use && kernels::WideAvailable(); }

}  // namespace rastercvrt
