// A machine for the button poll's tests: the adapter's machine (engine,
// multi-scanner service, presence event) with scanners of this process as
// well as daemons, the listener program, and the session launcher that
// records what it starts.
#pragma once
#include "ButtonPoll.h"
#include "adapter_fixture.h"
#include "launcher_support.h"
#include "pipe_child.h"

#include <simulator/scanner.h>

#include <memory>

namespace buttontest {

class ButtonMachine : public adaptertest::AdapterTest {
protected:
    void TearDown() override {
        launchertest::EndLaunchers(drive_c());
        AdapterTest::TearDown();
    }
    // A scanner of this process on the bus, the service and the presence
    // event; the device's path.
    std::wstring AttachHereAndStart(const std::string& serial, simulator::ScannerConfig config = {}) {
        config.serial = serial;
        scanner_ = std::make_shared<simulator::Scanner>(config);
        scanner_->set_trace_enabled(false);
        path_ = AttachHere(platform::from_utf8(serial), scanner_);
        InstallAndStart();
        MakePresenceEvent(path_);
        SetPresent(true);
        return path_;
    }
    // The listener program for a scanner (prefix: how to run it); it has made
    // its events once it says so.
    std::unique_ptr<testsupport::PipeChild> Listener(const std::wstring& friendlyName,
                                                     const std::vector<std::string>& prefix = {}) {
        NameInstalledScanners(friendlyName);
        std::vector<std::string> argv = prefix;
        argv.insert(argv.end(), {LISTENER_PROGRAM, "--device", platform::to_utf8(friendlyName)});
        auto child = std::make_unique<testsupport::PipeChild>(argv);
        EXPECT_EQ(child->line(), "listening for 19 events of " + platform::to_utf8(friendlyName));
        return child;
    }
    // The listener listens only for an installed scanner: the test's scanner
    // is installed under the name its device reports, as the installer
    // writes it into the still-image class entry.
    static void NameInstalledScanners(const std::wstring& friendlyName) {
        const wchar_t kClass[] = L"SYSTEM\\CurrentControlSet\\Control\\Class\\{6BDD1FC6-810F-11D0-BEC7-08002BE2092F}";
        HKEY cls = nullptr;
        ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, kClass, 0, KEY_READ, &cls), ERROR_SUCCESS);
        wchar_t name[256];
        for (DWORD i = 0, length = 256; RegEnumKeyExW(cls, i, name, &length, nullptr, nullptr, nullptr, nullptr) ==
                                        ERROR_SUCCESS;
             ++i, length = 256) {
            HKEY entry = nullptr;
            if (RegOpenKeyExW(cls, name, 0, KEY_SET_VALUE, &entry) != ERROR_SUCCESS) continue;
            RegSetValueExW(entry, L"FriendlyName", 0, REG_SZ, reinterpret_cast<const BYTE*>(friendlyName.c_str()),
                           DWORD((friendlyName.size() + 1) * sizeof(wchar_t)));
            RegCloseKey(entry);
        }
        RegCloseKey(cls);
    }
    // The listener's line for an event.
    static std::string Set(const std::wstring& name) { return "set " + platform::to_utf8(name); }
    std::string Recorded() const { return launchertest::Recorded(drive_c()); }
    bool SomethingRecorded() const {
        return launchertest::WaitFor([&] { return launchertest::LineRecorded(drive_c()); });
    }

    std::shared_ptr<simulator::Scanner> scanner_;
};

}  // namespace buttontest
