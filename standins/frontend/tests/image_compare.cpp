// image_compare: tells how far one image file's pixels are from another's,
// for the whole-stack test. Exact by default; with --mean-error E the images
// match when each channel's mean absolute difference is at most E (lossy
// compression on one side).
#include <simulator/sheet.h>

#include <cstdio>
#include <cstdlib>
#include <string>

int main(int argc, char** argv) {
    if (argc != 3 && !(argc == 5 && std::string(argv[3]) == "--mean-error")) {
        fprintf(stderr, "usage: image_compare IMAGE REFERENCE [--mean-error E]\n");
        return 2;
    }
    const double bound = argc == 5 ? atof(argv[4]) : 0.0;
    simulator::ImagePixels a, b;
    for (auto [path, image] : {std::pair{argv[1], &a}, std::pair{argv[2], &b}}) {
        if (simulator::load_image_pixels(path, image) != ERROR_SUCCESS) {
            fprintf(stderr, "image_compare: %s cannot be read as an image\n", path);
            return 2;
        }
    }
    if (a.width != b.width || a.height != b.height) {
        printf("%dx%d, the reference %dx%d\n", a.width, a.height, b.width, b.height);
        return 1;
    }
    unsigned long long sum[3] = {0, 0, 0}, differing = 0;
    int worst = 0;
    const size_t pixels = size_t(a.width) * size_t(a.height);
    for (size_t i = 0; i < pixels; ++i) {
        bool same = true;
        for (int c = 0; c < 3; ++c) {
            const int d = std::abs(int(a.rgb[3 * i + c]) - int(b.rgb[3 * i + c]));
            sum[c] += unsigned(d);
            if (d > worst) worst = d;
            same = same && d == 0;
        }
        differing += same ? 0 : 1;
    }
    double mean[3];
    bool within = true;
    for (int c = 0; c < 3; ++c) {
        mean[c] = pixels ? double(sum[c]) / double(pixels) : 0.0;
        within = within && (argc == 5 ? mean[c] <= bound : sum[c] == 0);
    }
    printf("%dx%d: %llu of %zu pixels differ, mean absolute difference R %.3f G %.3f B %.3f, largest %d\n", a.width,
           a.height, differing, pixels, mean[0], mean[1], mean[2], worst);
    return within ? 0 : 1;
}
