// An adapter read's metadata text read without building a document, when it
// is in the plain form the adapter writes: elements only, no attributes, no
// white space between them, short texts that need no escaping. For such a
// text the XML store would give back exactly the text it was given, so a
// Read's <Operation> can be put together from the texts themselves; anything
// else goes through the store as before.
#pragma once
#include <string>
#include <string_view>
#include <vector>

#pragma GCC visibility push(hidden)

namespace halscanner {

class PlainResult {
public:
    // False when the text is not plain (or not a document): the caller
    // parses it with the store, whose answers then hold.
    bool Read(const wchar_t* text);
    // The text as read, which is also the store's text of its element.
    const std::wstring& Text() const { return m_text; }
    // The text of the first element on an absolute path of element names
    // ("/Result/Address/Page"), as the store's GetValue gives it; false when
    // there is none.
    bool GetValue(const wchar_t* path, std::wstring& out) const;
    // That text as the store's GetValueInt reads it; missing when there is
    // no such element.
    int GetValueInt(const wchar_t* path, int missing) const;

private:
    struct Element {
        std::wstring_view name;
        size_t parent;       // index; the root is its own parent
        size_t textBegin = 0, textEnd = 0;  // the leaf's text in m_text
        size_t end = 0;      // one past the last element inside it
    };
    // The first element on path, or npos.
    size_t Find(const wchar_t* path) const;

    std::wstring m_text;
    std::vector<Element> m_elements;
};

// The <Operation> text the store writes with these plain texts as its
// children, in order.
std::wstring PlainOperation(const std::vector<std::wstring>& parts);

}  // namespace halscanner

#pragma GCC visibility pop
