// The adapter's result codes in words: the code's name beside the number
// and the description the result document carries.
#pragma once
#include <string>

namespace adapterctl {

struct Answer;

// Code and description of a result document; false (code -1) when the
// text is no result document.
bool ReadResultDocument(const std::wstring& document, long* code, std::wstring* description);

// The adapter's name for a result code ("LLD_ERR_IN_USE"); empty for a
// code it does not name.
const char* ResultCodeName(long code);

// "32776 (0x8008, LLD_ERR_IN_USE): The scanner is in use by another
// application." for an answer's result.
std::string ResultInWords(const Answer& answer);

}  // namespace adapterctl
