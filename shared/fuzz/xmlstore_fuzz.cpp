// Fuzzes the XML store: the input is split into a document and XPath
// expressions; the document is loaded as text and as a file image, and every
// expression is selected and used to read, edit, copy and remove nodes.
#include <shared/xmlstore.h>

#include <platform/utf.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // Layout: document bytes, then "\0"-separated XPath expressions.
    std::string input(reinterpret_cast<const char*>(data), size);
    size_t cut = input.find('\0');
    std::string doc = input.substr(0, cut);
    std::vector<std::wstring> paths;
    while (cut != std::string::npos && paths.size() < 8) {
        size_t next = input.find('\0', cut + 1);
        paths.push_back(platform::from_utf8(input.substr(cut + 1, next == std::string::npos ? std::string::npos
                                                                                          : next - cut - 1)));
        cut = next;
    }
    if (paths.empty()) paths.push_back(L"//*");

    MSXML6StoreSTL store;
    MSXML6StoreSTL other;
    other.LoadXML(L"<copy a=\"1\">t<x/></copy>");
    other.Select(L"/copy");
    std::wstring text;
    // The bytes as a file: byte-order marks and declared encodings.
    if (FILE* f = _wfopen(L"C:\\fuzz.xml", L"wb")) {
        fwrite(doc.data(), 1, doc.size(), f);
        fclose(f);
        if (store.LoadFromFile(L"C:\\fuzz.xml")) store.SaveToFile(L"C:\\fuzz-out.xml");
    }
    if (!store.LoadXML(platform::from_utf8(doc).c_str())) return 0;
    store.MoveToRoot();
    store.GetNodeName(text);
    XmlStoreContext* saved = store.SaveContext();
    for (const std::wstring& path : paths) {
        if (store.Select(path.c_str())) {
            store.GetNodeXML(text);
            store.GetNodeText(text);
            store.GetNodeInt(0);
            store.GetAttribute(L"a", text);
            store.MoveToNextSelected();
            store.SetAttribute(L"a", L"v");
            store.AppendCopyOf(&other);
            store.MoveToParent();
            store.SetValue(path.c_str(), L"value");
            store.RemoveNode();
        }
        store.GetValue(path.c_str(), text);
        store.MoveToFirstChild();
        store.MoveToNextSibling();
    }
    store.RestoreContext(saved);
    store.ReplaceWithCopyOf(&other);
    store.GetXML(text);
    store.Close();
    store.GetNodeXML(text);
    store.FreeContext(saved);
    return 0;
}
