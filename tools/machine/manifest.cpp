// Reading the deliverables manifest; every line is checked before anything is
// installed, so a bad manifest changes nothing on the machine.
#include "manifest.h"

#include "machine.h"

#include <platform/windows.h>

#include <cctype>
#include <cstdio>

namespace machine {
namespace {

// Turns manifest text into a list of Deliverable records, or into one message about the first line
// that fails. load_manifest reads the whole file and passes it to parse_manifest, which cuts it
// into lines, has split_fields break each into fields and checks these one by one while filling a
// record. Records gather in a local list that reaches the caller after the last line has passed,
// so a failure leaves the caller's list as it was. The Deliverable methods later derive file paths
// from the checked folder and name.
bool split_fields(const std::string& line, std::vector<std::string>* fields, std::string* problem) {
    size_t i = 0;
    while (i < line.size()) {
        // The cast matters: isspace is undefined for negative values, which bytes of non-ASCII
        // UTF-8 text are where char is signed.
        if (std::isspace(static_cast<unsigned char>(line[i]))) {
            ++i;
            continue;
        }
        std::string field;
        if (line[i] == '"') {
            size_t close = line.find('"', i + 1);
            if (close == std::string::npos) {
                *problem = "unclosed quote";
                return false;
            }
            // The field is the text between the quotes: for "My File.dll" at i = 0, close is 12
            // and 11 characters are taken. A pair of quotes with nothing between gives an empty
            // field, which the later checks refuse.
            field = line.substr(i + 1, close - i - 1);
            i = close + 1;
            if (i < line.size() && !std::isspace(static_cast<unsigned char>(line[i]))) {
                *problem = "text right after a closing quote";
                return false;
            }
        } else {
            size_t end = i;
            while (end < line.size() && !std::isspace(static_cast<unsigned char>(line[end]))) ++end;
            field = line.substr(i, end - i);
            // Quotes count only around a whole field, so ab"c d" is an error rather than two odd
            // fields.
            if (field.find('"') != std::string::npos) {
                *problem = "a quote inside a field";
                return false;
            }
            i = end;
        }
        fields->push_back(field);
    }
    return true;
}

// Without separators or a colon the name cannot lead out of the folder it is joined to. The limit
// of 255 counts UTF-8 bytes, not characters.
bool plain_file_name(const std::string& name) {
    if (name.empty() || name == "." || name == ".." || name.size() > 255) return false;
    for (char c : name) {
        if (c == '/' || c == '\\' || c == ':' || static_cast<unsigned char>(c) < 0x20) return false;
    }
    return true;
}

// "C:\Some\Folder": a drive letter, a backslash, no empty, "." or ".." parts.
bool windows_folder(const std::string& text, std::wstring* out) {
    if (text.size() < 3 || !std::isalpha(static_cast<unsigned char>(text[0])) || text[1] != ':' || text[2] != '\\')
        return false;
    std::string rest = text.substr(3);
    while (!rest.empty() && rest.back() == '\\') rest.pop_back();
    size_t start = 0;
    // Walks the parts between backslashes: "Windows\System32" gives "Windows" with end = 7, then
    // "System32" from 8, where no further backslash ends the loop. A doubled backslash in the
    // middle yields an empty part and is refused, while trailing ones were trimmed above.
    while (!rest.empty() && start <= rest.size()) {
        size_t end = rest.find('\\', start);
        std::string part = rest.substr(start, end == std::string::npos ? std::string::npos : end - start);
        if (part.empty() || part == "." || part == ".." || part.find('/') != std::string::npos) return false;
        for (char c : part)
            if (static_cast<unsigned char>(c) < 0x20) return false;
        if (end == std::string::npos) break;
        start = end + 1;
    }
    *out = wide(text.substr(0, 3) + rest);
    if (out->back() == L'\\') out->pop_back();  // "C:" stands for the drive's root
    return true;
}

// Words must match exactly, in lower case. Kinds without switches leave both switch fields empty.
bool parse_registration(const std::string& text, Deliverable* d) {
    if (text == "none") {
        d->registration = Registration::kNone;
    } else if (text == "inproc") {
        d->registration = Registration::kInproc;
    } else if (text == "typelib") {
        d->registration = Registration::kTypeLib;
    } else if (text == "localserver") {
        d->registration = Registration::kLocalServer;
        d->register_switch = L"/RegServer";
        d->unregister_switch = L"/UnregServer";
    } else if (text == "service") {
        d->registration = Registration::kService;
        d->register_switch = L"/Service";
        d->unregister_switch = L"/UnregServer";
    } else if (text == "instance") {
        d->registration = Registration::kInstance;
        d->register_switch = L"/Service";
        d->unregister_switch = L"/UnregServer";
    } else if (text.compare(0, 7, "switch:") == 0) {
        std::string switches = text.substr(7);
        size_t comma = switches.find(',');
        // Without a comma substr takes the whole text, so "switch:/i" gives "/i" and no unregister
        // switch.
        std::string reg = switches.substr(0, comma);
        std::string unreg = comma == std::string::npos ? std::string() : switches.substr(comma + 1);
        // Leaving out UNREG is allowed, but a comma with nothing after it, as in "switch:/i,", is
        // an error.
        if (reg.empty() || (comma != std::string::npos && unreg.empty())) return false;
        // A quoted manifest field can hold blanks, so they are refused here to keep each switch a
        // single word. The comma test catches a third part, as in "switch:/a,/b,/c".
        if (reg.find_first_of(" \t,") != std::string::npos || unreg.find_first_of(" \t,") != std::string::npos)
            return false;
        d->registration = Registration::kSwitch;
        d->register_switch = wide(reg);
        d->unregister_switch = wide(unreg);
    } else {
        return false;
    }
    return true;
}

}  // namespace

// Relies on folder having no trailing backslash; for a drive's root it is "C:", which gives
// "C:\name".
std::wstring Deliverable::installed_path() const { return folder + L"\\" + wide(installed_name); }

namespace {
// "NAME.EXT" -> NAME and ".EXT" (empty without a dot).
std::pair<std::string, std::string> split_extension(const std::string& name) {
    const size_t dot = name.rfind('.');
    // A name whose only dot comes first, such as ".cfg", counts as all stem, so a suffix goes
    // after it and not before.
    if (dot == std::string::npos || dot == 0) return {name, ""};
    return {name.substr(0, dot), name.substr(dot)};
}
}  // namespace

// "Svc.exe" with key "0003" becomes "Svc_0003_3.exe". A key that is empty or does not end in a
// digit gets 0 as its digit. Everything but the name is copied unchanged.
Deliverable Deliverable::instance_copy(const std::wstring& instance_key) const {
    Deliverable copy = *this;
    const auto [stem, extension] = split_extension(installed_name);
    const wchar_t last = instance_key.empty() ? L'0' : instance_key.back();
    const int digit = last >= L'0' && last <= L'9' ? last - L'0' : 0;
    copy.installed_name = stem + "_" + narrow(instance_key) + "_" + std::to_string(digit) + extension;
    return copy;
}

std::wstring Deliverable::instance_pattern() const {
    const auto [stem, extension] = split_extension(installed_name);
    return folder + L"\\" + wide(stem + "_????_?" + extension);
}

bool parse_manifest(const std::string& text, std::vector<Deliverable>* out, std::string* problem) {
    std::vector<Deliverable> result;
    int number = 0;
    size_t pos = 0;
    while (pos < text.size()) {
        size_t end = text.find('\n', pos);
        std::string line = text.substr(pos, end == std::string::npos ? std::string::npos : end - pos);
        // A last line without a newline still counts; pos then goes to the end of the text and
        // stops the loop.
        pos = end == std::string::npos ? text.size() : end + 1;
        // Counted before blank and comment lines are skipped, so the number matches what an editor
        // shows.
        ++number;
        // Lines split at '\n' keep the '\r' of Windows line ends.
        if (!line.empty() && line.back() == '\r') line.pop_back();
        size_t first = line.find_first_not_of(" \t");
        if (first == std::string::npos || line[first] == '#') continue;

        const std::string where = "line " + std::to_string(number) + ": ";
        std::vector<std::string> fields;
        std::string why;
        if (!split_fields(line, &fields, &why)) {
            *problem = where + why;
            return false;
        }
        Deliverable d;
        // The layout word is looked for from the fourth field on, so it cannot be taken for one of
        // the three required ones. Removing it leaves three or four fields: "a.dll C:\X none
        // bits=32" ends with three and keeps its source name.
        if (fields.size() > 3 && (fields.back() == "bits=32" || fields.back() == "layout=64")) {
            d.layout = fields.back() == "bits=32" ? Layout::kOnlyMixed : Layout::kOnly64;
            fields.pop_back();
        }
        if (fields.size() < 3 || fields.size() > 4) {
            *problem = where + "expected SOURCE FOLDER REGISTRATION [INSTALLED-NAME] [bits=32 | layout=64], found " +
                       std::to_string(fields.size()) + " field(s)";
            return false;
        }
        d.line = number;
        d.source = fields[0];
        if (!plain_file_name(d.source)) {
            *problem = where + "source '" + d.source + "' is not a plain file name";
            return false;
        }
        if (!windows_folder(fields[1], &d.folder)) {
            *problem = where + "folder '" + fields[1] + "' is not a Windows folder such as C:\\Windows\\System32";
            return false;
        }
        if (!parse_registration(fields[2], &d)) {
            *problem = where + "registration '" + fields[2] +
                       "' is not none, inproc, typelib, localserver, service, instance or switch:REG[,UNREG]";
            return false;
        }
        d.installed_name = fields.size() == 4 ? fields[3] : d.source;
        if (!plain_file_name(d.installed_name)) {
            *problem = where + "installed name '" + d.installed_name + "' is not a plain file name";
            return false;
        }
        // Checks the new line against all accepted ones, since two files at one path would
        // overwrite each other. A line for both layouts clashes with either kind.
        for (const auto& other : result) {
            // A file of the 32-bit layout may take the place of one of the 64-bit layout.
            const bool apart = (other.layout == Layout::kOnlyMixed && d.layout == Layout::kOnly64) ||
                               (other.layout == Layout::kOnly64 && d.layout == Layout::kOnlyMixed);
            // Ignores case, as Windows file names do: "A.dll" and "a.DLL" in one folder are the
            // same file.
            if (!apart && _wcsicmp(other.installed_path().c_str(), d.installed_path().c_str()) == 0) {
                *problem = where + narrow(d.installed_path()) + " is installed by line " +
                           std::to_string(other.line) + " already";
                return false;
            }
        }
        result.push_back(std::move(d));
    }
    *out = std::move(result);
    return true;
}

bool load_manifest(const std::string& path, std::vector<Deliverable>* out, std::string* problem) {
    FILE* f = _wfopen(wide(path).c_str(), L"rb");
    if (!f) {
        // Read at once, before the string work below can change it; 0 leaves the reason out of the
        // message.
        const DWORD e = GetLastError();
        *problem = "cannot read the manifest " + path + (e ? ": " + error_text(e) : std::string());
        return false;
    }
    std::string text;
    char buf[4096];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) text.append(buf, n);
    std::fclose(f);
    // A zero byte marks a binary file, or text saved as UTF-16, where ASCII letters carry one
    // each.
    if (text.find('\0') != std::string::npos) {
        *problem = "the manifest " + path + " is not a text file";
        return false;
    }
    if (!parse_manifest(text, out, problem)) {
        *problem = path + ": " + *problem;
        return false;
    }
    return true;
}

}  // namespace machine
