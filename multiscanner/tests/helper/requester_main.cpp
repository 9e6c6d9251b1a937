// A requester and engine opener in a process of its own: asks the service
// for the device object, then opens it by identity through the engine
// library of the system folder, as the device adapter does. Reads commands
// from stdin and answers each with one line on stdout.
//
// usage: multiscanner_requester PREFIX DEVICE-PATH
//   create | create-twice | delete   the handshake; "create ok|failed|unserved|timeout"
//   open IDENTITY                    "open 1" or "open 0 SHORT LONG"
//   list                             "list N IDENTITY..."
//   scan                             one page, front side, gray: "scan 1 LINES" or "scan 0 STEP SHORT LONG"
//   button                           waits for a panel button: "button EVENT BUTTON" or "button none"
//   close                            "close 1|0"
#include "PX4820.h"
#include "device_names.h"
#include "requester.h"

#include <platform/utf.h>
#include <platform/windows.h>

#include <cstdio>
#include <cstring>
#include <iostream>
#include <string>
#include <vector>

namespace {

// Loaded by the first command that needs the engine and kept until the process ends. Everything
// that goes through fn relies on it being set.
HMODULE g_engine;

// Looks the export up again on each call and casts it unchecked, so F must be the export's exact
// type and LoadEngine must have succeeded first.
template <class F>
F fn(const char* name) {
    return reinterpret_cast<F>(GetProcAddress(g_engine, name));
}

// Gives the engine's error as "SHORT LONG" in decimal, the byte code first. It passes no device
// handle, so it also serves a failed open, where there is none.
std::string LastPair() {
    BYTE s = 0;
    DWORD l = 0;
    fn<PFN_ExtGetScannerStatus>("ExtGetScannerStatus")(nullptr, nullptr, nullptr, &s);
    fn<PFN_ExtGetScannerStatusEx>("ExtGetScannerStatusEx")(nullptr, nullptr, nullptr, &l);
    return std::to_string(s) + " " + std::to_string(l);
}

// The flush matters: stdout to a pipe is block buffered, and a parent waiting for the answer would
// otherwise not see it.
void Say(const std::string& line) {
    std::printf("%s\n", line.c_str());
    std::fflush(stdout);
}

// A failed load leaves g_engine null, so the next open or list tries again.
bool LoadEngine() {
    if (g_engine) return true;
    wchar_t folder[MAX_PATH];
    const UINT n = GetSystemDirectoryW(folder, MAX_PATH);
    g_engine = LoadLibraryW((std::wstring(folder, n) + L"\\PX4820.dll").c_str());
    return g_engine != nullptr;
}

// One gray page at 150 dpi from the tray, front side only.
std::string ScanPage(HMEKDEVICE h) {
    // The job and scan start and stop exports are all called through this one function type: a
    // device handle in, success out.
    auto call0 = [](const char* name, HMEKDEVICE d) { return fn<PFN_ExtStartScanJob>(name)(d); };
    if (!call0("ExtStartScanJob", h)) return "scan 0 job " + LastPair();
    std::string result;
    BYTE paper = 0;
    SCANPARAMETER w{};
    w.XResolution = w.YResolution = 150;
    // Rounded down to a multiple of 8: 8.5 * 150 gives 1275, and 1275 / 8 * 8 gives 1272.
    w.PixelsPerLine = WORD(8.5 * 150) / 8 * 8;
    w.ScanLines = WORD(11 * 150);
    w.ScanMode = 2;
    w.ScanMethod = 1;
    w.BitsPerPixel = 8;
    w.HalftonePattern = 1;
    w.Highlight = 255;
    w.ScanOptions = 0x9000;
    w.Sides = 1;
    // Each step runs only if the one before it succeeded, and the first failure names itself in
    // the result. All branches meet at ExtEndScanJob, since the job is already started here.
    if (!fn<PFN_ExtGetADFStatus>("ExtGetADFStatus")(h, &paper)) {
        result = "scan 0 adf " + LastPair();
    } else if (!(paper & 1)) {
        result = "scan 0 no-paper 0 0";
    } else if (!fn<PFN_ExtSetScanParameter>("ExtSetScanParameter")(h, &w)) {
        result = "scan 0 parameter " + LastPair();
    } else if (!call0("ExtStartScan", h)) {
        result = "scan 0 start " + LastPair();
    } else {
        // At 8 bits a pixel is one byte, so the page is 1272 * 1650 = 2098800 bytes. Chunks of 64
        // lines make 25 full reads and a last one of 50 lines.
        const DWORD total = DWORD(w.PixelsPerLine) * w.ScanLines;
        std::vector<BYTE> chunk(size_t(w.PixelsPerLine) * 64);
        DWORD got = 0, lines = 0;
        result.clear();
        while (got < total) {
            IO_STATUS io{};
            io.pBuffer = chunk.data();
            io.dwRequestedBytes = std::min<DWORD>(DWORD(chunk.size()), total - got);
            if (!fn<PFN_ExtReadScanEx>("ExtReadScanEx")(h, &io)) {
                result = "scan 0 read " + LastPair();
                break;
            }
            got += io.dwReturnedBytes;
            lines += io.dwReturnedLines;
            // A short read ends the page. It also keeps a read that returns nothing from looping
            // for ever.
            if (io.dwReturnedBytes < io.dwRequestedBytes) break;
        }
        // The stop is called after a failed read too, but its own error is reported only when no
        // earlier one is in result.
        if (!call0("ExtStopScan", h) && result.empty()) result = "scan 0 stop " + LastPair();
        // Counts whole lines from the bytes received, so a page cut short still answers "scan 1",
        // with fewer than 1650 lines.
        if (result.empty()) result = "scan 1 " + std::to_string(got / w.PixelsPerLine);
    }
    call0("ExtEndScanJob", h);
    return result;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) return 2;
    const std::wstring prefix = platform::from_utf8(argv[1]);
    mstest::Requester requester(prefix, multiscanner::InstanceIdFromPath(platform::from_utf8(argv[2])));
    HMEKDEVICE device = nullptr;
    std::string line;
    while (std::getline(std::cin, line)) {
        // Without a space find gives npos and the whole line is the word, leaving arg empty. "open
        // X" splits into "open" and "X".
        const std::string word = line.substr(0, line.find(' '));
        const std::string arg = line.size() > word.size() ? line.substr(word.size() + 1) : std::string();
        if (word == "create" || word == "create-twice") {
            Say(std::string("create ") + mstest::AnswerName(requester.Create(word == "create" ? 1 : 2)));
        } else if (word == "delete") {
            Say(std::string("delete ") + mstest::AnswerName(requester.Delete()));
        } else if (word == "open") {
            if (!LoadEngine()) {
                Say("open 0 no-engine " + std::to_string(GetLastError()));
                continue;
            }
            device = fn<PFN_OpenMekDevice>("OpenMekDevice")(arg.c_str());
            Say(device ? "open 1" : "open 0 " + LastPair());
        } else if (word == "list") {
            // Unlike open, this ends the process with exit code 3 and prints no answer line.
            if (!LoadEngine()) return 3;
            char* list = nullptr;
            DWORD count = 0;
            fn<PFN_GetDeviceList>("GetDeviceList")(&list, &count, 0);
            std::string out = "list " + std::to_string(count);
            const auto* e = reinterpret_cast<const DEVICE_LIST_ENTRY*>(list);
            // The identities are copied into out before DestroyDeviceList releases the entries.
            for (DWORD i = 0; i < count; ++i) out += " " + std::string(e[i].szIdentity);
            fn<PFN_DestroyDeviceList>("DestroyDeviceList")(list);
            Say(out);
        } else if (word == "scan") {
            Say(device ? ScanPage(device) : "scan 0 no-device 0 0");
        } else if (word == "button") {
            READBUTTONINDEX r{};
            const DWORD start = GetTickCount();
            bool seen = false;
            // The unsigned difference stays right when the tick count wraps: from 0xFFFFFF00 to
            // 0x100 is 512 ms. With no device open the loop is skipped and the answer is "button
            // none" at once.
            while (device && GetTickCount() - start < 30000) {
                if (fn<PFN_ExtReadPushButton>("ExtReadPushButton")(device, &r) && (r.byEvent & 0x80)) {
                    seen = true;
                    break;
                }
                Sleep(20);
            }
            char text[64];
            std::snprintf(text, sizeof text, "button 0x%02X %u", r.byEvent, unsigned(r.byButton[0]));
            Say(seen ? text : "button none");
        } else if (word == "close") {
            const BOOL ok = device ? fn<PFN_CloseMekDevice>("CloseMekDevice")(device) : FALSE;
            // Forgotten even if the close failed, so a second close answers "close 0" and a scan
            // "no-device".
            device = nullptr;
            Say(ok ? "close 1" : "close 0");
        }
    }
    return 0;
}
