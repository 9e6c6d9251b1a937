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
        std::vector<std::string> argv = prefix;
        argv.insert(argv.end(), {LISTENER_PROGRAM, "--device", platform::to_utf8(friendlyName)});
        auto child = std::make_unique<testsupport::PipeChild>(argv);
        EXPECT_EQ(child->line(), "listening for 19 events of " + platform::to_utf8(friendlyName));
        return child;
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
