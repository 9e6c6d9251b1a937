// Running a registrar script that a server carries as a REGISTRY resource.
#include <platform/modules.h>
#include <platform/registrar.h>
#include <platform/utf.h>

#include <string>

namespace platform {

HRESULT RegistrarRunResource(HMODULE module, WORD id, bool do_register, const RegistrarReplacements& replacements) {
    HRSRC found = FindResourceW(module, MAKEINTRESOURCEW(id), L"REGISTRY");
    HGLOBAL loaded = found ? LoadResource(module, found) : nullptr;
    // A failure at any of the three steps passes null on, so one test below covers them all.
    const char* bytes = loaded ? static_cast<const char*>(LockResource(loaded)) : nullptr;
    if (!bytes) return HRESULT_FROM_WIN32(ERROR_RESOURCE_DATA_NOT_FOUND);
    // Resource data need not end in a NUL, so the length comes from SizeofResource. Padding NULs
    // are then removed, as the tokenizer would read them as a word.
    std::wstring script = from_utf8(std::string(bytes, SizeofResource(module, found)));
    while (!script.empty() && script.back() == L'\0') script.pop_back();
    return RegistrarRun(script, do_register, replacements);
}

}  // namespace platform
