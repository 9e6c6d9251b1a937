// What the engine's error pairs mean, in words a user can act on.
#pragma once
#include <cstdint>
#include <string>

namespace scancli {

struct ErrorWords {
    uint8_t short_code;
    uint32_t long_code;
    const char* words;
};

// The whole table, in the engine's order; tests walk it.
const ErrorWords* error_table(size_t* count);

// The words for a pair; a pair the table does not hold has words too.
const char* error_meaning(uint8_t short_code, uint32_t long_code);

// "error (103, 2013): paper jam — ..."
std::string describe_error(uint8_t short_code, uint32_t long_code);

}  // namespace scancli
