// NVRAM field model: the controller's 2048-byte memory window described as
// a list of named, typed fields, so the engine reads and writes its
// non-volatile data by name rather than by address.
#pragma once
#include "error.h"

#include <cstdint>
#include <vector>

#define NVRAM_FIELD_NAME_LENGTH 260
#define NVRAM_FIELD_COUNT 135
#define NVRAM_FIRST_FIELD_ADDRESS 144
#define NVRAM_CLASS_MODE_FIELD_TABLE 2

enum NvramFieldType : DWORD {
    kFieldChar = 0,
    kFieldUnsignedChar = 1,
    kFieldShort = 2,
    kFieldUnsignedShort = 3,
    kFieldLong = 4,
    kFieldUnsignedLong = 5,
    kFieldTypeUnknown = 0xFFFFFFFF,
};

struct NVRAM_FIELD {
    char szName[NVRAM_FIELD_NAME_LENGTH];
    DWORD dwAddress;
    DWORD FieldType;
    DWORD dwCount;
};
static_assert(sizeof(NVRAM_FIELD) == 272);

// The C type name each element type is known by; the stored "long" types
// are 32-bit whatever the build's long is.
template <class T>
struct NvramElementTypeName;
template <>
struct NvramElementTypeName<int8_t> { static constexpr const char* value = "char"; };
template <>
struct NvramElementTypeName<uint8_t> { static constexpr const char* value = "unsigned char"; };
template <>
struct NvramElementTypeName<int16_t> { static constexpr const char* value = "short"; };
template <>
struct NvramElementTypeName<uint16_t> { static constexpr const char* value = "unsigned short"; };
template <>
struct NvramElementTypeName<int32_t> { static constexpr const char* value = "long"; };
template <>
struct NvramElementTypeName<uint32_t> { static constexpr const char* value = "unsigned long"; };

class NVRAM_CLASS {
public:
    explicit NVRAM_CLASS(DWORD dwMode);
    void Find(const char* pszName, NVRAM_FIELD* pField, BOOL* pbFound) const;
    // Unknown names give kFieldTypeUnknown, which matches no field.
    static DWORD C_typenameTOFiledType(const char* pszC_typename);
    static DWORD GetBytesOfFieldType(DWORD dwFieldType);
    DWORD GetFieldCount() const { return DWORD(m_Fields.size()); }
    const NVRAM_FIELD& GetField(DWORD i) const { return m_Fields[i]; }

private:
    static const NVRAM_FIELD ms_FieldTable[NVRAM_FIELD_COUNT];
    std::vector<NVRAM_FIELD> m_Fields;
};
