// The service's side of the create/delete handshake: a pair of request
// events per scanner present at start, one wait over all of them, and the
// engine device object the service creates and deletes on request.
#pragma once
#include "engine_driver.h"
#include "event_security.h"
#include "model_case.h"

#include <platform/windows.h>

#include <string>
#include <vector>

namespace multiscanner {

// What the service holds for one device while its engine object exists.
struct DeviceRecord {
    HANDLE hFile = INVALID_HANDLE_VALUE;  // the device interface, open
    HMEKDEVICE hEngine = nullptr;         // the engine's device object
    HANDLE hHeld = nullptr;               // the per-device object
};

struct ServedDevice {
    std::wstring path;
    std::wstring id;
    DeviceRecord record;
    // Served create requests not yet matched by a delete request while the
    // engine object exists: the processes that use it.
    unsigned holders = 0;
    // Its request events were made by another process before this service:
    // they may stay set once set.
    bool foreignRequests = false;
};

// One wait covers the stop event and two events per device.
inline constexpr size_t kMaxServedDevices = (MAXIMUM_WAIT_OBJECTS - 1) / 2;

class RequestServer {
public:
    RequestServer(const ModelCase& model, EngineDriver& engine, HANDLE stop_event);
    ~RequestServer();
    RequestServer(const RequestServer&) = delete;
    RequestServer& operator=(const RequestServer&) = delete;

    // Creates the request events of each path, in order: wait index 1 + 2n
    // is the n-th device's CREATE, 2 + 2n its DELETE. A path that cannot be
    // served (an id served already, no room left in the wait, an event that
    // cannot be created) is logged and left out.
    void BuildTables(const std::vector<std::wstring>& paths);
    const std::vector<ServedDevice>& devices() const { return m_Devices; }

    // Serves requests, lowest signalled index first, until the stop event
    // is set (or the wait itself fails, which is logged).
    void Serve();
    // Passes every device to DeleteDEVICE without answering anyone; once.
    void DeleteAll();
    // The end of serving: the request events go first, so that a request
    // from now on finds nobody to ask and fails at once; then every device
    // is deleted, and a requester that asked in between (its request never
    // to be served) is answered as if it had been: deleted, or its create
    // failed. Without that it would wait out its whole time-out for a
    // service that has gone.
    void StopServing();

    // One request, as the wait loop runs it. A create while the object
    // exists answers that object and counts one more holder; a delete
    // counts one off and deletes the object only when it was the last, so
    // that one process's close leaves another's device working.
    bool CreateDEVICE(ServedDevice& device);
    void ReleaseDEVICE(ServedDevice& device);
    void DeleteDEVICE(ServedDevice& device, bool signal);
    // Deletes the objects whose every requester has gone: a process that
    // ended without its delete request (killed) leaves no holder behind
    // once no process that asked for the object is left. Each requester
    // keeps its answer events from before its first request until it ends,
    // so while one of them exists some requester may still use the object.
    void ForgetGoneHolders();

private:
    void Answer(const ServedDevice& device, const wchar_t* suffix) const;
    void CloseRecord(DeviceRecord& record) const;

    const ModelCase& m_Model;
    EngineDriver& m_Engine;
    ServiceObjectSecurity m_Security;
    std::vector<HANDLE> m_WaitList;  // [0] the stop event (not owned)
    std::vector<ServedDevice> m_Devices;
    bool m_bDeletedAll = false;
};

}  // namespace multiscanner
