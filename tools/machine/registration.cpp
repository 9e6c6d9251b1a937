// Self-registration of installed deliverables, in this process for libraries
// and in a child process for programs.
#include "registration.h"

#include "machine.h"

#include <platform/typelib.h>
#include <platform/windows.h>

#include <cstdio>

namespace machine {
namespace {

// Carries out the registration or unregistration of one deliverable and turns a failure into a
// sentence for the user. run_registration picks the route by kind and bitness: a library is called
// in this process, a 32-bit one is handed to a helper process, and a program is started with its
// own switch. The helpers write *problem only when they return false, so a caller looks at the
// result first and must pass a valid pointer.
constexpr DWORD kProgramTimeoutMs = 60000;

// The longest text is "0x" and eight digits, 11 bytes with the terminator; E_FAIL gives
// 0x80004005.
std::string hresult_text(HRESULT hr) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "0x%08X", static_cast<unsigned>(hr));
    return buf;
}

// The chain stops at the first step that fails, and that step words the message. FAILED looks at
// the sign only, so an export that answers S_FALSE counts as registered.
bool call_library(const Deliverable& d, bool do_register, std::string* problem) {
    const char* entry = do_register ? "DllRegisterServer" : "DllUnregisterServer";
    // Registration code may use COM (registrar scripts, categories), as it
    // would under regsvr32.
    const HRESULT init = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    bool ok = false;
    HMODULE lib = LoadLibraryW(d.installed_path().c_str());
    if (!lib) {
        *problem = "cannot load " + narrow(d.installed_path()) + ": " + error_text(GetLastError());
    } else if (auto fn = reinterpret_cast<HRESULT(STDAPICALLTYPE*)()>(GetProcAddress(lib, entry)); !fn) {
        *problem = narrow(d.installed_path()) + " has no " + entry;
    } else if (HRESULT hr = fn(); FAILED(hr)) {
        *problem = std::string(entry) + " of " + narrow(d.installed_path()) + " failed with " + hresult_text(hr);
    } else {
        ok = true;
    }
    // All branches come through here, so a loaded library is released even when the export is
    // missing or fails. It has to stay loaded until fn has returned, because fn is code inside it.
    if (lib) FreeLibrary(lib);
    // S_FALSE from CoInitializeEx, meaning COM was already up on this thread, also needs this
    // balancing call; a failed one must not get it.
    if (SUCCEEDED(init)) CoUninitialize();
    return ok;
}

bool register_typelib(const Deliverable& d, bool do_register, std::string* problem) {
    const HRESULT hr = PlatformRegisterTypeLibOf(d.installed_path().c_str(), do_register);
    if (FAILED(hr)) {
        *problem = std::string(do_register ? "registering" : "unregistering") + " the type library " +
                   narrow(d.installed_path()) + " failed with " + hresult_text(hr);
        return false;
    }
    return true;
}

// The switch is appended unquoted, so it may consist of several arguments; only the path is
// quoted.
bool run_program(const Deliverable& d, const std::wstring& switch_text, std::string* problem) {
    const std::wstring line = quote_argument(d.installed_path()) + L" " + switch_text;
    DWORD code = 0;
    if (!run_and_wait(line, kProgramTimeoutMs, &code)) {
        // Fetched before the message is built, since later calls may overwrite the thread's last
        // error. The timeout text says "a minute" in words and has to change together with
        // kProgramTimeoutMs.
        const DWORD e = GetLastError();
        *problem = e == ERROR_TIMEOUT ? narrow(line) + " did not end within a minute and was ended"
                                      : "cannot run " + narrow(line) + ": " + error_text(e);
        return false;
    }
    if (code != 0) {
        *problem = narrow(line) + " exited with code " + std::to_string(static_cast<int>(code));
        return false;
    }
    return true;
}

// A 32-bit library registers in a 32-bit process, which writes the
// registry's 32-bit view, as the 32-bit regsvr32 does on 64-bit Windows.
bool register_in_32bit_process(const Deliverable& d, bool do_register, std::string* problem) {
    const std::wstring helper = L"C:\\Windows\\SysWOW64\\machine32";
    // The resulting line reads: machine32 register typelib PATH. Any kind other than kTypeLib is
    // sent as inproc, so run_registration passes just those two kinds here.
    const std::wstring line = quote_argument(helper) + (do_register ? L" register " : L" unregister ") +
                              (d.registration == Registration::kTypeLib ? L"typelib " : L"inproc ") +
                              quote_argument(d.installed_path());
    DWORD code = 0;
    if (!run_and_wait(line, kProgramTimeoutMs, &code)) {
        *problem = "cannot run " + narrow(line) + ": " + error_text(GetLastError());
        return false;
    }
    if (code != 0) {
        *problem = narrow(line) + " exited with code " + std::to_string(static_cast<int>(code));
        return false;
    }
    return true;
}

}  // namespace

std::string registration_name(const Deliverable& d, bool do_register) {
    switch (d.registration) {
        case Registration::kNone: return {};
        case Registration::kInproc: return do_register ? "DllRegisterServer" : "DllUnregisterServer";
        case Registration::kTypeLib: return do_register ? "RegisterTypeLib" : "UnRegisterTypeLib";
        default: return narrow(do_register ? d.register_switch : d.unregister_switch);
    }
}

bool run_registration(const Deliverable& d, bool do_register, std::string* problem) {
    switch (d.registration) {
        case Registration::kNone: return true;
        case Registration::kInproc:
            return d.is32() ? register_in_32bit_process(d, do_register, problem)
                            : call_library(d, do_register, problem);
        case Registration::kTypeLib:
            return d.is32() ? register_in_32bit_process(d, do_register, problem)
                            : register_typelib(d, do_register, problem);
        // Kinds without a case of their own are run as programs, so a new kind of library needs
        // its own case above.
        default: {
            const std::wstring& s = do_register ? d.register_switch : d.unregister_switch;
            // An empty switch counts as success in both directions; otherwise the program would be
            // started without any switch.
            return s.empty() || run_program(d, s, problem);
        }
    }
}

}  // namespace machine
