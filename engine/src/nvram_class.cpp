// NVRAM field model: address assignment, name lookup and element types.
#include "nvram_class.h"

#include "debuglog.h"

#include <cstring>

// Holds the field list by which non-volatile data is found by name. The constructor copies the
// static table and replaces the addresses after the first with a running sum, so a four-byte field
// at 144 puts the next at 148. Another mode leaves the list empty, and Find then reports nothing
// found.
NVRAM_CLASS::NVRAM_CLASS(DWORD dwMode) {
    if (dwMode != NVRAM_CLASS_MODE_FIELD_TABLE) return;
    m_Fields.assign(ms_FieldTable, ms_FieldTable + NVRAM_FIELD_COUNT);
    for (DWORD i = 0; i + 1 < NVRAM_FIELD_COUNT; ++i)
        m_Fields[i + 1].dwAddress =
            m_Fields[i].dwAddress + m_Fields[i].dwCount * GetBytesOfFieldType(m_Fields[i].FieldType);
}

void NVRAM_CLASS::Find(const char* pszName, NVRAM_FIELD* pField, BOOL* pbFound) const {
    BOOL found = FALSE;
    for (const NVRAM_FIELD& f : m_Fields) {
        if (pszName && strcmp(f.szName, pszName) == 0) {
            found = TRUE;
            if (pField) *pField = f;  // a later match of a repeated name wins
        }
    }
    if (pbFound) *pbFound = found;
}

DWORD NVRAM_CLASS::C_typenameTOFiledType(const char* pszC_typename) {
    static const char* const kNames[] = {"char", "unsigned char", "short", "unsigned short", "long", "unsigned long"};
    // The index returned is the field type itself, so kNames must keep the order of
    // NvramFieldType: "short" is at 2, which is kFieldShort.
    for (DWORD i = 0; i < 6; ++i)
        if (pszC_typename && strcmp(pszC_typename, kNames[i]) == 0) return i;
    DebugClass::LogToFile(
        "[WARNING]at NVRAM_CLASS::C_typenameTOFiledType(),if(strcmp(pszC_typename,CHAR_CName)==0)=>else\n");
    return kFieldTypeUnknown;
}

DWORD NVRAM_CLASS::GetBytesOfFieldType(DWORD dwFieldType) {
    switch (dwFieldType) {
    case kFieldChar:
    case kFieldUnsignedChar:
        return 1;
    case kFieldShort:
    case kFieldUnsignedShort:
        return 2;
    case kFieldLong:
    case kFieldUnsignedLong:
        return 4;
    default:
        DebugClass::LogToFile("[WARNING]at NVRAM_CLASS::GetBytesOfFieldType(),switch(dwFieldType)=>default:\n");
        // A width of 0 makes the constructor give the following field this field's address.
        return 0;
    }
}
