#include "request_server.h"

#include "device_names.h"
#include "service_log.h"

namespace multiscanner {

RequestServer::RequestServer(const ModelCase& model, EngineDriver& engine, HANDLE stop_event)
    : m_Model(model), m_Engine(engine), m_WaitList{stop_event} {}

RequestServer::~RequestServer() {
    DeleteAll();
    for (size_t i = 1; i < m_WaitList.size(); ++i) CloseHandle(m_WaitList[i]);
}

void RequestServer::BuildTables(const std::vector<std::wstring>& paths) {
    if (!m_Security.valid()) {
        MSLog("No security descriptor for the request events Err:%08X\n", unsigned(GetLastError()));
        return;
    }
    for (const std::wstring& path : paths) {
        const std::wstring id = InstanceIdFromPath(path);
        bool taken = false;
        for (const ServedDevice& d : m_Devices) taken = taken || d.id == id;
        if (taken) {
            // Its events would be the other device's: one request, two devices.
            MSLog("Not served, id in use: %s\n", AnsiText(path).c_str());
            continue;
        }
        if (m_Devices.size() >= kMaxServedDevices) {
            MSLog("Not served, too many devices: %s\n", AnsiText(path).c_str());
            continue;
        }
        HANDLE create = CreateEventW(m_Security.attributes(), FALSE, FALSE,
                                     DeviceObjectName(m_Model.event_prefix, id, kCreateSuffix).c_str());
        bool madeBefore = create && GetLastError() == ERROR_ALREADY_EXISTS;
        HANDLE del = create ? CreateEventW(m_Security.attributes(), FALSE, FALSE,
                                           DeviceObjectName(m_Model.event_prefix, id, kDeleteSuffix).c_str())
                            : nullptr;
        madeBefore = madeBefore || (del && GetLastError() == ERROR_ALREADY_EXISTS);
        if (!create || !del) {
            MSLog("Not served, no request events: %s Err:%08X\n", AnsiText(path).c_str(), unsigned(GetLastError()));
            if (create) CloseHandle(create);
            continue;
        }
        // Another process made the names first: the events are its own, of
        // any kind it chose (one that stays set once set, too).
        if (madeBefore)
            MSLog("Request events made by another process before this service: %s\n", AnsiText(path).c_str());
        m_WaitList.push_back(create);
        m_WaitList.push_back(del);
        m_Devices.push_back(ServedDevice{path, id, {}, 0, madeBefore});
    }
}

void RequestServer::Serve() {
    for (;;) {
        const DWORD r = WaitForMultipleObjects(DWORD(m_WaitList.size()), m_WaitList.data(), FALSE, 1000);
        if (r == WAIT_OBJECT_0) return;
        ForgetGoneHolders();
        if (r == WAIT_TIMEOUT) continue;
        const DWORD k = r - WAIT_OBJECT_0;
        if (r == WAIT_FAILED || k >= m_WaitList.size()) {
            // Waiting again would fail again at once: end the service instead of spinning.
            MSLog("WaitForMultipleObjects FAILED: %08X Err:%08X\n", unsigned(r), unsigned(GetLastError()));
            return;
        }
        ServedDevice& device = m_Devices[(k - 1) / 2];
        // A request event that stays set would be taken again at once, for
        // ever: such a request is taken by clearing it. The service's own
        // events clear as they are taken, and a request set again meanwhile
        // stays for the next wait.
        if (device.foreignRequests) ResetEvent(m_WaitList[k]);
        if (k % 2 == 1)
            CreateDEVICE(device);
        else
            ReleaseDEVICE(device);
    }
}

void RequestServer::ForgetGoneHolders() {
    for (ServedDevice& device : m_Devices) {
        if (!device.record.hEngine) continue;
        HANDLE answer = OpenEventW(SYNCHRONIZE, FALSE,
                                   DeviceObjectName(m_Model.event_prefix, device.id, kCreatedOkSuffix).c_str());
        if (answer) CloseHandle(answer);
        // Only a name that is gone says so: one this service may not open
        // still has its requester.
        if (answer || GetLastError() != ERROR_FILE_NOT_FOUND) continue;
        MSLog("Every requester has gone, %u holders left: %s\n", device.holders, AnsiText(device.path).c_str());
        DeleteDEVICE(device, false);
    }
}

void RequestServer::ReleaseDEVICE(ServedDevice& device) {
    if (device.holders > 1) {
        --device.holders;
        Answer(device, kDeletedSuffix);
        MSLog("DeleteDEVICE: %s kept, %u holders left\n", AnsiText(device.path).c_str(), device.holders);
        return;
    }
    DeleteDEVICE(device, true);
}

void RequestServer::StopServing() {
    for (size_t i = 1; i < m_WaitList.size(); ++i) CloseHandle(m_WaitList[i]);
    m_WaitList.resize(1);
    DeleteAll();
    for (const ServedDevice& d : m_Devices) {
        Answer(d, kDeletedSuffix);
        Answer(d, kCreatedFailedSuffix);
    }
}

void RequestServer::DeleteAll() {
    if (m_bDeletedAll) return;
    m_bDeletedAll = true;
    for (ServedDevice& d : m_Devices) DeleteDEVICE(d, false);
}

bool RequestServer::CreateDEVICE(ServedDevice& device) {
    const std::string path = AnsiText(device.path);
    bool ok = false;
    std::string narrow;
    if (device.record.hEngine) {
        // Asked again while held: the object is there, and a second one would
        // replace the first without deleting it.
        ++device.holders;
        ok = true;
    } else if (!m_Engine.Load()) {
        ok = false;
    } else if (!EnginePathFits(device.path, &narrow)) {
        MSLog("Device path does not fit the engine driver: %s\n", path.c_str());
    } else {
        DeviceRecord record;
        record.hFile = CreateFileW(device.path.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                   nullptr, OPEN_EXISTING, FILE_FLAG_OVERLAPPED, nullptr);
        if (record.hFile == INVALID_HANDLE_VALUE) {
            MSLog("CreateFile FAILED: %s Err:%08X\n", path.c_str(), unsigned(GetLastError()));
        } else if (!(record.hEngine = m_Engine.Create(narrow))) {
            BOOL got = FALSE;
            const DWORD code = m_Engine.LastLongError(&got);
            CloseRecord(record);
            MSLog("g_pCreateMekDeviceProc FAILED: %s bGetErr:%08X Err:%08X\n", path.c_str(), unsigned(got),
                  unsigned(code));
        } else if (!(record.hHeld = CreateEventW(m_Security.attributes(), FALSE, FALSE,
                                                 DeviceObjectName(m_Model.event_prefix, device.id).c_str()))) {
            // Without it other processes cannot see that the object exists.
            MSLog("Per-device object FAILED: %s Err:%08X\n", path.c_str(), unsigned(GetLastError()));
            m_Engine.Delete(record.hEngine);
            record.hEngine = nullptr;
            CloseRecord(record);
        } else {
            device.record = record;
            device.holders = 1;
            ok = true;
        }
    }
    Answer(device, ok ? kCreatedOkSuffix : kCreatedFailedSuffix);
    MSLog("CreateDEVICE: %s bRet:%08X\n", path.c_str(), ok ? 1u : 0u);
    return ok;
}

void RequestServer::DeleteDEVICE(ServedDevice& device, bool signal) {
    if (m_Engine.Bound()) m_Engine.Delete(device.record.hEngine);
    device.record.hEngine = nullptr;
    device.holders = 0;
    CloseRecord(device.record);
    if (signal) Answer(device, kDeletedSuffix);
    MSLog("DeleteDEVICE: %s\n", AnsiText(device.path).c_str());
}

void RequestServer::Answer(const ServedDevice& device, const wchar_t* suffix) const {
    // The requester made its answer events before asking; one that is gone
    // (it gave up) is no error.
    HANDLE answer = OpenEventW(EVENT_MODIFY_STATE, FALSE, DeviceObjectName(m_Model.event_prefix, device.id, suffix).c_str());
    if (!answer) return;
    SetEvent(answer);
    CloseHandle(answer);
}

void RequestServer::CloseRecord(DeviceRecord& record) const {
    if (record.hFile != INVALID_HANDLE_VALUE) CloseHandle(record.hFile);
    if (record.hHeld) CloseHandle(record.hHeld);
    record.hFile = INVALID_HANDLE_VALUE;
    record.hHeld = nullptr;
}

}  // namespace multiscanner
