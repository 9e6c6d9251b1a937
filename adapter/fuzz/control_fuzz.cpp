// Fuzzes settings requests through the Control export on an opened device:
// each input is a request document set with ccSetScannerCurrentString after
// the settings were reset. Whatever comes in, the answer is one of the
// settings codes in a result document, a refusal of the request itself
// leaves the current form as it was, and an accepted current form is taken
// again as it stands.
#include "adapter_machine.h"
#include "command_codes.h"

#include <platform/utf.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>

extern "C" BOOL Control(void*, DWORD, const wchar_t*, BSTR*, void*, size_t, void*, size_t*, BSTR*);

namespace {

std::unique_ptr<adaptertest::AdapterMachine> g_machine;
void* g_handle = nullptr;

struct Answer {
    BOOL ok = FALSE;
    long code = -1;
    std::wstring out;
};

[[noreturn]] void Fail(const char* what, const Answer& a) {
    std::fprintf(stderr, "control_fuzz: %s (ok %d, code 0x%lX)\n", what, int(a.ok), a.code);
    abort();
}

Answer Call(DWORD code, const wchar_t* in = nullptr, bool wantOut = false, void* pOut = nullptr,
            size_t* outSize = nullptr) {
    Answer a;
    BSTR out = nullptr, result = nullptr;
    a.ok = Control(code == ccOpenDevice ? nullptr : g_handle, code, in, wantOut ? &out : nullptr, nullptr, 0, pOut,
                   outSize, &result);
    if (!result) Fail("no result document", a);
    const std::wstring document(result, SysStringLen(result));
    SysFreeString(result);
    const std::wstring open = L"<Result><ErrorCode>";
    if (document.compare(0, open.size(), open) != 0) Fail("a result document of another form", a);
    a.code = std::wcstol(document.c_str() + open.size(), nullptr, 10);
    if ((a.ok != FALSE) != (a.code == 0)) Fail("the answer and its document disagree", a);
    if (out) {
        a.out.assign(out, SysStringLen(out));
        SysFreeString(out);
    }
    return a;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    g_machine = std::make_unique<adaptertest::AdapterMachine>(PX4820_LIBRARY, SKEWFIX_LIBRARY, MULTISCANNER_PROGRAM,
                                                              "FUZZ01", false);
    void* handle = nullptr;
    size_t size = sizeof handle;
    const Answer opened = Call(ccOpenDevice, g_machine->path().c_str(), false, &handle, &size);
    if (!opened.ok || !handle) Fail("the device does not open", opened);
    g_handle = handle;
    // The fuzzer ends through exit(), after this thread's thread-local
    // state (which the platform's calls use) is gone: the device is closed
    // and the machine taken down on a thread of their own.
    std::atexit([] {
        std::thread([] {
            Call(ccCloseDevice);
            g_machine.reset();
        }).join();
    });
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const Answer reset = Call(ccResetCurrentSettings, nullptr, true);
    if (!reset.ok) Fail("the settings do not reset", reset);
    const std::wstring before = Call(ccGetScannerCurrentString, nullptr, true).out;

    const std::wstring request = platform::from_utf8(std::string(reinterpret_cast<const char*>(data), size));
    const Answer set = Call(ccSetScannerCurrentString, request.c_str());
    switch (set.code) {
    case 0: case 0x800C: case 0x8002: case 0x8004: case 0x8006: break;
    default: Fail("a code settings never give", set);
    }
    const Answer current = Call(ccGetScannerCurrentString, nullptr, true);
    if (!current.ok || current.out.empty()) Fail("no current form", current);
    if ((set.code == 0x8004 || set.code == 0x8006) && current.out != before)
        Fail("a refused request changed the current form", set);
    if (set.code == 0 || set.code == 0x800C) {
        const Answer again = Call(ccSetScannerCurrentString, current.out.c_str());
        if (again.code != 0 && again.code != 0x800C) Fail("an accepted current form is refused", again);
    }
    return 0;
}
