// Class objects registered by this process: CoRegisterClassObject and its
// companions, and the server process's lock count.
#include <platform/objbase.h>

#include <mutex>
#include <new>
#include <vector>

#include "com_apartment.h"
#include "com_classes.h"
#include "com_hooks.h"

namespace platform {
namespace {

// Keeps one process-wide list of registrations, each holding a reference to its class object, from
// registration until revocation or the close of its apartment. Activation inside the process
// searches the list, while other processes see an entry only after it has gone through the publish
// hook. The functions share one pattern: change the entries under the table's lock, note what has
// to be released, withdrawn or published, and do that after unlocking. The suspended, used and
// published marks decide whether an entry is offered and whether it has to be withdrawn later.
struct Registration {
    DWORD cookie;
    CLSID clsid;
    IUnknown* object;  // holds a reference
    DWORD context;     // the contexts it answers, MULTIPLEUSE's implied in-process one included
    DWORD flags;
    DWORD apartment;
    bool suspended;  // not offered to other processes yet
    bool used;       // a single-use object that was handed out
    bool published;  // offered to other processes through the hook
};

struct Table {
    // Guards the other three members. It is not recursive, so no function may call another one
    // that takes it while holding it.
    std::mutex mu;
    std::vector<Registration> entries;
    // Starts at 1 and skips 0 when it wraps, because CoRegisterClassObject leaves 0 in the
    // caller's cookie when it fails.
    DWORD next_cookie = 1;
    ULONG server_process_refs = 0;
};

Table& table() {
    static Table* t = new Table;  // threads leaving at exit still revoke through it
    return *t;
}

constexpr DWORD kServerContexts =
    CLSCTX_INPROC_SERVER | CLSCTX_INPROC_HANDLER | CLSCTX_LOCAL_SERVER | CLSCTX_REMOTE_SERVER;

// What leaving the table leaves to do outside the lock (Release and the
// hooks may call back into COM).
struct Removed {
    DWORD cookie;
    IUnknown* object;
    bool published;
};

// Must be called without the table's lock. A null object means the entry is still in the table and
// keeps its reference, so only the withdrawal is done.
void finish(const std::vector<Removed>& removed) {
    const LocalServerHooks& hooks = local_server_hooks();
    for (const Removed& r : removed) {
        if (r.published && hooks.withdraw) hooks.withdraw(r.cookie);
        if (r.object) r.object->Release();
    }
}

// A missing hook counts as success, since there is nobody to offer the object to. REGCLS_SUSPENDED
// is masked out because an entry resumed later still carries that bit in its flags when it gets
// here.
HRESULT publish(const Registration& r) {
    const LocalServerHooks& hooks = local_server_hooks();
    if (!hooks.publish) return S_OK;
    return hooks.publish(r.clsid, r.object, r.flags & ~static_cast<DWORD>(REGCLS_SUSPENDED), r.cookie);
}

}  // namespace

bool class_table_lookup(REFCLSID clsid, DWORD context, IUnknown** out) {
    *out = nullptr;
    std::vector<Removed> withdrawn;
    {
        Table& t = table();
        std::lock_guard lock(t.mu);
        for (Registration& r : t.entries) {
            // The context is a mask, and one shared bit is enough. An object registered as
            // MULTIPLEUSE for CLSCTX_LOCAL_SERVER (4) is stored with 4 | 1 = 5, so an in-process
            // request (1) finds it. Suspension is not tested, as it only concerns other processes.
            if (r.clsid != clsid || !(r.context & context) || r.used) continue;
            // Taken under the lock, so a concurrent revoke cannot drop the last reference before
            // the caller has its own.
            r.object->AddRef();
            *out = r.object;
            if ((r.flags & (REGCLS_MULTIPLEUSE | REGCLS_MULTI_SEPARATE)) == 0) {
                // Single use: gone from view once someone has it.
                r.used = true;
                // The used entry stays listed so that its cookie can still be revoked; the null
                // object keeps finish from releasing the table's reference.
                if (r.published) withdrawn.push_back({r.cookie, nullptr, true});
                r.published = false;
            }
            break;
        }
    }
    finish(withdrawn);
    return *out != nullptr;
}

// Drops what the apartment registered and never revoked. The entries move to the removed list
// together with the table's references, which finish then releases.
void class_table_apartment_closed(DWORD apartment) {
    std::vector<Removed> removed;
    {
        Table& t = table();
        std::lock_guard lock(t.mu);
        std::vector<Registration> kept;
        for (Registration& r : t.entries) {
            if (r.apartment == apartment)
                removed.push_back({r.cookie, r.object, r.published});
            else
                kept.push_back(r);
        }
        t.entries.swap(kept);
    }
    finish(removed);
}

}  // namespace platform

using namespace platform;

extern "C" {

HRESULT WINAPI CoRegisterClassObject(REFCLSID rclsid, LPUNKNOWN pUnk, DWORD dwClsContext, DWORD flags,
                                     LPDWORD lpdwRegister) {
    if (!lpdwRegister) return E_INVALIDARG;
    *lpdwRegister = 0;
    // At least one known server context is required, and a flag outside the low five bits is
    // refused.
    if (!pUnk || !(dwClsContext & kServerContexts) || (flags & ~0x1Fu)) return E_INVALIDARG;
    if (!com_usable_on_current_thread()) return CO_E_NOTINITIALIZED;

    Registration r{};
    r.clsid = rclsid;
    r.object = pUnk;
    r.context = dwClsContext & kServerContexts;
    if ((flags & REGCLS_MULTIPLEUSE) && (r.context & CLSCTX_LOCAL_SERVER)) r.context |= CLSCTX_INPROC_SERVER;
    r.flags = flags;
    r.apartment = current_apartment_id();
    r.suspended = (flags & REGCLS_SUSPENDED) != 0;
    bool offer = (r.context & CLSCTX_LOCAL_SERVER) && !r.suspended;

    Table& t = table();
    {
        std::lock_guard lock(t.mu);
        // The cookie is taken in the same locked section as the insertion, so two registrations
        // cannot share a number.
        r.cookie = t.next_cookie++;
        if (t.next_cookie == 0) t.next_cookie = 1;
        // Set only when a publish hook exists, so that an object that was never offered is not
        // withdrawn later.
        r.published = offer && local_server_hooks().publish;
        try {
            t.entries.push_back(r);
        } catch (const std::bad_alloc&) {
            return E_OUTOFMEMORY;
        }
        // Comes after the insertion, so the out-of-memory path has nothing to release, and still
        // under the lock, so no lookup meets an entry without its reference.
        pUnk->AddRef();
    }
    if (offer) {
        HRESULT hr = publish(r);
        if (FAILED(hr)) {
            std::lock_guard lock(t.mu);
            for (auto it = t.entries.begin(); it != t.entries.end(); ++it) {
                if (it->cookie == r.cookie) {
                    t.entries.erase(it);
                    break;
                }
            }
            pUnk->Release();
            return hr;
        }
    }
    *lpdwRegister = r.cookie;
    return S_OK;
}

HRESULT WINAPI CoRevokeClassObject(DWORD dwRegister) {
    std::vector<Removed> removed;
    {
        Table& t = table();
        std::lock_guard lock(t.mu);
        for (auto it = t.entries.begin(); it != t.entries.end(); ++it) {
            if (it->cookie == dwRegister) {
                removed.push_back({it->cookie, it->object, it->published});
                t.entries.erase(it);
                break;
            }
        }
    }
    // An unknown cookie, or one already revoked, ends here.
    if (removed.empty()) return E_INVALIDARG;
    finish(removed);
    return S_OK;
}

HRESULT WINAPI CoResumeClassObjects(void) {
    std::vector<Registration> to_publish;
    Table& t = table();
    {
        std::lock_guard lock(t.mu);
        for (Registration& r : t.entries) {
            if (!r.suspended) continue;
            // Cleared for each suspended entry, even one with nothing to publish, so a second call
            // finds nothing left to do.
            r.suspended = false;
            if ((r.context & CLSCTX_LOCAL_SERVER) && !r.used && local_server_hooks().publish) {
                r.published = true;
                r.object->AddRef();  // kept alive while published outside the lock
                // The copy carries the cookie, by which the entry is found again after the lock
                // has been given up.
                to_publish.push_back(r);
            }
        }
    }
    HRESULT result = S_OK;
    for (Registration& r : to_publish) {
        HRESULT hr = publish(r);
        if (FAILED(hr)) {
            // A failure does not stop the loop: the remaining objects are still offered, and the
            // last error is the one returned.
            result = hr;
            std::lock_guard lock(t.mu);
            for (Registration& e : t.entries)
                if (e.cookie == r.cookie) e.published = false;
        }
        r.object->Release();
    }
    return result;
}

HRESULT WINAPI CoSuspendClassObjects(void) {
    std::vector<Removed> withdrawn;
    {
        Table& t = table();
        std::lock_guard lock(t.mu);
        for (Registration& r : t.entries) {
            // Marks every entry, including those never offered, but has no effect on objects
            // registered afterwards.
            r.suspended = true;
            if (r.published) withdrawn.push_back({r.cookie, nullptr, true});
            r.published = false;
        }
    }
    finish(withdrawn);
    return S_OK;
}

ULONG WINAPI CoAddRefServerProcess(void) {
    Table& t = table();
    std::lock_guard lock(t.mu);
    return ++t.server_process_refs;
}

ULONG WINAPI CoReleaseServerProcess(void) {
    ULONG left;
    {
        Table& t = table();
        std::lock_guard lock(t.mu);
        // A surplus release stays at 0 instead of wrapping round to a huge count.
        if (t.server_process_refs > 0) --t.server_process_refs;
        // Read under the lock but acted on after it, because CoSuspendClassObjects takes the same
        // mutex and would deadlock.
        left = t.server_process_refs;
    }
    // No new activation may start the server's shutdown race again.
    if (left == 0) CoSuspendClassObjects();
    return left;
}

}  // extern "C"
