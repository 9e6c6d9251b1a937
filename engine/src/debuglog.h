// The engine driver's own diagnostics: debugger output, the text log
// "LLDLog.txt", raw data dumps and enter/leave traces, switched by one level
// read from the registry when the library loads (0 = nothing is written).
#pragma once
#include <platform/windows.h>

#define STRING_MAX_LENGTH 1024

// Where the level and save path live.
#define LLD_REGISTRY_KEY "Software\\Borvale\\TWAIN"
#define LLD_DEBUGLEVEL_VALUE "DEBUGLEVEL"
#define LLD_SAVEPATH_VALUE "SAVEPATH"
#define LLD_LOG_FILE_NAME "LLDLog.txt"

enum : DWORD {
    kDebugLevelNone = 0,
    kDebugLevelDebugger = 8,  // debugger output only
    kDebugLevelFile = 9,      // log file and raw dumps
};

// Reads DEBUGLEVEL; any failure leaves *pdwLevel at 0. Returns the last
// registry result.
LSTATUS ReadDebugLevel(DWORD* pdwLevel);
// Sets both level copies; at level 9 reads SAVEPATH and builds the log path.
void InitDebugSettings(const char* pszFileName, DWORD dwLevel);

class DebugClass {
public:
    static void LogToDV(const char* lpszFormat, ...);
    static void LogToFile(const char* lpszFormat, ...);
    static DWORD GetLevel();
    static const char* GetLogPath();
    static const char* GetSavePath();
};

void Error_MessageBox(const char* pszCaption, const char* lpszFormat, ...);
void DumpRawData(const void* pBuffer, DWORD dwBytes, const char* pszName, int iIndex);
void DeleteRawData(const char* pszName, int iIndex);
void LogEnter(const char* pszText);

// Brackets a call with "=>name" and "<=name" at levels 8 and 9.
class InFunction {
public:
    explicit InFunction(const char* pszFunctionNameFormat, ...);
    ~InFunction();
    InFunction(const InFunction&) = delete;
    InFunction& operator=(const InFunction&) = delete;

private:
    char m_pszFunctionName[STRING_MAX_LENGTH];
};
