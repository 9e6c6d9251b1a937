// Walking an XML store's children by name: the per-read and per-band
// metadata work looks at a few dozen elements, which a walk reaches without
// evaluating an XPath expression per element.
#pragma once
#include <shared/xmlstore.h>

#include <cwchar>
#include <string>

#pragma GCC visibility push(hidden)

// f(name) for each element child of the current node, that child current;
// f leaves the child current. The node is current again afterwards.
template <class F>
void ForEachChild(MSXML6StoreSTL& doc, F&& f) {
    if (!doc.MoveToFirstChild()) return;
    do {
        std::wstring name;
        if (doc.GetNodeName(name) && !name.empty() && name[0] != L'#') f(name);
    } while (doc.MoveToNextSibling());
    doc.MoveToParent();
}

// As ForEachChild, but a child for which f answers true is removed.
template <class F>
void EditChildren(MSXML6StoreSTL& doc, F&& f) {
    size_t kept = 0;
    for (;;) {
        if (!doc.MoveToFirstChild()) return;
        size_t elements = 0;
        bool removed = false;
        do {
            std::wstring name;
            if (!doc.GetNodeName(name) || name.empty() || name[0] == L'#') continue;
            if (elements++ < kept) continue;
            if (f(name)) {
                doc.RemoveNode();  // the parent is current again
                removed = true;
                break;
            }
            ++kept;
        } while (doc.MoveToNextSibling());
        if (!removed) {
            doc.MoveToParent();
            return;
        }
    }
}

// The text of the current node.
inline std::wstring NodeText(MSXML6StoreSTL& doc) {
    std::wstring text;
    doc.GetNodeText(text);
    return text;
}

// A decimal integer as the store reads one: leading blanks, a sign and
// digits, clamped to int; a text without digits reads 0.
inline int ParseInt(const std::wstring& text) {
    const wchar_t* p = text.c_str();
    while (*p == L' ' || *p == L'\t' || *p == L'\r' || *p == L'\n' || *p == L'\v' || *p == L'\f') ++p;
    bool negative = false;
    if (*p == L'+' || *p == L'-') negative = *p++ == L'-';
    long long n = 0;
    while (*p >= L'0' && *p <= L'9') {
        n = n * 10 + (*p++ - L'0');
        if (n > 2147483648LL) n = 2147483648LL;
    }
    if (negative) n = -n;
    if (n > 2147483647LL) n = 2147483647LL;
    return static_cast<int>(n);
}

#pragma GCC visibility pop
