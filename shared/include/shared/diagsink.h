// The module's concrete log object, which takes its feature levels from the
// diagnostics-configuration server and hands lines to the emitter it names,
// and the listener thread that publishes it.
#pragma once
#include <shared/loginterface.h>
#include <shared/zafdiag.h>

#include <atomic>
#include <shared_mutex>
#include <string>

#pragma GCC visibility push(hidden)

// Starts the module's listener once; returns when it has published its log
// object or given up. Window messages of the caller are dispatched meanwhile.
void StartDiagnostics(const wchar_t* company, const wchar_t* module);
// Stops the listener (waiting up to 10 s) and forgets the names.
void StopDiagnostics();

class _ZafDiagSink : public CLogInterface, public IDispatch {
public:
    _ZafDiagSink(const wchar_t* company, const wchar_t* module);
    ~_ZafDiagSink() override;

    void Log(DWORD level, DWORD processId, DWORD threadId, const wchar_t* timestamp, const wchar_t* feature,
             const wchar_t* message) override;
    int* RegisterChannel(std::wstring feature) override;
    HRESULT RefreshConfig(IZafDiagConfig* config);
    int OnConfigChanged();

    bool HasConfig() const { return m_pConfig != nullptr; }
    // Leaves the server: unadvises, revokes and releases. The object itself
    // stays valid for threads that still hold it.
    void Disconnect();

    // The event-sink part (not reference counted: its owner deletes it).
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override;
    ULONG STDMETHODCALLTYPE AddRef() override { return 2; }
    ULONG STDMETHODCALLTYPE Release() override { return 1; }
    HRESULT STDMETHODCALLTYPE GetTypeInfoCount(UINT* count) override;
    HRESULT STDMETHODCALLTYPE GetTypeInfo(UINT, LCID, ITypeInfo** info) override;
    HRESULT STDMETHODCALLTYPE GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override;
    HRESULT STDMETHODCALLTYPE Invoke(DISPID id, REFIID, LCID, WORD, DISPPARAMS*, VARIANT* result, EXCEPINFO*,
                                     UINT*) override;

private:
    IZafDiagConfig* ConfigFromTable();

    std::atomic<DWORD> m_dwAdviseCookie{0xFEFEFEFE};
    IConnectionPoint* m_pConnectionPoint = nullptr;
    IZafDiagConfig* m_pConfig = nullptr;
    IGlobalInterfaceTable* m_pGit = nullptr;
    std::atomic<DWORD> m_dwGitCookie{0};
    CRITICAL_SECTION m_lock;
    std::wstring m_company;
    std::wstring m_module;
    std::wstring m_emitterPath;
    HMODULE m_hEmitter = nullptr;
    std::atomic<ZafDiagEmitProc> m_pEmit{nullptr};
    // Held shared by a line on its way into the emitter, exclusively while a
    // refresh swaps the emitter, so a library is never unloaded under a caller.
    std::shared_mutex m_emitterGuard;
};

#pragma GCC visibility pop
