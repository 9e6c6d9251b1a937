// Operating-system wrappers: each failure leaves its code pair, internal
// code and text in the wrapper's own error record.
#include "oswrap.h"

#include "debuglog.h"

#include <atomic>
#include <cctype>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>

namespace {
// The value -1 means no override, so GetWindowsVersion asks the system. A queried answer is not
// stored here; only SetCachedWindowsVersion changes it, and passing -1 restores the query.
std::atomic<int> g_iWindowsVersionOverride{-1};
// While this is null, GetModuleFileNameA names the program's executable, so GetModuleFolder gives
// the executable's folder and not that of a DLL.
HMODULE g_hModule = nullptr;
std::atomic<DWORD> g_dwCirBufInstance{0};

std::string global_name(const char* name, BOOL bGlobal) {
    std::string n = bGlobal ? "Global\\" : "";
    n += name;
    return n;
}

// The search covers the whole path, folder names included. Needles must be in upper case because
// the path is converted first. FALSE means the path could not be read; a path without a match
// returns TRUE with the flag cleared.
BOOL module_path_contains(const char* const* needles, size_t count, BOOL* pbFlag) {
    if (!pbFlag) return FALSE;
    *pbFlag = FALSE;
    char path[MAX_PATH] = {};
    DWORD n = GetModuleFileNameA(nullptr, path, MAX_PATH);
    if (n == 0) return FALSE;
    // Older Windows versions can return a truncated path without a terminator, and the loops below
    // depend on one.
    path[MAX_PATH - 1] = 0;
    // toupper is undefined for negative values, which a plain char yields for non-ASCII letters,
    // hence the cast.
    for (char* p = path; *p; ++p) *p = char(toupper(static_cast<unsigned char>(*p)));
    for (size_t i = 0; i < count; ++i)
        if (strstr(path, needles[i])) *pbFlag = TRUE;
    return TRUE;
}
}  // namespace

// ---------------------------------------------------------------- security

// Owner rights stand for the account that created the object: every process
// of that account (the creator and the openers it serves) gets full access,
// as do SYSTEM and the administrators; no other account and no lowered
// integrity level can open the object.
const char WindowsAPI::kSharedObjectSDDL[] = "D:P(A;;GA;;;OW)(A;;GA;;;SY)(A;;GA;;;BA)";

SharedObjectSecurity::~SharedObjectSecurity() {
    // The conversion function allocates the descriptor on the local heap, so LocalFree is the
    // matching release.
    if (m_pDescriptor) LocalFree(m_pDescriptor);
}

// Repeated calls keep the first descriptor. The attributes only point at it, so this object must
// live until the create call that uses them has returned.
BOOL SharedObjectSecurity::Build() {
    if (m_pDescriptor) return TRUE;
    PSECURITY_DESCRIPTOR sd = nullptr;
    if (!ConvertStringSecurityDescriptorToSecurityDescriptorA(WindowsAPI::kSharedObjectSDDL, SDDL_REVISION_1, &sd,
                                                              nullptr))
        return FALSE;
    m_pDescriptor = sd;
    m_Attributes.nLength = sizeof(m_Attributes);
    m_Attributes.lpSecurityDescriptor = sd;
    m_Attributes.bInheritHandle = FALSE;
    return TRUE;
}

BOOL WindowsAPI::BuildSharedSecurityAttribute(SharedObjectSecurity* pSecurity) {
    return pSecurity ? pSecurity->Build() : FALSE;
}

// Only an exact triple matches: platform 2, version 5.1 gives 6, while 6.1 has no row and gives
// 12. Codes 0 to 2 belong to platform 1, the line without NT security, which SharedMemory::Create
// relies on when it tests for a code above 2.
int WindowsAPI::WindowsVersionCode(DWORD dwPlatformId, DWORD dwMajor, DWORD dwMinor) {
    struct Row {
        DWORD platform, major, minor;
        int code;
    };
    static const Row kRows[] = {{1, 4, 0, 0}, {1, 4, 10, 1}, {1, 4, 90, 2}, {2, 3, 51, 3}, {2, 4, 0, 4},
                                {2, 5, 0, 5}, {2, 5, 1, 6},  {2, 5, 2, 8},  {2, 6, 0, 9}};
    for (const Row& r : kRows)
        if (r.platform == dwPlatformId && r.major == dwMajor && r.minor == dwMinor) return r.code;
    return 12;
}

BOOL WindowsAPI::GetWindowsVersion(int* piWindowsVersion) {
    if (!piWindowsVersion) return FALSE;
    int cached = g_iWindowsVersionOverride.load();
    if (cached != -1) {
        *piWindowsVersion = cached;
        return TRUE;
    }
    OSVERSIONINFOA info{};
    // GetVersionExA rejects the structure unless its size is filled in beforehand.
    info.dwOSVersionInfoSize = sizeof(info);
    if (!GetVersionExA(&info)) return FALSE;
    *piWindowsVersion = WindowsVersionCode(info.dwPlatformId, info.dwMajorVersion, info.dwMinorVersion);
    return TRUE;
}

void WindowsAPI::SetCachedWindowsVersion(int iWindowsVersion) { g_iWindowsVersionOverride.store(iWindowsVersion); }

// ------------------------------------------------------- host and module

BOOL IsServiceHost(BOOL* pbFlag) {
    static const char* const kHosts[] = {"SVCHOST.EXE", "STISVC.EXE", "WIAHOST.EXE", "DLLHOST.EXE"};
    return module_path_contains(kHosts, 4, pbFlag);
}

BOOL IsPhotoshopHost(BOOL* pbFlag) {
    static const char* const kHosts[] = {"PHOTOSHOP"};
    return module_path_contains(kHosts, 1, pbFlag);
}

void SetModuleHandle(HMODULE hModule) { g_hModule = hModule; }
HMODULE GetEngineModuleHandle() { return g_hModule; }

BOOL GetModuleFolder(char pszFolder[MAX_PATH]) {
    if (!pszFolder) return FALSE;
    char path[MAX_PATH] = {};
    // A successful call need not reset the last error, so an old ERROR_INSUFFICIENT_BUFFER could
    // make a path of full length look truncated in the test below.
    SetLastError(ERROR_SUCCESS);
    DWORD n = GetModuleFileNameA(g_hModule, path, MAX_PATH);
    if (n == 0 || (n == MAX_PATH && GetLastError() == ERROR_INSUFFICIENT_BUFFER)) return FALSE;
    path[MAX_PATH - 1] = 0;
    char* start = path;
    if (*start == '"') ++start;
    char* last = strrchr(start, '\\');
    if (!last) last = strrchr(start, '/');  // a Linux path the layer passed through unchanged
    // Cutting at the last separator turns C:\App\engine.dll into C:\App, without a trailing
    // backslash. A path with no separator gives an empty folder.
    if (last)
        *last = 0;
    else
        *start = 0;
    char folder[MAX_PATH] = {};
    memcpy(folder, start, strnlen(start, MAX_PATH - 1));
    // The whole zero-padded array is copied, so the caller's buffer must hold MAX_PATH bytes
    // whatever the length of the folder. It is written only on success.
    memcpy(pszFolder, folder, MAX_PATH);
    return TRUE;
}

// ---------------------------------------------------------------- strings

BOOL CopyBounded(char* pszDestination, size_t cbSize, const char* pszSource) {
    if (!pszDestination || cbSize == 0) return FALSE;
    if (!pszSource) pszSource = "";
    size_t i = 0;
    // The terminator is copied as part of the text, so with cbSize 4 "abc" fits and returns TRUE,
    // while "abcd" leaves "abc" and returns FALSE. A null source counts as an empty string.
    for (; i < cbSize; ++i) {
        pszDestination[i] = pszSource[i];
        if (pszSource[i] == 0) return TRUE;
    }
    pszDestination[cbSize - 1] = 0;
    return FALSE;
}

BOOL FormatBounded(char* pszDestination, size_t cbSize, const char* pszFormat, ...) {
    if (!pszDestination || cbSize == 0 || !pszFormat) return FALSE;
    // The destination is wiped before formatting, so no old bytes remain behind the text; for the
    // same reason no argument may point into it.
    memset(pszDestination, 0, cbSize);
    va_list args;
    va_start(args, pszFormat);
    int n = vsnprintf(pszDestination, cbSize, pszFormat, args);
    va_end(args);
    // vsnprintf returns the length the full text needs without its terminator. With cbSize 8, a
    // result of 7 fits and 8 means the last character was lost.
    if (n < 0 || size_t(n) >= cbSize) {
        pszDestination[cbSize - 1] = 0;
        return FALSE;
    }
    return TRUE;
}

HRESULT FormatChecked(char* pszDestination, size_t cbSize, const char* pszFormat, ...) {
    // Rejected arguments leave the destination untouched, whereas text that is too long leaves a
    // terminated prefix. Unlike FormatBounded, this does not clear the rest of the buffer.
    if (cbSize == 0 || cbSize >= 0x80000000u || !pszDestination || !pszFormat) return E_INVALIDARG;
    va_list args;
    va_start(args, pszFormat);
    int n = vsnprintf(pszDestination, cbSize, pszFormat, args);
    va_end(args);
    if (n < 0 || size_t(n) > cbSize - 1) {
        pszDestination[cbSize - 1] = 0;
        return STRSAFE_E_INSUFFICIENT_BUFFER;
    }
    return S_OK;
}

// -------------------------------------------------------------- Semaphore

Semaphore::~Semaphore() { Close(); }

// Without a name this makes a private semaphore; with one it insists on being the creator. An
// existing name fails with kIntSemaphoreExists, the code Event::CreateOrOpen needs to tell that
// case from a real failure. The member changes only on success, so a failed call keeps the earlier
// handle.
BOOL Semaphore::Open(const char* pszName, BOOL bGlobal, LONG lInitialCount) {
    int version = 0;
    if (!WindowsAPI::GetWindowsVersion(&version)) {
        SetError(ErrPair::kSystemCall, kIntSystemCall, "at Semaphore::Open(),if(!WindowsAPI::GetWindowsVersion())");
        return FALSE;
    }
    static const char kCreateText[] = "at Semaphore::Open(),HANDLE hSem=CreateSemaphore()=>if(hSem==NULL)";
    HANDLE h = nullptr;
    if (!pszName) {
        h = CreateSemaphoreA(nullptr, lInitialCount, SEMAPHORE_MAXIMUM_COUNT, nullptr);
    } else {
        SharedObjectSecurity security;
        if (!WindowsAPI::BuildSharedSecurityAttribute(&security)) {
            SetError(ErrPair::kSystemCall, kIntSystemCall,
                     "at Semaphore::Open(),if(!WindowsAPI::BuildNULLDACL_SecurityAttribute())");
            return FALSE;
        }
        std::string name = global_name(pszName, bGlobal);
        h = CreateSemaphoreA(security.Get(), lInitialCount, SEMAPHORE_MAXIMUM_COUNT, name.c_str());
        // The create call returns a valid handle for an existing object as well, and only the last
        // error tells the two apart. It must be read before another call can overwrite it.
        if (h && GetLastError() == ERROR_ALREADY_EXISTS) {
            // The handle to the existing object is dropped here so that a
            // refused create never keeps that name alive.
            CloseHandle(h);
            SetError(ErrPair::kSystemCall, kIntSemaphoreExists, kCreateText);
            return FALSE;
        }
    }
    if (!h) {
        SetError(ErrPair::kSystemCall, kIntSystemCall, kCreateText);
        return FALSE;
    }
    m_hSemaphore.reset(h);
    return TRUE;
}

BOOL Semaphore::OpenExisting(const char* pszName, BOOL bGlobal) {
    HANDLE h = pszName ? OpenSemaphoreA(SEMAPHORE_ALL_ACCESS, FALSE, global_name(pszName, bGlobal).c_str()) : nullptr;
    if (!h) {
        SetError(ErrPair::kSystemCall, kIntSystemCall,
                 "at Semaphore::Open(),HANDLE hSem=CreateSemaphore()=>if(hSem==NULL)");
        return FALSE;
    }
    m_hSemaphore.reset(h);
    return TRUE;
}

int Semaphore::Wait(DWORD dwMilliseconds) {
    if (!m_hSemaphore) return kFailed;
    DWORD r = WaitForSingleObject(m_hSemaphore.get(), dwMilliseconds);
    if (r == WAIT_OBJECT_0) return kSignalled;
    if (r == WAIT_TIMEOUT) return kTimeout;
    return kFailed;
}

// An infinite wait cannot time out, so every result other than a signal is reported as a failure.
int Semaphore::Wait() { return Wait(INFINITE) == kSignalled ? kSignalled : kFailed; }

BOOL Semaphore::Release() {
    if (m_hSemaphore) ReleaseSemaphore(m_hSemaphore.get(), 1, nullptr);
    return TRUE;
}

BOOL Semaphore::Close() {
    m_hSemaphore.reset();
    return TRUE;
}

// ------------------------------------------------------------------ Event

Event::~Event() { Close(); }

// The lock is a named semaphore with a count of one. Everything is built in locals and moved into
// the members at the end, so a failure leaves the event closed and ready for another attempt. An
// open event refuses a second call until Close.
BOOL Event::CreateOrOpen(const char* pszName, BOOL bCreate) {
    if (m_bFlowControl_CreateOrOpen) {
        SetError(ErrPair::kLockState, kIntLockState,
                 bCreate ? "at Event::Create(),if(m_bFlowControl_CreateOrOpen)"
                         : "at Event::Open(),if(m_bFlowControl_CreateOrOpen)");
        return FALSE;
    }
    if (!pszName) pszName = "";
    size_t len = strlen(pszName);
    std::unique_ptr<char[]> name = MakeOwnedBuffer<char>(len + 1);
    if (!name) {
        SetError(ErrPair::kNoMemory, kIntNoMemory, "psz_event_name");
        return FALSE;
    }
    memcpy(name.get(), pszName, len + 1);
    std::unique_ptr<Semaphore> sem = MakeOwned<Semaphore>();
    if (!sem) {
        SetError(ErrPair::kNoMemory, kIntNoMemory, "p_sem");
        return FALSE;
    }
    BOOL ok = FALSE;
    if (bCreate) {
        ok = sem->Open(name.get(), TRUE, 1);
        // Losing the race to create the name is not an error: the existing semaphore is joined
        // with whatever count it has now, so the lock may already be held. Other failures are not
        // retried.
        if (!ok && sem->GetErrorRecord().dwInternalErrorCode == kIntSemaphoreExists)
            ok = sem->OpenExisting(name.get(), TRUE);
    } else {
        ok = sem->OpenExisting(name.get(), TRUE);
    }
    if (!ok) {
        // The local semaphore is destroyed on return, so its error record has to be saved first.
        CopyErrorFrom(*sem);
        return FALSE;
    }
    m_pSemaphore = std::move(sem);
    m_pszName = std::move(name);
    m_bFlowControl_CreateOrOpen = 1;
    return TRUE;
}

BOOL Event::Create(const char* pszName) { return CreateOrOpen(pszName, TRUE); }
BOOL Event::Open(const char* pszName) { return CreateOrOpen(pszName, FALSE); }

// Blocks without limit and takes the count from 1 to 0. A semaphore has no owning thread, so a
// second seize by the same thread waits too.
BOOL Event::_SeizeControl() {
    if (!m_bFlowControl_CreateOrOpen) {
        SetError(ErrPair::kLockState, kIntLockState, "at Event::_SeizeControl(),if(!m_bFlowControl_CreateOrOpen)");
        return FALSE;
    }
    if (m_pSemaphore->Wait() != Semaphore::kSignalled) {
        CopyErrorFrom(*m_pSemaphore);
        return FALSE;
    }
    return TRUE;
}

// A time of 0 tests the lock without waiting.
BOOL Event::_SeizeControl(DWORD dwMilliseconds) {
    if (!m_bFlowControl_CreateOrOpen) {
        SetError(ErrPair::kLockState, kIntLockState,
                 "at Event::_SeizeControl(DWORD dwMilliseconds),if(!m_bFlowControl_CreateOrOpen)");
        return FALSE;
    }
    int r = m_pSemaphore->Wait(dwMilliseconds);
    if (r != Semaphore::kSignalled) {
        // A time-out is a result: the caller reports its own pair.
        if (r == Semaphore::kFailed) CopyErrorFrom(*m_pSemaphore);
        return FALSE;
    }
    return TRUE;
}

// Nothing here checks that the caller holds the lock, so each call must pair with one successful
// seize.
BOOL Event::_ReleaseControl() {
    if (!m_bFlowControl_CreateOrOpen) {
        SetError(ErrPair::kLockState, kIntLockState, "at Event::_ReleaseControl(),if(!m_bFlowControl_CreateOrOpen)");
        return FALSE;
    }
    m_pSemaphore->Release();
    return TRUE;
}

// Closing the handle does not give back a seized count. A holder must release first, or other
// processes that have the semaphore open keep waiting.
BOOL Event::Close() {
    if (m_bFlowControl_CreateOrOpen) {
        m_pSemaphore.reset();
        m_pszName.reset();
        m_bFlowControl_CreateOrOpen = 0;
    }
    return TRUE;
}

BOOL Event::FreeLockObject(Event* pEvent) {
    if (!pEvent) return TRUE;
    // The release must precede Close, which clears the flag that _ReleaseControl tests. The event
    // must be held and heap-allocated, since it is deleted here.
    pEvent->_ReleaseControl();
    pEvent->Close();
    delete pEvent;
    return TRUE;
}

Event::HeldLock Event::OpenInitTerminateLock(const char* pszName) {
    std::unique_ptr<Event> ev = MakeOwned<Event>();
    // Until the seize succeeds, a plain unique_ptr owns the event, so a failure deletes it without
    // releasing a lock it does not hold. Null covers failed allocation, open and seize alike.
    if (!ev || !ev->Open(pszName) || !ev->_SeizeControl()) return nullptr;
    return HeldLock(ev.release());
}

// ----------------------------------------------------------- SharedMemory

SharedMemory::~SharedMemory() {
    Detach();
    Close();
}

// Unlike Event::Create, an existing name is refused, so a successful caller knows the block is
// new; Windows hands it out filled with zeros. INVALID_HANDLE_VALUE backs it by the paging file
// instead of a disk file.
BOOL SharedMemory::Create(const char* pszName, DWORD dwSize) {
    int version = 0;
    if (!WindowsAPI::GetWindowsVersion(&version)) return FALSE;
    static const char kCreateText[] = "at SharedMemory::Create(),hMap = CreateFileMapping()=>if(hMap==NULL)";
    SharedObjectSecurity security;
    if (version > 2 && !WindowsAPI::BuildSharedSecurityAttribute(&security)) {
        SetError(ErrPair::kSystemCall, kIntSystemCall, kCreateText);
        return FALSE;
    }
    std::string name = global_name(pszName ? pszName : "", TRUE);
    HANDLE h = CreateFileMappingA(INVALID_HANDLE_VALUE, security.Get(), PAGE_READWRITE, 0, dwSize, name.c_str());
    if (h && GetLastError() == ERROR_ALREADY_EXISTS) {
        CloseHandle(h);
        SetError(ErrPair::kSystemCall, kIntSharedMemoryExists,
                 "at SharedMemory::Create(),if(GetLastError()==ERROR_ALREADY_EXISTS)");
        return FALSE;
    }
    if (!h) {
        SetError(ErrPair::kSystemCall, kIntSystemCall, kCreateText);
        return FALSE;
    }
    // The old view belongs to the old mapping and goes before the handle is replaced. A failed
    // create returns earlier and leaves both in place.
    Detach();
    m_hMap.reset(h);
    return TRUE;
}

BOOL SharedMemory::Open(const char* pszName) {
    std::string name = global_name(pszName ? pszName : "", TRUE);
    HANDLE h = OpenFileMappingA(FILE_MAP_ALL_ACCESS, FALSE, name.c_str());
    BOOL photoshop = FALSE;
    if (!h && IsPhotoshopHost(&photoshop) && photoshop) {
        // The name already has its prefix here, so for a block X the second attempt looks for
        // Global\Global\X.
        std::string twice = global_name(name.c_str(), TRUE);
        h = OpenFileMappingA(FILE_MAP_ALL_ACCESS, FALSE, twice.c_str());
    }
    if (!h) {
        SetError(ErrPair::kSystemCall, kIntSystemCall, "at SharedMemory::Open(),hMap = OpenFileMapping()=>if(hMap==NULL)");
        return FALSE;
    }
    Detach();
    m_hMap.reset(h);
    return TRUE;
}

BOOL SharedMemory::Attach(void** ppView) {
    // Read and write access to the whole object. (FILE_MAP_ALL_ACCESS would
    // say the same on Windows, but carries the bit the layer reads as a
    // copy-on-write request.)
    void* view = m_hMap ? MapViewOfFile(m_hMap.get(), FILE_MAP_READ | FILE_MAP_WRITE, 0, 0, 0) : nullptr;
    if (!view) {
        SetError(ErrPair::kSystemCall, kIntSystemCall,
                 "at SharedMemory::Attach(),p_shm=(void *)MapViewOfFile()=>if(p_shm==NULL)");
        return FALSE;
    }
    // The new view is mapped before the old one is dropped, so a failed Attach leaves the current
    // view usable. After success, pointers from an earlier Attach are invalid.
    if (m_pView) UnmapViewOfFile(m_pView);
    m_pView = view;
    if (ppView) *ppView = view;
    return TRUE;
}

BOOL SharedMemory::Detach() {
    if (!m_pView) return TRUE;
    BOOL ok = UnmapViewOfFile(m_pView);
    // Cleared even when unmapping fails, so the destructor does not try the same address again.
    m_pView = nullptr;
    if (!ok) {
        SetError(ErrPair::kSystemCall, kIntSystemCall, "at SharedMemory::Detach(),if(!UnmapViewOfFile())");
        return FALSE;
    }
    return TRUE;
}

BOOL SharedMemory::Close() {
    // A view that is still mapped keeps the memory alive after the handle is gone; Detach ends
    // that.
    m_hMap.reset();
    return TRUE;
}

// ----------------------------------------------------------------- Thread

BOOL Thread::CreateThread(LPTHREAD_START_ROUTINE pProcedure, LPVOID pParameter) {
    // The leading colons select the system function; without them the name would resolve to this
    // member.
    HANDLE h = pProcedure ? ::CreateThread(nullptr, 0, pProcedure, pParameter, 0, nullptr) : nullptr;
    if (!h) {
        SetError(ErrPair::kSystemCall, kIntSystemCall, "at Thread::CreateThread(),hThread=::CreateThread()=>if(hThread==NULL)");
        return FALSE;
    }
    m_hThread.reset(h);
    return TRUE;
}

BOOL Thread::Join() {
    // The wait has no limit, so a thread must not join itself. The handle is kept, and a second
    // Join on a finished thread returns at once.
    DWORD r = m_hThread ? WaitForSingleObject(m_hThread.get(), INFINITE) : WAIT_FAILED;
    if (r != WAIT_OBJECT_0) {
        SetError(ErrPair::kSystemCall, kIntSystemCall,
                 "at Thread::Join(),dwWait=WaitForSingleObject()=>if(dwWait!=WAIT_OBJECT_0)");
        return FALSE;
    }
    return TRUE;
}

BOOL Thread::SetPriority(BOOL bHigh) {
    // FALSE leaves the priority as it is and does not lower it.
    if (bHigh && m_hThread) SetThreadPriority(m_hThread.get(), THREAD_PRIORITY_HIGHEST);
    return TRUE;
}

// ----------------------------------------------------------------- CirBuf

CirBuf::~CirBuf() { Destroy(); }

// Items sit in fixed buffers, while m_Posted is a ring of item numbers and m_Free a stack of
// unused ones. The entry semaphore counts posted items, the empty one free places: with 3 items
// they start at 0 and 3, so a fourth push waits for a pop to end. Old storage is destroyed first,
// so neither side may be using the ring.
BOOL CirBuf::Init(DWORD dwItemSize, DWORD dwItemCount) {
    Destroy();
    m_dwItemSize = dwItemSize;
    m_dwItemCount = dwItemCount;
    // A count of zero still allocates one element, but BeginPush and BeginPop refuse to work while
    // m_dwItemCount is 0.
    m_Data = MakeOwnedArray<ScanBuffer>(dwItemCount ? dwItemCount : 1);
    if (!m_Data) {
        SetError(ErrPair::kNoMemory, kIntNoMemory, "m_Data");
        return FALSE;
    }
    for (DWORD i = 0; i < dwItemCount; ++i) {
        m_Data[i] = MakeScanBuffer(dwItemSize ? dwItemSize : 1);
        if (!m_Data[i]) {
            SetError(ErrPair::kNoMemory, kIntNoMemory, "m_Data[i]");
            Destroy();
            return FALSE;
        }
    }
    m_Posted = MakeOwnedBuffer<DWORD>(dwItemCount ? dwItemCount : 1);
    m_Free = MakeOwnedBuffer<DWORD>(dwItemCount ? dwItemCount : 1);
    m_bItemFree = MakeOwnedBuffer<bool>(dwItemCount ? dwItemCount : 1);
    if (!m_Posted || !m_Free || !m_bItemFree) {
        SetError(ErrPair::kNoMemory, kIntNoMemory, "m_Data");
        Destroy();
        return FALSE;
    }
    ResetItems();
    m_dwInstance = g_dwCirBufInstance.fetch_add(1);
    if (!CreateSemaphores()) return FALSE;
    m_dwReadIndex = 0;
    m_dwWriteIndex = 0;
    return TRUE;
}

// Every item free, the first on top; each place of the ring names its own
// item, which is what a pop woken by Unblock with nothing posted reads.
void CirBuf::ResetItems() {
    // After Destroy there are no lists, yet Reset can still get here.
    if (!m_Free) return;
    std::lock_guard<std::mutex> lock(m_FreeLock);
    for (DWORD i = 0; i < m_dwItemCount; ++i) {
        m_Posted[i] = i;
        // With 3 items the stack becomes 2, 1, 0, and TakeFreeItem pops from the end, so the first
        // pushes use items 0, 1 and 2.
        m_Free[i] = m_dwItemCount - 1 - i;
        m_bItemFree[i] = true;
    }
    m_dwFreeCount = m_dwItemCount;
}

// With nothing free (a push woken by Unblock while the ring is full) the
// item at the write index is taken, whatever it holds.
DWORD CirBuf::TakeFreeItem() {
    // The pushing side takes items while the popping side gives them back, so the stack, its count
    // and the flags change only under this lock.
    std::lock_guard<std::mutex> lock(m_FreeLock);
    DWORD item = m_Posted[m_dwWriteIndex];
    if (m_dwFreeCount) item = m_Free[--m_dwFreeCount];
    m_bItemFree[item] = false;
    return item;
}

void CirBuf::GiveBackItem(DWORD dwItem) {
    std::lock_guard<std::mutex> lock(m_FreeLock);
    // A pop woken by Unblock can return an item that is already free. Stacking it twice would hand
    // one buffer to two pushes, so the repeat is ignored.
    if (m_bItemFree[dwItem] || m_dwFreeCount >= m_dwItemCount) return;
    m_bItemFree[dwItem] = true;
    m_Free[m_dwFreeCount++] = dwItem;
}

BOOL CirBuf::CreateSemaphores() {
    std::unique_ptr<Semaphore> entry = MakeOwned<Semaphore>();
    std::unique_ptr<Semaphore> empty = MakeOwned<Semaphore>();
    if (!entry || !empty) {
        SetError(ErrPair::kNoMemory, kIntNoMemory, "p_sem");
        return FALSE;
    }
    if (!entry->Open(nullptr, FALSE, 0)) {
        CopyErrorFrom(*entry);
        return FALSE;
    }
    if (!empty->Open(nullptr, FALSE, LONG(m_dwItemCount))) {
        CopyErrorFrom(*empty);
        return FALSE;
    }
    // Both are moved in only after both have opened, so the ring does not end up with just one.
    m_pEntrySemaphore = std::move(entry);
    m_pEmptySemaphore = std::move(empty);
    return TRUE;
}

// A failed wait (a closed ring) returns FALSE rather than touching an item
// the other side may be using.
BOOL CirBuf::Push(const void* pData, DWORD dwLength) {
    BYTE* item = BeginPush();
    if (!item) return FALSE;
    // Longer data is cut to the item size and still returns TRUE: 5000 bytes into 4096-byte items
    // store 4096. Shorter data leaves the item's old tail, and the length is not recorded, so the
    // reader must know it.
    DWORD n = dwLength < m_dwItemSize ? dwLength : m_dwItemSize;
    if (pData && n) memcpy(item, pData, n);
    EndPush();
    return TRUE;
}

BOOL CirBuf::Pop(void* pBuffer, DWORD dwLength) {
    const BYTE* item = BeginPop();
    if (!item) return FALSE;
    DWORD n = dwLength < m_dwItemSize ? dwLength : m_dwItemSize;
    if (pBuffer && n) memcpy(pBuffer, item, n);
    EndPop();
    return TRUE;
}

BYTE* CirBuf::BeginPush() {
    if (!m_pEmptySemaphore || !m_pEntrySemaphore || !m_Data || m_dwItemCount == 0) return nullptr;
    if (m_pEmptySemaphore->Wait() != Semaphore::kSignalled) return nullptr;
    // One member remembers the item being filled, so only one push may be open at a time. The
    // buffer belongs to the caller until EndPush or CancelPush.
    m_dwPushItem = TakeFreeItem();
    return m_Data[m_dwPushItem].get();
}

void CirBuf::EndPush() {
    if (!m_pEntrySemaphore || m_dwItemCount == 0) return;
    // The item number and the new index must be in place before the release, because that wakes
    // the reader. With 3 places the index runs 0, 1, 2 and back to 0.
    m_Posted[m_dwWriteIndex] = m_dwPushItem;
    m_dwWriteIndex = (m_dwWriteIndex + 1) % m_dwItemCount;
    m_pEntrySemaphore->Release();
}

void CirBuf::CancelPush() {
    // Undoes BeginPush: item and free place both go back. The write index has not moved yet, so
    // the reader sees nothing of it.
    if (m_dwItemCount) GiveBackItem(m_dwPushItem);
    if (m_pEmptySemaphore) m_pEmptySemaphore->Release();
}

BYTE* CirBuf::BeginPop() {
    if (!m_pEmptySemaphore || !m_pEntrySemaphore || !m_Data || m_dwItemCount == 0) return nullptr;
    if (m_pEntrySemaphore->Wait() != Semaphore::kSignalled) return nullptr;
    // The read index stays put and the item stays off the free stack until EndPop, so a push
    // cannot overwrite it while it is being read.
    return m_Data[m_Posted[m_dwReadIndex]].get();
}

void CirBuf::EndPop() {
    if (!m_pEmptySemaphore || m_dwItemCount == 0) return;
    // The item must be back on the stack before the empty semaphore is raised, or the woken push
    // could find nothing free and take an item still in use.
    GiveBackItem(m_Posted[m_dwReadIndex]);
    m_dwReadIndex = (m_dwReadIndex + 1) % m_dwItemCount;
    m_pEmptySemaphore->Release();
}

// Wakes at most one waiter on each side, and that waiter gets a normal buffer pointer, so callers
// need their own stop condition. The extra counts no longer match the ring contents until Reset
// makes new semaphores.
void CirBuf::Unblock() {
    if (m_pEntrySemaphore) m_pEntrySemaphore->Release();
    if (m_pEmptySemaphore) m_pEmptySemaphore->Release();
}

BOOL CirBuf::Reset() {
    // New semaphores are the way back to exact counts. Posted items that were not popped are
    // dropped, and no thread may be inside a push or pop meanwhile.
    CloseSemaphores();
    if (!CreateSemaphores()) return FALSE;
    ResetItems();
    m_dwReadIndex = 0;
    m_dwWriteIndex = 0;
    return TRUE;
}

void CirBuf::CloseSemaphores() {
    m_pEntrySemaphore.reset();
    m_pEmptySemaphore.reset();
}

void CirBuf::Destroy() {
    // With the storage and semaphores gone, BeginPush and BeginPop return null instead of waiting.
    // Both sides must have stopped first, since their item pointers die here.
    m_Data.reset();
    m_Posted.reset();
    m_Free.reset();
    m_bItemFree.reset();
    m_dwFreeCount = 0;
    CloseSemaphores();
}
