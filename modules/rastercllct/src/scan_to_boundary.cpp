// The collection: pools pulled from the precursor one read after another up
// to the configured session boundary, their metadata merged into one
// <Operation> document, progress reported, per-image facts kept.
#include "CKirnRasterCllct.h"
#include "com_error.h"

#include "xml_walk.h"

#include <platform/utf.h>
#include <shared/win32utils.h>

#include <algorithm>
#include <climits>

struct ResultFacts {
    std::wstring side;  // empty when the <Result> names none
    bool hasSide = false;
    LONG imageSize = 0, length = 0, width = 0;
    bool hasControlSheet = false;
    std::wstring controlSheet;
};

// What one read's metadata says, read in one pass over it.
struct ReadFacts {
    std::vector<ResultFacts> results;
    LONG estimateLength = -1, bytesPerLine = -1, imagesPerPage = -1;
    bool hasError = false;
    std::wstring errorCode, errorDescription;
};

namespace {

const wchar_t kScanningText[] = L"Scanning image %1 (%2%)";

std::wstring EscapeXml(const std::wstring& text) {
    std::wstring out;
    out.reserve(text.size());
    for (wchar_t c : text) {
        switch (c) {
        case L'&': out += L"&amp;"; break;
        case L'<': out += L"&lt;"; break;
        case L'>': out += L"&gt;"; break;
        case L'"': out += L"&quot;"; break;
        case L'\'': out += L"&apos;"; break;
        default: out += c;
        }
    }
    return out;
}

std::wstring BstrText(BSTR text) {
    return text ? std::wstring(text, SysStringLen(text)) : std::wstring();
}

std::wstring PoolMetaData(IKirnRasterDescriptor* desc) {
    BSTR text = nullptr;
    if (!desc || FAILED(desc->get_MetaData(&text))) return {};
    std::wstring out = BstrText(text);
    SysFreeString(text);
    return out;
}

}  // namespace

HRESULT CKirnRasterCllct::ScanToBoundary() {
    LOG_FUNC_TRACE(trace, L"ScanToBoundary");
    HRESULT status = E_FAIL;
    if (trace) trace->SetReturnHR(&status);

    m_errorText.clear();
    m_progressTotal = m_progressDone = m_progressStep = 0;
    m_results.clear();
    m_blankPages.clear();

    LONG lastBoundary = kBoundaryNone;
    bool frontSeen = false, backSeen = false;
    // A page an earlier collection began goes on with what it knew.
    ImageRecord record = m_recordOpen && !m_records.empty() ? m_records.back() : ImageRecord{};
    bool ran = false;
    while (m_boundary > lastBoundary) {
        ran = true;
        status = ReadOnce(&lastBoundary, &frontSeen, &backSeen, &record);
        if (status != S_OK) return status;
    }
    if (!ran) {
        m_bothSides = false;
        return status;
    }
    // A collection that ends inside its page (a whole front side, say) hands
    // its bands out with what the page's reads told so far, the length of
    // the side it ended among it; without a record they would go out with
    // no image length, which a consumer sizing the image cannot work with.
    if (lastBoundary < kBoundaryPage) KeepRecord(record, true);
    status = PatchJpegHeights(frontSeen, backSeen);
    if (FAILED(status)) return status;
    m_bothSides = frontSeen && backSeen;
    return status;
}

// One read: a new pool filled by the precursor, merged, reported and queued.
HRESULT CKirnRasterCllct::ReadOnce(LONG* lastBoundary, bool* frontSeen, bool* backSeen, ImageRecord* record) {
    return AnswerOf([&]() -> HRESULT {
        if (!m_precursor) {
            _LogFmtError(L"No precursor to collect from");
            return E_UNEXPECTED;
        }
        platform::ComPtr<IKirnRasterBlocks> pool;
        HRESULT hr = CreatePayload(CLSID_KirnRasterBlocks, CLSCTX_ALL, m_poolFactory, pool);
        if (FAILED(hr) || !pool) {
            _LogFmtError(L"Unable to allocate RasterBlocks Object");
            return FAILED(hr) ? hr : E_UNEXPECTED;
        }
        if (!m_emptyBlocks) {
            // A block size or pool size that allows no whole block still
            // gets one block, so that a read can always bring data.
            LONGLONG blockSize = m_blockSize > 0 ? m_blockSize : 65536;
            LONG count = static_cast<LONG>(std::max<LONGLONG>(1, m_vbufSize / blockSize));
            hr = pool->Allocate(blockSize, count);
            if (hr != S_OK) {
                _LogFmtError(L"Unable to allocate RasterBlocks Data");
                return hr;
            }
        }
        platform::ComPtr<IKirnRasterDescriptor> desc;
        Check(pool.As(&desc));

        hr = m_precursor->Produce(pool.Get());
        if (hr != S_OK) {
            m_errorText = PoolMetaData(desc.Get());
            _LogFmtError(L"Error calling precursor");
            return hr;
        }

        // Merge, estimate and per-image facts come from one parse.
        std::wstring metadata = PoolMetaData(desc.Get());
        LONG readBytes = 0, readLines = 0;
        ReadFacts facts;
        MergeReadMetadata(metadata, &readBytes, &readLines, frontSeen, backSeen, &facts);

        if (m_progressTotal == 0) {
            const LONG e = facts.estimateLength, b = facts.bytesPerLine, i = facts.imagesPerPage;
            if (i != -1 && e != -1 && b != -1 && readBytes != 0) {
                // Worked out wide and held to the 32-bit range rather than
                // left to wrap: a long colour duplex scan at high resolution
                // passes 2^31 bytes, and a wrapped total would be negative or
                // tiny, so the progress shown would jump to its end at once.
                long long total = static_cast<long long>(i) * b * e;
                m_progressTotal = static_cast<LONG>(std::clamp<long long>(total, LONG_MIN, LONG_MAX));
                m_progressStep = readBytes;
            } else if (e != -1 && b != -1) {
                m_progressTotal = e;
                m_progressStep = readLines;
            }
        }
        m_progressDone += m_progressStep;
        if (m_status) {
            CBstrWrapper text(kScanningText);
            hr = m_status->Progress(m_moduleId, std::max(m_progressTotal, m_progressDone), m_progressDone,
                                    text.Get());
            if (hr != S_OK && hr != E_NOTIMPL) return E_ABORT;
        }

        LONG boundary = 0;
        Check(pool->get_SessionBoundary(&boundary));
        LONGLONG filled = 0;
        Check(pool->get_BytesFilled(&filled));
        if (boundary < kBoundaryBand && filled == 0) {
            // Without data and without a boundary the read made no progress;
            // reading on would never end.
            _LogFmtError(L"Precursor delivered neither data nor a boundary");
            return E_FAIL;
        }
        if (boundary > kBoundaryBand && filled == 0) {
            // The read ended a boundary without data: the newest queued block
            // of each side carries it instead.
            if (!m_pools.empty()) {
                Check(m_pools.back()->put_SessionBoundary(boundary));
                ScanBlockBoundaries(pool.Get());
            }
        } else {
            m_pools.push_back(pool);
        }

        hr = pool->MoveFirst();
        if (hr != S_OK) {
            _LogFmtError(L"Error seeking to first buffer at image boundary");
            return hr;
        }

        for (const ResultFacts& r : facts.results) {
            if (!r.hasSide) continue;
            const bool front = r.side == L"Front", back = r.side == L"Back";
            auto put = [&](LONG value, LONG ImageRecord::*f, LONG ImageRecord::*b) {
                if (value == 0) return;
                if (!back) record->*f = value;
                if (!front) record->*b = value;
            };
            put(r.imageSize, &ImageRecord::ImageSizeFront, &ImageRecord::ImageSizeBack);
            put(r.length, &ImageRecord::LengthFront, &ImageRecord::LengthBack);
            put(r.width, &ImageRecord::WidthFront, &ImageRecord::WidthBack);
            if (r.hasControlSheet) {
                if (!back) record->ControlSheetFront = r.controlSheet;
                if (!front) record->ControlSheetBack = r.controlSheet;
            }
        }
        if (facts.hasError) {
            m_errorText = L"<Operation><Result><ErrorCode>" + EscapeXml(facts.errorCode) +
                          L"</ErrorCode><Description>" + EscapeXml(facts.errorDescription) +
                          L"</Description></Result></Operation>";
        }

        if (boundary >= kBoundaryPage) {
            if (m_status) {
                CBstrWrapper text(kScanningText);
                m_status->Progress(m_moduleId, m_progressTotal, m_progressTotal, text.Get());
            }
            KeepRecord(*record, false);
        }
        *lastBoundary = boundary;
        return S_OK;
    });
}

// Gathers what the later steps need of every <Result> of a read, in one
// walk over each: the sums, the sides seen, the estimate, the per-image
// facts and the error, and the result itself by the address its blocks carry.
// The walk reads libxml2's nodes of the parsed read in UTF-8; only the texts
// kept as facts become wide.
void CKirnRasterCllct::MergeReadMetadata(const std::wstring& metadata, LONG* readBytes, LONG* readLines,
                                         bool* frontSeen, bool* backSeen, ReadFacts* facts) {
    MSXML6StoreSTL read;
    if (metadata.empty() || !read.LoadXML(metadata.c_str()) || !read.MoveToRoot()) return;

    auto wide = [](const xmlNode* node) { return platform::from_utf8(NodeText(node)); };
    bool haveEstimate = false, haveBytesPerLine = false, haveImagesPerPage = false, haveDescription = false;
    // The selection stays on the <Result>, where SideMetadata finds it.
    for (bool at = read.Select(L"/Operation/Result"); at; at = read.MoveToNextSelected()) {
        const xmlNode* result = read.CurrentXmlNode();
        if (!result) continue;
        ResultFacts r;
        std::wstring page, image, lineOffset;
        bool hasPage = false, hasImage = false, hasLineOffset = false, blank = false;
        auto first = [&](bool& seen, std::wstring& into, const xmlNode* node) {
            if (!seen) into = wide(node);
            seen = true;
        };
        auto firstUtf8 = [](bool& seen, std::string& into, const xmlNode* node) {
            if (!seen) into = NodeText(node);
            seen = true;
        };
        bool hasBytes = false, hasLines = false, hasImageSize = false, hasLength = false, hasWidth = false;
        std::string bytes, lines, imageSize, length, width;
        ForEachChild(result, [&](const xmlNode* child, std::string_view name) {
            if (name == "Address") {
                bool hasPerPage = false;
                std::string perPage;
                ForEachChild(child, [&](const xmlNode* f, std::string_view field) {
                    if (field == "NumberOfBytes") firstUtf8(hasBytes, bytes, f);
                    else if (field == "NumberOfLines") firstUtf8(hasLines, lines, f);
                    else if (field == "Side") first(r.hasSide, r.side, f);
                    else if (field == "Page") first(hasPage, page, f);
                    else if (field == "Image") first(hasImage, image, f);
                    else if (field == "LineOffset") first(hasLineOffset, lineOffset, f);
                    else if (field == "ImagesPerPage") firstUtf8(hasPerPage, perPage, f);
                });
                if (hasPerPage && !haveImagesPerPage) {
                    facts->imagesPerPage = ParseInt(perPage);
                    haveImagesPerPage = true;
                }
            } else if (name == "ImageSize") {
                firstUtf8(hasImageSize, imageSize, child);
            } else if (name == "ImageDimensions") {
                ForEachChild(child, [&](const xmlNode* f, std::string_view field) {
                    if (field == "Length") firstUtf8(hasLength, length, f);
                    else if (field == "Width") firstUtf8(hasWidth, width, f);
                });
            } else if (name == "Format") {
                ForEachChild(child, [&](const xmlNode* f, std::string_view field) {
                    if (field == "BytesPerLine" && !haveBytesPerLine) {
                        facts->bytesPerLine = ParseInt(NodeText(f));
                        haveBytesPerLine = true;
                    }
                });
            } else if (name == "EstimateLength") {
                if (!haveEstimate) facts->estimateLength = ParseInt(NodeText(child));
                haveEstimate = true;
            } else if (name == "ControlSheet") {
                first(r.hasControlSheet, r.controlSheet, child);
            } else if (name == "PageWasBlank") {
                blank = true;
            } else if (name == "ErrorCode") {
                if (!facts->hasError) facts->errorCode = wide(child);
                facts->hasError = true;
            } else if (name == "Description") {
                if (!haveDescription) facts->errorDescription = wide(child);
                haveDescription = true;
            }
        });
        if (hasBytes) {
            const LONG n = ParseInt(bytes);
            if (n != -1) *readBytes += n;
        }
        if (hasLines) {
            const LONG n = ParseInt(lines);
            if (n != -1) *readLines += n;
        }
        if (r.side == L"Both") {
            *frontSeen = *backSeen = true;
        } else if (r.side == L"Front") {
            *frontSeen = true;
        } else {
            *backSeen = true;
        }
        r.imageSize = hasImageSize ? ParseInt(imageSize) : 0;
        r.length = hasLength ? ParseInt(length) : 0;
        r.width = hasWidth ? ParseInt(width) : 0;

        // The address a block of this read will carry, as the texts stand.
        if (r.hasSide && hasPage && hasImage && hasLineOffset) {
            auto [entry, added] = m_results.try_emplace(page + L'|' + image + L'|' + lineOffset + L'|' + r.side);
            if (added) {
                CollectedResult& c = entry->second;
                if (r.side == L"Front" || r.side == L"Both") SideMetadata(read, KIRN_SIDE_FRONT, &c.front);
                if (r.side == L"Back" || r.side == L"Both") SideMetadata(read, KIRN_SIDE_BACK, &c.back);
                if (r.side != L"Front" && r.side != L"Back" && r.side != L"Both") SideMetadata(read, -1, &c.other);
            }
            if (blank) m_blankPages.insert(page + L'|' + image);
        }
        facts->results.push_back(std::move(r));
    }
}

void CKirnRasterCllct::KeepRecord(const ImageRecord& record, bool open) {
    if (m_recordOpen && !m_records.empty())
        m_records.back() = record;
    else
        m_records.push_back(record);
    m_recordOpen = open;
}

void CKirnRasterCllct::ScanBlockBoundaries(IKirnRasterBlocks* pool) {
    if (pool->MoveFirst() != S_OK) return;
    platform::ComPtr<IKirnRasterDescriptor> desc;
    Check(pool->QueryInterface(IID_IKirnRasterDescriptor, reinterpret_cast<void**>(desc.ReleaseAndGetAddressOf())));
    for (;;) {
        LONG boundary = 0, resolution = 0, side = 0;
        Check(desc->get_SessionBoundary(&boundary));
        Check(desc->get_XResolution(&resolution));
        if (boundary == 0 || resolution == 0) return;
        if (boundary > kBoundaryBand) {
            Check(desc->get_Side(&side));
            SetQueuedBoundary(boundary, side);
        }
        HRESULT hr = pool->MoveNext();
        Check(hr);
        if (hr != S_OK) return;
    }
}

void CKirnRasterCllct::SetQueuedBoundary(LONG boundary, LONG side) {
    for (auto pool = m_pools.rbegin(); pool != m_pools.rend(); ++pool) {
        platform::ComPtr<IKirnRasterDescriptor> desc;
        Check((*pool)->QueryInterface(IID_IKirnRasterDescriptor, reinterpret_cast<void**>(desc.ReleaseAndGetAddressOf())));
        for (LONG index = CountBlocks(pool->Get()) - 1; index >= 0; --index) {
            HRESULT hr = (*pool)->Seek(index);
            Check(hr);
            if (hr != S_OK) continue;
            LONG blockSide = 0;
            Check(desc->get_Side(&blockSide));
            if (blockSide == side) {
                Check(desc->put_SessionBoundary(boundary));
                return;
            }
        }
    }
}

LONG CKirnRasterCllct::CountBlocks(IKirnRasterBlocks* pool) {
    HRESULT hr = pool->MoveFirst();
    Check(hr);
    if (hr != S_OK) return 0;
    LONG count = 0;
    for (;;) {
        ++count;
        hr = pool->MoveNext();
        Check(hr);
        if (hr != S_OK) return count;
    }
}
