// The exports' argument rules, handles and the commands that need no
// device, with bad input of every kind: the code the result document
// gives, never a crash or a handle left busy.
#include "adapter_fixture.h"

#include <cstring>

namespace adaptertest {
namespace {

// Sends complete, incomplete and invalid arguments to the library's two exports and checks the
// code they report. Call goes through the Control export and returns the code, the result text and
// any output document; control_ and read_ are used directly where a test must leave out a pointer
// or read a page. After many of the refusals the same handle is asked for its status, where 1
// means open, not locked and not left busy.
class AdapterExports : public AdapterTest {};

// Every command of the catalogue with the arguments its flags require; each
// row is tried complete and then with one required argument missing.
struct CommandRow {
    // The code carries its own flag bits, which say what arguments the command requires; the test
    // reads them from here instead of keeping a second list.
    DWORD code;
    // The value -2 marks the command that succeeds but must be undone before the next call; other
    // values are compared as they stand.
    long completeCode;  // what the complete call answers on an open, unlocked device
};

TEST_F(AdapterExports, EachFlagsArgumentIsRequiredAndTheHandleIsFreeAfterwards) {
    const std::wstring path = StartMachine();
    void* handle = Open(path);
    ASSERT_NE(handle, nullptr);
    const CommandRow rows[] = {
        {ccLockScanner, -2},  // complete call locks; unlocked again below
        {ccGetStatus, 0},
        {ccGetScannerInfoString, 0},
        {ccPollSensor, 0x8007},
        {ccGetScannerSupportedString, 0},
        {ccGetScannerCurrentString, 0},
        {ccSetScannerCurrentString, 0x8004},  // "/x" is no settings document
        {ccResetCurrentSettings, 0},
        {ccGetFirmwareVersion, 0},
        {ccWriteFirmware, 0x800A},
        {ccPollButton, 0x800A},
        {ccExecControl, 0x8007},
        {ccResetScannerCounter, 0x8007},
        {ccSessionStateChanged, 0},
        {ccGetCalibrationStatus, 0x8007},
        {ccGetCleaningStatus, 0x800A},
        {ccPassThrough, 0x800A},
        {ccSetLcdColors, 0x800A},
        {ccWriteToLcd, 0x800A},
    };
    // The position in this array is the value of missing in the loop below: 0 drops the input
    // text, 1 the output document, 2 the input buffer, 3 the output buffer. A change of order here
    // must be made there too.
    const DWORD flags[] = {CC_FLAG_XML_IN, CC_FLAG_XML_OUT, CC_FLAG_BUF_IN, CC_FLAG_BUF_OUT};
    for (const CommandRow& row : rows) {
        // Starts at -1, which drops nothing, so the complete call comes first.
        for (int missing = -1; missing < 4; ++missing) {
            // Leaving out an argument the command does not require would prove nothing, so that
            // round is skipped.
            if (missing >= 0 && !(row.code & flags[missing])) continue;
            DWORD in[2] = {100, 1};
            DWORD out = 0;
            // The output buffer is made missing by a capacity of zero; its pointer is still
            // passed.
            size_t outSize = missing == 3 ? 0 : 4;
            const bool hasIn = missing != 2 && (row.code & CC_FLAG_BUF_IN);
            const Answer a = Call(handle, row.code, missing == 0 ? nullptr : L"/x", missing != 1, hasIn ? in : nullptr,
                                  hasIn ? 4 : 0, &out, &outSize);
            if (missing >= 0) {
                // Arguments are judged before the state: a command that answers 0x8007 on this
                // unlocked device when complete still answers 0x8005 when an argument it requires
                // is missing.
                EXPECT_EQ(a.code, 0x8005) << std::hex << row.code << " without flag " << flags[missing];
                EXPECT_FALSE(a.ok);
            } else if (row.completeCode == -2) {
                EXPECT_EQ(a.code, 0) << a.result;
                // Without this unlock the status check below would read 2, and later rows would
                // run on a locked device.
                EXPECT_EQ(Unlock(handle), 0);
            } else {
                EXPECT_EQ(a.code, row.completeCode) << std::hex << row.code << " " << a.result;
            }
            EXPECT_EQ(Status(handle), 1) << "the handle is free again after " << std::hex << row.code;
        }
    }
    // A zero output capacity counts as missing output.
    DWORD status = 0;
    size_t zero = 0;
    EXPECT_EQ(Call(handle, ccGetStatus, nullptr, false, nullptr, 0, &status, &zero).code, 0x8005);
    EXPECT_EQ(Call(handle, ccGetStatus, nullptr, false, nullptr, 0, &status, nullptr).code, 0x8005);
    // One byte short of the four a status needs; too small a buffer is refused like a missing one.
    size_t three = 3;
    EXPECT_EQ(Call(handle, ccGetStatus, nullptr, false, nullptr, 0, &status, &three).code, 0x8005);
    EXPECT_EQ(Close(handle), 0);
}

TEST_F(AdapterExports, NotImplementedAndUnknownCodesAnswerUnimplementedWithOrWithoutDevice) {
    const std::wstring path = StartMachine();
    void* handle = Open(path);
    ASSERT_NE(handle, nullptr);
    for (DWORD code : {DWORD(ccCommand1E), DWORD(ccLcdSplash), DWORD(ccStartCleaning),
                       0x80000099u, 0x800000FFu}) {
        const Answer a = Call(handle, code, nullptr, true);
        EXPECT_EQ(a.code, 0x800A) << std::hex << code;
        EXPECT_NE(a.result.find(L"The requested function is not implemented in the LLD."), std::wstring::npos);
        EXPECT_EQ(Status(handle), 1);
    }
    EXPECT_EQ(Call(handle, ccStartCalibration, nullptr, true).code, 0x8007) << "calibration needs the lock";
    EXPECT_EQ(Call(nullptr, 0x00000099u).code, 0x800A);
    // This code is not a known command, yet its 0x20000000 bit still demands an output document.
    // With one it answers 0x800A; without one, on the next line, 0x8005. The flags are thus read
    // from the number before the command is looked up.
    EXPECT_EQ(Call(nullptr, 0x20000098u, nullptr, true).code, 0x800A);
    EXPECT_EQ(Call(nullptr, 0x20000098u).code, 0x8005) << "the flag check comes first";
    EXPECT_EQ(Close(handle), 0);
}

TEST_F(AdapterExports, ForgedNullAndClosedHandlesAreInvalidAndNothingIsDereferenced) {
    const std::wstring path = StartMachine();
    void* handle = Open(path);
    ASSERT_NE(handle, nullptr);
    alignas(8) char forged[64];
    // A non-zero pattern, so that code which looked inside would find nonsense pointers rather
    // than harmless zeros.
    std::memset(forged, 0x5A, sizeof forged);
    // The four values are null, readable memory that is no device, a low address that cannot be
    // read, and a real handle moved by eight bytes. Reading through 0x10 would crash the test, so
    // a handle has to be recognised without following it.
    for (void* bad : {static_cast<void*>(nullptr), static_cast<void*>(forged), reinterpret_cast<void*>(0x10),
                      static_cast<void*>(static_cast<char*>(handle) + 8)}) {
        for (DWORD code : {DWORD(ccGetStatus), DWORD(ccLockScanner), DWORD(ccCloseDevice), DWORD(ccUnlockScanner)}) {
            // One buffer serves as input and output, so the arguments these commands need are
            // there and the handle is the only thing left to refuse.
            DWORD buffer[2] = {100, 0};
            size_t size = 4;
            const Answer a = Call(bad, code, nullptr, false, buffer, 4, buffer, &size);
            EXPECT_EQ(a.code, 0x8003) << std::hex << code;
            EXPECT_NE(a.result.find(L"An invalid device handle has been passed to the LLD."), std::wstring::npos);
        }
    }
    // The supported settings fall back to the capability document the
    // library carries, so even a bad handle gets them.
    const Answer fallback = Call(forged, ccGetScannerSupportedString, nullptr, true);
    EXPECT_EQ(fallback.code, 0) << fallback.result;
    EXPECT_TRUE(fallback.hasOut);
    EXPECT_NE(fallback.out.find(L"<Scanner Name=\"Quorval Paxline 4820\">"), std::wstring::npos);
    EXPECT_EQ(Close(handle), 0);
    // The same value was valid until the close; now it is refused just like a forged one.
    EXPECT_EQ(Lock(handle, 10), 0x8003);
}

TEST_F(AdapterExports, AMissingResultPointerAnswersFalseAndDoesNothing) {
    const std::wstring path = StartMachine();
    void* handle = nullptr;
    size_t size = 8;
    // Everything else an open needs is given, so the missing result pointer is the only cause of
    // the refusal. With nowhere to put a code, the false return is all the caller gets.
    EXPECT_FALSE(control_(nullptr, ccOpenDevice, path.c_str(), nullptr, nullptr, 0, &handle, &size, nullptr));
    EXPECT_EQ(handle, nullptr);
    EXPECT_EQ(size, 8u) << "not even the size is touched";
    BSTR out = nullptr;
    EXPECT_FALSE(control_(nullptr, ccGetDeviceList, nullptr, &out, nullptr, 0, nullptr, nullptr, nullptr));
    EXPECT_EQ(out, nullptr);
}

// An open returns its handle as eight bytes in the output buffer. Both kinds of failure set the
// size to 0, but only with enough room are the bytes cleared as well.
TEST_F(AdapterExports, OpenChecksItsCapacityAndThePresenceOfTheScanner) {
    const std::wstring path = StartMachine();
    BYTE out[8];
    // The filler makes the two cases visible: bytes left alone still read 0xAB, cleared ones read
    // 0.
    std::memset(out, 0xAB, sizeof out);
    size_t size = 7;
    Answer a = Call(nullptr, ccOpenDevice, path.c_str(), false, nullptr, 0, out, &size);
    EXPECT_EQ(a.code, 0x8005);
    EXPECT_EQ(size, 0u);
    EXPECT_EQ(out[0], 0xAB) << "a short buffer is left untouched";

    SetPresent(false);
    // The size is both input and output, and the refused call set it to 0. Unless it is set again
    // before each open, the next one would fail with 0x8005 for lack of room.
    size = 8;
    a = Call(nullptr, ccOpenDevice, path.c_str(), false, nullptr, 0, out, &size);
    EXPECT_EQ(a.code, 0x8000);
    EXPECT_EQ(a.result, L"<Result><ErrorCode>32768</ErrorCode><Description>Cannot connect to the scanner."
                        L"</Description></Result>");
    EXPECT_EQ(size, 0u);
    for (BYTE b : out) EXPECT_EQ(b, 0);
    // Well formed but with a serial that no scanner here has; it gets the same code as the plain
    // "garbage" below.
    const std::wstring other = L"\\\\?\\usb#vid_0f3c&pid_0a21#NOSUCH#{6bdd1fc6-810f-11d0-bec7-08002be2092f}";
    size = 8;
    EXPECT_EQ(Call(nullptr, ccOpenDevice, other.c_str(), false, nullptr, 0, out, &size).code, 0x8000);
    size = 8;
    EXPECT_EQ(Call(nullptr, ccOpenDevice, L"garbage", false, nullptr, 0, out, &size).code, 0x8000);

    SetPresent(true);
    size = 8;
    a = Call(nullptr, ccOpenDevice, path.c_str(), false, nullptr, 0, out, &size);
    ASSERT_EQ(a.code, 0) << a.result;
    EXPECT_NE(a.result.find(L"<Description>No Error</Description>"), std::wstring::npos)
        << "an open answers with its new device";
    EXPECT_EQ(size, 8u);
    void* handle = nullptr;
    // Copied bytewise because a byte array need not be aligned for a pointer.
    std::memcpy(&handle, out, 8);
    const Answer closed = Call(handle, ccCloseDevice);
    EXPECT_EQ(closed.result,
              L"<Result><ErrorCode>0</ErrorCode><Description>Unknown Error Code</Description></Result>")
        << "a close answers without a device";
}

TEST_F(AdapterExports, TheDeviceListNamesTheModelsScannersOnly) {
    const std::wstring path = StartMachine();
    const Answer a = Call(nullptr, ccGetDeviceList, nullptr, true);
    EXPECT_EQ(a.code, 0);
    // With one scanner attached the list has a single entry, numbered from 0, whose text is the
    // very path that Open takes.
    EXPECT_EQ(a.out, L"<DeviceList ScannerModel=\"PX4820\">\r\n\t<DeviceID ID=\"0\"><![CDATA[" + path +
                         L"]]></DeviceID>\r\n</DeviceList>");
    EXPECT_EQ(a.result, L"<Result><ErrorCode>0</ErrorCode><Description>Unknown Error Code</Description></Result>");
    const Answer namespaces = Call(nullptr, ccGetNamespaceList, nullptr, true);
    EXPECT_EQ(namespaces.code, 0);
    EXPECT_EQ(namespaces.out.rfind(L"<NamespaceList>         <Namespace>", 0), 0u);
    EXPECT_EQ(Call(nullptr, ccGetSchema, L"no such namespace", true).code, 0x8005);
}

// Each row says which pointers are passed, and all but the last have one thing wrong. The last is
// complete on a valid handle, so only the missing lock can refuse it.
TEST_F(AdapterExports, ReadRefusesBadArgumentsHandlesAndReadsBeforeTheLock) {
    const std::wstring path = StartMachine();
    void* handle = Open(path);
    ASSERT_NE(handle, nullptr);
    alignas(8) char forged[16] = {};
    struct Row {
        void* handle;
        bool buffer, size, zeroSize, meta, boundary;
        long code;
    } rows[] = {
        {nullptr, true, true, false, true, true, 0x8003},
        {handle, false, true, false, true, true, 0x8005},
        {handle, true, false, false, true, true, 0x8005},
        {handle, true, true, true, true, true, 0x8005},
        {handle, true, true, false, true, false, 0x8005},
        {forged, true, true, false, true, true, 0x8003},
        {handle, true, true, false, true, true, 0x8007},  // not locked
    };
    for (const Row& row : rows) {
        BYTE buffer[64];
        // Set afresh for each row, since the call receives its address and may change it.
        size_t size = row.zeroSize ? 0 : sizeof buffer;
        BSTR meta = nullptr;
        DWORD boundary = 0;
        EXPECT_FALSE(read_(row.handle, row.buffer ? buffer : nullptr, row.size ? &size : nullptr,
                           row.meta ? &meta : nullptr, row.boundary ? &boundary : nullptr));
        // A refused read returns its result document through the metadata pointer, where a
        // successful read puts the page's metadata. It must be there in every row, and the caller
        // frees it.
        ASSERT_NE(meta, nullptr);
        EXPECT_EQ(ResultCode(meta), row.code);
        SysFreeString(meta);
    }
    // Without a place for the document nothing is written.
    BYTE buffer[8];
    size_t size = sizeof buffer;
    DWORD boundary = 0;
    EXPECT_FALSE(read_(handle, buffer, &size, nullptr, &boundary));
    // None of the refused reads may have left the handle busy or locked.
    EXPECT_EQ(Status(handle), 1);
    EXPECT_EQ(Close(handle), 0);
}

}  // namespace
}  // namespace adaptertest
