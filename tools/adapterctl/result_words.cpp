/*
 * Turns the adapter's result document into a code and a description, and an answer into one
 * printable line. ReadResultDocument takes both values out of the XML, with -1 standing for no
 * usable code. ResultInWords tests for the same -1 and otherwise joins number, hex, name and
 * description, leaving out the name when ResultCodeName gives "".
 */
#include "result_words.h"

#include "adapter_link.h"
#include "lld_error.h"
#include "xml_values.h"

#include <platform/utf.h>

#include <cstdio>

namespace adapterctl {

bool ReadResultDocument(const std::wstring& document, long* code, std::wstring* description) {
    XmlValues values;
    *code = -1;
    description->clear();
    if (!values.load(document) || !values.has(L"/Result/ErrorCode")) return false;
    *code = values.number(L"/Result/ErrorCode", -1);
    *description = values.text(L"/Result/Description");
    // An ErrorCode that is there but is no whole number also ends as -1 and is refused, though the
    // description has been stored by then.
    return *code != -1;
}

const char* ResultCodeName(long code) {
// #c takes the constant's spelling unexpanded, so the text is the name and cannot drift from its
// case.
#define NAME(c) \
    case c: return #c
    switch (code) {
        NAME(LLD_ERR_NONE);
        NAME(LLD_ERR_UNKNOWN);
        NAME(LLD_ERR_PAPER_JAM);
        NAME(LLD_ERR_COVER_OPEN);
        NAME(LLD_ERR_NO_PAPER);
        NAME(LLD_ERR_MULTIFEED);
        NAME(LLD_ERR_WRONG_PARAMETER);
        NAME(LLD_ERR_NO_MEMORY);
        NAME(LLD_ERR_CANCELED);
        NAME(LLD_ERR_NVM_WRITE);
        NAME(LLD_ERR_DRAM);
        NAME(LLD_ERR_LAMP);
        NAME(LLD_ERR_LOCKED);
        NAME(LLD_ERR_LONG_DOCUMENT);
        NAME(LLD_ERR_SKEW);
        NAME(LLD_ERR_END_OF_IMAGE);
        NAME(LLD_ERR_END_OF_SESSION);
        NAME(LLD_ERR_CONNECT_FAILED);
        NAME(LLD_ERR_TIMEOUT);
        NAME(LLD_ERR_UNRESPONSIVE);
        NAME(LLD_ERR_INVALID_HANDLE);
        NAME(LLD_ERR_INVALID_XML);
        NAME(LLD_ERR_INVALID_PARAMETER);
        NAME(LLD_ERR_INVALID_XML_VALUE);
        NAME(LLD_ERR_WRONG_SEQUENCE);
        NAME(LLD_ERR_IN_USE);
        NAME(LLD_ERR_OUT_OF_MEMORY);
        NAME(LLD_ERR_UNIMPLEMENTED);
        NAME(LLD_ERR_LAMP_WARMING_UP);
        NAME(LLD_ERR_VALUE_ADJUSTED);
        default: return "";
    }
#undef NAME
}

std::string ResultInWords(const Answer& answer) {
    if (answer.code == -1) {
        return answer.result.empty() ? "the adapter gave no result document"
                                     : "the adapter's result is no result document: " + platform::to_utf8(answer.result);
    }
    char number[48];
    // The mask keeps the hex to eight digits where long has 64 bits: -2 shows as 0xFFFFFFFE. The
    // bracket stays open for the name and is closed in the return.
    std::snprintf(number, sizeof number, "%ld (0x%lX", answer.code, static_cast<unsigned long>(answer.code) & 0xFFFFFFFFul);
    std::string words = number;
    const char* name = ResultCodeName(answer.code);
    if (*name) words += std::string(", ") + name;
    return words + "): " + platform::to_utf8(answer.description);
}

}  // namespace adapterctl
