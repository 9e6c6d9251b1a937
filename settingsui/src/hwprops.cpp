// HWProps.ini in the model folder: the options the scanner's TWAIN data
// source and WIA driver read. The platform's profile writer replaces the file
// whole, so a reader never meets a half-written one.
#include "JqScannerQTModuleBase.h"

#include <shared/win32utils.h>

int CJqScannerQTModuleBase::ReadHWPropsInt(const std::wstring& section, const std::wstring& key, int defaultValue) {
    return static_cast<int>(GetPrivateProfileIntW(section.c_str(), key.c_str(), defaultValue, HWPropsPath().c_str()));
}

std::wstring CJqScannerQTModuleBase::ReadHWPropsString(const std::wstring& section, const std::wstring& key,
                                                       const std::wstring& defaultValue) {
    wchar_t buffer[1024] = {};
    DWORD count = GetPrivateProfileStringW(section.c_str(), key.c_str(), defaultValue.c_str(), buffer, 1024,
                                           HWPropsPath().c_str());
    return count == 0 ? defaultValue : std::wstring(buffer, count);
}

bool CJqScannerQTModuleBase::WriteHWPropsString(const std::wstring& section, const std::wstring& key,
                                                const std::wstring& value) {
    return WritePrivateProfileStringW(section.c_str(), key.c_str(), value.c_str(), HWPropsPath().c_str()) != FALSE;
}

bool CJqScannerQTModuleBase::WriteHWPropsInt(const std::wstring& section, const std::wstring& key, int value) {
    std::wstring text;
    FormatWString(text, L"%d", value);
    return WriteHWPropsString(section, key, text);
}
