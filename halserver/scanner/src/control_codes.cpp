// The control codes that map one to one onto adapter commands.
#include "control_codes.h"

namespace halscanner {

namespace {
// Names for the two yes/no columns after the adapter command, so that a row reads without counting
// fields. kIn and kOut are the same value, so the compiler does not notice if they are swapped;
// only the column decides what a flag means.
constexpr bool kIn = true, kOut = true, kNo = false;

// Rows are filled by position, so a new one must give its values in the same order as the others.
// The input kind, output kind and success line are chosen independently: the calibration and
// cleaning status rows return a 32-bit value, yet their success line is OutText, while
// KIRNHAL_CC_STATUS uses Value32 for both. In the two closing flags nearly all rows have true,
// false; KIRNHAL_CC_CONTROL alone has false in the first, and KIRNHAL_CC_POLL_SENSOR alone has
// true in the second. The array takes its size from the rows, so adding one needs no other change
// here.
const AdapterCode kAdapterCodes[] = {
    {KIRNHAL_CC_GET_SCANNERS, L"KIRNHAL_CC_GET_SCANNERS", ccGetDeviceList, kNo, kOut, InBytes::None, OutValue::None,
     SuccessLine::OutText, true, false},
    {KIRNHAL_CC_STATUS, L"KIRNHAL_CC_STATUS", ccGetStatus, kNo, kNo, InBytes::None, OutValue::Value32,
     SuccessLine::Value32, true, false},
    {KIRNHAL_CC_INFO, L"KIRNHAL_CC_INFO", ccGetScannerInfoString, kNo, kOut, InBytes::None, OutValue::None,
     SuccessLine::OutText, true, false},
    {KIRNHAL_CC_POLL_SENSOR, L"KIRNHAL_CC_POLL_SENSOR", ccPollSensor, kIn, kNo, InBytes::None,
     OutValue::CheckedValue32, SuccessLine::Value32, true, true},
    {KIRNHAL_CC_GET_SUPPORTED, L"KIRNHAL_CC_GET_SUPPORTED", ccGetScannerSupportedString, kNo, kOut, InBytes::None,
     OutValue::None, SuccessLine::OutText, true, false},
    {KIRNHAL_CC_GET_CURRENT, L"KIRNHAL_CC_GET_CURRENT", ccGetScannerCurrentString, kNo, kOut, InBytes::None,
     OutValue::None, SuccessLine::OutText, true, false},
    {KIRNHAL_CC_SET_CURRENT, L"KIRNHAL_CC_SET_CURRENT", ccSetScannerCurrentString, kIn, kOut, InBytes::None,
     OutValue::None, SuccessLine::OutText, true, false},
    {KIRNHAL_CC_RESET_SETTINGS, L"KIRNHAL_CC_RESET_SETTINGS", ccResetCurrentSettings, kNo, kOut, InBytes::None,
     OutValue::None, SuccessLine::OutText, true, false},
    {KIRNHAL_CC_RESET_HARDWARE, L"KIRNHAL_CC_RESET_HARDWARE", ccResetHardware, kNo, kNo, InBytes::None,
     OutValue::None, SuccessLine::OutText, true, false},
    {KIRNHAL_CC_CANCEL_OPERATION, L"KIRNHAL_CC_CANCEL_OPERATION", ccCancelOperation, kNo, kNo, InBytes::None,
     OutValue::None, SuccessLine::OutText, true, false},
    {KIRNHAL_CC_GET_FIRMWARE_VERSION, L"KIRNHAL_CC_GET_FIRMWARE_VERSION", ccGetFirmwareVersion, kNo, kOut,
     InBytes::None, OutValue::None, SuccessLine::OutText, true, false},
    {KIRNHAL_CC_WRITE_FIRMWARE, L"KIRNHAL_CC_WRITE_FIRMWARE", ccWriteFirmware, kIn, kOut, InBytes::None,
     OutValue::None, SuccessLine::OutText, true, false},
    {KIRNHAL_CC_CONTROL, L"KIRNHAL_CC_CONTROL", ccExecControl, kIn, kOut, InBytes::UI4, OutValue::None,
     SuccessLine::OutText, false, false},
    {KIRNHAL_CC_RESET_SCANNER_COUNTER, L"KIRNHAL_CC_RESET_SCANNER_COUNTER", ccResetScannerCounter, kIn, kOut,
     InBytes::UI4, OutValue::None, SuccessLine::OutText, true, false},
    {KIRNHAL_CC_COMMAND_22, L"KIRNHAL_CC_COMMAND_22", ccCommand1E, kNo, kNo, InBytes::None, OutValue::None,
     SuccessLine::ResultXml, true, false},
    {KIRNHAL_CC_START_CALIBRATION, L"KIRNHAL_CC_START_CALIBRATION", ccStartCalibration, kNo, kOut, InBytes::None,
     OutValue::None, SuccessLine::OutText, true, false},
    {KIRNHAL_CC_GET_CALIBRATION_STATUS, L"KIRNHAL_CC_GET_CALIBRATION_STATUS", ccGetCalibrationStatus, kNo, kOut,
     InBytes::UI4, OutValue::Value32, SuccessLine::OutText, true, false},
    {KIRNHAL_CC_START_CLEANING, L"KIRNHAL_CC_START_CLEANING", ccStartCleaning, kNo, kOut, InBytes::None,
     OutValue::None, SuccessLine::OutText, true, false},
    {KIRNHAL_CC_GET_CLEANING_STATUS, L"KIRNHAL_CC_GET_CLEANING_STATUS", ccGetCleaningStatus, kNo, kOut,
     InBytes::UI4, OutValue::Value32, SuccessLine::OutText, true, false},
    {KIRNHAL_CC_LCD_SPLASH, L"KIRNHAL_CC_LCD_SPLASH", ccLcdSplash, kNo, kNo, InBytes::None, OutValue::None,
     SuccessLine::ResultXml, true, false},
    {KIRNHAL_CC_SET_LCD_COLORS, L"KIRNHAL_CC_SET_LCD_COLORS", ccSetLcdColors, kNo, kNo, InBytes::I8, OutValue::None,
     SuccessLine::ResultXml, true, false},
    {KIRNHAL_CC_WRITE_TO_LCD, L"KIRNHAL_CC_WRITE_TO_LCD", ccWriteToLcd, kNo, kNo, InBytes::ByteArray,
     OutValue::None, SuccessLine::ResultXml, true, false},
    {KIRNHAL_CC_POLL_BUTTON, L"KIRNHAL_CC_POLL_BUTTON", ccPollButton, kIn, kNo, InBytes::None,
     OutValue::CheckedValue32, SuccessLine::Value32, true, false},
    {KIRNHAL_CC_POLL_BUTTONS, L"KIRNHAL_CC_POLL_BUTTONS", ccPollButtons, kNo, kOut, InBytes::None, OutValue::None,
     SuccessLine::OutText, true, false},
};
}  // namespace

// Searches the table from the top. KIRNHAL_CC_STATUS, for example, passes the first row and
// returns the second, which carries ccGetStatus. If a code were listed twice, the earlier row
// would win. The pointer refers to the constant table itself, so it stays valid while the program
// runs and must not be freed.
const AdapterCode* FindAdapterCode(LONG code) {
    for (const AdapterCode& entry : kAdapterCodes)
        if (entry.code == code) return &entry;
    // Null means that the code has no row here, so a caller must test the result before using it.
    return nullptr;
}

}  // namespace halscanner
