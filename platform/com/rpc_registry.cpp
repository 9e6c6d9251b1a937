// Proxy/stub pairs found through the registry, as COM finds them: the
// interface's ProxyStubClsid32 names a class, the class's InprocServer32 a
// library, and the library's class object hands out the pair. Also what such
// a library writes into the registry and removes again.
#include <platform/objbase.h>
#include <platform/registry.h>

#include <cwchar>
#include <mutex>
#include <string>
#include <vector>

#include "com_libraries.h"
#include "registry_db.h"
#include "rpc_internal.h"

namespace platform {
namespace rpc {

// Reads a string value below HKEY_CLASSES_ROOT in two passes, first for its size and then for its
// text. A missing, unreadable or empty value gives false. *out keeps its old content if either
// read fails, but an empty value clears it.
bool classes_string(const std::wstring& key, LPCWSTR value, std::wstring* out, REGSAM view) {
    // The view flag picks the 32-bit or 64-bit side of the registry; any other view leaves the
    // choice to the default.
    const DWORD flags = RRF_RT_REG_SZ | RRF_RT_REG_EXPAND_SZ |
                        (view == KEY_WOW64_32KEY   ? RRF_SUBKEY_WOW6432KEY
                         : view == KEY_WOW64_64KEY ? RRF_SUBKEY_WOW6464KEY
                                                   : 0);
    DWORD size = 0;
    if (RegGetValueW(HKEY_CLASSES_ROOT, key.c_str(), value, flags, nullptr, nullptr, &size) != ERROR_SUCCESS)
        return false;
    // One character more than reported. "Both" is reported as 5 characters with its terminator, so
    // the buffer holds 6, and the resize below cuts it back to 4.
    std::wstring s(size / sizeof(wchar_t) + 1, L'\0');
    size = DWORD(s.size() * sizeof(wchar_t));
    if (RegGetValueW(HKEY_CLASSES_ROOT, key.c_str(), value, flags, nullptr, s.data(), &size) != ERROR_SUCCESS)
        return false;
    s.resize(wcsnlen(s.c_str(), s.size()));
    *out = std::move(s);
    return !out->empty();
}

namespace {

std::wstring text_of(REFGUID g) {
    WCHAR text[40];
    StringFromGUID2(g, text, 40);
    return text;
}

// The class objects of the proxy/stub libraries this process loaded: their
// pairs' code lives in those libraries, so they stay for the process's life.
std::mutex& kept_mutex() {
    // Allocated once and never deleted, so static destruction at exit cannot take it from a thread
    // still using it.
    static auto* m = new std::mutex;
    return *m;
}
std::vector<IUnknown*>& kept() {
    static auto* v = new std::vector<IUnknown*>;
    return *v;
}

}  // namespace

// Follows the chain from interface to class to library to factory, and writes *out only on
// success. A missing or malformed ProxyStubClsid32 gives REGDB_E_IIDNOTREG; a class without a
// library path gives REGDB_E_CLASSNOTREG.
HRESULT registered_interface(REFIID iid, InterfaceEntry* out) {
    const std::wstring key = L"Interface\\" + text_of(iid);
    std::wstring ps_text;
    if (!classes_string(key + L"\\ProxyStubClsid32", nullptr, &ps_text)) return REGDB_E_IIDNOTREG;
    CLSID ps{};
    if (FAILED(CLSIDFromString(ps_text.c_str(), &ps))) return REGDB_E_IIDNOTREG;
    // The key is built from the parsed CLSID, so it has the same spelling that registration
    // writes.
    const std::wstring server = L"CLSID\\" + text_of(ps) + L"\\InprocServer32";
    std::wstring path, model;
    if (!classes_string(server, nullptr, &path)) return REGDB_E_CLASSNOTREG;
    // The threading model is optional: without one, model stays empty and the lookup goes on.
    classes_string(server, L"ThreadingModel", &model);
    IRpcProxyStubFactory* factory = nullptr;
    HRESULT hr =
        inproc_get_class_object(path, model, ps, IID_IRpcProxyStubFactory, reinterpret_cast<void**>(&factory), nullptr);
    if (FAILED(hr)) return hr;
    if (!factory) return E_NOINTERFACE;
    InterfaceEntry entry;
    hr = factory->GetProxyStub(iid, &entry.proxy, &entry.stub);
    // Half a pair is useless to a caller, so success with a null proxy or stub counts as failure.
    if (SUCCEEDED(hr) && (!entry.proxy || !entry.stub)) hr = E_NOINTERFACE;
    if (FAILED(hr)) {
        factory->Release();
        return hr == E_NOINTERFACE ? hr : E_NOINTERFACE;
    }
    {
        std::lock_guard lock(kept_mutex());
        // The list takes over the reference obtained above, which is why the success path has no
        // Release.
        kept().push_back(factory);
    }
    *out = entry;
    return S_OK;
}

}  // namespace rpc

namespace {

LSTATUS set_string(HKEY key, LPCWSTR name, const std::wstring& value) {
    // The stored size includes the terminator: "Both" is written as 5 characters, not 4.
    return RegSetValueExW(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                          DWORD((value.size() + 1) * sizeof(wchar_t)));
}

// Creates the key if it is missing and opens it otherwise, so registering again overwrites the
// value. A null name means the key's default value.
LSTATUS write_key(const std::wstring& path, LPCWSTR name, const std::wstring& value) {
    HKEY key = nullptr;
    LSTATUS st = RegCreateKeyExW(HKEY_CLASSES_ROOT, path.c_str(), 0, nullptr, 0, KEY_WRITE, nullptr, &key, nullptr);
    if (st != ERROR_SUCCESS) return st;
    st = set_string(key, name, value);
    RegCloseKey(key);
    return st;
}

}  // namespace

HRESULT RpcRegisterProxyStubLibrary(REFCLSID psclsid, LPCWSTR name, LPCWSTR library_path,
                                    const RpcProxyStubEntry* entries, ULONG count) {
    // A null entries is accepted only with a count of zero, which registers the class alone.
    if (!library_path || !*library_path || (count && !entries)) return E_INVALIDARG;
    platform::reg::CopyBatch batch;
    const std::wstring ps = rpc::text_of(psclsid);
    const std::wstring clsid_key = L"CLSID\\" + ps;
    LSTATUS st = write_key(clsid_key, nullptr, name ? name : L"PSFactoryBuffer");
    if (st == ERROR_SUCCESS) st = write_key(clsid_key + L"\\InprocServer32", nullptr, library_path);
    if (st == ERROR_SUCCESS) st = write_key(clsid_key + L"\\InprocServer32", L"ThreadingModel", L"Both");
    // st carries the first failure: it ends the loop and skips the writes that remain.
    for (ULONG i = 0; st == ERROR_SUCCESS && i < count; ++i) {
        if (!entries[i].iid) return E_INVALIDARG;
        const std::wstring key = L"Interface\\" + rpc::text_of(*entries[i].iid);
        st = write_key(key, nullptr, entries[i].name ? entries[i].name : L"");
        if (st == ERROR_SUCCESS) st = write_key(key + L"\\NumMethods", nullptr, std::to_wstring(entries[i].methods));
        // This link is what registered_interface follows, and what unregistering compares before
        // it removes the interface.
        if (st == ERROR_SUCCESS) st = write_key(key + L"\\ProxyStubClsid32", nullptr, ps);
    }
    return st == ERROR_SUCCESS ? S_OK : HRESULT_FROM_WIN32(st);
}

HRESULT RpcUnregisterProxyStubLibrary(REFCLSID psclsid, const RpcProxyStubEntry* entries, ULONG count) {
    if (count && !entries) return E_INVALIDARG;
    platform::reg::CopyBatch batch;
    const std::wstring ps = rpc::text_of(psclsid);
    LSTATUS worst = ERROR_SUCCESS;
    auto remove = [&](const std::wstring& key) {
        LSTATUS st = RegDeleteTreeW(HKEY_CLASSES_ROOT, key.c_str());
        // Keeps the first real failure while the remaining keys are still tried. A key already
        // gone is no error, so unregistering twice succeeds.
        if (st != ERROR_SUCCESS && st != ERROR_FILE_NOT_FOUND && worst == ERROR_SUCCESS) worst = st;
    };
    for (ULONG i = 0; i < count; ++i) {
        if (!entries[i].iid) return E_INVALIDARG;
        const std::wstring key = L"Interface\\" + rpc::text_of(*entries[i].iid);
        std::wstring named;
        CLSID named_clsid{};
        // Another library (or a type library's marshaller) may have taken
        // the interface over since; its registration is not ours to remove.
        if (rpc::classes_string(key + L"\\ProxyStubClsid32", nullptr, &named) &&
            SUCCEEDED(CLSIDFromString(named.c_str(), &named_clsid)) && named_clsid != psclsid)
            continue;
        // Also reached when the interface names no class or an unparsable one; only a valid link
        // to a different class spares the key.
        remove(key);
    }
    remove(L"CLSID\\" + ps);
    return worst == ERROR_SUCCESS ? S_OK : HRESULT_FROM_WIN32(worst);
}

}  // namespace platform
