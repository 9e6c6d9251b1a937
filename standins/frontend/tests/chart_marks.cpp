// chart_marks: tells whether a scanned side of the geometry chart (8.5 inches
// wide) is the sheet to the pixel: its width is the sheet's, the corner mark
// starts and ends on the rows and columns the chart prints it on, and the
// first and last columns are paper, not the backing beside the sheet. The
// back's mark is at its right edge as that face is read.
//
//   chart_marks IMAGE DPI front|back
#include <simulator/sheet.h>

#include <cstdio>
#include <cstdlib>
#include <string>

int main(int argc, char** argv) {
    if (argc != 4 || (std::string(argv[3]) != "front" && std::string(argv[3]) != "back")) {
        fprintf(stderr, "usage: chart_marks IMAGE DPI front|back\n");
        return 2;
    }
    const int dpi = atoi(argv[2]);
    const bool back = std::string(argv[3]) == "back";
    simulator::ImagePixels p;
    if (dpi < 50 || simulator::load_image_pixels(argv[1], &p) != ERROR_SUCCESS) {
        fprintf(stderr, "chart_marks: %s cannot be read as an image\n", argv[1]);
        return 2;
    }
    using G = simulator::ChartGeometry;
    const int width = int(8.5 * dpi + 0.5);
    if (p.width != width) {
        printf("%d pixels wide, the sheet %d\n", p.width, width);
        return 1;
    }
    // First dark and first light again, from the face's own left edge.
    const int a = int(G::kMarkOffset * dpi + 0.5), b = int((G::kMarkOffset + G::kMarkSize) * dpi + 0.5);
    if (p.height <= b + 10) {
        printf("%d lines, too short for the chart\n", p.height);
        return 1;
    }
    auto column = [&](int from_edge) { return back ? width - 1 - from_edge : from_edge; };
    auto green = [&](int x, int y) { return int(p.rgb[(size_t(y) * size_t(p.width) + size_t(x)) * 3 + 1]); };
    // A pixel is dark when the mark covers most of it: where the driver
    // scales lines (150 dpi from 200), the mark's first row shows part paper.
    const int mid = (a + b) / 2;
    const struct {
        int x, y;
        bool dark;
        const char* what;
    } probes[] = {
        {column(a - 1), mid, false, "the column before the mark"}, {column(a), mid, true, "the mark's first column"},
        {column(b - 1), mid, true, "the mark's last column"},      {column(b), mid, false, "the column after the mark"},
        {column(mid), a - 1, false, "the row above the mark"},     {column(mid), a, true, "the mark's first row"},
        {column(mid), b - 1, true, "the mark's last row"},         {column(mid), b, false, "the row below the mark"},
    };
    for (const auto& pr : probes) {
        const int v = green(pr.x, pr.y);
        if (pr.dark ? v >= 120 : v <= 160) {
            printf("%s (column %d, row %d) reads %d\n", pr.what, pr.x, pr.y, v);
            return 1;
        }
    }
    // The sheet's edges are paper, not the backing beyond them.
    const int paper = green(width / 2, b + 10);
    for (int x : {0, width - 1}) {
        if (std::abs(green(x, b + 10) - paper) > 4) {
            printf("column %d reads %d, the paper %d\n", x, green(x, b + 10), paper);
            return 1;
        }
    }
    printf("the mark and the edges sit where the sheet has them\n");
    return 0;
}
