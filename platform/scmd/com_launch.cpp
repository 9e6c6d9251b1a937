/*
 * Decides whether COM may launch a given service for a given uid. ComLaunchAllowed enumerates the
 * machine's AppID keys and, where LocalService matches the service name ignoring case, hands the
 * raw LaunchPermission bytes to Admits, which walks the DACL and asks NamesCaller whether an entry
 * concerns the caller. The scan stops at the first key that admits the caller, and a permission
 * that is absent or unreadable admits nobody.
 */
#include "com_launch.h"

#include <platform/windows.h>

#include <vector>

namespace scmd {
namespace {

// COM rights a local launch needs.
constexpr DWORD kComRightsExecuteLocal = 0x2;
constexpr DWORD kComRightsActivateLocal = 0x8;
constexpr DWORD kLocalLaunch = kComRightsExecuteLocal | kComRightsActivateLocal;

bool SameName(const std::wstring& a, const std::wstring& b) { return _wcsicmp(a.c_str(), b.c_str()) == 0; }

// The caller's identities an entry may name: the account itself and the
// groups every account belongs to.
bool NamesCaller(PSID sid, uint32_t uid) {
    // The uid becomes the last part of an account SID, so uid 1000 is compared as S-1-22-1-1000.
    const std::wstring own = L"S-1-22-1-" + std::to_wstring(uid);
    for (const wchar_t* text : {L"S-1-1-0", L"S-1-5-11", L"S-1-5-32-545", own.c_str()}) {
        PSID candidate = nullptr;
        if (!ConvertStringSidToSidW(text, &candidate)) continue;
        const bool same = EqualSid(sid, candidate);
        LocalFree(candidate);
        if (same) return true;
    }
    return false;
}

// Walks the descriptor's entries in order, as an access check does: a deny
// of a needed right ends it, allows add up.
bool Admits(const std::vector<BYTE>& descriptor, uint32_t uid) {
    PSECURITY_DESCRIPTOR sd = const_cast<BYTE*>(descriptor.data());
    // BinaryValue returns an empty vector on failure, which refuses here; a valid descriptor
    // without a DACL admits everyone further down.
    if (descriptor.empty() || !IsValidSecurityDescriptor(sd)) return false;
    BOOL present = FALSE, defaulted = FALSE;
    PACL dacl = nullptr;
    if (!GetSecurityDescriptorDacl(sd, &present, &dacl, &defaulted)) return false;
    if (!present || !dacl) return true;  // no DACL: everyone
    DWORD granted = 0;
    for (DWORD i = 0; i < dacl->AceCount; ++i) {
        void* entry = nullptr;
        if (!GetAce(dacl, i, &entry)) return false;
        auto* ace = static_cast<ACCESS_ALLOWED_ACE*>(entry);
        if (!NamesCaller(&ace->SidStart, uid)) continue;
        // Only needed rights not yet granted can refuse: once 0x2 is granted, a deny of 0x2 is
        // passed over, but a deny of 0x8 still ends the walk.
        if (ace->Header.AceType == ACCESS_DENIED_ACE_TYPE && (ace->Mask & kLocalLaunch & ~granted)) return false;
        if (ace->Header.AceType == ACCESS_ALLOWED_ACE_TYPE) granted |= ace->Mask;
        if ((granted & kLocalLaunch) == kLocalLaunch) return true;
    }
    return false;
}

std::wstring StringValue(HKEY key, const wchar_t* name) {
    wchar_t buffer[512] = {};
    // One character is held back from the size, so the zeroed buffer stays terminated; longer
    // values fail and come back empty.
    DWORD size = sizeof buffer - sizeof(wchar_t);
    if (RegGetValueW(key, nullptr, name, RRF_RT_REG_SZ | RRF_RT_REG_EXPAND_SZ, nullptr, buffer, &size) !=
        ERROR_SUCCESS)
        return L"";
    return buffer;
}

std::vector<BYTE> BinaryValue(HKEY key, const wchar_t* name) {
    DWORD size = 0;
    if (RegGetValueW(key, nullptr, name, RRF_RT_REG_BINARY, nullptr, nullptr, &size) != ERROR_SUCCESS) return {};
    std::vector<BYTE> bytes(size);
    if (RegGetValueW(key, nullptr, name, RRF_RT_REG_BINARY, nullptr, bytes.data(), &size) != ERROR_SUCCESS) return {};
    bytes.resize(size);
    return bytes;
}

}  // namespace

bool ComLaunchAllowed(const std::wstring& service, uint32_t uid) {
    HKEY appIds = nullptr;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"Software\\Classes\\AppID", 0, KEY_READ, &appIds) != ERROR_SUCCESS)
        return false;
    bool allowed = false;
    for (DWORD i = 0; !allowed; ++i) {
        wchar_t name[256];
        // Reset on each pass, because the enumeration overwrites it with the length of the name it
        // returned.
        DWORD length = 256;
        if (RegEnumKeyExW(appIds, i, name, &length, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) break;
        HKEY app = nullptr;
        if (RegOpenKeyExW(appIds, name, 0, KEY_READ, &app) != ERROR_SUCCESS) continue;
        // A per-user registration cannot make the machine start a service.
        if (SameName(StringValue(app, L"LocalService"), service))
            allowed = Admits(BinaryValue(app, L"LaunchPermission"), uid);
        RegCloseKey(app);
    }
    RegCloseKey(appIds);
    return allowed;
}

}  // namespace scmd
