// Registers a program as the local server of a class in the test's machine
// root, so that CoCreateInstance with CLSCTX_LOCAL_SERVER starts it.
#pragma once
#include <platform/utf.h>
#include <platform/windows.h>

#include <string>

inline LONG RegisterLocalServer(REFCLSID clsid, const char* program, const wchar_t* arguments = L"") {
    wchar_t text[40];
    StringFromGUID2(clsid, text, 40);
    const std::wstring key = std::wstring(L"CLSID\\") + text + L"\\LocalServer32";
    const std::wstring command = L"\"" + platform::from_utf8(program) + L"\"" + arguments;
    return RegSetKeyValueW(HKEY_CLASSES_ROOT, key.c_str(), nullptr, REG_SZ, command.c_str(),
                           DWORD((command.size() + 1) * sizeof(wchar_t)));
}
