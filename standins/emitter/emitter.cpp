// Stand-in emitter library: every line handed to Emit is appended, as UTF-8,
// to C:\Log\Diagnostics.log of the machine.
#include <shared/zafdiag.h>

#include <platform/utf.h>
#include <platform/windows.h>

#include <mutex>
#include <string>

namespace {

std::mutex& file_lock() {
    static std::mutex lock;
    return lock;
}

const wchar_t* level_name(DWORD level) {
    switch (level) {
    case 1: return L"ERROR";
    case 2: return L"WARN ";
    case 4: return L"INFO ";
    default: return nullptr;
    }
}

}  // namespace

// One line: "<timestamp> <LEVEL> <pid>:<tid> <company> <module.feature> <message>".
// A message's own trailing line breaks are dropped; the line ends in "\n".
extern "C" DECLSPEC_EXPORT void WINAPI Emit(const wchar_t* company, DWORD level, DWORD processId, DWORD threadId,
                                            const wchar_t* timestamp, const wchar_t* moduleFeature,
                                            const wchar_t* message) {
    std::wstring text(message ? message : L"");
    while (!text.empty() && (text.back() == L'\n' || text.back() == L'\r')) text.pop_back();
    wchar_t ids[64];
    swprintf_s(ids, 64, L"%u:%u", static_cast<unsigned>(processId), static_cast<unsigned>(threadId));
    wchar_t levelText[16];
    const wchar_t* name = level_name(level);
    if (!name) {
        swprintf_s(levelText, 16, L"L%-4u", static_cast<unsigned>(level));
        name = levelText;
    }
    std::wstring line = std::wstring(timestamp ? timestamp : L"") + L" " + name + L" " + ids + L" " +
                        (company ? company : L"") + L" " + (moduleFeature ? moduleFeature : L"") + L" " + text +
                        L"\n";
    std::string bytes = platform::to_utf8(line);
    std::lock_guard<std::mutex> guard(file_lock());
    CreateDirectoryW(L"C:\\Log", nullptr);
    if (FILE* file = _wfopen(L"C:\\Log\\Diagnostics.log", L"ab")) {
        fwrite(bytes.data(), 1, bytes.size(), file);
        fclose(file);
    }
}
