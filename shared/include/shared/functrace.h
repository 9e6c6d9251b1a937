// Entry and exit tracing of a method: " Entered." when it starts, its
// parameters, and " Exited" with its result when it returns.
#pragma once
#include <shared/loginterface.h>

#include <map>
#include <string>

#pragma GCC visibility push(hidden)

// How an output parameter's variable is read before its format is applied.
enum FuncTraceParamType {
    FT_UCHAR = 0,
    FT_CHAR = 1,
    FT_BYTE = 2,
    FT_WORD = 3,
    FT_DWORD = 4,
    FT_SHORT = 5,
    FT_LONG = 6,
    FT_FLOAT = 7,
    FT_DOUBLE = 8,
    FT_INT64 = 9,
    FT_PTR = 10,
    FT_WSTRING = 11,
    FT_WSZ = 12,
};

class CFuncTrace {
public:
    CFuncTrace(const wchar_t* functionName, CLogInterface* log, const std::wstring* featureName,
               const int* featureLevel, const std::wstring* dataFeatureName, const int* dataLevel);
    virtual ~CFuncTrace();
    CFuncTrace(const CFuncTrace&) = delete;
    CFuncTrace& operator=(const CFuncTrace&) = delete;

    // A line "<function>: <text>" on the data feature when its level has bit 4.
    void LogParams(const wchar_t* format, ...);
    void LogParamsV(const wchar_t* format, va_list args);

    // Bind the variable whose value the exit line reports; a format writes
    // the input line as LogParams would.
    void SetReturnHR(HRESULT* result, const wchar_t* format = nullptr, ...);
    void SetReturnBool(bool* result, const wchar_t* format = nullptr, ...);
    void SetReturnInt(int* result, const wchar_t* format = nullptr, ...);
    void SetReturnString(std::wstring* result, const wchar_t* format = nullptr, ...);
    void SetReturnPtr(void** result, const wchar_t* format = nullptr, ...);
    void SetReturnDword(DWORD* result, const wchar_t* format = nullptr, ...);

    // (format, address, type) triples ended by a null format or address.
    void AddOutputParams(const wchar_t* format, void* value, FuncTraceParamType type, ...);

private:
    struct OutputParam {
        const wchar_t* format;
        int type;
        void* value;
    };
    void Write(DWORD level, const std::wstring* feature, const std::wstring& text);
    bool DataTracing() const { return (CLogInterface::ReadLevel(m_dataLevel) & LEC_INFO) != 0; }
    bool AppendParam(std::wstring& line, const OutputParam& param);
    void AppendReturn(std::wstring& line);

    CLogInterface* m_log;
    const std::wstring* m_featureName;
    const std::wstring* m_dataFeatureName;
    const int* m_featureLevel;
    const wchar_t* m_functionName;
    const int* m_dataLevel;
    HRESULT* m_pHR = nullptr;
    bool* m_pBool = nullptr;
    int* m_pInt = nullptr;
    std::wstring* m_pString = nullptr;
    void** m_pPtr = nullptr;
    DWORD* m_pDword = nullptr;
    std::map<int, OutputParam> m_outputParams;
};

// Owns the trace of one call and ends it when the call's scope ends.
class CFuncTraceHolder {
public:
    CFuncTraceHolder() = default;
    virtual ~CFuncTraceHolder() { Reset(nullptr); }
    CFuncTraceHolder(const CFuncTraceHolder&) = delete;
    CFuncTraceHolder& operator=(const CFuncTraceHolder&) = delete;

    void Reset(CFuncTrace* trace) {
        CFuncTrace* old = m_trace;
        m_trace = trace;
        delete old;
    }
    CFuncTrace* Get() const { return m_trace; }
    CFuncTrace* operator->() const { return m_trace; }
    explicit operator bool() const { return m_trace != nullptr; }

private:
    CFuncTrace* m_trace = nullptr;
};

#pragma GCC visibility pop
