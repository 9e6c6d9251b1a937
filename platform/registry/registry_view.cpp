// The 32-bit view of the registry: which keys are redirected to WOW6432Node
// and which both bitnesses share, as 64-bit Windows (7 and later) keeps them.
#include "registry_view.h"

#include <platform/registry.h>

#include <array>
#include <string>

#include "registry_db.h"

namespace platform::reg {
namespace {

// Rewrites a key path, component by component, into the place where the 32-bit view keeps it.
// view_of decides whether a call uses that view; redirect32 then handles whole paths from a root
// row and redirect32_classes handles paths that start below Software\Classes, both ending in
// redirect_classes_at for the class registrations. The functions work on copies and touch no
// database, so a result says where a key belongs, not whether it exists. Comparisons use folded
// names, held in tables built once on first use.
const std::string& wow_node() {
    static const std::string f = fold_name(L"WOW6432Node");
    return f;
}

// Below Software\Classes only the class and interface registrations (and
// the media type tables) differ per bitness; file types, ProgIDs, AppIDs and
// type libraries are one for both.
constexpr std::array<const wchar_t*, 5> kRedirectedClasses = {L"CLSID", L"DirectShow", L"Interface",
                                                             L"Media Type", L"MediaFoundation"};

// Keys below HKLM\Software both views share (Software\Classes, shared itself,
// is handled on its own).
constexpr std::array<const wchar_t*, 48> kSharedSoftware = {
    L"Clients",
    L"Policies",
    L"RegisteredApplications",
    L"Microsoft\\COM3",
    L"Microsoft\\Cryptography\\Calais\\Current",
    L"Microsoft\\Cryptography\\Calais\\Readers",
    L"Microsoft\\Cryptography\\Services",
    L"Microsoft\\CTF\\SystemShared",
    L"Microsoft\\CTF\\TIP",
    L"Microsoft\\DFS",
    L"Microsoft\\Driver Signing",
    L"Microsoft\\EnterpriseCertificates",
    L"Microsoft\\EventSystem",
    L"Microsoft\\MSMQ",
    L"Microsoft\\Non-Driver Signing",
    L"Microsoft\\Notepad\\DefaultFonts",
    L"Microsoft\\OLE",
    L"Microsoft\\RAS",
    L"Microsoft\\RPC",
    L"Microsoft\\Shared Tools\\MSInfo",
    L"Microsoft\\SystemCertificates",
    L"Microsoft\\TermServLicensing",
    L"Microsoft\\Transaction Server",
    L"Microsoft\\Windows\\CurrentVersion\\App Paths",
    L"Microsoft\\Windows\\CurrentVersion\\Control Panel\\Cursors\\Schemes",
    L"Microsoft\\Windows\\CurrentVersion\\Explorer\\AutoplayHandlers",
    L"Microsoft\\Windows\\CurrentVersion\\Explorer\\DriveIcons",
    L"Microsoft\\Windows\\CurrentVersion\\Explorer\\KindMap",
    L"Microsoft\\Windows\\CurrentVersion\\Group Policy",
    L"Microsoft\\Windows\\CurrentVersion\\Policies",
    L"Microsoft\\Windows\\CurrentVersion\\PreviewHandlers",
    L"Microsoft\\Windows\\CurrentVersion\\Setup",
    L"Microsoft\\Windows\\CurrentVersion\\Telephony\\Locations",
    L"Microsoft\\Windows NT\\CurrentVersion\\Console",
    L"Microsoft\\Windows NT\\CurrentVersion\\FontDpi",
    L"Microsoft\\Windows NT\\CurrentVersion\\FontLink",
    L"Microsoft\\Windows NT\\CurrentVersion\\FontMapper",
    L"Microsoft\\Windows NT\\CurrentVersion\\Fonts",
    L"Microsoft\\Windows NT\\CurrentVersion\\FontSubstitutes",
    L"Microsoft\\Windows NT\\CurrentVersion\\Gre_Initialize",
    L"Microsoft\\Windows NT\\CurrentVersion\\Image File Execution Options",
    L"Microsoft\\Windows NT\\CurrentVersion\\LanguagePack",
    L"Microsoft\\Windows NT\\CurrentVersion\\NetworkCards",
    L"Microsoft\\Windows NT\\CurrentVersion\\Perflib",
    L"Microsoft\\Windows NT\\CurrentVersion\\Ports",
    L"Microsoft\\Windows NT\\CurrentVersion\\Print",
    L"Microsoft\\Windows NT\\CurrentVersion\\ProfileList",
    L"Microsoft\\Windows NT\\CurrentVersion\\Time Zones",
};

// Folded and split forms of the lists above, so that a redirection compares ready-made components
// instead of parsing strings each time.
struct Tables {
    std::vector<std::string> classes;
    std::vector<std::vector<Name>> shared;
    std::string software = fold_name(L"SOFTWARE");
    std::string classes_key = fold_name(L"Classes");
};

const Tables& tables() {
    // Built once and never freed, so the reference handed out stays valid until the process ends.
    static const Tables* t = [] {
        auto* out = new Tables;
        for (const wchar_t* c : kRedirectedClasses) out->classes.push_back(fold_name(c));
        for (const wchar_t* s : kSharedSoftware) {
            std::vector<Name> parts;
            split_path(s, &parts);
            out->shared.push_back(std::move(parts));
        }
        return out;
    }();
    return *t;
}

// path[from..] starts with prefix.
bool starts_with(const std::vector<Name>& path, size_t from, const std::vector<Name>& prefix) {
    // from must not exceed path.size(), or the unsigned subtraction wraps. redirect32 passes 1
    // only after finding a first component.
    if (path.size() - from < prefix.size()) return false;
    for (size_t i = 0; i < prefix.size(); ++i)
        if (path[from + i].fold != prefix[i].fold) return false;
    return true;
}

// The classes keys below path[from..] (path[from-1] is a Classes key).
void redirect_classes_at(std::vector<Name>& path, size_t from) {
    // A path ending at the Classes key has nothing to redirect, and one that already names the
    // node must not get it twice.
    if (from >= path.size() || path[from].fold == wow_node()) return;
    const Tables& t = tables();
    for (const std::string& c : t.classes) {
        if (path[from].fold == c) {
            // CLSID\X becomes WOW6432Node\CLSID\X. The node goes before the matched component, and
            // the rest of the path moves along.
            path.insert(path.begin() + static_cast<std::ptrdiff_t>(from), make_name(L"WOW6432Node"));
            return;
        }
    }
}

}  // namespace

// With neither flag set, the pointer size of the process decides. On the error return view32 is
// left unwritten.
LONG view_of(REGSAM sam, bool* view32) {
    const REGSAM flags = sam & KEY_WOW64_RES;
    if (flags == KEY_WOW64_RES) return ERROR_INVALID_PARAMETER;
    *view32 = flags == KEY_WOW64_32KEY || (flags == 0 && process_view32());
    return ERROR_SUCCESS;
}

std::vector<Name> redirect32_classes(const std::vector<Name>& path) {
    std::vector<Name> out = path;
    redirect_classes_at(out, 0);
    return out;
}

// Tests run from the special cases to the general rule: Classes first, then the user's root, then
// paths already redirected, then the shared list. Whatever is left under the machine's Software
// gets the node. SOFTWARE\Microsoft becomes SOFTWARE\WOW6432Node\Microsoft, while
// SOFTWARE\Microsoft\OLE and everything below it stays, although its parent is redirected.
std::vector<Name> redirect32(int64_t root, const std::vector<Name>& path) {
    std::vector<Name> out = path;
    if (root != kMachineRoot && root != kUserRoot) return out;
    const Tables& t = tables();
    if (out.empty() || out[0].fold != t.software) return out;
    // Software\Classes is shared, below it the class registrations differ.
    if (out.size() >= 2 && out[1].fold == t.classes_key) {
        redirect_classes_at(out, 2);
        return out;
    }
    if (root == kUserRoot) return out;  // the user's Software is one for both
    if (out.size() >= 2 && out[1].fold == wow_node()) {
        // Software\WOW6432Node\Classes is the 32-bit view of Software\Classes.
        if (out.size() >= 3 && out[2].fold == t.classes_key) {
            // SOFTWARE\WOW6432Node\Classes\CLSID first loses its second component, giving
            // SOFTWARE\Classes\CLSID, and then becomes SOFTWARE\Classes\WOW6432Node\CLSID. Both
            // spellings thus lead to one key.
            out.erase(out.begin() + 1);
            redirect_classes_at(out, 2);
        }
        return out;
    }
    // Matching starts after SOFTWARE, since the list is relative to it. A path shorter than an
    // entry does not match, so the parents of shared keys are still redirected.
    for (const std::vector<Name>& shared : t.shared)
        if (starts_with(out, 1, shared)) return out;
    // SOFTWARE on its own also arrives here and becomes SOFTWARE\WOW6432Node.
    out.insert(out.begin() + 1, make_name(L"WOW6432Node"));
    return out;
}

}  // namespace platform::reg
