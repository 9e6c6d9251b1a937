// The module's feature registry, its global log holder, and the formatter and
// timestamp used by every log line.
#include <shared/loginterface.h>

#include <ctime>
#include <map>
#include <mutex>

namespace {

// The registry and its lock live as long as the module: producers may still
// register while the last log object goes, and a lock that died with it would
// be used after deletion.
struct FeatureRegistry {
    std::mutex lock;
    std::map<std::wstring, int> levels;  // node-based: words never move
    std::vector<std::wstring> names;
};

FeatureRegistry& registry() {
    static FeatureRegistry instance;
    return instance;
}

std::atomic<int> g_instanceCount{0};

CLogInterfacePtr g_globalLogObject;

}  // namespace

CLogInterface::CLogInterface() {
    // fetch_add returns the count before the addition, so the registry is built here when the
    // count rises from 0 to 1.
    if (g_instanceCount.fetch_add(1) == 0) registry();
}

CLogInterface::~CLogInterface() { g_instanceCount.fetch_sub(1); }

int* CLogInterface::RegisterChannel(std::wstring feature) { return RegisterFeature(std::move(feature)); }

// Both registration calls end here. A known name gives back the word it already has, and a new one
// starts at level 0. The returned address points into the map and stays good for the registry's
// life, so callers can read the level without the lock.
int* CLogInterface::RegisterFeature(std::wstring name) {
    FeatureRegistry& reg = registry();
    std::lock_guard<std::mutex> guard(reg.lock);
    auto found = reg.levels.find(name);
    if (found != reg.levels.end()) return &found->second;
    auto inserted = reg.levels.emplace(name, 0).first;
    // The map has made its own copy of the name by now, so the argument can be moved. The list
    // gets a name once, in order of registration.
    reg.names.push_back(std::move(name));
    return &inserted->second;
}

std::vector<std::wstring> CLogInterface::GetFeatureNames() {
    FeatureRegistry& reg = registry();
    std::lock_guard<std::mutex> guard(reg.lock);
    return reg.names;
}

// Formats in two passes, one to measure and one to write. For "%d" with 42, needed is 2, the
// buffer holds 3 and out becomes "42". A null format or a failed pass leaves out empty.
std::wstring& CLogInterface::FormatStringV(std::wstring& out, const wchar_t* format, va_list args) {
    out.clear();
    if (!format) return out;
    va_list measure;
    // Measuring uses up its argument list, so it works on a copy and args stays whole for the
    // second pass.
    va_copy(measure, args);
    int needed = _vscwprintf(format, measure);
    va_end(measure);
    if (needed < 0) return out;
    std::vector<wchar_t> buffer;
    try {
        buffer.resize(static_cast<size_t>(needed) + 1);
    } catch (const std::bad_alloc&) {
        return out;
    }
    if (vswprintf_s(buffer.data(), buffer.size(), format, args) < 0) return out;
    out.assign(buffer.data(), static_cast<size_t>(needed));
    return out;
}

std::wstring& CLogInterface::FormatString(CLogInterface*, std::wstring& out, const wchar_t* format, ...) {
    va_list args;
    va_start(args, format);
    FormatStringV(out, format, args);
    va_end(args);
    return out;
}

std::wstring& CLogInterface::FormatTimeStamp(const SYSTEMTIME& time, std::wstring& out) {
    struct tm broken = {};
    broken.tm_year = time.wYear - 1900;
    // SYSTEMTIME counts months from 1 and tm from 0. March 2024 becomes tm_mon 2 and tm_year 124.
    broken.tm_mon = time.wMonth - 1;
    broken.tm_mday = time.wDay;
    broken.tm_hour = time.wHour;
    broken.tm_min = time.wMinute;
    broken.tm_sec = time.wSecond;
    broken.tm_wday = time.wDayOfWeek;
    wchar_t text[40];
    size_t n = wcsftime(text, 40, L"%Y-%m-%d %H:%M:%S", &broken);
    out.assign(text, n);
    wchar_t millis[8];
    swprintf_s(millis, 8, L":%03u", static_cast<unsigned>(time.wMilliseconds % 1000));
    // A full stamp reads "2024-03-05 07:08:09:042".
    out += millis;
    return out;
}

std::wstring& CLogInterface::GetTimeStamp(CLogInterface*, std::wstring& out) {
    SYSTEMTIME now;
    GetLocalTime(&now);
    return FormatTimeStamp(now, out);
}

// A null word reads as level 0. The relaxed load gives an untorn value but orders no other memory.
int CLogInterface::ReadLevel(const int* word) {
    return word ? __atomic_load_n(word, __ATOMIC_RELAXED) : 0;
}

void CLogInterface::StoreLevel(int* word, int level) {
    if (word) __atomic_store_n(word, level, __ATOMIC_RELAXED);
}

CLogInterfacePtr::~CLogInterfacePtr() {
    CLogInterface* log = m_log.exchange(nullptr);
    delete log;
}

CLogInterfacePtr* GetGlobalLogObject() { return &g_globalLogObject; }
