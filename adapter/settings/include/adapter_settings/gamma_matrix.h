// Gamma tables and the colour matrix as the settings documents carry them,
// and the tone curve that folds brightness, contrast and gamma into a table.
#pragma once
#include <platform/windows.h>

#include <cstddef>

#pragma GCC visibility push(hidden)

// One table: 256 bytes in a 512-byte slot whose second half stays zero.
constexpr size_t kGammaSlotBytes = 512;
// Per side of a scan: red, green and blue slots at 0, 512 and 1024.
constexpr size_t kGammaAreaBytes = 2560;
constexpr size_t kGammaTablesBytes = 3 * kGammaSlotBytes;
constexpr size_t kMatrixValues = 9;

// Why a table text was refused; the settings object turns it into its log line.
enum class TableParseResult { Ok, NoDestination, WrongLength, BadValue };

// 256 tokens "0x" plus two hex digits, one per input level; line breaks count
// as blanks. On success the 512-byte slot (table, then zeros; with wide the
// value at 2i+1 after a zero at 2i) is written to destination, else nothing.
TableParseResult ParseGammaText(const wchar_t* text, BYTE* destination, bool wide);
// Nine tokens "0x" plus three hex digits, row by row.
TableParseResult ParseMatrixText(const wchar_t* text, WORD* destination);

// The output level for input v with brightness b, contrast c (128 neutral)
// and gamma g (1.0 neutral).
BYTE ApplyToneCurve(BYTE v, BYTE b, BYTE c, double g);

#pragma GCC visibility pop
