// Error record operations: set with truncation and a log line, read back with
// optional outputs, copy from a sub-object on the failure path.
#include "error.h"

#include "debuglog.h"

#include <cstring>

ErrorContainer::ErrorContainer() { memset(&m_Error, 0, sizeof(m_Error)); }

// The whole description field is cleared before at most 511 characters are copied in, so the last
// of its 512 bytes stays zero and the text is terminated at any length. A null text leaves an
// empty description. Each call replaces the previous record.
void ErrorContainer::SetError(BYTE byShortErrorCode, DWORD dwLongErrorCode, DWORD dwInternalErrorCode,
                              const char* pszErrorDescription) {
    m_Error.byShortErrorCode = byShortErrorCode;
    m_Error.dwLongErrorCode = dwLongErrorCode;
    m_Error.dwInternalErrorCode = dwInternalErrorCode;
    memset(m_Error.pszErrorDescription, 0, sizeof(m_Error.pszErrorDescription));
    if (pszErrorDescription) {
        // A long text is cut, never refused: the codes matter more than the text.
        strncpy(m_Error.pszErrorDescription, pszErrorDescription, ERROR_DESCRIPTION_MAXLENGTH - 1);
    }
    // One format serves both sinks, and both print the stored description, so the log shows the
    // text as it was cut. The casts give %u the unsigned int it expects; a DWORD is an unsigned
    // long.
    static const char kFormat[] =
        "SetError(\nBYTE byShortErrorCode<%u>,\nDWORD dwLongErrorCode<%u>,\nDWORD dwInternalErrorCode<%u>,\n"
        "char pszErrorDescription[ERROR_DESCRIPTION_MAXLENGTH]<%s>)\n";
    DebugClass::LogToDV(kFormat, unsigned(byShortErrorCode), unsigned(dwLongErrorCode),
                        unsigned(dwInternalErrorCode), m_Error.pszErrorDescription);
    DebugClass::LogToFile(kFormat, unsigned(byShortErrorCode), unsigned(dwLongErrorCode),
                          unsigned(dwInternalErrorCode), m_Error.pszErrorDescription);
}

void ErrorContainer::GetError(BYTE* pbyShortErrorCode, DWORD* pdwLongErrorCode, DWORD* pdwInternalErrorCode,
                              char* pszErrorDescription) const {
    if (pbyShortErrorCode) *pbyShortErrorCode = m_Error.byShortErrorCode;
    if (pdwLongErrorCode) *pdwLongErrorCode = m_Error.dwLongErrorCode;
    if (pdwInternalErrorCode) *pdwInternalErrorCode = m_Error.dwInternalErrorCode;
    // Copies the full field however short the text is, so the caller's buffer must hold
    // ERROR_DESCRIPTION_MAXLENGTH bytes.
    if (pszErrorDescription) memcpy(pszErrorDescription, m_Error.pszErrorDescription, ERROR_DESCRIPTION_MAXLENGTH);
}

void ErrorContainer::CopyErrorFrom(const ErrorContainer& source) {
    // Assigns the record directly, so unlike SetError it writes no second log line.
    if (&source != this) m_Error = source.m_Error;
}
