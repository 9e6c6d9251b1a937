// The frame-height patch: a device that starts its JPEG stream before it
// knows the image's length writes a provisional line count into the frame
// header; once the collection has the real length, it goes in in place.
#include "CKirnRasterCllct.h"
#include "com_error.h"

#include <cstring>

bool PatchFrameHeight(BYTE* data, size_t size, LONG lines) {
    // Baseline start of frame, header length 17 (three components) or 11
    // (one component), 8-bit precision; the line count follows.
    static const BYTE kThree[] = {0xFF, 0xC0, 0x00, 0x11, 0x08};
    static const BYTE kOne[] = {0xFF, 0xC0, 0x00, 0x0B, 0x08};
    if (!data || size < 7) return false;
    const BYTE* end = data + size - 6;  // a header must leave room for its line count
    for (BYTE* p = data; p < end;) {
        p = static_cast<BYTE*>(std::memchr(p, 0xFF, static_cast<size_t>(end - p)));
        if (!p) return false;
        if (std::memcmp(p, kThree, sizeof kThree) == 0 || std::memcmp(p, kOne, sizeof kOne) == 0) {
            p[5] = static_cast<BYTE>((lines >> 8) & 0xFF);
            p[6] = static_cast<BYTE>(lines & 0xFF);
            return true;
        }
        ++p;
    }
    return false;
}

// Walks the collected pools oldest first. Each side's first frame header in
// each of its images gets that image's length from the page's record: a
// block of a side that ends an image (boundary image or higher) moves that
// side on to the next record. Blocks that are not JPEG are never searched,
// so raw raster bytes that happen to look like a header stay as they are.
HRESULT CKirnRasterCllct::PatchJpegHeights(bool frontSeen, bool backSeen) {
    return AnswerOf([&]() -> HRESULT {
        if (m_pools.empty()) return S_OK;
        HRESULT status = S_OK;
        bool pending[2] = {frontSeen, backSeen};
        size_t record[2] = {0, 0};
        const std::deque<platform::ComPtr<IKirnRasterBlocks>> pools = m_pools;
        bool first = true;
        for (const auto& pool : pools) {
            HRESULT hr = pool->MoveFirst();
            if (first) status = hr;
            first = false;
            if (hr != S_OK) continue;
            platform::ComPtr<IKirnRasterDescriptor> desc;
            Check(pool.As(&desc));
            do {
                LONG side = 0, compression = 0, boundary = 0;
                Check(desc->get_Side(&side));
                Check(desc->get_Compression(&compression));
                Check(desc->get_SessionBoundary(&boundary));
                const int s = side == KIRN_SIDE_FRONT ? 0 : 1;
                if (pending[s] && compression == KIRN_COMPRESSION_JPG && record[s] < m_records.size()) {
                    const ImageRecord& r = m_records[record[s]];
                    const LONG lines = s == 0 ? r.LengthFront : r.LengthBack;
                    LONGLONG filled = 0;
                    Check(pool->get_BytesFilled(&filled));
                    if (lines > 0 && filled > 0) {
                        BYTE* data = nullptr;
                        pool->MapBlock(0, filled, &data);
                        if (!data) return E_OUTOFMEMORY;
                        if (PatchFrameHeight(data, static_cast<size_t>(filled), lines)) pending[s] = false;
                        pool->UnmapBlock(data);
                    }
                }
                if (boundary >= kBoundaryImage) {
                    pending[s] = s == 0 ? frontSeen : backSeen;
                    ++record[s];
                }
                hr = pool->MoveNext();
                Check(hr);
            } while (hr == S_OK);
            pool->MoveFirst();
        }
        return status;
    });
}
