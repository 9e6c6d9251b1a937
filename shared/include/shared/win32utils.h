// Small Win32 helpers every module carries: "C"-locale formatting, a wait that
// keeps the thread's window messages flowing, string edits and the maker's folders.
#pragma once
#include <platform/windows.h>

#include <cstdarg>
#include <string>

#pragma GCC visibility push(hidden)

// Keeps the module's instance handle (given to it at load time).
void SetModuleInstance(HINSTANCE instance);
HINSTANCE GetModuleInstance();

// printf-style formatting in the "C" locale whatever the process locale is.
// A format that cannot be applied leaves out empty.
std::wstring& FormatWString(std::wstring& out, const wchar_t* format, ...);
std::wstring& FormatWStringV(std::wstring& out, const wchar_t* format, va_list args);
// Formats into the caller's buffer of count characters (terminator included)
// and returns the characters written. Text that does not fit is cut, never
// written past the buffer, and gives -1.
int FormatBuffer(wchar_t* buffer, size_t count, const wchar_t* format, ...);
int FormatBufferV(wchar_t* buffer, size_t count, const wchar_t* format, va_list args);

// Waits for handle while dispatching the calling thread's window messages;
// returns the first wait result that is not "messages arrived", and no later
// than its time runs out, however many messages keep arriving.
DWORD WaitWithMessagePump(HANDLE handle, DWORD milliseconds);

size_t ReplaceChar(std::wstring& text, wchar_t from, wchar_t to);
// Only a to z change, as the C runtime's toupper does in its "C" locale.
std::wstring ToUpper(const std::wstring& text);

// The maker's Common Files folder, ending in "\", once InitCommonFilesPath ran.
bool InitCommonFilesPath();
const wchar_t* GetCommonFilesPath();
// Puts the maker's Common Files folder in front of "Path" unless the marker
// variable exists; sets the marker so child processes skip it.
bool PrependToPathOnce(const wchar_t* marker);
bool AddCommonFilesToPath(const wchar_t* marker);
bool IsCommonFilesPathAdded();

bool GrantUsersAccess(const std::wstring& path);
bool CreateDirectoryChain(const std::wstring& path, bool grant);
bool GetCommonAppDataPath(const std::wstring& company, const std::wstring& sub, std::wstring& out, bool create,
                          bool grant);
bool GetCommonFilesX86Path(std::wstring& out);

#pragma GCC visibility pop
