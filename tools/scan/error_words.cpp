/*
 * Turns the engine's two-number error pairs into text for the user, by a linear search through one
 * constant table. The full message is built on that lookup, and the table is also handed out
 * whole, so a new row reaches both without further changes. The table is constant, so the calls
 * need no order.
 */
#include "error_words.h"

namespace scancli {

namespace {
// One row per pair the engine raises; the words say what happened and, where
// the user can do something about it, what.
const ErrorWords kTable[] = {
    {151, 2005, "invalid parameter — the scanner refused a setting of this scan, or its stored calibration or identity "
                "data is invalid"},
    {152, 2006, "out of memory — the driver could not allocate a buffer"},
    {150, 2000, "scanner busy — another program is scanning or calibrating with it, or holds it; try again when it "
                "has finished"},
    {155, 2019, "no device — the scanner is not connected, was removed, or could not be opened"},
    {250, 2023, "system call failed — a USB transfer or an operating-system call of the driver failed; reconnect the "
                "scanner and try again"},
    {174, 2011, "scanner not answering — the scanner did not acknowledge a command, its reset failed, or the system "
                "is suspending"},
    {103, 2013, "paper jam — paper is stuck or was left in the paper path, a sheet did not feed, or a sheet was "
                "longer than the scan length (--length); open the cover, take the paper out of the path, close the "
                "cover and scan again"},
    {104, 2014, "cover open — close the scanner's cover and scan again"},
    {105, 2015, "no paper — no sheet arrived at the scanner while one was expected"},
    {7, 2020, "shading check failed — the scanner's calibration data do not match what it sees; calibrate it again"},
    {4, 2024, "memory test failed — the scanner's memory or its non-volatile data are faulty"},
    {192, 3004, "controller memory fault — the scanner's controller memory check failed"},
    {253, 2033, "skewed sheet — the sheet went through at too great an angle; straighten the paper and scan again"},
    {123, 2999, "internal failure — the driver or the scanner failed (no image data in time, a motor that did not "
                "stop, a read beyond the page, or a sensor fault)"},
    {168, 2999, "not implemented — the driver does not implement this operation"},
    {251, 2999, "internal failure — a lock of the driver was used wrongly"},
    {187, 3101, "double feed — several sheets went through at once"},
};
}  // namespace

// The pointer is to static storage, valid for the whole run and not to be freed. count is written
// unchecked, so it must not be null.
const ErrorWords* error_table(size_t* count) {
    *count = sizeof kTable / sizeof kTable[0];
    return kTable;
}

// Both codes must match, since one long code can belong to several rows: 2999 stands with 123, 168
// and 251. Known numbers in a wrong pairing, such as (103, 2014), end at the fallback.
const char* error_meaning(uint8_t short_code, uint32_t long_code) {
    for (const ErrorWords& e : kTable)
        if (e.short_code == short_code && e.long_code == long_code) return e.words;
    // The result is never null, so describe_error can append it directly.
    return "unknown error — the driver reported a failure this program does not know";
}

std::string describe_error(uint8_t short_code, uint32_t long_code) {
    // to_string takes the short code as an int, so 103 comes out as digits, not as a character.
    return "error (" + std::to_string(short_code) + ", " + std::to_string(long_code) +
           "): " + error_meaning(short_code, long_code);
}

}  // namespace scancli
