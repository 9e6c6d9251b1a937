// image_compare: tells how far one image file's pixels are from another's,
// for the whole-stack test. Exact by default; with --mean-error E the images
// match when each channel's mean absolute difference is at most E (lossy
// compression on one side). With --inverted the reference's levels are
// turned over first (255 - v), with --tone B C G each of its levels is put
// through the tone curve of brightness B, contrast C and gamma G, so that an
// image a module inverted or tone-mapped is compared with one it left as
// scanned.
#include <simulator/sheet.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

// The tone curve: brightness and contrast 128 and gamma 1.0 leave a level.
int tone(int v, int brightness, int contrast, double gamma) {
    double x = v / 255.0;
    const double db = (brightness - 128) / 128.0;
    x = db < 0 ? x * (1 + db) : x + (1 - x) * db;
    const double dc = (contrast - 128) / 128.0;
    double y = x <= 0.5 ? x : 1 - x;
    if (y < 0) y = 0;
    double h = dc < 0 ? std::pow(2 * y, dc + 1) : std::pow(2 * y, dc == 1 ? 127.0 : 1 / (1 - dc));
    h /= 2;
    const double z = x > 0.5 ? 1 - h : h;
    return int(std::pow(z, 1 / gamma) * 255) & 0xFF;
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    double bound = 0.0;
    bool lossy = false;
    int table[256];
    for (int i = 0; i < 256; ++i) table[i] = i;
    for (size_t i = 2; i < args.size(); ++i) {
        if (args[i] == "--mean-error" && i + 1 < args.size()) {
            bound = atof(args[++i].c_str());
            lossy = true;
        } else if (args[i] == "--inverted") {
            for (int& t : table) t = 255 - t;
        } else if (args[i] == "--tone" && i + 3 < args.size()) {
            const int b = atoi(args[i + 1].c_str()), c = atoi(args[i + 2].c_str());
            const double g = atof(args[i + 3].c_str());
            i += 3;
            for (int& t : table) t = tone(t, b, c, g);
        } else {
            args.clear();
            break;
        }
    }
    if (args.size() < 2) {
        fprintf(stderr, "usage: image_compare IMAGE REFERENCE [--mean-error E] [--inverted] [--tone B C G]\n");
        return 2;
    }
    simulator::ImagePixels a, b;
    for (auto [path, image] : {std::pair{args[0].c_str(), &a}, std::pair{args[1].c_str(), &b}}) {
        if (simulator::load_image_pixels(path, image) != ERROR_SUCCESS) {
            fprintf(stderr, "image_compare: %s cannot be read as an image\n", path);
            return 2;
        }
    }
    for (uint8_t& v : b.rgb) v = uint8_t(table[v]);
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
        within = within && (lossy ? mean[c] <= bound : sum[c] == 0);
    }
    printf("%dx%d: %llu of %zu pixels differ, mean absolute difference R %.3f G %.3f B %.3f, largest %d\n", a.width,
           a.height, differing, pixels, mean[0], mean[1], mean[2], worst);
    return within ? 0 : 1;
}
