// Band hand-out: the band becomes a window onto the current block of the
// collected pools (no raster bytes move), gets the block's description
// corrected for its side and its own metadata document.
#include "CKirnRasterCllct.h"
#include "com_error.h"
#include "xml_walk.h"

#include <platform/utf.h>
#include <shared/win32utils.h>

#include <algorithm>
#include <optional>
#include <tuple>

namespace {

const wchar_t* SideWord(LONG side) {
    return side == KIRN_SIDE_FRONT ? L"Front" : side == KIRN_SIDE_BACK ? L"Back" : L"Both";
}

// The address a collected <Result> is found by ("page|image|lineOffset|side")
// and the page's ("page|image"), in decimal as the read's texts give them.
std::wstring ResultKey(LONG page, LONG image, LONG lineOffset, LONG side) {
    return std::to_wstring(page) + L'|' + std::to_wstring(image) + L'|' + std::to_wstring(lineOffset) + L'|' +
           SideWord(side);
}
std::wstring PageKey(LONG page, LONG image) { return std::to_wstring(page) + L'|' + std::to_wstring(image); }

}  // namespace

HRESULT CKirnRasterCllct::FetchNextBand(IKirnRasterBand* band) {
    LOG_FUNC_TRACE(trace, L"CKirnRasterCllct::FetchNextBand");
    if (!band) return E_INVALIDARG;
    platform::ComPtr<IKirnRasterDescriptor> bandDesc;
    Check(band->QueryInterface(IID_IKirnRasterDescriptor, reinterpret_cast<void**>(bandDesc.ReleaseAndGetAddressOf())));

    if (!m_currentPool) {
        if (m_pools.empty()) {
            _LogFmtError(L"Unable to pull block from queue");
            return E_FAIL;
        }
        m_currentPool = m_pools.front();
        m_pools.pop_front();
        HRESULT hr = m_currentPool->MoveFirst();
        if (hr != S_OK) {
            // A pool without a first block can never be handed out: keeping
            // it current would answer the same on every later call.
            _LogFmtError(L"Unable to seek to first block");
            m_currentPool.Reset();
            return FAILED(hr) ? hr : E_FAIL;
        }
    }
    IKirnRasterBlocks* pool = m_currentPool.Get();
    platform::ComPtr<IKirnRasterDescriptor> block;
    Check(m_currentPool.As(&block));

    LONGLONG toRead = 0, filled = 0;
    Check(band->get_BytesToRead(&toRead));
    Check(pool->get_BytesFilled(&filled));
    LONG blockSide = 0, bytesPerLine = 0, compression = 0, linesPerSide = 0, sideOrder = 0;
    Check(block->get_Side(&blockSide));
    Check(block->get_BytesPerLine(&bytesPerLine));
    Check(block->get_Compression(&compression));
    const bool both = blockSide == KIRN_SIDE_BOTH;
    if (both) {
        Check(block->get_LinesPerSide(&linesPerSide));
        Check(block->get_SideOrder(&sideOrder));
    }
    // A block that cannot be cut into whole lines would either never be used
    // up or give the consumer part of a line: nothing of this collection
    // can be handed out safely after it.
    const bool uncompressed = compression == KIRN_COMPRESSION_NONE;
    if (both && (bytesPerLine <= 0 || linesPerSide <= 0)) {
        _LogFmtError(L"Block of both sides without lines per side (%d) or bytes per line (%d)",
                     static_cast<int>(linesPerSide), static_cast<int>(bytesPerLine));
        AbandonCollection();
        return E_FAIL;
    }
    if (filled < 0 || (uncompressed && bytesPerLine > 0 && filled % (both ? 2LL * bytesPerLine : bytesPerLine) != 0)) {
        _LogFmtError(L"Block holds a partial line: %lld bytes at %d bytes per line", static_cast<long long>(filled),
                     static_cast<int>(bytesPerLine));
        AbandonCollection();
        return E_FAIL;
    }

    const bool backRun = (sideOrder == 0) == m_sideToggle;
    const LONG runSide = backRun ? KIRN_SIDE_BACK : KIRN_SIDE_FRONT;

    if (toRead != 0) {
        platform::ComPtr<IKirnVBuffer> buffer;
        Check(pool->get_VBuffer(&buffer));
        Check(band->putref_VBuffer(buffer.Get()));
        LONGLONG blockOffset = 0;
        Check(pool->get_BlockOffset(&blockOffset));
        Check(band->put_Offset(blockOffset + static_cast<LONGLONG>(m_bytesHandedOut)));
        if (both) {
            LONGLONG lines = filled / (2LL * bytesPerLine) - m_linesHandedOut;
            LONGLONG size = std::min<LONGLONG>(linesPerSide, lines) * bytesPerLine;
            Check(band->put_BufferSize(size));
            Check(band->put_BytesWritten(size));
        } else {
            LONGLONG blockSize = 0;
            Check(pool->get_BlockSize(&blockSize));
            Check(band->put_BufferSize(blockSize));
            Check(band->put_BytesWritten(filled));
        }
    } else {
        Check(band->put_BytesWritten(0));
    }

    bandDesc->CopyFrom(block.Get());

    // The page's record as the band finds it; the metadata below uses this
    // copy, since the band that ends the page drops it from the queue.
    std::optional<ImageRecord> record;
    if (!m_records.empty()) {
        record = m_records.front();
        const ImageRecord& r = *record;
        if (both) Check(bandDesc->put_Side(runSide));
        LONG side = 0;
        Check(bandDesc->get_Side(&side));
        Check(bandDesc->put_Length(side == KIRN_SIDE_BACK ? r.LengthBack : r.LengthFront));
        Check(bandDesc->put_Width(side == KIRN_SIDE_BACK ? r.WidthBack : r.WidthFront));
    }

    LONG page = 0, image = 0, lineOffset = 0, blockBoundary = 0;
    Check(block->get_Page(&page));
    Check(block->get_Image(&image));
    Check(block->get_LineOffset(&lineOffset));
    Check(block->get_SessionBoundary(&blockBoundary));
    const auto found = m_results.find(ResultKey(page, image, lineOffset, blockSide));
    const CollectedResult* result = found != m_results.end() ? &found->second : nullptr;

    if (both) {
        LONGLONG written = 0;
        Check(band->get_BytesWritten(&written));
        LONG bandBytesPerLine = 0, length = 0;
        Check(bandDesc->get_BytesPerLine(&bandBytesPerLine));
        Check(bandDesc->put_LineOffset(m_lineOffset));
        Check(bandDesc->put_Side(runSide));
        const LONG lines = bandBytesPerLine > 0 ? static_cast<LONG>(written / bandBytesPerLine) : 0;
        Check(bandDesc->put_NumberOfLines(lines));
        Check(bandDesc->get_Length(&length));
        Check(bandDesc->put_SessionBoundary(lines + m_lineOffset >= length ? kBoundaryImage : kBoundaryBand));
        if (m_sideToggle) {
            m_lineOffset += lines;
            m_linesHandedOut += lines;
        }
        if (written != 0) {
            m_sideToggle = !m_sideToggle;
            m_bytesHandedOut += static_cast<ULONGLONG>(written);
        }
        if (m_bytesHandedOut >= static_cast<ULONGLONG>(filled) && blockBoundary != kBoundaryImage)
            Check(bandDesc->put_SessionBoundary(blockBoundary));
    }

    LONG bandSide = 0, bandBoundary = 0;
    Check(bandDesc->get_Side(&bandSide));
    Check(bandDesc->get_SessionBoundary(&bandBoundary));
    if (toRead != 0 && bandBoundary >= kBoundaryPage && !m_records.empty()) m_records.pop_front();

    BYTE* front = nullptr;
    BYTE* back = nullptr;
    LONG frontSize = 0, backSize = 0;
    if (SUCCEEDED(pool->get_FrontBackgroundData(&front)) && SUCCEEDED(pool->get_FrontBackgroundSize(&frontSize)) &&
        SUCCEEDED(pool->get_BackBackgroundData(&back)) && SUCCEEDED(pool->get_BackBackgroundSize(&backSize)) &&
        (front || back)) {
        if (bandSide != KIRN_SIDE_FRONT)
            band->SetBackgroundData(back, backSize);
        else
            band->SetBackgroundData(front, frontSize);
    }

    if (result) {
        HRESULT hr = RebuildMetadata(bandDesc.Get(), *result, page, image, bandSide, record ? &*record : nullptr);
        if (FAILED(hr)) return hr;
    }

    if (both && m_bytesHandedOut < static_cast<ULONGLONG>(filled)) return S_OK;
    if (toRead == 0) return S_OK;
    m_bytesHandedOut = 0;
    m_linesHandedOut = 0;
    if (bandBoundary >= kBoundaryPage) m_lineOffset = 0;
    // Every filled block of the pool goes out, also after a band that
    // reaches the configured boundary: the source reads whole pages into a
    // pool, so blocks after a band or image boundary belong to the data.
    if (pool->MoveNext() != S_OK) {
        m_currentPool.Reset();
    } else {
        platform::ComPtr<IKirnRasterDescriptor> next;
        LONG nextBoundary = 0;
        if (FAILED(m_currentPool.As(&next)) || FAILED(next->get_SessionBoundary(&nextBoundary)) ||
            nextBoundary == kBoundaryNone) {
            m_currentPool.Reset();
        }
    }
    return S_OK;
}

// A <Result> as the bands of one side receive it (side_text.h); the
// result is the current node of `result`.
bool CKirnRasterCllct::SideMetadata(MSXML6StoreSTL& result, LONG bandSide, SideText* out) {
    if (WriteSideText(result.CurrentXmlNode(), bandSide, out)) return true;
    if (!m_scratch) m_scratch = std::make_unique<MSXML6StoreSTL>();
    return EditSideText(result, *m_scratch, bandSide, out);
}

namespace {

std::string EscapeText(const std::string& text) {
    std::string out;
    for (char c : text) {
        if (c == '&') out += "&amp;";
        else if (c == '<') out += "&lt;";
        else if (c == '>') out += "&gt;";
        else out += c;
    }
    return out;
}

// Appends an element at the end of the <Result> text.
void AppendToResult(std::string& xml, const std::string& element) {
    size_t end = xml.rfind("</Result>");
    if (end != std::string::npos) {
        xml.insert(end, element);
    } else if (xml.size() >= 2 && xml.compare(xml.size() - 2, 2, "/>") == 0) {
        xml.replace(xml.size() - 2, 2, ">" + element + "</Result>");
    }
}

}  // namespace

// The band's metadata: its block's <Result> as its side receives it, with
// the page's image size, control sheet and blank mark.
HRESULT CKirnRasterCllct::RebuildMetadata(IKirnRasterDescriptor* bandDesc, const CollectedResult& result, LONG page,
                                          LONG image, LONG bandSide, const ImageRecord* record) {
    const SideText* side = bandSide == KIRN_SIDE_FRONT  ? &result.front
                           : bandSide == KIRN_SIDE_BACK ? &result.back
                                                        : &result.other;
    if (side->xml.empty()) {
        _LogFmtError(L"setup the meta data copy failed");
        return E_FAIL;
    }
    std::string xml = side->xml;
    if (record) {
        const ImageRecord& r = *record;
        const LONG imageSize = bandSide != KIRN_SIDE_FRONT ? r.ImageSizeBack : r.ImageSizeFront;
        if (imageSize != 0 && side->hasImageSize) {
            const std::string value = std::to_string(imageSize);
            size_t open = xml.find("<ImageSize");
            size_t close = open == std::string::npos ? open : xml.find('>', open);
            if (close != std::string::npos && xml[close - 1] == '/') {
                xml.replace(open, close - open + 1, "<ImageSize>" + value + "</ImageSize>");
            } else if (close != std::string::npos) {
                size_t end = xml.find("</ImageSize>", close);
                if (end != std::string::npos) xml.replace(close + 1, end - close - 1, value);
            }
        }
        std::wstring controlSheet;
        if (bandSide != KIRN_SIDE_FRONT)
            controlSheet = !r.ControlSheetBack.empty()    ? r.ControlSheetBack
                           : !r.ControlSheetFront.empty() ? r.ControlSheetFront + L"_Back"
                                                          : L"";
        else
            controlSheet = !r.ControlSheetFront.empty()  ? r.ControlSheetFront
                           : !r.ControlSheetBack.empty() ? r.ControlSheetBack + L"_Front"
                                                         : L"";
        if (!controlSheet.empty() && !side->hasControlSheet)
            AppendToResult(xml, "<ControlSheet>" + EscapeText(platform::to_utf8(controlSheet)) + "</ControlSheet>");
    }
    // Only the bands of the page found blank say so. A collection of several
    // pages holds that mark for one of them, and handing it to every band
    // would have a consumer that drops blank pages drop pages with content.
    if (!side->hasBlank && !m_blankPages.empty() && m_blankPages.count(PageKey(page, image)) != 0)
        AppendToResult(xml, "<PageWasBlank/>");
    CBstrWrapper text(platform::from_utf8(xml).c_str());
    Check(bandDesc->put_MetaData(text.Get()));
    return S_OK;
}
