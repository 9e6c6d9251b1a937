// The <Result> of a read as the bands of one side receive it: the address
// values of that side (ImageSource, Stream) in place of both sides' values,
// without what the band's descriptor carries.
#pragma once
#include <platform/windows.h>
#include <shared/xmlstore.h>

#include <string>

#pragma GCC visibility push(hidden)

// The text (UTF-8, kept small: a collection holds one per device read), and
// which of the elements that depend on the page it has.
struct SideText {
    std::string xml;
    bool hasImageSize = false, hasControlSheet = false, hasBlank = false;
};

// Written in one pass over the parsed <Result>. False, with out untouched,
// when the result holds more than elements without attributes or namespaces
// and text: such a result goes through EditSideText.
bool WriteSideText(const _xmlNode* result, LONG bandSide, SideText* out);

// Edited in a copy of the <Result> that is the current node of result, made
// in scratch, and written out. False when no copy can be made.
bool EditSideText(MSXML6StoreSTL& result, MSXML6StoreSTL& scratch, LONG bandSide, SideText* out);

#pragma GCC visibility pop
