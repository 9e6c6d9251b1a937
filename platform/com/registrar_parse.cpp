// Reading registrar scripts: variable substitution, tokens and the key tree.
// Nothing here touches the registry, so a bad script is refused whole.
#include <cwctype>

#include "registrar_script.h"

namespace platform::registrar {
namespace {

// Compares without regard to case, for keywords, hive names, type letters and variable names.
bool name_equal(std::wstring_view a, std::wstring_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (towupper(a[i]) != towupper(b[i])) return false;
    return true;
}

struct Token {
    std::wstring text;
    bool quoted = false;
    // A quoted token is never a keyword or structure, so 'val' or 'Delete' in quotes can serve as
    // a key name.
    bool is(std::wstring_view word) const { return !quoted && name_equal(text, word); }
};

// Tokens are quoted strings ('' inside stands for ') or runs of non-blank
// characters; { } and = are structure only when they stand alone, so a bare
// key name such as {6BDD1FC6-...} stays one word.
bool tokenize(std::wstring_view text, std::vector<Token>* out) {
    size_t i = 0;
    while (i < text.size()) {
        wchar_t c = text[i];
        // A byte order mark counts as a blank, so it does not stick to the first word.
        if (iswspace(c) || c == 0xFEFF) {
            ++i;
            continue;
        }
        Token t;
        if (c == L'\'') {
            t.quoted = true;
            ++i;
            for (;;) {
                if (i >= text.size()) return false;  // unterminated string
                if (text[i] == L'\'') {
                    // The text 'it''s' yields the single token it's. A quote with no second quote
                    // behind it ends the string.
                    if (i + 1 < text.size() && text[i + 1] == L'\'') {
                        t.text += L'\'';
                        i += 2;
                        continue;
                    }
                    ++i;
                    break;
                }
                t.text += text[i++];
            }
        } else {
            while (i < text.size() && !iswspace(text[i]) && text[i] != L'\'') t.text += text[i++];
        }
        // An empty quoted string still gives a token, which typed_value accepts as empty data.
        out->push_back(std::move(t));
    }
    return true;
}

bool parse_hex_digit(wchar_t c, int* v) {
    if (c >= L'0' && c <= L'9') *v = c - L'0';
    else if (c >= L'a' && c <= L'f') *v = c - L'a' + 10;
    else if (c >= L'A' && c <= L'F') *v = c - L'A' + 10;
    else return false;
    return true;
}

// Accepts decimal or 0x digits up to 0xFFFFFFFF: 0x1F gives 1 * 16 + 15 = 31. A bare 0x is too
// short for the hex branch and fails on its x in the decimal one.
bool parse_dword(std::wstring_view s, DWORD* out) {
    if (s.empty()) return false;
    unsigned long long v = 0;
    if (s.size() > 2 && s[0] == L'0' && (s[1] == L'x' || s[1] == L'X')) {
        for (size_t i = 2; i < s.size(); ++i) {
            int d;
            if (!parse_hex_digit(s[i], &d)) return false;
            v = v * 16 + d;
            // Testing after each digit keeps v far below the 64-bit limit, however long the input
            // is.
            if (v > 0xFFFFFFFFull) return false;
        }
    } else {
        for (wchar_t c : s) {
            if (c < L'0' || c > L'9') return false;
            v = v * 10 + (c - L'0');
            if (v > 0xFFFFFFFFull) return false;
        }
    }
    *out = static_cast<DWORD>(v);
    return true;
}

void append_wide(std::vector<BYTE>* data, std::wstring_view s) {
    // The registry keeps strings as the caller's WCHARs; RegSetValueExW
    // takes them as bytes.
    const BYTE* p = reinterpret_cast<const BYTE*>(s.data());
    data->insert(data->end(), p, p + s.size() * sizeof(wchar_t));
    // The terminator is stored as part of the data, so "ab" takes three wide characters and an
    // empty string takes one.
    wchar_t nul = 0;
    const BYTE* z = reinterpret_cast<const BYTE*>(&nul);
    data->insert(data->end(), z, z + sizeof nul);
}

// A recursive descent parser over the token list. pos_ is the next unread token and moves only
// forward; after a false return the position is meaningless and the whole parse is given up.
class Parser {
public:
    explicit Parser(std::vector<Token> tokens) : t_(std::move(tokens)) {}

    bool script(std::vector<Root>* roots) {
        // An empty script is valid and gives no roots. Otherwise each round needs a hive name and
        // a braced block.
        while (pos_ < t_.size()) {
            Root r;
            if (!hive(t_[pos_++], &r.hive)) return false;
            if (!expect(L"{")) return false;
            if (!block(&r.keys, nullptr)) return false;
            roots->push_back(std::move(r));
        }
        return true;
    }

private:
    std::vector<Token> t_;
    size_t pos_ = 0;

    bool at(std::wstring_view word) const { return pos_ < t_.size() && t_[pos_].is(word); }
    // Consumes the token only when it matches, so block can also use it to test for optional
    // parts.
    bool expect(std::wstring_view word) {
        if (!at(word)) return false;
        ++pos_;
        return true;
    }

    static bool hive(const Token& t, HKEY* out) {
        static const struct {
            const wchar_t* short_name;
            const wchar_t* long_name;
            HKEY key;
        } hives[] = {
            {L"HKCR", L"HKEY_CLASSES_ROOT", HKEY_CLASSES_ROOT},
            {L"HKCU", L"HKEY_CURRENT_USER", HKEY_CURRENT_USER},
            {L"HKLM", L"HKEY_LOCAL_MACHINE", HKEY_LOCAL_MACHINE},
            {L"HKU", L"HKEY_USERS", HKEY_USERS},
            {L"HKCC", L"HKEY_CURRENT_CONFIG", HKEY_CURRENT_CONFIG},
        };
        for (const auto& h : hives) {
            if (t.is(h.short_name) || t.is(h.long_name)) {
                *out = h.key;
                return true;
            }
        }
        return false;
    }

    // A name is any word that is not structure.
    bool name(std::wstring* out) {
        if (pos_ >= t_.size()) return false;
        const Token& t = t_[pos_];
        // Unquoted structure and the word val are refused, so a missing name is caught here and
        // the next token is not taken for one.
        if (!t.quoted && (t.text == L"{" || t.text == L"}" || t.text == L"=" || t.is(L"val"))) return false;
        // An empty name would address the parent key itself, and a backslash would make the name a
        // path of several keys.
        if (t.text.empty() || t.text.size() > 255 || t.text.find(L'\\') != std::wstring::npos) return false;
        *out = t.text;
        ++pos_;
        return true;
    }

    bool typed_value(Value* v) {
        // A value takes two tokens, an unquoted type letter and its data, and both must be
        // present.
        if (pos_ + 1 >= t_.size() || t_[pos_].quoted) return false;
        const std::wstring type = t_[pos_].text;
        const Token& data = t_[pos_ + 1];
        pos_ += 2;
        if (name_equal(type, L"s") || name_equal(type, L"e")) {
            // Strings must be quoted, so a missing value cannot swallow the next bare word or
            // brace.
            if (!data.quoted) return false;
            v->type = name_equal(type, L"s") ? REG_SZ : REG_EXPAND_SZ;
            append_wide(&v->data, data.text);
        } else if (name_equal(type, L"d")) {
            DWORD d;
            if (!parse_dword(data.text, &d)) return false;
            v->type = REG_DWORD;
            const BYTE* p = reinterpret_cast<const BYTE*>(&d);
            v->data.assign(p, p + sizeof d);
        } else if (name_equal(type, L"b")) {
            // Two digits make one byte, so an odd count is refused. The text 0aFF gives 0 * 16 +
            // 10 = 10 and 15 * 16 + 15 = 255.
            if (!data.quoted || data.text.size() % 2) return false;
            v->type = REG_BINARY;
            for (size_t i = 0; i < data.text.size(); i += 2) {
                int hi, lo;
                if (!parse_hex_digit(data.text[i], &hi) || !parse_hex_digit(data.text[i + 1], &lo)) return false;
                v->data.push_back(static_cast<BYTE>(hi * 16 + lo));
            }
        } else if (name_equal(type, L"m")) {
            if (!data.quoted) return false;
            v->type = REG_MULTI_SZ;
            std::wstring_view rest = data.text;
            while (!rest.empty()) {
                // The separator is the two characters backslash and 0 as written in the script,
                // not a NUL character.
                size_t sep = rest.find(L"\\0");
                std::wstring_view part = rest.substr(0, sep);
                // Empty parts are dropped, because an empty string inside the list would read as
                // its end.
                if (!part.empty()) append_wide(&v->data, part);
                if (sep == std::wstring_view::npos) break;
                rest.remove_prefix(sep + 2);
            }
            // This adds the NUL that closes the list. The text one\0two becomes one, NUL, two,
            // NUL, NUL.
            append_wide(&v->data, L"");
        } else {
            return false;
        }
        return true;
    }

    // Entries up to the closing brace; owner is null for a root's block,
    // which may hold keys only.
    bool block(std::vector<Key>* keys, Key* owner) {
        for (;;) {
            // Running out of tokens before the closing brace is an error.
            if (pos_ >= t_.size()) return false;
            if (expect(L"}")) return true;
            // In a root's block this test is skipped, and name then refuses the word val, which
            // fails the script.
            if (owner && at(L"val")) {
                ++pos_;
                Value v;
                if (!name(&v.name) || !expect(L"=") || !typed_value(&v)) return false;
                owner->values.push_back(std::move(v));
                continue;
            }
            Key k;
            if (at(L"NoRemove")) k.mode = KeyMode::NoRemove;
            else if (at(L"ForceRemove")) k.mode = KeyMode::ForceRemove;
            else if (at(L"Delete")) k.mode = KeyMode::Delete;
            // The mode word is consumed and the next token has to be the key name. A key that is
            // itself called NoRemove must be quoted when it has no mode.
            if (k.mode != KeyMode::Normal) ++pos_;
            if (!name(&k.name)) return false;
            if (expect(L"=")) {
                k.has_default = true;
                if (!typed_value(&k.default_value)) return false;
            }
            // The braces are optional. When present, the nested block fills the key's subkeys and
            // adds val entries to k, which is moved into the list only when complete.
            if (expect(L"{") && !block(&k.subkeys, &k)) return false;
            keys->push_back(std::move(k));
        }
    }
};

}  // namespace

// Copies the script with variables expanded while tracking whether it is inside a quoted string.
// The output is cleared first, so script must not be a view of *out.
bool substitute(std::wstring_view script, const RegistrarReplacements& vars, std::wstring* out) {
    out->clear();
    bool in_quote = false;
    for (size_t i = 0; i < script.size(); ++i) {
        wchar_t c = script[i];
        if (c == L'\'') {
            // A doubled quote inside a string leaves the string state as it was.
            if (in_quote && i + 1 < script.size() && script[i + 1] == L'\'') {
                *out += L"''";
                // Both quotes are consumed together and written out still doubled, since tokenize
                // reads the pair later.
                ++i;
                continue;
            }
            in_quote = !in_quote;
            *out += c;
            continue;
        }
        if (c != L'%') {
            *out += c;
            continue;
        }
        size_t end = script.find(L'%', i + 1);
        if (end == std::wstring_view::npos) return false;
        std::wstring_view var = script.substr(i + 1, end - i - 1);
        i = end;
        // Two percent signs in a row stand for one literal percent sign.
        if (var.empty()) {
            *out += L'%';
            continue;
        }
        const std::wstring* value = nullptr;
        // The search does not stop at a match, so if several names are equal apart from case, the
        // last one visited wins.
        for (const auto& [k, v] : vars)
            if (name_equal(k, var)) value = &v;
        if (!value) return false;
        // The inserted text is not scanned again, so a percent sign in a value stays literal.
        // Inside a string its quotes are doubled: O'Neil becomes O''Neil and cannot end the string
        // early.
        for (wchar_t vc : *value) {
            *out += vc;
            if (vc == L'\'' && in_quote) *out += L'\'';
        }
    }
    return true;
}

// Roots are appended as they are completed, so after a false return the list may hold a part of
// the script and must be ignored.
bool parse(std::wstring_view text, std::vector<Root>* roots) {
    std::vector<Token> tokens;
    if (!tokenize(text, &tokens)) return false;
    return Parser(std::move(tokens)).script(roots);
}

}  // namespace platform::registrar
