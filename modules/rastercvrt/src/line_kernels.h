// The innermost per-sample steps of the line transforms, shared by the
// portable loops and the wide-vector ones (which use them for line ends).
#pragma once
#include <cstddef>
#include <cstdint>

#include <rastercvrt/line_transform.h>

#pragma GCC visibility push(hidden)

namespace rastercvrt::kernels {

// One triple: destination byte p takes table p of source byte sourceOf(p),
// which is a, 1 or b (a and b exchange when channels are swapped).
static inline void Triple(const uint8_t (*t)[256], int a, int b, const uint8_t* s, uint8_t* d) {
    const uint8_t x = t[0][s[a]], y = t[1][s[1]], z = t[2][s[b]];
    d[0] = x;
    d[1] = y;
    d[2] = z;
}

// Triples k in [from, to) of the source, each written at its own place or,
// mirrored, at count - 1 - k. Source and destination must not overlap.
static inline void Triples(const uint8_t (*t)[256], int a, int b, bool mirror, const uint8_t* s, uint8_t* d,
                    size_t count, size_t from, size_t to) {
    for (size_t k = from; k < to; ++k) Triple(t, a, b, s + 3 * k, d + 3 * (mirror ? count - 1 - k : k));
}

// Mirrors triples i and j of one line where they lie (i < j), or maps
// triple i alone when i == j.
static inline void SwapTriples(const uint8_t (*t)[256], int a, int b, uint8_t* line, size_t i, size_t j) {
    uint8_t* p = line + 3 * i;
    uint8_t* q = line + 3 * j;
    if (i == j) {
        Triple(t, a, b, p, p);
        return;
    }
    uint8_t front[3], back[3];
    Triple(t, a, b, p, front);
    Triple(t, a, b, q, back);
    for (int c = 0; c < 3; ++c) {
        p[c] = back[c];
        q[c] = front[c];
    }
}

// Single-channel bytes k in [from, to), mirrored to n - 1 - k when asked.
static inline void Singles(const uint8_t* t, bool mirror, const uint8_t* s, uint8_t* d, size_t n, size_t from, size_t to) {
    if (mirror) {
        for (size_t k = from; k < to; ++k) d[n - 1 - k] = t[s[k]];
    } else {
        for (size_t k = from; k < to; ++k) d[k] = t[s[k]];
    }
}

// Mirrors the bytes from i up to j (inclusive) where they lie.
static inline void SwapSingles(const uint8_t* t, uint8_t* line, size_t i, size_t j) {
    for (; i < j; ++i, --j) {
        const uint8_t x = t[line[i]];
        line[i] = t[line[j]];
        line[j] = x;
    }
    if (i == j) line[i] = t[line[i]];
}

using Tables = LineTables;

// Wide-vector versions of the loops above, for processors that offer
// 64-byte byte permutes; each handles a whole line, ends included.
bool WideAvailable();
void WideTriples(const uint8_t (*t)[256], Tables tables, bool swap, bool mirror, const uint8_t* s, uint8_t* d,
                 size_t triples);
void WideTriplesInPlace(const uint8_t (*t)[256], Tables tables, bool swap, bool mirror, uint8_t* line,
                        size_t triples);
void WideSingles(const uint8_t* t, bool mirror, const uint8_t* s, uint8_t* d, size_t n);
void WideSinglesInPlace(const uint8_t* t, bool mirror, uint8_t* line, size_t n);
// Every byte complemented; s and d may be the same.
void WideComplement(const uint8_t* s, uint8_t* d, size_t n);

}  // namespace rastercvrt::kernels

#pragma GCC visibility pop
