// The diagnostics sink and its listener thread: the module's log object talks
// to the diagnostics-configuration server, follows its change events and
// forwards every line to the emitter library the server names.
#include <shared/diagsink.h>
#include <shared/win32utils.h>

#include <memory>
#include <mutex>
#include <vector>

namespace {

// The global diagnostics lock lives as long as the module: a change event or
// a second StopDiagnostics may come after a stop, and a lock deleted by the
// stop would then be used after its deletion.
std::recursive_mutex& diag_lock() {
    static std::recursive_mutex lock;
    return lock;
}
// Serialises StartDiagnostics and StopDiagnostics of several threads.
std::mutex& start_stop_lock() {
    // Taken before diag_lock where both are held. ListenerThread itself takes only diag_lock, so
    // StopDiagnostics can keep this one while it waits for the thread to end.
    static std::mutex lock;
    return lock;
}

// A non-null g_hThread means started: StartDiagnostics then returns at once. Only StopDiagnostics
// sets it back to null, even if the listener has already ended by itself.
std::atomic<HANDLE> g_hStopEvent{nullptr};
std::atomic<HANDLE> g_hThread{nullptr};
DWORD g_dwThreadId = 0;
std::wstring g_company;
std::wstring g_module;

// Sinks whose listener ended. Producers read the holder without a lock and may
// still be inside a sink when the listener clears it, so a sink's memory is
// kept until the module goes; each start adds at most one.
std::vector<std::unique_ptr<_ZafDiagSink>>& retired_sinks() {
    static std::vector<std::unique_ptr<_ZafDiagSink>> sinks;
    return sinks;
}

struct ListenerNames {
    std::wstring company;
    std::wstring module;
    HANDLE ready;
};

// Runs one sink from creation to retirement. Creation, Disconnect and a possible delete happen
// between CoInitializeEx and CoUninitialize, since the sink's COM pointers must be released while
// the apartment still exists. The thread owns names, but the ready handle in it belongs to
// StartDiagnostics.
DWORD WINAPI ListenerThread(LPVOID param) {
    std::unique_ptr<ListenerNames> names(static_cast<ListenerNames*>(param));
    if (FAILED(CoInitializeEx(nullptr, COINIT_MULTITHREADED))) return 0;
    // The sink is made outside the diagnostics lock: making it creates COM
    // objects, which takes the COM library table's lock, and a module that
    // COM asks whether it can unload stops its diagnostics under that lock.
    _ZafDiagSink* sink = new _ZafDiagSink(names->company.c_str(), names->module.c_str());
    {
        std::lock_guard<std::recursive_mutex> guard(diag_lock());
        if (sink->HasConfig()) GetGlobalLogObject()->Set(sink);
    }
    // Signalled after the sink is published, so that StartDiagnostics normally returns with it in
    // place. Without a configuration object nothing is published, but the caller is still let go.
    SetEvent(names->ready);
    if (sink->HasConfig()) WaitWithMessagePump(g_hStopEvent.load(), INFINITE);
    {
        std::lock_guard<std::recursive_mutex> guard(diag_lock());
        // Read before the holder is cleared: a sink that producers could have seen must be kept,
        // the other can be deleted right away.
        bool published = GetGlobalLogObject()->Get() == sink;
        GetGlobalLogObject()->Set(nullptr);
        try {
            sink->Disconnect();
        } catch (...) {
        }
        if (published) retired_sinks().emplace_back(sink);
        else delete sink;
    }
    CoUninitialize();
    return 0;
}

BSTR alloc(const std::wstring& s) { return SysAllocStringLen(s.data(), static_cast<UINT>(s.size())); }

}  // namespace

// ---- listener ----------------------------------------------------------------

void StartDiagnostics(const wchar_t* company, const wchar_t* module) {
    std::lock_guard<std::mutex> serial(start_stop_lock());
    if (g_hThread.load()) return;
    // Both events are manual-reset. A stop that is set before the listener reaches its wait stays
    // set and is still seen.
    HANDLE stop = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    HANDLE ready = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    if (!stop || !ready) {
        if (stop) CloseHandle(stop);
        if (ready) CloseHandle(ready);
        return;
    }
    g_hStopEvent.store(stop);
    g_company = company ? company : L"";
    g_module = module ? module : L"";
    auto* names = new ListenerNames{g_company, g_module, ready};
    DWORD id = 0;
    HANDLE thread = CreateThread(nullptr, 0, ListenerThread, names, 0, &id);
    if (!thread) {
        delete names;
        CloseHandle(stop);
        g_hStopEvent.store(nullptr);
    } else {
        g_dwThreadId = id;
        g_hThread.store(thread);
        // The thread may end without signalling ready (it could not enter its
        // apartment): wait for either, and keep the caller's messages flowing.
        HANDLE handles[2] = {ready, thread};
        for (;;) {
            DWORD r = MsgWaitForMultipleObjects(2, handles, FALSE, INFINITE, QS_ALLINPUT);
            // The result is 0 when the listener is ready, 1 when its thread has ended and 2 when a
            // message is waiting. Only 2 stays in the loop, so a failed wait ends it as well.
            if (r != WAIT_OBJECT_0 + 2) break;
            MSG msg;
            while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
                TranslateMessage(&msg);
                DispatchMessageW(&msg);
            }
        }
    }
    CloseHandle(ready);
}

// Ends the listener and closes its handles. With nothing started it only clears the names, so it
// may be called twice.
void StopDiagnostics() {
    std::lock_guard<std::mutex> serial(start_stop_lock());
    HANDLE stop = g_hStopEvent.load();
    if (stop) {
        HANDLE thread = g_hThread.load();
        if (thread) {
            SetEvent(stop);
            // diag_lock must not be held during this wait: the listener needs it to unpublish its
            // sink before it can end.
            DWORD r = WaitWithMessagePump(thread, 10000);
            DWORD code = 0;
            if (r == WAIT_TIMEOUT && GetExitCodeThread(thread, &code) && code == STILL_ACTIVE) {
                TerminateThread(thread, 0xBAADBAAD);
            }
            {
                std::lock_guard<std::recursive_mutex> guard(diag_lock());
                // Cleared under the lock that OnConfigChanged holds during a refresh, so an event
                // either finishes its work first or sees null and does nothing. The handle is
                // closed only afterwards.
                g_hThread.store(nullptr);
            }
            CloseHandle(thread);
        }
        {
            std::lock_guard<std::recursive_mutex> guard(diag_lock());
            g_hStopEvent.store(nullptr);
        }
        CloseHandle(stop);
    }
    g_company.clear();
    g_module.clear();
}

// ---- sink ------------------------------------------------------------------------

_ZafDiagSink::_ZafDiagSink(const wchar_t* company, const wchar_t* module)
    : m_company(company ? company : L""), m_module(module ? module : L"") {
    // Each step below returns early on failure and leaves what it has acquired in the members,
    // where Disconnect releases it. A sink can therefore have a configuration object but no table
    // entry or event subscription.
    InitializeCriticalSection(&m_lock);
    IZafDiagConfig* config = nullptr;
    if (FAILED(CoCreateInstance(CLSID_ZafDiagConfig, nullptr, CLSCTX_ALL, IID_IZafDiagConfig,
                                reinterpret_cast<void**>(&config))) ||
        !config) {
        return;
    }
    m_pConfig = config;
    BSTR name = alloc(m_company);
    HRESULT hr = m_pConfig->SetCompany(name);
    SysFreeString(name);
    if (FAILED(hr)) return;
    if (FAILED(CoCreateInstance(CLSID_StdGlobalInterfaceTable, nullptr, CLSCTX_INPROC_SERVER,
                                IID_IGlobalInterfaceTable, reinterpret_cast<void**>(&m_pGit))) ||
        !m_pGit) {
        m_pGit = nullptr;
        return;
    }
    DWORD cookie = 0;
    // The global interface table lets a thread of another apartment obtain a usable pointer by
    // cookie. ConfigFromTable does so for change events and for RegisterChannel.
    if (FAILED(m_pGit->RegisterInterfaceInGlobal(m_pConfig, IID_IZafDiagConfig, &cookie))) return;
    m_dwGitCookie.store(cookie);
    // 0xFEFEFEFE stands for no subscription: Disconnect puts it back and calls Unadvise only when
    // the earlier value differs.
    if (m_dwAdviseCookie.load() != 0xFEFEFEFE) return;
    IConnectionPointContainer* container = nullptr;
    if (FAILED(m_pConfig->QueryInterface(IID_IConnectionPointContainer, reinterpret_cast<void**>(&container))) ||
        !container) {
        return;
    }
    IConnectionPoint* point = nullptr;
    hr = container->FindConnectionPoint(DIID__IZafDiagConfigEvents, &point);
    container->Release();
    if (FAILED(hr) || !point) return;
    DWORD advise = 0;
    if (FAILED(point->Advise(static_cast<IDispatch*>(this), &advise))) {
        point->Release();
        return;
    }
    m_pConnectionPoint = point;
    m_dwAdviseCookie.store(advise);
    RefreshConfig(m_pConfig);
}

// The listener calls this and the destructor calls it again: cookies are exchanged for their empty
// values and pointers set to null, so a second pass finds nothing to release. Events are stopped
// first, then the table entry is revoked, and the configuration object goes last.
void _ZafDiagSink::Disconnect() {
    DWORD advise = m_dwAdviseCookie.exchange(0xFEFEFEFE);
    if (m_pConnectionPoint) {
        if (advise != 0xFEFEFEFE) m_pConnectionPoint->Unadvise(advise);
        m_pConnectionPoint->Release();
        m_pConnectionPoint = nullptr;
    }
    DWORD cookie = m_dwGitCookie.exchange(0);
    if (m_pGit) {
        if (cookie) m_pGit->RevokeInterfaceFromGlobal(cookie);
        m_pGit->Release();
        m_pGit = nullptr;
    }
    if (m_pConfig) {
        m_pConfig->Release();
        m_pConfig = nullptr;
    }
}

_ZafDiagSink::~_ZafDiagSink() {
    Disconnect();
    DeleteCriticalSection(&m_lock);
    // The emitter stays loaded for the life of the process.
}

// Returns a pointer the caller must release, or null when the sink was never registered or is
// already disconnected.
IZafDiagConfig* _ZafDiagSink::ConfigFromTable() {
    DWORD cookie = m_dwGitCookie.load();
    IGlobalInterfaceTable* git = m_pGit;
    if (!cookie || !git) return nullptr;
    IZafDiagConfig* config = nullptr;
    if (FAILED(git->GetInterfaceFromGlobal(cookie, IID_IZafDiagConfig, reinterpret_cast<void**>(&config)))) {
        return nullptr;
    }
    return config;
}

void _ZafDiagSink::Log(DWORD level, DWORD processId, DWORD threadId, const wchar_t* timestamp,
                       const wchar_t* feature, const wchar_t* message) {
    // Shared among logging threads but exclusive against the library change in RefreshConfig, so
    // the emitter cannot be unloaded there while emit is running.
    std::shared_lock<std::shared_mutex> guard(m_emitterGuard);
    ZafDiagEmitProc emit = m_pEmit.load();
    if (!emit) return;
    std::wstring company(m_company);
    // For example, module "core" and feature "net" give "core.net", and a null feature gives
    // "core.". A null timestamp or message is passed on as null.
    std::wstring moduleFeature = m_module + L"." + (feature ? feature : L"");
    std::wstring stamp(timestamp ? timestamp : L"");
    std::wstring text(message ? message : L"");
    emit(company.c_str(), level, processId, threadId, timestamp ? stamp.c_str() : nullptr, moduleFeature.c_str(),
         message ? text.c_str() : nullptr);
}

// The feature is registered locally even if the server cannot be reached or refuses it; its level
// is then 0.
int* _ZafDiagSink::RegisterChannel(std::wstring feature) {
    LONG level = 0;
    if (IZafDiagConfig* config = ConfigFromTable()) {
        BSTR module = alloc(m_module);
        BSTR name = alloc(feature);
        // AddFeature has no module parameter, so the module must be set first.
        if (FAILED(config->SetApplication(module)) || FAILED(config->AddFeature(name, &level))) level = 0;
        SysFreeString(module);
        SysFreeString(name);
        config->Release();
    }
    int* word = RegisterFeature(std::move(feature));
    StoreLevel(word, static_cast<int>(level));
    return word;
}

// Reads the emitter path and the feature levels from the server. The single-pass do loop lets a
// failing step break to the common release code, and its HRESULT is returned; what was applied
// before the failure stays.
HRESULT _ZafDiagSink::RefreshConfig(IZafDiagConfig* config) {
    if (!config) return E_POINTER;
    EnterCriticalSection(&m_lock);
    HRESULT hr = S_OK;
    IDispatch* features = nullptr;
    IZafDiagFeatureList* list = nullptr;
    BSTR module = alloc(m_module);
    BSTR path = nullptr;
    do {
        hr = config->GetFeatures(module, &features);
        if (FAILED(hr) || !features) break;
        hr = features->QueryInterface(IID_IZafDiagFeatureList, reinterpret_cast<void**>(&list));
        if (FAILED(hr) || !list) break;
        hr = config->GetEmitterPath(&path);
        if (FAILED(hr)) break;
        std::wstring newPath(path ? path : L"", path ? SysStringLen(path) : 0);
        if (newPath != m_emitterPath) {
            // Waits until the Log calls in progress have left the emitter and holds off new ones
            // until the replacement is done. If no new emitter loads, m_pEmit stays null and Log
            // returns without output.
            std::unique_lock<std::shared_mutex> swap(m_emitterGuard);
            if (m_hEmitter) {
                m_pEmit.store(nullptr);
                FreeLibrary(m_hEmitter);
                m_hEmitter = nullptr;
            }
            // Remember the path even when it names no usable emitter, so that a
            // later change back to a good path loads it again.
            m_emitterPath = newPath;
            if (HMODULE lib = LoadLibraryW(newPath.c_str())) {
                auto emit = reinterpret_cast<ZafDiagEmitProc>(GetProcAddress(lib, "Emit"));
                if (emit) {
                    m_pEmit.store(emit);
                    m_hEmitter = lib;
                } else {
                    FreeLibrary(lib);
                }
            }
        }
        std::vector<std::wstring> known = GetFeatureNames();
        // Indexes start at 1 and the count is read again on each pass. With two features, passes 1
        // and 2 read them, and pass 3 finds 2 < 3 and ends with a success code.
        for (LONG i = 1;; ++i) {
            LONG count = 0;
            hr = list->Count(&count);
            if (FAILED(hr) || count < i) break;
            BSTR name = nullptr;
            hr = list->Item(i, &name);
            if (FAILED(hr)) break;
            std::wstring feature(name ? name : L"", name ? SysStringLen(name) : 0);
            LONG level = 0;
            hr = config->SetApplication(module);
            if (SUCCEEDED(hr)) hr = config->GetFeatureLevel(name, &level);
            SysFreeString(name);
            if (FAILED(hr)) break;
            int* word = nullptr;
            for (const std::wstring& k : known) {
                if (k == feature) word = RegisterFeature(feature);
            }
            if (!word) word = RegisterFeature(feature);
            StoreLevel(word, static_cast<int>(level));
        }
    } while (false);
    if (list) list->Release();
    if (features) features->Release();
    SysFreeString(module);
    SysFreeString(path);
    LeaveCriticalSection(&m_lock);
    return hr;
}

int _ZafDiagSink::OnConfigChanged() {
    // Checked first without the lock, so an event after a stop need not wait for it, and again
    // under the lock, because StopDiagnostics may have cleared the handles in the meantime.
    if (!g_hStopEvent.load() || !g_hThread.load()) return 0;
    std::lock_guard<std::recursive_mutex> guard(diag_lock());
    if (!g_hStopEvent.load() || !g_hThread.load()) return 0;
    if (IZafDiagConfig* config = ConfigFromTable()) {
        // The call arrives from COM through Invoke, and a C++ exception must not cross that
        // boundary.
        try {
            RefreshConfig(config);
        } catch (...) {
        }
        config->Release();
    }
    return 0;
}

// Answers the event interface's identifier with the IDispatch pointer, since the events arrive
// through Invoke. No reference is counted here: the listener thread decides when the sink ends.
HRESULT _ZafDiagSink::QueryInterface(REFIID riid, void** ppv) {
    if (!ppv) return E_POINTER;
    if (riid == IID_IUnknown || riid == IID_IDispatch || riid == DIID__IZafDiagConfigEvents) {
        *ppv = static_cast<IDispatch*>(this);
        return S_OK;
    }
    *ppv = nullptr;
    return E_NOINTERFACE;
}

HRESULT _ZafDiagSink::GetTypeInfoCount(UINT* count) {
    if (count) *count = 0;
    return S_OK;
}

HRESULT _ZafDiagSink::GetTypeInfo(UINT, LCID, ITypeInfo** info) {
    if (info) *info = nullptr;
    return E_NOTIMPL;
}

HRESULT _ZafDiagSink::GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) { return E_NOTIMPL; }

HRESULT _ZafDiagSink::Invoke(DISPID id, REFIID, LCID, WORD, DISPPARAMS*, VARIANT* result, EXCEPINFO*, UINT*) {
    if (id != DISPID_ZAFDIAG_CONFIGCHANGED) return DISP_E_MEMBERNOTFOUND;
    int r = OnConfigChanged();
    if (result) {
        VariantInit(result);
        result->vt = VT_I4;
        result->lVal = r;
    }
    return S_OK;
}
