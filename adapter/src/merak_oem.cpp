#include "merak_oem.h"
#include "cs_guard.h"

#include "device_path_names.h"
#include "engine_errors.h"
#include "presence.h"

#include <shared/functrace.h>

#include <cstring>

namespace {
CMerakOEM* g_pMerakOEMScanner = nullptr;
// Lives as long as the library's image: it guards the binding up to the
// unload, and a critical section needs no destructor.
CRITICAL_SECTION* BindingCreationLock() {
    static CRITICAL_SECTION lock;
    static const bool made = (InitializeCriticalSection(&lock), true);
    (void)made;
    return &lock;
}

}  // namespace

thread_local DWORD CMerakOEM::t_dwCallLoad = 0;
std::atomic<DWORD> CMerakOEM::s_dwLoads{0};

CMerakOEM& MerakOEM() {
    EnterCriticalSection(BindingCreationLock());
    if (!g_pMerakOEMScanner) g_pMerakOEMScanner = new CMerakOEM;
    CMerakOEM& binding = *g_pMerakOEMScanner;
    LeaveCriticalSection(BindingCreationLock());
    return binding;
}

void ShutdownMerakOEM() {
    EnterCriticalSection(BindingCreationLock());
    delete g_pMerakOEMScanner;
    g_pMerakOEMScanner = nullptr;
    LeaveCriticalSection(BindingCreationLock());
}

CMerakOEM::CMerakOEM() {
    InitializeCriticalSection(&m_lock);
    wchar_t folder[MAX_PATH] = {};
    const UINT n = GetSystemDirectoryW(folder, MAX_PATH);
    if (n > 0 && n < MAX_PATH) m_strSystemFolder = folder;
    m_dwSuppressionStart = GetTickCount();
}

CMerakOEM::~CMerakOEM() {
    {
        CriticalSectionGuard guard(m_lock);
        UnloadLocked(false);
        if (m_hDeviceEvent) CloseHandle(m_hDeviceEvent);
        m_hDeviceEvent = nullptr;
    }
    for (HANDLE h : {m_hCreatedOk, m_hCreatedFailed, m_hDeleted})
        if (h) CloseHandle(h);
    DeleteCriticalSection(&m_lock);
}

bool CMerakOEM::LoadLLD(const std::wstring& devicePath, const std::wstring& driverFileName, DWORD vendorId,
                        DWORD productId, bool handleMode, bool separateBackGamma, bool keepCount) {
    bool result = false;
    CFuncTraceHolder trace;
    trace.Reset(m_log.NewFuncTrace(L"LoadLLD"));
    if (trace) trace->SetReturnBool(&result);
    m_log.Log(LEC_INFO, false, L"LoadLLD", L"strUniqueScannerName = %s", devicePath.c_str());
    CriticalSectionGuard guard(m_lock);
    const int countBefore = m_nLoadCount;
    result = LoadLocked(devicePath, driverFileName, vendorId, productId, handleMode, separateBackGamma);
    if (keepCount) m_nLoadCount = countBefore;
    return result;
}

bool CMerakOEM::LoadLocked(const std::wstring& devicePath, const std::wstring& driverFileName, DWORD vendorId,
                           DWORD productId, bool handleMode, bool separateBackGamma) {
    m_bHandleMode = handleMode;
    m_bSeparateBackGamma = separateBackGamma;
    m_strDriverFileName = driverFileName;
    m_dwVendorId = vendorId;
    m_dwProductId = productId;
    m_strDevicePath = devicePath;
    m_strSerial = HandshakeSerial(devicePath);

    if (m_hModule && m_bReloadRequest) {
        UnloadLocked(true);
        m_bReloadRequest = false;
    }
    if (m_hModule) {
        ++m_nLoadCount;
        return true;
    }
    // A path without a serial names no engine device.
    if (m_strSerial.empty() || m_strSystemFolder.empty()) return false;
    // The library is named by its full path, so neither the process's
    // current folder nor its search path is touched while other threads run.
    const std::wstring libraryPath = m_strSystemFolder + L"\\" + driverFileName;
    if (!IsDevicePresent(devicePath)) return false;
    const std::string identity = EngineIdentity(vendorId, productId, m_strSerial);
    if (handleMode && !RequestCreateDevice(driverFileName)) return false;

    // Every failure from here on gives the service's device object back.
    auto giveBack = [&] {
        if (handleMode) RequestDeleteDevice(driverFileName);
    };
    // The engine is brought up on its own and handed to the other threads
    // only once its device is open: until then they find no engine.
    const HMODULE module = LoadLibraryW(libraryPath.c_str());
    if (!module) {
        m_log.Log(LEC_ERROR, false, L"LoadLLD", L"LoadLLD failed because %s could not be loaded. GetLastError returns %d",
                  libraryPath.c_str(), int(GetLastError()));
        giveBack();
        return false;
    }
    EngineExports exports{};
    auto missing = [&] {
        m_log.Log(LEC_ERROR, false, L"LoadLLD", L"LoadLLD failed because some of the LLD functions are missing");
        FreeLibrary(module);
    };
    if (!BindEngineExports(module, exports)) {
        missing();
        giveBack();
        return false;
    }
    const HMEKDEVICE device = exports.OpenMekDevice(identity.c_str());
    if (!device) {
        CaptureLastError(exports);
        m_log.Log(LEC_ERROR, false, L"LoadLLD", L"LoadLLD failed because the engine refused to open the device: error 0x%X",
                  unsigned(m_dwLastError));
        missing();
        giveBack();
        return false;
    }
    if (!m_hDeviceEvent) m_hDeviceEvent = CreateNamedEvent(DeviceInUseEventName(vendorId, productId, m_strSerial));
    m_bReinitialise = false;
    if (!exports.ExtInitializeScanner(device)) {
        CaptureLastError(exports);
        if (m_dwLastError == LLD_ERR_PAPER_JAM || m_dwLastError == LLD_ERR_COVER_OPEN) {
            m_bReinitialise = true;
        } else {
            m_log.Log(LEC_ERROR, false, L"LoadLLD",
                      L"LoadLLD failed because the engine could not initialise the scanner: error 0x%X",
                      unsigned(m_dwLastError));
            exports.CloseMekDevice(device);
            GiveBackDevice();
            missing();
            return false;
        }
    }
    {
        std::unique_lock<std::shared_mutex> engine(m_engineLock);
        m_Ex = exports;
        m_hDevice = device;
        m_hModule = module;
        m_dwLoad = ++s_dwLoads;
    }
    m_bFreshLoad = true;
    ++m_nLoadCount;
    return true;
}

bool CMerakOEM::UnloadLLD(bool force) {
    CriticalSectionGuard guard(m_lock);
    UnloadLocked(force);
    return true;
}

void CMerakOEM::UnloadLocked(bool force) {
    if (!m_hModule) {
        if (m_nLoadCount > 0) --m_nLoadCount;
        return;
    }
    if (m_nUserCount > 0) --m_nUserCount;
    if (m_nUserCount == 0) m_bButtonsInitialised = false;
    const int before = m_nLoadCount;
    if (m_nLoadCount > 0) --m_nLoadCount;
    if (m_nLoadCount < 1 || force) {
        CloseDevice();
        FreeEngine();
    }
    if (force) m_nLoadCount = before;
}

void CMerakOEM::FreeEngine() {
    {
        // Waits for the engine calls under way on other threads.
        std::unique_lock<std::shared_mutex> engine(m_engineLock);
        if (m_hModule) FreeLibrary(m_hModule);
        m_hModule = nullptr;
        std::memset(&m_Ex, 0, sizeof m_Ex);
    }
    m_bJobOpen = false;
    m_bPageStarted = false;
}

bool CMerakOEM::ReloadLLD(const std::wstring& devicePath, const std::wstring& driverFileName, DWORD vendorId,
                          DWORD productId, bool handleMode, bool separateBackGamma) {
    // The look at the request, the unload and the load are one step under
    // the binding's lock: the button thread and a client's scan share this
    // binding, and the other thread must neither find the engine unloaded
    // between them (its call would fail as if the scanner were gone) nor
    // reload it a second time once this one has.
    CriticalSectionGuard guard(m_lock);
    if (!m_hModule || !m_bReloadRequest) return true;
    const int count = m_nLoadCount;
    m_nLoadCount = 1;
    UnloadLocked(false);
    // The delete request has ended the service's device object; the create
    // request of the load makes it again, so there is nothing to wait for.
    m_nLoadCount = count;
    const bool loaded = LoadLocked(devicePath, driverFileName, vendorId, productId, handleMode, separateBackGamma);
    if (loaded) Initialize();
    m_nLoadCount = count;
    m_bReloadRequest = false;
    return loaded;
}

bool CMerakOEM::Initialize() {
    bool result = false;
    CFuncTraceHolder trace;
    trace.Reset(m_log.NewFuncTrace(L"Initialize"));
    if (trace) trace->SetReturnBool(&result);
    CriticalSectionGuard guard(m_lock);
    if (!m_hModule || !m_hDevice) {
        m_dwLastError = LLD_ERR_CONNECT_FAILED;
        return result;
    }
    if (m_nUserCount == 0 && m_bFreshLoad) {
        m_bPageStarted = false;
        m_bJobOpen = false;
        m_bButtonsInitialised = false;
        m_bFreshLoad = false;
    }
    ++m_nUserCount;
    return result = true;
}

void CMerakOEM::ReleaseUser() {
    CriticalSectionGuard guard(m_lock);
    if (m_nUserCount > 0) --m_nUserCount;
    if (m_nUserCount == 0) m_bButtonsInitialised = false;
    if (!m_hModule) m_dwLastError = LLD_ERR_CONNECT_FAILED;
}

bool CMerakOEM::CloseDevice() {
    bool closed = false;
    {
        // Waits for the engine calls under way on other threads; later ones
        // find no device and fail as without an engine.
        std::unique_lock<std::shared_mutex> engine(m_engineLock);
        if (m_hDevice) {
            if (m_Ex.CloseMekDevice) m_Ex.CloseMekDevice(m_hDevice);
            m_hDevice = nullptr;
            closed = true;
        }
    }
    if (closed) GiveBackDevice();
    return true;
}

void CMerakOEM::GiveBackDevice() {
    if (m_hDeviceEvent) CloseHandle(m_hDeviceEvent);
    m_hDeviceEvent = nullptr;
    RequestDeleteDevice(m_strDriverFileName);
}

HANDLE CMerakOEM::CreateNamedEvent(const std::wstring& name) {
    SECURITY_DESCRIPTOR sd;
    InitializeSecurityDescriptor(&sd, SECURITY_DESCRIPTOR_REVISION);
    SetSecurityDescriptorDacl(&sd, TRUE, nullptr, FALSE);
    SECURITY_ATTRIBUTES sa{sizeof sa, &sd, TRUE};
    return CreateEventW(&sa, FALSE, FALSE, name.c_str());
}

bool CMerakOEM::Handshake(const std::wstring& driverFileName, const wchar_t* request, HANDLE answer, HANDLE failure) {
    const std::wstring base = HandshakeBase(driverFileName, m_strSerial);
    if (base.empty() || !answer) return false;
    // An answer that came after an earlier request gave up must not answer
    // this one.
    ResetEvent(answer);
    if (failure) ResetEvent(failure);
    HANDLE requestEvent = OpenEventW(EVENT_MODIFY_STATE, FALSE, (base + request).c_str());
    if (!requestEvent) return false;
    SetEvent(requestEvent);
    CloseHandle(requestEvent);
    HANDLE answers[2] = {answer, failure};
    return WaitForMultipleObjects(failure ? 2 : 1, answers, FALSE, 10000) == WAIT_OBJECT_0;
}

bool CMerakOEM::RequestCreateDevice(const std::wstring& driverFileName) {
    const std::wstring base = HandshakeBase(driverFileName, m_strSerial);
    if (base.empty()) return false;
    if (!m_hCreatedOk) m_hCreatedOk = CreateNamedEvent(base + L"_CREATED_OK");
    if (!m_hCreatedFailed) m_hCreatedFailed = CreateNamedEvent(base + L"_CREATED_FAILED");
    return Handshake(driverFileName, L"_CREATE", m_hCreatedOk, m_hCreatedFailed);
}

bool CMerakOEM::RequestDeleteDevice(const std::wstring& driverFileName) {
    const std::wstring base = HandshakeBase(driverFileName, m_strSerial);
    if (base.empty()) return false;
    if (!m_hDeleted) m_hDeleted = CreateNamedEvent(base + L"_DELETED");
    return Handshake(driverFileName, L"_DELETE", m_hDeleted, nullptr);
}

bool CMerakOEM::UpdateLastError() {
    std::shared_lock<std::shared_mutex> hold(m_engineLock);
    if (!m_hModule || t_dwCallLoad != m_dwLoad) {
        m_dwLastError = LLD_ERR_CONNECT_FAILED;
        return true;
    }
    CaptureLastError(m_Ex);
    return true;
}

void CMerakOEM::CaptureLastError(const EngineExports& exports) {
    if (exports.ExtGetScannerStatusEx) {
        BYTE a = 0, b = 0, c = 0;
        DWORD code = 2999;
        if (exports.ExtGetScannerStatusEx(&a, &b, &c, &code)) m_dwLastLongCode = code;
    }
    m_dwLastError = LongCodeToLLDError(m_dwLastLongCode);
}

std::wstring CMerakOEM::ErrorCodeToString(DWORD code) { return EngineErrorText(code); }
