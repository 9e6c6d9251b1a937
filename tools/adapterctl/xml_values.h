// Single values out of the adapter's small documents (result, device list,
// metadata), by absolute XPath.
#pragma once
#include <shared/xmlstore.h>

#include <string>

namespace adapterctl {

class XmlValues {
public:
    // False when the text is no XML document.
    bool load(const std::wstring& document);
    // Whether the path selects a node.
    bool has(const wchar_t* xpath);
    // The text of the node the path selects; empty when there is none.
    std::wstring text(const wchar_t* xpath);
    // The text as a decimal number; fallback when there is none or it is
    // not a whole number.
    long number(const wchar_t* xpath, long fallback);

private:
    MSXML6StoreSTL store_;
    bool loaded_ = false;
};

}  // namespace adapterctl
