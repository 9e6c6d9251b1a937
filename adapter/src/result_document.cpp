/*
 * Turns an error code into a small XML result holding the code and a description. The fixed texts
 * here take precedence, then the device is asked, and without a device a general text is used.
 */
#include "kirn_base_lld.h"
#include "lld_error.h"

#include "api_log.h"

#include <shared/win32utils.h>

// Null means that the code has no text here, which sends BuildResultXml on to the device. The
// texts are literals, so callers must not free them.
const wchar_t* AdapterErrorText(LONG code) {
    switch (code) {
        case LLD_ERR_PAPER_JAM: return L"An item is jammed in the scanner.";
        case LLD_ERR_CONNECT_FAILED: return L"Cannot connect to the scanner.";
        case LLD_ERR_TIMEOUT: return L"The scanner did not respond within a specified time period.";
        case LLD_ERR_UNRESPONSIVE: return L"The LLD has stopped responding or an unexpected error has occurred.";
        case LLD_ERR_INVALID_HANDLE: return L"An invalid device handle has been passed to the LLD.";
        case LLD_ERR_INVALID_XML: return L"An invalid XML string has been passed to the LLD.";
        case LLD_ERR_INVALID_PARAMETER: return L"An LLD function has received an invalid parameter.";
        case LLD_ERR_INVALID_XML_VALUE: return L"An XML string has an invalid value.";
        case LLD_ERR_WRONG_SEQUENCE: return L"Wrong command sequence";
        case LLD_ERR_IN_USE: return L"The scanner is in use by another application.";
        case LLD_ERR_OUT_OF_MEMORY: return L"The LLD cannot allocate enough memory to complete the operation.";
        case LLD_ERR_UNIMPLEMENTED: return L"The requested function is not implemented in the LLD.";
        case LLD_ERR_LAMP_WARMING_UP: return L"The scanner lamp is warming up.";
        case LLD_ERR_VALUE_ADJUSTED:
            return L"The LLD accepted the settings but at least one value was adjusted to an allowed value.";
        default: return nullptr;
    }
}

std::wstring BuildResultXml(CKirnBaseLLD* device, DWORD code) {
    const LONG signedCode = LONG(code);
    // Declared before trace because the trace is handed its address: locals are destroyed in
    // reverse order, so the string outlives the trace.
    std::wstring description;
    CFuncTraceHolder trace;
    trace.Reset(NewApiTrace(L"GetLastError"));
    if (trace)
        trace->SetReturnString(&description, L"pLLD = 0x%X, error = %d", unsigned(uintptr_t(device)), int(signedCode));
    if (const wchar_t* own = AdapterErrorText(signedCode))
        description = own;
    else if (device)
        description = device->GetLastErrorString(code);
    else
        description = L"Unknown Error Code";
    // The code is written as a signed number, so 0xFFFFFFFF appears as -1.
    std::wstring xml;
    FormatWString(xml, L"<Result><ErrorCode>%d</ErrorCode><Description>", int(signedCode));
    return xml + description + L"</Description></Result>";
}
