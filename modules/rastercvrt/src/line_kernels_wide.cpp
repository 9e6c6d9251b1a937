// The line transforms with 64-byte byte permutes: a line goes through in
// chunks of 63 bytes (21 triples, so every chunk starts on a red byte) or 64
// (one channel); each chunk is loaded once, reordered by one permute (mirror
// and channel swap together), looked up in the composed 256-entry tables and
// stored once. Only these functions use the wide instructions; the caller
// picks them at run time.
#include "line_kernels.h"

#include <immintrin.h>

#define WIDE __attribute__((target("avx512f,avx512bw,avx512vbmi")))

namespace rastercvrt::kernels {

namespace {

constexpr size_t kTriplesPerChunk = 21;
constexpr size_t kChunk3 = 3 * kTriplesPerChunk;  // 63
constexpr __mmask64 kMask63 = (1ULL << 63) - 1;
constexpr __mmask64 kFull = ~0ULL;

struct Lut {
    __m512i q[4];
};

WIDE inline Lut LoadLut(const uint8_t* t) {
    return {{_mm512_loadu_si512(t), _mm512_loadu_si512(t + 64), _mm512_loadu_si512(t + 128),
             _mm512_loadu_si512(t + 192)}};
}

// Each byte of v looked up in a 256-entry table: the low seven bits index a
// 128-byte half, the top bit picks the half.
WIDE inline __m512i Lookup(const Lut& l, __m512i v) {
    const __m512i lo = _mm512_permutex2var_epi8(l.q[0], v, l.q[1]);
    const __m512i hi = _mm512_permutex2var_epi8(l.q[2], v, l.q[3]);
    return _mm512_mask_blend_epi8(_mm512_movepi8_mask(v), lo, hi);
}

// Byte masks of the positions j < 63 with j % 3 == channel.
constexpr __mmask64 ChannelMask(int channel) {
    __mmask64 m = 0;
    for (int j = channel; j < 63; j += 3) m |= 1ULL << j;
    return m;
}

struct TripleChunk {
    Lut l0, l1, l2;
    bool same;
    bool permute;
    __m512i order;

    WIDE __m512i Apply(__m512i v) const {
        if (permute) v = _mm512_maskz_permutexvar_epi8(kFull, order, v);
        if (same) return Lookup(l0, v);
        __m512i r = Lookup(l0, v);
        r = _mm512_mask_blend_epi8(ChannelMask(1), r, Lookup(l1, v));
        return _mm512_mask_blend_epi8(ChannelMask(2), r, Lookup(l2, v));
    }
};

WIDE TripleChunk MakeTripleChunk(const uint8_t (*t)[256], bool same, bool swap, bool mirror) {
    TripleChunk c{LoadLut(t[0]), LoadLut(t[1]), LoadLut(t[2]), same, swap || mirror, _mm512_setzero_si512()};
    alignas(64) uint8_t order[64];
    for (int j = 0; j < 63; ++j) {
        const int triple = mirror ? 20 - j / 3 : j / 3;
        const int byte = swap ? 2 - j % 3 : j % 3;
        order[j] = static_cast<uint8_t>(3 * triple + byte);
    }
    order[63] = 63;
    c.order = _mm512_load_si512(order);
    return c;
}

// Chunk c of a line of chunks chunks of 63 bytes (zero past the last).
WIDE inline __m512i LoadChunk(const uint8_t* line, size_t c, size_t chunks) {
    return c < chunks ? _mm512_maskz_loadu_epi8(kMask63, line + kChunk3 * c) : _mm512_setzero_si512();
}

WIDE __m512i ReverseOrder() {
    alignas(64) uint8_t order[64];
    for (int j = 0; j < 64; ++j) order[j] = static_cast<uint8_t>(63 - j);
    return _mm512_load_si512(order);
}

}  // namespace

bool WideAvailable() {
    static const bool available = __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") &&
                                  __builtin_cpu_supports("avx512vbmi");
    return available;
}

WIDE void WideTriples(const uint8_t (*t)[256], bool same, bool swap, bool mirror, const uint8_t* s, uint8_t* d,
                      size_t triples) {
    const TripleChunk f = MakeTripleChunk(t, same, swap, mirror);
    const size_t chunks = triples / kTriplesPerChunk;
    // Two chunks per round: their loads and lookups overlap.
    size_t c = 0;
    for (; c + 2 <= chunks; c += 2) {
        const __m512i r0 = f.Apply(_mm512_maskz_loadu_epi8(kMask63, s + kChunk3 * c));
        const __m512i r1 = f.Apply(_mm512_maskz_loadu_epi8(kMask63, s + kChunk3 * (c + 1)));
        uint8_t* o0 = mirror ? d + 3 * (triples - kTriplesPerChunk * (c + 1)) : d + kChunk3 * c;
        uint8_t* o1 = mirror ? d + 3 * (triples - kTriplesPerChunk * (c + 2)) : d + kChunk3 * (c + 1);
        _mm512_mask_storeu_epi8(o0, kMask63, r0);
        _mm512_mask_storeu_epi8(o1, kMask63, r1);
    }
    for (; c < chunks; ++c) {
        const __m512i r = f.Apply(_mm512_maskz_loadu_epi8(kMask63, s + kChunk3 * c));
        uint8_t* out = mirror ? d + 3 * (triples - kTriplesPerChunk * (c + 1)) : d + kChunk3 * c;
        _mm512_mask_storeu_epi8(out, kMask63, r);
    }
    Triples(t, swap ? 2 : 0, swap ? 0 : 2, mirror, s, d, triples, kTriplesPerChunk * chunks, triples);
}

// In place, every chunk is loaded before the chunk ahead of it is stored:
// a load from a line a masked store has just written waits for the store.
WIDE void WideTriplesInPlace(const uint8_t (*t)[256], bool same, bool swap, bool mirror, uint8_t* line,
                             size_t triples) {
    if (!mirror) {
        const TripleChunk f = MakeTripleChunk(t, same, swap, false);
        const size_t chunks = triples / kTriplesPerChunk;
        // Two chunks per round, the next two loaded before these are stored.
        __m512i n0 = LoadChunk(line, 0, chunks), n1 = LoadChunk(line, 1, chunks);
        for (size_t c = 0; c < chunks; c += 2) {
            const __m512i v0 = n0, v1 = n1;
            n0 = LoadChunk(line, c + 2, chunks);
            n1 = LoadChunk(line, c + 3, chunks);
            const __m512i r0 = f.Apply(v0);
            const __m512i r1 = f.Apply(v1);
            _mm512_mask_storeu_epi8(line + kChunk3 * c, kMask63, r0);
            if (c + 1 < chunks) _mm512_mask_storeu_epi8(line + kChunk3 * (c + 1), kMask63, r1);
        }
        Triples(t, swap ? 2 : 0, swap ? 0 : 2, false, line, line, triples, kTriplesPerChunk * chunks, triples);
        return;
    }
    const TripleChunk f = MakeTripleChunk(t, same, swap, true);
    // Chunks from both ends change places until they would meet.
    size_t pairs = 0;
    while (2 * kTriplesPerChunk * (pairs + 1) <= triples) ++pairs;
    auto front = [&](size_t c) { return line + kChunk3 * c; };
    auto back = [&](size_t c) { return line + 3 * (triples - kTriplesPerChunk * (c + 1)); };
    __m512i na = _mm512_setzero_si512(), nb = _mm512_setzero_si512();
    if (pairs) {
        na = _mm512_maskz_loadu_epi8(kMask63, front(0));
        nb = _mm512_maskz_loadu_epi8(kMask63, back(0));
    }
    size_t c = 0;
    for (; c < pairs; ++c) {
        const __m512i va = na, vb = nb;
        if (c + 1 < pairs) {
            na = _mm512_maskz_loadu_epi8(kMask63, front(c + 1));
            nb = _mm512_maskz_loadu_epi8(kMask63, back(c + 1));
        }
        _mm512_mask_storeu_epi8(front(c), kMask63, f.Apply(vb));
        _mm512_mask_storeu_epi8(back(c), kMask63, f.Apply(va));
    }
    const int a = swap ? 2 : 0, b = swap ? 0 : 2;
    size_t i = kTriplesPerChunk * c;
    size_t j = triples - kTriplesPerChunk * c;
    for (; i + 1 < j; ++i, --j) SwapTriples(t, a, b, line, i, j - 1);
    if (i + 1 == j) SwapTriples(t, a, b, line, i, i);
}

WIDE void WideSingles(const uint8_t* t, bool mirror, const uint8_t* s, uint8_t* d, size_t n) {
    const Lut l = LoadLut(t);
    const __m512i reverse = ReverseOrder();
    const size_t chunks = n / 64;
    for (size_t c = 0; c < chunks; ++c) {
        __m512i v = _mm512_loadu_si512(s + 64 * c);
        if (mirror) v = _mm512_maskz_permutexvar_epi8(kFull, reverse, v);
        _mm512_storeu_si512(mirror ? d + n - 64 * (c + 1) : d + 64 * c, Lookup(l, v));
    }
    Singles(t, mirror, s, d, n, 64 * chunks, n);
}

WIDE void WideSinglesInPlace(const uint8_t* t, bool mirror, uint8_t* line, size_t n) {
    if (!mirror) {
        WideSingles(t, false, line, line, n);
        return;
    }
    const Lut l = LoadLut(t);
    const __m512i reverse = ReverseOrder();
    size_t c = 0;
    for (; 128 * (c + 1) <= n; ++c) {
        uint8_t* front = line + 64 * c;
        uint8_t* back = line + n - 64 * (c + 1);
        const __m512i a = _mm512_loadu_si512(front);
        const __m512i b = _mm512_loadu_si512(back);
        _mm512_storeu_si512(front, Lookup(l, _mm512_maskz_permutexvar_epi8(kFull, reverse, b)));
        _mm512_storeu_si512(back, Lookup(l, _mm512_maskz_permutexvar_epi8(kFull, reverse, a)));
    }
    if (64 * c < n - 64 * c) SwapSingles(t, line, 64 * c, n - 64 * c - 1);
}

}  // namespace rastercvrt::kernels
