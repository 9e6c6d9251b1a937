// The registration switches of the HAL server: its AppID and the service
// that runs it, its one class with ProgIDs from the compiled-in registrar
// scripts, and the values it writes into the device class key.
#pragma once
#include "instance_identity.h"

#include <platform/winsvc.h>

#include <vector>

namespace kirnhal {

// Registrar scripts compiled into the program (type REGISTRY).
inline constexpr int kAppIdScript = 101;
inline constexpr int kClassScript = 102;

class CServiceRegistration {
public:
    // Writes under HKEY_CLASSES_ROOT, which a per-user registration maps onto
    // the user's classes (RegOverridePredefKey) before it calls.
    explicit CServiceRegistration(const CInstanceIdentity& identity) : m_id(identity) {}

    // Any installed service of this name is stopped and deleted first; with
    // bService the AppID names the service (LocalService), grants local
    // callers launch and access, and the service is installed.
    HRESULT RegisterAppId(bool bService);
    HRESULT UnregisterAppId();
    HRESULT RegisterServer();
    HRESULT UnregisterServer();
    HRESULT RegisterTypeLibrary(bool do_register);
    // The nine values of the device class key that the other components read.
    HRESULT SetCLSID();
    // Creates the service (own process, automatic start, LocalSystem) unless
    // one of this name exists.
    HRESULT Install();

private:
    HRESULT RunScript(int id, bool doRegister);
    HRESULT StopAndDeleteService();
    SC_HANDLE OpenManager();

    const CInstanceIdentity& m_id;
};

// The self-relative descriptor written as LaunchPermission and
// AccessPermission: owner and group the current process's user, and one
// entry giving Everyone the local COM rights only (execute, execute-local
// and activate-local unless rights says otherwise).
bool MakeLocalComPermissions(std::vector<BYTE>* descriptor, DWORD rights = 0xB);

}  // namespace kirnhal
