// Reading decimal numbers from settings documents the same way in every
// module, whatever locale the user's process runs under.
#pragma once

#pragma GCC visibility push(hidden)

// The leading decimal number of text, read with the "C" locale (a point is
// the decimal separator); leading blanks are skipped, reading stops at the
// first character that cannot continue the number, and a text without a
// number (or a null text) gives 0.0. There is no failure result.
double StringToDouble(const wchar_t* text);

#pragma GCC visibility pop
