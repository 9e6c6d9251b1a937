// A second process for the export tests: loads PX4820.so, opens the device a
// test created, and runs one scripted action, reporting on stdout.
#include "PX4820.h"

#include <platform/utf.h>
#include <platform/windows.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include <unistd.h>

namespace {
HMODULE g_module;
template <class F>
F fn(const char* name) {
    return reinterpret_cast<F>(GetProcAddress(g_module, name));
}
void report(const char* what, BOOL ok) {
    BYTE s = 0;
    DWORD l = 0;
    fn<PFN_ExtGetScannerStatus>("ExtGetScannerStatus")(nullptr, nullptr, nullptr, &s);
    fn<PFN_ExtGetScannerStatusEx>("ExtGetScannerStatusEx")(nullptr, nullptr, nullptr, &l);
    printf("%s %d %u %u\n", what, ok ? 1 : 0, unsigned(s), unsigned(l));
    fflush(stdout);
}
}  // namespace

// usage: export_helper LIBRARY ACTION [ARG]
//   list                  prints the number of listed devices
//   open-call IDENTITY    opens, calls ExtGetScannerAbilityEx and ExtGetLightStatus, closes
//   hold IDENTITY MS      opens, starts a scan job, sleeps MS, ends the job, closes
//   create PATH           tries to create the device, then deletes what it made
//   create-hold PATH      creates, then obeys stdin lines: "job" starts a scan job,
//                         "exit" ends the process without deleting, "delete" deletes
//   scan-hold IDENTITY    opens, starts a job and a letter colour page at 300 dpi,
//                         reads its first 64 lines, reports "midpage" and waits
//                         on stdin (a front-end stopped mid-page); "close"
//                         closes the device in the middle of the job
int main(int argc, char** argv) {
    if (argc < 3) return 2;
    g_module = LoadLibraryW(platform::from_utf8(argv[1]).c_str());
    if (!g_module) return 3;
    const std::string action = argv[2];
    auto Open = fn<PFN_OpenMekDevice>("OpenMekDevice");
    auto Close = fn<PFN_CloseMekDevice>("CloseMekDevice");
    auto Light = fn<PFN_ExtGetLightStatus>("ExtGetLightStatus");
    if (action == "list") {
        char* list = nullptr;
        DWORD count = 0;
        const BOOL ok = fn<PFN_GetDeviceList>("GetDeviceList")(&list, &count, 0);
        printf("list %d %u %s\n", ok ? 1 : 0, unsigned(count), count ? list : "-");
        fflush(stdout);
        fn<PFN_DestroyDeviceList>("DestroyDeviceList")(list);
        return 0;
    }
    if (argc < 4) return 2;
    if (action == "create" || action == "create-hold") {
        auto Create = fn<PFN_CreateMekDevice>("CreateMekDevice");
        auto Delete = fn<PFN_DeleteMekDevice>("DeleteMekDevice");
        HMEKDEVICE c = Create(0, DWORD(strlen(argv[3]) + 1), argv[3]);
        report("create", c != nullptr);
        if (action == "create") {
            if (c) report("delete", Delete(c));
            return 0;
        }
        char line[64];
        while (c && fgets(line, sizeof line, stdin)) {
            if (strncmp(line, "job", 3) == 0) report("job", fn<PFN_ExtStartScanJob>("ExtStartScanJob")(c));
            if (strncmp(line, "exit", 4) == 0) _exit(0);  // gone without deleting
            if (strncmp(line, "delete", 6) == 0) {
                report("delete", Delete(c));
                return 0;
            }
        }
        return 0;
    }
    HMEKDEVICE h = Open(argv[3]);
    report("open", h != nullptr);
    if (!h) return 0;
    if (action == "open-call") {
        SCANNERABILITYEX a{};
        report("ability", fn<PFN_ExtGetScannerAbilityEx>("ExtGetScannerAbilityEx")(h, &a));
        BYTE light = 0;
        report("light", Light(h, &light));
    } else if (action == "hold" && argc >= 5) {
        report("startjob", fn<PFN_ExtStartScanJob>("ExtStartScanJob")(h));
        Sleep(DWORD(atoi(argv[4])));
        report("endjob", fn<PFN_ExtEndScanJob>("ExtEndScanJob")(h));
    } else if (action == "scan-hold") {
        BYTE adf = 0;
        BOOL ok = fn<PFN_ExtStartScanJob>("ExtStartScanJob")(h) &&
                  fn<PFN_ExtGetADFStatus>("ExtGetADFStatus")(h, &adf);
        SCANPARAMETER w{};
        w.PixelsPerLine = 2544;
        w.ScanLines = 3300;
        w.ScanMode = 4;
        w.ScanMethod = 1;
        w.BitsPerPixel = 24;
        w.HalftonePattern = 1;
        w.Highlight = 255;
        w.ScanOptions = 0x9000;
        w.XResolution = w.YResolution = 300;
        w.Sides = 1;
        ok = ok && fn<PFN_ExtSetScanParameter>("ExtSetScanParameter")(h, &w) &&
             fn<PFN_ExtStartScan>("ExtStartScan")(h);
        static BYTE lines[2544 * 3 * 64];
        IO_STATUS io{};
        io.pBuffer = lines;
        io.dwRequestedBytes = sizeof lines;
        ok = ok && fn<PFN_ExtReadScanEx>("ExtReadScanEx")(h, &io) &&
             io.dwReturnedBytes == sizeof lines;
        report("midpage", ok);
        char line[64];
        while (fgets(line, sizeof line, stdin)) {
            if (strncmp(line, "close", 5) == 0) break;  // closed in the middle of the job
        }
    } else if (action == "open-wait") {
        char line[64];
        if (!fgets(line, sizeof line, stdin)) return 4;
        BYTE light = 0;
        report("light", Light(h, &light));
    }
    report("close", Close(h));
    return 0;
}
