// Helpers the scanner object's files share: log lines on the object's
// feature, owned BSTRs and the texts its log lines quote.
#pragma once
#include "KirnHALScanner.h"

#include <cstdarg>
#include <string>
#include <vector>

#pragma GCC visibility push(hidden)

namespace halscanner {

void LogLine(CLogMethods& log, DWORD level, bool data, const wchar_t* format, ...);
#define HALS_ERROR(...) ::halscanner::LogLine(LogSet(), LEC_ERROR, false, __VA_ARGS__)
#define HALS_WARN(...) ::halscanner::LogLine(LogSet(), LEC_WARNING, false, __VA_ARGS__)
#define HALS_INFO(...) ::halscanner::LogLine(LogSet(), LEC_INFO, false, __VA_ARGS__)
#define HALS_DATA_INFO(...) ::halscanner::LogLine(LogSet(), LEC_INFO, true, __VA_ARGS__)

// A BSTR the adapter hands back, freed when the holder goes.
class OwnedBstr {
public:
    OwnedBstr() = default;
    ~OwnedBstr() { Reset(); }
    OwnedBstr(const OwnedBstr&) = delete;
    OwnedBstr& operator=(const OwnedBstr&) = delete;
    BSTR* Out() {
        Reset();
        return &m_bstr;
    }
    BSTR Get() const { return m_bstr; }
    void Reset() {
        SysFreeString(m_bstr);
        m_bstr = nullptr;
    }

private:
    BSTR m_bstr = nullptr;
};

// A text in double quotes for a log line, or NULL when there is none.
std::wstring Quoted(const wchar_t* text);

// The HRESULT of the thread's last Win32 error, or whenNone when it is 0.
HRESULT LastErrorResult(HRESULT whenNone);

// Parses a document into the store with its document element current, so
// that paths can be read from it; false when there is none or it does not
// parse.
bool LoadDocument(MSXML6StoreSTL& store, const wchar_t* xml);

// A result XML's /Result/ErrorCode (defaultCode when it is missing) and its
// Description; false when the text does not parse.
bool ReadResultXml(MSXML6StoreSTL& store, const wchar_t* xml, int defaultCode, int* code,
                   std::wstring* description = nullptr);

}  // namespace halscanner

#pragma GCC visibility pop

#pragma GCC visibility push(hidden)

namespace halscanner {

// Fills a raster descriptor from an adapter read's <Result> document (the
// store's document); false when a required text is missing or a property
// cannot be set.
// Meta is the read's document in the store or its PlainResult.
template <class Meta>
bool CopyMetaToRasterBlock(CLogMethods& log, Meta& meta, IKirnRasterDescriptor* descriptor);

// The side of a descriptor for the text of /Result/Address/Side.
LONG SideFromText(const std::wstring& text);

// The metadata buffer: a header of five little-endian 64-bit fields, the
// <Operation> text in UTF-16LE with its NUL, then the background raster.
struct MetaBufferHeader {
    ULONGLONG XmlOffset;
    ULONGLONG XmlBytes;
    ULONGLONG DataOffset;
    ULONGLONG DataBytes;
    ULONGLONG BackgroundSides;
};
static_assert(sizeof(MetaBufferHeader) == 40);

// The <Operation> text as the metadata buffer carries it, and the header
// that places it and the background raster behind it.
struct MetaBufferContent {
    MetaBufferHeader header;
    std::vector<uint8_t> text;
    ULONGLONG Size() const { return header.DataOffset + header.DataBytes; }
    // Writes header, text and background into a view of at least Size() bytes.
    void WriteTo(BYTE* view, const BYTE* background) const;
};
MetaBufferContent LayOutMetaBuffer(const std::wstring& operationXml, size_t backgroundBytes);

}  // namespace halscanner

#pragma GCC visibility pop
