// Reads the capability document compiled into this module.
#include <adapter_settings/scanner_settings.h>

#include <platform/utf.h>

bool LoadSupportedSettingsResource(std::wstring& text) {
    HMODULE module = nullptr;
    if (!GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                            reinterpret_cast<LPCWSTR>(&LoadSupportedSettingsResource), &module)) {
        return false;
    }
    HRSRC found = FindResourceW(module, MAKEINTRESOURCEW(IDR_XML_SUPPORTED_SETTINGS), L"XML");
    if (!found) return false;
    HGLOBAL loaded = LoadResource(module, found);
    DWORD size = SizeofResource(module, found);
    const BYTE* bytes = loaded ? static_cast<const BYTE*>(LockResource(loaded)) : nullptr;
    // The document is UTF-16LE and must open with its byte-order mark.
    if (!bytes || size < 2 || bytes[0] != 0xFF || bytes[1] != 0xFE) return false;
    text = platform::from_utf16le_bytes(bytes + 2, size - 2);
    return true;
}
