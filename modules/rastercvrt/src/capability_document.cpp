// Paths, counting, grafting and stamping over capability documents. A
// selection is walked with MoveToNextSelected; any work that selects again
// inside such a walk keeps the walk's position in a StorePosition.
#include <rastercvrt/capability_document.h>

#include <cstdio>

namespace rastercvrt {

namespace {

// The value is cleared first so that text read from an earlier node cannot pass for this node's
// when the attribute is missing.
bool Attribute(MSXML6StoreSTL& store, const wchar_t* name, std::wstring& value) {
    value.clear();
    return store.GetAttribute(name, value);
}

std::wstring Quoted(const wchar_t* name, const std::wstring& value) {
    return std::wstring(L"[@") + name + L"=\"" + value + L"\"]";
}

// DOM names such as #document and #text begin with a hash; this test ends the upward walks at the
// document node.
bool IsElementName(const std::wstring& name) { return !name.empty() && name[0] != L'#'; }

}  // namespace

// Gives upper-case hexadecimal in groups of 8-4-4-4-12 digits without braces: 36 characters, which
// fit the buffer with room to spare.
std::wstring FormatModuleID(const GUID& id) {
    wchar_t text[64];
    swprintf(text, 64, L"%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X", static_cast<unsigned>(id.Data1),
             id.Data2, id.Data3, id.Data4[0], id.Data4[1], id.Data4[2], id.Data4[3], id.Data4[4], id.Data4[5],
             id.Data4[6], id.Data4[7]);
    return text;
}

// Walks from the current node up to the root and puts each step in front of the path. With ID and
// Type asked for, an item may yield /Scanner/DocumentSources/List/Item[@ID="1"][@Type="ADF"]. The
// text and DependsOnValue predicates are written for the starting node alone.
std::wstring BuildNodeXPath(MSXML6StoreSTL& store, bool withText, bool withDependsOnValue, bool withType,
                            bool withID) {
    StorePosition keep(store);
    std::wstring path;
    bool start = true;
    for (;;) {
        std::wstring name;
        if (!store.GetNodeName(name) || !IsElementName(name)) break;
        std::wstring part = L"/" + name;
        std::wstring value;
        if (start && withText && name == L"Value" && store.GetNodeText(value)) part += L"[.=\"" + value + L"\"]";
        if (withID && Attribute(store, L"ID", value)) part += Quoted(L"ID", value);
        if (withType && Attribute(store, L"Type", value)) part += Quoted(L"Type", value);
        // A node without the attribute gets an explicit not(), since a bare name would also match
        // siblings that do depend on a value.
        if (start && withDependsOnValue)
            part += Attribute(store, L"DependsOnValue", value) ? Quoted(L"DependsOnValue", value)
                                                               : std::wstring(L"[not(@DependsOnValue)]");
        path.insert(0, part);
        start = false;
        if (!store.MoveToParent()) break;
    }
    return path;
}

// Builds a path that may match one list or the same list under several sources. ID and Type are
// left out for a Stream item, for an ImageSource item unless fullPath mentions Stream, and for a
// DocumentSource item unless it mentions ImageSource. So a setting list directly under a document
// source is matched under all document sources, while one inside a stream keeps its image source
// apart.
std::wstring BuildListXPath(const std::wstring& fullPath, MSXML6StoreSTL& store) {
    StorePosition keep(store);
    // These are plain substring searches over the whole path, so the container names Streams and
    // ImageSources count as well.
    const bool inStream = fullPath.find(L"Stream") != std::wstring::npos;
    const bool inImageSource = fullPath.find(L"ImageSource") != std::wstring::npos;
    std::wstring path;
    for (;;) {
        std::wstring name;
        if (!store.GetNodeName(name) || !IsElementName(name)) break;
        std::wstring part = L"/" + name;
        std::wstring itemName, id, type, depends;
        Attribute(store, L"Name", itemName);
        const bool hasID = Attribute(store, L"ID", id) && !id.empty();
        const bool hasType = Attribute(store, L"Type", type) && !type.empty();
        const bool marked = itemName != L"Stream" && !(itemName == L"ImageSource" && !inStream) &&
                            !(itemName == L"DocumentSource" && !inImageSource);
        if (marked && (hasID || hasType)) {
            if (hasID) part += Quoted(L"ID", id);
            if (hasType) part += Quoted(L"Type", type);
        }
        if (Attribute(store, L"DependsOnValue", depends) && !depends.empty())
            part += Quoted(L"DependsOnValue", depends);
        path.insert(0, part);
        if (!store.MoveToParent()) break;
    }
    return path;
}

// Select leaves the store on the first match, which is why the loop counts before it moves. The
// caller's position is kept, so this can be called in the middle of a walk.
int CountSelected(MSXML6StoreSTL& store, const wchar_t* xpath) {
    StorePosition keep(store);
    int count = 0;
    if (store.Select(xpath)) do
            ++count;
        while (store.MoveToNextSelected());
    return count;
}

void RemoveAttributeEverywhere(MSXML6StoreSTL& store, const wchar_t* name, const wchar_t* value) {
    store.MoveToRoot();
    std::wstring path = std::wstring(L"//*[@") + name;
    path += value ? std::wstring(L"='") + value + L"']" : std::wstring(L"]");
    if (store.Select(path.c_str())) do
            store.RemoveAttribute(name);
        while (store.MoveToNextSelected());
}

// Appends a copy of every source match to every target match: three source nodes and two targets
// make six copies. The result is that of the last append, and false when either path matches
// nothing.
bool GraftElements(const std::wstring& sourcePath, MSXML6StoreSTL& source, const std::wstring& targetPath,
                   MSXML6StoreSTL& target) {
    StorePosition keepSource(source);
    StorePosition keepTarget(target);
    bool result = false;
    if (!target.Select(targetPath.c_str())) return false;
    do {
        StorePosition atTarget(target);
        StorePosition beforeSources(source);
        if (source.Select(sourcePath.c_str())) {
            do {
                // Each copy is added from the same target node, wherever the previous append left
                // the store.
                atTarget.Restore();
                result = target.AppendCopyOf(&source);
            } while (source.MoveToNextSelected());
        }
        // Puts the source back where it stood before its selection, so that the next target node
        // starts the source walk afresh.
        beforeSources.Restore();
        atTarget.Restore();
    } while (target.MoveToNextSelected());
    return result;
}

void StampModuleID(MSXML6StoreSTL& store, const std::wstring& moduleID) {
    // The first three paths skip the containers that lead down to the next level, so the stamp
    // falls on settings and not on the whole branch. The last path must stay last: it skips stream
    // children whose own children already carry a ModuleID, which the ImageQuality and Format
    // paths have just given them.
    static const wchar_t* const kLeaves[] = {
        L"/Scanner/*[not(List/Item[@Name='DocumentSource'])]",
        L"/Scanner//Item[@Name='DocumentSource']/*[not(List/Item[@Name='ImageSource'])]",
        L"/Scanner//Item[@Name='ImageSource']/*[not(List/Item[@Name='Stream'])]",
        L"/Scanner//Item[@Name='Stream']/ImageQuality/*",
        L"/Scanner//Item[@Name='Stream']/Format/*",
        L"/Scanner//Item[@Name='Stream']/*[not(*[@ModuleID])]",
    };
    StorePosition keep(store);
    for (const wchar_t* path : kLeaves) {
        if (store.Select(path)) do
                store.SetAttribute(L"ModuleID", moduleID.c_str());
            while (store.MoveToNextSelected());
    }
}

// Goes down the source tree level by level and copies the settings of each level to the node with
// the same path in target. The items must already exist there, as BuildSettingsSkeleton creates
// them; a path the target lacks adds nothing. True means that at least one graft succeeded.
bool GraftCapabilities(MSXML6StoreSTL& capabilities, MSXML6StoreSTL& target) {
    StorePosition keep(capabilities);
    if (CountSelected(capabilities, L"/Scanner") == 0) return false;
    bool any = GraftElements(L"/Scanner/*[not(List/Item[@Name='DocumentSource'])]", capabilities, L"/Scanner", target);
    if (capabilities.Select(L"/Scanner/DocumentSources/List/Item[@Name='DocumentSource']")) do {
            // The position object ends with the loop body, before the while condition is
            // evaluated, so MoveToNextSelected continues this selection and not an inner one. The
            // image source and stream loops rely on the same order.
            StorePosition atDocumentSource(capabilities);
            const std::wstring p = NodePath(capabilities);
            // The call stands before any in the expression; the other way round, an earlier
            // success would skip the graft.
            any = GraftElements(p + L"/*[not(List/Item[@Name='ImageSource'])]", capabilities, p, target) || any;
            if (capabilities.Select((p + L"/ImageSources/List/Item[@Name='ImageSource']").c_str())) do {
                    StorePosition atImageSource(capabilities);
                    const std::wstring q = NodePath(capabilities);
                    any = GraftElements(q + L"/*[not(List/Item[@Name='Stream'])]", capabilities, q, target) || any;
                    for (const wchar_t* type : {L"Color", L"Gray", L"Mono"}) {
                        const std::wstring streams =
                            q + L"/Streams/List/Item[@Name='Stream' and @Type='" + type + L"']";
                        StorePosition beforeStreams(capabilities);
                        if (capabilities.Select(streams.c_str())) do {
                                StorePosition atStream(capabilities);
                                const std::wstring s = NodePath(capabilities) + L"[@Type='" + type + L"']";
                                any = GraftElements(s + L"/*", capabilities, s, target) || any;
                            } while (capabilities.MoveToNextSelected());
                    }
                } while (capabilities.MoveToNextSelected());
        } while (capabilities.MoveToNextSelected());
    return any;
}

// Rebuilds only the tree of document sources, image sources and streams, without settings. The
// result tells whether the last stream visited was added, so it is false if there was none. A
// failure on the way can leave target partly built.
bool BuildSettingsSkeleton(MSXML6StoreSTL& capabilities, MSXML6StoreSTL& target) {
    if (!target.LoadXML(L"<Scanner><DocumentSources><List/></DocumentSources></Scanner>")) return false;
    if (!target.Select(L"/Scanner/DocumentSources/List")) return false;
    StorePosition keep(capabilities);
    bool lastStreamAdded = false;
    // Adds an Item with Name, ID and Type (and optional extra) under the
    // target's current node; the target then stands on the new item.
    auto addItem = [&](const std::wstring& name, const std::wstring& id, const std::wstring& type,
                       const std::wstring* imageProcessing) {
        return target.AddElement(L"Item") && target.SetAttribute(L"Name", name.c_str()) &&
               target.SetAttribute(L"ID", id.c_str()) && target.SetAttribute(L"Type", type.c_str()) &&
               (!imageProcessing || imageProcessing->empty() ||
                target.SetAttribute(L"ImageProcessing", imageProcessing->c_str()));
    };
    auto readItem = [&](std::wstring& name, std::wstring& id, std::wstring& type) {
        return Attribute(capabilities, L"Name", name) && Attribute(capabilities, L"ID", id) &&
               Attribute(capabilities, L"Type", type);
    };
    if (!capabilities.Select(L"/Scanner/DocumentSources/List/Item")) return false;
    StorePosition documentList(target);
    do {
        std::wstring name, id, type, processing;
        // In a do loop, continue goes to the while condition, so an item lacking Name, ID or Type
        // is passed over together with everything below it and the walk moves on.
        if (!readItem(name, id, type)) continue;
        Attribute(capabilities, L"ImageProcessing", processing);
        documentList.Restore();
        if (!addItem(name, id, type, &processing) || !target.AddElement(L"ImageSources") ||
            !target.AddElement(L"List"))
            return false;
        // Remembers the new inner list as the parent of the image source items; adding an item
        // moves the target away from it, hence the Restore before each one.
        StorePosition imageList(target);
        StorePosition atDocumentSource(capabilities);
        // This path is relative to the current document source, so only its own image sources are
        // visited.
        if (capabilities.Select(L"ImageSources/List/Item")) do {
                if (!readItem(name, id, type)) continue;
                imageList.Restore();
                if (!addItem(name, id, type, nullptr) || !target.AddElement(L"Streams") ||
                    !target.AddElement(L"List"))
                    return false;
                StorePosition streamList(target);
                StorePosition atImageSource(capabilities);
                if (capabilities.Select(L"Streams/List/Item")) do {
                        lastStreamAdded = false;
                        if (!readItem(name, id, type)) continue;
                        streamList.Restore();
                        if (!addItem(name, id, type, nullptr)) return false;
                        lastStreamAdded = true;
                    } while (capabilities.MoveToNextSelected());
            } while (capabilities.MoveToNextSelected());
    } while (capabilities.MoveToNextSelected());
    return lastStreamAdded;
}

}  // namespace rastercvrt
