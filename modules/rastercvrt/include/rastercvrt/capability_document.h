// Operations on capability and settings documents (root Scanner, then
// document sources, image sources and streams, each holding settings of
// the kinds Enum, Range and List): paths that find a node's counterpart in
// another document, counting, copying elements between documents and
// stamping a module's settings with its id.
#pragma once
#include <shared/xmlstore.h>

#include <platform/windows.h>

#include <string>

#pragma GCC visibility push(hidden)

namespace rastercvrt {

// Saves a store's position (current node and selection) and puts it back
// when the scope ends.
class StorePosition {
public:
    explicit StorePosition(MSXML6StoreSTL& store) : m_store(store), m_saved(store.SaveContext()) {}
    ~StorePosition() {
        if (m_saved) {
            m_store.RestoreContext(m_saved);
            m_store.FreeContext(m_saved);
        }
    }
    void Restore() {
        if (m_saved) m_store.RestoreContext(m_saved);
    }
    StorePosition(const StorePosition&) = delete;
    StorePosition& operator=(const StorePosition&) = delete;

private:
    MSXML6StoreSTL& m_store;
    XmlStoreContext* m_saved;
};

// "%08X-%04X-%04X-%02X%02X-%02X..." of a class id: upper case, no braces.
std::wstring FormatModuleID(const GUID& id);

// Absolute path of the current node: each element up to the root gives its
// name and, as asked, predicates on ID and Type; the node itself also on
// its text (a Value) and on DependsOnValue (or its absence).
std::wstring BuildNodeXPath(MSXML6StoreSTL& store, bool withText, bool withDependsOnValue, bool withType,
                            bool withID);
// The same with every flag but the text, as every caller in the module uses it.
inline std::wstring NodePath(MSXML6StoreSTL& store) { return BuildNodeXPath(store, false, true, true, true); }

// Path of the current List node for finding the same list in another
// document (fullPath: the node's path from NodePath).
std::wstring BuildListXPath(const std::wstring& fullPath, MSXML6StoreSTL& store);

// Number of nodes xpath selects; the position stays.
int CountSelected(MSXML6StoreSTL& store, const wchar_t* xpath);

// Removes the attribute from every element that has it (with that value,
// when one is given).
void RemoveAttributeEverywhere(MSXML6StoreSTL& store, const wchar_t* name, const wchar_t* value = nullptr);

// A deep copy of every node sourcePath selects becomes the last child of
// every node targetPath selects; answers the last append's result.
bool GraftElements(const std::wstring& sourcePath, MSXML6StoreSTL& source, const std::wstring& targetPath,
                   MSXML6StoreSTL& target);

// Sets ModuleID on every setting leaf the module contributes, leaving the
// item tree and the Format and ImageQuality containers unmarked.
void StampModuleID(MSXML6StoreSTL& store, const std::wstring& moduleID);

// Grafts the module's own elements into every document source, image source
// and stream (of matching Type) of the settings document in target.
bool GraftCapabilities(MSXML6StoreSTL& capabilities, MSXML6StoreSTL& target);

// The item tree of the capability document (document sources, image
// sources, streams with Name, ID and Type) as a new settings document.
bool BuildSettingsSkeleton(MSXML6StoreSTL& capabilities, MSXML6StoreSTL& target);

}  // namespace rastercvrt

#pragma GCC visibility pop
