// The requester's side of the create/delete handshake, as a process that
// wants the engine device object (the device adapter) performs it.
#pragma once
#include <platform/windows.h>

#include <string>

namespace mstest {

enum class Answer { kOk, kFailed, kUnserved, kTimeout };
const char* AnswerName(Answer a);

class Requester {
public:
    // prefix: the model's event prefix; id: the device's instance id.
    Requester(std::wstring prefix, std::wstring id);
    ~Requester();
    Requester(const Requester&) = delete;
    Requester& operator=(const Requester&) = delete;

    // Sets CREATE `times` times (a repeated request) and waits up to
    // 10 s for an answer. kUnserved when the CREATE event does not exist
    // (error() tells why): nobody serves this device, so there is no wait.
    Answer Create(int times = 1);
    Answer Delete();
    // Whether the service's per-device object exists.
    bool Held() const;
    DWORD error() const { return m_dwError; }

private:
    Answer Request(const wchar_t* request_suffix, int times, HANDLE first, HANDLE second);

    std::wstring m_Prefix, m_Id;
    HANDLE m_hCreatedOk = nullptr, m_hCreatedFailed = nullptr, m_hDeleted = nullptr;
    DWORD m_dwError = 0;
};

}  // namespace mstest
