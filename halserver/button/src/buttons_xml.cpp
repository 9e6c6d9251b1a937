// Reading the adapter's buttons document: either the function selected while
// no button is down, or the button pressed with its function and press length.
#include "ButtonPoll.h"

#include <shared/xmlstore.h>

ButtonsReading ParseButtonsXml(const wchar_t* xml) {
    ButtonsReading r;
    MSXML6StoreSTL store;
    if (!xml || !store.LoadXML(xml)) return r;
    std::wstring text;
    if (store.Select(L"/Buttons/Event")) {
        // The selected function must be given for the document to count.
        if (store.GetAttribute(L"Function", text)) {
            r.function = store.GetAttributeInt(L"Function", r.function);
            r.parsed = true;
        }
        return r;
    }
    if (!store.Select(L"/Buttons/Button")) return r;
    const int id = store.GetAttributeInt(L"ID", 0);
    if (id != 1 && id != 2) return r;
    // From here the button counts as pressed, whatever follows.
    r.button = id;
    if (!store.Select(L"/Buttons/Button/Event")) return r;
    r.function = store.GetAttributeInt(L"Function", r.function);
    if (!store.GetNodeText(text)) return r;
    if (text == L"Long" || text == L"Short") {
        r.longPress = text == L"Long";
        r.parsed = true;
    }
    return r;
}
