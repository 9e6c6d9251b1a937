// How each KIRNHAL_CC_ code that maps to an adapter command fills the
// command's arguments from the call's, and how its outcome is logged.
#pragma once
#include "KirnHALScanner.h"

#pragma GCC visibility push(hidden)

namespace halscanner {

// What the caller's pvBufIn carries into the command's input bytes.
enum class InBytes { None, UI4, I8, ByteArray };
// What the command writes into the caller's pvBufOut.
enum class OutValue { None, Value32, CheckedValue32 };
// What the success line shows.
enum class SuccessLine { OutText, Value32, ResultXml };

struct AdapterCode {
    LONG code;
    const wchar_t* name;
    DWORD command;
    bool textIn;       // strXMLIn as the command's input text
    bool textOut;      // the command answers into strXMLOut
    InBytes inBytes;
    OutValue outValue;
    SuccessLine successLine;
    bool logFailure;
    bool resultToTextOut;  // a failure hands the result XML back in strXMLOut
};

// The entry of an adapter-mapped code, or null for the codes the scanner
// object handles itself.
const AdapterCode* FindAdapterCode(LONG code);

}  // namespace halscanner

#pragma GCC visibility pop
