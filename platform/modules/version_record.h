// The version record a build puts into each deliverable (the ELF section
// ".platform_version", written by platform_target_version) and the block
// GetFileVersionInfoW hands out, which VerQueryValueW reads.
#pragma once
#include <platform/modules.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

// On disk, little-endian:
//   char magic[8] = "PLATVER1"; uint32 fixed[13] (VS_FIXEDFILEINFO);
//   uint32 translation (language | code page << 16);
//   then "Key\0Value\0" pairs in UTF-8, ended by an empty key.
constexpr char kVersionSection[] = ".platform_version";
constexpr char kVersionMagic[8] = {'P', 'L', 'A', 'T', 'V', 'E', 'R', '1'};

// In the caller's buffer: offsets are from the block start, so the block
// can be copied and still be read.
struct VersionBlock {
    uint32_t magic;
    uint32_t size;
    VS_FIXEDFILEINFO fixed;
    DWORD translation;
    uint32_t string_count;
    uint32_t strings_offset;  // -> VersionString[string_count]
};
struct VersionString {
    uint32_t key_offset;    // wide, terminated
    uint32_t value_offset;  // wide, terminated
    uint32_t value_length;  // characters, without the terminator
};
constexpr uint32_t kVersionBlockMagic = 0x31425650;  // "PVB1"

// Reads the bytes of an ELF section without loading the file. Errors:
// ERROR_FILE_NOT_FOUND, ERROR_BAD_FORMAT (not ELF), ERROR_RESOURCE_TYPE_NOT_FOUND.
bool read_elf_section(const std::string& path, const char* name, std::vector<uint8_t>* out, DWORD* error);
// Finds the file a version query names (a path, or a library or program
// name searched as LoadLibrary does).
bool resolve_version_file(std::wstring_view name, std::string* path);
// Turns the on-disk record into the block; false when it is malformed.
bool build_version_block(const std::vector<uint8_t>& record, std::vector<uint8_t>* block);

}  // namespace platform
