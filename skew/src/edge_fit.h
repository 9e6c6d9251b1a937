// Straight-line fits through a sheet edge: how well the points line up
// (quality) and how far the edge drifts per line (angle in degrees).
#pragma once
#include "edge_list.h"

namespace skew {

struct EdgeFit {
    double quality = 0.0;
    double angle = 0.0;
};

// Least-squares fit of points [first, first + count) with the line as the
// abscissa and the column as the ordinate. A degenerate window (all points in
// one column) yields a quality that is not a number.
EdgeFit FitWindow(const EdgePoint* points, size_t count);

// Best fit over the windows that drop a growing number of points from either
// end of the list, so a few stray points at the start or end of a sheet (its
// leading corner, a torn edge) do not spoil the angle.
EdgeFit EvaluateEdgeList(const EdgeList& list);

// Merges the two edges' fits into one angle; quality 0 when neither edge is
// straight enough to trust.
EdgeFit CombineEdgeFits(const EdgeFit& left, const EdgeFit& right);

}  // namespace skew
