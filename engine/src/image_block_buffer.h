// Image block buffer: the byte store through which the scan engine's read
// path hands image data from de-interleaved lines to the caller, filled at
// the end and drained from the start.
#pragma once
#include "error.h"
#include "owned.h"

class ImageBlockBuffer : public ErrorContainer {
public:
    ImageBlockBuffer() = default;
    ~ImageBlockBuffer();
    ImageBlockBuffer(const ImageBlockBuffer&) = delete;
    ImageBlockBuffer& operator=(const ImageBlockBuffer&) = delete;

    BOOL Allocate(DWORD dwSize);
    void Free();
    void Reset();
    // Copies as much as fits from the unread bytes into pDestination from
    // *pdwPosition on and advances both sides.
    void CopyOut(BYTE* pDestination, DWORD dwDestinationSize, DWORD* pdwPosition);
    // Moves as much as fits of the unread bytes behind pOther's unread bytes.
    void MoveTo(ImageBlockBuffer* pOther);
    // Room for dwBytes more bytes after the unread ones, or nullptr when they
    // do not fit; the bytes count once CommitAppend is called. The writer
    // fills the room in place, so a line lands here without a staging copy.
    BYTE* AppendSpace(DWORD dwBytes);
    void CommitAppend(DWORD dwBytes);
    BOOL Append(const BYTE* pData, DWORD dwBytes);

    DWORD GetCapacity() const { return m_dwCapacity; }
    DWORD GetFilled() const { return m_dwFilled; }
    DWORD GetReadOffset() const { return m_dwReadOffset; }
    BOOL IsEmpty() const { return m_dwFilled == 0; }
    const BYTE* GetData() const { return m_pbyBuffer ? m_pbyBuffer.get() + m_dwReadOffset : nullptr; }
    DWORD GetPageEnd() const { return m_bPageEnd; }
    void SetPageEnd(DWORD bPageEnd) { m_bPageEnd = bPageEnd; }

private:
    // Unread bytes go back to the start when the tail has no room left.
    void Compact();

    ScanBuffer m_pbyBuffer;
    DWORD m_dwCapacity = 0;
    DWORD m_dwReadOffset = 0;
    DWORD m_dwFilled = 0;
    DWORD m_bPageEnd = 0;
};
