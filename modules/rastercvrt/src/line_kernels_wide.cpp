// The line transforms with 64-byte byte permutes: a line goes through in
// chunks of 63 bytes (21 triples, so every chunk starts on a red byte) or 64
// (one channel); each chunk is loaded once, reordered by one permute (mirror
// and channel swap together), looked up in the composed 256-entry tables and
// stored once. Only these functions use the wide instructions; the caller
// picks them at run time.
#include "line_kernels.h"

#include <immintrin.h>

#define WIDE __attribute__((target("avx512f,avx512bw,avx512vbmi,avx512vl")))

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

// Byte masks of the positions j < 64 of a vector that starts `phase` bytes
// into a triple, with (j + phase) % 3 == channel.
constexpr __mmask64 PhaseMask(int channel, int phase) {
    __mmask64 m = 0;
    for (int j = 0; j < 64; ++j)
        if ((j + phase) % 3 == channel) m |= 1ULL << j;
    return m;
}

// The tables applied to a vector, with the work each kind of table needs and
// no more: a pure reorder (mirror, swap) keeps its bytes, and the complement
// needs no lookup.
template <Tables kTables>
struct TripleChunk {
    Lut l0, l1, l2;
    bool permute;
    __m512i order;

    // m1 and m2 mark the bytes of channels 1 and 2.
    WIDE __m512i Map(__m512i v, __mmask64 m1, __mmask64 m2) const {
        if constexpr (kTables == Tables::Identity) {
            return v;
        } else if constexpr (kTables == Tables::Complement) {
            return _mm512_ternarylogic_epi32(v, v, v, 0x55);
        } else if constexpr (kTables == Tables::Shared) {
            return Lookup(l0, v);
        } else {
            __m512i r = Lookup(l0, v);
            r = _mm512_mask_blend_epi8(m1, r, Lookup(l1, v));
            return _mm512_mask_blend_epi8(m2, r, Lookup(l2, v));
        }
    }

    WIDE __m512i Apply(__m512i v) const {
        if (permute) v = _mm512_maskz_permutexvar_epi8(kFull, order, v);
        constexpr __mmask64 m1 = ChannelMask(1), m2 = ChannelMask(2);
        return Map(v, m1, m2);
    }
};

template <Tables kTables>
WIDE TripleChunk<kTables> MakeTripleChunk(const uint8_t (*t)[256], bool swap, bool mirror) {
    TripleChunk<kTables> c{};
    if constexpr (kTables == Tables::Shared || kTables == Tables::PerChannel) c.l0 = LoadLut(t[0]);
    if constexpr (kTables == Tables::PerChannel) {
        c.l1 = LoadLut(t[1]);
        c.l2 = LoadLut(t[2]);
    }
    c.permute = swap || mirror;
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

// Distinct tables with the bytes staying where they are: whole 64-byte
// vectors, three to a round (192 bytes, 64 triples), each with the channel
// masks of the phase it starts at, so loads and stores need no masks. Works
// in place too, as every vector is stored where it was loaded. Returns the
// triples done. The tables are copied in so that they stay in registers:
// the byte stores could alias the caller's copy.
WIDE size_t PhasedTriples(const TripleChunk<Tables::PerChannel> f, const uint8_t* s, uint8_t* d, size_t triples) {
    constexpr __mmask64 a1 = PhaseMask(1, 0), a2 = PhaseMask(2, 0), b1 = PhaseMask(1, 1), b2 = PhaseMask(2, 1),
                        c1 = PhaseMask(1, 2), c2 = PhaseMask(2, 2);
    const size_t rounds = triples / 64;
    for (size_t r = 0; r < rounds; ++r) {
        const uint8_t* in = s + 192 * r;
        uint8_t* out = d + 192 * r;
        const __m512i v0 = _mm512_loadu_si512(in);
        const __m512i v1 = _mm512_loadu_si512(in + 64);
        const __m512i v2 = _mm512_loadu_si512(in + 128);
        _mm512_storeu_si512(out, f.Map(v0, a1, a2));
        _mm512_storeu_si512(out + 64, f.Map(v1, b1, b2));
        _mm512_storeu_si512(out + 128, f.Map(v2, c1, c2));
    }
    return 64 * rounds;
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

// Byte j + 1 of a vector to byte j.
WIDE __m512i ShiftDownOrder() {
    alignas(64) uint8_t order[64];
    for (int j = 0; j < 64; ++j) order[j] = static_cast<uint8_t>((j + 1) & 63);
    return _mm512_load_si512(order);
}

}  // namespace

bool WideAvailable() {
    static const bool available = __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") &&
                                  __builtin_cpu_supports("avx512vbmi") &&
                                  __builtin_cpu_supports("avx512vl");
    return available;
}

// A mirror by copy whose tables treat every byte alike: each chunk goes down
// from the end of the destination as a whole vector stored one byte below
// its place; that byte belongs to the next chunk down, stored after it. Only
// the lowest chunk, with nothing below it, needs a masked store.
template <Tables kTables>
WIDE void MirrorTriplesDown(TripleChunk<kTables> f, const uint8_t (*t)[256], bool swap, const uint8_t* s,
                            uint8_t* d, size_t triples) {
    alignas(64) uint8_t up[64];
    _mm512_store_si512(up, f.order);
    for (int j = 63; j > 0; --j) up[j] = up[j - 1];
    f.order = _mm512_load_si512(up);
    const size_t chunks = triples / kTriplesPerChunk;
    const size_t whole = triples % kTriplesPerChunk ? chunks : chunks - 1;
    size_t c = 0;
    for (; c < whole; ++c) {
        const __m512i r = f.Apply(_mm512_maskz_loadu_epi8(kMask63, s + kChunk3 * c));
        _mm512_storeu_si512(d + 3 * (triples - kTriplesPerChunk * (c + 1)) - 1, r);
    }
    if (c < chunks) {
        // The lowest chunk lands at d: the byte below is not ours.
        const __m512i r = f.Apply(_mm512_maskz_loadu_epi8(kMask63, s + kChunk3 * c));
        _mm512_mask_storeu_epi8(d, kMask63, _mm512_maskz_permutexvar_epi8(kFull, ShiftDownOrder(), r));
    }
    Triples(t, swap ? 2 : 0, swap ? 0 : 2, true, s, d, triples, kTriplesPerChunk * chunks, triples);
}

// The orders of a 32-byte vector for the mirror below, with and without the
// channels swapped: ten triples reversed, lifted by two bytes.
struct MirrorOrders32 {
    alignas(32) uint8_t order[2][32];
    MirrorOrders32() {
        for (int swap = 0; swap < 2; ++swap) {
            order[swap][0] = 0;
            order[swap][1] = 1;
            for (int j = 0; j < 30; ++j) {
                const int byte = swap ? 2 - j % 3 : j % 3;
                order[swap][j + 2] = static_cast<uint8_t>(3 * (9 - j / 3) + byte);
            }
        }
    }
};
const MirrorOrders32 kMirrorOrders32;

// A mirror by copy where every byte is kept or complemented: ten triples (30
// bytes) at a time in 32-byte vectors, two to a round, each going down from
// the end of the destination and stored two bytes below its place; those
// two bytes belong to the next chunk down, stored after it. Half-width
// vectors here: the processors this runs on split a full-width byte permute
// into more work than two half-width ones. The triples left below the last
// chunk go one at a time, after the vectors.
template <bool kComplement>
WIDE void MirrorTriples32(const uint8_t (*t)[256], bool swap, const uint8_t* s, uint8_t* d, size_t triples) {
    const __m256i order = _mm256_load_si256(reinterpret_cast<const __m256i*>(kMirrorOrders32.order[swap ? 1 : 0]));
    auto apply = [&](__m256i v) WIDE {
        v = _mm256_maskz_permutexvar_epi8(~__mmask32(0), order, v);
        if constexpr (kComplement) v = _mm256_ternarylogic_epi32(v, v, v, 0x55);
        return v;
    };
    // A chunk is read as 32 bytes from its first: the last chunk of the
    // line would read past it, and the lowest one would store below it.
    const size_t chunks = triples >= 11 ? (triples - 11) / 10 + 1 : 0;
    const size_t whole = chunks && 10 * chunks == triples ? chunks - 1 : chunks;
    auto out = [&](size_t c) { return reinterpret_cast<__m256i*>(d + 3 * (triples - 10 * (c + 1)) - 2); };
    auto in = [&](size_t c) { return reinterpret_cast<const __m256i*>(s + 30 * c); };
    size_t c = 0;
    for (; c + 2 <= whole; c += 2) {
        const __m256i v0 = apply(_mm256_loadu_si256(in(c)));
        const __m256i v1 = apply(_mm256_loadu_si256(in(c + 1)));
        _mm256_storeu_si256(out(c), v0);
        _mm256_storeu_si256(out(c + 1), v1);
    }
    if (c < whole) {
        _mm256_storeu_si256(out(c), apply(_mm256_loadu_si256(in(c))));
        ++c;
    }
    Triples(t, swap ? 2 : 0, swap ? 0 : 2, true, s, d, triples, 10 * c, triples);
}

template <Tables kTables>
WIDE void TriplesBy(const uint8_t (*t)[256], bool swap, bool mirror, const uint8_t* s, uint8_t* d, size_t triples) {
    if constexpr (kTables == Tables::Identity || kTables == Tables::Complement) {
        if (mirror) {
            MirrorTriples32<kTables == Tables::Complement>(t, swap, s, d, triples);
            return;
        }
    }
    const auto f = MakeTripleChunk<kTables>(t, swap, mirror);
    if constexpr (kTables != Tables::PerChannel) {
        if (mirror) {
            MirrorTriplesDown(f, t, swap, s, d, triples);
            return;
        }
    } else {
        if (!f.permute) {
            const size_t done = PhasedTriples(f, s, d, triples);
            s += 3 * done;
            d += 3 * done;
            triples -= done;
        }
    }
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
template <Tables kTables>
WIDE void TriplesInPlaceBy(const uint8_t (*t)[256], bool swap, bool mirror, uint8_t* line, size_t triples) {
    if (!mirror) {
        const auto f = MakeTripleChunk<kTables>(t, swap, false);
        if constexpr (kTables == Tables::PerChannel) {
            if (!f.permute) {
                const size_t done = PhasedTriples(f, line, line, triples);
                line += 3 * done;
                triples -= done;
            }
        }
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
    const auto f = MakeTripleChunk<kTables>(t, swap, true);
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

// One instance of each loop per kind of table, so the per-vector work has no
// branch on it.
void WideTriples(const uint8_t (*t)[256], Tables tables, bool swap, bool mirror, const uint8_t* s, uint8_t* d,
                 size_t triples) {
    switch (tables) {
    case Tables::Identity: return TriplesBy<Tables::Identity>(t, swap, mirror, s, d, triples);
    case Tables::Complement: return TriplesBy<Tables::Complement>(t, swap, mirror, s, d, triples);
    case Tables::Shared: return TriplesBy<Tables::Shared>(t, swap, mirror, s, d, triples);
    case Tables::PerChannel: return TriplesBy<Tables::PerChannel>(t, swap, mirror, s, d, triples);
    }
}

void WideTriplesInPlace(const uint8_t (*t)[256], Tables tables, bool swap, bool mirror, uint8_t* line,
                        size_t triples) {
    switch (tables) {
    case Tables::Identity: return TriplesInPlaceBy<Tables::Identity>(t, swap, mirror, line, triples);
    case Tables::Complement: return TriplesInPlaceBy<Tables::Complement>(t, swap, mirror, line, triples);
    case Tables::Shared: return TriplesInPlaceBy<Tables::Shared>(t, swap, mirror, line, triples);
    case Tables::PerChannel: return TriplesInPlaceBy<Tables::PerChannel>(t, swap, mirror, line, triples);
    }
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

WIDE void WideComplement(const uint8_t* s, uint8_t* d, size_t n) {
    const __m512i ones = _mm512_set1_epi8(-1);
    size_t i = 0;
    for (; i + 64 <= n; i += 64)
        _mm512_storeu_si512(d + i, _mm512_xor_si512(_mm512_loadu_si512(s + i), ones));
    if (i < n) {
        const __mmask64 rest = (1ULL << (n - i)) - 1;
        _mm512_mask_storeu_epi8(d + i, rest, _mm512_xor_si512(_mm512_maskz_loadu_epi8(rest, s + i), ones));
    }
}

}  // namespace rastercvrt::kernels
