// Pieces every command of the machine tool uses: argument parsing, messages,
// error texts, the program's own folder and running a child to its end.
#include "machine.h"

#include <platform/windows.h>
#include <platform/utf.h>

#include <algorithm>
#include <cstdio>

namespace machine {

// Turns a command's words into an Arguments record and wraps the console, error-text, path and
// child-process calls the commands share. parse_arguments fills the record by a Grammar, and flag
// and value then read it back by option name, dashes included. Failures travel as a false result
// plus either a problem text or the thread's last error, which error_text makes readable.
// quote_argument builds the pieces of a command line that run_and_wait takes whole.
bool Arguments::flag(const std::string& name) const {
    return std::find(flags.begin(), flags.end(), name) != flags.end();
}

std::string Arguments::value(const std::string& name, const std::string& fallback) const {
    auto it = values.find(name);
    return it == values.end() ? fallback : it->second;
}

// One pass from left to right; out may be partly filled when the result is false, so callers must
// drop it then.
bool parse_arguments(const std::vector<std::string>& argv, const Grammar& grammar, Arguments* out,
                     std::string* problem) {
    auto in = [](const std::vector<std::string>& list, const std::string& s) {
        return std::find(list.begin(), list.end(), s) != list.end();
    };
    std::string listing;  // the list option collecting words, if any
    for (size_t i = 0; i < argv.size(); ++i) {
        const std::string& a = argv[i];
        // A bare "--" and anything with a single dash count as words, not options.
        const bool is_option = a.size() > 2 && a.compare(0, 2, "--") == 0;
        if (is_option) {
            listing.clear();
            if (in(grammar.valued, a)) {
                if (i + 1 >= argv.size()) {
                    *problem = a + " needs a value";
                    return false;
                }
                // The next argument is taken whatever it looks like, so "--build --strict" makes
                // "--strict" the folder. Advancing i keeps it from being read again as a word.
                out->values[a] = argv[++i];
            } else if (in(grammar.listed, a)) {
                listing = a;
                // Creates the entry even before a word follows, so the check after the loop can
                // tell an option given without values from one not given.
                out->lists[a];
            } else if (in(grammar.flags, a)) {
                out->flags.push_back(a);
            } else {
                *problem = "unknown option '" + a + "'";
                return false;
            }
        } else if (!listing.empty()) {
            out->lists[listing].push_back(a);
        } else {
            if (out->words.size() >= grammar.max_words) {
                *problem = "unexpected argument '" + a + "'";
                return false;
            }
            out->words.push_back(a);
        }
    }
    for (const auto& [name, list] : out->lists) {
        if (list.empty()) {
            *problem = name + " needs at least one value";
            return false;
        }
    }
    return true;
}

int fail(int code, const std::string& text) {
    std::fprintf(stderr, "machine: %s\n", text.c_str());
    return code;
}

void say(const std::string& text) {
    std::fputs(text.c_str(), stdout);
    std::fputc('\n', stdout);
    // Into a pipe or file stdout is buffered; without the flush a line could land after a child's
    // output or a later message on stderr.
    std::fflush(stdout);
}

std::string error_text(DWORD error) {
    wchar_t buf[512];
    // IGNORE_INSERTS is needed because no insert arguments are passed for messages that contain
    // %1.
    DWORD n = FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, error, 0, buf,
                             sizeof buf / sizeof buf[0], nullptr);
    std::string text = n ? narrow(std::wstring(buf, n)) : std::string();
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ')) text.pop_back();
    char code[48];
    // Values above 0xFFFF, such as HRESULTs, read better in hex: 2 gives "(error 2)", 0x80004005
    // gives "(error 0x80004005)".
    std::snprintf(code, sizeof code, error > 0xFFFF ? "(error 0x%08X)" : "(error %u)", static_cast<unsigned>(error));
    return text.empty() ? code : text + " " + code;
}

std::wstring wide(const std::string& s) { return platform::from_utf8(s); }
std::string narrow(const std::wstring& s) { return platform::to_utf8(s); }

std::string program_dir() {
    std::wstring buf(4096, L'\0');
    DWORD n = GetModuleFileNameW(nullptr, buf.data(), static_cast<DWORD>(buf.size()));
    // Cuts the buffer to the path's length. On failure n is 0, no separator is found and "." is
    // returned.
    buf.resize(n);
    size_t cut = buf.find_last_of(L"\\/");
    return cut == std::wstring::npos ? std::string(".") : narrow(buf.substr(0, cut));
}

std::wstring quote_argument(const std::wstring& arg) {
    if (!arg.empty() && arg.find_first_of(L" \t\"") == std::wstring::npos) return arg;
    // Backslashes are literal except before a quote, where they pair up.
    std::wstring out = L"\"";
    size_t backslashes = 0;
    for (wchar_t c : arg) {
        if (c == L'\\') {
            ++backslashes;
            continue;
        }
        if (c == L'"') {
            // Doubles the backslashes before the quote and adds one to escape it: a\"b becomes
            // "a\\\"b".
            out.append(backslashes * 2 + 1, L'\\');
        } else {
            out.append(backslashes, L'\\');
        }
        backslashes = 0;
        out += c;
    }
    out.append(backslashes * 2, L'\\');
    return out + L"\"";
}

bool run_and_wait(const std::wstring& command_line, DWORD timeout_ms, DWORD* exit_code) {
    // CreateProcessW may write into its command line, so it gets a copy of its own.
    std::wstring line = command_line;
    STARTUPINFOW si{};
    si.cb = sizeof si;
    PROCESS_INFORMATION pi{};
    if (!CreateProcessW(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi)) return false;
    CloseHandle(pi.hThread);
    bool ended = WaitForSingleObject(pi.hProcess, timeout_ms) == WAIT_OBJECT_0;
    if (!ended) {
        TerminateProcess(pi.hProcess, 1);
        // TerminateProcess returns before the process is gone; this wait makes sure it has ended
        // when the caller goes on.
        WaitForSingleObject(pi.hProcess, INFINITE);
        CloseHandle(pi.hProcess);
        // Set after CloseHandle, so that no later call here can replace the code the caller reads.
        SetLastError(ERROR_TIMEOUT);
        return false;
    }
    GetExitCodeProcess(pi.hProcess, exit_code);
    CloseHandle(pi.hProcess);
    return true;
}

}  // namespace machine
