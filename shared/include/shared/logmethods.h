// The log-method set every logging class carries: lines at three levels on
// the class's feature and data feature, its level bits, and data files.
#pragma once
#include <shared/functrace.h>
#include <shared/loginterface.h>

#include <atomic>
#include <cstdarg>
#include <mutex>
#include <string>

#pragma GCC visibility push(hidden)

// The data and behaviour of one class's set. A class gets its set through
// DECLARE_LOG_METHODS, which makes every method virtual so that an object
// logs under the name of its most derived class.
class CLogMethods {
public:
    explicit CLogMethods(const wchar_t* className);
    ~CLogMethods();
    CLogMethods(const CLogMethods&) = delete;
    CLogMethods& operator=(const CLogMethods&) = delete;

    void SetLogObject2(CLogInterfacePtr* holder);
    // One line at level on the feature (data false) or the data feature;
    // method names the writer in the debugger text of a failure.
    void LogV(DWORD level, bool data, const wchar_t* method, const wchar_t* format, va_list args);
    void Log(DWORD level, bool data, const wchar_t* method, const wchar_t* format, ...);
    DWORD _getFeatureFlag();
    DWORD _getDataFlag();
    CLogInterface* GetLogObject();
    const std::wstring& GetFeatureName() const { return m_featureName; }
    const std::wstring& GetDataFeatureName() const { return m_dataFeatureName; }
    void _LogLargeFile(const wchar_t* name, const wchar_t* text, const wchar_t* extension, LogEntryClass entryClass);

    // A trace for a method of the class, or null when neither the feature nor
    // the data feature traces (bit 4) or there is no log object.
    CFuncTrace* NewFuncTrace(const wchar_t* functionName);

private:
    void Initialise();

    // Read by every trace without the lock; changed by a rebind.
    std::atomic<CLogInterfacePtr*> m_holder;
    // The log object the features were registered with.
    CLogInterface* m_registeredWith = nullptr;
    int m_defaultLevel = 0;
    int* m_featureLevel = nullptr;
    int* m_dataLevel = nullptr;
    std::wstring m_className;
    std::wstring m_featureName;
    std::wstring m_dataFeatureName;
    std::atomic<unsigned> m_dataFileCounter{0};
    std::wstring m_dataFilePrefix;
    bool m_dataFilesEnabled = false;
    // Threads of one object log at once: the first to log registers the
    // features under the lock, the others read them once it is set.
    std::mutex m_initLock;
    std::atomic<bool> m_initialised{false};
};

#define SHARED_LOG_WRITER(Method, Level, Data)                                     \
    virtual void Method(const wchar_t* format, ...) {                              \
        va_list args_;                                                             \
        va_start(args_, format);                                                   \
        _getLogMethods().LogV(Level, Data, L"" #Method, format, args_);            \
        va_end(args_);                                                             \
    }

// Gives a class its own log-method set under its own name as feature, or under
// a name of its own words (NAMED) that a diagnostics set-up knows it by.
#define DECLARE_LOG_METHODS(ClassName) DECLARE_LOG_METHODS_NAMED(ClassName, L"" #ClassName)
#define DECLARE_LOG_METHODS_NAMED(ClassName, FeatureName)                                                  \
public:                                                                                                    \
    virtual void SetLogObject2(CLogInterfacePtr* holder) { _getLogMethods().SetLogObject2(holder); }      \
    SHARED_LOG_WRITER(_LogFmtError, LEC_ERROR, false)                                                      \
    SHARED_LOG_WRITER(_LogFmtWarn, LEC_WARNING, false)                                                     \
    SHARED_LOG_WRITER(_LogFmtInfo, LEC_INFO, false)                                                        \
    SHARED_LOG_WRITER(_LogDataFmtError, LEC_ERROR, true)                                                   \
    SHARED_LOG_WRITER(_LogDataFmtWarn, LEC_WARNING, true)                                                  \
    SHARED_LOG_WRITER(_LogDataFmtInfo, LEC_INFO, true)                                                     \
    virtual DWORD _getFeatureFlag() { return _getLogMethods()._getFeatureFlag(); }                        \
    virtual DWORD _getDataFlag() { return _getLogMethods()._getDataFlag(); }                              \
    virtual CLogInterface* GetLogObject() { return _getLogMethods().GetLogObject(); }                     \
    virtual const std::wstring& GetFeatureName() { return _getLogMethods().GetFeatureName(); }            \
    virtual const std::wstring& GetDataFeatureName() { return _getLogMethods().GetDataFeatureName(); }    \
    virtual void _LogLargeFile(const wchar_t* name, const wchar_t* text, const wchar_t* extension,         \
                               LogEntryClass entryClass) {                                                 \
        _getLogMethods()._LogLargeFile(name, text, extension, entryClass);                                 \
    }                                                                                                      \
    virtual void _LogDataFile(const wchar_t* name, const wchar_t* text, LogEntryClass entryClass) {        \
        _LogLargeFile(name, text, L"txt", entryClass);                                                     \
    }                                                                                                      \
    virtual void _LogDataFileXML(const wchar_t* name, const wchar_t* text, LogEntryClass entryClass) {     \
        _LogLargeFile(name, text, L"xml", entryClass);                                                     \
    }                                                                                                      \
    virtual CLogMethods& _getLogMethods() { return m_logMethods_##ClassName; }                            \
                                                                                                           \
private:                                                                                                   \
    CLogMethods m_logMethods_##ClassName{FeatureName};                                                     \
                                                                                                           \
public:
// A logging class's method is traced by a stack holder carrying the trace.
#define LOG_FUNC_TRACE(holder, functionName) \
    CFuncTraceHolder holder;                 \
    holder.Reset(_getLogMethods().NewFuncTrace(functionName))

#pragma GCC visibility pop
