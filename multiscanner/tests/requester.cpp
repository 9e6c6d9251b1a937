/*
 * Plays the asking side of a create/delete exchange carried by named events. The constructor
 * creates the three answer events, Request signals the request event and waits on them, and Held
 * probes the per-device object by name. The answer events are auto-reset, so a satisfied wait uses
 * the answer up. Every name is built from the same prefix and id, so these must match the ones the
 * service uses.
 */
#include "requester.h"

#include "device_names.h"

using namespace multiscanner;

namespace mstest {

const char* AnswerName(Answer a) {
    switch (a) {
        case Answer::kOk: return "ok";
        case Answer::kFailed: return "failed";
        case Answer::kUnserved: return "unserved";
        default: return "timeout";
    }
}

Requester::Requester(std::wstring prefix, std::wstring id) : m_Prefix(std::move(prefix)), m_Id(std::move(id)) {
    m_hCreatedOk = CreateEventW(nullptr, FALSE, FALSE, DeviceObjectName(m_Prefix, m_Id, kCreatedOkSuffix).c_str());
    m_hCreatedFailed =
        CreateEventW(nullptr, FALSE, FALSE, DeviceObjectName(m_Prefix, m_Id, kCreatedFailedSuffix).c_str());
    m_hDeleted = CreateEventW(nullptr, FALSE, FALSE, DeviceObjectName(m_Prefix, m_Id, kDeletedSuffix).c_str());
}

Requester::~Requester() {
    for (HANDLE h : {m_hCreatedOk, m_hCreatedFailed, m_hDeleted})
        if (h) CloseHandle(h);
}

Answer Requester::Create(int times) { return Request(kCreateSuffix, times, m_hCreatedOk, m_hCreatedFailed); }

Answer Requester::Delete() { return Request(kDeleteSuffix, 1, m_hDeleted, nullptr); }

Answer Requester::Request(const wchar_t* request_suffix, int times, HANDLE first, HANDLE second) {
    // An answer that came after an earlier request gave up must not answer
    // this one.
    for (HANDLE h : {m_hCreatedOk, m_hCreatedFailed, m_hDeleted})
        if (h) ResetEvent(h);
    HANDLE request = OpenEventW(EVENT_MODIFY_STATE, FALSE, DeviceObjectName(m_Prefix, m_Id, request_suffix).c_str());
    if (!request) {
        m_dwError = GetLastError();
        return Answer::kUnserved;
    }
    // Sets that land before the other side has waited merge into one signal, so three of them may
    // be seen as fewer requests.
    for (int i = 0; i < times; ++i) SetEvent(request);
    CloseHandle(request);
    HANDLE answers[2] = {first, second};
    // With both answers signalled the lower index wins, so success is reported ahead of failure.
    const DWORD r = WaitForMultipleObjects(second ? 2 : 1, answers, FALSE, 10000);
    if (r == WAIT_OBJECT_0) return Answer::kOk;
    if (r == WAIT_OBJECT_0 + 1) return Answer::kFailed;
    // A timed-out wait sets no last error, so the code is filled in here; a failed wait also
    // answers kTimeout and differs only in error().
    m_dwError = r == WAIT_FAILED ? GetLastError() : WAIT_TIMEOUT;
    return Answer::kTimeout;
}

bool Requester::Held() const {
    HANDLE h = OpenEventW(EVENT_MODIFY_STATE, FALSE, DeviceObjectName(m_Prefix, m_Id).c_str());
    if (h) CloseHandle(h);
    return h != nullptr;
}

}  // namespace mstest
