// Operating-system wrappers of the engine driver: semaphores, the
// cross-process lock built on a count-1 semaphore, named shared memory,
// threads, the semaphore-backed ring buffer, the Windows version code, host
// checks, the module folder and bounded string functions.
#pragma once
#include "error.h"
#include "owned.h"

#include <platform/windows.h>

#include <mutex>

#ifndef STRSAFE_E_INSUFFICIENT_BUFFER
#define STRSAFE_E_INSUFFICIENT_BUFFER ((HRESULT)0x8007007AL)
#endif

#define SEMAPHORE_MAXIMUM_COUNT 0x7FFF

// Security attributes of every named object the engine shares between its
// processes: full access for the creator's account, SYSTEM and the
// administrators, nobody else. Holds the descriptor it points to.
class SharedObjectSecurity {
public:
    SharedObjectSecurity() = default;
    ~SharedObjectSecurity();
    SharedObjectSecurity(const SharedObjectSecurity&) = delete;
    SharedObjectSecurity& operator=(const SharedObjectSecurity&) = delete;
    BOOL Build();
    LPSECURITY_ATTRIBUTES Get() { return m_pDescriptor ? &m_Attributes : nullptr; }

private:
    PSECURITY_DESCRIPTOR m_pDescriptor = nullptr;
    SECURITY_ATTRIBUTES m_Attributes{};
};

namespace WindowsAPI {
// The descriptor text used for shared objects (see SharedObjectSecurity).
extern const char kSharedObjectSDDL[];
BOOL BuildSharedSecurityAttribute(SharedObjectSecurity* pSecurity);
BOOL GetWindowsVersion(int* piWindowsVersion);
void SetCachedWindowsVersion(int iWindowsVersion);  // -1 clears the override
int WindowsVersionCode(DWORD dwPlatformId, DWORD dwMajor, DWORD dwMinor);
}  // namespace WindowsAPI

BOOL IsServiceHost(BOOL* pbFlag);
BOOL IsPhotoshopHost(BOOL* pbFlag);
void SetModuleHandle(HMODULE hModule);
HMODULE GetEngineModuleHandle();
BOOL GetModuleFolder(char pszFolder[MAX_PATH]);

BOOL CopyBounded(char* pszDestination, size_t cbSize, const char* pszSource);
BOOL FormatBounded(char* pszDestination, size_t cbSize, const char* pszFormat, ...);
HRESULT FormatChecked(char* pszDestination, size_t cbSize, const char* pszFormat, ...);

class Semaphore : public ErrorContainer {
public:
    Semaphore() = default;
    ~Semaphore();
    Semaphore(const Semaphore&) = delete;
    Semaphore& operator=(const Semaphore&) = delete;

    enum WaitResult : int { kSignalled = 0, kTimeout = 1, kFailed = 2 };

    BOOL Open(const char* pszName, BOOL bGlobal, LONG lInitialCount);
    BOOL OpenExisting(const char* pszName, BOOL bGlobal);
    int Wait(DWORD dwMilliseconds);
    int Wait();
    BOOL Release();
    BOOL Close();
    HANDLE GetHandle() const { return m_hSemaphore.get(); }

private:
    UniqueHandle m_hSemaphore;
};

// A lock between processes, made of a named semaphore of count 1. The first
// holder creates it, every other process opens it.
class Event : public ErrorContainer {
public:
    Event() = default;
    ~Event();
    Event(const Event&) = delete;
    Event& operator=(const Event&) = delete;

    BOOL Create(const char* pszName);
    BOOL Open(const char* pszName);
    BOOL _SeizeControl();
    BOOL _SeizeControl(DWORD dwMilliseconds);
    BOOL _ReleaseControl();
    BOOL Close();
    BOOL IsCreatedOrOpened() const { return m_bFlowControl_CreateOrOpen != 0; }
    const char* GetName() const { return m_pszName.get(); }

    static BOOL FreeLockObject(Event* pEvent);
    // An opened lock held by the caller; giving it up releases and frees it.
    struct LockReleaser {
        void operator()(Event* pEvent) const { FreeLockObject(pEvent); }
    };
    using HeldLock = std::unique_ptr<Event, LockReleaser>;
    static HeldLock OpenInitTerminateLock(const char* pszName);

private:
    BOOL CreateOrOpen(const char* pszName, BOOL bCreate);
    std::unique_ptr<Semaphore> m_pSemaphore;
    std::unique_ptr<char[]> m_pszName;
    DWORD m_bFlowControl_CreateOrOpen = 0;
};

class SharedMemory : public ErrorContainer {
public:
    SharedMemory() = default;
    ~SharedMemory();
    SharedMemory(const SharedMemory&) = delete;
    SharedMemory& operator=(const SharedMemory&) = delete;

    BOOL Create(const char* pszName, DWORD dwSize);
    BOOL Open(const char* pszName);
    BOOL Attach(void** ppView);
    BOOL Detach();
    BOOL Close();
    void* GetView() const { return m_pView; }

private:
    void* m_pView = nullptr;
    UniqueHandle m_hMap;
};

class Thread : public ErrorContainer {
public:
    Thread() = default;
    ~Thread() = default;  // closes the handle; never ends the thread
    Thread(const Thread&) = delete;
    Thread& operator=(const Thread&) = delete;

    BOOL CreateThread(LPTHREAD_START_ROUTINE pProcedure, LPVOID pParameter);
    BOOL Join();
    BOOL SetPriority(BOOL bHigh);
    HANDLE GetHandle() const { return m_hThread.get(); }

private:
    UniqueHandle m_hThread;
};

// A ring of fixed-size items between one pushing and one popping thread,
// synchronised by its two counting semaphores. The items come and go in
// order; the memory a push fills is the item given back last, so that a
// ring whose popping side keeps up works in a few items already mapped,
// and the rest of its items are never touched.
class CirBuf : public ErrorContainer {
public:
    CirBuf() = default;
    ~CirBuf();
    CirBuf(const CirBuf&) = delete;
    CirBuf& operator=(const CirBuf&) = delete;

    BOOL Init(DWORD dwItemSize, DWORD dwItemCount);
    BOOL CreateSemaphores();
    BOOL Push(const void* pData, DWORD dwLength);
    BOOL Pop(void* pBuffer, DWORD dwLength);
    // In-place forms of Push and Pop: the producer fills the next free item
    // where it lies and publishes it with EndPush (or gives it back with
    // CancelPush); the consumer reads the next posted item where it lies and
    // frees it with EndPop. Each returns nullptr when the ring is closed.
    BYTE* BeginPush();
    void EndPush();
    void CancelPush();
    BYTE* BeginPop();
    void EndPop();
    DWORD GetItemSize() const { return m_dwItemSize; }
    DWORD GetItemCount() const { return m_dwItemCount; }
    void Unblock();
    BOOL Reset();
    void CloseSemaphores();
    void Destroy();
    DWORD GetInstance() const { return m_dwInstance; }

private:
    void ResetItems();
    DWORD TakeFreeItem();
    void GiveBackItem(DWORD dwItem);

    std::unique_ptr<ScanBuffer[]> m_Data;
    // The item posted at each place of the ring, the free items (the one
    // given back last on top) and which items are free; the free list is
    // the one thing both sides change, under its lock.
    std::unique_ptr<DWORD[]> m_Posted;
    std::unique_ptr<DWORD[]> m_Free;
    std::unique_ptr<bool[]> m_bItemFree;
    DWORD m_dwFreeCount = 0;
    std::mutex m_FreeLock;
    DWORD m_dwPushItem = 0;
    DWORD m_dwItemSize = 0;
    DWORD m_dwItemCount = 0;
    std::unique_ptr<Semaphore> m_pEntrySemaphore;
    std::unique_ptr<Semaphore> m_pEmptySemaphore;
    DWORD m_dwReadIndex = 0;
    DWORD m_dwWriteIndex = 0;
    DWORD m_dwInstance = 0;
};
