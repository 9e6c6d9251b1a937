// Line-art conversion and scaling for extended reads: bilinear scaling in
// 32.32 fixed point, then threshold, ordered-dither halftone or error
// diffusion to one bit per pixel.
#include "mkapi_driver.h"

#include <cstring>

namespace {
// HalftoneLine sets a bit where the gray value is below the entry, so a larger entry darkens its
// position sooner. Entries stay between 16 and 245, so gray 0 sets its bit and gray 255 leaves it
// clear in every pattern.
const BYTE kDither[6][8][8] = {
    {{45, 155, 234, 237, 81, 165, 233, 236}, {194, 217, 240, 244, 200, 220, 240, 243},
     {229, 235, 111, 175, 231, 235, 135, 185}, {238, 241, 206, 223, 238, 242, 211, 227},
     {98, 170, 233, 236, 63, 160, 234, 237}, {203, 221, 239, 243, 197, 218, 240, 245},
     {232, 235, 147, 189, 230, 235, 122, 180}, {238, 242, 214, 228, 238, 241, 208, 225}},
    {{127, 46, 154, 26, 134, 53, 161, 19}, {73, 208, 100, 188, 80, 215, 120, 181},
     {167, 32, 140, 66, 174, 39, 147, 59}, {113, 194, 86, 228, 120, 201, 93, 221},
     {134, 53, 161, 19, 127, 46, 154, 26}, {80, 215, 120, 181, 73, 208, 100, 188},
     {174, 39, 147, 59, 167, 32, 140, 66}, {120, 201, 93, 221, 113, 194, 86, 228}},
    {{124, 137, 97, 110, 124, 137, 97, 110}, {29, 151, 83, 16, 29, 151, 83, 16},
     {43, 164, 70, 56, 43, 164, 70, 56}, {191, 178, 218, 205, 191, 178, 218, 205},
     {124, 137, 97, 110, 124, 137, 97, 110}, {29, 151, 83, 16, 29, 151, 83, 16},
     {43, 164, 70, 56, 43, 164, 70, 56}, {191, 178, 218, 205, 191, 178, 218, 205}},
    {{124, 97, 56, 137, 124, 97, 56, 137}, {83, 43, 178, 110, 83, 43, 178, 110},
     {29, 164, 205, 70, 29, 164, 205, 70}, {151, 191, 218, 16, 151, 191, 218, 16},
     {124, 97, 56, 137, 124, 97, 56, 137}, {83, 43, 178, 110, 83, 43, 178, 110},
     {29, 164, 205, 70, 29, 164, 205, 70}, {151, 191, 218, 16, 151, 191, 218, 16}},
    {{191, 70, 124, 178, 191, 70, 124, 178}, {205, 151, 97, 218, 205, 151, 97, 218},
     {83, 29, 43, 164, 83, 29, 43, 164}, {137, 16, 56, 110, 137, 16, 56, 110},
     {191, 70, 124, 178, 191, 70, 124, 178}, {205, 151, 97, 218, 205, 151, 97, 218},
     {83, 29, 43, 164, 83, 29, 43, 164}, {137, 16, 56, 110, 137, 16, 56, 110}},
    {{127, 201, 174, 147, 120, 46, 73, 100}, {103, 83, 56, 110, 137, 157, 184, 130},
     {53, 19, 26, 90, 194, 228, 221, 151}, {76, 39, 32, 63, 164, 208, 215, 178},
     {117, 46, 70, 97, 124, 201, 171, 144}, {140, 161, 188, 134, 107, 86, 59, 113},
     {194, 228, 221, 154, 53, 19, 26, 93}, {167, 208, 215, 181, 80, 39, 32, 66}},
};
}  // namespace

// Pattern numbers above 5 fall back to 5. The line is the page's output line, not the line within
// one read, so the 8-line pattern runs on unbroken across reads.
const BYTE* DitherRow(DWORD dwPattern, DWORD dwLine) { return kDither[dwPattern <= 5 ? dwPattern : 5][dwLine % 8]; }

BOOL CheckResolution(DWORD dwX, DWORD dwY) {
    return (dwX == 600 || dwX == 300) && (dwY == 600 || dwY == 300 || dwY == 200);
}

// Takes the smallest entry that is not below the value, or the largest entry when none reaches it:
// from 200, 300 and 600, a value of 250 gives 300 and 700 gives 600. The list needs no order; an
// empty one gives 0.
DWORD PickResolution(DWORD dwValue, const DWORD* pList, DWORD dwCount) {
    DWORD best = 0, largest = 0;
    for (DWORD i = 0; i < dwCount; ++i) {
        if (pList[i] > largest) largest = pList[i];
        if (pList[i] >= dwValue && (best == 0 || pList[i] < best)) best = pList[i];
    }
    return best ? best : largest;
}

// A dark pixel becomes a 1 bit, the leftmost pixel in the byte's top bit; 128 itself counts as
// light. Pixels past the last whole byte are dropped: 20 pixels give 2 bytes.
void ThresholdLine(const BYTE* pbyLine, BYTE* pbyOut, DWORD dwPixels) {
    for (DWORD b = 0; b < dwPixels / 8; ++b) {
        BYTE v = 0;
        for (DWORD k = 0; k < 8; ++k)
            if (pbyLine[8 * b + k] < 128) v |= BYTE(0x80 >> k);
        pbyOut[b] = v;
    }
}

void HalftoneLine(const BYTE* pbyLine, BYTE* pbyOut, DWORD dwPixels, const BYTE* pbyDitherRow) {
    memset(pbyOut, 0, dwPixels / 8);
    for (DWORD k = 0; k < dwPixels / 8 * 8; ++k)
        if (pbyLine[k] < pbyDitherRow[k % 8]) pbyOut[k / 8] |= BYTE(0x80 >> (k % 8));
}

// Floyd-Steinberg diffusion. pCurrent holds the errors passed down from the line above and gathers
// those moving right along this line; pNext collects the shares for the line below, so it must
// hold nothing stale on entry.
void ErrorDiffusionLine(const BYTE* pbyLine, BYTE* pbyOut, DWORD dwPixels, int16_t* pCurrent, int16_t* pNext) {
    memset(pbyOut, 0, dwPixels / 8);
    for (DWORD k = 0; k < dwPixels; ++k) {
        const int value = int(pbyLine[k]) + pCurrent[k];
        int error;
        if (value >= 128) {
            // Gray 100 with a carried 40 makes 140, which prints white with error -115; the right
            // neighbour then receives -115 * 7 / 16 = -50.
            error = value - 255;
        } else {
            error = value;
            // Pixels past the last whole byte have no output bit but still spread their error.
            if (k / 8 < dwPixels / 8) pbyOut[k / 8] |= BYTE(0x80 >> (k % 8));
        }
        if (k + 1 < dwPixels) {
            pCurrent[k + 1] = int16_t(pCurrent[k + 1] + error * 7 / 16);
            pNext[k + 1] = int16_t(pNext[k + 1] + error * 1 / 16);
        }
        if (k > 0) pNext[k - 1] = int16_t(pNext[k - 1] + error * 3 / 16);
        pNext[k] = int16_t(pNext[k] + error * 5 / 16);
    }
}

// Writes whole output lines until the request is filled, the buffered engine data runs out or the
// page's last output line is done. It keeps no position of its own: the caller must advance
// dwDelivered between calls. Running out of data still returns TRUE, with pbNeedReload set and
// pdwProduced counting the bytes written so far.
BOOL ScaleGrayToLineartCopy(const SCALE_REQUEST* r, DWORD* pdwProduced, BOOL* pbNeedReload) {
    *pdwProduced = 0;
    *pbNeedReload = FALSE;
    if (r->dwInputKind != 1 && r->dwInputKind != 2) return FALSE;
    if (r->dwOutputKind > 2) return FALSE;
    // The steps below divide by the output counts less one, so each count must be at least 2.
    if (r->dwOutPixels < 2 || r->dwOutLines < 2 || r->dwHWPixels == 0 || r->dwHWLines == 0) return FALSE;
    const BOOL scaling = r->dwXRes != r->dwHWXRes || r->dwYRes != r->dwHWYRes;
    const uint64_t m = (uint64_t(r->dwHWLines - 1) << 32) / (r->dwOutLines - 1);
    const uint64_t v = (uint64_t(r->dwHWPixels - 1) << 32) / (r->dwOutPixels - 1);
    const DWORD b = r->dwInputKind == 1 ? 8 : 24;
    const DWORD d = r->dwOutputKind == 0 ? 1 : (r->dwOutputKind == 1 ? 8 : 24);
    const DWORD P = d * r->dwOutPixels / 8, E = b * r->dwHWPixels / 8;
    if (P == 0 || E == 0) return FALSE;
    DWORD i = r->dwStartLine + r->dwDelivered / P;
    uint64_t t = m * i;
    const int64_t available = r->dwAvailable;
    const DWORD lastPixel = r->dwHWPixels - 1;
    for (;;) {
        const BYTE* src;
        const BYTE* next = nullptr;
        DWORD u = 0;
        if (scaling) {
            const int64_t srcLine = int64_t(t >> 32) - int64_t(r->dwFirstLine);
            const int64_t off = srcLine * E;
            // The page's last engine line (the window's last, or the last of
            // a page that ended early) has no line after it to blend with:
            // it is taken alone rather than waited for in vain, which would
            // lose the page's last output line.
            const bool lastLine = (t >> 32) + 1 >= r->dwHWLines || (r->bDataEnd && off + E >= available);
            // Only line starts are compared with the available bytes, so dwAvailable must cover
            // whole engine lines.
            if (lastLine ? off >= available : off + E >= available) {
                *pbNeedReload = TRUE;
                break;
            }
            src = r->pbyBuffer + off;  // line -1 is the look-behind line
            // With both pointers on the same line the vertical blend returns that line unchanged,
            // whatever the weight.
            next = lastLine ? src : src + E;
            u = DWORD(t >> 24) & 0xFF;
        } else {
            const int64_t off = (int64_t(i) - int64_t(r->dwFirstLine)) * E;
            if (off >= available) {
                *pbNeedReload = TRUE;
                break;
            }
            src = r->pbyBuffer + off;
        }
        const uint64_t destOff = uint64_t(i - r->dwStartLine) * P;
        // A line that starts inside the request is written in full, so the output buffer needs
        // room for whole lines.
        if (destOff >= r->dwRequested) break;
        BYTE* dest = r->pbyOutput + destOff;
        // With equal depths the scaler writes straight to the output; otherwise pbyLineBuffer must
        // hold one scaled line at the input depth.
        BYTE* scaled = b == d ? dest : r->pbyLineBuffer;
        if (scaling) {
            for (DWORD j = 0; j < r->dwOutPixels; ++j) {
                const uint64_t w = uint64_t(j) * v;
                const DWORD h = DWORD(w >> 32), a = DWORD(w >> 24) & 0xFF;
                // The last pixel's right neighbour has weight 0; keep its
                // index inside the line.
                const DWORD h1 = h < lastPixel ? h + 1 : lastPixel;
                if (b == 8) {
                    // Blends vertically at both neighbouring columns, then horizontally between
                    // them. Values 100 above and 200 below with u at 128 give 150.
                    const WORD right = WORD((u * next[h1] + (256 - u) * src[h1]) / 256);
                    const WORD left = WORD((u * next[h] + (256 - u) * src[h]) / 256);
                    scaled[j] = BYTE((right * a + left * (256 - a)) >> 8);
                } else {
                    for (DWORD c = 0; c < 3; ++c) {
                        const DWORD left = ((u * next[3 * h + c] + (256 - u) * src[3 * h + c]) >> 8) & 0xFF;
                        const DWORD right = ((u * next[3 * h1 + c] + (256 - u) * src[3 * h1 + c]) >> 8) & 0xFF;
                        scaled[3 * j + c] = BYTE((left * (256 - a) + a * right) >> 8);
                    }
                }
            }
        } else if (b == d) {
            memcpy(dest, src, P);
        } else {
            scaled = const_cast<BYTE*>(src);
        }
        if (b != d) {
            if (b == 24) {  // colour to one bit goes through luminance-free green
                // After scaling, source and destination are the same buffer; this works because
                // the read index 3j+1 stays ahead of the write index j.
                for (DWORD j = 0; j < r->dwOutPixels; ++j) r->pbyLineBuffer[j] = scaled[3 * j + 1];
                scaled = r->pbyLineBuffer;
            }
            switch (r->dwBitMethod) {
            case 0: ThresholdLine(scaled, dest, r->dwOutPixels); break;
            case 1: HalftoneLine(scaled, dest, r->dwOutPixels, DitherRow(r->dwHalftonePattern, i)); break;
            default: {
                // The error rows are cleared only at the page's first output line. Later calls
                // continue from them, so the caller must keep them between reads.
                if (i == 0) {
                    memset(r->pErrorRow[0], 0, sizeof(int16_t) * r->dwOutPixels);
                    memset(r->pErrorRow[1], 0, sizeof(int16_t) * r->dwOutPixels);
                }
                int16_t* cur = r->pErrorRow[i % 2];
                ErrorDiffusionLine(scaled, dest, r->dwOutPixels, cur, r->pErrorRow[(i + 1) % 2]);
                // The used row becomes the next line's pNext when the parity flips, so it has to
                // be emptied here or old errors would be counted twice.
                memset(cur, 0, sizeof(int16_t) * r->dwOutPixels);
            }
            }
        }
        *pdwProduced += P;
        t += m;
        ++i;
        if (i >= r->dwOutLines) break;
    }
    return TRUE;
}
