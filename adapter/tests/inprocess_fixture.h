// The binding and device objects in this process, against the engine, a
// simulated scanner and the multi-scanner service.
#pragma once
#include "presence_event.h"
#include "service_fixture.h"

#include "PX4820.h"
#include "kirn_merak_oem_lld.h"
#include "merak_oem.h"

#include <simulator/scanner.h>

#include <memory>
#include <vector>

namespace adaptertest {

// A test calls Machine or MachineHere first and hands the path it returns to Load, for the engine
// binding alone, or to OpenDevice, for a device object whose control codes then go through Run.
class AdapterInProcess : public mstest::ServiceTest {
protected:
    void SetUp() override {
        ServiceTest::SetUp();
        InstallEngine();
    }
    // The order matters: the devices go before the binding they work through, and the presence
    // event and the base's service stay until both are gone.
    void TearDown() override {
        devices_.clear();
        ShutdownMerakOEM();
        if (presence_) CloseHandle(presence_);
        ServiceTest::TearDown();
    }
    // With service false the caller starts the service itself later. The presence event is
    // signalled here because it is created unsignalled, and a load is refused while it is reset.
    std::wstring Machine(const std::string& serial, bool service = true) {
        const std::wstring path = AttachDaemon(serial);
        if (service) InstallAndStart();
        presence_ = MakeHalPresenceEvent(path);
        EXPECT_NE(presence_, nullptr);
        SetEvent(presence_);
        return path;
    }
    bool Load(const std::wstring& path, bool keepCount = false) {
        return MerakOEM().LoadLLD(path, L"PX4820.DLL", 0x0F3C, 0x0A21, true, true, keepCount);
    }
    // A scanner of this process, so a test can shape it and reach into it.
    std::wstring MachineHere(const std::string& serial, simulator::ScannerConfig config = {}) {
        config.serial = serial;
        scanner_ = std::make_shared<simulator::Scanner>(config);
        scanner_->set_trace_enabled(false);
        const std::wstring path = AttachHere(platform::from_utf8(serial), scanner_);
        InstallAndStart();
        presence_ = MakeHalPresenceEvent(path);
        EXPECT_NE(presence_, nullptr);
        SetEvent(presence_);
        return path;
    }
    size_t Count(const std::string& text) {
        const std::string log = Log();
        size_t n = 0;
        // The search moves on by one character after a hit, so overlapping matches count too: "aa"
        // is found twice in "aaa".
        for (size_t at = log.find(text); at != std::string::npos; at = log.find(text, at + 1)) ++n;
        return n;
    }
    // The fixture keeps ownership. The pointer stays good when more devices are opened, since the
    // vector moves only the unique_ptrs, and it ends when devices_ is cleared.
    CScannerLLD* OpenDevice(const std::wstring& path) {
        devices_.push_back(std::make_unique<CScannerLLD>(path));
        EXPECT_EQ(devices_.back()->OpenScanner(), 0u);
        return devices_.back().get();
    }
    // One word serves as input and output, so value is overwritten by the call and must be set
    // again before it is reused as an argument. A null value sends 0. The returned text is freed
    // here, whether or not the caller wants a copy.
    DWORD Run(CScannerLLD* device, DWORD code, const wchar_t* in = nullptr, DWORD* value = nullptr,
              std::wstring* out = nullptr) {
        BSTR text = nullptr;
        DWORD word = value ? *value : 0;
        size_t size = 4;
        const DWORD result = device->DoControlCode(code, in, &text, &word, 4, &word, &size);
        if (value) *value = word;
        if (text) {
            if (out) *out = text;
            SysFreeString(text);
        }
        return result;
    }
    // Gives -999 when the call fails and -998 when the element is absent. The 2 skips the angle
    // brackets, and stol stops at the closing tag, so an element holding 12 gives 12.
    long InfoNumber(CScannerLLD* device, const std::wstring& element) {
        std::wstring info;
        if (Run(device, ccGetScannerInfoString, nullptr, nullptr, &info) != 0) return -999;
        const size_t at = info.find(L"<" + element + L">");
        return at == std::wstring::npos ? -998 : std::stol(info.substr(at + element.size() + 2));
    }

    HANDLE presence_ = nullptr;
    std::shared_ptr<simulator::Scanner> scanner_;
    std::vector<std::unique_ptr<CScannerLLD>> devices_;
};

}  // namespace adaptertest
