// machine install / uninstall: copies a build's deliverables into their
// Windows folders and registers them, as the product's installer would, by
// the manifest; and undoes that.
#include "machine.h"
#include "manifest.h"
#include "product_services.h"
#include "registration.h"
#include "scanner_keys.h"

#include <platform/windows.h>

#include <filesystem>

namespace machine {
namespace {

std::string default_manifest() { return program_dir() + "/deliverables.txt"; }

bool exists(const std::wstring& path) { return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES; }

// The bin folder of a build tree: DIR/bin, or DIR itself when it holds the
// manifest's files directly. Without --build, the tree this program belongs to.
bool source_folder(const Arguments& args, std::string* out) {
    if (!args.has("--build")) {
        *out = program_dir();
        return true;
    }
    std::error_code ec;
    std::filesystem::path dir = std::filesystem::absolute(args.value("--build"), ec);
    if (ec || !std::filesystem::is_directory(dir, ec)) {
        fail(kFailed, "the build folder '" + args.value("--build") + "' does not exist");
        return false;
    }
    *out = std::filesystem::is_directory(dir / "bin", ec) ? (dir / "bin").string() : dir.string();
    return true;
}

// A running program or a loaded library keeps its old file: the new one is
// written beside it and renamed over it.
bool copy_into_place(const std::wstring& from, const std::wstring& to, DWORD* error) {
    const std::wstring temp = to + L".new";
    if (!CopyFileW(from.c_str(), temp.c_str(), FALSE) ||
        !MoveFileExW(temp.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING)) {
        *error = GetLastError();
        DeleteFileW(temp.c_str());
        return false;
    }
    return true;
}

bool read_manifest(const Arguments& args, std::vector<Deliverable>* list, int* code) {
    std::string problem;
    if (!load_manifest(args.value("--manifest", default_manifest()), list, &problem)) {
        *code = fail(kUsage, problem);
        return false;
    }
    return true;
}

// The instance keys of the attached scanners (their class key numbers).
std::vector<std::wstring> attached_instance_keys() {
    std::vector<std::wstring> keys;
    for (const PresentScanner& s : present_scanners()) {
        const size_t slash = s.class_key.rfind(L'\\');
        if (!s.class_key.empty()) keys.push_back(s.class_key.substr(slash == std::wstring::npos ? 0 : slash + 1));
    }
    return keys;
}

// The programs of the services this installation puts in place, in the
// manifest's order: the multi-scanner service before the HAL services that
// use its device objects.
std::vector<std::wstring> service_programs(const std::vector<Deliverable>& list, bool mixed) {
    std::vector<std::wstring> programs;
    for (const Deliverable& d : list) {
        if (!d.in_layout(mixed)) continue;
        if (d.registration == Registration::kService) programs.push_back(d.installed_path());
        if (d.registration != Registration::kInstance) continue;
        for (const std::wstring& key : attached_instance_keys()) programs.push_back(d.instance_copy(key).installed_path());
    }
    return programs;
}

// Copies one file into place and registers it; false after saying why.
bool install_one(const std::wstring& from, const Deliverable& d) {
    const std::wstring to = d.installed_path();
    int rc = SHCreateDirectoryExW(nullptr, d.folder.c_str(), nullptr);
    if (rc != ERROR_SUCCESS && rc != ERROR_ALREADY_EXISTS && rc != ERROR_FILE_EXISTS) {
        fail(kFailed, "cannot make " + narrow(d.folder) + ": " + error_text(static_cast<DWORD>(rc)));
        return false;
    }
    DWORD error = 0;
    if (!copy_into_place(from, to, &error)) {
        fail(kFailed, "cannot copy " + d.source + " to " + narrow(to) + ": " + error_text(error));
        return false;
    }
    std::string problem;
    if (!run_registration(d, true, &problem)) {
        fail(kFailed, "installed " + narrow(to) + " but registration failed: " + problem);
        return false;
    }
    const std::string how = registration_name(d, true);
    say("installed " + d.source + " -> " + narrow(to) + (how.empty() ? "" : " (registered: " + how + ")"));
    return true;
}

// Unregisters and deletes one installed file; false after saying why.
bool remove_one(const Deliverable& d) {
    const std::wstring path = d.installed_path();
    std::string problem;
    if (!run_registration(d, false, &problem)) {
        // The file stays, so that unregistering can be tried again.
        fail(kFailed, "kept " + narrow(path) + ": unregistration failed: " + problem);
        return false;
    }
    if (!DeleteFileW(path.c_str())) {
        fail(kFailed, "cannot delete " + narrow(path) + ": " + error_text(GetLastError()));
        return false;
    }
    const std::string how = registration_name(d, false);
    say("removed " + narrow(path) + (how.empty() ? "" : " (unregistered: " + how + ")"));
    return true;
}

// The installed copies of an instance deliverable, whatever scanners are
// attached now.
std::vector<Deliverable> installed_instances(const Deliverable& d) {
    std::vector<Deliverable> copies;
    WIN32_FIND_DATAW found{};
    HANDLE find = FindFirstFileW(d.instance_pattern().c_str(), &found);
    if (find == INVALID_HANDLE_VALUE) return copies;
    do {
        Deliverable copy = d;
        copy.installed_name = narrow(found.cFileName);
        copies.push_back(copy);
    } while (FindNextFileW(find, &found));
    FindClose(find);
    return copies;
}

// "64-bit" or "32-bit" from the file's ELF class; "" when it is no program or library.
std::string bitness(const std::wstring& path) {
    HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE) return {};
    unsigned char ident[5] = {};
    DWORD got = 0;
    const bool read = ReadFile(file, ident, sizeof ident, &got, nullptr) && got == sizeof ident;
    CloseHandle(file);
    if (!read || ident[0] != 0x7f || ident[1] != 'E' || ident[2] != 'L' || ident[3] != 'F') return {};
    return ident[4] == 1 ? "32-bit" : "64-bit";
}

// The 32-bit build's bin folder: --build32, else the i386 build beside the
// 64-bit one (build/i386 beside build/default).
std::string folder32(const Arguments& args, const std::string& bin64) {
    if (args.has("--build32")) {
        std::error_code ec;
        std::filesystem::path dir = std::filesystem::absolute(args.value("--build32"), ec);
        return std::filesystem::is_directory(dir / "bin", ec) ? (dir / "bin").string() : dir.string();
    }
    return (std::filesystem::path(bin64).parent_path().parent_path() / "i386" / "bin").lexically_normal().string();
}

// Whether this machine's kernel runs 32-bit programs, found by running the
// 32-bit build's helper; *why says what was found either way.
bool runs_32bit_programs(const std::string& bin32, std::string* why) {
    const std::string probe = bin32 + "/machine32";
    if (!exists(wide(probe))) {
        *why = "no 32-bit build at " + bin32 + " (it holds no machine32)";
        return false;
    }
    DWORD code = 0;
    if (!run_and_wait(quote_argument(wide(probe)) + L" probe", 30000, &code)) {
        const DWORD e = GetLastError();
        *why = "this machine's kernel runs no 32-bit programs (" + probe + ": " +
               (e == ERROR_BAD_EXE_FORMAT ? std::string("exec format error") : error_text(e)) + ")";
        return false;
    }
    if (code != 0) {
        *why = "this machine's kernel runs no 32-bit programs (" + probe + " exited with code " +
               std::to_string(static_cast<int>(code)) + ")";
        return false;
    }
    *why = "this machine's kernel runs 32-bit programs";
    return true;
}

// Where a deliverable runs: this machine stands for 64-bit Windows, whose
// programs run 32-bit or 64-bit as built.
const char kLayoutNote64[] =
    "layout: every deliverable installed 64-bit, in the folders where each path a 64-bit program computes finds "
    "its file";
const char kLayoutNoteMixed[] =
    "layout: as the system ships: the multi-scanner service, engine copy in SysWOW64, raster collector, settings "
    "plug-in, calibrator and one-button plug-in 32-bit (with the 32-bit copies of what their processes load), "
    "registered in the registry's 32-bit view; the HAL server, adapter, engine and skew detector 64-bit";

}  // namespace

void print_installed_deliverables() {
    std::vector<Deliverable> list;
    std::string problem;
    if (!load_manifest(default_manifest(), &list, &problem)) {
        say("deliverables: " + problem);
        return;
    }
    // The 32-bit layout when a file only it installs is there and 32-bit
    // (the 64-bit layout puts 64-bit copies in some of the same places).
    bool mixed = false;
    for (const Deliverable& d : list)
        if (d.is32() && bitness(d.installed_path()) == "32-bit") mixed = true;
    // A layout is named only for what is there.
    std::vector<std::string> lines;
    for (const Deliverable& d : list) {
        if (!d.in_layout(mixed)) continue;
        std::vector<Deliverable> copies{d};
        if (d.registration == Registration::kInstance) copies = installed_instances(d);
        for (const Deliverable& copy : copies) {
            const std::wstring path = copy.installed_path();
            if (!exists(path)) continue;
            const std::string bits = bitness(path);
            lines.push_back("  " + (bits.empty() ? std::string("      ") : bits) + "  " + narrow(path));
        }
    }
    if (lines.empty()) {
        say("deliverables: none installed (machine install installs them)");
        return;
    }
    say(mixed ? kLayoutNoteMixed : kLayoutNote64);
    say("deliverables:");
    for (const std::string& line : lines) say(line);
}

int command_install(const Arguments& args) {
    std::vector<Deliverable> list;
    int code = kOk;
    if (!read_manifest(args, &list, &code)) return code;
    std::string bin;
    if (!source_folder(args, &bin)) return kFailed;
    if (!prepare_root(false)) return kFailed;

    const bool strict = args.flag("--strict");
    const std::string bin32 = folder32(args, bin);
    std::string why = "every deliverable asked for 64-bit (--all-64bit)";
    const bool mixed = !args.flag("--all-64bit") && runs_32bit_programs(bin32, &why);
    say(why + (mixed ? ": installing the 32-bit deliverables 32-bit" : ": installing every deliverable 64-bit"));
    // A service registers itself anew by deleting and creating its entry,
    // which a running service would outlive: the services of a started
    // machine are stopped first (users before providers) and started again
    // at the end, together with those this run adds, so that every attached
    // scanner is served.
    const std::vector<std::wstring> programs = service_programs(list, mixed);
    const std::vector<std::wstring> running = running_services(services_of_programs(programs));
    if (!stop_services(std::vector<std::wstring>(running.rbegin(), running.rend()))) {
        start_services(running);
        return fail(kFailed, "nothing installed: the machine's services could not be stopped to replace them");
    }
    int installed = 0, skipped = 0, failed = 0;
    for (const Deliverable& d : list) {
        if (!d.in_layout(mixed)) continue;
        const std::wstring from = wide((d.is32() ? bin32 : bin) + "/" + d.source);
        if (!exists(from)) {
            if (strict) {
                fail(kFailed, d.source + " is not in " + bin + " (manifest line " + std::to_string(d.line) + ")");
                ++failed;
            } else {
                say("skipped " + d.source + ": not in " + bin + " (not built yet)");
                ++skipped;
            }
            continue;
        }
        if (d.registration == Registration::kInstance) {
            const auto keys = attached_instance_keys();
            if (keys.empty()) {
                say("skipped " + d.source + ": no scanner is attached to install it for");
                ++skipped;
            }
            for (const std::wstring& key : keys) {
                if (install_one(from, d.instance_copy(key)))
                    ++installed;
                else
                    ++failed;
            }
            continue;
        }
        if (!install_one(from, d)) {
            ++failed;
            continue;
        }
        ++installed;
    }
    if (!running.empty() && !start_services(services_of_programs(programs))) ++failed;
    say(std::to_string(installed) + " installed, " + std::to_string(skipped) + " skipped, " + std::to_string(failed) +
        " failed");
    if (installed) say(mixed ? kLayoutNoteMixed : kLayoutNote64);
    return failed ? kFailed : kOk;
}

int command_uninstall(const Arguments& args) {
    std::vector<Deliverable> list;
    int code = kOk;
    if (!read_manifest(args, &list, &code)) return code;

    int removed = 0, failed = 0;
    // Later lines may depend on earlier ones: undo in reverse order.
    for (auto it = list.rbegin(); it != list.rend(); ++it) {
        const Deliverable& d = *it;
        std::vector<Deliverable> copies{d};
        if (d.registration == Registration::kInstance) copies = installed_instances(d);
        for (const Deliverable& copy : copies) {
            if (!exists(copy.installed_path())) {
                say("not installed: " + narrow(copy.installed_path()));
                continue;
            }
            if (remove_one(copy))
                ++removed;
            else
                ++failed;
        }
    }
    say(std::to_string(removed) + " removed, " + std::to_string(failed) + " failed");
    return failed ? kFailed : kOk;
}

}  // namespace machine
