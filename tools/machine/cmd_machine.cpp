// machine start / stop / session / power / status: the service control
// manager and its services, and the events that Windows raises for them.
#include "device_names.h"
#include "machine.h"
#include "model_case.h"
#include "product_services.h"
#include "scanner_keys.h"

#include <platform/machine.h>
#include <platform/windows.h>
#include <platform/winnls.h>
#include <platform/winsvc.h>

#include <cerrno>
#include <cstdlib>

namespace machine {
namespace {

struct Named {
    const char* name;
    DWORD value;
};

const Named kSessionEvents[] = {
    {"console-connect", WTS_CONSOLE_CONNECT}, {"console-disconnect", WTS_CONSOLE_DISCONNECT},
    {"remote-connect", WTS_REMOTE_CONNECT},   {"remote-disconnect", WTS_REMOTE_DISCONNECT},
    {"logon", WTS_SESSION_LOGON},             {"logoff", WTS_SESSION_LOGOFF},
    {"lock", WTS_SESSION_LOCK},               {"unlock", WTS_SESSION_UNLOCK},
};

const Named kPowerEvents[] = {
    {"suspend", PBT_APMSUSPEND},
    {"resume-suspend", PBT_APMRESUMESUSPEND},
    {"resume-automatic", PBT_APMRESUMEAUTOMATIC},
    {"power-status-change", PBT_APMPOWERSTATUSCHANGE},
};

// Decimal or 0x-hexadecimal, 0..0xFFFFFFFF, nothing else.
bool parse_number(const std::string& s, DWORD* out) {
    if (s.empty() || s[0] == '-' || s[0] == '+' || s[0] == ' ') return false;
    char* end = nullptr;
    errno = 0;
    unsigned long long v = std::strtoull(s.c_str(), &end, 0);
    if (errno || *end || v > 0xFFFFFFFFull) return false;
    *out = static_cast<DWORD>(v);
    return true;
}

template <size_t N>
bool parse_event(const std::string& s, const Named (&table)[N], DWORD* out) {
    for (const Named& n : table) {
        if (s == n.name) {
            *out = n.value;
            return true;
        }
    }
    return parse_number(s, out);
}

template <size_t N>
std::string names_of(const Named (&table)[N]) {
    std::string out;
    for (const Named& n : table) out += (out.empty() ? "" : ", ") + std::string(n.name);
    return out;
}

const char* state_name(DWORD state) {
    switch (state) {
        case SERVICE_STOPPED: return "stopped";
        case SERVICE_START_PENDING: return "start-pending";
        case SERVICE_STOP_PENDING: return "stop-pending";
        case SERVICE_RUNNING: return "running";
        case SERVICE_CONTINUE_PENDING: return "continue-pending";
        case SERVICE_PAUSE_PENDING: return "pause-pending";
        case SERVICE_PAUSED: return "paused";
        default: return "unknown";
    }
}

const char* start_name(DWORD start) {
    switch (start) {
        case SERVICE_BOOT_START: return "boot-start";
        case SERVICE_SYSTEM_START: return "system-start";
        case SERVICE_AUTO_START: return "auto-start";
        case SERVICE_DEMAND_START: return "demand-start";
        case SERVICE_DISABLED: return "disabled";
        default: return "start-unknown";
    }
}

struct ServiceRow {
    std::wstring name;
    bool has_start = false;
    DWORD start = 0;
    bool has_state = false;
    SERVICE_STATUS_PROCESS status{};
    DWORD error = 0;
};

// The service database with each service's state; *reachable is false when
// the service control manager cannot be reached. Only `start` may start the
// manager: looking at a stopped machine leaves it stopped.
std::vector<ServiceRow> query_services(bool* reachable, bool start = false) {
    std::vector<ServiceRow> rows;
    const auto names = service_names();
    *reachable = true;
    if (names.empty()) return rows;
    const bool running = start || platform::machine_running();
    SC_HANDLE scm = running ? OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT) : nullptr;
    const DWORD scm_error = scm ? 0 : running ? GetLastError() : ERROR_SERVICE_NOT_ACTIVE;
    *reachable = scm != nullptr;
    for (const auto& name : names) {
        ServiceRow row;
        row.name = name;
        DWORD size = sizeof row.start;
        const std::wstring key = L"SYSTEM\\CurrentControlSet\\Services\\" + name;
        row.has_start = RegGetValueW(HKEY_LOCAL_MACHINE, key.c_str(), L"Start", RRF_RT_REG_DWORD, nullptr, &row.start,
                                     &size) == ERROR_SUCCESS;
        row.error = scm_error;
        if (scm) {
            SC_HANDLE svc = OpenServiceW(scm, name.c_str(), SERVICE_QUERY_STATUS);
            DWORD needed = 0;
            row.has_state = svc && QueryServiceStatusEx(svc, SC_STATUS_PROCESS_INFO,
                                                        reinterpret_cast<LPBYTE>(&row.status), sizeof row.status,
                                                        &needed);
            if (!row.has_state) row.error = GetLastError();
            if (svc) CloseServiceHandle(svc);
        }
        rows.push_back(std::move(row));
    }
    if (scm) CloseServiceHandle(scm);
    return rows;
}

void print_services(const std::vector<ServiceRow>& rows, bool reachable) {
    if (rows.empty()) {
        say("services: none installed");
        return;
    }
    say("services:");
    if (!reachable) say("  (the machine is not started, or its service control manager cannot be reached: machine start)");
    for (const auto& row : rows) {
        std::string line = "  " + narrow(row.name) + "  " + (row.has_start ? start_name(row.start) : "start-unknown");
        if (row.has_state) {
            line += std::string("  ") + state_name(row.status.dwCurrentState);
            if (row.status.dwProcessId) line += "  pid " + std::to_string(row.status.dwProcessId);
        } else if (!reachable) {
            line += "  not running";
        } else {
            line += "  state unknown (" + error_text(row.error) + ")";
        }
        say(line);
    }
}

void print_services() {
    bool reachable = false;
    const auto rows = query_services(&reachable);
    print_services(rows, reachable);
}

// A started service may still be starting; like the service tools of
// Windows, wait (up to 30 s) until the auto-start services have settled.
void wait_for_auto_start_services() {
    const DWORD begin = GetTickCount();
    for (;;) {
        bool reachable = false;
        bool pending = false;
        for (const auto& row : query_services(&reachable)) {
            pending = pending || (row.has_start && row.start == SERVICE_AUTO_START && row.has_state &&
                                  row.status.dwCurrentState == SERVICE_START_PENDING);
        }
        if (!pending || !reachable || GetTickCount() - begin > 30000) return;
        Sleep(50);
    }
}

// Whether the multi-scanner service holds the engine's device object for
// the scanner: its per-device object exists exactly while it does.
std::string device_object_text(const std::wstring& interface_path) {
    const multiscanner::ModelCase* model = multiscanner::ModelCaseForInterface(interface_path);
    if (!model) return "no multi-scanner service serves this device";
    const std::wstring name =
        multiscanner::DeviceObjectName(model->event_prefix, multiscanner::InstanceIdFromPath(interface_path));
    HANDLE held = OpenEventW(SYNCHRONIZE, FALSE, name.c_str());
    if (!held) return "device object not held by " + narrow(model->service_name);
    CloseHandle(held);
    return "device object held by " + narrow(model->service_name);
}

bool device_object_held(const std::wstring& interface_path) {
    return device_object_text(interface_path).rfind("device object held by", 0) == 0;
}

// The HAL service of a scanner opens it at its start, and the multi-scanner
// service starts the scanner up then, which drops what the scanner latched
// before (a button pressed meanwhile). A started machine is one whose
// scanners are up: wait (up to 30 s) until each scanner that a HAL service
// polls has its device object.
void wait_for_scanners() {
    DWORD poll_off = 0, size = sizeof poll_off;
    if (RegGetValueW(HKEY_LOCAL_MACHINE, L"software\\lumeran\\KIRN", L"NoButtonPoll", RRF_RT_REG_DWORD, nullptr,
                     &poll_off, &size) == ERROR_SUCCESS &&
        poll_off == 17527)
        return;  // no HAL service opens its scanner at its start
    std::vector<std::wstring> waiting;
    for (const auto& s : present_scanners())
        if (multiscanner::ModelCaseForInterface(s.interface_path) && !read_class_value(s.class_key, L"HAL_CLSID").empty())
            waiting.push_back(s.interface_path);
    const DWORD begin = GetTickCount();
    for (const auto& path : waiting)
        while (!device_object_held(path) && GetTickCount() - begin <= 30000) Sleep(50);
}

}  // namespace

int command_start(const Arguments&) {
    if (!prepare_root(false)) return kFailed;
    const BOOL started = PlatformStartMachine();
    const DWORD error = GetLastError();
    wait_for_auto_start_services();
    if (started) wait_for_scanners();
    if (!started) {
        // The services that did start keep running; the list shows which.
        fail(kFailed, "the machine or one of its auto-start services did not start: " + error_text(error));
        print_services();
        return kFailed;
    }
    say("machine started");
    print_services();
    return kOk;
}

int command_stop(const Arguments&) {
    if (!PlatformStopMachine()) return fail(kFailed, "cannot stop the machine: " + error_text(GetLastError()));
    say("machine stopped");
    return kOk;
}

int command_session(const Arguments& args) {
    if (args.words.empty()) return fail(kUsage, "session: name the event (" + names_of(kSessionEvents) + " or 1..8)");
    DWORD event = 0;
    if (!parse_event(args.words[0], kSessionEvents, &event) || event < WTS_CONSOLE_CONNECT ||
        event > WTS_SESSION_UNLOCK)
        return fail(kUsage, "session: unknown event '" + args.words[0] + "' (" + names_of(kSessionEvents) +
                                " or 1..8)");
    DWORD session = 1;  // the first interactive session, as on a workstation
    if (args.has("--session") && !parse_number(args.value("--session"), &session))
        return fail(kUsage, "session: bad --session '" + args.value("--session") + "'");
    if (!PlatformSendSessionChange(event, session))
        return fail(kFailed, "cannot send the session change: " + error_text(GetLastError()));
    say("session change " + std::to_string(event) + " sent for session " + std::to_string(session));
    return kOk;
}

namespace {

// The bus carries the host's sleep to the simulated scanners, as the USB
// host controller suspends and resumes its ports: after the system has told
// its programs of a suspend, and before it tells them of the resume.
void tell_scanners(const wchar_t* what) {
    for (const auto& s : present_scanners()) {
        const size_t a = s.interface_path.find(L'#'), b = s.interface_path.find(L'#', a + 1),
                     c = s.interface_path.find(L'#', b + 1);
        if (a == std::wstring::npos || b == std::wstring::npos || c == std::wstring::npos) continue;
        const std::wstring line = quote_argument(wide(program_dir() + "/scannersim")) + L" host --serial " +
                                  s.interface_path.substr(b + 1, c - b - 1) + L" " + what;
        DWORD code = 0;
        if (!run_and_wait(line, 30000, &code) || code != 0)
            say("the scanner at " + narrow(s.interface_path) + " did not hear of it (a real device, or no daemon)");
    }
}

}  // namespace

int command_power(const Arguments& args) {
    if (args.words.empty()) return fail(kUsage, "power: name the event (" + names_of(kPowerEvents) + " or a number)");
    DWORD event = 0;
    if (!parse_event(args.words[0], kPowerEvents, &event))
        return fail(kUsage, "power: unknown event '" + args.words[0] + "' (" + names_of(kPowerEvents) +
                                " or a number)");
    const bool resume = event == PBT_APMRESUMEAUTOMATIC || event == PBT_APMRESUMESUSPEND;
    if (resume) tell_scanners(L"resume");
    // Windows tells its programs of every resume with the automatic resume
    // first; a resume the user woke the system for comes after it. Programs
    // that wait for the automatic one (the scanner's engine among them)
    // would otherwise never hear that the system is back.
    if (event == PBT_APMRESUMESUSPEND && !PlatformSendPowerEvent(PBT_APMRESUMEAUTOMATIC))
        return fail(kFailed, "cannot send the power event: " + error_text(GetLastError()));
    if (!PlatformSendPowerEvent(event))
        return fail(kFailed, "cannot send the power event: " + error_text(GetLastError()));
    if (event == PBT_APMSUSPEND) tell_scanners(L"suspend");
    say("power event " + std::to_string(event) + " sent");
    return kOk;
}

// The machine's region is its system locale's geographic id, which programs
// read with GetLocaleInfoW; the platform layer keeps it in the registry.
int command_region(const Arguments& args) {
    const wchar_t kGeoKey[] = L"SYSTEM\\CurrentControlSet\\Control\\Nls\\Geo";
    if (args.words.empty()) {
        wchar_t text[16] = {};
        if (GetLocaleInfoW(LOCALE_SYSTEM_DEFAULT, LOCALE_IGEOID, text, 16) == 0)
            return fail(kFailed, "cannot read the region: " + error_text(GetLastError()));
        say("region (geographic id): " + narrow(text));
        return kOk;
    }
    const std::string& word = args.words[0];
    char* end = nullptr;
    errno = 0;
    const unsigned long id = std::strtoul(word.c_str(), &end, 10);
    if (word.empty() || word[0] == '-' || word[0] == '+' || *end != '\0' || errno != 0 || id == 0 ||
        id > 0x7FFFFFFFul)
        return fail(kUsage, "region: '" + word + "' is no geographic id (a number such as 244, 39 or 94)");
    HKEY key = nullptr;
    LSTATUS status = RegCreateKeyExW(HKEY_LOCAL_MACHINE, kGeoKey, 0, nullptr, 0, KEY_SET_VALUE, nullptr, &key,
                                     nullptr);
    if (status == ERROR_SUCCESS) {
        const std::wstring text = std::to_wstring(id);
        status = RegSetValueExW(key, L"Nation", 0, REG_SZ, reinterpret_cast<const BYTE*>(text.c_str()),
                                DWORD((text.size() + 1) * sizeof(wchar_t)));
        RegCloseKey(key);
    }
    if (status != ERROR_SUCCESS) return fail(kFailed, "cannot store the region: " + error_text(DWORD(status)));
    say("region set to " + std::to_string(id) + "; programs started from now on read it");
    return kOk;
}

int command_status(const Arguments&) {
    wchar_t root[4096];
    DWORD n = GetEnvironmentVariableW(L"PLATFORM_ROOT", root, 4096);
    say("machine root: " + (n && n < 4096 ? narrow(root) : std::string("(the per-user default)")));
    print_services();
    print_installed_deliverables();
    const auto scanners = present_scanners();
    if (scanners.empty()) {
        say("scanners: none attached");
        return kOk;
    }
    say("scanners:");
    for (const auto& s : scanners) {
        say("  " + narrow(s.interface_path));
        say("    class key HKLM\\" + narrow(s.class_key) + "  FriendlyName \"" +
            narrow(read_class_value(s.class_key, L"FriendlyName")) + "\"");
        say("    " + device_object_text(s.interface_path));
    }
    return kOk;
}

}  // namespace machine
