// Fixtures of the shared library's tests: a private machine root per test and
// a log object that keeps the lines it is given.
#pragma once
#include <gtest/gtest.h>

#include <shared/loginterface.h>

#include "test_root.h"

#include <cstdlib>
#include <algorithm>
#include <filesystem>
#include <functional>
#include <thread>
#include <mutex>
#include <string>
#include <vector>

struct LoggedLine {
    DWORD level;
    std::wstring feature;
    std::wstring message;
    std::wstring timestamp;
};

class CaptureLog : public CLogInterface {
public:
    void Log(DWORD level, DWORD, DWORD, const wchar_t* timestamp, const wchar_t* feature,
             const wchar_t* message) override {
        std::lock_guard<std::mutex> g(lock);
        lines.push_back({level, feature ? feature : L"", message ? message : L"", timestamp ? timestamp : L""});
    }
    std::vector<LoggedLine> Lines() {
        std::lock_guard<std::mutex> g(lock);
        return lines;
    }
    std::mutex lock;
    std::vector<LoggedLine> lines;
};

// Publishes a capture log in the module's global holder for one test.
class PublishedLog {
public:
    PublishedLog() { GetGlobalLogObject()->Set(&log); }
    ~PublishedLog() { GetGlobalLogObject()->Set(nullptr); }
    CaptureLog log;
};
