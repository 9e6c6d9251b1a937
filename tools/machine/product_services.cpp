// Stopping and starting the services whose programs an installation
// replaces; see product_services.h.
#include "product_services.h"

#include "machine.h"

#include <platform/windows.h>
#include <platform/winsvc.h>

#include <cwctype>

namespace machine {
namespace {

// A service's stop waits for its clients' calls and its devices' handshakes
// (each up to 10 s); a start for its first status report.
constexpr DWORD kStopWaitMs = 60000;
constexpr DWORD kStartWaitMs = 30000;

std::wstring lower(std::wstring s) {
    for (wchar_t& c : s) c = static_cast<wchar_t>(towlower(c));
    return s;
}

// The program's file name of an image path (its quoted first word, or the
// text up to the first blank), in lower case. Names alone are compared: a
// 32-bit service may have registered its folder as its own view names it.
std::wstring program_name(const std::wstring& image) {
    std::wstring program;
    if (!image.empty() && image[0] == L'"') {
        const size_t close = image.find(L'"', 1);
        program = image.substr(1, close == std::wstring::npos ? std::wstring::npos : close - 1);
    } else {
        program = image.substr(0, image.find(L' '));
    }
    const size_t slash = program.find_last_of(L"\\/");
    return lower(slash == std::wstring::npos ? program : program.substr(slash + 1));
}

std::wstring image_path(const std::wstring& service) {
    const std::wstring key = L"SYSTEM\\CurrentControlSet\\Services\\" + service;
    wchar_t text[1024] = {};
    DWORD size = sizeof text;
    if (RegGetValueW(HKEY_LOCAL_MACHINE, key.c_str(), L"ImagePath", RRF_RT_REG_SZ | RRF_RT_REG_EXPAND_SZ |
                     RRF_NOEXPAND, nullptr, text, &size) != ERROR_SUCCESS)
        return {};
    return text;
}

// The service's state, 0 when it cannot be read.
DWORD state_of(SC_HANDLE service) {
    SERVICE_STATUS status{};
    return QueryServiceStatus(service, &status) ? status.dwCurrentState : 0;
}

// Polls the service until its state is no longer `leaving` or the time is up.
DWORD settle(SC_HANDLE service, DWORD leaving, DWORD limit_ms) {
    const DWORD begin = GetTickCount();
    DWORD state = state_of(service);
    while (state == leaving && GetTickCount() - begin < limit_ms) {
        Sleep(50);
        state = state_of(service);
    }
    return state;
}

// Runs `act` on each named service with every right; false after saying
// which one it failed on.
template <typename Act>
bool for_each_service(const std::vector<std::wstring>& names, Act act) {
    if (names.empty()) return true;
    SC_HANDLE manager = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_ALL_ACCESS);
    if (!manager) {
        fail(kFailed, "cannot reach the service control manager: " + error_text(GetLastError()));
        return false;
    }
    bool ok = true;
    for (const std::wstring& name : names) {
        SC_HANDLE service = OpenServiceW(manager, name.c_str(), SERVICE_ALL_ACCESS);
        if (!service) {
            fail(kFailed, "cannot open the service " + narrow(name) + ": " + error_text(GetLastError()));
            ok = false;
            continue;
        }
        ok = act(name, service) && ok;
        CloseServiceHandle(service);
    }
    CloseServiceHandle(manager);
    return ok;
}

}  // namespace

std::vector<std::wstring> service_names() {
    std::vector<std::wstring> out;
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"SYSTEM\\CurrentControlSet\\Services", 0, KEY_READ, &key) !=
        ERROR_SUCCESS)
        return out;
    for (DWORD i = 0;; ++i) {
        wchar_t name[256];
        DWORD len = 256;
        if (RegEnumKeyExW(key, i, name, &len, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) break;
        out.emplace_back(name, len);
    }
    RegCloseKey(key);
    return out;
}

std::vector<std::wstring> services_of_programs(const std::vector<std::wstring>& programs) {
    const std::vector<std::wstring> names = service_names();
    std::vector<std::wstring> found;
    for (const std::wstring& program : programs)
        for (const std::wstring& name : names)
            if (program_name(image_path(name)) == program_name(L"\"" + program + L"\"")) found.push_back(name);
    return found;
}

std::vector<std::wstring> running_services(const std::vector<std::wstring>& names) {
    std::vector<std::wstring> running;
    if (names.empty()) return running;
    SC_HANDLE manager = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT);
    if (!manager) return running;
    for (const std::wstring& name : names) {
        SC_HANDLE service = OpenServiceW(manager, name.c_str(), SERVICE_QUERY_STATUS);
        if (!service) continue;
        const DWORD state = state_of(service);
        if (state != 0 && state != SERVICE_STOPPED) running.push_back(name);
        CloseServiceHandle(service);
    }
    CloseServiceHandle(manager);
    return running;
}

bool stop_services(const std::vector<std::wstring>& names) {
    return for_each_service(names, [](const std::wstring& name, SC_HANDLE service) {
        // One that is still starting takes the stop once it runs.
        settle(service, SERVICE_START_PENDING, kStartWaitMs);
        SERVICE_STATUS status{};
        if (!ControlService(service, SERVICE_CONTROL_STOP, &status) && GetLastError() != ERROR_SERVICE_NOT_ACTIVE) {
            fail(kFailed, "cannot stop the service " + narrow(name) + ": " + error_text(GetLastError()));
            return false;
        }
        if (settle(service, SERVICE_STOP_PENDING, kStopWaitMs) != SERVICE_STOPPED) {
            fail(kFailed, "the service " + narrow(name) + " did not stop within a minute");
            return false;
        }
        say("stopped the service " + narrow(name) + " to replace its program");
        return true;
    });
}

bool start_services(const std::vector<std::wstring>& names) {
    return for_each_service(names, [](const std::wstring& name, SC_HANDLE service) {
        if (!StartServiceW(service, 0, nullptr) && GetLastError() != ERROR_SERVICE_ALREADY_RUNNING) {
            fail(kFailed, "cannot start the service " + narrow(name) + ": " + error_text(GetLastError()));
            return false;
        }
        if (settle(service, SERVICE_START_PENDING, kStartWaitMs) != SERVICE_RUNNING) {
            fail(kFailed, "the service " + narrow(name) + " did not start");
            return false;
        }
        say("started the service " + narrow(name));
        return true;
    });
}

}  // namespace machine
