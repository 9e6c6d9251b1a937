// Page-sized test rasters for the converter's benchmarks.
#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

// A letter page at 300 dpi.
constexpr int kPageWidth = 2550;
constexpr int kPageLines = 3300;

// Photo-like colour content: smooth shading, edges and fine noise, so that
// the coder meets what a scanned page gives it rather than a flat fill.
std::vector<uint8_t> PhotoLikePage(int width, int lines, int components);

// Chart-like colour content: a white sheet with grey and colour patches,
// thin lines and text-sized strokes, as a test chart scans.
std::vector<uint8_t> ChartLikePage(int width, int lines, int components);
