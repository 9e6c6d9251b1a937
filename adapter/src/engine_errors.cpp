/*
 * Translates engine failures in two steps: a long code from the engine becomes one of the
 * adapter's own error codes, and that code becomes an English sentence. For example, 2013 becomes
 * LLD_ERR_PAPER_JAM, whose text says an item is jammed. Both steps are plain switches without
 * state, and both have a default, so an unexpected value still gets an answer.
 */
#include "engine_errors.h"

#include "lld_error.h"

// Many to one: 2014, 2026, 2028 and 2030 all end as LLD_ERR_COVER_OPEN, so a caller that needs the
// exact engine code must keep it before translating.
DWORD LongCodeToLLDError(DWORD longCode) {
    switch (longCode) {
        case 0: return LLD_ERR_NONE;
        case 2000: case 2001: case 2002: case 2003: case 2004: case 2019: case 2023: return LLD_ERR_CONNECT_FAILED;
        case 2005: return LLD_ERR_WRONG_PARAMETER;
        case 2006: return LLD_ERR_NO_MEMORY;
        case 2007: return LLD_ERR_LAMP;
        case 2008: return LLD_ERR_LOCKED;
        case 2009: return LLD_ERR_LAMP_WARMING_UP;
        case 2010: return LLD_ERR_CANCELED;
        case 2011: case 2012: return LLD_ERR_DRAM;
        case 2013: case 2029: return LLD_ERR_PAPER_JAM;
        case 2014: case 2026: case 2028: case 2030: return LLD_ERR_COVER_OPEN;
        case 2015: return LLD_ERR_NO_PAPER;
        case 2022: return LLD_ERR_LONG_DOCUMENT;
        case 2024: return LLD_ERR_NVM_WRITE;
        case 2027: case 3101: return LLD_ERR_MULTIFEED;
        case 2033: return LLD_ERR_SKEW;
        // Codes with no case, such as 2016, land here rather than passing through as if they were
        // adapter codes.
        default: return LLD_ERR_UNKNOWN;
    }
}

// Takes the adapter's code, not the engine's long code. A new result in the table above needs a
// case here too, or its text falls to the default.
std::wstring EngineErrorText(DWORD lldError) {
    switch (lldError) {
        case LLD_ERR_NONE: return L"No Error";
        case LLD_ERR_PAPER_JAM: return L"An item is jammed in the scanner.";
        case LLD_ERR_COVER_OPEN: return L"The ADF cover is open.";
        case LLD_ERR_NO_PAPER:
            return L"No documents are loaded in the scanner. Place a document in the scanner. Click on Retry to "
                   L"continue scanning.";
        case LLD_ERR_MULTIFEED: return L"Multiple pages were fed through the ADF at one time.";
        case LLD_ERR_WRONG_PARAMETER: return L"The wrong parameter has been passed to the called function.";
        case LLD_ERR_NO_MEMORY: return L"The LLD cannot allocate enough memory to complete the operation.";
        case LLD_ERR_CANCELED: return L"The scan has been canceled by the user or by an application command.";
        case LLD_ERR_NVM_WRITE: return L"Write NVM operation failed.";
        case LLD_ERR_DRAM: return L"A Read/Write operation to DRAM failed.";
        case LLD_ERR_LAMP: return L"The scanner lamp cannot be turned on.";
        case LLD_ERR_LOCKED: return L"The scanner is locked.";
        case LLD_ERR_LONG_DOCUMENT: return L"An error occured while scanning a long document.";
        case LLD_ERR_SKEW: return L"The item has been fed through at too great of an angle.";
        case LLD_ERR_CONNECT_FAILED: return L"Cannot connect to the scanner.";
        case LLD_ERR_LAMP_WARMING_UP: return L"The scanner lamp is warming up.";
        default: return L"Unknown Error";
    }
}
