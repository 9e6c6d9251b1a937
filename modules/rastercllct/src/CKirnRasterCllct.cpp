// The collector object's life: construction, configuration, the module
// control codes it does not serve, and the two module functions the other
// steps use (the boundary names and the message-pumping sleep).
#include "CKirnRasterCllct.h"

#include <shared/win32utils.h>

#include <cwchar>

// Binds the collector to its neighbours, reads its settings and keeps the hand-out position
// consistent between collections. Configure replaces the references and puts the position back to
// its start before it loads the settings, so settings that fail to load leave new references
// beside the earlier sizes and boundary. FetchNextBand advances that same position band by band,
// and AbandonCollection returns it to the start when a block cannot be cut into whole lines.
// ParseBoundary matches names exactly, case included, and answers kBoundaryNone for missing and
// unknown text alike. PumpingSleep is the default wait that SettleScanResult calls through m_sleep
// while the lamp warms up.
LONG ParseBoundary(const wchar_t* xpath, XmlStoreTmpl<std::wstring>& store) {
    static const struct {
        const wchar_t* name;
        LONG level;
    } kNames[] = {{L"Band", kBoundaryBand},         {L"Image", kBoundaryImage}, {L"Page", kBoundaryPage},
                  {L"Document", kBoundaryDocument}, {L"Job", kBoundaryJob},     {L"Session", kBoundarySession}};
    std::wstring text;
    if (!store.GetValue(xpath, text)) return kBoundaryNone;
    for (const auto& n : kNames)
        if (text == n.name) return n.level;
    return kBoundaryNone;
}

void PumpingSleep(DWORD milliseconds) {
    // Nothing sets this event, so it cannot end the wait early. If it cannot be created, the
    // function returns at once without sleeping.
    HANDLE never = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    if (!never) return;
    WaitWithMessagePump(never, milliseconds);
    CloseHandle(never);
}

CKirnRasterCllct::CKirnRasterCllct() {
    LOG_FUNC_TRACE(trace, L"FinalConstruct");
}

CKirnRasterCllct::~CKirnRasterCllct() {
    {
        // The inner scope ends the trace before the members are released.
        LOG_FUNC_TRACE(trace, L"FinalRelease");
    }
    m_heldBack.clear();
    m_spare.Reset();
    m_bandFactory.Reset();
    m_poolFactory.Reset();
    m_errorText.clear();
    m_results.clear();
    m_status.Reset();
    m_memMgr.Reset();
    m_currentPool.Reset();
    m_records.clear();
    m_recordOpen = false;
    m_pools.clear();
    // The precursor goes last, after the pools that were pulled from it.
    m_precursor.Reset();
}

HRESULT STDMETHODCALLTYPE CKirnRasterCllct::Control(LONG lCC, BSTR strXMLIn, BSTR* strXMLOut, VARIANT* pvBufIn,
                                                    VARIANT* pvBufOut) {
    LOG_FUNC_TRACE(trace, L"Control");
    // Every control code gets this answer; the arguments are only logged, and the output
    // parameters stay unwritten.
    HRESULT hr = E_NOTIMPL;
    if (trace) {
        trace->SetReturnHR(&hr,
                           L"lCC = 0x%08X, strXMLIn = \"%s\", strXMLOut = 0x%08X, pvBufIn = 0x%08X, pvBufOut = 0x%08X",
                           static_cast<unsigned>(lCC), strXMLIn ? strXMLIn : L"",
                           static_cast<unsigned>(reinterpret_cast<uintptr_t>(strXMLOut)),
                           static_cast<unsigned>(reinterpret_cast<uintptr_t>(pvBufIn)),
                           static_cast<unsigned>(reinterpret_cast<uintptr_t>(pvBufOut)));
    }
    return hr;
}

namespace {

// Keeps `member` on the interface of `object`, or empties it when the object
// is null or lacks the interface; the same object as before changes nothing.
template <class I>
void TakeReference(platform::ComPtr<I>& member, IUnknown* object) {
    if (object && member) {
        // COM guarantees one stable pointer per object only for IUnknown, so both sides are
        // queried for it before they are compared.
        platform::ComPtr<IUnknown> held;
        member->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(held.ReleaseAndGetAddressOf()));
        platform::ComPtr<IUnknown> given;
        object->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(given.ReleaseAndGetAddressOf()));
        if (held && held == given) return;
    }
    member.Reset();
    // A failed query is not reported: the member just stays empty. For m_status this means
    // SettleScanResult returns the error without prompting.
    if (object) object->QueryInterface(platform::IidOf<I>(), reinterpret_cast<void**>(member.ReleaseAndGetAddressOf()));
}

}  // namespace

HRESULT STDMETHODCALLTYPE CKirnRasterCllct::Configure(LONG lModuleID, IUnknown* modPrecursor, IUnknown* modMemMgr,
                                                      IUnknown* modActvStatus, BSTR strSettings) {
    LOG_FUNC_TRACE(trace, L"Configure");
    HRESULT hr = E_FAIL;
    if (trace) {
        trace->SetReturnHR(&hr, L"lModuleID = %d, modPrecursor = 0x%08X, modMemMgr = 0x%08X, modActvStatus = 0x%08X",
                           static_cast<int>(lModuleID),
                           static_cast<unsigned>(reinterpret_cast<uintptr_t>(modPrecursor)),
                           static_cast<unsigned>(reinterpret_cast<uintptr_t>(modMemMgr)),
                           static_cast<unsigned>(reinterpret_cast<uintptr_t>(modActvStatus)));
    }
    // No C++ exception may cross the COM boundary, so each becomes an HRESULT here.
    try {
        TakeReference(m_precursor, modPrecursor);
        TakeReference(m_memMgr, modMemMgr);
        TakeReference(m_status, modActvStatus);
        m_moduleId = lModuleID;
        m_sessionFront = true;
        m_savedBoundary = kBoundaryPage;
        m_linesHandedOut = 0;
        m_lineOffset = 0;
        m_bytesHandedOut = 0;
        m_sideToggle = false;

        MSXML6StoreSTL settings;
        if (!settings.LoadXML(strSettings ? strSettings : L"") || !settings.MoveToRoot()) return hr;
        // The fallbacks for both sizes equal the members' initial values.
        m_vbufSize = settings.GetValueInt(L"/Configure/VBufSize", 512000);
        m_blockSize = settings.GetValueInt(L"/Configure/BlockSize", 65536);
        std::wstring empty;
        // Only the exact text "true" switches this on; a missing element or "True" switches it
        // off.
        m_emptyBlocks = settings.GetValue(L"/Configure/EmptyBlocks", empty) && empty == L"true";
        m_boundary = ParseBoundary(L"/Configure/Boundary", settings);
        hr = S_OK;
    } catch (const std::bad_alloc&) {
        hr = E_OUTOFMEMORY;
    } catch (...) {
        hr = E_UNEXPECTED;
    }
    return hr;
}

// Forgets what the last collection left to hand out.
void CKirnRasterCllct::ClearCollection() {
    m_pools.clear();
    m_records.clear();
    // The open record is the newest one in m_records, so the flag must fall with the queue;
    // otherwise the next collection would try to complete a record that is gone.
    m_recordOpen = false;
}

// Drops everything collected and every band in flight, so that nothing of
// a collection whose data cannot be handed out reaches the consumer later.
void CKirnRasterCllct::AbandonCollection() {
    ClearCollection();
    m_currentPool.Reset();
    m_heldBack.clear();
    // The spare band is kept for reuse; only its byte count is cleared.
    if (m_spare) m_spare->put_BytesWritten(0);
    // FetchNextBand adds this count to the block's offset. With 100 bytes per line, 10 lines per
    // side and 4000 bytes filled, the first band leaves 1000 here and flips m_sideToggle; without
    // the resets the next pool would start 1000 bytes in, on the wrong side.
    m_bytesHandedOut = 0;
    m_linesHandedOut = 0;
    m_lineOffset = 0;
    m_sideToggle = false;
    m_sessionFront = true;
    m_savedBoundary = kBoundaryPage;
}
