// FormatMessageW/A: message text from a string or the system table, with
// insert (%1!d!) and escape (%n, %%) processing and the output either in the
// caller's buffer or in one allocated with LocalAlloc.
#include <platform/base.h>
#include <platform/memory.h>
#include <platform/strings.h>
#include <platform/utf.h>

#include <string>
#include <vector>

#include "strings_errortext.h"
#include "strings_format.h"

namespace {

// Where insert values come from: a va_list read in order, or an array.
class InsertArgs {
public:
    // With FORMAT_MESSAGE_ARGUMENT_ARRAY the caller's pointer is not a va_list at all but the
    // address of a DWORD_PTR array, so `array_` must be settled before the first get().
    InsertArgs(va_list* list, bool is_array) : list_(list), array_(is_array) {}
    bool available() const { return list_ != nullptr; }
    // A va_list can only be read forwards, so the values passed on the way are kept in `read_`.
    // For "%2 %1", get(2) reads two values and get(1) then returns the first from the cache. An
    // index of 0 would underflow; the parser in expand() yields 1 to 99.
    DWORD_PTR get(size_t index) {  // 1-based
        if (array_) return reinterpret_cast<const DWORD_PTR*>(list_)[index - 1];
        while (read_.size() < index) read_.push_back(va_arg(*list_, DWORD_PTR));
        return read_[index - 1];
    }

private:
    va_list* list_;
    bool array_;
    std::vector<DWORD_PTR> read_;
};

// Variadic only to build the va_list that the printf engine takes. The argument's type must be the
// one the engine will read for that conversion, which is why render_insert casts each value first.
template <class Char>
std::basic_string<Char> format_one(const Char* spec, ...) {
    va_list ap;
    va_start(ap, spec);
    std::basic_string<Char> out;
    if (!platform::format_windows(out, spec, ap)) out.clear();
    va_end(ap);
    return out;
}

// Renders one insert with its printf format ("s" when none is given).
// Floating-point formats are not supported, as on Windows.
template <class Char>
bool render_insert(std::basic_string<Char>& out, const std::basic_string<Char>& fmt, DWORD_PTR value) {
    // A '*' would make the engine fetch a width or precision argument, and format_one passes just
    // the one value.
    if (fmt.empty() || fmt.find(Char('*')) != fmt.npos || fmt.find(Char('n')) != fmt.npos) return false;
    std::basic_string<Char> spec(1, Char('%'));
    spec += fmt;
    Char conv = fmt.back();
    bool big = false;  // a 64-bit value: I64, I (pointer size) or ll
    for (size_t i = 0; i < fmt.size(); ++i) {
        // "I64d" and a bare "Id" set `big`, while "I32d" leaves it false. It has to agree with the
        // engine, which decides from the same prefix how many bytes to fetch.
        if (fmt[i] == Char('I')) big = !(i + 2 < fmt.size() && fmt[i + 1] == Char('3') && fmt[i + 2] == Char('2'));
        if (fmt[i] == Char('l') && i + 1 < fmt.size() && fmt[i + 1] == Char('l')) big = true;
    }
    switch (conv) {
    case Char('s'): case Char('S'):
        out += format_one(spec.c_str(), reinterpret_cast<const void*>(value));
        return true;
    case Char('d'): case Char('i'): case Char('u'): case Char('x'): case Char('X'): case Char('o'):
    case Char('c'): case Char('C'):
        if (big) out += format_one(spec.c_str(), static_cast<long long>(value));
        else out += format_one(spec.c_str(), static_cast<int>(static_cast<DWORD>(value)));
        return true;
    case Char('p'):
        out += format_one(spec.c_str(), reinterpret_cast<const void*>(value));
        return true;
    default:
        return false;
    }
}

// Copies `src` to `out` in one pass, resolving escapes and inserts. On false the last error is set
// and `out` may hold part of the message, so the caller must drop it.
template <class Char>
bool expand(const Char* src, DWORD flags, InsertArgs& args, std::basic_string<Char>& out) {
    const bool ignore_inserts = flags & FORMAT_MESSAGE_IGNORE_INSERTS;
    // Any non-zero value in the width bits turns joining on. It affects line breaks in the text
    // itself; a break written as %n is still put out.
    const bool join_lines = (flags & FORMAT_MESSAGE_MAX_WIDTH_MASK) != 0;
    for (const Char* p = src; *p;) {
        if (*p == Char('\r') || *p == Char('\n')) {
            // A line break of the text itself: kept, or a blank when lines
            // are joined.
            bool crlf = p[0] == Char('\r') && p[1] == Char('\n');
            // A CR LF pair counts as one break, so "a\r\nb" joins to "a b" with a single blank.
            if (join_lines) out.push_back(Char(' '));
            else out.append(p, crlf ? 2 : 1);
            p += crlf ? 2 : 1;
            continue;
        }
        if (*p != Char('%')) {
            out.push_back(*p++);
            continue;
        }
        // `start` stays on the '%' so that an ignored insert can be copied back exactly as
        // written.
        const Char* start = p++;
        if (*p >= Char('1') && *p <= Char('9')) {
            size_t index = static_cast<size_t>(*p++ - Char('0'));
            // At most two digits belong to the number: "%123" is insert 12 followed by the text
            // "3".
            if (*p >= Char('0') && *p <= Char('9')) index = index * 10 + static_cast<size_t>(*p++ - Char('0'));
            std::basic_string<Char> fmt;
            if (*p == Char('!')) {
                const Char* end = p + 1;
                while (*end && *end != Char('!')) ++end;
                // The closing '!' is required even when inserts are ignored, so a text ending in
                // "%1!" fails as a whole.
                if (!*end) {
                    SetLastError(ERROR_INVALID_PARAMETER);
                    return false;
                }
                fmt.assign(p + 1, end);
                p = end + 1;
            } else {
                fmt.assign(1, Char('s'));
            }
            // Tested before the arguments are looked at, so a text with inserts can be fetched
            // with no argument list: "%1!d!" comes out unchanged.
            if (ignore_inserts) {
                out.append(start, p);
                continue;
            }
            // available() must come first, because get() reads through the list pointer without a
            // check.
            if (!args.available() || !render_insert(out, fmt, args.get(index))) {
                SetLastError(ERROR_INVALID_PARAMETER);
                return false;
            }
            continue;
        }
        switch (*p) {
        // A lone '%' at the end is dropped. Returning here also keeps the ++p below from stepping
        // over the terminator.
        case Char('\0'): return true;
        case Char('0'): return true;  // ends the message without a line break
        case Char('n'): out.push_back(Char('\r')); out.push_back(Char('\n')); break;
        case Char('r'): out.push_back(Char('\r')); break;
        case Char('t'): out.push_back(Char('\t')); break;
        default: out.push_back(*p); break;  // %% %. %! and "% "
        }
        ++p;
    }
    return true;
}

// The table holds English only. Any English sublanguage passes, such as 0x0409, while German
// 0x0407 is refused.
bool language_known(DWORD lang) {
    WORD primary = PRIMARYLANGID(lang);
    return lang == 0 || primary == LANG_NEUTRAL || primary == LANG_ENGLISH;
}

// Picks the text, expands it, then delivers it. The result is the length without the terminator.
// An empty message also returns 0, and then no error is set here.
template <class Char>
DWORD format_message(DWORD flags, LPCVOID source, DWORD id, DWORD lang, Char* buffer, DWORD size,
                     va_list* arguments) {
    std::basic_string<Char> text;
    if (flags & FORMAT_MESSAGE_FROM_STRING) {
        if (!source) {
            SetLastError(ERROR_INVALID_PARAMETER);
            return 0;
        }
        text = static_cast<const Char*>(source);
    } else if (flags & FORMAT_MESSAGE_FROM_SYSTEM) {
        if (!language_known(lang)) {
            SetLastError(ERROR_RESOURCE_LANG_NOT_FOUND);
            return 0;
        }
        std::wstring wide;
        if (!platform::system_message_text(id, wide)) {
            SetLastError(ERROR_MR_MID_NOT_FOUND);
            return 0;
        }
        // Converted before expansion, so the inserts of the narrow call are rendered straight into
        // UTF-8 text.
        if constexpr (sizeof(Char) == 1) text = platform::to_utf8(wide);
        else text = wide;
    } else if (flags & FORMAT_MESSAGE_FROM_HMODULE) {
        // Reached only when neither the string nor the system flag is set, since those branches
        // are tested first.
        SetLastError(ERROR_RESOURCE_TYPE_NOT_FOUND);
        return 0;
    } else {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }

    InsertArgs args(arguments, flags & FORMAT_MESSAGE_ARGUMENT_ARRAY);
    std::basic_string<Char> out;
    if (!expand(text.c_str(), flags, args, out)) return 0;

    if (flags & FORMAT_MESSAGE_ALLOCATE_BUFFER) {
        // With this flag `buffer` is really the address of the caller's pointer. It is written
        // only on success, and the caller then owns the block and frees it with LocalFree.
        auto** target = reinterpret_cast<Char**>(buffer);
        if (!target) {
            SetLastError(ERROR_INVALID_PARAMETER);
            return 0;
        }
        // `size` is a minimum in characters here: a 10-character message takes 11 with size 0 and
        // 64 with size 64.
        size_t chars = out.size() + 1 > size ? out.size() + 1 : size;
        auto* mem = static_cast<Char*>(LocalAlloc(LMEM_FIXED, chars * sizeof(Char)));
        if (!mem) {
            SetLastError(ERROR_NOT_ENOUGH_MEMORY);
            return 0;
        }
        std::copy(out.c_str(), out.c_str() + out.size() + 1, mem);
        *target = mem;
        return static_cast<DWORD>(out.size());
    }
    if (!buffer) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    // The terminator needs room too, so 10 characters require a size of 11. Nothing is written
    // when it does not fit.
    if (out.size() + 1 > size) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return 0;
    }
    std::copy(out.c_str(), out.c_str() + out.size() + 1, buffer);
    return static_cast<DWORD>(out.size());
}

}  // namespace

extern "C" {

DWORD WINAPI FormatMessageW(DWORD dwFlags, LPCVOID lpSource, DWORD dwMessageId, DWORD dwLanguageId, LPWSTR lpBuffer,
                            DWORD nSize, va_list* Arguments) {
    return format_message(dwFlags, lpSource, dwMessageId, dwLanguageId, lpBuffer, nSize, Arguments);
}

DWORD WINAPI FormatMessageA(DWORD dwFlags, LPCVOID lpSource, DWORD dwMessageId, DWORD dwLanguageId, LPSTR lpBuffer,
                            DWORD nSize, va_list* Arguments) {
    return format_message(dwFlags, lpSource, dwMessageId, dwLanguageId, lpBuffer, nSize, Arguments);
}

}  // extern "C"
