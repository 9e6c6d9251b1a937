// The session's plumbing: the memory and callback entry points it hands to a
// source, one guarded call into the source, composing a result code, and the
// process-wide session map.
#include <tf4hal/TWAINSession.h>

#include <atomic>

namespace tf4hal {
namespace {

// GMEM_MOVEABLE | GMEM_ZEROINIT: the memory kind TWAIN sources expect.
constexpr UINT kGHND = 0x42;

std::atomic<long> g_live_handles{0};

TW_HANDLE MemAllocate(TW_UINT32 size) {
    if (size == 0) return nullptr;
    HGLOBAL h = GlobalAlloc(kGHND, size);
    if (h) ++g_live_handles;
    return h;
}

void MemFree(TW_HANDLE handle) {
    if (!handle) return;
    GlobalFree(handle);
    --g_live_handles;
}

TW_MEMREF MemLock(TW_HANDLE handle) { return handle ? GlobalLock(handle) : nullptr; }

void MemUnlock(TW_HANDLE handle) {
    if (handle) GlobalUnlock(handle);
}

struct SleepHookSlot {
    SleepHook hook = nullptr;
    void* context = nullptr;
};
SleepHookSlot g_sleep;

}  // namespace

// The session's own containers go through the same functions, so one count
// covers what the session and its source allocate.
TW_HANDLE SessionMemAllocate(TW_UINT32 size) { return MemAllocate(size); }
void SessionMemFree(TW_HANDLE handle) { MemFree(handle); }
TW_MEMREF SessionMemLock(TW_HANDLE handle) { return MemLock(handle); }
void SessionMemUnlock(TW_HANDLE handle) { MemUnlock(handle); }

long CTWAINSession::LiveMemoryHandles() { return g_live_handles.load(); }

void TFSleep(DWORD milliseconds) {
    if (g_sleep.hook)
        g_sleep.hook(milliseconds, g_sleep.context);
    else
        Sleep(milliseconds);
}

void SetTFSleepHook(SleepHook hook, void* context) {
    g_sleep.hook = hook;
    g_sleep.context = context;
}

std::map<TW_INT32, CTWAINSession*>& SessionMap::Sessions() {
    static std::map<TW_INT32, CTWAINSession*> sessions;
    return sessions;
}

CTWAINSession* SessionMap::Find(TW_INT32 id) {
    auto& sessions = Sessions();
    auto it = sessions.find(id);
    return it == sessions.end() ? nullptr : it->second;
}

CTWAINSession::CTWAINSession() {
    event_ = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    entryPoint_.Size = sizeof(TW_ENTRYPOINT);
    entryPoint_.DSM_Entry = &CTWAINSession::Callback;
    entryPoint_.DSM_MemAllocate = &MemAllocate;
    entryPoint_.DSM_MemFree = &MemFree;
    entryPoint_.DSM_MemLock = &MemLock;
    entryPoint_.DSM_MemUnlock = &MemUnlock;
}

CTWAINSession::~CTWAINSession() {
    Unload();
    if (event_) CloseHandle(event_);
}

void CTWAINSession::Unload() {
    if (module_) FreeLibrary(module_);
    module_ = nullptr;
    entry_ = nullptr;
}

// A source that throws out of DS_Entry has failed the call; the state stays
// as the operation set it before calling.
TW_UINT16 CTWAINSession::Call(TW_IDENTITY* origin, TW_UINT32 dg, TW_UINT16 dat, TW_UINT16 msg, TW_MEMREF data,
                              bool* threw) {
    *threw = false;
    if (!entry_) {
        *threw = true;
        return TWRC_FAILURE;
    }
    try {
        return entry_(origin, dg, dat, msg, data);
    } catch (...) {
        *threw = true;
        return TWRC_FAILURE;
    }
}

TW_UINT32 CTWAINSession::Compose(TW_UINT16 rc) {
    if (rc != TWRC_FAILURE && rc != TWRC_CHECKSTATUS) return rc;
    if (state_ < 4) return kTWSeqError;
    TW_STATUS status{};
    bool threw = false;
    TW_UINT16 statusRc = Call(&app_, DG_CONTROL, DAT_STATUS, MSG_GET, &status, &threw);
    if (threw) return kTWBummer;
    if (statusRc != TWRC_SUCCESS) return statusRc;
    if (status.ConditionCode == TWCC_SUCCESS) return 0;
    return TWComposite(rc, status.ConditionCode);
}

TW_UINT32 CTWAINSession::Triplet(TW_UINT32 dg, TW_UINT16 dat, TW_UINT16 msg, TW_MEMREF data) {
    bool threw = false;
    TW_UINT16 rc = Call(&app_, dg, dat, msg, data, &threw);
    if (threw) return kTWBummer;
    return Compose(rc);
}

TW_UINT16 CTWAINSession::Callback(TW_IDENTITY* origin, TW_IDENTITY* dest, TW_UINT32, TW_UINT16 dat, TW_UINT16 msg,
                                  TW_MEMREF data) {
    if (!origin || !dest) return TWRC_FAILURE;
    TW_UINT16 message;
    if (dat == DAT_NULL)
        message = msg;
    else if (dat == DAT_CALLBACK && msg == MSG_INVOKE_CALLBACK && data)
        message = static_cast<TW_UINT16>(static_cast<TW_CALLBACK*>(data)->Message);
    else
        return TWRC_FAILURE;
    CTWAINSession* session = SessionMap::Find(static_cast<TW_INT32>(dest->Id));
    if (!session) return TWRC_SUCCESS;
    session->lastMessage_ = message;
    if (message == MSG_XFERREADY) session->state_ = 6;
    SetEvent(session->event_);
    return TWRC_SUCCESS;
}

}  // namespace tf4hal
