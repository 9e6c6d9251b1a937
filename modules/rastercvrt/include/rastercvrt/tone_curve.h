// A stream's tone settings turned into one lookup table: the per-channel
// gamma strings of its settings give the base table, and brightness,
// contrast, gamma correction and the black and white levels are folded in.
#pragma once
#include <shared/xmlstore.h>

#include <cstdint>
#include <vector>

#pragma GCC visibility push(hidden)

namespace rastercvrt {

// The output level for input v with brightness b, contrast c (128 neutral)
// and gamma g (1.0 neutral). A gamma that is not a positive number counts as
// 1.0, so that the curve stays defined whatever a document asks for.
uint8_t ToneCurveValue(uint8_t v, uint8_t b, uint8_t c, double g);

// Every entry e becomes ToneCurveValue(e, b, c, g); then entries below the
// black level become 0 and entries above the white level 255.
void ApplyToneCurve(std::vector<uint8_t>& table, uint8_t brightness, uint8_t contrast, double gamma,
                    int whiteLevel, int blackLevel);

// The table for the Gamma element at the store's current position: 256
// entries when its first EightBit child is Gray, else 768 (red, green,
// blue). A child that does not fit the size chosen by the first is skipped.
// log, when given, receives the parsing lines.
std::vector<uint8_t> BuildGammaTable(MSXML6StoreSTL& store, uint8_t brightness, uint8_t contrast, double gamma,
                                     int whiteLevel, int blackLevel, CLogMethods* log);

// True when the table changes no sample of the given layout: its one (or
// its three) 256-entry sections are the identity.
bool IsIdentityTable(const std::vector<uint8_t>& table);

}  // namespace rastercvrt

#pragma GCC visibility pop
