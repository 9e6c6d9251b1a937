// Value data between the caller's form and the stored form: strings are kept
// as UTF-16LE and handed out as wide characters (W functions) or UTF-8 (A
// functions); every other type passes through as raw bytes.
#pragma once
#include <platform/wintypes.h>

#include <string>
#include <vector>

namespace platform::reg {

bool is_string_type(DWORD type);

// cb counts bytes of the caller's buffer; a partial trailing unit is dropped.
std::vector<uint8_t> stored_from_wide(DWORD type, const BYTE* data, DWORD cb);
std::vector<uint8_t> stored_from_narrow(DWORD type, const BYTE* data, DWORD cb);
std::vector<uint8_t> wide_from_stored(DWORD type, const std::vector<uint8_t>& stored);
std::vector<uint8_t> narrow_from_stored(DWORD type, const std::vector<uint8_t>& stored);

// Hands bytes to a caller the Windows way: with data NULL only the size is
// reported; a buffer too small gives ERROR_MORE_DATA and the size needed.
LONG copy_out(const std::vector<uint8_t>& bytes, LPBYTE data, LPDWORD cb);

// Copies a name into a character buffer of *cch characters (terminator
// included); on success *cch becomes the length without the terminator.
LONG copy_name(const std::wstring& name, LPWSTR buf, LPDWORD cch);

}  // namespace platform::reg
