/*
 * Builds the scanner information and button documents as text, and decodes the raw button record.
 * Counters and dates are read out of the non-volatile record by offset, and CounterOffset maps a
 * counter's node name back to that offset. A button press passes through DecodeButtonRecord into a
 * ButtonEvent, which BuildButtonsXml then writes out. The functions keep no state between calls.
 */
#include "scanner_documents.h"

#include <shared/win32utils.h>

namespace {
std::wstring Format(const wchar_t* format, ...) {
    va_list args;
    va_start(args, format);
    std::wstring out;
    FormatWStringV(out, format, args);
    va_end(args);
    return out;
}

struct Counter {
    const wchar_t* node;
    size_t offset;
};
// The names must match the tags written by BuildKirnScannerXml, or CounterOffset will not find a
// counter shown in the document.
const Counter kCounters[] = {
    {L"PadScanCount", nvm::PadScanCount},         {L"RollerScanCount", nvm::RollerCount},
    {L"ADFSimplexCount", nvm::ADFSingleModeScanCount}, {L"ADFDuplexCount", nvm::ADFDuplexModeScanCount},
    {L"ADFMultifeedCount", nvm::MultifeedCount},  {L"ADFJamCount", nvm::JamCount},
    {L"FlatbedScanCount", nvm::FletbedScanCount},
};
}  // namespace

std::wstring BuildKirnScannerXml(const ScannerIdentity& id, const NvmRecord& record, bool withPowerOff) {
    const BYTE* n = record.bytes;
    auto cdata = [](const wchar_t* tag, const std::wstring& value) {
        return Format(L"\t<%s><![CDATA[%s]]></%s>\r\n", tag, value.c_str(), tag);
    };
    auto number = [](const wchar_t* tag, long value) { return Format(L"\t<%s>%d</%s>\r\n", tag, int(value), tag); };
    // Zero-padded and separated by spaces: year 2019, month 3, day 7 gives "2019 03 07".
    auto date = [&](size_t year, size_t month, size_t day) {
        return Format(L"%4.4d %2.2d %2.2d", int(nvm::Word(n, year)), int(nvm::Word(n, month)), int(nvm::Word(n, day)));
    };
    std::wstring xml = L"<KirnScanner>\r\n";
    xml += cdata(L"ProductName", id.productName);
    xml += cdata(L"VendorName", id.vendorName);
    // Both IDs are written as four upper-case hex digits, so 0x0A21 becomes 0A21.
    xml += cdata(L"ModelID", Format(L"%.4X", unsigned(id.productId)));
    xml += cdata(L"VendorID", Format(L"%.4X", unsigned(id.vendorId)));
    xml += cdata(L"ScannerModel", id.modelName);
    xml += cdata(L"SerialNumber", id.serial);
    xml += cdata(L"FirmwareVersion", id.firmwareVersion);
    xml += cdata(L"DriverVersion", id.driverVersion);
    xml += cdata(L"TWAINDSVersion", id.twainVersion);
    xml += cdata(L"DateOfManufacture", date(nvm::BornYear, nvm::BornMonth, nvm::BornDay));
    xml += cdata(L"DateOfFirstScan", date(nvm::FirstScanYear, nvm::FirstScanMonth, nvm::FirstScanDay));
    xml += number(L"PowerSaveTimeout", nvm::Word(n, nvm::PowerSavingTime));
    if (withPowerOff) xml += number(L"PowerOffTimeout", nvm::Word(n, nvm::PowerOffTime));
    xml += number(L"PadScanCount", nvm::Long(n, nvm::PadScanCount));
    xml += number(L"RollerScanCount", nvm::Long(n, nvm::RollerCount));
    xml += number(L"ADFSimplexCount", nvm::Long(n, nvm::ADFSingleModeScanCount));
    xml += number(L"ADFDuplexCount", nvm::Long(n, nvm::ADFDuplexModeScanCount));
    xml += number(L"ADFMultifeedCount", nvm::Long(n, nvm::MultifeedCount));
    xml += number(L"ADFJamCount", nvm::Long(n, nvm::JamCount));
    // Written out by hand because this line has no leading tab, which number() would add.
    xml += Format(L"<FlatbedScanCount>%d</FlatbedScanCount>\r\n", int(nvm::Long(n, nvm::FletbedScanCount)));
    return xml + L"</KirnScanner>\r\n";
}

long CounterOffset(const std::wstring& nodeName) {
    for (const Counter& c : kCounters)
        if (nodeName == c.node) return long(c.offset);
    return -1;
}

// Byte 0 holds a valid bit (0x80), a long-press bit (0x40) and a count. With 0xC2 in byte 0, 0 in
// byte 1 and 3 in byte 2, the result is button 3, long press. The function is filled in even when
// no button is found.
ButtonEvent DecodeButtonRecord(const BYTE (&record)[8]) {
    ButtonEvent event;
    event.function = record[6];
    unsigned count = record[0] & 0x3F;
    if (!(record[0] & 0x80) || count == 0) return event;
    // Button codes occupy bytes 1 to 5; a larger count would run into the function in byte 6.
    if (count > 5) count = 5;
    // Zero entries are skipped, and the last nonzero one wins.
    for (unsigned i = 1; i <= count; ++i)
        if (record[i]) event.button = record[i];
    if (event.button) event.longPress = (record[0] & 0x40) != 0;
    return event;
}

std::wstring BuildButtonsXml(const ButtonEvent& e) {
    std::wstring xml = L"<Buttons>\r\n";
    // Without a button, a lone Event with empty text carries the function, and neither Button nor
    // XPath is written.
    if (e.button) {
        xml += Format(L"<Button ID=\"%u\">\r\n", e.button);
        xml += Format(L"<Event Function=\"%u\">%s</Event>\r\n", e.function, e.longPress ? L"Long" : L"Short");
        xml += Format(L"<XPath><![CDATA[/Scanner/Buttons/List/Item[@ID=\"Button%u\"]]]></XPath>\r\n", e.button);
        xml += L"</Button>\r\n";
    } else {
        xml += Format(L"<Event Function=\"%u\"></Event>\r\n", e.function);
    }
    return xml + L"</Buttons>";
}
