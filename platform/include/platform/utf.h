// Conversions between wide strings (32-bit wchar_t), UTF-8 and UTF-16LE.
// Every place where text crosses a process, file or device boundary in a
// Windows format converts here, so there is one definition of the mapping.
#pragma once
#include <platform/wintypes.h>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

// Invalid code points (lone surrogates, values above U+10FFFF) become U+FFFD.
PLATFORM_API std::string to_utf8(std::wstring_view w);
PLATFORM_API std::string to_utf8(const wchar_t* w);  // NULL gives ""
PLATFORM_API std::wstring from_utf8(std::string_view s);
PLATFORM_API std::u16string to_utf16(std::wstring_view w);
PLATFORM_API std::wstring from_utf16(std::u16string_view s);
// Little-endian byte form, without terminator or byte-order mark.
PLATFORM_API std::vector<uint8_t> to_utf16le_bytes(std::wstring_view w);
// Decodes count bytes of UTF-16LE; an odd trailing byte is ignored.
PLATFORM_API std::wstring from_utf16le_bytes(const void* bytes, size_t count);

}  // namespace platform
