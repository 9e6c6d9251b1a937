// machine attach-scanner / detach-scanner: runs a simulated scanner daemon on
// the machine's device bus and writes what the scanner's installer would
// into the device's class key.
#include "machine.h"
#include "program_convention.h"
#include "scanner_keys.h"

#include <platform/devicebus.h>
#include <platform/machine.h>
#include <platform/windows.h>

#include <filesystem>
#include <fstream>
#include <functional>

namespace machine {
namespace {

// Bounds three waits: for a new scanner to appear, for the detach command to finish and for a
// detached scanner to vanish. The messages below spell out "30 s" as text, so they have to change
// along with it.
constexpr DWORD kPatienceMs = 30000;
// Working directory of the daemon, which is why its log can be passed as a bare file name.
// log_folder_on_linux() must name the same folder, or the failure path below reads the wrong log.
const wchar_t kLogFolder[] = L"C:\\Log";
// The same folder as a user opens it: C:\ is the root's drive_c.
std::string log_folder_on_linux() { return platform::machine_root() + "/drive_c/Log"; }

// The serial goes unquoted into the scannersim command lines and into the log's file name, so the
// accepted set leaves out spaces, quotes, slashes and dots. Widening it means quoting those uses
// first.
bool valid_serial(const std::string& s) {
    if (s.empty() || s.size() > 24) return false;
    for (char c : s) {
        const bool ok = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-' ||
                        c == '_';
        if (!ok) return false;
    }
    return true;
}

// Callers return any nonzero result at once, so this relies on kOk being zero.
int check_serial(const Arguments& args, const char* command) {
    if (!args.has("--serial")) return fail(kUsage, std::string(command) + " needs --serial SN");
    if (!valid_serial(args.value("--serial")))
        return fail(kUsage, "bad serial '" + args.value("--serial") + "' (1 to 24 letters, digits, '-' or '_')");
    return kOk;
}

// The daemon runs in the log folder, so image files of sheets ("FILE@SIZE",
// "FRONT+BACK@SIZE") are named by absolute paths.
std::string absolute_sheet(const std::string& sheet) {
    // The last '@' starts the size, so a path may itself contain '@'. Text without one names no
    // file and passes through unchanged.
    const size_t at = sheet.rfind('@');
    if (at == std::string::npos) return sheet;
    std::string files = sheet.substr(0, at), out;
    size_t start = 0;
    // Makes each part between '+' signs absolute by itself: run from /home/u,
    // "a.png+/tmp/b.png@SIZE" becomes "/home/u/a.png+/tmp/b.png@SIZE". An empty part stays empty.
    for (;;) {
        const size_t plus = files.find('+', start);
        std::string f = files.substr(start, plus == std::string::npos ? std::string::npos : plus - start);
        std::error_code ec;
        if (!f.empty() && f[0] != '/') f = std::filesystem::absolute(f, ec).string();
        out += f;
        if (plus == std::string::npos) break;
        out += '+';
        start = plus + 1;
    }
    return out + sheet.substr(at);
}

// Polls about every 50 ms until the condition holds, the process ends or kPatienceMs runs out.
// With a process, waiting on its handle is the pause, so its end is noticed at once. process_exit
// is written only when the process ended first; a timeout leaves it alone.
bool wait_until(const std::function<bool()>& condition, HANDLE process, DWORD* process_exit) {
    const DWORD start = GetTickCount();
    for (;;) {
        if (condition()) return true;
        if (process && WaitForSingleObject(process, 50) == WAIT_OBJECT_0) {
            // The condition may have come true between the first test and the process's end, so it
            // is tested once more before this counts as a failure.
            if (condition()) return true;
            GetExitCodeProcess(process, process_exit);
            return false;
        }
        if (!process) Sleep(50);
        // Unsigned subtraction keeps the elapsed time right even when the tick count wraps past
        // zero.
        if (GetTickCount() - start > kPatienceMs) return false;
    }
}

}  // namespace

int command_attach_scanner(const Arguments& args) {
    if (int rc = check_serial(args, "attach-scanner")) return rc;
    const std::string serial = args.value("--serial");
    const std::wstring friendly = wide(args.value("--friendly-name"));
    if (args.has("--friendly-name")) {
        if (friendly.empty() || friendly.size() > 259)
            return fail(kUsage, "--friendly-name must have 1 to 259 characters");
        for (wchar_t c : friendly)
            if (c < 0x20) return fail(kUsage, "--friendly-name must not hold control characters");
    }
    if (!prepare_root(false)) return kFailed;
    // Must come before the launch: the wait below looks for this serial only, and would take a
    // scanner already there for the new one.
    if (!find_scanner(serial).empty()) return fail(kFailed, "a scanner with serial " + serial + " is attached already");

    const std::string simulator = program_dir() + "/scannersim";
    if (GetFileAttributesW(wide(simulator).c_str()) == INVALID_FILE_ATTRIBUTES)
        return fail(kFailed, "scannersim is not beside this program (" + program_dir() + ")");

    // The daemon outlives this program: its output goes to a log file rather
    // than to whatever reads ours.
    const std::wstring log_name = L"scannersim-" + wide(serial) + L".log";
    // In the script "machine" is $0 and the log name $1; after the shift, "$@" is the simulator
    // with its arguments. Passing them as arguments keeps paths out of the script text. exec puts
    // the simulator in the shell's own process, so the handle and pid obtained below are not those
    // of a shell waiting in front of it.
    std::wstring line = L"/bin/sh -c " +
                        quote_argument(L"log=$1; shift; exec \"$@\" >>\"$log\" 2>&1 </dev/null") + L" machine " +
                        quote_argument(log_name) + L" " + quote_argument(wide(simulator)) + L" attach --serial " +
                        wide(serial);
    if (args.flag("--uncalibrated")) line += L" --uncalibrated";
    auto sheets = args.lists.find("--sheets");
    if (sheets != args.lists.end()) {
        line += L" --sheets";
        for (const auto& s : sheets->second) line += L" " + quote_argument(wide(absolute_sheet(s)));
    }
    STARTUPINFOW si{};
    si.cb = sizeof si;
    PROCESS_INFORMATION pi{};
    if (!CreateProcessW(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr, kLogFolder, &si, &pi))
        return fail(kFailed, "cannot start scannersim: " + error_text(GetLastError()));
    CloseHandle(pi.hThread);

    const std::string log = log_folder_on_linux() + "/" + narrow(log_name);
    std::wstring path;
    DWORD exit_code = 0;
    // The condition also stores the interface path it finds, which the class key lookup below
    // needs.
    const bool present = wait_until([&] { return !(path = find_scanner(serial)).empty(); }, pi.hProcess, &exit_code);
    if (!present) {
        // Has to be asked before TerminateProcess, after which a timeout would look the same as a
        // daemon that ended by itself.
        const bool ended = WaitForSingleObject(pi.hProcess, 0) == WAIT_OBJECT_0;
        if (!ended) {
            TerminateProcess(pi.hProcess, 1);
            WaitForSingleObject(pi.hProcess, INFINITE);
        }
        CloseHandle(pi.hProcess);
        // Its last words say why (a sheet's image file that cannot be read,
        // say): they are told here, not only in its log.
        std::ifstream in(log);
        std::string line, last;
        while (std::getline(in, line))
            if (!line.empty()) last = line;
        // The cast shows a code such as 4294967295 as -1.
        return fail(kFailed, ended ? "scannersim ended with code " + std::to_string(static_cast<int>(exit_code)) +
                                         " before the scanner appeared" + (last.empty() ? "" : ": " + last) +
                                         "; see " + log
                                   : "the scanner did not appear within 30 s; scannersim was ended; see " + log);
    }
    const DWORD pid = pi.dwProcessId;
    CloseHandle(pi.hProcess);

    const std::wstring class_key = platform::device_class_key_path(path);
    if (class_key.empty()) return fail(kFailed, "the device bus gave " + narrow(path) + " no class key");
    std::wstring name;
    std::string problem;
    // friendly is empty when the option was not given; the name reported below is the one this
    // call hands back.
    if (!write_installer_values(class_key, path, friendly, &name, &problem)) return fail(kFailed, problem);

    say("attached " + serial + ": " + narrow(path));
    say("class key HKLM\\" + narrow(class_key) + ", FriendlyName \"" + narrow(name) + "\"");
    say("scannersim daemon pid " + std::to_string(pid) + ", log " + log);
    return kOk;
}

int command_detach_scanner(const Arguments& args) {
    if (int rc = check_serial(args, "detach-scanner")) return rc;
    const std::string serial = args.value("--serial");
    if (find_scanner(serial).empty()) {
        std::string there;
        for (const auto& s : present_scanners())
            there += (there.empty() ? "" : ", ") + cli::serial_of_path(narrow(s.interface_path));
        return fail(kFailed, "no scanner with serial " + serial + " is attached" +
                                 (there.empty() ? std::string() : " (attached: serials " + there + ")"));
    }

    const std::wstring line = quote_argument(wide(program_dir() + "/scannersim")) + L" detach --serial " + wide(serial);
    DWORD code = 0;
    if (!run_and_wait(line, kPatienceMs, &code))
        return fail(kFailed, "cannot run scannersim detach: " + error_text(GetLastError()));
    // Exit code 3 gets its own message; other nonzero codes are reported as numbers.
    if (code == 3) return fail(kFailed, "the scanner " + serial + " is not served by a scannersim daemon");
    if (code != 0) return fail(kFailed, "scannersim detach exited with code " + std::to_string(static_cast<int>(code)));

    DWORD ignored = 0;
    // The command's success is not taken as proof: the scanner must also be gone from the bus, or
    // attaching the same serial next would be refused. There is no process to watch here, so
    // wait_until just sleeps between tests.
    if (!wait_until([&] { return find_scanner(serial).empty(); }, nullptr, &ignored))
        return fail(kFailed, "the scanner " + serial + " is still present 30 s after detaching");
    say("detached " + serial);
    return kOk;
}

}  // namespace machine
