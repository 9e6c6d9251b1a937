// scancli: scans every sheet in the simulated scanner's tray through the
// engine library's exports, as an imaging front-end would, and writes each
// side as a PNG file.
#include "PX4820.h"

#include <platform/setupapi.h>
#include <platform/utf.h>
#include <platform/windows.h>

#include <png.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

namespace {

const char kUsage[] =
    "usage: scancli [--root DIR] [--serial SN] [--mode color|gray] [--duplex] [--dpi N]\n"
    "               [--width INCHES] [--length INCHES] [--out DIR] [--library PATH]\n"
    "Scans every sheet in the scanner's tray and writes sheet-NNN-front.png (and\n"
    "sheet-NNN-back.png with --duplex) into DIR (default ./scans). The device is\n"
    "opened when another process registered it, else created for this run.\n"
    "Exit codes: 0 done, 1 failed, 2 bad command line.\n";

struct Options {
    std::string root, serial, out = "scans", library = "PX4820.dll";
    bool color = true, duplex = false;
    int dpi = 300;
    double width = 8.5, length = 14.0;
};

int usage(const std::string& problem) {
    fprintf(stderr, "scancli: %s\n%s", problem.c_str(), kUsage);
    return 2;
}

bool parse_number(const char* s, double lo, double hi, double* out) {
    char* end = nullptr;
    const double v = strtod(s, &end);
    if (!end || *end || end == s || !(v >= lo && v <= hi)) return false;
    *out = v;
    return true;
}

int parse(int argc, char** argv, Options* o) {
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        auto value = [&](std::string* v) {
            if (i + 1 >= argc) return false;
            *v = argv[++i];
            return !v->empty();
        };
        double d = 0;
        std::string v;
        if (a == "--duplex") o->duplex = true;
        else if (a == "--root" && value(&v)) o->root = v;
        else if (a == "--serial" && value(&v)) o->serial = v;
        else if (a == "--out" && value(&v)) o->out = v;
        else if (a == "--library" && value(&v)) o->library = v;
        else if (a == "--mode" && value(&v)) {
            if (v != "color" && v != "gray") return usage("--mode takes color or gray");
            o->color = v == "color";
        } else if (a == "--dpi" && value(&v)) {
            if (!parse_number(v.c_str(), 50, 600, &d) || d != int(d)) return usage("--dpi takes a whole number 50 to 600");
            o->dpi = int(d);
        } else if ((a == "--width" || a == "--length") && value(&v)) {
            const double hi = a == "--width" ? 8.5 : 14.0;
            if (!parse_number(v.c_str(), 1.0, hi, &d)) return usage(a + " takes inches from 1 to " + std::to_string(int(hi)));
            (a == "--width" ? o->width : o->length) = d;
        } else if (a == "--help" || a == "-h") {
            printf("%s", kUsage);
            exit(0);
        } else {
            return usage("bad argument '" + a + "'");
        }
    }
    return 0;
}

HMODULE g_module;
template <class F>
F fn(const char* name) {
    F f = reinterpret_cast<F>(GetProcAddress(g_module, name));
    if (!f) {
        fprintf(stderr, "scancli: the engine library has no export %s\n", name);
        exit(1);
    }
    return f;
}

std::string last_error(const char* what) {
    BYTE s = 0;
    DWORD l = 0;
    fn<PFN_ExtGetScannerStatus>("ExtGetScannerStatus")(nullptr, nullptr, nullptr, &s);
    fn<PFN_ExtGetScannerStatusEx>("ExtGetScannerStatusEx")(nullptr, nullptr, nullptr, &l);
    return std::string(what) + " failed with engine error (" + std::to_string(s) + ", " + std::to_string(l) + ")";
}

// The still-image device paths of this scanner model, through SetupAPI.
std::vector<std::string> scanner_paths(const std::string& serial) {
    static const GUID kStillImage = {0x6BDD1FC6, 0x810F, 0x11D0, {0xBE, 0xC7, 0x08, 0x00, 0x2B, 0xE2, 0x09, 0x2F}};
    std::vector<std::string> out;
    HDEVINFO set = SetupDiGetClassDevsA(&kStillImage, nullptr, nullptr, DIGCF_PRESENT | DIGCF_DEVICEINTERFACE);
    if (set == INVALID_HANDLE_VALUE) return out;
    for (DWORD i = 0; i < 256; ++i) {
        SP_DEVICE_INTERFACE_DATA data{};
        data.cbSize = sizeof data;
        if (!SetupDiEnumDeviceInterfaces(set, nullptr, &kStillImage, i, &data)) break;
        DWORD required = 0;
        SetupDiGetDeviceInterfaceDetailA(set, &data, nullptr, 0, &required, nullptr);
        if (required < sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_A)) required = sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_A);
        std::vector<BYTE> buffer(required + 1, 0);
        auto* detail = reinterpret_cast<PSP_DEVICE_INTERFACE_DETAIL_DATA_A>(buffer.data());
        detail->cbSize = sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_A);
        if (!SetupDiGetDeviceInterfaceDetailA(set, &data, detail, required, nullptr, nullptr)) continue;
        std::string path = detail->DevicePath, lower = path;
        for (char& c : lower) c = char(tolower(static_cast<unsigned char>(c)));
        if (lower.find("vid_0f3c&pid_0a21") == std::string::npos) continue;
        std::string wanted = serial;
        for (char& c : wanted) c = char(tolower(static_cast<unsigned char>(c)));
        if (!serial.empty() && lower.find("#" + wanted + "#") == std::string::npos) continue;
        out.push_back(path);
    }
    SetupDiDestroyDeviceInfoList(set);
    return out;
}

bool write_png(const std::string& file, const std::vector<BYTE>& data, DWORD width, DWORD lines, bool color) {
    FILE* f = fopen(file.c_str(), "wb");
    if (!f) return false;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png ? png_create_info_struct(png) : nullptr;
    if (!png || !info || setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        fclose(f);
        return false;
    }
    png_init_io(png, f);
    png_set_IHDR(png, info, width, lines, 8, color ? PNG_COLOR_TYPE_RGB : PNG_COLOR_TYPE_GRAY, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    const size_t stride = size_t(width) * (color ? 3 : 1);
    for (DWORD y = 0; y < lines; ++y) png_write_row(png, const_cast<BYTE*>(&data[y * stride]));
    png_write_end(png, info);
    png_destroy_write_struct(&png, &info);
    return fclose(f) == 0;
}

}  // namespace

int main(int argc, char** argv) {
    Options o;
    if (int rc = parse(argc, argv, &o)) return rc;
    if (!o.root.empty()) setenv("PLATFORM_ROOT", std::filesystem::absolute(o.root).c_str(), 1);
    g_module = LoadLibraryW(platform::from_utf8(o.library).c_str());
    if (!g_module) {
        fprintf(stderr, "scancli: cannot load the engine library %s (error %u)\n", o.library.c_str(),
                unsigned(GetLastError()));
        return 1;
    }
    auto GetList = fn<PFN_GetDeviceList>("GetDeviceList");
    auto DestroyList = fn<PFN_DestroyDeviceList>("DestroyDeviceList");
    auto Open = fn<PFN_OpenMekDevice>("OpenMekDevice");
    auto Create = fn<PFN_CreateMekDevice>("CreateMekDevice");
    auto Close = fn<PFN_CloseMekDevice>("CloseMekDevice");
    auto Delete = fn<PFN_DeleteMekDevice>("DeleteMekDevice");
    auto StartJob = fn<PFN_ExtStartScanJob>("ExtStartScanJob");
    auto EndJob = fn<PFN_ExtEndScanJob>("ExtEndScanJob");
    auto Start = fn<PFN_ExtStartScan>("ExtStartScan");
    auto Stop = fn<PFN_ExtStopScan>("ExtStopScan");
    auto ADF = fn<PFN_ExtGetADFStatus>("ExtGetADFStatus");
    auto SetParam = fn<PFN_ExtSetScanParameter>("ExtSetScanParameter");
    auto ReadEx = fn<PFN_ExtReadScanEx>("ExtReadScanEx");

    // A registered device is opened; otherwise this run registers one.
    HMEKDEVICE h = nullptr;
    bool created = false;
    char* list = nullptr;
    DWORD count = 0;
    if (GetList(&list, &count, 0) && count) {
        const DEVICE_LIST_ENTRY* e = reinterpret_cast<const DEVICE_LIST_ENTRY*>(list);
        for (DWORD i = 0; i < count && !h; ++i)
            if (o.serial.empty() || strncasecmp(e[i].szSerial, o.serial.c_str(), 24) == 0) h = Open(e[i].szIdentity);
    }
    DestroyList(list);
    if (!h) {
        const auto paths = scanner_paths(o.serial);
        if (paths.empty()) {
            fprintf(stderr, "scancli: no scanner%s is attached\n", o.serial.empty() ? "" : (" with serial " + o.serial).c_str());
            return 1;
        }
        h = Create(0, DWORD(paths[0].size() + 1), paths[0].c_str());
        if (!h) {
            fprintf(stderr, "scancli: %s\n", last_error("CreateMekDevice").c_str());
            return 1;
        }
        created = true;
    }
    std::error_code ec;
    std::filesystem::create_directories(o.out, ec);

    SCANPARAMETER w{};
    w.PixelsPerLine = WORD(o.width * o.dpi) / 8 * 8;
    w.ScanLines = WORD(o.length * o.dpi);
    w.ScanMode = o.color ? 4 : 2;
    w.ScanMethod = o.duplex ? 4 : 1;
    w.BitsPerPixel = o.color ? 24 : 8;
    w.HalftonePattern = 1;
    w.Highlight = 255;
    w.ScanOptions = 0x9000;
    w.XResolution = w.YResolution = WORD(o.dpi);
    w.Sides = o.duplex ? 2 : 1;
    const DWORD lineBytes = DWORD(w.BitsPerPixel) * w.PixelsPerLine / 8;

    int rc = 0, sheets = 0;
    std::string problem;
    if (!StartJob(h)) {
        problem = last_error("ExtStartScanJob");
    } else {
        for (; problem.empty(); ++sheets) {
            BYTE status = 0;
            if (!ADF(h, &status)) {
                problem = last_error("ExtGetADFStatus");
                break;
            }
            if (!(status & 1)) break;
            if (!SetParam(h, &w)) {
                problem = last_error("ExtSetScanParameter");
                break;
            }
            for (int side = 0; side < (o.duplex ? 2 : 1) && problem.empty(); ++side) {
                if (!Start(h)) {
                    problem = last_error("ExtStartScan");
                    break;
                }
                std::vector<BYTE> image, chunk(lineBytes * 64);
                const size_t total = size_t(lineBytes) * w.ScanLines;
                while (image.size() < total) {
                    IO_STATUS io{};
                    io.pBuffer = chunk.data();
                    io.dwRequestedBytes = DWORD(std::min(chunk.size(), total - image.size()));
                    if (!ReadEx(h, &io)) {
                        problem = last_error("ExtReadScanEx");
                        break;
                    }
                    image.insert(image.end(), chunk.begin(), chunk.begin() + io.dwReturnedBytes);
                    if (io.dwReturnedBytes < io.dwRequestedBytes) break;  // the sheet ended
                }
                if (problem.empty() && !Stop(h)) problem = last_error("ExtStopScan");
                if (!problem.empty()) break;
                char name[64];
                snprintf(name, sizeof name, "sheet-%03d-%s.png", sheets + 1, side ? "back" : "front");
                const std::string file = (std::filesystem::path(o.out) / name).string();
                const DWORD lines = DWORD(image.size() / lineBytes);
                if (!write_png(file, image, w.PixelsPerLine, lines, o.color)) {
                    problem = "cannot write " + file;
                    break;
                }
                printf("%s  %ux%u pixels, %d dpi, %s\n", file.c_str(), unsigned(w.PixelsPerLine), unsigned(lines),
                       o.dpi, o.color ? "colour" : "gray");
            }
        }
        if (!EndJob(h) && problem.empty()) problem = last_error("ExtEndScanJob");
    }
    if (!problem.empty()) {
        fprintf(stderr, "scancli: %s\n", problem.c_str());
        rc = 1;
    } else {
        printf("scanned %d sheet%s into %s\n", sheets, sheets == 1 ? "" : "s",
               std::filesystem::absolute(o.out).string().c_str());
    }
    if (created ? !Delete(h) : !Close(h)) fprintf(stderr, "scancli: releasing the device: %s\n", last_error("release").c_str());
    return rc;
}
