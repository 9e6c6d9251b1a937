// The log-method set: lazy registration of a class's two features with the
// module's log object, its line writers and its diagnostic data files.
#include <shared/logmethods.h>
#include <shared/win32utils.h>

#include <platform/utf.h>

#include <new>
#include <vector>

// Nothing is registered here. That waits for the first use through GetLogObject, so an object can
// be built before any log object exists.
CLogMethods::CLogMethods(const wchar_t* className)
    : m_holder(GetGlobalLogObject()), m_className(className ? className : L"") {}

CLogMethods::~CLogMethods() { m_holder = nullptr; }

void CLogMethods::SetLogObject2(CLogInterfacePtr* holder) {
    std::lock_guard<std::mutex> guard(m_initLock);
    // A rebind to the log object the features are registered with changes
    // nothing, and leaves the traces other threads are making alone.
    if (holder == m_holder.load() && m_initialised.load(std::memory_order_relaxed) && holder &&
        holder->Get() == m_registeredWith)
        return;
    m_holder = holder;
    // With the flag cleared, the next GetLogObject call registers again with the log object of the
    // new holder.
    m_initialised.store(false, std::memory_order_release);
}

// Registers the class name and the name with ".Data" added, then prepares the prefix for data
// files. Without a log object it returns with the flag still clear, so a later call tries again.
void CLogMethods::Initialise() {
    std::lock_guard<std::mutex> guard(m_initLock);
    CLogInterfacePtr* holder = m_holder;
    CLogInterface* log = holder ? holder->Get() : nullptr;
    // Several threads can see the flag clear and arrive together. The first one through the lock
    // registers, and the others leave here.
    if (m_initialised.load(std::memory_order_relaxed) || !log) return;
    m_registeredWith = log;
    m_featureName = m_className;
    m_featureLevel = log->RegisterChannel(m_featureName);
    m_dataFeatureName = m_featureName + L".Data";
    m_dataLevel = log->RegisterChannel(m_dataFeatureName);
    std::wstring folder;
    // The create argument is false, so this composes the path and makes no folder.
    if (GetCommonAppDataPath(L"Lumeran", L"Diagnostics\\LOGDATA", folder, false, true)) {
        SYSTEMTIME utc;
        GetSystemTime(&utc);
        std::vector<wchar_t> prefix(2048);
        // The stamp is in UTC and uses dots in the time, since Windows allows no colon in a file
        // name. If the prefix does not fit, data files stay off while logging still works.
        if (FormatBuffer(prefix.data(), prefix.size(), L"%s\\%04d-%02d-%02d %02d.%02d.%02d", folder.c_str(),
                         utc.wYear, utc.wMonth, utc.wDay, utc.wHour, utc.wMinute, utc.wSecond) >= 0) {
            m_dataFilePrefix = prefix.data();
            m_dataFilesEnabled = true;
        }
    }
    // This store comes last. A thread that reads true with acquire also sees the names, level
    // words and prefix written above.
    m_initialised.store(true, std::memory_order_release);
}

CLogInterface* CLogMethods::GetLogObject() {
    if (!m_initialised.load(std::memory_order_acquire)) Initialise();
    CLogInterfacePtr* holder = m_holder;
    return holder ? holder->Get() : nullptr;
}

// Once registered, the live level is returned, even when it is 0. The call that triggers the
// registration returns m_defaultLevel if the level is 0, as does a call that finds no log object.
DWORD CLogMethods::_getFeatureFlag() {
    const bool ready = m_initialised.load(std::memory_order_acquire);
    if (ready && m_featureLevel) return static_cast<DWORD>(CLogInterface::ReadLevel(m_featureLevel));
    CLogInterfacePtr* holder = m_holder;
    if (!ready && holder && holder->Get()) {
        GetLogObject();
        if (m_initialised.load(std::memory_order_acquire) && m_featureLevel) {
            int level = CLogInterface::ReadLevel(m_featureLevel);
            if (level != 0) return static_cast<DWORD>(level);
        }
    }
    return static_cast<DWORD>(m_defaultLevel);
}

// Does not register anything itself and gives m_defaultLevel until that is done. NewFuncTrace
// therefore asks for the feature flag first.
DWORD CLogMethods::_getDataFlag() {
    const bool ready = m_initialised.load(std::memory_order_acquire);
    return static_cast<DWORD>(ready && m_dataLevel ? CLogInterface::ReadLevel(m_dataLevel) : m_defaultLevel);
}

// Formats the text, stamps it and passes both on under the data or the plain feature name. An
// exception on the way is caught and reported to the debugger, so that a failed log line does not
// break off the caller's work.
void CLogMethods::LogV(DWORD level, bool data, const wchar_t* method, const wchar_t* format, va_list args) {
    try {
        CLogInterface* log = GetLogObject();
        if (!log) return;
        std::wstring text;
        CLogInterface::FormatStringV(text, format, args);
        std::wstring stamp;
        CLogInterface::GetTimeStamp(log, stamp);
        log->Log(level, GetCurrentProcessId(), GetCurrentThreadId(), stamp.c_str(),
                 (data ? m_dataFeatureName : m_featureName).c_str(), text.c_str());
    } catch (...) {
        std::wstring report = L"Unhandled exception in ";
        report += method ? method : L"";
        report += L"\n";
        OutputDebugStringW(report.c_str());
    }
}

void CLogMethods::Log(DWORD level, bool data, const wchar_t* method, const wchar_t* format, ...) {
    va_list args;
    va_start(args, format);
    LogV(level, data, method, format, args);
    va_end(args);
}

// Writes text to a numbered UTF-8 file and then logs a line with the file's name. Name "Request",
// extension "xml" and counter 7 give the prefix followed by "-0007-", the feature name and
// "-Request.xml". It does nothing until registration has happened and a prefix was built.
void CLogMethods::_LogLargeFile(const wchar_t* name, const wchar_t* text, const wchar_t* extension,
                                LogEntryClass entryClass) {
    if (!name || !text || !extension || !m_initialised.load(std::memory_order_acquire) || !m_dataFilesEnabled) return;
    std::vector<wchar_t> fileName(2048, L'\0');
    if (*text) {
        // The number is taken before the name is tried, so a name that does not fit leaves a gap
        // in the numbering.
        unsigned n = m_dataFileCounter++;
        // A name that does not fit the buffer is not cut into another file's
        // name: no file is written and the line names no file.
        if (FormatBuffer(fileName.data(), fileName.size(), L"%s-%04d-%s-%s.%s", m_dataFilePrefix.c_str(),
                         static_cast<int>(n), m_featureName.c_str(), name, extension) < 0) {
            fileName[0] = L'\0';
        } else if (FILE* file = _wfopen(fileName.data(), L"w")) {
            std::string bytes = platform::to_utf8(text);
            fwrite(bytes.data(), 1, bytes.size(), file);
            fclose(file);
        }
    } else if ((_getFeatureFlag() & LEC_INFO) && GetLogObject()) {
        Log(LEC_INFO, false, L"_LogFmtInfo", L"<NULLSTRING>");
    }
    // This line is logged for empty text too, with an empty file name. An entry class other than
    // these three logs nothing.
    switch (entryClass) {
    case LEC_ERROR: Log(LEC_ERROR, true, L"_LogDataFmtError", L"LARGE FILE %s", fileName.data()); break;
    case LEC_WARNING: Log(LEC_WARNING, true, L"_LogDataFmtWarn", L"LARGE FILE %s", fileName.data()); break;
    case LEC_INFO: Log(LEC_INFO, true, L"_LogDataFmtInfo", L"LARGE FILE %s", fileName.data()); break;
    default: break;
    }
}

// Returns null when neither level has the LEC_INFO bit, when there is no log object or when memory
// runs out, so callers must accept null. The trace comes from new and nothing here keeps it, so
// the caller has to delete it.
CFuncTrace* CLogMethods::NewFuncTrace(const wchar_t* functionName) {
    DWORD feature = _getFeatureFlag();
    DWORD data = _getDataFlag();
    if (!((feature | data) & LEC_INFO)) return nullptr;
    CLogInterface* log = GetLogObject();
    if (!log) return nullptr;
    // The trace is given addresses of this object's names and of the level words, with
    // m_defaultLevel standing in for a word that was not registered.
    return new (std::nothrow) CFuncTrace(functionName, log, &m_featureName, m_featureLevel ? m_featureLevel : &m_defaultLevel,
                                         &m_dataFeatureName, m_dataLevel ? m_dataLevel : &m_defaultLevel);
}
