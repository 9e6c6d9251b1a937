// The per-line sample work. The tone table, bit reversal and inversion are
// composed into one lookup per destination byte position when the plan is
// made, so the loops below do one load, one lookup and one store per byte.
#include <rastercvrt/line_transform.h>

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

// Complements 8 bytes at a time; the compiler widens this further.
inline void InvertRun(const uint8_t* s, uint8_t* d, size_t n) {
    size_t i = 0;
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
    if (bitonal && s.mirror) {
        m_padBits = static_cast<int>(8 * m_packed - static_cast<size_t>(s.width));
        // The reversal of the bits inside each byte tells the destination bit
        // order: with it the line stays MSB-first, without it LSB-first.
        m_lsbFirstOut = !s.reorderBits;
    }
}

void LineTransform::ConvertSingle(const uint8_t* s, uint8_t* d, size_t n) const {
    const uint8_t* t = m_table[0];
    if (m_mirror) {
        uint8_t* e = d + n - 1;
        if (m_xorOnly) {
            for (size_t i = 0; i < n; ++i) e[-static_cast<ptrdiff_t>(i)] = static_cast<uint8_t>(~s[i]);
        } else {
            for (size_t i = 0; i < n; ++i) e[-static_cast<ptrdiff_t>(i)] = t[s[i]];
        }
    } else if (m_xorOnly) {
        InvertRun(s, d, n);
    } else {
        for (size_t i = 0; i < n; ++i) d[i] = t[s[i]];
    }
}

void LineTransform::ConvertTriples(const uint8_t* s, uint8_t* d, size_t n) const {
    const size_t triples = n / 3;
    const uint8_t* t0 = m_table[0];
    const uint8_t* t1 = m_table[1];
    const uint8_t* t2 = m_table[2];
    const int a = m_swap ? 2 : 0;
    const int b = m_swap ? 0 : 2;
    if (!m_mirror && !m_swap && m_xorOnly) {
        InvertRun(s, d, 3 * triples);
    } else if (m_mirror) {
        uint8_t* e = d + 3 * (triples - 1);
        for (size_t k = 0; k < triples; ++k, s += 3, e -= 3) {
            uint8_t x = t0[s[a]], y = t1[s[1]], z = t2[s[b]];
            e[0] = x;
            e[1] = y;
            e[2] = z;
        }
    } else {
        for (size_t k = 0; k < triples; ++k, s += 3, d += 3) {
            uint8_t x = t0[s[a]], y = t1[s[1]], z = t2[s[b]];
            d[0] = x;
            d[1] = y;
            d[2] = z;
        }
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
        const uint8_t* t = m_table[0];
        if (m_mirror) {
            size_t i = 0, j = n - 1;
            for (; i < j; ++i, --j) {
                uint8_t x = t[line[i]];
                line[i] = t[line[j]];
                line[j] = x;
            }
            if (i == j) line[i] = t[line[i]];
        } else if (m_xorOnly) {
            InvertRun(line, line, n);
        } else {
            for (size_t i = 0; i < n; ++i) line[i] = t[line[i]];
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
    if (!m_mirror) {
        ConvertTriples(line, line, 3 * triples);
        return;
    }
    const uint8_t* t0 = m_table[0];
    const uint8_t* t1 = m_table[1];
    const uint8_t* t2 = m_table[2];
    const int a = m_swap ? 2 : 0;
    const int b = m_swap ? 0 : 2;
    size_t i = 0, j = triples ? triples - 1 : 0;
    for (; i < j; ++i, --j) {
        uint8_t* p = line + 3 * i;
        uint8_t* q = line + 3 * j;
        uint8_t p0 = t0[p[a]], p1 = t1[p[1]], p2 = t2[p[b]];
        p[0] = t0[q[a]];
        uint8_t q1 = t1[q[1]];
        p[2] = t2[q[b]];
        p[1] = q1;
        q[0] = p0;
        q[1] = p1;
        q[2] = p2;
    }
    if (triples && i == j) {
        uint8_t* p = line + 3 * i;
        uint8_t x = t0[p[a]], y = t1[p[1]], z = t2[p[b]];
        p[0] = x;
        p[1] = y;
        p[2] = z;
    }
}

}  // namespace rastercvrt
