// Bind contexts and the one moniker form the system binds: a class moniker
// ("clsid:<GUID>"), optionally behind a session moniker ("Session:Console!"),
// bound to the class object of that class.
#include <platform/comhelpers.h>

#include <cstring>
#include <cwchar>
#include <cwctype>
#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace platform {
namespace {

#ifndef MK_E_NOTBOUND
// Turns a display name into a moniker and binds that moniker through ordinary class activation.
// MkParseDisplayName checks the text and creates a moniker holding the class id and the session
// form; BindToObject later reads the class context from the bind context it is given and passes
// the request to CoGetClassObject. The bind context also keeps references to objects and named
// parameters until they are revoked or it is destroyed. Operations the moniker does not offer
// clear their output pointer, where they have one, and return a failure code.
#define MK_E_NOTBOUND ((HRESULT)0x800401E9L)
#endif

// Holds references of two kinds: a list of bound objects and a map of parameters by key. Where a
// method gives up a reference, it removes the entry under the lock and calls Release after
// unlocking, because Release can run foreign code that comes back into this context.
class BindCtx final : public ComObject<BindCtx, IBindCtx> {
public:
    // These defaults apply until SetBindOptions replaces them; the class context is the one
    // BindToObject picks up.
    BindCtx() {
        options_.cbStruct = sizeof(BIND_OPTS2);
        options_.grfMode = 0x00000002;  // STGM_READWRITE
        options_.dwClassContext = CLSCTX_SERVER;
        options_.locale = 0x0409;
    }
    // Parameters are released without the lock, since nobody may still be using the context once
    // it is being destroyed.
    ~BindCtx() { ReleaseBoundObjects(); release_params(); }

    HRESULT STDMETHODCALLTYPE RegisterObjectBound(IUnknown* punk) override {
        if (!punk) return E_INVALIDARG;
        std::lock_guard lock(mu_);
        try {
            // Comes before AddRef, so a failed allocation leaves no reference behind. Duplicates
            // are allowed: an object registered twice is held twice.
            bound_.push_back(punk);
        } catch (const std::bad_alloc&) {
            return E_OUTOFMEMORY;
        }
        punk->AddRef();
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE RevokeObjectBound(IUnknown* punk) override {
        IUnknown* found = nullptr;
        {
            std::lock_guard lock(mu_);
            for (auto it = bound_.begin(); it != bound_.end(); ++it) {
                if (*it == punk) {
                    found = *it;
                    bound_.erase(it);
                    // Only the first match goes, so an object registered twice needs two
                    // revocations.
                    break;
                }
            }
        }
        if (!found) return MK_E_NOTBOUND;
        found->Release();
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE ReleaseBoundObjects() override {
        std::vector<IUnknown*> gone;
        {
            std::lock_guard lock(mu_);
            // Takes the whole list in one step. Objects registered while the old ones are being
            // released land in the new, empty list and are kept.
            gone.swap(bound_);
        }
        for (IUnknown* p : gone) p->Release();
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE SetBindOptions(BIND_OPTS* opts) override {
        if (!opts || opts->cbStruct < sizeof(BIND_OPTS)) return E_INVALIDARG;
        std::lock_guard lock(mu_);
        // Copies no more than the smaller of the two structures. A caller passing a plain
        // BIND_OPTS changes only the leading fields, and the class context keeps its earlier
        // value.
        DWORD size = opts->cbStruct < sizeof(BIND_OPTS2) ? opts->cbStruct : sizeof(BIND_OPTS2);
        memcpy(&options_, opts, size);
        // The copy has just overwritten this with the caller's size, while the stored structure is
        // always the full BIND_OPTS2.
        options_.cbStruct = sizeof(BIND_OPTS2);
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetBindOptions(BIND_OPTS* opts) override {
        if (!opts || opts->cbStruct < sizeof(BIND_OPTS)) return E_INVALIDARG;
        std::lock_guard lock(mu_);
        DWORD size = opts->cbStruct < sizeof(BIND_OPTS2) ? opts->cbStruct : sizeof(BIND_OPTS2);
        // Saved because the copy overwrites the caller's cbStruct with the stored size. Afterwards
        // it is put back, capped at the size of BIND_OPTS2, which is as much as was filled in.
        DWORD asked = opts->cbStruct;
        memcpy(opts, &options_, size);
        opts->cbStruct = asked < sizeof(BIND_OPTS2) ? asked : sizeof(BIND_OPTS2);
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetRunningObjectTable(IRunningObjectTable** pprot) override {
        if (pprot) *pprot = nullptr;
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE RegisterObjectParam(LPOLESTR key, IUnknown* punk) override {
        if (!key || !punk) return E_INVALIDARG;
        IUnknown* old = nullptr;
        {
            std::lock_guard lock(mu_);
            try {
                // A new key gets a null slot, so old stays null and nothing is released below. If
                // the allocation fails, the map is unchanged.
                IUnknown*& slot = params_[key];
                old = slot;
                slot = punk;
            } catch (const std::bad_alloc&) {
                return E_OUTOFMEMORY;
            }
            // Referenced before the old object is released, so registering the same object again
            // under its key cannot drop its count to zero in between.
            punk->AddRef();
        }
        if (old) old->Release();
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetObjectParam(LPOLESTR key, IUnknown** ppunk) override {
        if (!ppunk) return E_POINTER;
        *ppunk = nullptr;
        if (!key) return E_INVALIDARG;
        // Held until the caller's reference has been added; otherwise a revoke on another thread
        // could release the object first.
        std::lock_guard lock(mu_);
        auto found = params_.find(key);
        if (found == params_.end()) return E_FAIL;
        *ppunk = found->second;
        (*ppunk)->AddRef();
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE EnumObjectParam(IEnumString** ppenum) override {
        if (ppenum) *ppenum = nullptr;
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE RevokeObjectParam(LPOLESTR key) override {
        if (!key) return E_INVALIDARG;
        IUnknown* old = nullptr;
        {
            std::lock_guard lock(mu_);
            auto found = params_.find(key);
            // Revoking an unknown key is a mild S_FALSE, whereas GetObjectParam answers E_FAIL for
            // one.
            if (found == params_.end()) return S_FALSE;
            old = found->second;
            params_.erase(found);
        }
        old->Release();
        return S_OK;
    }

private:
    void release_params() {
        for (auto& [key, p] : params_) p->Release();
        params_.clear();
    }

    // Guards the options, the list and the map below.
    std::mutex mu_;
    BIND_OPTS2 options_{};
    // One reference per element, duplicates included.
    std::vector<IUnknown*> bound_;
    // One reference per value. Keys are compared exactly, so case matters.
    std::map<std::wstring, IUnknown*> params_;
};

// Which session prefix the name had. It shapes the display name, hash, class id answer and system
// moniker type, but not the binding. The numeric values go into Hash.
enum class Session { none, console, zero };

// Its class id and session are set by the constructor and not changed afterwards, so its methods
// need no lock.
class ClassMoniker final : public ComObject<ClassMoniker, IMoniker> {
public:
    ClassMoniker(const CLSID& clsid, Session session) : clsid_(clsid), session_(session) {}

    HRESULT STDMETHODCALLTYPE GetClassID(CLSID* pClassID) override {
        if (!pClassID) return E_POINTER;
        // A moniker with a session prefix reports itself as a generic composite in
        // IsSystemMoniker, so it does not claim the class moniker's id here.
        if (session_ != Session::none) return E_NOTIMPL;
        *pClassID = CLSID_ClassMoniker;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE IsDirty() override { return S_FALSE; }
    HRESULT STDMETHODCALLTYPE Load(IStream*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE Save(IStream*, BOOL) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetSizeMax(ULARGE_INTEGER*) override { return E_NOTIMPL; }

    // The class object of the class, from wherever activation finds it (this
    // machine has one interactive session, so a session changes nothing).
    HRESULT STDMETHODCALLTYPE BindToObject(IBindCtx* pbc, IMoniker* pmkToLeft, REFIID riidResult,
                                           void** ppvResult) override {
        if (!ppvResult) return E_POINTER;
        *ppvResult = nullptr;
        if (!pbc) return E_INVALIDARG;
        // Nothing may stand to the left: the session prefix is part of this object and not a
        // separate moniker.
        if (pmkToLeft) return E_NOTIMPL;
        BIND_OPTS2 opts{};
        // Must be set before the call, because GetBindOptions refuses a structure whose size is
        // too small.
        opts.cbStruct = sizeof(opts);
        DWORD context = CLSCTX_SERVER;
        // A failed query or a zero context leaves CLSCTX_SERVER in force, so activation is not
        // asked with an empty mask.
        if (SUCCEEDED(pbc->GetBindOptions(reinterpret_cast<BIND_OPTS*>(&opts))) && opts.dwClassContext)
            context = opts.dwClassContext;
        return CoGetClassObject(clsid_, context, nullptr, riidResult, ppvResult);
    }
    HRESULT STDMETHODCALLTYPE BindToStorage(IBindCtx*, IMoniker*, REFIID, void** ppvObj) override {
        if (ppvObj) *ppvObj = nullptr;
        return MK_E_NOSTORAGE;
    }
    HRESULT STDMETHODCALLTYPE Reduce(IBindCtx*, DWORD, IMoniker** ppmkToLeft, IMoniker** ppmkReduced) override {
        if (!ppmkReduced) return E_POINTER;
        if (ppmkToLeft) *ppmkToLeft = nullptr;
        *ppmkReduced = this;
        // The caller receives this same object as the result and owns a reference of its own.
        AddRef();
        return MK_S_REDUCED_TO_SELF;
    }
    HRESULT STDMETHODCALLTYPE ComposeWith(IMoniker*, BOOL, IMoniker** pp) override { return not_offered(pp); }
    HRESULT STDMETHODCALLTYPE Enum(BOOL, IEnumMoniker** pp) override {
        if (pp) *pp = nullptr;
        return E_NOTIMPL;
    }
    // Compares display names without regard to case, so it works with any other moniker
    // implementation that can give its name. The session prefix counts: the same class with and
    // without one is not equal. If either name cannot be had, the answer is S_FALSE.
    HRESULT STDMETHODCALLTYPE IsEqual(IMoniker* other) override {
        if (!other) return E_INVALIDARG;
        LPOLESTR a = nullptr, b = nullptr;
        HRESULT result = S_FALSE;
        if (SUCCEEDED(GetDisplayName(nullptr, nullptr, &a)) &&
            SUCCEEDED(other->GetDisplayName(nullptr, nullptr, &b)) && wcscasecmp(a, b) == 0)
            result = S_OK;
        // Either pointer may still be null here, which CoTaskMemFree accepts.
        CoTaskMemFree(a);
        CoTaskMemFree(b);
        return result;
    }
    // Built from the same two values that make up the display name, so equal monikers of this
    // class hash alike. For Data1 0x31A with Session::console (1) the result is 0x31B.
    HRESULT STDMETHODCALLTYPE Hash(DWORD* pdwHash) override {
        if (!pdwHash) return E_POINTER;
        *pdwHash = clsid_.Data1 ^ static_cast<DWORD>(session_);
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE IsRunning(IBindCtx*, IMoniker*, IMoniker*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetTimeOfLastChange(IBindCtx*, IMoniker*, FILETIME*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE Inverse(IMoniker** pp) override { return not_offered(pp); }
    HRESULT STDMETHODCALLTYPE CommonPrefixWith(IMoniker*, IMoniker** pp) override { return not_offered(pp); }
    HRESULT STDMETHODCALLTYPE RelativePathTo(IMoniker*, IMoniker** pp) override { return not_offered(pp); }
    // Produces text that MkParseDisplayName accepts again, for example
    // Session:Console!clsid:0000031A-0000-0000-C000-000000000046: with its closing colon. The
    // caller frees it with CoTaskMemFree.
    HRESULT STDMETHODCALLTYPE GetDisplayName(IBindCtx*, IMoniker*, LPOLESTR* ppszDisplayName) override {
        if (!ppszDisplayName) return E_POINTER;
        *ppszDisplayName = nullptr;
        WCHAR braced[40];
        StringFromGUID2(clsid_, braced, 40);
        std::wstring name = session_ == Session::console ? L"Session:Console!"
                            : session_ == Session::zero  ? L"Session:0!"
                                                         : L"";
        name += L"clsid:";
        // Skips the opening brace and takes the 36 characters before the closing one.
        name.append(braced + 1, 36);
        name += L":";
        auto* out = static_cast<LPOLESTR>(CoTaskMemAlloc((name.size() + 1) * sizeof(OLECHAR)));
        if (!out) return E_OUTOFMEMORY;
        wcscpy(out, name.c_str());
        *ppszDisplayName = out;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE ParseDisplayName(IBindCtx*, IMoniker*, LPOLESTR, ULONG* pchEaten,
                                               IMoniker** ppmkOut) override {
        if (pchEaten) *pchEaten = 0;
        return not_offered(ppmkOut);
    }
    HRESULT STDMETHODCALLTYPE IsSystemMoniker(DWORD* pdwMksys) override {
        if (!pdwMksys) return E_POINTER;
        *pdwMksys = session_ == Session::none ? MKSYS_CLASSMONIKER : MKSYS_GENERICCOMPOSITE;
        return S_OK;
    }

private:
    // Clears the output so that a caller ignoring the error does not use a stale pointer.
    static HRESULT not_offered(IMoniker** pp) {
        if (pp) *pp = nullptr;
        return E_NOTIMPL;
    }

    CLSID clsid_;
    Session session_;
};

// Matches `word` case-insensitively at s; returns its length or 0.
size_t match(const OLECHAR* s, const wchar_t* word) {
    size_t i = 0;
    // The end of s is tested first, so a string shorter than the word is never read past its
    // terminator.
    for (; word[i]; ++i)
        if (!s[i] || towlower(s[i]) != towlower(word[i])) return 0;
    return i;
}

}  // namespace
}  // namespace platform

using namespace platform;

extern "C" {

HRESULT WINAPI CreateBindCtx(DWORD reserved, LPBC* ppbc) {
    if (!ppbc) return E_INVALIDARG;
    *ppbc = nullptr;
    if (reserved != 0) return E_INVALIDARG;
    ComPtr<BindCtx> ctx = BindCtx::make();
    // Detach below hands the only reference to the caller.
    if (!ctx) return E_OUTOFMEMORY;
    *ppbc = ctx.Detach();
    return S_OK;
}

HRESULT WINAPI MkParseDisplayName(LPBC pbc, LPCOLESTR szUserName, ULONG* pchEaten, LPMONIKER* ppmk) {
    if (!pchEaten || !ppmk) return E_POINTER;
    *pchEaten = 0;
    *ppmk = nullptr;
    if (!pbc || !szUserName) return E_INVALIDARG;

    const OLECHAR* s = szUserName;
    size_t pos = 0;
    Session session = Session::none;
    // A session prefix is optional, but once it is there one of the two known forms must follow.
    // "Session:" and "Console!" are 8 characters each, giving pos 16; "0!" gives 10.
    if (size_t n = match(s, L"Session:")) {
        if (size_t c = match(s + n, L"Console!")) {
            session = Session::console;
            pos = n + c;
        } else if (size_t z = match(s + n, L"0!")) {
            session = Session::zero;
            pos = n + z;
        } else {
            return MK_E_SYNTAX;
        }
    }
    *pchEaten = static_cast<ULONG>(pos);

    size_t prefix = match(s + pos, L"clsid:");
    // From here on a syntax error leaves *pchEaten at the length of the session prefix, or 0
    // without one.
    if (!prefix) return MK_E_SYNTAX;
    const OLECHAR* guid = s + pos + prefix;
    // The name carries the id without braces, so they are added to let IIDFromString check the
    // digits and dashes; 36 characters, two braces and the terminator make 39.
    OLECHAR braced[39];
    braced[0] = L'{';
    for (int i = 0; i < 36; ++i) {
        // Stops at the end of a short name before anything beyond it is read.
        if (!guid[i]) return MK_E_SYNTAX;
        braced[1 + i] = guid[i];
    }
    braced[37] = L'}';
    braced[38] = 0;
    CLSID clsid;
    if (FAILED(IIDFromString(braced, &clsid))) return MK_E_SYNTAX;
    // Without a session this is 6 + 36 = 42, and 43 with the closing colon; behind
    // "Session:Console!" the full length is 59.
    size_t end = pos + prefix + 36;
    if (s[end] == L':') ++end;
    // Text after the id and its optional single colon is refused, so a longer composite name fails
    // as a whole instead of being parsed in part.
    if (s[end] != 0) return MK_E_SYNTAX;

    ComPtr<ClassMoniker> moniker = ClassMoniker::make(clsid, session);
    if (!moniker) return E_OUTOFMEMORY;
    *ppmk = moniker.Detach();
    *pchEaten = static_cast<ULONG>(end);
    return S_OK;
}

}  // extern "C"
