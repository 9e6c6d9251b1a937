// Call security of the objects a process serves: CoInitializeSecurity's
// process-wide access descriptor, or else the AccessPermission of the AppID
// of the class a connection binds. The call path asks once per connection,
// when the connection names its class, with the account the connection's
// peer credentials give; calls on an admitted connection cost nothing more.
#include <platform/objbase.h>
#include <platform/registry.h>
#include <platform/security.h>

#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include <unistd.h>

#include "rpc_internal.h"
#include "security_internal.h"
#include "security_sid.h"

namespace platform::rpc {
namespace {

// A DACL to check callers against. null_dacl: none at all, everyone admitted.
struct AccessList {
    bool null_dacl = true;
    std::vector<uint8_t> acl;
};

struct SecurityState {
    std::mutex mu;
    bool initialized = false;  // CoInitializeSecurity succeeded
    bool sealed = false;       // the process serves a class: too late to change
    AccessList access;
};

SecurityState& state() {
    static auto* s = new SecurityState;  // connection threads may outlive statics
    return *s;
}

constexpr DWORD kAllComRights = COM_RIGHTS_EXECUTE | COM_RIGHTS_EXECUTE_LOCAL | COM_RIGHTS_EXECUTE_REMOTE |
                                COM_RIGHTS_ACTIVATE_LOCAL | COM_RIGHTS_ACTIVATE_REMOTE;

// Walks the entries in order, as an access check does: a right denied
// before it is granted stays denied. A descriptor whose entries name the
// local and remote rights asks for execute and execute-local of a local
// caller (and activate-local of a launch); one with execute alone (the
// older form) for execute.
bool admits(const AccessList& list, uint32_t uid, bool launch = false) {
    if (list.null_dacl) return true;
    const auto* acl = reinterpret_cast<const ACL*>(list.acl.data());
    const uint8_t* p = list.acl.data();
    DWORD wanted = COM_RIGHTS_EXECUTE;
    const DWORD local = COM_RIGHTS_EXECUTE_LOCAL | (launch ? COM_RIGHTS_ACTIVATE_LOCAL : 0);
    size_t off = sizeof(ACL);
    for (WORD i = 0; i < acl->AceCount; ++i) {
        const auto* h = reinterpret_cast<const ACE_HEADER*>(p + off);
        DWORD mask;
        memcpy(&mask, p + off + 4, 4);
        off += h->AceSize;
        if (mask & (kAllComRights & ~COM_RIGHTS_EXECUTE)) wanted |= local;
    }
    const uint32_t owner = uint32_t(geteuid());
    DWORD granted = 0, denied = 0;
    off = sizeof(ACL);
    for (WORD i = 0; i < acl->AceCount; ++i) {
        const auto* h = reinterpret_cast<const ACE_HEADER*>(p + off);
        DWORD mask;
        memcpy(&mask, p + off + 4, 4);
        const void* sid = p + off + 8;
        off += h->AceSize;
        if (h->AceFlags & INHERIT_ONLY_ACE) continue;
        if (h->AceType != ACCESS_ALLOWED_ACE_TYPE && h->AceType != ACCESS_DENIED_ACE_TYPE) continue;
        if (!sec::caller_matches(sid, uid, owner)) continue;
        if (mask & (GENERIC_ALL | GENERIC_EXECUTE)) mask |= kAllComRights;
        if (h->AceType == ACCESS_DENIED_ACE_TYPE)
            denied |= mask & wanted & ~granted;
        else
            granted |= mask & ~denied;
    }
    return (granted & wanted) == wanted;
}

// The DACL of a self-relative descriptor of size bytes (a registry value),
// checked against the size; false when it is malformed.
bool list_from_relative(const uint8_t* sd, size_t size, AccessList* out) {
    SECURITY_DESCRIPTOR_RELATIVE h;
    if (size < sizeof h) return false;
    memcpy(&h, sd, sizeof h);
    if (h.Revision != SECURITY_DESCRIPTOR_REVISION || !(h.Control & SE_SELF_RELATIVE)) return false;
    // Every part the header names lies whole inside the value.
    for (DWORD sid_at : {h.Owner, h.Group})
        if (sid_at && (sid_at >= size || size - sid_at < 8 || !sec::valid_sid(sd + sid_at, size - sid_at))) return false;
    if ((h.Control & SE_SACL_PRESENT) && h.Sacl &&
        (h.Sacl > size || size - h.Sacl < sizeof(ACL) ||
         !acl_is_valid(reinterpret_cast<const ACL*>(sd + h.Sacl), size - h.Sacl)))
        return false;
    out->null_dacl = !(h.Control & SE_DACL_PRESENT) || h.Dacl == 0;
    out->acl.clear();
    if (out->null_dacl) return true;
    if (h.Dacl > size || size - h.Dacl < sizeof(ACL)) return false;
    const auto* acl = reinterpret_cast<const ACL*>(sd + h.Dacl);
    if (!acl_is_valid(acl, size - h.Dacl)) return false;
    out->acl.assign(sd + h.Dacl, sd + h.Dacl + acl->AclSize);
    return true;
}

// The DACL of a descriptor a caller hands over (absolute or self-relative).
bool list_from_descriptor(PSECURITY_DESCRIPTOR sd, AccessList* out) {
    if (!IsValidSecurityDescriptor(sd)) return false;
    PSID owner = nullptr, group = nullptr;
    BOOL defaulted = FALSE, present = FALSE;
    PACL dacl = nullptr;
    // COM wants to know who owns the descriptor.
    if (!GetSecurityDescriptorOwner(sd, &owner, &defaulted) || !owner) return false;
    if (!GetSecurityDescriptorGroup(sd, &group, &defaulted) || !group) return false;
    if (!GetSecurityDescriptorDacl(sd, &present, &dacl, &defaulted)) return false;
    out->null_dacl = !present || !dacl;
    out->acl.clear();
    if (out->null_dacl) return true;
    if (!acl_is_valid(dacl, dacl->AclSize)) return false;
    const auto* bytes = reinterpret_cast<const uint8_t*>(dacl);
    out->acl.assign(bytes, bytes + dacl->AclSize);
    return true;
}

std::wstring text_of(REFGUID g) {
    WCHAR text[40];
    StringFromGUID2(g, text, 40);
    return text;
}

// The AccessPermission of an AppID: S_OK with the list, S_FALSE when it
// names none (the machine's default, which admits every local caller), or
// E_ACCESSDENIED when the value is no descriptor (admitting nobody rather
// than everybody).
HRESULT app_access(const std::wstring& appid, AccessList* out, LPCWSTR value = L"AccessPermission") {
    const std::wstring key = L"AppID\\" + appid;
    DWORD size = 0;
    LSTATUS st = RegGetValueW(HKEY_CLASSES_ROOT, key.c_str(), value, RRF_RT_ANY, nullptr, nullptr, &size);
    if (st == ERROR_FILE_NOT_FOUND) return S_FALSE;
    std::vector<uint8_t> bytes(size);
    DWORD type = 0;
    if (st == ERROR_SUCCESS)
        st = RegGetValueW(HKEY_CLASSES_ROOT, key.c_str(), value, RRF_RT_ANY, &type, bytes.data(), &size);
    if (st != ERROR_SUCCESS || type != REG_BINARY || !list_from_relative(bytes.data(), size, out))
        return E_ACCESSDENIED;
    return S_OK;
}

// The program's own AppID, as COM finds it: HKCR\AppID\<file name>\AppID.
bool program_appid(std::wstring* appid) {
    char path[4096];
    ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
    if (n <= 0) return false;
    path[n] = 0;
    const char* name = strrchr(path, '/');
    name = name ? name + 1 : path;
    std::wstring wide;
    for (const char* c = name; *c; ++c) wide.push_back(wchar_t(static_cast<unsigned char>(*c)));
    return classes_string(L"AppID\\" + wide, L"AppID", appid);
}

}  // namespace

void security_seal() {
    std::lock_guard lock(state().mu);
    state().sealed = true;
}

HRESULT connection_access(uint32_t uid, REFCLSID clsid) {
    {
        std::lock_guard lock(state().mu);
        if (state().initialized) return admits(state().access, uid) ? S_OK : E_ACCESSDENIED;
    }
    std::wstring appid;
    if (!classes_string(L"CLSID\\" + text_of(clsid), L"AppID", &appid)) return S_OK;
    AccessList list;
    HRESULT hr = app_access(appid, &list);
    if (hr == S_FALSE) return S_OK;
    if (FAILED(hr)) return hr;
    return admits(list, uid) ? S_OK : E_ACCESSDENIED;
}

HRESULT launch_access(const std::wstring& appid) {
    AccessList list;
    HRESULT hr = app_access(appid, &list, L"LaunchPermission");
    if (hr == S_FALSE) return S_OK;
    if (FAILED(hr)) return hr;
    return admits(list, uint32_t(getuid()), true) ? S_OK : E_ACCESSDENIED;
}

}  // namespace platform::rpc

using namespace platform::rpc;

extern "C" HRESULT WINAPI CoInitializeSecurity(PVOID pSecDesc, LONG cAuthSvc, SOLE_AUTHENTICATION_SERVICE* asAuthSvc,
                                               void*, DWORD dwAuthnLevel, DWORD dwImpLevel, void*,
                                               DWORD dwCapabilities, void*) {
    if (cAuthSvc < -1 || (cAuthSvc > 0 && !asAuthSvc)) return E_INVALIDARG;
    if (dwAuthnLevel > RPC_C_AUTHN_LEVEL_PKT_PRIVACY || dwImpLevel > RPC_C_IMP_LEVEL_DELEGATE) return E_INVALIDARG;
    // An access-control object in place of a descriptor is not offered.
    if (dwCapabilities & EOAC_ACCESS_CONTROL) return E_NOTIMPL;
    AccessList list;
    if (dwCapabilities & EOAC_APPID) {
        std::wstring appid;
        if (pSecDesc)
            appid = text_of(*static_cast<const GUID*>(pSecDesc));
        else if (!program_appid(&appid))
            appid.clear();
        if (!appid.empty()) {
            HRESULT hr = app_access(appid, &list);
            if (FAILED(hr)) return E_INVALIDARG;
        }
    } else if (pSecDesc && !list_from_descriptor(pSecDesc, &list)) {
        return E_INVALIDARG;
    }
    std::lock_guard lock(state().mu);
    if (state().initialized || state().sealed) return RPC_E_TOO_LATE;
    state().access = std::move(list);
    state().initialized = true;
    return S_OK;
}
