// Lines from the held source band into the consumer's bands: line by line
// through the transform (with fill, realignment and line-order reversal), or
// whole blocks when no line changes; and the in-place transform of a band.
#include "raster_producer.h"

#include <algorithm>
#include <cstring>

namespace rastercvrt {

// Makes band the current source and sets the three values the copy loops run on: the whole-line
// bytes left, the data pointer and the read position. With 1000 bytes written and lines of 300,
// 900 remain and 100 are dropped; reading from the end then starts at 600.
void RasterProducer::TakeHeld(const Band& band, bool fromEnd) {
    if (m_held && !(m_held == band)) m_held.band->ReleaseData();
    m_held = band;
    const LONGLONG written = band.BytesWritten();
    // A partial last line cannot be converted; it is left out.
    m_sourceRemaining = m_srcBPL > 0 ? written / m_srcBPL * m_srcBPL : 0;
    if (m_sourceRemaining != written) Log(LEC_WARNING, L"Dropping a partial line of %lld bytes", written - m_sourceRemaining);
    // An empty band leaves the pointer null. That is harmless because the readers check
    // m_sourceRemaining before they touch the data.
    m_heldData = m_sourceRemaining > 0 ? band.Data() : nullptr;
    if (m_sourceRemaining > 0 && !m_heldData) throw RasterCallError{E_UNEXPECTED};
    m_readPos = fromEnd ? m_sourceRemaining - m_srcBPL : 0;
}

// Readies the held band for a fetch of size bytes. The buffer is dealt with only when it is too
// small and empty bands are not in use; the number of bytes to read is set in either case.
void RasterProducer::AskHeld(LONGLONG size) {
    if (!m_flags.UseEmptyBands && m_held.BufferSize() < size) {
        // A precursor that hands bands of its own leaves the held band
        // pointing at them; the buffer made for it earlier serves again,
        // unless bands collected for line-order reversal may still read it.
        if (m_reorderLines) {
            Check(m_held.band->Allocate(size));
        } else if (m_heldBuffer && m_heldBufferSize >= size) {
            Check(m_held.band->putref_VBuffer(m_heldBuffer.Get()));
            Check(m_held.band->put_Offset(0));
            Check(m_held.band->put_BufferSize(m_heldBufferSize));
        } else {
            Check(m_held.band->Allocate(size));
            // Remembers the new buffer so that a later call can put it back in place of allocating
            // again. A null buffer records size 0 and so is not reused.
            Check(m_held.band->get_VBuffer(m_heldBuffer.ReleaseAndGetAddressOf()));
            m_heldBufferSize = m_heldBuffer ? size : 0;
        }
    }
    Check(m_held.band->put_BytesToRead(size));
}

// Fetches into the same band object that is held, so the old data is released and the pointer
// cleared first; nothing can then read the earlier mapping if the fetch fails.
void RasterProducer::RefillHeld() {
    m_held.band->ReleaseData();
    m_heldData = nullptr;
    FetchChecked(m_held);
    TakeHeld(m_held, false);
    Log(LEC_INFO, L"Fetched more lines SBR: 0x%08X, srcBPL = 0x%08X", static_cast<unsigned>(m_sourceRemaining),
        static_cast<unsigned>(m_srcBPL));
}

void RasterProducer::DescribeDestination(const Band& destination, const Band& from) const {
    Check(destination.band->SetFormat(0, m_width, m_bitsPerPixel, m_destBPL, m_destPixelType, m_destLineOrder,
                                      m_destBitOrder, m_destGender, m_destOrder, m_xres, m_yres));
    Check(destination.desc->put_Length(m_length));
    Check(destination.desc->put_Page(m_page));
    Check(destination.desc->put_Image(m_image));
    Check(destination.desc->put_Side(m_side));
    // Without a source band only the format and position fields are set; metadata and background
    // stay as they are.
    if (!from) return;
    destination.SetMetaData(from.MetaData());
    BYTE* background = nullptr;
    LONG size = 0;
    // The results of these two calls are not checked: a band without a background leaves null or
    // 0, and the copy is skipped.
    from.band->get_BackgroundData(&background);
    from.band->get_BackgroundSize(&size);
    if (background && size > 0) Check(destination.band->SetBackgroundData(background, size));
}

// Converts one source line to destination + offset and returns false when no whole line is left.
// After the last line of a band it moves on to the next source band itself, so the caller's loop
// can run across bands.
bool RasterProducer::CopyNextRasterLine(BYTE* destination, LONGLONG offset) {
    if (m_sourceRemaining < m_srcBPL || m_sourceRemaining <= 0) return false;
    ++m_lines;
    BYTE* line = destination + offset;
    // Bytes past the pixels are black in either gender.
    std::memset(line, m_destGender == 0 ? 0x00 : 0xFF, static_cast<size_t>(m_destBPL));
    // Convert writes only the packed pixel bytes, so the fill of the whole line has to come first
    // or it would wipe out the pixels.
    m_transform.Convert(m_heldData + m_readPos, line);
    m_readPos += m_reorderLines ? -m_srcBPL : m_srcBPL;
    m_sourceRemaining -= m_srcBPL;
    if (m_sourceRemaining == 0) {
        if (m_reorderLines && !m_collected.empty()) {
            // Bands were collected in arrival order and are taken from the back: with A, B and C
            // collected, C is held first, then B, then A, each read from its last line upwards.
            Band next = m_collected.back();
            m_collected.pop_back();
            TakeHeld(next, true);
        } else if (!m_reorderLines && m_held.Get(&IKirnRasterDescriptor::get_SessionBoundary) == 1) {
            RefillHeld();
        }
    }
    return true;
}

void RasterProducer::CopyFirstRasterBand(const Band& source, const Band& destination) {
    Log(LEC_INFO, L"CopyFirstRasterBand Entered");
    HoldFirstRasterBand(source);
    // A destination without memory is only described and marked with boundary 1, meaning more
    // follows; the lines stay held for later calls.
    if (destination.Data()) {
        CopyNextRasterBand(destination);
    } else {
        DescribeDestination(destination, m_held);
        Check(destination.desc->put_SessionBoundary(1));
    }
    Log(LEC_INFO, L"CopyFirstRasterBand Exit.");
}

void RasterProducer::HoldFirstRasterBand(const Band& source) {
    source.band->ReleaseData();
    m_collected.clear();
    m_collected.push_back(source);
    m_collectedBoundary = source.Get(&IKirnRasterDescriptor::get_SessionBoundary);
    m_collectedError = source.Get(&IKirnRasterDescriptor::get_ErrorCode);
    if (m_reorderLines) {
        // The whole image first: its last line is the first to go out.
        const LONGLONG size = source.BufferSize();
        // Fetches until a band reports a boundary other than 1. The last boundary and error are
        // kept, because CopyNextRasterBand reports them only once every collected line has gone
        // out. Empty bands are not collected.
        while (m_collectedBoundary == 1 && size != 0) {
            Band next = NewBand();
            if (!m_flags.UseEmptyBands) Check(next.band->Allocate(size));
            Check(next.band->put_BytesToRead(size));
            FetchChecked(next);
            m_collectedBoundary = next.Get(&IKirnRasterDescriptor::get_SessionBoundary);
            m_collectedError = next.Get(&IKirnRasterDescriptor::get_ErrorCode);
            if (next.BytesWritten() > 0) m_collected.push_back(next);
        }
    }
    Band held = m_collected.back();
    m_collected.pop_back();
    TakeHeld(held, m_reorderLines);
}

// Fills one destination band with whole lines from as many source bands as it takes. A negative
// limit means the destination's full buffer size.
void RasterProducer::CopyNextRasterBand(const Band& destination, LONGLONG limit) {
    ++m_bands;
    if (!m_held) {
        m_held = NewBand();
        Check(m_held.band->put_BytesWritten(0));
    }
    const LONGLONG size = limit >= 0 ? limit : destination.BufferSize();
    if ((m_flags.NeverInPlace || m_realign || !m_reorderLines) && m_sourceRemaining == 0 &&
        m_held.Get(&IKirnRasterDescriptor::get_SessionBoundary) == 1) {
        AskHeld(size);
        RefillHeld();
    }
    DescribeDestination(destination, m_held);
    Check(destination.band->put_BytesWritten(0));
    BYTE* out = destination.Data();
    if (!out) throw RasterCallError{E_INVALIDARG};
    const bool lineByLine = LinesChange();
    // The most that whole lines can fill: a size of 10000 with lines of 300 gives 9900.
    const LONGLONG whole = m_destBPL > 0 ? m_destBPL * (size / m_destBPL) : 0;
    LONGLONG written = 0;
    for (;;) {
        // Source lines are counted first and then turned into destination bytes, as the two line
        // lengths may differ. With 3000 bytes left, source lines of 300 and destination lines of
        // 304, b is 3040; if room is 1000, len becomes 912, or three lines.
        LONGLONG b = m_srcBPL > 0 ? (m_sourceRemaining / m_srcBPL) * m_destBPL : 0;
        const LONGLONG room = size - written;
        if (b >= room) b = room;
        const LONGLONG len = m_destBPL > 0 ? m_destBPL * (b / m_destBPL) : 0;
        if (len > 0) {
            if (lineByLine) {
                LONGLONG done = 0;
                while (done < len && CopyNextRasterLine(out, written + done)) done += m_destBPL;
                written += done;
            } else {
                // Source and destination both advance by len here, so this branch depends on equal
                // line lengths on both sides.
                std::memcpy(out + written, m_heldData + m_readPos, static_cast<size_t>(len));
                m_readPos += len;
                m_sourceRemaining -= len;
                m_lines += static_cast<int>(len / m_destBPL);
                written += len;
            }
        }
        LONG boundary = 1, error = 0;
        if (m_sourceRemaining > 0) {
            boundary = 1;
        } else if (m_reorderLines) {
            boundary = m_collectedBoundary;
            error = m_collectedError;
        } else {
            boundary = m_held.Get(&IKirnRasterDescriptor::get_SessionBoundary);
            error = m_held.Get(&IKirnRasterDescriptor::get_ErrorCode);
            // The metadata must be taken before RefillHeld, which fetches the next band into the
            // same object.
            destination.SetMetaData(m_held.MetaData());
            if (boundary == 1) {
                RefillHeld();
                // If the refill brought lines, boundary stays 1; if it came back empty, its own
                // boundary decides whether the session goes on.
                if (m_sourceRemaining == 0) boundary = m_held.Get(&IKirnRasterDescriptor::get_SessionBoundary);
            }
        }
        Check(destination.desc->put_SessionBoundary(boundary));
        Check(destination.desc->put_ErrorCode(error));
        // Stops at the end of the session, when no further whole line fits, or when lines remain
        // but none could be placed, which would otherwise loop for ever. An empty refill with
        // boundary 1 goes round again for another band.
        if (boundary != 1 || written >= whole || (len == 0 && m_sourceRemaining > 0)) break;
    }
    Check(destination.band->put_BytesWritten(written));
}

// The invert and bit-reversal tables are fixed at build time; readying them
// is only announced, where the log readers look for it.
void RasterProducer::CreateTransformTables() {
    Log(LEC_INFO, L"CreateTransformTables Entered");
    Log(LEC_INFO, L"CreateTransformTables Exit.");
}

// Converts a band where it lies, stepping by the destination line length, so its lines must
// already have that length. With 1000 bytes and lines of 300, offsets 0, 300 and 600 are
// converted.
void RasterProducer::TransformRasterBand(const Band& band) {
    const LONGLONG written = band.BytesWritten();
    if (written <= 0 || !LinesChange()) {
        Log(LEC_INFO, L"Nothing to transform, exiting.");
        return;
    }
    Check(band.band->SetFormat(0, m_width, m_bitsPerPixel, m_destBPL, m_destPixelType, m_destLineOrder, m_destBitOrder,
                               m_destGender, m_destOrder, m_xres, m_yres));
    Check(band.desc->put_Length(m_length));
    Check(band.desc->put_Page(m_page));
    Check(band.desc->put_Image(m_image));
    Check(band.desc->put_Side(m_side));
    BYTE* data = band.Data();
    if (!data) throw RasterCallError{E_UNEXPECTED};
    // Whole lines only: a partial last line is left as it came.
    for (LONGLONG offset = 0; offset + m_destBPL <= written; offset += m_destBPL)
        m_transform.ConvertInPlace(data + offset, static_cast<size_t>(m_destBPL));
}

}  // namespace rastercvrt
