// The adapter's result codes and the result document every export call
// answers with.
#pragma once
#include <platform/windows.h>

#include <string>

enum LLDError : DWORD {
    LLD_ERR_NONE = 0,
    LLD_ERR_UNKNOWN = 1,
    LLD_ERR_PAPER_JAM = 2,
    LLD_ERR_COVER_OPEN = 4,
    LLD_ERR_NO_PAPER = 7,
    LLD_ERR_MULTIFEED = 10,
    LLD_ERR_WRONG_PARAMETER = 15,
    LLD_ERR_NO_MEMORY = 26,
    LLD_ERR_CANCELED = 31,
    LLD_ERR_NVM_WRITE = 35,
    LLD_ERR_DRAM = 36,
    LLD_ERR_LAMP = 40,
    LLD_ERR_LOCKED = 50,
    LLD_ERR_LONG_DOCUMENT = 61,
    LLD_ERR_SKEW = 67,
    LLD_ERR_END_OF_IMAGE = 68,
    LLD_ERR_END_OF_SESSION = 69,
    LLD_ERR_CONNECT_FAILED = 0x8000,
    LLD_ERR_TIMEOUT = 0x8001,
    LLD_ERR_UNRESPONSIVE = 0x8002,
    LLD_ERR_INVALID_HANDLE = 0x8003,
    LLD_ERR_INVALID_XML = 0x8004,
    LLD_ERR_INVALID_PARAMETER = 0x8005,
    LLD_ERR_INVALID_XML_VALUE = 0x8006,
    LLD_ERR_WRONG_SEQUENCE = 0x8007,
    LLD_ERR_IN_USE = 0x8008,
    LLD_ERR_OUT_OF_MEMORY = 0x8009,
    LLD_ERR_UNIMPLEMENTED = 0x800A,
    LLD_ERR_LAMP_WARMING_UP = 0x800B,
    LLD_ERR_VALUE_ADJUSTED = 0x800C,
};

class CKirnBaseLLD;

// The texts the adapter knows itself (2 and 0x8000 to 0x800C); null for
// every other code, whose text belongs to the engine binding.
const wchar_t* AdapterErrorText(LONG code);

// "<Result><ErrorCode>%d</ErrorCode><Description>...</Description></Result>".
// Codes the adapter does not know itself are described by the device, or
// as "Unknown Error Code" when there is none.
std::wstring BuildResultXml(CKirnBaseLLD* device, DWORD code);
