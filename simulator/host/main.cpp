// scannersim: runs a simulated scanner daemon on a machine root's device bus,
// and talks to running daemons (paper, buttons, cover, faults, traces).
#include "commands.h"
#include "control.h"
#include "daemon.h"
#include "program_convention.h"

#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <exception>
#include <fstream>
#include <string>
#include <unistd.h>
#include <vector>

using namespace scannersim;

namespace {

// run() tests command names on its own, so a new command needs an entry here as well as a branch
// or a place in its known list.
const char kUsageText[] =
    "usage: scannersim COMMAND [options]\n"
    "  attach --serial SN [--sheets SHEET...] [--realtime] [--uncalibrated]\n"
    "                       attach a simulated scanner and serve it until detached;\n"
    "                       --uncalibrated: its memory holds no calibration yet\n"
    "  load --serial SN --tray|--front|--path SHEET...\n"
    "                       put sheets into the tray, the front slot, or the paper path\n"
    "  button --serial SN 0|1 [--long]   press a panel button\n"
    "  cover --serial SN open|close\n"
    "  host --serial SN suspend|resume   the host's sleep as the bus carries it (a\n"
    "                       bus-powered scanner wakes as at power-up)\n"
    "  realtime --serial SN on|off   pace image data at the sensor's line rate, or not\n"
    "  clear --serial SN    take every sheet out of the paper path and the front slot, a\n"
    "                       stuck one too; the cover must be open. After a jam (the\n"
    "                       scanner reports one until its path is empty):\n"
    "                       cover open, clear, cover close; 'status' shows what is left\n"
    "  fault --serial SN NAME [N]        inject a fault (see 'scannersim fault --help')\n"
    "  uncalibrate --serial SN  drop the calibration from the scanner's memory\n"
    "  trace --serial SN [--dump FILE | --clear | --off | --on]\n"
    "                       print or save the request trace\n"
    "  detach --serial SN\n"
    "  status [--serial SN]\n"
    "SHEET: chart[:SIZE] blank[:SIZE] photo[:SIZE] skew:ANGLE[deg][:SIZE] long:LENGTH FRONT[+BACK]@SIZE\n"
    "SIZE: letter, legal, a4, a5 or WxH[in|mm], e.g. photo.png@8.5x11in\n"
    "The machine root is $PLATFORM_ROOT.\n";

// A null problem stands for a call without any command.
int usage(const char* problem) { return cli::bad_usage("scannersim", problem ? problem : "name a command", kUsage); }

// Image paths travel to a daemon with another working folder.
std::string absolute_sheet(const std::string& spec) {
    // With the working folder /home/me, "a.png+b.png@a4" becomes
    // "/home/me/a.png+/home/me/b.png@a4". The last '@' starts the size, so a file name may contain
    // one itself. A spec without '@', such as "blank:a4", names no file and passes unchanged.
    const size_t at = spec.rfind('@');
    if (at == std::string::npos) return spec;
    std::string files = spec.substr(0, at), out;
    char cwd[4096];
    // If getcwd fails the base is empty and relative names stay as they were typed.
    const std::string base = getcwd(cwd, sizeof cwd) ? std::string(cwd) + "/" : std::string();
    size_t start = 0;
    for (;;) {
        const size_t plus = files.find('+', start);
        std::string f = files.substr(start, plus == std::string::npos ? std::string::npos : plus - start);
        // Front and back are treated separately, so one may be absolute and the other relative. An
        // empty part stays empty, leaving the daemon to judge the spec.
        if (!f.empty() && f[0] != '/') f = base + f;
        out += f;
        if (plus == std::string::npos) break;
        out += '+';
        start = plus + 1;
    }
    return out + spec.substr(at);
}

// The serials whose daemons have a control socket in the root.
std::vector<std::string> socket_serials() {
    // Reads names only and contacts nobody, so a serial found here may belong to a daemon that no
    // longer runs. A folder that cannot be opened gives an empty list.
    std::vector<std::string> serials;
    DIR* d = opendir(control_dir().c_str());
    if (!d) return serials;
    while (dirent* e = readdir(d)) {
        const std::string name = e->d_name;
        // The length test leaves out a bare ".sock", which would give an empty serial; "SN1.sock"
        // gives "SN1".
        if (name.size() > 5 && name.compare(name.size() - 5, 5, ".sock") == 0)
            serials.push_back(name.substr(0, name.size() - 5));
    }
    closedir(d);
    return serials;
}

// Sends one request and turns the outcome into an exit code: kNoDaemon when the exchange fails,
// the daemon's own code when it refuses, kOk otherwise. Reply text goes to stdout unless the
// caller asks for it through payload.
int talk(const std::string& serial, const std::vector<std::string>& request, std::string* payload = nullptr) {
    Reply reply;
    std::string error;
    if (!call_daemon(control_socket_path(serial), request, &reply, &error)) {
        std::string there;
        for (const std::string& s : socket_serials()) there += (there.empty() ? "" : ", ") + s;
        std::fprintf(stderr, "scannersim: no daemon for serial %s (%s); %s\n", serial.c_str(), error.c_str(),
                     there.empty() ? "no simulated scanner is attached" : ("attached: serials " + there).c_str());
        return kNoDaemon;
    }
    // Errors go to stderr, so stdout carries nothing but results. A newline is added only when the
    // text lacks one.
    if (reply.code != kOk) {
        std::fprintf(stderr, "scannersim: %s%s", reply.text.c_str(),
                     reply.text.empty() || reply.text.back() != '\n' ? "\n" : "");
        return reply.code;
    }
    if (payload)
        *payload = reply.text;
    else
        std::fputs(reply.text.c_str(), stdout);
    return kOk;
}

int status_all() {
    int found = 0;
    for (const std::string& serial : socket_serials()) {
        Reply reply;
        std::string error;
        // A socket nobody answers on belongs to a daemon that died.
        if (!call_daemon(control_socket_path(serial), {"status"}, &reply, &error)) continue;
        std::fputs(reply.text.c_str(), stdout);
        // Counts the daemons that answered, not the socket files, so leftover files alone still
        // lead to the "no simulated scanners" message. The exit code is kOk either way.
        ++found;
    }
    if (!found) std::puts("no simulated scanners attached");
    return kOk;
}

}  // namespace

static int run(int argc, char** argv) {
    if (argc < 2) return usage(nullptr);
    const std::string cmd = argv[1];
    // The list comes from fault_help() in this process, so it needs neither a daemon nor a machine
    // root.
    if (cmd == "fault" && argc > 2 && std::strcmp(argv[argc - 1], "--help") == 0) {
        std::fputs(("faults:\n" + fault_help()).c_str(), stdout);
        return kOk;
    }
    // Help is handled before the root check, so it works on a machine root that is not set up.
    if (cmd == "help" || cli::wants_help(argc, argv)) return cli::print_help(kUsageText);
    // The daemons' sockets live in the root: a mistyped root must not get them.
    if (!cli::root_is_made("scannersim")) return kFailed;
    std::string serial;
    std::vector<std::string> rest;
    // --serial may stand anywhere after the command, and the last one given wins. The other
    // arguments keep their order in rest, so "button 0 --serial SN1 --long" leaves "0" and
    // "--long".
    for (int i = 2; i < argc; ++i) {
        if (std::strcmp(argv[i], "--serial") == 0) {
            if (i + 1 >= argc) return usage("--serial needs a value");
            serial = argv[++i];
        } else {
            rest.push_back(argv[i]);
        }
    }

    // attach turns this very process into the daemon, while the commands further down only send a
    // request to one.
    if (cmd == "attach") {
        DaemonOptions o;
        o.serial = serial;
        bool in_sheets = false;
        // --sheets takes the words after it until one of the known options ends the list. In
        // "--sheets a4.png@a4 blank --realtime" two sheets are collected, and a plain word after
        // --realtime would be refused.
        for (const auto& a : rest) {
            if (a == "--realtime") {
                o.realtime = true;
                in_sheets = false;
            } else if (a == "--uncalibrated") {
                o.uncalibrated = true;
                in_sheets = false;
            } else if (a == "--sheets") {
                in_sheets = true;
            } else if (in_sheets) {
                // No absolute_sheet here: run_daemon parses these specs in this process, where
                // relative paths still mean what the user typed.
                o.sheets.push_back(a);
            } else {
                return usage(("attach: unexpected argument '" + a + "'").c_str());
            }
        }
        if (serial.empty()) return usage("attach needs --serial");
        return run_daemon(o);
    }
    if (cmd == "status") {
        if (!rest.empty()) return usage(("status: unexpected argument '" + rest[0] + "'").c_str());
        return serial.empty() ? status_all() : talk(serial, {"status"});
    }

    // These commands go to the daemon, which checks their arguments. attach and status are absent
    // because they have returned above.
    const char* known[] = {"load", "button", "cover", "host", "clear", "fault", "realtime", "trace", "detach", "uncalibrate"};
    bool is_known = false;
    for (const char* k : known) is_known = is_known || cmd == k;
    if (!is_known) return usage(("unknown command '" + cmd + "'").c_str());
    if (serial.empty()) return usage((cmd + " needs --serial").c_str());
    // The serial becomes part of the socket path, so it is checked before talk() builds one.
    if (!valid_serial(serial)) return usage(("bad serial '" + serial + "'").c_str());

    // The command name must come first, followed by its arguments; the serial is left out, as it
    // has already chosen the socket.
    std::vector<std::string> request{cmd};
    if (cmd == "load") {
        // Words that begin with "--", such as --tray, are options and pass as they are; the rest
        // are sheets.
        for (const auto& a : rest) request.push_back(a.rfind("--", 0) == 0 ? a : absolute_sheet(a));
        return talk(serial, request);
    }
    if (cmd == "trace") {
        // --dump is dealt with here and never sent: the daemon sees a plain "trace", and this
        // process writes the file, so a relative name refers to the user's own folder.
        std::string dump;
        for (size_t i = 0; i < rest.size(); ++i) {
            if (rest[i] == "--dump") {
                if (i + 1 >= rest.size()) return usage("trace --dump needs a file");
                dump = rest[++i];
            } else {
                request.push_back(rest[i]);
            }
        }
        if (dump.empty()) return talk(serial, request);
        // The request holds just "trace" at this point, so "trace --clear --dump f" has two
        // entries and is refused before anything is sent.
        if (request.size() > 1) return usage("trace --dump takes no other option");
        std::string text;
        const int r = talk(serial, request, &text);
        // The file is opened only after the daemon has answered, so a failed request leaves an
        // existing file as it was.
        if (r != kOk) return r;
        std::ofstream out(dump, std::ios::binary | std::ios::trunc);
        out << text;
        // The flush pushes buffered text out, so a full disk shows up here. A file that could not
        // be opened ends here too, since the stream is already in a failed state.
        if (!out.flush()) {
            std::fprintf(stderr, "scannersim: cannot write trace to '%s'\n", dump.c_str());
            return kFailed;
        }
        return kOk;
    }
    request.insert(request.end(), rest.begin(), rest.end());
    return talk(serial, request);
}

int main(int argc, char** argv) {
    try {
        // An exception from any command, attach included, ends as a message and kFailed instead of
        // terminating the process abruptly.
        return run(argc, argv);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "scannersim: %s\n", e.what());
        return kFailed;
    }
}
