// The logging client of a module: the abstract log object, the module's
// registry of named features with their level words, and its global log holder.
#pragma once
#include <platform/windows.h>

#include <atomic>
#include <cstdarg>
#include <string>
#include <vector>

#pragma GCC visibility push(hidden)

// Class of a log line, and the bits of a feature's level word.
enum LogEntryClass { LEC_ERROR = 1, LEC_WARNING = 2, LEC_INFO = 4 };

class CLogInterface {
public:
    CLogInterface();
    virtual ~CLogInterface();
    CLogInterface(const CLogInterface&) = delete;
    CLogInterface& operator=(const CLogInterface&) = delete;

    // Writes one finished line; the producer has already tested the level.
    virtual void Log(DWORD level, DWORD processId, DWORD threadId, const wchar_t* timestamp, const wchar_t* feature,
                     const wchar_t* message) = 0;
    // Registers a feature and returns the address of its level word.
    virtual int* RegisterChannel(std::wstring feature);

    // The module's registry. Words keep their address for the module's life.
    static int* RegisterFeature(std::wstring name);
    static std::vector<std::wstring> GetFeatureNames();

    // printf-style formatting in the current locale (wide %s takes a wide string).
    static std::wstring& FormatString(CLogInterface* log, std::wstring& out, const wchar_t* format, ...);
    static std::wstring& FormatStringV(std::wstring& out, const wchar_t* format, va_list args);
    // Local time as "YYYY-MM-DD hh:mm:ss:mmm".
    static std::wstring& GetTimeStamp(CLogInterface* log, std::wstring& out);
    static std::wstring& FormatTimeStamp(const SYSTEMTIME& time, std::wstring& out);

    // Level words are written by the configuration refresh while producers
    // read them on other threads; both sides go through these.
    static int ReadLevel(const int* word);
    static void StoreLevel(int* word, int level);
};

// The holder through which logging classes reach the module's log object.
class CLogInterfacePtr {
public:
    CLogInterfacePtr() = default;
    explicit CLogInterfacePtr(CLogInterface* log) : m_log(log) {}
    // A holder that still holds a log object when it goes deletes it.
    ~CLogInterfacePtr();
    CLogInterfacePtr(const CLogInterfacePtr&) = delete;
    CLogInterfacePtr& operator=(const CLogInterfacePtr&) = delete;

    CLogInterface* Get() const { return m_log.load(std::memory_order_acquire); }
    // Replaces the held object without deleting the previous one.
    void Set(CLogInterface* log) { m_log.store(log, std::memory_order_release); }
    CLogInterface* operator->() const { return Get(); }
    explicit operator bool() const { return Get() != nullptr; }

private:
    std::atomic<CLogInterface*> m_log{nullptr};
};

// The module's global holder: null until the diagnostics listener publishes
// its log object.
CLogInterfacePtr* GetGlobalLogObject();

#pragma GCC visibility pop
