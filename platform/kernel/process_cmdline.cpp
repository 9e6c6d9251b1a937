// Windows command lines: CommandLineToArgvW's splitting rules, the quoting
// that undoes them, and the process's own command line.
#include <platform/environment.h>
#include <platform/memory.h>
#include <platform/modules.h>
#include <platform/utf.h>

#include <cstring>
#include <fstream>
#include <iterator>

#include "process_cmdline.h"

namespace platform {

namespace {
// Splitting and quoting mirror each other: split_command_line reads back unchanged what
// quote_argument writes. GetCommandLineW uses the quoting to join /proc/self/cmdline into one line
// on its first call, and GetCommandLineA converts that line to UTF-8. CommandLineToArgvW splits a
// line and packs the result into one block. The program name has simpler rules, without escapes,
// so both directions treat it apart from later arguments.
bool blank(wchar_t c) { return c == L' ' || c == L'\t'; }
}  // namespace

std::vector<std::wstring> split_command_line(std::wstring_view line) {
    std::vector<std::wstring> args;
    if (line.empty()) return args;
    size_t i = 0, n = line.size();

    // The program name: no escapes, a quote only groups.
    std::wstring program;
    // An unclosed quote takes the rest of the line. Text touching the closing quote starts the
    // next argument: "a"b gives a and b.
    if (line[0] == L'"') {
        size_t close = line.find(L'"', 1);
        size_t end = close == std::wstring_view::npos ? n : close;
        program.assign(line.substr(1, end - 1));
        i = close == std::wstring_view::npos ? n : close + 1;
    } else {
        while (i < n && !blank(line[i])) program += line[i++];
    }
    args.push_back(std::move(program));

    while (true) {
        while (i < n && blank(line[i])) ++i;
        if (i >= n) break;
        std::wstring arg;
        bool quoted = false;
        while (i < n) {
            wchar_t c = line[i];
            if (blank(c) && !quoted) break;
            if (c == L'\\') {
                size_t k = 0;
                while (i + k < n && line[i + k] == L'\\') ++k;
                if (i + k < n && line[i + k] == L'"') {
                    arg.append(k / 2, L'\\');
                    if (k % 2) {
                        arg += L'"';
                        i += k + 1;
                    } else {
                        i += k;  // the quote is handled next, as a delimiter
                    }
                } else {
                    arg.append(k, L'\\');
                    i += k;
                }
            } else if (c == L'"') {
                if (quoted && i + 1 < n && line[i + 1] == L'"') {
                    arg += L'"';  // a doubled quote inside quotes is a literal one
                    i += 2;
                } else {
                    quoted = !quoted;
                    ++i;
                }
            } else {
                arg += c;
                ++i;
            }
        }
        args.push_back(std::move(arg));
    }
    return args;
}

std::wstring quote_argument(std::wstring_view arg) {
    // An empty argument must be quoted, or splitting would see only blanks and lose it.
    if (!arg.empty() && arg.find_first_of(L" \t\n\v\"") == std::wstring_view::npos) return std::wstring(arg);
    std::wstring out = L"\"";
    // Backslashes are held back until the next character shows how to write them: a\"b has one
    // before the quote, so 1 * 2 + 1 = 3 are written.
    size_t backslashes = 0;
    for (wchar_t c : arg) {
        if (c == L'\\') {
            ++backslashes;
            continue;
        }
        // Backslashes before a quote are doubled, and the quote escaped.
        out.append(c == L'"' ? backslashes * 2 + 1 : backslashes, L'\\');
        backslashes = 0;
        out += c;
    }
    out.append(backslashes * 2, L'\\');  // they now precede the closing quote
    out += L'"';
    return out;
}

namespace {

std::wstring build_own_command_line() {
    std::ifstream in("/proc/self/cmdline", std::ios::binary);
    std::string raw((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::wstring line;
    size_t pos = 0;
    bool first = true;
    // The NUL after the last argument leaves pos at raw.size() and ends the loop, while an empty
    // argument (end == pos) is kept.
    while (pos < raw.size()) {
        size_t end = raw.find('\0', pos);
        if (end == std::string::npos) end = raw.size();
        std::wstring arg = from_utf8(std::string_view(raw).substr(pos, end - pos));
        if (!first) line += L' ';
        if (first) {
            // Plain quotes, since the program name is read back without escapes.
            bool needs = arg.empty() || arg.find_first_of(L" \t") != std::wstring::npos;
            line += needs ? L"\"" + arg + L"\"" : arg;
        } else {
            line += quote_argument(arg);
        }
        first = false;
        pos = end + 1;
    }
    return line;
}

}  // namespace
}  // namespace platform

using namespace platform;

extern "C" {

LPWSTR WINAPI GetCommandLineW(void) {
    // Never freed, so the pointer handed out stays valid even during exit.
    static std::wstring* line = new std::wstring(build_own_command_line());
    return line->data();
}

LPSTR WINAPI GetCommandLineA(void) {
    static std::string* line = new std::string(to_utf8(GetCommandLineW()));
    return line->data();
}

LPWSTR* WINAPI CommandLineToArgvW(LPCWSTR lpCmdLine, int* pNumArgs) {
    if (!pNumArgs) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    std::vector<std::wstring> args;
    // With no text, the running program's path is the one argument.
    if (!lpCmdLine || !*lpCmdLine) {
        wchar_t path[4096];
        DWORD n = GetModuleFileNameW(nullptr, path, 4096);
        args.emplace_back(path, n);
    } else {
        args = split_command_line(lpCmdLine);
    }
    // One block: the pointer array (NULL-terminated) followed by the strings.
    size_t bytes = (args.size() + 1) * sizeof(LPWSTR);
    for (const auto& a : args) bytes += (a.size() + 1) * sizeof(wchar_t);
    auto* block = static_cast<LPWSTR*>(LocalAlloc(LMEM_FIXED, bytes));
    if (!block) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
    // For a and bc the text starts after 3 pointers and takes 2 + 3 characters. The caller frees
    // it all with one LocalFree.
    auto* text = reinterpret_cast<wchar_t*>(block + args.size() + 1);
    for (size_t i = 0; i < args.size(); ++i) {
        block[i] = text;
        memcpy(text, args[i].c_str(), (args[i].size() + 1) * sizeof(wchar_t));
        text += args[i].size() + 1;
    }
    block[args.size()] = nullptr;
    *pNumArgs = static_cast<int>(args.size());
    return block;
}

}  // extern "C"
