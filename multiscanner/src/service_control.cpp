/*
 * Carries out the installer's actions on the model's service. Installing opens the manager itself,
 * because there is no service to open yet; the other actions share a holder that opens the manager
 * and the service and closes both on return. Controls are sent without waiting for the service to
 * reach the new state.
 */
#include "service_control.h"

#include <platform/windows.h>
#include <platform/winsvc.h>

namespace multiscanner {
namespace {

// The manager and the service, closed when the action is over.
class ServiceHandles {
public:
    ServiceHandles(const ModelCase& model, DWORD manager_access) {
        m_hManager = OpenSCManagerW(nullptr, nullptr, manager_access);
        // If either open fails, service() stays null, and that is the one thing the callers test.
        if (m_hManager) m_hService = OpenServiceW(m_hManager, model.service_name, SERVICE_ALL_ACCESS);
    }
    ~ServiceHandles() {
        if (m_hService) CloseServiceHandle(m_hService);
        if (m_hManager) CloseServiceHandle(m_hManager);
    }
    ServiceHandles(const ServiceHandles&) = delete;
    ServiceHandles& operator=(const ServiceHandles&) = delete;
    SC_HANDLE service() const { return m_hService; }

private:
    SC_HANDLE m_hManager = nullptr;
    SC_HANDLE m_hService = nullptr;
};

}  // namespace

void InstallService(const ModelCase& model, const std::wstring& program_path) {
    SC_HANDLE manager = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CREATE_SERVICE);
    if (!manager) return;
    // Without the quotes, a path with spaces is ambiguous: C:\Program Files\x.exe could be read as
    // the program C:\Program with arguments.
    const std::wstring image = L"\"" + program_path + L"\"";
    // The call fails when the name is already installed, so an existing service is neither changed
    // nor started here.
    SC_HANDLE service = CreateServiceW(manager, model.service_name, model.service_name, SERVICE_ALL_ACCESS,
                                       SERVICE_WIN32_OWN_PROCESS | SERVICE_INTERACTIVE_PROCESS, SERVICE_AUTO_START,
                                       SERVICE_ERROR_NORMAL, image.c_str(), nullptr, nullptr, nullptr, nullptr,
                                       nullptr);
    if (service) {
        StartServiceW(service, 0, nullptr);
        CloseServiceHandle(service);
    }
    CloseServiceHandle(manager);
}

void StartInstalledService(const ModelCase& model) {
    ServiceHandles h(model, SC_MANAGER_ALL_ACCESS);
    if (h.service()) StartServiceW(h.service(), 0, nullptr);
}

void StopService(const ModelCase& model) {
    ServiceHandles h(model, SC_MANAGER_ALL_ACCESS);
    SERVICE_STATUS status{};
    if (h.service()) ControlService(h.service(), SERVICE_CONTROL_STOP, &status);
}

void StopAndDeleteService(const ModelCase& model) {
    ServiceHandles h(model, SC_MANAGER_ALL_ACCESS);
    SERVICE_STATUS status{};
    if (!h.service()) return;
    // The result is ignored so that a service that is not running is deleted too.
    ControlService(h.service(), SERVICE_CONTROL_STOP, &status);
    // This only marks the service for deletion; it goes once it has stopped and its open handles
    // are closed, including the one h closes on return.
    DeleteService(h.service());
}

}  // namespace multiscanner
