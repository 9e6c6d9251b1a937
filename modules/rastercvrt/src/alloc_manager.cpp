// The allocation table: an ordered map from the base of each mapped view to
// the buffer behind it, one per process under one re-entrant lock
// (ReallocFunction calls the other operations while it holds it).
#include <rastercvrt/alloc_manager.h>

#include <shared/logmethods.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <map>
#include <mutex>

namespace rastercvrt {

namespace {

// The default factory, used until SetVBufferFactory names another and again when that gets null.
// COM must be initialised on the calling thread, or the creation fails and AllocateFunction
// returns null.
HRESULT CreateVBuffer(IKirnVBuffer** buffer) {
    return CoCreateInstance(CLSID_KirnVBuffer, nullptr, CLSCTX_ALL, IID_IKirnVBuffer,
                            reinterpret_cast<void**>(buffer));
}

void CopyBytes(void* to, const void* from, size_t bytes) { std::memcpy(to, from, bytes); }

// The lock guards views. The factory and the copy routine are atomics because their setters do not
// take the lock. Each entry in views owns one reference to its buffer, which FreeFunction,
// DetachPtr or FlushAllocations gives back.
struct Table {
    std::recursive_mutex lock;
    std::map<BYTE*, IKirnVBuffer*> views;
    std::atomic<VBufferFactory> factory{CreateVBuffer};
    std::atomic<BlockCopy> copy{CopyBytes};
    CLogMethods log{L"CAllocMgr"};
};

// Made at first use and gone with the module: a front-end that loads and
// frees the converter again and again leaves nothing of it behind.
Table& TheTable() {
    static Table table;
    return table;
}

// The entry whose view holds pointer (base <= pointer < base + buffer size).
std::map<BYTE*, IKirnVBuffer*>::iterator Find(Table& t, void* pointer) {
    BYTE* p = static_cast<BYTE*>(pointer);
    // upper_bound finds the first base above p, so only the entry before it can hold p. With bases
    // 0x1000 and 0x5000, address 0x5010 steps back to 0x5000, while 0x0FFF, or null, meets begin()
    // and belongs to no view.
    auto it = t.views.upper_bound(p);
    if (it == t.views.begin()) return t.views.end();
    --it;
    LONGLONG size = 0;
    if (FAILED(it->second->get_Size(&size)) || p >= it->first + size) return t.views.end();
    return it;
}

void Trace(CFuncTraceHolder& holder, const wchar_t* name) { holder.Reset(TheTable().log.NewFuncTrace(name)); }

}  // namespace

// Null restores the default, so the pointer that AllocateFunction loads and calls is never null.
void SetVBufferFactory(VBufferFactory factory) { TheTable().factory = factory ? factory : CreateVBuffer; }

void SetBlockCopy(BlockCopy copy) { TheTable().copy = copy ? copy : CopyBytes; }

// On success the reference from the factory passes to the table, hence no Release on that path;
// once a buffer exists, every failure releases it and returns null.
void* AllocateFunction(size_t size) {
    CFuncTraceHolder trace;
    Trace(trace, L"AllocateFunction");
    if (trace) trace->LogParams(L"stSize = %d", static_cast<int>(size));
    Table& t = TheTable();
    IKirnVBuffer* buffer = nullptr;
    if (FAILED(t.factory.load()(&buffer)) || !buffer) return nullptr;
    BSTR name = SysAllocString(L"AllocMgr");
    HRESULT hr = buffer->Create(static_cast<LONGLONG>(size), name);
    SysFreeString(name);
    BYTE* view = nullptr;
    if (SUCCEEDED(hr)) {
        std::lock_guard<std::recursive_mutex> guard(t.lock);
        if (SUCCEEDED(buffer->Map(0, static_cast<LONGLONG>(size), &view)) && view) {
            t.views[view] = buffer;
            return view;
        }
    }
    buffer->Release();
    return nullptr;
}

// Registers a view of a buffer the caller already has. A size of 0 stands for the buffer's whole
// size; a null buffer or a negative offset is refused.
void* AddVBuffer(IKirnVBuffer* buffer, LONGLONG offset, LONGLONG size) {
    CFuncTraceHolder trace;
    Trace(trace, L"AddVBuffer");
    if (trace) trace->LogParams(L"vBuffer = 0x%08X", static_cast<unsigned>(reinterpret_cast<uintptr_t>(buffer)));
    if (!buffer || offset < 0) return nullptr;
    Table& t = TheTable();
    std::lock_guard<std::recursive_mutex> guard(t.lock);
    if (size == 0 && FAILED(buffer->get_Size(&size))) return nullptr;
    BYTE* view = nullptr;
    if (FAILED(buffer->Map(offset, size, &view)) || !view) return nullptr;
    // The table takes its own reference only after the mapping has succeeded, so the early returns
    // have nothing to give back and the caller keeps its own reference.
    buffer->AddRef();
    t.views[view] = buffer;
    return view;
}

void* FindPtr(void* pointer) {
    Table& t = TheTable();
    std::lock_guard<std::recursive_mutex> guard(t.lock);
    auto it = Find(t, pointer);
    return it == t.views.end() ? nullptr : it->first;
}

// The result is null in every case; a pointer that lies in no known view is left alone.
void* FreeFunction(void* pointer) {
    CFuncTraceHolder trace;
    Trace(trace, L"FreeFunction");
    if (trace) trace->LogParams(L"pPtr = 0x%08X", static_cast<unsigned>(reinterpret_cast<uintptr_t>(pointer)));
    Table& t = TheTable();
    std::lock_guard<std::recursive_mutex> guard(t.lock);
    auto it = Find(t, pointer);
    if (it != t.views.end()) {
        it->second->Unmap(static_cast<BYTE*>(pointer));
        it->second->Release();
        t.views.erase(it);
    }
    return nullptr;
}

// Drops the entry and its reference without unmapping the view, which is the difference from
// FreeFunction. Afterwards the table no longer knows the address.
bool DetachPtr(void* pointer) {
    Table& t = TheTable();
    std::lock_guard<std::recursive_mutex> guard(t.lock);
    auto it = Find(t, pointer);
    if (it == t.views.end()) return false;
    it->second->Release();
    t.views.erase(it);
    return true;
}

void* ReallocFunction(void* pointer, size_t size) {
    CFuncTraceHolder trace;
    Trace(trace, L"ReallocFunction");
    if (trace)
        trace->LogParams(L"pPtr = 0x%08X, stSize = %d", static_cast<unsigned>(reinterpret_cast<uintptr_t>(pointer)),
                         static_cast<int>(size));
    Table& t = TheTable();
    std::lock_guard<std::recursive_mutex> guard(t.lock);
    // Unlike the C realloc, a null or unknown pointer gets null here and not a new block.
    if (Find(t, pointer) == t.views.end()) return nullptr;
    void* fresh = AllocateFunction(size);
    if (!fresh) return nullptr;
    // The copy must come before the old view is freed. From a pointer 100 bytes into a 4096-byte
    // view, growing to 8000 copies 3996 bytes and shrinking to 1000 copies 1000.
    t.copy.load()(fresh, pointer, std::min(size, SizeFunction(pointer)));
    FreeFunction(pointer);
    return fresh;
}

// Counts from pointer to the end of its mapped view, not from the base; 0 means unknown or
// unreadable.
size_t SizeFunction(void* pointer) {
    Table& t = TheTable();
    std::lock_guard<std::recursive_mutex> guard(t.lock);
    auto it = Find(t, pointer);
    if (it == t.views.end()) return 0;
    LONGLONG mapped = 0;
    if (FAILED(it->second->GetMappedSize(it->first, &mapped))) return 0;
    const LONGLONG into = static_cast<BYTE*>(pointer) - it->first;
    return mapped > into ? static_cast<size_t>(mapped - into) : 0;
}

IKirnVBuffer** GetVBuffer(IKirnVBuffer** buffer, void* pointer) {
    Table& t = TheTable();
    std::lock_guard<std::recursive_mutex> guard(t.lock);
    auto it = Find(t, pointer);
    // The caller receives a reference it must release. When nothing is found, *buffer keeps its
    // old value, so it should be set to null beforehand.
    if (buffer && it != t.views.end()) {
        it->second->AddRef();
        *buffer = it->second;
    }
    return buffer;
}

size_t ComputeOffset(void* pointer) {
    Table& t = TheTable();
    std::lock_guard<std::recursive_mutex> guard(t.lock);
    auto it = Find(t, pointer);
    // An address outside every view comes back unchanged as a number, so a caller cannot tell it
    // from an offset by the result alone.
    if (it == t.views.end()) return reinterpret_cast<size_t>(pointer);
    return static_cast<size_t>(static_cast<BYTE*>(pointer) - it->first);
}

void FlushAllocations() {
    Table& t = TheTable();
    std::lock_guard<std::recursive_mutex> guard(t.lock);
    for (auto& [view, buffer] : t.views) {
        if (t.log._getFeatureFlag() & LEC_WARNING) {
            LONGLONG size = 0;
            buffer->get_Size(&size);
            t.log.Log(LEC_WARNING, false, L"FlushAllocations", L"Flushing un-released mapped pointer: 0x%08X, Size: %lld",
                      static_cast<unsigned>(reinterpret_cast<uintptr_t>(view)), static_cast<long long>(size));
        }
        buffer->Unmap(view);
        buffer->Release();
    }
    // The entries are cleared only after the loop, since erasing inside it would invalidate the
    // iteration.
    t.views.clear();
}

}  // namespace rastercvrt
