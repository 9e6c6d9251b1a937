// Reading one section of an ELF file from its section headers, so that a
// file's version is read without loading (or trusting) the file.
#include <elf.h>
#include <fcntl.h>
#include <unistd.h>
#include <cerrno>
#include <cstring>

#include "version_record.h"

namespace platform {
namespace {

// Copies one named section out of an ELF file with plain reads. read_elf_section checks the
// identification bytes and picks the 32-bit or 64-bit header layout, then find_section walks the
// section headers and compares names. The error code is set ahead of each stage, so a bare return
// reports that stage's failure. The limit here, 1,048,576 bytes, caps both the name table and the
// wanted section, so sizes in a damaged header cannot cause huge allocations.
constexpr uint64_t kMaxSection = 1u << 20;

bool read_at(int fd, uint64_t offset, void* out, size_t n) {
    // A short read, as at the end of the file, fails just like an error return of -1.
    return pread(fd, out, n, static_cast<off_t>(offset)) == static_cast<ssize_t>(n);
}

template <class Ehdr, class Shdr>
bool find_section(int fd, const char* name, std::vector<uint8_t>* out, DWORD* error) {
    *error = ERROR_BAD_FORMAT;
    Ehdr eh;
    if (!read_at(fd, 0, &eh, sizeof eh) || eh.e_shentsize != sizeof(Shdr) || eh.e_shnum == 0 ||
        eh.e_shstrndx >= eh.e_shnum)
        return false;
    std::vector<Shdr> sections(eh.e_shnum);
    if (!read_at(fd, eh.e_shoff, sections.data(), sizeof(Shdr) * sections.size())) return false;
    const Shdr& names = sections[eh.e_shstrndx];
    if (names.sh_size > kMaxSection) return false;
    // The extra zero byte ends strcmp even when the last name in the table has no terminator.
    std::vector<char> strtab(names.sh_size + 1, '\0');
    if (!read_at(fd, names.sh_offset, strtab.data(), names.sh_size)) return false;
    *error = ERROR_RESOURCE_TYPE_NOT_FOUND;
    for (const Shdr& s : sections) {
        if (s.sh_name >= names.sh_size || strcmp(&strtab[s.sh_name], name) != 0) continue;
        // A SHT_NOBITS section has no bytes in the file to read. The first section with the right
        // name decides the result.
        if (s.sh_type == SHT_NOBITS || s.sh_size == 0 || s.sh_size > kMaxSection) return false;
        out->resize(s.sh_size);
        if (!read_at(fd, s.sh_offset, out->data(), s.sh_size)) {
            *error = ERROR_BAD_FORMAT;
            return false;
        }
        return true;
    }
    return false;
}

}  // namespace

bool read_elf_section(const std::string& path, const char* name, std::vector<uint8_t>* out, DWORD* error) {
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        *error = errno == EACCES ? ERROR_ACCESS_DENIED : ERROR_FILE_NOT_FOUND;
        return false;
    }
    unsigned char ident[EI_NIDENT] = {};
    bool ok = false;
    *error = ERROR_BAD_FORMAT;
    // Header fields are used without byte swapping, so big-endian files are refused.
    if (read_at(fd, 0, ident, sizeof ident) && memcmp(ident, ELFMAG, SELFMAG) == 0 &&
        ident[EI_DATA] == ELFDATA2LSB) {
        if (ident[EI_CLASS] == ELFCLASS64)
            ok = find_section<Elf64_Ehdr, Elf64_Shdr>(fd, name, out, error);
        else if (ident[EI_CLASS] == ELFCLASS32)
            ok = find_section<Elf32_Ehdr, Elf32_Shdr>(fd, name, out, error);
    }
    close(fd);
    return ok;
}

}  // namespace platform
