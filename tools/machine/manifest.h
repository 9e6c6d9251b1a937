// The deliverables manifest: which files of a build go into which Windows
// folder and how each registers itself. One line per deliverable:
//
//     SOURCE  FOLDER  REGISTRATION  [INSTALLED-NAME]  [bits=32 | layout=64]
//
// SOURCE is a file name in the build's bin folder; FOLDER a Windows folder
// ("C:\..."); REGISTRATION is none, inproc (DllRegisterServer /
// DllUnregisterServer), localserver (/RegServer, /UnregServer), service
// (/Service, /UnregServer), instance (a service copy per attached scanner,
// see below), typelib (a type library registered with RegisterTypeLib and
// removed with UnRegisterTypeLib) or switch:REG[,UNREG] for a program with
// switches of its own.
// An instance deliverable is installed once for each attached scanner, as
// INSTALLED-NAME with "_<instance key>_<digit>" before its extension: the
// scanner's class key number and its last digit, which picks the copy's
// class (/Service, /UnregServer). Fields with blanks are written in double quotes; '#' starts a
// comment line.
// bits=32: the 32-bit build's file, installed only in the layout of a machine
// that runs 32-bit programs (and registered by a 32-bit process, in the
// registry's 32-bit view). layout=64: installed only in the all-64-bit layout
// of a machine that runs none, where a 64-bit copy takes the 32-bit one's
// place. Lines with neither are installed in both layouts.
#pragma once
#include <string>
#include <vector>

namespace machine {

enum class Registration { kNone, kInproc, kLocalServer, kService, kInstance, kSwitch, kTypeLib };

// Which layout a line belongs to.
enum class Layout { kBoth, kOnly64, kOnlyMixed };

struct Deliverable {
    int line = 0;
    std::string source;          // file name in <build>/bin
    std::wstring folder;         // Windows folder, no trailing backslash
    std::string installed_name;  // file name in the folder
    Registration registration = Registration::kNone;
    std::wstring register_switch;    // programs only
    std::wstring unregister_switch;  // programs only; may be empty for kSwitch
    Layout layout = Layout::kBoth;   // kOnlyMixed: from the 32-bit build
    bool is32() const { return layout == Layout::kOnlyMixed; }
    bool in_layout(bool mixed) const { return layout == Layout::kBoth || (layout == Layout::kOnlyMixed) == mixed; }

    std::wstring installed_path() const;
    // An instance deliverable's copy for a scanner's instance key.
    Deliverable instance_copy(const std::wstring& instance_key) const;
    // The pattern FindFirstFileW matches every such copy with.
    std::wstring instance_pattern() const;
};

// Parses the manifest text. False with *problem ("line N: ...") on the first
// bad line; nothing is returned then.
bool parse_manifest(const std::string& text, std::vector<Deliverable>* out, std::string* problem);
// Reads and parses a manifest file (a Linux path or a Windows path).
bool load_manifest(const std::string& path, std::vector<Deliverable>* out, std::string* problem);

}  // namespace machine
