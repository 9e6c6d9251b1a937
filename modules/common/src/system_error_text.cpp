// Error numbers in the system's words.
#include <module_utils/system_error_text.h>

#include <platform/memory.h>
#include <platform/strings.h>

// Has FormatMessageW allocate the text, copies it into the returned string and gives the system's
// buffer back.
std::wstring GetSystemErrorText(DWORD messageId, DWORD languageId) {
    LPWSTR buffer = nullptr;
    DWORD length = FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
                                      FORMAT_MESSAGE_IGNORE_INSERTS,
                                  nullptr, messageId, languageId, reinterpret_cast<LPWSTR>(&buffer), 0, nullptr);
    std::wstring text = length && buffer ? std::wstring(buffer, length) : std::wstring(L"No Error");
    // Freed only after the copy above, since text is built from this memory.
    if (buffer) LocalFree(buffer);
    return text;
}
