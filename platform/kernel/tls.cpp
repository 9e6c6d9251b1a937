// Thread-local and fiber-local storage slots.
#include <platform/threads.h>

#include <mutex>
#include <set>
#include <vector>

namespace {
constexpr DWORD kSlots = 1088;  // the Windows limit

struct SlotInfo {
    bool used = false;
    uint64_t generation = 0;  // a freed and re-allocated slot reads NULL in every thread
    PFLS_CALLBACK_FUNCTION callback = nullptr;
};

struct Value {
    uint64_t generation = 0;
    void* value = nullptr;
};

std::mutex g_mu;
SlotInfo g_slots[kSlots];
uint64_t g_next_generation = 1;

struct ThreadValues;
std::set<ThreadValues*>& live_threads() {
    static auto* s = new std::set<ThreadValues*>;
    return *s;
}

// Set once this thread's values are gone (thread exit, or the main thread's
// exit handlers); later calls then see no values instead of a dead object.
thread_local bool t_values_gone = false;

// Each thread's values; at thread exit the callbacks of non-NULL FLS values run.
struct ThreadValues {
    std::vector<Value> values;
    ThreadValues() {
        std::lock_guard lock(g_mu);
        live_threads().insert(this);
    }
    ~ThreadValues() {
        t_values_gone = true;
        std::vector<std::pair<PFLS_CALLBACK_FUNCTION, void*>> calls;
        {
            std::lock_guard lock(g_mu);
            live_threads().erase(this);
            for (DWORD i = 0; i < values.size(); ++i) {
                const SlotInfo& s = g_slots[i];
                if (s.used && s.callback && values[i].value && values[i].generation == s.generation)
                    calls.emplace_back(s.callback, values[i].value);
            }
        }
        for (auto& [cb, v] : calls) cb(v);
    }
};

thread_local ThreadValues t_values;

DWORD alloc_slot(PFLS_CALLBACK_FUNCTION cb) {
    std::lock_guard lock(g_mu);
    for (DWORD i = 0; i < kSlots; ++i) {
        if (!g_slots[i].used) {
            g_slots[i] = SlotInfo{true, g_next_generation++, cb};
            return i;
        }
    }
    SetLastError(ERROR_NO_MORE_ITEMS);
    return TLS_OUT_OF_INDEXES;
}

BOOL free_slot(DWORD index) {
    std::vector<void*> to_clean;
    PFLS_CALLBACK_FUNCTION cb = nullptr;
    {
        std::lock_guard lock(g_mu);
        if (index >= kSlots || !g_slots[index].used) {
            SetLastError(ERROR_INVALID_PARAMETER);
            return FALSE;
        }
        cb = g_slots[index].callback;
        if (cb) {
            for (ThreadValues* tv : live_threads())
                if (index < tv->values.size() && tv->values[index].value &&
                    tv->values[index].generation == g_slots[index].generation)
                    to_clean.push_back(tv->values[index].value);
        }
        g_slots[index] = SlotInfo{};
    }
    for (void* v : to_clean) cb(v);
    return TRUE;
}

bool slot_live(DWORD index, uint64_t* generation) {
    std::lock_guard lock(g_mu);
    if (index >= kSlots || !g_slots[index].used) return false;
    *generation = g_slots[index].generation;
    return true;
}

LPVOID get_value(DWORD index) {
    uint64_t gen;
    if (!slot_live(index, &gen)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    SetLastError(ERROR_SUCCESS);  // lets callers tell a stored NULL from a failure
    if (t_values_gone) return nullptr;
    auto& v = t_values.values;
    if (index >= v.size() || v[index].generation != gen) return nullptr;
    return v[index].value;
}

BOOL set_value(DWORD index, LPVOID value) {
    uint64_t gen;
    if (!slot_live(index, &gen)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    if (t_values_gone) return TRUE;  // the thread is ending: nothing to keep the value for
    auto& v = t_values.values;
    std::lock_guard lock(g_mu);  // free_slot reads other threads' values
    if (index >= v.size()) v.resize(index + 1);
    v[index] = Value{gen, value};
    return TRUE;
}
}  // namespace

extern "C" {
DWORD WINAPI TlsAlloc(void) { return alloc_slot(nullptr); }
BOOL WINAPI TlsFree(DWORD i) { return free_slot(i); }
LPVOID WINAPI TlsGetValue(DWORD i) { return get_value(i); }
BOOL WINAPI TlsSetValue(DWORD i, LPVOID v) { return set_value(i, v); }
DWORD WINAPI FlsAlloc(PFLS_CALLBACK_FUNCTION cb) { return alloc_slot(cb); }
BOOL WINAPI FlsFree(DWORD i) { return free_slot(i); }
PVOID WINAPI FlsGetValue(DWORD i) { return get_value(i); }
BOOL WINAPI FlsSetValue(DWORD i, PVOID v) { return set_value(i, v); }
}
