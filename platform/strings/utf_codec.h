// The one UTF-8 encoder and decoder of the layer, for the conversions of
// <platform/utf.h> and for the UTF-8 code page, which also needs to know
// whether the text was well-formed.
#pragma once
#include <cstddef>
#include <string>
#include <string_view>

namespace platform {

// Appends the UTF-8 form of n wide characters; a value that is not a Unicode
// scalar value is written as U+FFFD and makes the result false.
bool encode_utf8(const wchar_t* w, size_t n, std::string& out);
// Appends the decoded characters; each maximal invalid subsequence (a bad
// lead byte, a cut or overlong sequence, a surrogate, a value above U+10FFFF)
// becomes one U+FFFD and makes the result false.
bool decode_utf8(std::string_view s, std::wstring& out);

}  // namespace platform
