// Driver logging: levels and paths from the registry, the debugger and file
// outputs, raw dumps and the function tracer.
#include "debuglog.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>

namespace {
// Written only while the library loads; read without a lock afterwards.
DWORD g_dwDebugClassLevel = 0;
DWORD g_dwInFunctionLevel = 0;
// Used as a bare prefix: no separator is added, so the path has to end in a backslash.
char g_szSavePath[MAX_PATH] = "C:\\";
char g_szLogPath[MAX_PATH] = "";

// Error_MessageBox receives this as its format string, so it must not contain a percent sign.
const char kFormatFailure[] = "_vsnprintf( OutputString,STRING_MAX_LENGTH, lpszFormat, args)<0";

bool traced_level(DWORD level) { return level == kDebugLevelDebugger || level == kDebugLevelFile; }

std::wstring widen(const char* s) {
    std::wstring w;
    // Going through unsigned char keeps bytes above 0x7F from being sign-extended: 0xE9 becomes
    // 0x00E9.
    for (; s && *s; ++s) w.push_back(wchar_t(static_cast<unsigned char>(*s)));
    return w;
}

// Writes bytes at the end of a file, opened for this one write so that lines
// of several threads and processes interleave whole.
void append_to_file(const char* path, const void* data, DWORD size, DWORD share) {
    // Append access without general write access makes the system place each write at the current
    // end of the file, so no seek is needed. If the open fails, the line is dropped silently.
    HANDLE h = CreateFileA(path, FILE_APPEND_DATA, share, nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) return;
    DWORD written = 0;
    WriteFile(h, data, size, &written, nullptr);
    CloseHandle(h);
}
}  // namespace

// The level is 0 unless the value exists as a full DWORD. A value of another type that fits is
// read with ERROR_SUCCESS and still leaves 0, so the status alone does not prove that a level was
// set.
LSTATUS ReadDebugLevel(DWORD* pdwLevel) {
    if (!pdwLevel) return ERROR_INVALID_PARAMETER;
    *pdwLevel = 0;
    HKEY key = nullptr;
    LSTATUS st = RegOpenKeyExA(HKEY_LOCAL_MACHINE, LLD_REGISTRY_KEY, 0, KEY_READ, &key);
    if (st != ERROR_SUCCESS) return st;
    DWORD type = 0, value = 0, size = sizeof(value);
    st = RegQueryValueExA(key, LLD_DEBUGLEVEL_VALUE, nullptr, &type, reinterpret_cast<LPBYTE>(&value), &size);
    if (st == ERROR_SUCCESS && type == REG_DWORD && size == sizeof(value)) *pdwLevel = value;
    RegCloseKey(key);
    return st;
}

// Sets both levels and puts the paths back to their defaults first. Only the file level reads the
// save path and builds a log path; at other levels the log path stays empty.
void InitDebugSettings(const char* pszFileName, DWORD dwLevel) {
    g_dwDebugClassLevel = dwLevel;
    g_dwInFunctionLevel = dwLevel;
    strcpy(g_szSavePath, "C:\\");
    g_szLogPath[0] = 0;
    if (dwLevel != kDebugLevelFile) return;
    HKEY key = nullptr;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, LLD_REGISTRY_KEY, 0, KEY_READ, &key) == ERROR_SUCCESS) {
        char path[MAX_PATH] = {};
        // One byte is held back because a registry string may be stored without its terminator;
        // the zeroed buffer then supplies it.
        DWORD type = 0, size = sizeof(path) - 1;
        if (RegQueryValueExA(key, LLD_SAVEPATH_VALUE, nullptr, &type, reinterpret_cast<LPBYTE>(path), &size) ==
                ERROR_SUCCESS &&
            (type == REG_SZ || type == REG_EXPAND_SZ)) {
            path[MAX_PATH - 1] = 0;
            strcpy(g_szSavePath, path);
        }
        RegCloseKey(key);
    }
    snprintf(g_szLogPath, sizeof(g_szLogPath), "%s%s", g_szSavePath, pszFileName ? pszFileName : "");
}

DWORD DebugClass::GetLevel() { return g_dwDebugClassLevel; }
const char* DebugClass::GetLogPath() { return g_szLogPath; }
const char* DebugClass::GetSavePath() { return g_szSavePath; }

// Does nothing except at the debugger level. Text too long for the buffer is cut; a message box
// appears only for a null format or a formatting error.
void DebugClass::LogToDV(const char* lpszFormat, ...) {
    if (g_dwDebugClassLevel != kDebugLevelDebugger) return;
    if (!lpszFormat) {
        Error_MessageBox("at DebugClass::LogToDV()", "lpszFormat == NULL");
        return;
    }
    char text[STRING_MAX_LENGTH];
    va_list args;
    va_start(args, lpszFormat);
    int n = vsnprintf(text, sizeof(text), lpszFormat, args);
    va_end(args);
    if (n < 0) {
        Error_MessageBox("at DebugClass::LogToDV()", kFormatFailure);
        return;
    }
    OutputDebugStringA(text);
}

// Does nothing except at the file level. No line end is added, so callers put their own into the
// format.
void DebugClass::LogToFile(const char* lpszFormat, ...) {
    if (g_dwDebugClassLevel != kDebugLevelFile) return;
    if (!lpszFormat) {
        Error_MessageBox("at DebugClass::LogToFile()", "lpszFormat == NULL");
        return;
    }
    char line[STRING_MAX_LENGTH];
    // Three hexadecimal fields of 10 characters each, 30 in all: tick count, process and thread.
    // They let interleaved lines be sorted out by origin.
    int prefix = snprintf(line, sizeof(line), "[%08x][%08x][%08x]", unsigned(GetTickCount()),
                          unsigned(GetCurrentProcessId()), unsigned(GetCurrentThreadId()));
    va_list args;
    va_start(args, lpszFormat);
    // At most 994 characters of message, so that the line fits 1024 bytes; a
    // longer message is cut rather than lost.
    int n = vsnprintf(line + prefix, sizeof(line) - size_t(prefix), lpszFormat, args);
    va_end(args);
    if (n < 0) {
        Error_MessageBox("at DebugClass::LogToFile()", kFormatFailure);
        return;
    }
    // For a cut message vsnprintf returns the length the whole text would have had, so the bytes
    // to write are counted from the buffer and not taken from n.
    size_t len = strlen(line);
    append_to_file(g_szLogPath, line, DWORD(len), FILE_SHARE_READ | FILE_SHARE_WRITE);
}

// Blocks the calling thread until the box is closed. Its own failures go straight to MessageBoxA,
// as calling itself could recurse.
void Error_MessageBox(const char* pszCaption, const char* lpszFormat, ...) {
    if (!lpszFormat) {
        MessageBoxA(nullptr, "at Error_MessageBox()", "lpszFormat == NULL", MB_OK | MB_ICONINFORMATION);
        return;
    }
    char text[STRING_MAX_LENGTH];
    va_list args;
    va_start(args, lpszFormat);
    int n = vsnprintf(text, sizeof(text), lpszFormat, args);
    va_end(args);
    if (n < 0) {
        MessageBoxA(nullptr, "at Error_MessageBox()", kFormatFailure, MB_OK | MB_ICONINFORMATION);
        return;
    }
    MessageBoxA(nullptr, text, pszCaption, MB_OK | MB_ICONINFORMATION);
}

// Works only at the file level. Dumps with the same name and index pile up in one file until
// DeleteRawData removes it. Name dark and index 3 give dark03.raw behind the save path.
void DumpRawData(const void* pBuffer, DWORD dwBytes, const char* pszName, int iIndex) {
    if (g_dwDebugClassLevel != kDebugLevelFile) return;
    char path[256];
    int n = snprintf(path, sizeof(path), "%s%s%02d.raw", g_szSavePath, pszName ? pszName : "", iIndex);
    // A path that does not fit is refused, since a cut one would name a different file.
    if (n < 0 || size_t(n) >= sizeof(path)) return;
    if (!pBuffer && dwBytes) return;
    // Share mode 0 keeps the file exclusive during the write; a second dump to it at that moment
    // fails to open and is dropped.
    HANDLE h = CreateFileA(path, GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL,
                           nullptr);
    if (h == INVALID_HANDLE_VALUE) return;
    // General write access starts at offset 0, so without this seek a new dump would overwrite the
    // earlier one.
    SetFilePointer(h, 0, nullptr, FILE_END);
    DWORD written = 0;
    WriteFile(h, pBuffer, dwBytes, &written, nullptr);
    CloseHandle(h);
}

// The name must be built exactly as in DumpRawData, or the old dump stays and the next one is
// added to it. A file that does not exist is no error.
void DeleteRawData(const char* pszName, int iIndex) {
    if (g_dwDebugClassLevel != kDebugLevelFile) return;
    char path[256];
    int n = snprintf(path, sizeof(path), "%s%s%02d.raw", g_szSavePath, pszName ? pszName : "", iIndex);
    if (n < 0 || size_t(n) >= sizeof(path)) return;
    DeleteFileW(widen(path).c_str());
}

// Each logger checks the level itself, so both can be called. Unlike InFunction, this writes no
// matching line on leaving.
void LogEnter(const char* pszText) {
    DebugClass::LogToFile("=>%s\n", pszText ? pszText : "");
    DebugClass::LogToDV("=>%s\n", pszText ? pszText : "");
}

// Formats the name once and keeps it for the destructor, so the arguments need not outlive this
// call.
InFunction::InFunction(const char* pszFunctionNameFormat, ...) {
    // Cleared before any early return, so that the destructor finds a terminated string.
    m_pszFunctionName[0] = 0;
    if (!traced_level(g_dwInFunctionLevel)) return;
    if (!pszFunctionNameFormat) return;
    va_list args;
    va_start(args, pszFunctionNameFormat);
    int n = vsnprintf(m_pszFunctionName, sizeof(m_pszFunctionName), pszFunctionNameFormat, args);
    va_end(args);
    if (n < 0) {
        m_pszFunctionName[0] = 0;
        Error_MessageBox("at InFunction::InFunction",
                         "_vsnprintf( m_pszFunctionName, pszFunctionNameFormat, args)<0");
        return;
    }
    // The name goes in as an argument, not as the format, so percent signs in it are printed as
    // they are.
    DebugClass::LogToDV("=>%s\n", m_pszFunctionName);
    DebugClass::LogToFile("=>%s\n", m_pszFunctionName);
}

// Runs on every way out of the scope, early returns included, which pairs the leaving line with
// the entering one.
InFunction::~InFunction() {
    if (!traced_level(g_dwInFunctionLevel)) return;
    DebugClass::LogToDV("<=%s\n", m_pszFunctionName);
    DebugClass::LogToFile("<=%s\n", m_pszFunctionName);
}
