// Owning types of the engine driver. Allocation never throws here: a failed
// allocation comes back as an empty owner, which the caller turns into its
// error pair, because no exception may leave an export.
#pragma once
#include <platform/virtual_memory.h>
#include <platform/windows.h>

#include <cstddef>
#include <memory>
#include <new>
#include <utility>

template <class T, class... Args>
std::unique_ptr<T> MakeOwned(Args&&... args) {
    return std::unique_ptr<T>(new (std::nothrow) T(std::forward<Args>(args)...));
}

// count elements, zeroed.
template <class T>
std::unique_ptr<T[]> MakeOwnedArray(size_t count) {
    return std::unique_ptr<T[]>(new (std::nothrow) T[count]());
}

// count elements left as they come, for buffers that are filled before use.
template <class T>
std::unique_ptr<T[]> MakeOwnedBuffer(size_t count) {
    return std::unique_ptr<T[]>(new (std::nothrow) T[count]);
}

// count bytes for a buffer of a scan's size (the page store, the transfer
// ring's items): a large one is pages of the system's own, which go back to
// it when the owner lets them go. From the heap, a finished scan's buffers
// would stay with the allocator, kept for a thread or a size that may not
// come again, while the next scan (another resolution, another thread) takes
// memory of its own beside them.
constexpr size_t kSystemBufferBytes = 128 * 1024;
struct ScanBufferFree {
    bool system = false;
    void operator()(BYTE* p) const {
        if (system)
            VirtualFree(p, 0, MEM_RELEASE);
        else
            delete[] p;
    }
};
using ScanBuffer = std::unique_ptr<BYTE[], ScanBufferFree>;
inline ScanBuffer MakeScanBuffer(size_t count) {
    if (count >= kSystemBufferBytes)
        return ScanBuffer(static_cast<BYTE*>(VirtualAlloc(nullptr, count, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE)),
                          ScanBufferFree{true});
    return ScanBuffer(new (std::nothrow) BYTE[count ? count : 1], ScanBufferFree{false});
}

// A kernel object handle that closes itself. NULL and INVALID_HANDLE_VALUE
// both mean "none", as the creating calls return one or the other.
class UniqueHandle {
public:
    UniqueHandle() = default;
    explicit UniqueHandle(HANDLE h) : m_h(h) {}
    ~UniqueHandle() { reset(); }
    UniqueHandle(UniqueHandle&& other) noexcept : m_h(other.release()) {}
    UniqueHandle& operator=(UniqueHandle&& other) noexcept {
        if (this != &other) reset(other.release());
        return *this;
    }
    UniqueHandle(const UniqueHandle&) = delete;
    UniqueHandle& operator=(const UniqueHandle&) = delete;

    HANDLE get() const { return m_h; }
    explicit operator bool() const { return m_h && m_h != INVALID_HANDLE_VALUE; }
    HANDLE release() { return std::exchange(m_h, nullptr); }
    void reset(HANDLE h = nullptr) {
        if (*this) CloseHandle(m_h);
        m_h = h;
    }

private:
    HANDLE m_h = nullptr;
};

// An object built at load and never destroyed. What it owns outlives every
// static destructor, as devices still open when the library goes do: their
// threads may still be running.
template <class T>
class Immortal {
public:
    Immortal() { ::new (static_cast<void*>(m_Storage)) T(); }
    Immortal(const Immortal&) = delete;
    Immortal& operator=(const Immortal&) = delete;
    T& operator*() { return *std::launder(reinterpret_cast<T*>(m_Storage)); }
    T* operator->() { return &**this; }

private:
    alignas(T) unsigned char m_Storage[sizeof(T)];
};
