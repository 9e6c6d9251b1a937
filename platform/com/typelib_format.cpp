// The type library's byte form and its compiler from an IDL subset.
//
// Bytes (little-endian): "PTLB", u32 format; the library (guid, lcid,
// major, minor, flags, name, doc, helpdir); u32 type count, each type
// (kind, guid, flags, major, minor, vtable size, name, doc, impls, funcs,
// vars, instance size and alignment).
// Strings are a u32 count of UTF-16 units and the units.
#include <platform/objbase.h>
#include <platform/typelib.h>

#include <platform/utf.h>

#include <algorithm>
#include <cstring>
#include <cwctype>
#include <fstream>
#include <iterator>
#include <map>

#include "typelib_model.h"

namespace platform::typelib {
namespace {

// The value is copied in memory order, so a little-endian host puts the low byte first: 50 54 4C
// 42, which reads "PTLB".
constexpr uint32_t kMagic = 0x424C5450;  // "PTLB"
// deserialize accepts exactly this number and no range, so a change to the byte order or the
// fields in serialize needs a new value here and the matching change in deserialize.
constexpr uint32_t kFormat = 3;
// Far above any library of the system; a count past it is damage.
constexpr uint32_t kMaxCount = 4096;
// Bounds the recursion of Reader::type. Depth starts at 0 and a wrapper is refused at depth 8, so
// eight nested pointers or arrays are read and a ninth marks the data as bad.
constexpr int kMaxTypeDepth = 8;

// Appends values to one growing buffer without padding or tags. Nothing in the output says what a
// field is, so Reader has to make the same calls in the same order.
struct Writer {
    std::vector<uint8_t> out;
    // Copies the object's memory as the host lays it out, so the output has the format's
    // little-endian integers only on a little-endian processor.
    void bytes(const void* p, size_t n) {
        auto* b = static_cast<const uint8_t*>(p);
        out.insert(out.end(), b, b + n);
    }
    void u8(uint8_t v) { bytes(&v, 1); }
    void u16(uint16_t v) { bytes(&v, 2); }
    void u32(uint32_t v) { bytes(&v, 4); }
    void u64(uint64_t v) { bytes(&v, 8); }
    void guid(const GUID& g) { bytes(&g, sizeof g); }
    void str(const std::wstring& s) {
        u32(uint32_t(s.size()));
        for (wchar_t c : s) u16(uint16_t(c));
    }
    // Writes a type from the outside in: the VARTYPE, then the inner type for a pointer or array,
    // or the index into Library::types for a user-defined type. A pointer to VT_I4 becomes 1A 00
    // 03 00 (26, then 3). A pointer or array without an inner type makes at() throw.
    void type(const Type& t) {
        u16(t.vt);
        if (t.vt == VT_PTR || t.vt == VT_SAFEARRAY) type(t.inner.at(0));
        if (t.vt == VT_USERDEFINED) u32(t.ref);
    }
};

// Reads what Writer wrote. The ok flag is sticky: after one failure each later read fails too and
// yields zero, so callers can read a run of fields and test ok once at the end. Callers also clear
// ok themselves when a value is out of range.
struct Reader {
    const uint8_t* p;
    size_t left;
    bool ok = true;
    // A failed read leaves dst untouched and does not advance. The number readers below therefore
    // start from zero, which is what they return on failure.
    bool take(void* dst, size_t n) {
        if (!ok || left < n) return ok = false;
        std::memcpy(dst, p, n);
        p += n;
        left -= n;
        return true;
    }
    uint8_t u8() { uint8_t v = 0; take(&v, 1); return v; }
    uint16_t u16() { uint16_t v = 0; take(&v, 2); return v; }
    uint32_t u32() { uint32_t v = 0; take(&v, 4); return v; }
    uint64_t u64() { uint64_t v = 0; take(&v, 8); return v; }
    GUID guid() { GUID g{}; take(&g, sizeof g); return g; }
    // Returns 0 on a failed read or a count above the limit, so a loop driven by the result does
    // not run on bad data.
    uint32_t count() {
        uint32_t n = u32();
        if (n > kMaxCount) ok = false;
        return ok ? n : 0;
    }
    std::wstring str() {
        uint32_t n = u32();
        // Each unit takes two bytes, so a length above left / 2 cannot be real: with 10 bytes
        // left, at most 5 units fit. The test comes before the allocation, so a damaged length
        // cannot ask for gigabytes.
        if (!ok || n > left / 2) { ok = false; return {}; }
        std::wstring s(n, L'\0');
        for (auto& c : s) c = wchar_t(u16());
        return s;
    }
    // Inverse of Writer::type. On a failed read vt is 0, which matches neither branch, so the
    // recursion ends by itself at the end of the data.
    Type type(int depth) {
        Type t;
        t.vt = u16();
        if (t.vt == VT_PTR || t.vt == VT_SAFEARRAY) {
            if (depth >= kMaxTypeDepth) { ok = false; return t; }
            t.inner.push_back(type(depth + 1));
        } else if (t.vt == VT_USERDEFINED) {
            t.ref = u32();
        }
        return t;
    }
};

// Follows pointers and arrays down to the innermost type and checks that a user-defined one names
// an existing entry. Base types have no inner type and pass.
bool refs_in_range(const Type& t, size_t types) {
    if (t.vt == VT_USERDEFINED) return t.ref < types;
    for (auto& i : t.inner)
        if (!refs_in_range(i, types)) return false;
    return true;
}

// True when the type, under its pointers and arrays, is a base type or an interface of this
// library. Records, enumerations and coclasses give false, as does an index past the end. The
// compiler and deserialize both apply it to the parameters of dispatchable interfaces, so the two
// must stay in agreement.
bool types_are_interfaces(const Type& t, const std::vector<TypeInfoData>& types) {
    if (t.vt == VT_USERDEFINED) return t.ref < types.size() && types[t.ref].kind == TKIND_INTERFACE;
    for (auto& i : t.inner)
        if (!types_are_interfaces(i, types)) return false;
    return true;
}

}  // namespace

// Writes the library in one pass, each list preceded by its count. Imports come before externals
// and externals before types, because deserialize checks indexes in the later lists against counts
// it has already read. The input is not validated here.
std::vector<uint8_t> serialize(const Library& lib) {
    Writer w;
    w.u32(kMagic);
    w.u32(kFormat);
    w.guid(lib.guid);
    w.u32(lib.lcid);
    w.u16(lib.major);
    w.u16(lib.minor);
    w.u16(lib.flags);
    w.str(lib.name);
    w.str(lib.doc);
    w.str(lib.helpdir);
    w.u32(uint32_t(lib.imports.size()));
    for (auto& i : lib.imports) {
        w.guid(i.libid);
        w.u16(i.major);
        w.u16(i.minor);
        w.str(i.file);
    }
    w.u32(uint32_t(lib.externals.size()));
    for (auto& e : lib.externals) {
        w.u32(e.import);
        w.guid(e.iid);
        w.str(e.name);
    }
    w.u32(uint32_t(lib.types.size()));
    for (auto& t : lib.types) {
        w.u32(uint32_t(t.kind));
        w.guid(t.guid);
        w.u16(t.flags);
        w.u16(t.major);
        w.u16(t.minor);
        // The table size has to precede the functions, since deserialize checks each vtable_index
        // against it while reading them.
        w.u16(t.vtable_size);
        w.str(t.name);
        w.str(t.doc);
        w.u32(uint32_t(t.impls.size()));
        for (auto& i : t.impls) {
            w.u8(i.kind);
            w.u32(i.index);
            w.u32(uint32_t(i.flags));
        }
        w.u32(uint32_t(t.funcs.size()));
        for (auto& f : t.funcs) {
            w.u32(uint32_t(f.memid));
            w.u32(f.invkind);
            w.u16(f.vtable_index);
            w.str(f.name);
            w.str(f.doc);
            w.type(f.result);
            w.u32(uint32_t(f.params.size()));
            for (auto& p : f.params) {
                w.str(p.name);
                w.type(p.type);
                w.u16(p.flags);
            }
        }
        w.u32(uint32_t(t.vars.size()));
        for (auto& v : t.vars) {
            w.str(v.name);
            w.type(v.type);
            w.u64(uint64_t(v.value));
            w.u32(v.count);
            w.u32(v.offset);
        }
        w.u32(t.size);
        w.u32(t.align);
    }
    return w.out;
}

// Rebuilds a library from bytes in the order of serialize, checking counts, kinds and indexes on
// the way. The result is built in a local object and moved out only on success, so *lib keeps its
// old content when an error is returned.
HRESULT deserialize(const uint8_t* data, size_t size, Library* lib) {
    Reader r{data, size};
    // Data too short to hold the first four bytes is reported as a foreign format, not as damage.
    if (r.u32() != kMagic || !r.ok) return TYPE_E_UNSUPFORMAT;
    // A truncated format number also reads as 0 and differs from kFormat; r.ok tells the two
    // apart, giving TYPE_E_INVDATAREAD for truncation and TYPE_E_UNSUPFORMAT for another format.
    if (r.u32() != kFormat) return r.ok ? TYPE_E_UNSUPFORMAT : TYPE_E_INVDATAREAD;
    Library l;
    l.guid = r.guid();
    l.lcid = r.u32();
    l.major = r.u16();
    l.minor = r.u16();
    l.flags = r.u16();
    l.name = r.str();
    l.doc = r.str();
    l.helpdir = r.str();
    uint32_t nimports = r.count();
    for (uint32_t i = 0; r.ok && i < nimports; ++i) {
        Import im;
        im.libid = r.guid();
        im.major = r.u16();
        im.minor = r.u16();
        im.file = r.str();
        l.imports.push_back(std::move(im));
    }
    uint32_t nexternals = r.count();
    for (uint32_t i = 0; r.ok && i < nexternals; ++i) {
        External e;
        e.import = r.u32();
        // Clearing ok does not leave the loop body at once. The remaining reads of this entry
        // yield zeros, and the loop condition then stops.
        if (e.import >= nimports) r.ok = false;
        e.iid = r.guid();
        e.name = r.str();
        l.externals.push_back(std::move(e));
    }
    uint32_t ntypes = r.count();
    for (uint32_t i = 0; r.ok && i < ntypes; ++i) {
        TypeInfoData t;
        uint32_t kind = r.u32();
        // The number is checked before the cast, so t.kind is only ever set to one of the five
        // kinds the format supports.
        if (kind != TKIND_INTERFACE && kind != TKIND_DISPATCH && kind != TKIND_COCLASS && kind != TKIND_ENUM &&
            kind != TKIND_RECORD)
            r.ok = false;
        else t.kind = TYPEKIND(kind);
        t.guid = r.guid();
        t.flags = r.u16();
        t.major = r.u16();
        t.minor = r.u16();
        t.vtable_size = r.u16();
        t.name = r.str();
        t.doc = r.str();
        uint32_t nimpl = r.count();
        for (uint32_t k = 0; r.ok && k < nimpl; ++k) {
            Impl im;
            uint8_t kind8 = r.u8();
            // Relies on kRefImported being the highest RefKind; a new kind added after it needs
            // this test changed.
            if (kind8 > kRefImported) r.ok = false;
            im.kind = RefKind(kind8);
            im.index = r.u32();
            im.flags = int32_t(r.u32());
            // The index is compared with the announced count, not with l.types.size(), so a type
            // may refer to one that comes later in the data. That is sound because success
            // requires all ntypes entries to have been read.
            if (im.kind == kRefLocal && im.index >= ntypes) r.ok = false;
            if (im.kind == kRefImported && im.index >= nexternals) r.ok = false;
            t.impls.push_back(im);
        }
        uint32_t nfunc = r.count();
        for (uint32_t k = 0; r.ok && k < nfunc; ++k) {
            Func f;
            f.memid = int32_t(r.u32());
            f.invkind = r.u32();
            // Exactly one kind of access is allowed. The INVOKE_ values are bit flags, and a
            // combination such as get together with put is refused.
            if (f.invkind != INVOKE_FUNC && f.invkind != INVOKE_PROPERTYGET && f.invkind != INVOKE_PROPERTYPUT &&
                f.invkind != INVOKE_PROPERTYPUTREF)
                r.ok = false;
            f.vtable_index = r.u16();
            // vtable_size includes the inherited slots. An interface derived from IDispatch with
            // two methods has size 9 and uses the indexes 7 and 8, so both are below the size.
            if (f.vtable_index >= t.vtable_size) r.ok = false;
            f.name = r.str();
            f.doc = r.str();
            f.result = r.type(0);
            uint32_t np = r.count();
            // Parameters have a tighter limit than the general count, and more than 64 of them
            // rejects the whole library.
            if (np > 64) r.ok = false;
            for (uint32_t j = 0; r.ok && j < np; ++j) {
                Param p;
                p.name = r.str();
                p.type = r.type(0);
                p.flags = r.u16();
                if (!refs_in_range(p.type, ntypes)) r.ok = false;
                f.params.push_back(std::move(p));
            }
            t.funcs.push_back(std::move(f));
        }
        uint32_t nvars = r.count();
        for (uint32_t k = 0; r.ok && k < nvars; ++k) {
            Var v;
            v.name = r.str();
            v.type = r.type(0);
            v.value = int64_t(r.u64());
            v.count = r.u32();
            v.offset = r.u32();
            // A plain field has a count of 1, so 0 is damage. The upper bound is the one the
            // compiler sets for fixed arrays.
            if (!refs_in_range(v.type, ntypes) || v.count == 0 || v.count > kMaxCount) r.ok = false;
            t.vars.push_back(std::move(v));
        }
        t.size = r.u32();
        t.align = r.u32();
        if (t.align > 16) r.ok = false;
        l.types.push_back(std::move(t));
    }
    // Dispatch passes interfaces only: a dispatchable interface naming a
    // record or an enumeration is damage (the compiler never writes one).
    for (auto& t : l.types) {
        // This pass has to wait until the types are complete, since a parameter may name an
        // interface stored after the one that uses it and its kind is not known before.
        if (!r.ok || !(t.flags & TYPEFLAG_FDISPATCHABLE)) continue;
        for (auto& f : t.funcs)
            for (auto& p : f.params)
                if (!types_are_interfaces(p.type, l.types)) r.ok = false;
    }
    if (!r.ok) return TYPE_E_INVDATAREAD;
    *lib = std::move(l);
    return S_OK;
}

// ------------------------------------------------------------------ compiler
namespace {

// The unit passed from Lexer to Parser. For a string, text holds the content without quotes and
// with the escapes resolved; kEnd has empty text and still carries a line for error messages.
struct Token {
    enum Kind { kEnd, kIdent, kNumber, kString, kPunct } kind = kEnd;
    std::wstring text;
    int line = 0;
};

// Thrown by Lexer and Parser at the first error and caught in compile, which returns the text. It
// does not leave that function.
struct CompileError {
    std::wstring text;
};

// Splits the whole text into tokens in one run. It keeps a reference to the text, which must
// outlive it. Keywords are not told apart from names here; Parser compares the words.
class Lexer {
public:
    explicit Lexer(const std::wstring& s) : s_(s) {}
    std::vector<Token> run() {
        std::vector<Token> out;
        for (;;) {
            skip();
            Token t;
            // Taken after skip, so the token carries the line on which it starts.
            t.line = line_;
            if (i_ >= s_.size()) {
                // The list ends in exactly one kEnd token. Parser depends on it: it can look at
                // the current token without checking the size of the list.
                out.push_back(t);
                return out;
            }
            wchar_t c = s_[i_];
            // A uuid whose first digit is a letter starts here and is split: A0B1C2D3-0001 becomes
            // the name A0B1C2D3 and the number -0001. Parser::guid_of joins the pieces again.
            if (iswalpha(c) || c == L'_') {
                size_t b = i_;
                while (i_ < s_.size() && (iswalnum(s_[i_]) || s_[i_] == L'_')) ++i_;
                t.kind = Token::kIdent;
                t.text = s_.substr(b, i_ - b);
            } else if (iswdigit(c) || c == L'-') {
                // Numbers, and the unbraced GUIDs of uuid(...): digits,
                // hex letters, dashes and points read as one word.
                size_t b = i_++;
                while (i_ < s_.size() && (iswxdigit(s_[i_]) || s_[i_] == L'-' || s_[i_] == L'.' ||
                                          s_[i_] == L'x' || s_[i_] == L'X'))
                    ++i_;
                t.kind = Token::kNumber;
                t.text = s_.substr(b, i_ - b);
            } else if (c == L'"') {
                ++i_;
                while (i_ < s_.size() && s_[i_] != L'"') {
                    if (s_[i_] == L'\n') throw CompileError{L"line " + std::to_wstring(line_) + L": unterminated string"};
                    if (s_[i_] == L'\\' && i_ + 1 < s_.size()) ++i_;
                    t.text += s_[i_++];
                }
                if (i_ >= s_.size()) throw CompileError{L"line " + std::to_wstring(line_) + L": unterminated string"};
                ++i_;
                t.kind = Token::kString;
            } else {
                // Other characters become one token each, so "**" arrives as two stars, and type()
                // wraps once for each.
                t.kind = Token::kPunct;
                t.text = std::wstring(1, c);
                ++i_;
            }
            out.push_back(std::move(t));
        }
    }

private:
    // Passes over white space and both kinds of comment, and loops because they can follow each
    // other in any order. Line breaks inside a block comment are counted too, or later messages
    // would give the wrong line.
    void skip() {
        while (i_ < s_.size()) {
            if (s_[i_] == L'\n') {
                ++line_;
                ++i_;
            } else if (iswspace(s_[i_])) {
                ++i_;
            } else if (s_.compare(i_, 2, L"//") == 0) {
                while (i_ < s_.size() && s_[i_] != L'\n') ++i_;
            } else if (s_.compare(i_, 2, L"/*") == 0) {
                i_ += 2;
                while (i_ < s_.size() && s_.compare(i_, 2, L"*/") != 0) {
                    if (s_[i_] == L'\n') ++line_;
                    ++i_;
                }
                // A block comment without an end runs to the end of the text; the minimum keeps i_
                // from passing it.
                i_ = std::min(s_.size(), i_ + 2);
            } else {
                return;
            }
        }
    }
    const std::wstring& s_;
    size_t i_ = 0;
    int line_ = 1;
};

// One attribute from a bracketed list. Its arguments stay raw tokens, commas included, and are
// interpreted only by guid_of, string_of, number_of or version_of.
struct Attr {
    std::wstring name;
    std::vector<Token> args;
};

// Recursive-descent parser that fills a Library directly while reading. A name used in a type or
// as a local base must already be declared, because it becomes an index into the library's types
// at once; only the interfaces of coclasses are resolved at the end. The first error throws and
// abandons the partly filled library.
class Parser {
public:
    Parser(std::vector<Token> t, const std::wstring& import_path) : t_(std::move(t)), import_path_(import_path) {}

    // Entry point, for one call per Parser. It reads the header, then the items between the
    // braces, and resolves the coclass interfaces last. lib should be freshly constructed, since
    // flags and lists are added to and not reset.
    void library(Library* lib) {
        auto attrs = attributes();
        expect_word(L"library");
        lib->name = ident();
        for (auto& a : attrs) {
            if (a.name == L"uuid") lib->guid = guid_of(a);
            else if (a.name == L"version") version_of(a, &lib->major, &lib->minor);
            else if (a.name == L"helpstring") lib->doc = string_of(a);
            else if (a.name == L"helpdir") lib->helpdir = string_of(a);
            else if (a.name == L"lcid") lib->lcid = uint32_t(number_of(a));
            else if (a.name == L"hidden") lib->flags |= LIBFLAG_FHIDDEN;
            else if (a.name == L"restricted") lib->flags |= LIBFLAG_FRESTRICTED;
            else if (a.name == L"control") lib->flags |= LIBFLAG_FCONTROL;
            else fail(L"unknown library attribute '" + a.name + L"'");
        }
        if (!has(attrs, L"uuid")) fail(L"the library has no uuid");
        // Set for each compiled library, whatever its attributes say.
        lib->flags |= LIBFLAG_FHASDISKIMAGE;
        expect(L"{");
        lib_ = lib;
        while (!peek(L"}")) item();
        expect(L"}");
        accept(L";");
        if (t_[i_].kind != Token::kEnd) fail(L"text after the library");
        // Coclasses may name interfaces declared after them.
        for (auto& [type, name, flags] : pending_impls_) {
            auto it = index_.find(name);
            uint32_t ext = 0;
            const TypeInfoData* data = nullptr;
            // Local names win: the imported libraries are asked only when the name is not declared
            // here. The call may also append an entry to lib->externals, which is why it must not
            // run for a local name.
            if (it == index_.end() && imported_interface(name, &ext, &data)) {
                lib->types[type].impls.push_back({kRefImported, ext, flags});
                continue;
            }
            // Throws directly instead of calling fail, because the current token is by now the end
            // of the text and its line would mislead. The message names the coclass instead.
            if (it == index_.end() || lib->types[it->second].kind != TKIND_INTERFACE)
                throw CompileError{L"coclass " + lib->types[type].name + L": unknown interface '" + name + L"'"};
            lib->types[type].impls.push_back({kRefLocal, uint32_t(it->second), flags});
        }
    }

private:
    // Reports the line of the current token, which may be later than the cause: attributes are
    // checked after the list has been read, so their errors name the line of the token that
    // follows it.
    [[noreturn]] void fail(const std::wstring& why) {
        throw CompileError{L"line " + std::to_wstring(t_[i_].line) + L": " + why};
    }
    bool peek(const wchar_t* p) const {
        // Strings and numbers are left out on purpose, so a string containing "}" cannot close a
        // block. kEnd does not match either, which keeps accept from stepping past the last token.
        return (t_[i_].kind == Token::kPunct || t_[i_].kind == Token::kIdent) && t_[i_].text == p;
    }
    bool accept(const wchar_t* p) {
        if (!peek(p)) return false;
        ++i_;
        return true;
    }
    void expect(const wchar_t* p) {
        if (!accept(p)) fail(std::wstring(L"expected '") + p + L"'");
    }
    void expect_word(const wchar_t* w) { expect(w); }
    std::wstring ident() {
        if (t_[i_].kind != Token::kIdent) fail(L"expected a name");
        return t_[i_++].text;
    }
    static bool has(const std::vector<Attr>& attrs, const wchar_t* name) {
        for (auto& a : attrs)
            if (a.name == name) return true;
        return false;
    }

    // Reads an optional list in brackets and returns it empty when there is none. An opening
    // bracket requires at least one attribute, so "[]" is an error, and so is a trailing comma.
    std::vector<Attr> attributes() {
        std::vector<Attr> out;
        if (!accept(L"[")) return out;
        do {
            Attr a;
            a.name = ident();
            if (accept(L"(")) {
                int depth = 1;
                // Collects tokens up to the matching parenthesis, counting nested pairs. The final
                // ")" is left for expect, which also reports the error if the text ends first.
                while (t_[i_].kind != Token::kEnd) {
                    if (peek(L"(")) ++depth;
                    if (peek(L")") && --depth == 0) break;
                    a.args.push_back(t_[i_++]);
                }
                expect(L")");
            }
            out.push_back(std::move(a));
        } while (accept(L","));
        expect(L"]");
        return out;
    }
    GUID guid_of(const Attr& a) {
        std::wstring text;
        // The lexer may have cut the uuid into several tokens, so their texts are joined first.
        // With the dashes the result must have 36 characters: 8 + 4 + 4 + 4 + 12 digits and 4
        // dashes. CLSIDFromString needs the braces added around it.
        for (auto& t : a.args) text += t.text;
        GUID g{};
        if (FAILED(CLSIDFromString((L"{" + text + L"}").c_str(), &g)) || text.size() != 36)
            fail(L"'" + text + L"' is not a uuid");
        return g;
    }
    std::wstring string_of(const Attr& a) {
        if (a.args.size() != 1 || a.args[0].kind != Token::kString) fail(a.name + L" takes one string");
        return a.args[0].text;
    }
    long number_of(const Attr& a) {
        if (a.args.size() != 1 || a.args[0].kind != Token::kNumber) fail(a.name + L" takes one number");
        wchar_t* end = nullptr;
        // Base 0 lets the prefix decide: 0x10 is 16, 010 is 8 and 10 is 10. The check of *end then
        // refuses anything left over, such as the ".5" of 1.5.
        long v = std::wcstol(a.args[0].text.c_str(), &end, 0);
        if (*end) fail(L"'" + a.args[0].text + L"' is not a number");
        return v;
    }
    void version_of(const Attr& a, uint16_t* major, uint16_t* minor) {
        if (a.args.size() != 1 || a.args[0].kind != Token::kNumber) fail(L"version takes major.minor");
        unsigned ma = 0, mi = 0;
        wchar_t tail = 0;
        // The trailing %lc catches surplus text. "1.2" gives 2 and "1" gives 1 with a minor
        // version of 0, while "1.2.3" gives 3 and is refused.
        int n = swscanf(a.args[0].text.c_str(), L"%u.%u%lc", &ma, &mi, &tail);
        if (n < 1 || n > 2 || ma > 0xFFFF || mi > 0xFFFF) fail(L"version takes major.minor");
        *major = uint16_t(ma);
        *minor = uint16_t(mi);
    }

    // Registers the type last appended to lib_->types, so the push_back has to come first.
    // Interfaces, coclasses and typedefs share one set of names.
    void add_name(const std::wstring& name) {
        if (index_.count(name)) fail(L"'" + name + L"' is declared twice");
        index_[name] = lib_->types.size() - 1;
    }

    // Reads the imported library from the first folder of the import path
    // that holds it; names of its interfaces can then be used.
    void import(const std::wstring& file) {
        size_t start = 0;
        // Walks the folders between semicolons. Using <= is fine for substr at the very end, which
        // yields an empty folder; start then becomes size + 1 and ends the loop. If no folder has
        // the file, the function returns without an error, and a name that depended on it is
        // reported where it is used.
        while (start <= import_path_.size()) {
            size_t end = import_path_.find(L';', start);
            if (end == std::wstring::npos) end = import_path_.size();
            std::wstring folder = import_path_.substr(start, end - start);
            start = end + 1;
            if (folder.empty()) continue;
            std::ifstream in(platform::to_utf8(folder + L"/" + file), std::ios::binary);
            if (!in) continue;
            std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
            Library other;
            // The first file that opens decides. If it is not a library in this format,
            // compilation stops and later folders are not tried.
            if (FAILED(deserialize(bytes.data(), bytes.size(), &other))) fail(L"'" + file + L"' is not a type library");
            uint32_t index = uint32_t(lib_->imports.size());
            lib_->imports.push_back({other.guid, other.major, other.minor, file});
            // Only interfaces are kept, by name. When two imported libraries declare the same
            // name, the one imported first stays. The stored index is the position of the library
            // in lib_->imports.
            for (auto& t : other.types)
                if (t.kind == TKIND_INTERFACE && !imported_.count(t.name)) imported_[t.name] = {index, t};
            return;
        }
    }

    // An interface of an imported library by name: its external entry.
    bool imported_interface(const std::wstring& name, uint32_t* external, const TypeInfoData** data) {
        auto it = imported_.find(name);
        if (it == imported_.end()) return false;
        // An external entry is made at the first use of a name and reused afterwards, so externals
        // lists only the interfaces the library refers to, once each. *data points into imported_,
        // a std::map, so it stays valid when more names are added.
        for (uint32_t i = 0; i < lib_->externals.size(); ++i)
            if (lib_->externals[i].name == name) {
                *external = i;
                *data = &it->second.second;
                return true;
            }
        *external = uint32_t(lib_->externals.size());
        lib_->externals.push_back({it->second.first, it->second.second.guid, name});
        *data = &it->second.second;
        return true;
    }

    // Chooses by the first word. importlib and typedef are tested before attributes() because
    // their attribute list, if there is one, does not come in front of the keyword; those of
    // interfaces and coclasses do.
    void item() {
        if (accept(L"importlib")) {
            expect(L"(");
            if (t_[i_].kind != Token::kString) fail(L"importlib takes a file name");
            import(t_[i_++].text);
            expect(L")");
            expect(L";");
            return;
        }
        if (accept(L"typedef")) return type_definition();
        auto attrs = attributes();
        if (accept(L"interface")) return interface(attrs);
        if (accept(L"coclass")) return coclass(attrs);
        fail(L"expected an interface, a coclass or a typedef");
    }

    // typedef [attributes] enum|struct [tag] { members } Name;
    void type_definition() {
        auto attrs = attributes();
        TypeInfoData t;
        if (accept(L"enum")) t.kind = TKIND_ENUM;
        else if (accept(L"struct")) t.kind = TKIND_RECORD;
        else fail(L"a typedef here is of an enum or a struct");
        for (auto& a : attrs) {
            if (a.name == L"uuid") t.guid = guid_of(a);
            else if (a.name == L"helpstring") t.doc = string_of(a);
            else if (a.name == L"public" || a.name == L"v1_enum") {
            } else fail(L"unknown typedef attribute '" + a.name + L"'");
        }
        if (!peek(L"{")) ident();  // the tag; the typedef's name is the one used
        expect(L"{");
        if (t.kind == TKIND_ENUM) {
            int64_t next = 0;
            while (!accept(L"}")) {
                Var v;
                v.name = ident();
                v.type.vt = VT_I4;
                if (accept(L"=")) {
                    bool negative = accept(L"-");
                    if (t_[i_].kind != Token::kNumber) fail(L"enumerator " + v.name + L" takes a number");
                    // The lexer reads a leading dash into the number.
                    std::wstring digits = t_[i_].text;
                    // Splits the dash off so that wcstoull sees only the magnitude. Without it -1
                    // would wrap to a huge unsigned value and fail the 32-bit test below. The size
                    // test leaves a lone dash in place, which then fails as a bad number.
                    if (!negative && digits.size() > 1 && digits[0] == L'-') {
                        negative = true;
                        digits.erase(0, 1);
                    }
                    wchar_t* end = nullptr;
                    const unsigned long long n = std::wcstoull(digits.c_str(), &end, 0);
                    if (*end || n > 0xFFFFFFFFull) fail(L"'" + t_[i_].text + L"' is not a 32-bit number");
                    ++i_;
                    // Without a dash the number is taken as 32 bits and reinterpreted as signed,
                    // so 0xFFFFFFFF gives -1 and 0x7FFFFFFF stays 2147483647.
                    next = negative ? -int64_t(n) : int64_t(int32_t(uint32_t(n)));
                }
                // An enumerator without a value continues from the one before: A, B = 5, C gives
                // 0, 5, 6.
                v.value = next++;
                t.vars.push_back(std::move(v));
                // A comma may be followed directly by the closing brace, which the loop condition
                // then consumes; without a comma the brace is required here.
                if (!accept(L",")) {
                    expect(L"}");
                    break;
                }
            }
            t.size = t.align = 4;
        } else {
            while (!accept(L"}")) {
                Var v;
                v.type = type();
                // Concerns plain void only. A void* field has VT_PTR on the outside and passes.
                if (v.type.vt == VT_VOID) fail(L"a field cannot be void");
                v.name = ident();
                if (accept(L"[")) {
                    if (t_[i_].kind != Token::kNumber) fail(L"field " + v.name + L" takes a fixed count");
                    v.count = uint32_t(std::wcstoul(t_[i_++].text.c_str(), nullptr, 0));
                    // The same bound as kMaxCount, which deserialize applies to the count; raising
                    // it only here would produce libraries that cannot be read back.
                    if (v.count == 0 || v.count > 4096) fail(L"field " + v.name + L" has a bad count");
                    expect(L"]");
                }
                expect(L";");
                uint32_t size = 0, align = 0;
                layout_of(v.type, &size, &align);
                // Rounds the running size up to the field's alignment before placing it. For BYTE
                // a; LONG b; SHORT c[3]; the offsets are 0, 4 and 8: after a the size 1 becomes 4,
                // after b it is 8, and c takes it to 14.
                t.size = (t.size + align - 1) / align * align;
                v.offset = t.size;
                t.size += size * v.count;
                t.align = std::max(t.align, align);
                t.vars.push_back(std::move(v));
            }
            // Must come before the next line, which divides by t.align: that is certain to be
            // nonzero only after a field has contributed its alignment.
            if (t.vars.empty()) fail(L"struct without fields");
            // Pads the end so that elements of an array stay aligned. The example of 14 bytes with
            // alignment 4 becomes 16.
            t.size = (t.size + t.align - 1) / t.align * t.align;
        }
        t.name = ident();
        expect(L";");
        lib_->types.push_back(std::move(t));
        add_name(lib_->types.back().name);
    }

    // Bytes and alignment of a field's type, as the C compiler lays it out.
    void layout_of(const Type& t, uint32_t* size, uint32_t* align) {
        switch (t.vt) {
        case VT_I1: case VT_UI1: *size = *align = 1; return;
        case VT_I2: case VT_UI2: case VT_BOOL: *size = *align = 2; return;
        case VT_I4: case VT_UI4: case VT_INT: case VT_UINT: case VT_R4: case VT_ERROR: case VT_HRESULT:
            *size = *align = 4;
            return;
        case VT_I8: case VT_UI8: case VT_R8: case VT_DATE: case VT_CY: *size = *align = 8; return;
        // An enumeration or record is embedded by value and brings the size and alignment worked
        // out when it was declared. An interface falls through to the size of a pointer.
        case VT_USERDEFINED: {
            const TypeInfoData& d = lib_->types[t.ref];
            if (d.kind == TKIND_ENUM || d.kind == TKIND_RECORD) {
                *size = d.size;
                *align = d.align;
                return;
            }
            break;  // an interface pointer
        }
        default: break;
        }
        *size = *align = sizeof(void*);
    }

    // Works out the base first, since it decides the first free vtable slot and whether the
    // interface is dispatchable. Then it registers the type, reads the methods, and checks rules
    // that need the full list.
    void interface(const std::vector<Attr>& attrs) {
        std::wstring name = ident();
        if (accept(L";")) fail(L"interface " + name + L" is only declared; libraries here hold what they use");
        TypeInfoData t;
        t.name = name;
        t.kind = TKIND_INTERFACE;
        for (auto& a : attrs) {
            if (a.name == L"uuid") t.guid = guid_of(a);
            else if (a.name == L"dual") t.flags |= TYPEFLAG_FDUAL | TYPEFLAG_FOLEAUTOMATION;
            else if (a.name == L"oleautomation") t.flags |= TYPEFLAG_FOLEAUTOMATION;
            else if (a.name == L"helpstring") t.doc = string_of(a);
            else if (a.name == L"hidden") t.flags |= TYPEFLAG_FHIDDEN;
            else if (a.name == L"nonextensible") t.flags |= TYPEFLAG_FNONEXTENSIBLE;
            else if (a.name == L"version") version_of(a, &t.major, &t.minor);
            else if (a.name == L"object" || a.name == L"pointer_default" || a.name == L"local") {
            } else fail(L"unknown interface attribute '" + a.name + L"'");
        }
        if (!has(attrs, L"uuid")) fail(L"interface " + name + L" has no uuid");
        expect(L":");
        std::wstring base = ident();
        uint16_t slots = 0;
        const TypeInfoData* imported_base = nullptr;
        if (base == L"IUnknown") {
            t.impls.push_back({kRefIUnknown, 0, 0});
            // The methods of IUnknown take the slots 0 to 2. IDispatch adds four of its own, hence
            // 7 below.
            slots = 3;
        } else if (base == L"IDispatch") {
            t.impls.push_back({kRefIDispatch, 0, 0});
            t.flags |= TYPEFLAG_FDISPATCHABLE;
            slots = 7;
        } else if (uint32_t ext = 0; !index_.count(base) && imported_interface(base, &ext, &imported_base)) {
            t.impls.push_back({kRefImported, ext, 0});
            slots = imported_base->vtable_size;
            // Only the dispatchable flag is inherited. It passes through each level, so an
            // interface several steps away from IDispatch has it too.
            t.flags |= imported_base->flags & TYPEFLAG_FDISPATCHABLE;
        } else {
            auto it = index_.find(base);
            if (it == index_.end() || lib_->types[it->second].kind != TKIND_INTERFACE)
                fail(L"unknown base interface '" + base + L"'");
            t.impls.push_back({kRefLocal, uint32_t(it->second), 0});
            slots = lib_->types[it->second].vtable_size;
            t.flags |= lib_->types[it->second].flags & TYPEFLAG_FDISPATCHABLE;
        }
        // Can be tested only now, after the base has contributed its flag; dual alone does not
        // make an interface dispatchable.
        if ((t.flags & TYPEFLAG_FDUAL) && !(t.flags & TYPEFLAG_FDISPATCHABLE))
            fail(L"dual interface " + name + L" does not derive from IDispatch");
        // Appended before its methods are read, so they can take pointers to the interface itself,
        // and method() can count the functions read so far through types.back().
        lib_->types.push_back(t);
        add_name(name);
        size_t self = lib_->types.size() - 1;
        expect(L"{");
        while (!accept(L"}")) {
            Func f = method(name);
            f.vtable_index = slots++;
            lib_->types[self].funcs.push_back(std::move(f));
        }
        expect(L";");
        // The size is the first slot not used, and an interface derived from this one starts
        // there.
        lib_->types[self].vtable_size = slots;
        if (lib_->types[self].flags & TYPEFLAG_FDISPATCHABLE)
            for (auto& f : lib_->types[self].funcs)
                for (auto& p : f.params)
                    if (!types_are_interfaces(p.type, lib_->types))
                        throw CompileError{L"interface " + name + L": " + f.name +
                                           L" passes a record or an enumeration, which dispatch here does not take"};
        // A member id is unique per kind of access (a property's get and
        // put share theirs).
        auto& funcs = lib_->types[self].funcs;
        // Compares only the methods declared here, not inherited ones. A propget and a propput
        // with the same id pass, since their invkind differs; two propgets with that id do not.
        for (size_t a = 0; a < funcs.size(); ++a)
            for (size_t b = a + 1; b < funcs.size(); ++b)
                if (funcs[a].memid == funcs[b].memid && funcs[a].invkind == funcs[b].invkind)
                    throw CompileError{L"interface " + name + L": id " + std::to_wstring(funcs[a].memid) +
                                       L" is used twice"};
    }

    // Parses one method and checks its signature. The vtable slot is left for interface() to
    // assign. owner is used only in messages.
    Func method(const std::wstring& owner) {
        auto attrs = attributes();
        Func f;
        bool has_id = false;
        for (auto& a : attrs) {
            if (a.name == L"id") { f.memid = int32_t(number_of(a)); has_id = true; }
            else if (a.name == L"propget") f.invkind = INVOKE_PROPERTYGET;
            else if (a.name == L"propput") f.invkind = INVOKE_PROPERTYPUT;
            else if (a.name == L"propputref") f.invkind = INVOKE_PROPERTYPUTREF;
            else if (a.name == L"helpstring") f.doc = string_of(a);
            else if (a.name == L"hidden" || a.name == L"restricted" || a.name == L"helpcontext") {
            } else fail(L"unknown method attribute '" + a.name + L"'");
        }
        f.result = type();
        if (f.result.vt != VT_HRESULT) fail(L"methods of " + owner + L" return HRESULT");
        f.name = ident();
        // Without an id the method gets one from its position among those declared in this
        // interface: the third gets 0x60020002. Methods with an explicit id count as well, so
        // adding one in front shifts the later automatic ids.
        if (!has_id) f.memid = 0x60020000 + int32_t(lib_->types.back().funcs.size());
        expect(L"(");
        // "(void)" means no parameters, but "(void* p)" starts with the same word, so the token
        // after it decides. Reading i_ + 1 stays within the list because a matched word is never
        // the final kEnd.
        if (!(peek(L"void") && t_[i_ + 1].text == L")")) {
            if (!peek(L")")) {
                do f.params.push_back(param(f.name));
                while (accept(L","));
            }
        } else {
            ++i_;
        }
        expect(L")");
        expect(L";");
        bool seen_retval = false;
        for (size_t k = 0; k < f.params.size(); ++k) {
            auto& p = f.params[k];
            if (p.flags & PARAMFLAG_FRETVAL) {
                if (k + 1 != f.params.size()) fail(L"the retval of " + f.name + L" is not its last parameter");
                // A parameter marked only [retval] fails here too, because param() has given it
                // the [in] direction.
                if (!(p.flags & PARAMFLAG_FOUT) || p.type.vt != VT_PTR)
                    fail(L"the retval of " + f.name + L" is not an [out] pointer");
                seen_retval = true;
            }
            // Interface pointers hold no VT_PTR for their first star, so an [out] interface needs
            // two: IUnknown* is refused and IUnknown** accepted.
            if ((p.flags & PARAMFLAG_FOUT) && p.type.vt != VT_PTR)
                fail(L"[out] parameter " + p.name + L" of " + f.name + L" is not a pointer");
        }
        (void)seen_retval;
        return f;
    }

    Param param(const std::wstring& method) {
        auto attrs = attributes();
        Param p;
        for (auto& a : attrs) {
            if (a.name == L"in") p.flags |= PARAMFLAG_FIN;
            else if (a.name == L"out") p.flags |= PARAMFLAG_FOUT;
            else if (a.name == L"retval") p.flags |= PARAMFLAG_FRETVAL;
            else if (a.name == L"optional") p.flags |= PARAMFLAG_FOPT;
            else if (a.name == L"lcid") p.flags |= PARAMFLAG_FLCID;
            else fail(L"unknown parameter attribute '" + a.name + L"' in " + method);
        }
        // A parameter without a direction counts as [in]; other flags such as optional do not
        // change that.
        if (!(p.flags & (PARAMFLAG_FIN | PARAMFLAG_FOUT))) p.flags |= PARAMFLAG_FIN;
        p.type = type();
        p.name = ident();
        return p;
    }

    // Reads a base type, SAFEARRAY(...) or a declared name, then wraps it once for each star that
    // follows. The outermost pointer is the outermost Type: long** becomes VT_PTR, VT_PTR, VT_I4.
    Type type() {
        static const std::map<std::wstring, VARTYPE> base = {
            {L"HRESULT", VT_HRESULT}, {L"LONG", VT_I4}, {L"long", VT_I4}, {L"ULONG", VT_UI4},
            {L"DWORD", VT_UI4}, {L"INT", VT_INT}, {L"int", VT_INT}, {L"UINT", VT_UINT},
            {L"SHORT", VT_I2}, {L"short", VT_I2}, {L"USHORT", VT_UI2}, {L"WORD", VT_UI2},
            {L"BYTE", VT_UI1}, {L"byte", VT_UI1}, {L"CHAR", VT_I1}, {L"char", VT_I1},
            {L"LONGLONG", VT_I8}, {L"hyper", VT_I8}, {L"__int64", VT_I8}, {L"ULONGLONG", VT_UI8},
            {L"float", VT_R4}, {L"FLOAT", VT_R4}, {L"double", VT_R8}, {L"DOUBLE", VT_R8},
            {L"BSTR", VT_BSTR}, {L"VARIANT", VT_VARIANT}, {L"VARIANT_BOOL", VT_BOOL}, {L"DATE", VT_DATE},
            {L"CURRENCY", VT_CY}, {L"CY", VT_CY}, {L"SCODE", VT_ERROR}, {L"DECIMAL", VT_DECIMAL},
            {L"IUnknown", VT_UNKNOWN}, {L"IDispatch", VT_DISPATCH}, {L"void", VT_VOID}};
        // Only these words may follow "unsigned". The names that are already unsigned, such as
        // ULONG, are in the table above and stand alone.
        static const std::map<std::wstring, VARTYPE> unsigned_of = {
            {L"long", VT_UI4}, {L"int", VT_UINT}, {L"short", VT_UI2}, {L"char", VT_UI1}, {L"hyper", VT_UI8},
            {L"__int64", VT_UI8}};
        Type t;
        if (accept(L"SAFEARRAY")) {
            expect(L"(");
            Type inner = type();
            expect(L")");
            t.vt = VT_SAFEARRAY;
            t.inner.push_back(std::move(inner));
        } else {
            bool is_unsigned = accept(L"unsigned");
            std::wstring name = ident();
            if (is_unsigned) {
                auto it = unsigned_of.find(name);
                if (it == unsigned_of.end()) fail(L"'unsigned " + name + L"' is not a type");
                t.vt = it->second;
            } else if (auto it = base.find(name); it != base.end()) {
                t.vt = it->second;
            } else if (auto data = index_.find(name);
                       data != index_.end() && (lib_->types[data->second].kind == TKIND_ENUM ||
                                                lib_->types[data->second].kind == TKIND_RECORD)) {
                // The index into the library's types is stored, not the name. Entries are only
                // appended, so it stays right while parsing goes on.
                t.vt = VT_USERDEFINED;
                t.ref = uint32_t(data->second);
            } else if (auto local = index_.find(name); local != index_.end() &&
                                                        lib_->types[local->second].kind == TKIND_INTERFACE) {
                t.vt = VT_USERDEFINED;
                t.ref = uint32_t(local->second);
                if (!peek(L"*")) fail(L"interface " + name + L" is passed by pointer");
            } else {
                fail(L"unknown type '" + name + L"'");
            }
            // Interfaces are pointers already: their one '*' is the
            // interface pointer itself.
            if (t.vt == VT_UNKNOWN || t.vt == VT_DISPATCH ||
                (t.vt == VT_USERDEFINED && lib_->types[t.ref].kind == TKIND_INTERFACE)) {
                // Consumes the star that belongs to the interface itself, before the loop below
                // counts the rest. IDispatch** therefore becomes VT_PTR to VT_DISPATCH, with one
                // wrapper and not two.
                if (!accept(L"*")) fail(L"interface " + name + L" is passed by pointer");
            }
        }
        while (accept(L"*")) {
            Type ptr;
            ptr.vt = VT_PTR;
            ptr.inner.push_back(std::move(t));
            t = std::move(ptr);
        }
        return t;
    }

    void coclass(const std::vector<Attr>& attrs) {
        TypeInfoData t;
        t.kind = TKIND_COCLASS;
        t.name = ident();
        // A coclass can be created unless noncreatable clears the flag.
        t.flags = TYPEFLAG_FCANCREATE;
        for (auto& a : attrs) {
            if (a.name == L"uuid") t.guid = guid_of(a);
            else if (a.name == L"helpstring") t.doc = string_of(a);
            else if (a.name == L"noncreatable") t.flags &= ~TYPEFLAG_FCANCREATE;
            else if (a.name == L"appobject") t.flags |= TYPEFLAG_FAPPOBJECT;
            else if (a.name == L"hidden") t.flags |= TYPEFLAG_FHIDDEN;
            else if (a.name == L"version") version_of(a, &t.major, &t.minor);
            else fail(L"unknown coclass attribute '" + a.name + L"'");
        }
        if (!has(attrs, L"uuid")) fail(L"coclass " + t.name + L" has no uuid");
        lib_->types.push_back(t);
        add_name(t.name);
        // An index and not a pointer, because it is used after later items have been appended to
        // lib_->types, which may move its elements.
        size_t self = lib_->types.size() - 1;
        expect(L"{");
        while (!accept(L"}")) {
            auto iattrs = attributes();
            int flags = 0;
            for (auto& a : iattrs) {
                if (a.name == L"default") flags |= IMPLTYPEFLAG_FDEFAULT;
                else if (a.name == L"source") flags |= IMPLTYPEFLAG_FSOURCE;
                else if (a.name == L"restricted") flags |= IMPLTYPEFLAG_FRESTRICTED;
                else fail(L"unknown attribute '" + a.name + L"' of an implemented interface");
            }
            if (!accept(L"interface") && !accept(L"dispinterface")) fail(L"expected 'interface'");
            // Only the name is noted; library() looks it up after the closing brace. The entries
            // keep their order, so the coclass lists its interfaces as written.
            pending_impls_.push_back({self, ident(), flags});
            expect(L";");
        }
        expect(L";");
    }

    // An interface named by a coclass and not yet resolved: the position of the coclass in
    // Library::types, the name, and the IMPLTYPEFLAG_ bits.
    struct PendingImpl {
        size_t type;
        std::wstring name;
        int flags;
    };
    std::vector<Token> t_;
    std::wstring import_path_;
    // Interface name to the index of its library in Library::imports and a full copy of the type.
    // The copy is needed because the loaded library is gone when import() returns.
    std::map<std::wstring, std::pair<uint32_t, TypeInfoData>> imported_;
    size_t i_ = 0;
    Library* lib_ = nullptr;
    // Declared name to position in lib_->types. Imported names are not entered here, and that is
    // how the lookups tell the two apart.
    std::map<std::wstring, size_t> index_;
    std::vector<PendingImpl> pending_impls_;
};

}  // namespace

// Returns an empty string on success and the error text otherwise. The library is built separately
// and moved out at the end, so *lib is unchanged after an error.
std::wstring compile(const std::wstring& text, const std::wstring& import_path, Library* lib) {
    try {
        Parser p(Lexer(text).run(), import_path);
        Library out;
        p.library(&out);
        *lib = std::move(out);
        return {};
    } catch (const CompileError& e) {
        return e.text;
    }
}

}  // namespace platform::typelib

// Compiles the description and hands back its byte form. The caller owns both results: the bytes
// come from CoTaskMemAlloc and are released with CoTaskMemFree, the error text with SysFreeString.
// importPath may be null and then counts as empty.
HRESULT WINAPI PlatformCompileTypeLib(LPCWSTR description, LPCWSTR importPath, BYTE** data, DWORD* size,
                                      BSTR* error) {
    // Cleared before the arguments are checked. Missing arguments and compile errors both return
    // E_INVALIDARG; for missing arguments the text stays null.
    if (error) *error = nullptr;
    if (!description || !data || !size) return E_INVALIDARG;
    *data = nullptr;
    *size = 0;
    platform::typelib::Library lib;
    std::wstring why = platform::typelib::compile(description, importPath ? importPath : L"", &lib);
    if (!why.empty()) {
        if (error) *error = SysAllocString(why.c_str());
        return E_INVALIDARG;
    }
    auto bytes = platform::typelib::serialize(lib);
    *data = static_cast<BYTE*>(CoTaskMemAlloc(bytes.size()));
    // *size is still 0 here, so after a failed allocation the outputs agree: no buffer and no
    // bytes.
    if (!*data) return E_OUTOFMEMORY;
    std::memcpy(*data, bytes.data(), bytes.size());
    *size = DWORD(bytes.size());
    return S_OK;
}
