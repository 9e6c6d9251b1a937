// Image block buffer: append at the end of the unread bytes, take from their
// start, move between buffers without losing or duplicating a byte.
#include "image_block_buffer.h"

#include <cstring>
#include <new>

ImageBlockBuffer::~ImageBlockBuffer() { Free(); }

// A store of the same size is kept, so that page after page fills memory
// already mapped. A new one is left untouched: nothing is read before it is
// written, and the page buffer is sized for the longest sheet the window
// allows, so touching it all would keep memory no shorter sheet uses.
BOOL ImageBlockBuffer::Allocate(DWORD dwSize) {
    if (m_pbyBuffer && m_dwCapacity == dwSize) {
        Reset();
        return TRUE;
    }
    Free();
    m_pbyBuffer = MakeScanBuffer(dwSize ? dwSize : 1);
    if (!m_pbyBuffer) {
        SetError(ErrPair::kNoMemory, kIntNoMemory, "m_pbyBuffer");
        return FALSE;
    }
    m_dwCapacity = dwSize;
    return TRUE;
}

void ImageBlockBuffer::Free() {
    m_pbyBuffer.reset();
    m_dwCapacity = 0;
    Reset();
}

void ImageBlockBuffer::Reset() {
    m_dwReadOffset = 0;
    m_dwFilled = 0;
    m_bPageEnd = 0;
}

void ImageBlockBuffer::CopyOut(BYTE* pDestination, DWORD dwDestinationSize, DWORD* pdwPosition) {
    if (!pdwPosition || *pdwPosition >= dwDestinationSize || !m_dwFilled) return;
    DWORD n = dwDestinationSize - *pdwPosition;
    if (n > m_dwFilled) n = m_dwFilled;
    if (pDestination) memcpy(pDestination + *pdwPosition, m_pbyBuffer.get() + m_dwReadOffset, n);
    m_dwFilled -= n;
    m_dwReadOffset = m_dwFilled ? m_dwReadOffset + n : 0;
    *pdwPosition += n;
}

void ImageBlockBuffer::Compact() {
    if (m_dwReadOffset == 0) return;
    if (m_dwFilled) memmove(m_pbyBuffer.get(), m_pbyBuffer.get() + m_dwReadOffset, m_dwFilled);
    m_dwReadOffset = 0;
}

// The room is counted behind the target's unread bytes, which are first
// moved to its start, so the copy always stays inside the target.
void ImageBlockBuffer::MoveTo(ImageBlockBuffer* pOther) {
    if (!pOther || pOther == this || !m_dwFilled || !pOther->m_pbyBuffer) return;
    pOther->Compact();
    DWORD n = pOther->m_dwCapacity - pOther->m_dwFilled;
    if (n > m_dwFilled) n = m_dwFilled;
    if (!n) return;
    memcpy(pOther->m_pbyBuffer.get() + pOther->m_dwFilled, m_pbyBuffer.get() + m_dwReadOffset, n);
    pOther->m_dwFilled += n;
    m_dwFilled -= n;
    m_dwReadOffset = m_dwFilled ? m_dwReadOffset + n : 0;
}

BYTE* ImageBlockBuffer::AppendSpace(DWORD dwBytes) {
    if (!m_pbyBuffer || dwBytes > m_dwCapacity - m_dwFilled) return nullptr;
    if (dwBytes > m_dwCapacity - m_dwReadOffset - m_dwFilled) Compact();
    return m_pbyBuffer.get() + m_dwReadOffset + m_dwFilled;
}

void ImageBlockBuffer::CommitAppend(DWORD dwBytes) {
    DWORD room = m_dwCapacity - m_dwReadOffset - m_dwFilled;
    m_dwFilled += dwBytes < room ? dwBytes : room;
}

BOOL ImageBlockBuffer::Append(const BYTE* pData, DWORD dwBytes) {
    BYTE* p = AppendSpace(dwBytes);
    if (!p) return FALSE;
    if (dwBytes) memcpy(p, pData, dwBytes);
    CommitAppend(dwBytes);
    return TRUE;
}
