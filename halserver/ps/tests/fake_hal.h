// The fake IKirnHAL class the proxy/stub tests serve from another process,
// and how it reports what it saw.
#pragma once
#include <KirnHAL.h>

// {3C1F7B52-6E0A-4D8B-9F21-5A7C4E2B9D11}
DEFINE_GUID(CLSID_FakeKirnHAL, 0x3C1F7B52, 0x6E0A, 0x4D8B, 0x9F, 0x21, 0x5A, 0x7C, 0x4E, 0x2B, 0x9D, 0x11);

// Control codes of the fake. Every Control first writes what it received
// into strXMLOut (when given); these then change the answer.
enum FakeControl : LONG {
    kFakeSetValue = 3,        // *pvBufOut's value becomes 0x0BADF00D, its type kept
    kFakeLldFailed = 12,      // answers 12
    kFakeBusy = 170,          // answers 170
    kFakeByteReply = 30,      // *pvBufOut becomes a byte array: pvBufIn's bytes reversed
    kFakeEmptyWithValue = 40, // *pvBufOut becomes VT_EMPTY with a value left in it
    kFakeNullText = 41,       // strXMLOut stays NULL
    kFakeEmptyText = 42,      // strXMLOut becomes the empty string
    kFakeLastCall = 50,       // strXMLOut: what the call before this one received
    kFakeUnlocked = 51,       // answers KIRNHAL_E_UNLOCKED
};

// Dispatch members of the fake: Echo answers its one argument; the other two
// are reached by number only.
enum FakeDispatch : LONG {
    kFakeDispEcho = 7,     // result = the argument; DISP_E_BADPARAMCOUNT for another count
    kFakeDispThrow = 8,    // DISP_E_EXCEPTION, its EXCEPINFO partly filled in later
    kFakeDispArgErr = 9,   // DISP_E_TYPEMISMATCH at argument 1
    kFakeDispRefs = 10,    // through references: a LONG incremented, a BSTR and a VARIANT replaced
};
