// The plain form of an adapter read's metadata, read in one pass.
#include "plain_result.h"

#include <climits>

namespace halscanner {
namespace {

constexpr size_t kNone = static_cast<size_t>(-1);

bool NameStart(wchar_t c) { return (c >= L'A' && c <= L'Z') || (c >= L'a' && c <= L'z') || c == L'_'; }
bool NameChar(wchar_t c) { return NameStart(c) || (c >= L'0' && c <= L'9') || c == L'.' || c == L'-'; }
// Characters the store writes back as they are: printable ASCII without
// the ones it escapes or that start markup.
bool PlainChar(wchar_t c) { return c >= 0x20 && c <= 0x7E && c != L'<' && c != L'>' && c != L'&'; }

// The name at t[i], i moved past it; empty when there is none.
std::wstring_view Name(const std::wstring& t, size_t& i) {
    const size_t from = i;
    if (i < t.size() && NameStart(t[i]))
        for (++i; i < t.size() && NameChar(t[i]);) ++i;
    return std::wstring_view(t).substr(from, i - from);
}

// The store's reading of an integer text: leading blanks, a sign, digits
// up to the first other character, clamped to the int range.
int ReadInt(std::wstring_view text) {
    size_t p = 0;
    while (p < text.size() && (text[p] == L' ' || text[p] == L'\t' || text[p] == L'\r' || text[p] == L'\n' ||
                               text[p] == L'\v' || text[p] == L'\f'))
        ++p;
    bool negative = false;
    if (p < text.size() && (text[p] == L'+' || text[p] == L'-')) negative = text[p++] == L'-';
    long long n = 0;
    for (; p < text.size() && text[p] >= L'0' && text[p] <= L'9'; ++p) {
        n = n * 10 + (text[p] - L'0');
        if (n > static_cast<long long>(INT_MAX) + 1) n = static_cast<long long>(INT_MAX) + 1;
    }
    if (negative) n = -n;
    return n > INT_MAX ? INT_MAX : static_cast<int>(n);
}

}  // namespace

bool PlainResult::Read(const wchar_t* text) {
    m_elements.clear();
    m_text.assign(text ? text : L"");
    const std::wstring& t = m_text;
    struct Open {
        size_t index;
        bool children = false, text = false;
    };
    std::vector<Open> open;
    bool rootDone = false;
    for (size_t i = 0; i < t.size();) {
        if (t[i] != L'<') {
            // Text only as the whole content of an element without children.
            if (open.empty() || open.back().children || open.back().text || t[i] == L' ') return false;
            const size_t from = i;
            while (i < t.size() && t[i] != L'<') {
                if (!PlainChar(t[i])) return false;
                ++i;
            }
            if (t[i - 1] == L' ') return false;
            open.back().text = true;
            m_elements[open.back().index].textBegin = from;
            m_elements[open.back().index].textEnd = i;
            continue;
        }
        if (i + 1 < t.size() && t[i + 1] == L'/') {
            i += 2;
            const std::wstring_view name = Name(t, i);
            // An element with nothing in it is written back as "<Name/>".
            if (open.empty() || i >= t.size() || t[i] != L'>' || name != m_elements[open.back().index].name ||
                (!open.back().children && !open.back().text))
                return false;
            ++i;
            m_elements[open.back().index].end = m_elements.size();
            open.pop_back();
            rootDone = open.empty();
            continue;
        }
        if (rootDone) return false;
        ++i;
        const std::wstring_view name = Name(t, i);
        if (name.empty() || i >= t.size()) return false;
        if (!open.empty()) {
            if (open.back().text) return false;
            open.back().children = true;
        }
        m_elements.push_back(Element{name, open.empty() ? kNone : open.back().index});
        if (t[i] == L'>') {
            ++i;
            open.push_back(Open{m_elements.size() - 1});
        } else if (t.compare(i, 2, L"/>") == 0 && !open.empty()) {
            // (An empty document element is left to the store, which
            // answers for it on terms of its own.)
            i += 2;
            m_elements.back().end = m_elements.size();
            rootDone = open.empty();
        } else {
            return false;
        }
    }
    return rootDone && open.empty();
}

size_t PlainResult::Find(const wchar_t* path) const {
    if (!path || *path != L'/') return kNone;
    std::vector<std::wstring_view> steps;
    for (std::wstring_view rest(path + 1);;) {
        const size_t cut = rest.find(L'/');
        steps.push_back(rest.substr(0, cut));
        if (cut == std::wstring_view::npos) break;
        rest.remove_prefix(cut + 1);
    }
    // Elements are held in document order: the first whose names up to the
    // root are the path's is the one a selection finds first.
    for (size_t k = 0; k < m_elements.size(); ++k) {
        size_t at = k, step = steps.size();
        while (step > 0 && at != kNone && m_elements[at].name == steps[step - 1]) {
            at = m_elements[at].parent;
            --step;
        }
        if (step == 0 && at == kNone) return k;
    }
    return kNone;
}

bool PlainResult::GetValue(const wchar_t* path, std::wstring& out) const {
    const size_t k = Find(path);
    if (k == kNone) return false;
    // An element's text is that of all the texts inside it, in order.
    out.clear();
    for (size_t e = k; e < m_elements[k].end || e == k; ++e)
        out.append(m_text, m_elements[e].textBegin, m_elements[e].textEnd - m_elements[e].textBegin);
    return true;
}

int PlainResult::GetValueInt(const wchar_t* path, int missing) const {
    std::wstring text;
    return GetValue(path, text) ? ReadInt(text) : missing;
}

std::wstring PlainOperation(const std::vector<std::wstring>& parts) {
    if (parts.empty()) return L"<Operation/>";
    size_t size = 23;
    for (const std::wstring& part : parts) size += part.size();
    std::wstring text;
    text.reserve(size);
    text += L"<Operation>";
    for (const std::wstring& part : parts) text += part;
    text += L"</Operation>";
    return text;
}

}  // namespace halscanner
