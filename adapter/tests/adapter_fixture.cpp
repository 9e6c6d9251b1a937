/*
 * Builds the test machine in layers and turns raw adapter calls into plain values. SetUp installs
 * the engine, loads the library and resolves its two exports; StartMachine then attaches a
 * scanner, starts the service and signals presence. The open, lock and status helpers go through
 * Call, which packs each outcome into an Answer. The device path comes from attaching the scanner,
 * so StartMachine has to run before a test can open it.
 */
#include "adapter_fixture.h"

#include "presence_event.h"

namespace adaptertest {

// The digits between the tags are read as decimal, so a document carrying 32775 compares equal to
// 0x8007 in a test. Text there that is no number makes std::stol throw.
long ResultCode(const std::wstring& document) {
    const std::wstring open = L"<Result><ErrorCode>";
    if (document.compare(0, open.size(), open) != 0) return -1;
    const size_t end = document.find(L"</ErrorCode>");
    if (end == std::wstring::npos) return -1;
    return std::stol(document.substr(open.size(), end - open.size()));
}

void AdapterTest::SetUp() {
    ServiceTest::SetUp();
    InstallEngine();
    adapter_ = LoadLibraryW(platform::from_utf8(ADAPTER_LIBRARY).c_str());
    ASSERT_NE(adapter_, nullptr) << GetLastError();
    control_ = reinterpret_cast<ControlFn>(GetProcAddress(adapter_, "Control"));
    read_ = reinterpret_cast<ReadFn>(GetProcAddress(adapter_, "Read"));
    ASSERT_NE(control_, nullptr);
    ASSERT_NE(read_, nullptr);
}

void AdapterTest::TearDown() {
    // Unloading closes what a test left open, while the service still runs
    // to take the engine device back.
    if (adapter_) FreeLibrary(adapter_);
    if (presence_) CloseHandle(presence_);
    ServiceTest::TearDown();
}

std::wstring AdapterTest::StartMachine(const std::string& serial) {
    path_ = AttachDaemon(serial);
    InstallAndStart();
    MakePresenceEvent(path_);
    SetPresent(true);
    return path_;
}

void AdapterTest::MakePresenceEvent(const std::wstring& path) {
    presence_ = MakeHalPresenceEvent(path);
    ASSERT_NE(presence_, nullptr) << GetLastError();
}

void AdapterTest::SetPresent(bool present) {
    ASSERT_NE(presence_, nullptr);
    if (present)
        SetEvent(presence_);
    else
        ResetEvent(presence_);
}

Answer AdapterTest::Call(void* handle, DWORD code, const wchar_t* in, bool wantOut, void* pIn, size_t sizeIn,
                         void* pOut, size_t* outSize) {
    Answer a;
    BSTR out = nullptr, result = nullptr;
    // Without wantOut the adapter gets a null document pointer, so hasOut stays false for such a
    // call.
    a.ok = control_(handle, code, in, wantOut ? &out : nullptr, pIn, sizeIn, pOut, outSize, &result);
    if (result) {
        a.hasResult = true;
        a.result = result;
        a.code = ResultCode(a.result);
        SysFreeString(result);
    }
    if (out) {
        a.hasOut = true;
        a.out = out;
        SysFreeString(out);
    }
    return a;
}

void* AdapterTest::Open(const std::wstring& path, long* code) {
    void* handle = nullptr;
    size_t size = sizeof handle;
    const Answer a = Call(nullptr, ccOpenDevice, path.c_str(), false, nullptr, 0, &handle, &size);
    if (code) *code = a.code;
    // The BOOL and the code in the document must agree: success goes with 0 and failure with any
    // other value.
    EXPECT_EQ(a.ok != FALSE, a.code == 0) << a.result;
    return a.ok ? handle : nullptr;
}

long AdapterTest::Lock(void* handle, DWORD waitMs) { return Call(handle, ccLockScanner, nullptr, false, &waitMs, 4).code; }

long AdapterTest::Lock(void* handle, DWORD waitMs, DWORD options) {
    // The options follow the wait time in one 8-byte input; the other overload sends the 4-byte
    // wait alone.
    DWORD in[2] = {waitMs, options};
    return Call(handle, ccLockScanner, nullptr, false, in, 8).code;
}

long AdapterTest::Status(void* handle) {
    DWORD status = 0xFFFF;
    size_t size = 4;
    const Answer a = Call(handle, ccGetStatus, nullptr, false, nullptr, 0, &status, &size);
    if (!a.ok || size != 4) return -1;
    return long(status);
}

}  // namespace adaptertest
