// The scripted precursor, the scripted owner and the consumer's pull.
#include "scripted_precursor.h"

#include <shared/win32utils.h>

#include <cstring>

using platform::ComPtr;

// Serves one scripted read: it takes the read from the queue or from nextRead, fills the pool
// block by block, then sets the pool's boundary, backgrounds and metadata. Returns the read's own
// answer, so a script can report a failure with a filled pool.
HRESULT STDMETHODCALLTYPE ScriptedSource::Produce(IUnknown* plData) {
    ++produceCalls;
    // Runs before a read is chosen, so the hook can still alter the queue this call takes from.
    // Its first call gets 1.
    if (onProduce) onProduce(produceCalls);
    ComPtr<IKirnRasterBlocks> pool;
    ComPtr<IKirnRasterDescriptor> desc;
    if (!plData ||
        FAILED(plData->QueryInterface(IID_IKirnRasterBlocks, reinterpret_cast<void**>(pool.ReleaseAndGetAddressOf()))) ||
        FAILED(pool.As(&desc)))
        return E_INVALIDARG;
    // The extra reference is taken before the pool is filled, so pools that end in an error or
    // S_FALSE are kept too.
    if (keptPools) keptPools->push_back(pool);
    ScriptRead read;
    if (!reads.empty()) {
        read = std::move(reads.front());
        reads.pop_front();
    } else if (!nextRead || !nextRead(read)) {
        return E_FAIL;  // the source has nothing more: a device gone
    }
    // As the HAL: a pool without blocks is answered S_FALSE and left alone.
    if (pool->MoveFirst() != S_OK) {
        ++poolsWithoutBlocks;
        return S_FALSE;
    }
    for (size_t i = 0; i < read.blocks.size(); ++i) {
        const ScriptBlock& b = read.blocks[i];
        // MoveFirst already stands on the first block, so only later ones advance. Running out of
        // blocks sets a flag the test can check, since E_FAIL alone also means the source has
        // nothing more.
        if (i > 0 && pool->MoveNext() != S_OK) {
            scriptTooLong = true;
            return E_FAIL;
        }
        // Explicit bytes win over a size. A block with neither, such as the one that ends a
        // session, is never mapped and reports 0 bytes filled.
        const LONGLONG size = b.bytes.empty() ? b.size : static_cast<LONGLONG>(b.bytes.size());
        if (b.bytes.empty() && size > 0 && fill) {
            BYTE* p = nullptr;
            pool->MapBlock(0, size, &p);
            // p starts as null and is tested instead of the result code, so a failed mapping ends
            // here before anything is written.
            if (!p) return E_OUTOFMEMORY;
            fill(p, static_cast<size_t>(size), b);
            pool->UnmapBlock(p);
        } else if (!b.bytes.empty()) {
            BYTE* p = nullptr;
            pool->MapBlock(0, static_cast<LONGLONG>(b.bytes.size()), &p);
            if (!p) return E_OUTOFMEMORY;
            std::memcpy(p, b.bytes.data(), b.bytes.size());
            pool->UnmapBlock(p);
        }
        // pool and desc are two interfaces of the same object, so these values are set while the
        // cursor stands on the block they describe, before the next MoveNext.
        pool->put_BytesFilled(size);
        desc->put_Compression(b.compression);
        desc->put_Pixels(KIRN_PIXELS_RGB);
        desc->put_BitsPerPixel(24);
        desc->put_BytesPerLine(b.bytesPerLine);
        desc->put_Page(b.page);
        desc->put_Image(b.image);
        desc->put_Side(b.side);
        desc->put_LineOffset(b.lineOffset);
        desc->put_NumberOfLines(b.lines);
        // Three bytes per RGB pixel: 48 bytes give 16 pixels, and 8 bytes give 2 because the
        // division drops the rest.
        desc->put_Width(b.bytesPerLine / 3);
        desc->put_Length(b.length);
        desc->put_XResolution(b.xResolution);
        desc->put_YResolution(b.xResolution);
        desc->put_SessionBoundary(b.boundary);
        desc->put_LinesPerSide(b.linesPerSide);
        desc->put_SideOrder(b.sideOrder);
    }
    // This is the boundary of the pool as a whole; the one set through desc in the loop belongs to
    // a single block.
    pool->put_SessionBoundary(read.boundary);
    if (!read.frontBackground.empty())
        pool->SetFrontBackgroundData(read.frontBackground.data(), static_cast<LONG>(read.frontBackground.size()));
    if (!read.backBackground.empty())
        pool->SetBackBackgroundData(read.backBackground.data(), static_cast<LONG>(read.backBackground.size()));
    CBstrWrapper text(read.metadata.c_str());
    desc->put_MetaData(text.Get());
    return read.answer;
}

// Returns null when the class cannot be created; PullBand checks for that.
ComPtr<IKirnRasterBand> NewBand() {
    ComPtr<IKirnRasterBand> band;
    CoCreateInstance(CLSID_KirnRasterBand, nullptr, CLSCTX_ALL, IID_IKirnRasterBand,
                     reinterpret_cast<void**>(band.ReleaseAndGetAddressOf()));
    return band;
}

// Asks the module for one band and copies everything out of it, so the result stays valid after
// the band is released. If no band can be made, hr keeps its initial E_FAIL and the module is
// never called.
ReceivedBand PullBand(IKirnModule* module, LONGLONG bytesToRead) {
    ReceivedBand r;
    ComPtr<IKirnRasterBand> band = NewBand();
    ComPtr<IKirnRasterDescriptor> desc;
    if (!band || FAILED(band.As(&desc))) return r;
    band->put_BytesToRead(bytesToRead);
    r.hr = module->Produce(band.Get());
    desc->get_Side(&r.side);
    desc->get_Page(&r.page);
    desc->get_SessionBoundary(&r.boundary);
    desc->get_LineOffset(&r.lineOffset);
    desc->get_NumberOfLines(&r.lines);
    desc->get_Length(&r.length);
    desc->get_Width(&r.width);
    BSTR meta = nullptr;
    desc->get_MetaData(&meta);
    r.metadata = meta ? meta : L"";
    // The string is owned by the caller; SysFreeString accepts null, so a band without metadata
    // needs no branch.
    SysFreeString(meta);
    LONGLONG written = 0, offset = 0;
    band->get_BytesWritten(&written);
    band->get_Offset(&offset);
    ComPtr<IKirnVBuffer> buffer;
    band->get_VBuffer(&buffer);
    if (written > 0 && buffer) {
        BYTE* p = nullptr;
        // The band is a window into a buffer, so the mapping starts at the band's offset rather
        // than at 0.
        buffer->Map(offset, written, &p);
        if (p) {
            r.data.assign(p, p + written);
            buffer->Unmap(p);
        }
    }
    BYTE* bg = nullptr;
    LONG bgSize = 0;
    band->get_BackgroundData(&bg);
    band->get_BackgroundSize(&bgSize);
    if (bg && bgSize > 0) r.background.assign(bg, bg + bgSize);
    return r;
}

std::wstring ConfigText(const wchar_t* boundary, LONG vbufSize, LONG blockSize) {
    std::wstring text;
    FormatWString(text, L"<Configure><VBufSize>%d</VBufSize><BlockSize>%d</BlockSize><Boundary>%s</Boundary></Configure>",
                  vbufSize, blockSize, boundary);
    return text;
}

std::vector<BYTE> LineBytes(LONG page, LONG side, LONG line, LONG bytesPerLine) {
    std::vector<BYTE> bytes(bytesPerLine);
    uint32_t x = static_cast<uint32_t>(page * 7919 + side * 104729 + line * 31);
    for (LONG i = 0; i < bytesPerLine; ++i) {
        // A linear congruential step modulo 2^32. The top byte is used because the low bits of
        // such a generator repeat quickly. The same arguments give the same bytes, so a test can
        // recompute the line it expects.
        x = x * 1664525u + 1013904223u;
        bytes[i] = static_cast<BYTE>(x >> 24);
    }
    const LONG head[3] = {page, side, line};
    // Overwrites the first 12 bytes with page, side and line so that a misplaced line can be
    // identified; a shorter line gets only as much as fits.
    std::memcpy(bytes.data(), head, std::min<size_t>(sizeof head, bytes.size()));
    return bytes;
}

// Yields one Result element, which callers wrap in an Operation. The length fills both Length and
// EstimateLength, extra lands just before the closing tag, and a side that is neither front nor
// back becomes Both.
std::wstring ResultXml(const ScriptBlock& b, LONG length, LONG width, const std::wstring& extra) {
    const wchar_t* side = b.side == KIRN_SIDE_FRONT ? L"Front" : b.side == KIRN_SIDE_BACK ? L"Back" : L"Both";
    std::wstring text;
    FormatWString(text,
                  L"<Result><Address><Page>%d</Page><Image>%d</Image><LineOffset>%d</LineOffset><Side>%s</Side>"
                  L"<NumberOfLines>%d</NumberOfLines><ImageSourceFrontSide>FrontCam</ImageSourceFrontSide>"
                  L"<ImageSourceBackSide>BackCam</ImageSourceBackSide></Address>"
                  L"<Format><BytesPerLine>%d</BytesPerLine></Format>"
                  L"<ImageDimensions><Length>%d</Length><Width>%d</Width></ImageDimensions>"
                  L"<ImageSize>0</ImageSize><EstimateLength>%d</EstimateLength>%s</Result>",
                  b.page, b.image, b.lineOffset, side, b.lines, b.bytesPerLine, length, width, length, extra.c_str());
    return text;
}

std::deque<ScriptRead> MakeBatch(const BatchShape& s) {
    // Each page's blocks in the order the device delivers them.
    std::vector<std::vector<ScriptBlock>> pages;
    const LONG width = s.bytesPerLine / 3;
    for (int sheet = 0; sheet < s.sheets; ++sheet) {
        const LONG page = sheet + 1;
        std::vector<ScriptBlock> sides[2];
        for (LONG side = 0; side < (s.duplex ? 2 : 1); ++side) {
            // With 20 lines and 6 per block this gives blocks of 6, 6, 6 and 2 lines.
            // linesPerBlock must be positive or the loop does not advance, and lines must be
            // positive because the code below takes the last block of each side.
            for (LONG first = 0; first < s.lines; first += s.linesPerBlock) {
                ScriptBlock b;
                b.side = side;
                b.page = page;
                b.lineOffset = first;
                b.lines = std::min(s.linesPerBlock, s.lines - first);
                b.length = s.lines;
                b.bytesPerLine = s.bytesPerLine;
                for (LONG l = 0; l < b.lines; ++l) {
                    auto line = LineBytes(page, side, first + l, s.bytesPerLine);
                    b.bytes.insert(b.bytes.end(), line.begin(), line.end());
                }
                b.boundary = 1;
                sides[side].push_back(std::move(b));
            }
        }
        const bool lastSheet = sheet + 1 == s.sheets;
        const LONG pageEnd = lastSheet ? kBoundaryJob : kBoundaryPage;
        if (!s.duplex) {
            sides[0].back().boundary = pageEnd;
        } else if (s.frontEndsPage) {
            sides[0].back().boundary = pageEnd;
            sides[1].back().boundary = kBoundaryImage;
        } else {
            sides[0].back().boundary = kBoundaryImage;
            sides[1].back().boundary = pageEnd;
        }
        std::vector<ScriptBlock> order;
        if (s.interleave) {
            // Copies blocks in the order front 0, back 0, front 1, back 1 and so on; a side that
            // runs out is skipped.
            for (size_t i = 0; i < std::max(sides[0].size(), sides[1].size()); ++i)
                for (int side = 0; side < 2; ++side)
                    if (i < sides[side].size()) order.push_back(sides[side][i]);
        } else {
            for (int side = 0; side < 2; ++side) order.insert(order.end(), sides[side].begin(), sides[side].end());
        }
        // With the page boundary on the front side, the page's last block
        // read is the front's.
        if (s.duplex && s.frontEndsPage) {
            // The front's last block was given the page or job boundary above, so the search finds
            // it. Front 3, back 3 at the end become back 3, front 3.
            auto it = std::find_if(order.begin(), order.end(), [](const ScriptBlock& b) {
                return b.side == KIRN_SIDE_FRONT && b.boundary >= kBoundaryPage;
            });
            // Copied before the erase, which invalidates the iterator.
            ScriptBlock last = *it;
            order.erase(it);
            order.push_back(last);
        }
        pages.push_back(std::move(order));
    }
    // The source reads up to the page per call, as many blocks as a pool has.
    std::deque<ScriptRead> reads;
    for (const auto& page : pages) {
        // A read never crosses a page. The default 8 blocks per page in pools of 4 make 2 reads
        // per page, so 3 sheets give 6 reads plus the session end. blocksPerPool must be positive.
        for (size_t first = 0; first < page.size(); first += s.blocksPerPool) {
            ScriptRead r;
            r.blocks.assign(page.begin() + first, page.begin() + std::min(page.size(), first + s.blocksPerPool));
            // The pool ends where its last block ends, so the first read of an interleaved page
            // carries a plain band boundary and the second the page's.
            r.boundary = r.blocks.back().boundary;
            r.metadata = L"<Operation>";
            for (const auto& b : r.blocks) r.metadata += ResultXml(b, s.lines, width);
            r.metadata += L"</Operation>";
            reads.push_back(std::move(r));
        }
    }
    if (s.sessionEnd) {
        // The end of the session, read without data: its boundary lands on
        // the last block of the back (or only) side.
        ScriptRead r;
        ScriptBlock b;
        // Uses the side that closed the last page, so the session boundary follows on from that
        // side's final block.
        b.side = s.duplex && !s.frontEndsPage ? KIRN_SIDE_BACK : KIRN_SIDE_FRONT;
        b.boundary = kBoundarySession;
        r.blocks.push_back(b);
        r.boundary = kBoundarySession;
        r.metadata = L"<Operation/>";
        reads.push_back(std::move(r));
    }
    return reads;
}
