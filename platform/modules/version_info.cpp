// GetFileVersionInfoW and VerQueryValueW over the version record of a file.
#include <platform/utf.h>

#include <cstring>
#include <cwchar>

#include "modules_loader.h"
#include "modules_paths.h"
#include "process_search.h"
#include "version_record.h"

namespace platform {
namespace {

// Turns a file's version record into one self-contained block and answers queries from that block.
// GetFileVersionInfoSizeW and GetFileVersionInfoW each find the file, read its section and build
// the block anew through load_block; nothing is kept between the two calls. VerQueryValueW needs
// only the caller's buffer: it follows offsets from the block's start and returns pointers into
// it, which last as long as that buffer does.
uint32_t read32(const uint8_t* p) {
    uint32_t v;
    memcpy(&v, p, 4);
    return v;
}

// Sets the last error at whichever step fails, so callers only return their failure value. A
// malformed record gives the same error as a file without the section.
bool load_block(LPCWSTR file, std::vector<uint8_t>* block) {
    if (!file || !*file) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return false;
    }
    std::string path;
    if (!resolve_version_file(file, &path)) {
        SetLastError(ERROR_FILE_NOT_FOUND);
        return false;
    }
    std::vector<uint8_t> record;
    DWORD error = 0;
    if (!read_elf_section(path, kVersionSection, &record, &error)) {
        SetLastError(error);
        return false;
    }
    if (!build_version_block(record, block)) {
        SetLastError(ERROR_RESOURCE_TYPE_NOT_FOUND);
        return false;
    }
    return true;
}

// Null and a wrong magic both give null, which VerQueryValueW reports as an invalid parameter.
const VersionBlock* checked_block(LPCVOID p) {
    auto* b = static_cast<const VersionBlock*>(p);
    return b && b->magic == kVersionBlockMagic ? b : nullptr;
}

// Empty parts are dropped, so leading, doubled and trailing backslashes do not matter:
// "\VarFileInfo\Translation" gives two parts and "\" gives none. The parts are views into the
// caller's string and must not outlive it.
std::vector<std::wstring_view> split_sub_block(std::wstring_view s) {
    std::vector<std::wstring_view> parts;
    size_t pos = 0;
    while (pos <= s.size()) {
        size_t end = s.find(L'\\', pos);
        if (end == std::wstring_view::npos) end = s.size();
        if (end > pos) parts.push_back(s.substr(pos, end - pos));
        pos = end + 1;
    }
    return parts;
}

}  // namespace

// A name with a folder is tried exactly as given first; only then does its .exe ending choose
// between the program search and a lookup under the library file name. A bare name goes straight
// to one of the two searches.
bool resolve_version_file(std::wstring_view name, std::string* path) {
    if (has_folder(name)) {
        if (find_path(name, path)) return true;
        std::wstring exe(name);
        if (ends_with_nocase(exe, L".exe")) return resolve_program(exe, false, path);
        return find_path(library_file_name(name), path);
    }
    if (ends_with_nocase(name, L".exe")) return resolve_program(name, true, path);
    return resolve_library(name, 0, path);
}

bool build_version_block(const std::vector<uint8_t>& record, std::vector<uint8_t>* block) {
    // The strings start at 8 + 14 * 4 = 64, so a shorter record is refused before any field is
    // read. The translation is the last of the 14 numbers, at byte 60.
    const size_t fixed_at = sizeof kVersionMagic, strings_at = fixed_at + 14 * 4;
    if (record.size() < strings_at || memcmp(record.data(), kVersionMagic, sizeof kVersionMagic) != 0) return false;
    VersionBlock head{};
    head.magic = kVersionBlockMagic;
    memcpy(&head.fixed, record.data() + fixed_at, sizeof head.fixed);
    head.translation = read32(record.data() + fixed_at + 13 * 4);

    std::vector<std::pair<std::wstring, std::wstring>> pairs;
    size_t pos = strings_at;
    // Reads up to the next zero byte and moves pos past it. Without a zero byte in the rest of the
    // record it fails and leaves pos alone.
    auto next = [&](std::string* s) {
        const void* end = memchr(record.data() + pos, 0, record.size() - pos);
        if (!end) return false;
        size_t n = static_cast<const uint8_t*>(end) - (record.data() + pos);
        s->assign(reinterpret_cast<const char*>(record.data() + pos), n);
        pos += n + 1;
        return true;
    };
    std::string key, value;
    // An empty key or the end of the record closes the list, but a key without a terminated value
    // rejects the whole record.
    while (pos < record.size() && next(&key) && !key.empty()) {
        if (!next(&value)) return false;
        pairs.emplace_back(from_utf8(key), from_utf8(value));
    }

    head.string_count = static_cast<uint32_t>(pairs.size());
    head.strings_offset = sizeof(VersionBlock);
    // The block is laid out as header, entry table, then text. The 2 in the sum counts both
    // terminators: the pair "A" and "BC" takes 1 + 2 + 2 = 5 wide characters.
    size_t text_at = head.strings_offset + pairs.size() * sizeof(VersionString);
    size_t total = text_at;
    for (const auto& [k, v] : pairs) total += (k.size() + v.size() + 2) * sizeof(wchar_t);
    head.size = static_cast<uint32_t>(total);
    // The full size is allocated at once, so the pointer taken next stays valid while the strings
    // are filled in.
    block->assign(total, 0);
    uint8_t* out = block->data();
    memcpy(out, &head, sizeof head);
    size_t text = text_at;
    // Copies a string with its terminator to the next free place and returns its offset from the
    // block's start, not from the text area.
    auto put = [&](const std::wstring& s) {
        size_t at = text;
        memcpy(out + at, s.c_str(), (s.size() + 1) * sizeof(wchar_t));
        text += (s.size() + 1) * sizeof(wchar_t);
        return static_cast<uint32_t>(at);
    };
    for (size_t i = 0; i < pairs.size(); ++i) {
        VersionString e{};
        e.key_offset = put(pairs[i].first);
        e.value_offset = put(pairs[i].second);
        e.value_length = static_cast<uint32_t>(pairs[i].second.size());
        memcpy(out + head.strings_offset + i * sizeof e, &e, sizeof e);
    }
    return true;
}

}  // namespace platform

using namespace platform;

extern "C" {

DWORD WINAPI GetFileVersionInfoSizeW(LPCWSTR lptstrFilename, LPDWORD lpdwHandle) {
    // Cleared before anything can fail, so the caller gets zero on failure too.
    if (lpdwHandle) *lpdwHandle = 0;
    std::vector<uint8_t> block;
    if (!load_block(lptstrFilename, &block)) return 0;
    return static_cast<DWORD>(block.size());
}

BOOL WINAPI GetFileVersionInfoW(LPCWSTR lptstrFilename, DWORD, DWORD dwLen, LPVOID lpData) {
    if (!lpData) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    std::vector<uint8_t> block;
    if (!load_block(lptstrFilename, &block)) return FALSE;
    // A larger buffer is accepted, and the bytes past the block are left untouched.
    if (dwLen < block.size()) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return FALSE;
    }
    memcpy(lpData, block.data(), block.size());
    return TRUE;
}

BOOL WINAPI VerQueryValueW(LPCVOID pBlock, LPCWSTR lpSubBlock, LPVOID* lplpBuffer, PUINT puLen) {
    const VersionBlock* block = checked_block(pBlock);
    if (!block || !lpSubBlock || !lplpBuffer) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    auto base = reinterpret_cast<const uint8_t*>(block);
    auto answer = [&](const void* p, UINT len) {
        *lplpBuffer = const_cast<void*>(p);
        if (puLen) *puLen = len;
        return TRUE;
    };
    std::vector<std::wstring_view> parts = split_sub_block(lpSubBlock);
    // A query of only backslashes asks for the fixed part.
    if (parts.empty()) return answer(&block->fixed, sizeof(VS_FIXEDFILEINFO));
    if (parts.size() == 2 && names_equal_nocase(parts[0], L"VarFileInfo") &&
        names_equal_nocase(parts[1], L"Translation"))
        return answer(&block->translation, sizeof(DWORD));
    if (parts.size() == 3 && names_equal_nocase(parts[0], L"StringFileInfo") && parts[1].size() == 8) {
        std::wstring lang(parts[1]);
        wchar_t* end = nullptr;
        unsigned long wanted = wcstoul(lang.c_str(), &end, 16);
        // The table is named language then code page, the reverse of the DWORD.
        unsigned long ours = (static_cast<unsigned long>(LOWORD(block->translation)) << 16) |
                             HIWORD(block->translation);
        // The end check refuses trailing characters that are not part of the number. A translation
        // of 0x04B00409 has low word 0409 and high word 04B0, so it is matched by the table name
        // "040904B0".
        if (end && *end == 0 && wanted == ours) {
            auto* strings = reinterpret_cast<const VersionString*>(base + block->strings_offset);
            for (uint32_t i = 0; i < block->string_count; ++i) {
                auto* key = reinterpret_cast<const wchar_t*>(base + strings[i].key_offset);
                // The first matching key wins. This length is in characters and includes the
                // terminator, while the two fixed answers above give bytes.
                if (names_equal_nocase(key, parts[2]))
                    return answer(base + strings[i].value_offset, strings[i].value_length + 1);
            }
        }
    }
    *lplpBuffer = nullptr;
    // A query that finds nothing clears both outputs; the invalid parameter return above leaves
    // them as they were.
    if (puLen) *puLen = 0;
    SetLastError(ERROR_RESOURCE_TYPE_NOT_FOUND);
    return FALSE;
}

}  // extern "C"
