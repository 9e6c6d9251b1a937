// The adapter's fixed documents: result documents for every kind of code,
// the scanner information, the buttons document with its record decoding,
// and the engine's error mapping.
#include "engine_errors.h"
#include "kirn_merak_oem_lld.h"
#include "lld_error.h"
#include "scanner_documents.h"
#include "scanner_enum.h"

#include <gtest/gtest.h>

namespace {

// Calls the adapter's document builders, decoders and code tables directly, with no scanner or
// service running, and compares their output with complete literal strings. The helper here builds
// the expected result document and writes the code in decimal, so 0x800A is expected as 32778.
// SampleNvm supplies the record for the scanner information, whose field offsets the counter test
// then looks up by name. The comparisons are exact, so a changed blank, tab or line end in a
// document fails them.
std::wstring Result(int code, const wchar_t* text) {
    return L"<Result><ErrorCode>" + std::to_wstring(code) + L"</ErrorCode><Description>" + text +
           L"</Description></Result>";
}

// A row is tried with or without a device because the text can depend on it. Code 0 reads "No
// Error" with a device and "Unknown Error Code" without one, while 2 and 0x800A read the same both
// ways.
TEST(AdapterResultDocument, DescribesOwnCodesAlwaysEngineCodesByDeviceAndTheRestAsUnknown) {
    // Built from a path alone and never opened; the builder gets its address, or null to stand for
    // no device.
    CScannerLLD device(L"\\\\?\\usb#vid_0f3c&pid_0a21#RD1#{6bdd1fc6-810f-11d0-bec7-08002be2092f}");
    struct Row {
        DWORD code;
        bool withDevice;
        std::wstring expected;
    } rows[] = {
        {0, true, Result(0, L"No Error")},
        {0, false, Result(0, L"Unknown Error Code")},
        {68, true, Result(68, L"Unknown Error")},
        {99, false, Result(99, L"Unknown Error Code")},
        {2, true, Result(2, L"An item is jammed in the scanner.")},
        {2, false, Result(2, L"An item is jammed in the scanner.")},
        {0x800A, false, Result(32778, L"The requested function is not implemented in the LLD.")},
        {0x800A, true, Result(32778, L"The requested function is not implemented in the LLD.")},
        {0x8008, false, Result(32776, L"The scanner is in use by another application.")},
        {0x8007, false, Result(32775, L"Wrong command sequence")},
        {61, true, Result(61, L"An error occured while scanning a long document.")},
        {0x800B, false, Result(32779, L"The scanner lamp is warming up.")},
        {7, false, Result(7, L"Unknown Error Code")},
    };
    for (const Row& row : rows)
        EXPECT_EQ(BuildResultXml(row.withDevice ? &device : nullptr, row.code), row.expected)
            << row.code << " device " << row.withDevice;
}

// Several engine codes may share one adapter code: 2013 and 2029 both become 2, and 2027 and 3101
// both become 10. Zero stays zero, and the unlisted 9999 becomes 1.
TEST(AdapterEngineErrors, LongCodesMapToAdapterCodesAndUnlistedOnesToUnknown) {
    const std::pair<DWORD, DWORD> rows[] = {{0, 0},       {2000, 0x8000}, {2023, 0x8000}, {2005, 15}, {2009, 0x800B},
                                            {2013, 2},    {2029, 2},      {2028, 4},      {2015, 7},  {2027, 10},
                                            {3101, 10},   {2033, 67},     {2016, 1},      {9999, 1},  {2024, 35}};
    for (auto [longCode, expected] : rows) EXPECT_EQ(LongCodeToLLDError(longCode), expected) << longCode;
    // Code 1 is where unlisted engine codes end up, so its text has to be the general one.
    EXPECT_EQ(EngineErrorText(1), L"Unknown Error");
    EXPECT_EQ(EngineErrorText(0x8001), L"Unknown Error");
    EXPECT_EQ(EngineErrorText(10), L"Multiple pages were fed through the ADF at one time.");
}

// Gives the seven counters different values, so that two of them exchanged in the document would
// show. Counters are stored with SetLong, dates and times with SetWord.
NvmRecord SampleNvm() {
    // The zeroed start matters: the date of first scan is not set below and is expected as "0000
    // 00 00".
    NvmRecord r{};
    nvm::SetLong(r.bytes, nvm::PadScanCount, 12);
    nvm::SetLong(r.bytes, nvm::RollerCount, 34);
    nvm::SetLong(r.bytes, nvm::ADFSingleModeScanCount, 5);
    nvm::SetLong(r.bytes, nvm::ADFDuplexModeScanCount, 6);
    nvm::SetLong(r.bytes, nvm::MultifeedCount, 7);
    // A negative count shows that counters are printed signed: the document must read -1, not
    // 4294967295.
    nvm::SetLong(r.bytes, nvm::JamCount, -1);
    nvm::SetLong(r.bytes, nvm::FletbedScanCount, 9);
    nvm::SetWord(r.bytes, nvm::BornYear, 2024);
    // Month 3 and day 7 are expected as "03" and "07", so these values also test the padding to
    // two digits.
    nvm::SetWord(r.bytes, nvm::BornMonth, 3);
    nvm::SetWord(r.bytes, nvm::BornDay, 7);
    nvm::SetWord(r.bytes, nvm::PowerSavingTime, 15);
    nvm::SetWord(r.bytes, nvm::PowerOffTime, 240);
    return r;
}

// The expected text is split where the optional power-off line belongs. Both calls use the same
// record, which holds 240, so the flag and not the stored value decides whether the line appears.
TEST(AdapterScannerInfo, TheDocumentHasItsExactFormWithAndWithoutThePowerOffTime) {
    // The two ids are numbers here and four upper-case hexadecimal digits in the document: 0x0A21
    // becomes "0A21", with its leading zero.
    const ScannerIdentity id{kProductName, kVendorName, 0x0A21, 0x0F3C, kModelName, L"SN1", L"1.02", L"1, 0, 0, 0",
                             L"X, X, X, X"};
    const std::wstring head =
        L"<KirnScanner>\r\n\t<ProductName><![CDATA[Quorval Paxline 4820]]></ProductName>\r\n"
        L"\t<VendorName><![CDATA[Quorval Incorporated]]></VendorName>\r\n\t<ModelID><![CDATA[0A21]]></ModelID>\r\n"
        L"\t<VendorID><![CDATA[0F3C]]></VendorID>\r\n\t<ScannerModel><![CDATA[PX4820]]></ScannerModel>\r\n"
        L"\t<SerialNumber><![CDATA[SN1]]></SerialNumber>\r\n\t<FirmwareVersion><![CDATA[1.02]]></FirmwareVersion>\r\n"
        L"\t<DriverVersion><![CDATA[1, 0, 0, 0]]></DriverVersion>\r\n"
        L"\t<TWAINDSVersion><![CDATA[X, X, X, X]]></TWAINDSVersion>\r\n"
        L"\t<DateOfManufacture><![CDATA[2024 03 07]]></DateOfManufacture>\r\n"
        L"\t<DateOfFirstScan><![CDATA[0000 00 00]]></DateOfFirstScan>\r\n\t<PowerSaveTimeout>15</PowerSaveTimeout>\r\n";
    // The FlatbedScanCount line has no tab in front, unlike the other counters, and the builder
    // must produce it just so.
    const std::wstring tail =
        L"\t<PadScanCount>12</PadScanCount>\r\n\t<RollerScanCount>34</RollerScanCount>\r\n"
        L"\t<ADFSimplexCount>5</ADFSimplexCount>\r\n\t<ADFDuplexCount>6</ADFDuplexCount>\r\n"
        L"\t<ADFMultifeedCount>7</ADFMultifeedCount>\r\n\t<ADFJamCount>-1</ADFJamCount>\r\n"
        L"<FlatbedScanCount>9</FlatbedScanCount>\r\n</KirnScanner>\r\n";
    EXPECT_EQ(BuildKirnScannerXml(id, SampleNvm(), false), head + tail);
    EXPECT_EQ(BuildKirnScannerXml(id, SampleNvm(), true), head + L"\t<PowerOffTimeout>240</PowerOffTimeout>\r\n" + tail);
}

// The names are those of the document, which are not always those of the record: RollerScanCount
// selects RollerCount, and ADFSimplexCount selects ADFSingleModeScanCount.
TEST(AdapterScannerInfo, EveryCounterNameSelectsItsField) {
    EXPECT_EQ(CounterOffset(L"PadScanCount"), long(nvm::PadScanCount));
    EXPECT_EQ(CounterOffset(L"RollerScanCount"), long(nvm::RollerCount));
    EXPECT_EQ(CounterOffset(L"ADFSimplexCount"), long(nvm::ADFSingleModeScanCount));
    EXPECT_EQ(CounterOffset(L"ADFDuplexCount"), long(nvm::ADFDuplexModeScanCount));
    EXPECT_EQ(CounterOffset(L"ADFMultifeedCount"), long(nvm::MultifeedCount));
    EXPECT_EQ(CounterOffset(L"ADFJamCount"), long(nvm::JamCount));
    EXPECT_EQ(CounterOffset(L"FlatbedScanCount"), long(nvm::FletbedScanCount));
    // These two names do occur in the document but are not counters; -1 tells them apart from a
    // real offset.
    EXPECT_EQ(CounterOffset(L"PowerSaveTimeout"), -1);
    EXPECT_EQ(CounterOffset(L"SerialNumber"), -1);
}

// In byte 0 the top bit marks a pending event, 0x40 a long press, and the low bits count the
// button numbers that follow. The last non-zero number within that count wins. 0xC2 is pending,
// long, count 2, so numbers 1 and 2 give button 2. 0x83 counts three, and 2, 0, 0 also gives
// button 2.
TEST(AdapterButtons, TheRecordDecodesToTheLastButtonNamedAndItsPress) {
    struct Row {
        // Numbers stand in bytes 1 to 5 and the function in byte 6. Record 0xBF asks for 63
        // numbers; without the limit of five, the 9 in byte 7 would be taken for a button.
        BYTE record[8];
        unsigned button;
        bool longPress;
        unsigned function;
    } rows[] = {
        {{0x00, 1, 0, 0, 0, 0, 3, 0}, 0, false, 3},     // no event pending
        {{0x80, 1, 0, 0, 0, 0, 4, 0}, 0, false, 4},     // pending, count 0
        {{0x81, 1, 0, 0, 0, 0, 2, 0}, 1, false, 2},     // button 1, short
        {{0xC2, 1, 2, 0, 0, 0, 5, 0}, 2, true, 5},      // last of two, long
        {{0x83, 2, 0, 0, 0, 0, 1, 0}, 2, false, 1},     // trailing zeros skipped
        {{0xBF, 1, 0, 0, 0, 2, 0, 9}, 2, false, 0},     // count limited to five
        {{0x82, 0, 0, 0, 0, 0, 6, 0}, 0, false, 6},     // no non-zero number
    };
    for (const Row& row : rows) {
        const ButtonEvent e = DecodeButtonRecord(row.record);
        EXPECT_EQ(e.button, row.button) << int(row.record[0]);
        EXPECT_EQ(e.longPress, row.longPress) << int(row.record[0]);
        // The function is decoded even when no button is: the first row has no pending event and
        // still gives 3.
        EXPECT_EQ(e.function, row.function) << int(row.record[0]);
    }
}

// The button number is used twice, as the ID and inside the item's path, so button 2 yields
// "Button2" there.
TEST(AdapterButtons, TheDocumentNamesTheButtonsItemOrJustTheFunction) {
    EXPECT_EQ(BuildButtonsXml(ButtonEvent{1, false, 2}),
              L"<Buttons>\r\n<Button ID=\"1\">\r\n<Event Function=\"2\">Short</Event>\r\n"
              L"<XPath><![CDATA[/Scanner/Buttons/List/Item[@ID=\"Button1\"]]]></XPath>\r\n</Button>\r\n</Buttons>");
    EXPECT_EQ(BuildButtonsXml(ButtonEvent{2, true, 0}),
              L"<Buttons>\r\n<Button ID=\"2\">\r\n<Event Function=\"0\">Long</Event>\r\n"
              L"<XPath><![CDATA[/Scanner/Buttons/List/Item[@ID=\"Button2\"]]]></XPath>\r\n</Button>\r\n</Buttons>");
    // With button 0 the Button and XPath elements disappear and the event text is empty, not
    // "Short", although longPress is false.
    EXPECT_EQ(BuildButtonsXml(ButtonEvent{0, false, 3}), L"<Buttons>\r\n<Event Function=\"3\"></Event>\r\n</Buttons>");
}

// Being listed does not mean a schema can be loaded: two of the four listed names are tried and
// answer LLD_ERR_UNRESPONSIVE, while a name outside the list answers LLD_ERR_INVALID_PARAMETER.
TEST(AdapterNamespaces, TheListHasItsBlanksAndEveryKnownSchemaIsMissingWhileOthersAreRefused) {
    const std::wstring host = kSchemaHost;
    EXPECT_EQ(BuildNamespaceListXml(),
              L"<NamespaceList>         <Namespace>" + host + L"/xmlschemas/1.0/Scanner</Namespace>         <Namespace>" +
                  host + L"/xmlschemas/1.0/KirnTypes</Namespace>         <Namespace>" + host +
                  L"/xmlschemas/1.0/Transform</Namespace>         <Namespace>" + host +
                  L"/xmlschemas/1.0/Document</Namespace>       </NamespaceList>");
    for (const wchar_t* path : {L"/xmlschemas/1.0/Scanner", L"/xmlschemas/1.0/Document"}) {
        BSTR out = nullptr;
        EXPECT_EQ(LoadSchemaXml((host + path).c_str(), &out), DWORD(LLD_ERR_UNRESPONSIVE));
        // A failed load must leave the pointer null; the test frees nothing here.
        EXPECT_EQ(out, nullptr);
    }
    BSTR out = nullptr;
    // Differs from a listed name only in its small d, so the comparison has to respect case.
    EXPECT_EQ(LoadSchemaXml((host + L"/xmlschemas/1.0/document").c_str(), &out), DWORD(LLD_ERR_INVALID_PARAMETER));
    EXPECT_EQ(LoadSchemaXml(L"", &out), DWORD(LLD_ERR_INVALID_PARAMETER));
}

}  // namespace
