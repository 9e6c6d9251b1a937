/*
 * Registers and removes this copy of the server: its AppID, its Windows service, its COM classes
 * and type library, and the values under the device class key. Everything is built from m_id,
 * which must already hold the derived identity. RegisterAppId and UnregisterAppId both begin by
 * removing the service, and RegisterAppId creates it again at the end when asked for service mode.
 * RegisterServer and UnregisterServer deal with the classes and leave the service alone. Service
 * manager failures are shown to the user in a message box as well as returned.
 */
#include "registration.h"

#include <platform/typelib.h>

#include <KirnHALClasses.h>

#include <platform/registrar.h>
#include <platform/utf.h>
#include "sc_handle.h"

#include <platform/winsvc.h>

#include <unistd.h>

namespace kirnhal {
namespace {

// The box is modal, so the calling thread waits here until someone closes it.
void Complain(const wchar_t* text, const std::wstring& title) {
    MessageBoxW(nullptr, text, title.c_str(), MB_OK | MB_ICONERROR);
}

// Error 5, for example, becomes 0x80070005.
HRESULT FromWin32(LSTATUS rc) { return rc == ERROR_SUCCESS ? S_OK : HRESULT_FROM_WIN32(DWORD(rc)); }

// The current process's user as an SDDL account: root stands for SYSTEM.
std::wstring ProcessUserSddl() {
    // A user id of 1000 gives "S-1-22-1-1000".
    const uid_t uid = getuid();
    return uid == 0 ? std::wstring(L"SY") : L"S-1-22-1-" + std::to_wstring(uid);
}

}  // namespace

// Builds a descriptor owned by the current user with one entry that allows comRights to Everyone
// (WD). Rights of 3 give the entry "(A;;0x3;;;WD)". On failure the vector is left as it was.
bool MakeLocalComPermissions(std::vector<BYTE>* descriptor, DWORD comRights) {
    const std::wstring user = ProcessUserSddl();
    wchar_t rights[16];
    swprintf(rights, 16, L"0x%X", unsigned(comRights));
    const std::wstring sddl = L"O:" + user + L"G:" + user + L"D:(A;;" + rights + L";;;WD)";
    PSECURITY_DESCRIPTOR sd = nullptr;
    ULONG size = 0;
    if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl.c_str(), SDDL_REVISION_1, &sd, &size)) return false;
    const BYTE* bytes = static_cast<const BYTE*>(sd);
    // The conversion allocates the descriptor itself, so the bytes are copied out before
    // LocalFree. Being self-relative, they can be stored in the registry as they are.
    descriptor->assign(bytes, bytes + size);
    LocalFree(sd);
    return true;
}

// The same replacements serve both scripts and both directions, so removal names the same keys as
// registration did.
HRESULT CServiceRegistration::RunScript(int id, bool doRegister) {
    const platform::RegistrarReplacements replacements = {
        {L"APPID", m_id.appId},
        {L"HAL_NAME", m_id.halName},
        {L"SHORT_NAME", kShortName},
        {L"INSTANCE_NUMBER", m_id.instanceNumber},
        {L"HAL_CLSID", m_id.halClsidText},
        {L"TLB_ID", kTypeLibId},
        {L"MODULE", m_id.modulePath},
        {L"KIRN_HAL_CATEGORY_ID", kHalCategoryId},
    };
    return platform::RegistrarRunResource(nullptr, WORD(id), doRegister, replacements);
}

// The manager with every right; null after telling the user.
SC_HANDLE CServiceRegistration::OpenManager() {
    SC_HANDLE manager = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_ALL_ACCESS);
    if (!manager) Complain(L"Could not open Service Manager", m_id.halName);
    return manager;
}

// Returns S_OK when the service is gone or was never there, which lets both callers run it
// unconditionally as their first step.
HRESULT CServiceRegistration::StopAndDeleteService() {
    ScHandle manager(OpenManager());
    if (!manager.get()) return E_FAIL;
    ScHandle service(OpenServiceW(manager.get(), m_id.halName.c_str(), SERVICE_ALL_ACCESS));
    if (!service.get()) {
        // Nothing installed under this name: nothing to remove.
        if (GetLastError() == ERROR_SERVICE_DOES_NOT_EXIST) return S_OK;
        Complain(L"Could not open service", m_id.halName);
        return E_FAIL;
    }
    SERVICE_STATUS status{};
    // This only asks for the stop and does not wait for it to finish. A failed stop does not end
    // the removal: DeleteService still marks the service, and Windows drops it once it has stopped
    // and its handles are closed.
    if (!ControlService(service.get(), SERVICE_CONTROL_STOP, &status)) {
        const DWORD e = GetLastError();
        // A service that is not running, or is in a state that takes no stop request, is no reason
        // to bother the user.
        if (e != ERROR_SERVICE_NOT_ACTIVE && e != ERROR_SERVICE_CANNOT_ACCEPT_CTRL)
            Complain(L"Could not stop service", m_id.halName);
    }
    if (!DeleteService(service.get())) {
        Complain(L"Could not delete service", m_id.halName);
        return E_FAIL;
    }
    return S_OK;
}

HRESULT CServiceRegistration::RegisterAppId(bool bService) {
    HRESULT hr = StopAndDeleteService();
    if (FAILED(hr)) return hr;
    hr = RunScript(kAppIdScript, true);
    if (FAILED(hr)) return hr;

    HKEY appKey = nullptr;
    const std::wstring path = L"AppID\\" + m_id.appId;
    LSTATUS rc =
        RegCreateKeyExW(HKEY_CLASSES_ROOT, path.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &appKey, nullptr);
    if (rc != ERROR_SUCCESS) return FromWin32(rc);
    // Removed in both modes, so that registering without a service clears the entry left by an
    // earlier service registration.
    RegDeleteValueW(appKey, L"LocalService");
    if (bService) {
        rc = RegSetValueExW(appKey, L"LocalService", 0, REG_SZ, reinterpret_cast<const BYTE*>(m_id.halName.c_str()),
                            DWORD((m_id.halName.size() + 1) * sizeof(wchar_t)));
        std::vector<BYTE> permissions;
        // From here rc carries the first failure: it skips the remaining writes, yet the key is
        // still closed below.
        if (rc == ERROR_SUCCESS && !MakeLocalComPermissions(&permissions)) rc = LSTATUS(GetLastError());
        for (const wchar_t* name : {L"LaunchPermission", L"AccessPermission"}) {
            if (rc != ERROR_SUCCESS) break;
            rc = RegSetValueExW(appKey, name, 0, REG_BINARY, permissions.data(), DWORD(permissions.size()));
        }
    }
    RegCloseKey(appKey);
    if (rc != ERROR_SUCCESS) return FromWin32(rc);
    // The service is created last, after its AppID entries are in place.
    return bService ? Install() : S_OK;
}

HRESULT CServiceRegistration::UnregisterAppId() {
    HRESULT hr = StopAndDeleteService();
    if (FAILED(hr)) return hr;
    HKEY appKey = nullptr;
    const std::wstring path = L"AppID\\" + m_id.appId;
    // A key that cannot be opened is passed over, and the script still runs.
    if (RegOpenKeyExW(HKEY_CLASSES_ROOT, path.c_str(), 0, KEY_SET_VALUE, &appKey) == ERROR_SUCCESS) {
        RegDeleteValueW(appKey, L"LocalService");
        RegCloseKey(appKey);
    }
    return RunScript(kAppIdScript, false);
}

HRESULT CServiceRegistration::Install() {
    ScHandle manager(OpenManager());
    if (!manager.get()) return E_FAIL;
    // A service already present under this name is left with the settings it has.
    ScHandle existing(OpenServiceW(manager.get(), m_id.halName.c_str(), SERVICE_QUERY_CONFIG));
    if (existing.get()) return S_OK;
    // The quotes keep a path with spaces from being split into program and arguments.
    const std::wstring image = L"\"" + m_id.modulePath + L"\"";
    // The list must end with two nulls: one is written here and the literal adds the other.
    static const wchar_t kDependencies[] = L"RPCSS\0";
    ScHandle service(CreateServiceW(manager.get(), m_id.halName.c_str(), m_id.halName.c_str(), SERVICE_ALL_ACCESS,
                                    SERVICE_WIN32_OWN_PROCESS, SERVICE_AUTO_START, SERVICE_ERROR_NORMAL,
                                    image.c_str(), nullptr, nullptr, kDependencies, nullptr, nullptr));
    if (!service.get()) {
        Complain(L"Could not start service", m_id.halName);
        return E_FAIL;
    }
    return S_OK;
}

// Stops at the first failure without undoing earlier steps, so a missing device class key leaves
// the classes and type library registered although the result is a failure.
HRESULT CServiceRegistration::RegisterServer() {
    HRESULT hr = RunScript(kClassScript, true);
    if (FAILED(hr)) return hr;
    hr = RegisterTypeLibrary(true);
    if (FAILED(hr)) return hr;
    return SetCLSID();
}

// Both removals are tried even if the first fails, and the first failure is the one returned.
HRESULT CServiceRegistration::UnregisterServer() {
    HRESULT hr = RunScript(kClassScript, false);
    HRESULT lib = RegisterTypeLibrary(false);
    return FAILED(hr) ? hr : lib;
}

// The program's own type library (its TYPELIB resource), registered under
// the program's path; removed by its LIBID and version.
HRESULT CServiceRegistration::RegisterTypeLibrary(bool do_register) {
    return PlatformRegisterTypeLibOf(m_id.modulePath.c_str(), do_register);
}

HRESULT CServiceRegistration::SetCLSID() {
    HKEY key = nullptr;
    // The key is opened, not created, so the device must have its class key before the server is
    // registered.
    if (m_id.deviceClassKey.empty() ||
        RegOpenKeyExW(HKEY_LOCAL_MACHINE, m_id.deviceClassKey.c_str(), 0, KEY_QUERY_VALUE | KEY_SET_VALUE, &key) !=
            ERROR_SUCCESS)
        return E_FAIL;
    const std::pair<const wchar_t*, std::wstring> strings[] = {
        {L"HAL_CLSID", m_id.halClsidText},
        {L"INPROC_CLSID", kKirnHALInProcClsidText},
        {L"CONFIG_UI", L"PX4820Wz.dll"},
        {L"WIA_DRIVER", L"PX4820WIAT.DLL"},
        {L"WIA_UI", L"PX4820WUI.DLL"},
        {L"FIRMWARE_UPDATER", L"KirnFWUpd.exe"},
        {L"COLOR_QA", L"ColorQA.xml"},
        {L"IMAGE_PROCESSING", L"OEM1"},
    };
    // Each value on its own: one that cannot be written does not keep the
    // others from being written.
    for (const auto& [name, text] : strings)
        RegSetValueExW(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(text.c_str()),
                       DWORD((text.size() + 1) * sizeof(wchar_t)));
    const DWORD stiEsc = 0;
    RegSetValueExW(key, L"STI_ESC", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&stiEsc), sizeof stiEsc);
    RegCloseKey(key);
    // Once the key is open the result is S_OK, whether or not each value could be written.
    return S_OK;
}

}  // namespace kirnhal
