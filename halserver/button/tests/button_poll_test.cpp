// The polling cycle against a scripted device: which events a cycle sets and
// how long it then waits, the lock's words, the paper-in trigger, the
// calibration check and the calibrator launch, and the thread's start and stop.
#include "ButtonPoll.h"
#include "fake_poll_device.h"
#include "test_root.h"

#include <device_settings_file.h>

#include <platform/windows.h>

#include <set>
#include <thread>

namespace buttontest {
namespace {

// Every event the one-button application makes for a scanner, as this test
// can look at them: manual reset, so that looking does not consume them.
class EventBoard {
public:
    // Makes 19 events: Configure plus six functions for each of three feeds. A cycle only sets
    // events that exist already, so a test that expects any must build its board before it calls
    // Cycle.
    explicit EventBoard(const std::wstring& friendlyName) {
        add(ConfigureEventName(friendlyName));
        for (ButtonFeed feed : {ButtonFeed::Simplex, ButtonFeed::Duplex, ButtonFeed::FrontFeed})
            for (int f = 1; f <= 6; ++f) add(ButtonEventName(friendlyName, feed, f));
    }
    // A named event lasts as long as some handle to it is open, so closing these lets a later test
    // start without the application's events.
    ~EventBoard() {
        for (auto& [name, h] : events_) CloseHandle(h);
    }
    // The names of the events set since the last look (they are reset).
    std::set<std::wstring> Taken(const std::wstring& friendlyName) {
        // Polls each event without waiting and cuts off the common prefix, so a set event reads as
        // "DUPLEX:F3!8". The number after the last mark runs through all feeds from 0: Duplex is
        // the second feed, so F3 gives 6 + 2 = 8, and FrontFeed F2 gives 12 + 1 = 13.
        std::set<std::wstring> set;
        const std::wstring prefix = L"Global\\{354A979C-0D97-47F2-8A2E-D05989DAB563}!" + friendlyName + L"!";
        for (auto& [name, h] : events_)
            if (WaitForSingleObject(h, 0) == WAIT_OBJECT_0) {
                set.insert(name.substr(prefix.size()));
                // A wait leaves a manual-reset event set. Without this reset the next look would
                // report it again and blame the wrong cycle.
                ResetEvent(h);
            }
        return set;
    }

private:
    void add(const std::wstring& name) { events_.emplace_back(name, CreateEventW(nullptr, TRUE, FALSE, name.c_str())); }
    std::vector<std::pair<std::wstring, HANDLE>> events_;
};

class ButtonPollTest : public RootedTest {
protected:
    // Both values go to the settings file under the device's friendly name. Function 0 leaves the
    // choice to the function in the device's answer, while another number replaces it: with an
    // answer of 2, a setting of 4 fires F4.
    void Settings(int enablePaperIn, int paperInFunction) {
        DeviceSettingsFile file(device_.friendlyName);
        file.WriteInt(L"EnablePaperIn", enablePaperIn);
        file.WriteInt(L"PaperInFuncNumber", paperInFunction);
    }
    // The test framework builds a new fixture for each test, so scripted answers and recorded
    // calls do not carry over.
    FakePollDevice device_;
};

// Builds the answer for one button; a null function leaves the attribute out, which the poll takes
// as function 1. The text lives in one static string, so the pointer is good only until the next
// call and callers copy it at once into a std::wstring.
const wchar_t* Button(int id, const wchar_t* function, const wchar_t* text) {
    static std::wstring xml;
    xml = L"<Buttons>\r\n<Button ID=\"" + std::to_wstring(id) + L"\">\r\n<Event" +
          (function ? std::wstring(L" Function=\"") + function + L"\"" : std::wstring()) + L">" + text +
          L"</Event>\r\n</Button>\r\n</Buttons>";
    return xml.c_str();
}

TEST_F(ButtonPollTest, ACycleSetsTheEventsOfWhatFiredAndWaitsLongerAfterDeliveringOne) {
    struct Case {
        std::wstring xml;
        int enablePaperIn;
        int paperInFunction;
        std::deque<std::pair<bool, DWORD>> sensor;
        // Exactly these events must be set, so an extra one fails the row as well as a missing
        // one.
        std::set<std::wstring> events;
        // 2000 ms when the cycle delivered an event, 500 ms when it did not.
        DWORD wait;
        // Paper counts only when two readings in a row are nonzero. A first reading of 0 ends the
        // check after one poll, and the sensor is not asked at all when paper-in is off or the
        // answer names no function.
        int sensorPolls;
    } cases[] = {
        {Button(2, L"3", L"Short"), 0, 0, {}, {L"DUPLEX:F3!8"}, 2000, 0},
        {Button(2, L"3", L"Long"), 0, 0, {}, {L"Configure", L"DUPLEX:F3!8"}, 2000, 0},
        {Button(1, L"1", L"Short"), 0, 0, {}, {L"SIMPLEX:F1!0"}, 2000, 0},
        {Button(1, nullptr, L"Short"), 0, 0, {}, {L"SIMPLEX:F1!0"}, 2000, 0},
        {Button(3, L"3", L"Short"), 1, 0, {{true, 1}, {true, 1}}, {}, 500, 0},
        // Pressed though not understood: no long press, no paper check.
        {Button(2, L"3", L"long"), 1, 0, {{true, 1}, {true, 1}}, {L"DUPLEX:F3!8"}, 2000, 0},
        {L"<Buttons><Event Function=\"2\"/></Buttons>", 1, 0, {{true, 1}, {true, 1}}, {L"FRONT_FEED:F2!13"}, 2000, 2},
        {L"<Buttons><Event Function=\"2\"/></Buttons>", 1, 4, {{true, 1}, {true, 1}}, {L"FRONT_FEED:F4!15"}, 2000, 2},
        {L"<Buttons><Event Function=\"2\"/></Buttons>", 1, 0, {{true, 1}, {true, 0}}, {}, 500, 2},
        {L"<Buttons><Event Function=\"2\"/></Buttons>", 1, 0, {{true, 0}}, {}, 500, 1},
        {L"<Buttons><Event Function=\"2\"/></Buttons>", 0, 0, {{true, 1}, {true, 1}}, {}, 500, 0},
        {L"<Buttons><Event/></Buttons>", 1, 0, {{true, 1}, {true, 1}}, {}, 500, 0},
        // Paper-in goes before a button pressed in the same cycle.
        {Button(2, L"3", L"Short"), 1, 0, {{true, 1}, {true, 1}}, {L"FRONT_FEED:F3!14"}, 2000, 2},
        {Button(1, L"5", L"Long"), 1, 0, {{true, 1}, {true, 1}}, {L"Configure", L"FRONT_FEED:F5!16"}, 2000, 2},
    };
    EventBoard board(device_.friendlyName);
    for (const Case& c : cases) {
        Settings(c.enablePaperIn, c.paperInFunction);
        device_.buttonsXml = c.xml;
        device_.sensor = c.sensor;
        device_.calls.clear();
        // A new poll for each row, because the object remembers between cycles whether paper was
        // present; a row that fired would otherwise silence the next one.
        ButtonPoll poll(device_);
        EXPECT_EQ(poll.Cycle(), c.wait) << c.xml;
        EXPECT_EQ(board.Taken(device_.friendlyName), c.events) << c.xml;
        EXPECT_EQ(device_.Count(ccPollSensor), c.sensorPolls) << c.xml;
        for (const Call& s : device_.CallsOf(ccPollSensor)) EXPECT_EQ(s.in, kPaperPresentFrontSensor);
        // One lock and one unlock per cycle, whether or not anything fired.
        EXPECT_EQ(device_.Count(ccLockScanner), 1);
        EXPECT_EQ(device_.Count(ccUnlockScanner), 1);
    }
}

TEST_F(ButtonPollTest, WithoutTheApplicationsEventsNothingIsSetAndTheNextCycleFollowsSoon) {
    device_.buttonsXml = Button(2, L"3", L"Long");
    ButtonPoll poll(device_);
    // Even a long press, which would set two events, gets the short wait when no event is there to
    // receive it.
    EXPECT_EQ(poll.Cycle(), 500u);
    // Creating a named event that exists already succeeds but sets the last error to
    // ERROR_ALREADY_EXISTS. An error of 0 therefore proves the name was free, and it must be read
    // before another call changes it.
    HANDLE late = CreateEventW(nullptr, TRUE, FALSE, ButtonEventName(device_.friendlyName, ButtonFeed::Duplex, 3).c_str());
    EXPECT_EQ(GetLastError(), 0u) << "the cycle made no event of its own";
    CloseHandle(late);
}

TEST_F(ButtonPollTest, PaperThatStaysInTheTrayFiresOnceAndAgainOnlyAfterItLeft) {
    Settings(1, 0);
    device_.buttonsXml = L"<Buttons><Event Function=\"6\"/></Buttons>";
    EventBoard board(device_.friendlyName);
    // One poll object serves all steps, since the remembered paper state is what is being tested.
    ButtonPoll poll(device_);
    struct Step {
        std::deque<std::pair<bool, DWORD>> sensor;
        bool fires;
    } steps[] = {
        {{{true, 1}, {true, 1}}, true},
        {{{true, 1}}, false},   // still there
        {{{false, 0}}, false},  // a failed reading leaves the state as it was
        {{{true, 1}}, false},
        {{{true, 0}}, false},   // taken out
        {{{true, 1}, {false, 0}}, false},  // the confirming reading failed: counted as absent
        {{{true, 1}, {true, 1}}, true},
    };
    for (size_t i = 0; i < std::size(steps); ++i) {
        // The queue length follows from that state: one reading while paper is known to be
        // present, two to confirm that it has arrived. Step 5 fails its confirmation and so stays
        // absent, which is why step 6 needs two readings again and fires.
        device_.sensor = steps[i].sensor;
        poll.Cycle();
        EXPECT_EQ(board.Taken(device_.friendlyName).count(L"FRONT_FEED:F6!17"), steps[i].fires ? 1u : 0u)
            << "step " << i;
        // A reading left over would mean the cycle asked less often than the step expects.
        EXPECT_TRUE(device_.sensor.empty()) << "step " << i;
    }
}

TEST_F(ButtonPollTest, TheLockSkipsTheConfigurationReadOnceTheThreadHasLockedAndAgainAfterTheHandleWasGone) {
    ButtonPoll poll(device_);
    poll.Cycle();
    poll.Cycle();
    device_.lockSucceeds = false;
    EXPECT_EQ(poll.Cycle(), 500u);
    EXPECT_EQ(device_.sweeps, 1) << "a failed lock sweeps dead clients";
    device_.lockSucceeds = true;
    poll.Cycle();
    device_.handle = false;
    // Without a handle, or with the device closed, the cycle ends before it tries to lock, so
    // these two cycles add nothing to the recorded lock calls.
    EXPECT_EQ(poll.Cycle(), 500u);
    device_.handle = true;
    device_.open = false;
    EXPECT_EQ(poll.Cycle(), 500u);
    device_.open = true;
    poll.Cycle();
    poll.Cycle();

    std::vector<std::vector<DWORD>> words;
    for (const Call& c : device_.CallsOf(ccLockScanner)) words.push_back(c.words);
    // The second word is 0 until a lock has succeeded and 1 from then on. The failed third cycle
    // does not bring it back to 0, but the two cycles without a usable device do, so the seventh
    // cycle sends 0 and the eighth 1.
    const std::vector<std::vector<DWORD>> expected{{500, 0}, {500, 1}, {500, 1}, {500, 1}, {500, 0}, {500, 1}};
    EXPECT_EQ(words, expected);
    // Six locks were tried and one failed, which leaves five to undo.
    EXPECT_EQ(device_.Count(ccUnlockScanner), 5) << "every successful lock is undone in its cycle";
}

TEST_F(ButtonPollTest, AnUncalibratedScannerHasTheCalibratorStartedOnceAfterTheUnlock) {
    // Status 0 means uncalibrated; the fake device answers 1 unless told otherwise.
    device_.calibrationStatus = 0;
    ButtonPoll poll(device_);
    for (int i = 0; i < 3; ++i) poll.Cycle();
    EXPECT_EQ(device_.launches, 1);
    EXPECT_EQ(device_.Count(ccGetCalibrationStatus), 1);
    const Call asked = device_.CallsOf(ccGetCalibrationStatus)[0];
    EXPECT_EQ(asked.words, std::vector<DWORD>{0});
    // The output word goes in as -1, so a 0 found there afterwards was written by the device.
    EXPECT_EQ(asked.outPreset, DWORD(-1));
    EXPECT_EQ(asked.in, L"");
    // The first cycle alone records these five entries. The launch comes last, when the poll no
    // longer holds the scanner's lock.
    const std::vector<std::wstring> first(device_.order.begin(), device_.order.begin() + 5);
    const std::vector<std::wstring> expected{std::to_wstring(ccLockScanner), std::to_wstring(ccGetCalibrationStatus),
                                             std::to_wstring(ccPollButtons), std::to_wstring(ccUnlockScanner), L"L"};
    EXPECT_EQ(first, expected);
}

TEST_F(ButtonPollTest, TheStatusIsAskedUntilItIsReadAndTheLaunchTriedUntilTheLauncherIsReached) {
    struct Case {
        bool statusFailsFirst;
        DWORD status;
        // Last row: the launcher is out of reach in cycles 0 and 1 and answers in cycle 2, giving
        // three tries and one launch. The status was read in cycle 0 and is not asked again while
        // the launch is retried.
        int unreachableCycles;
        int asks;
        int launchTries;
        int launches;
    } cases[] = {
        {false, 1, 0, 1, 0, 0},  // calibrated: nothing to start
        {true, 1, 0, 2, 0, 0},
        {true, 0, 0, 2, 1, 1},
        {false, 0, 2, 1, 3, 1},
    };
    for (const Case& c : cases) {
        FakePollDevice device;
        device.calibrationStatus = c.status;
        device.calibrationSucceeds = !c.statusFailsFirst;
        device.launcherReachable = c.unreachableCycles == 0;
        ButtonPoll poll(device);
        for (int i = 0; i < 5; ++i) {
            poll.Cycle();
            // Only the first status request can fail, so a row that starts with a failure asks
            // twice.
            device.calibrationSucceeds = true;
            if (i + 1 >= c.unreachableCycles) device.launcherReachable = true;
        }
        EXPECT_EQ(device.Count(ccGetCalibrationStatus), c.asks);
        // The order list records every try, including those that did not reach the launcher;
        // launches counts only the successful ones.
        EXPECT_EQ(std::count(device.order.begin(), device.order.end(), L"L"), c.launchTries);
        EXPECT_EQ(device.launches, c.launches);
    }
}

TEST_F(ButtonPollTest, TheThreadWritesTheSkewDefaultsSweepsAndSignalsItsStartBeforeAnyCycle) {
    // The thread function runs on the test's own thread here, so it returns only because its first
    // wait finds this event set.
    HANDLE stop = CreateEventW(nullptr, FALSE, TRUE, nullptr);  // already asked to stop
    HANDLE started = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    std::atomic<bool> ok{false};
    EXPECT_EQ(RunButtonThread(device_, stop, started, ok), 0u);
    EXPECT_TRUE(ok);
    EXPECT_EQ(WaitForSingleObject(started, 0), WAIT_OBJECT_0);
    EXPECT_EQ(device_.sweeps, 1);
    EXPECT_TRUE(device_.calls.empty()) << "stopped during the first wait: no cycle";
    DeviceSettingsFile file(device_.friendlyName);
    WCHAR text[32];
    const struct {
        const wchar_t* key;
        const wchar_t* value;
    } keys[] = {{L"SkewTolerance", L"25"}, {L"SkewLimit", L"13"}, {L"BckgLinesThInches", L"150"},
                {L"EnableSkewDetect", L"0"}};
    for (const auto& k : keys) {
        // The default text tells a key that was never written from one with a wrong value.
        GetPrivateProfileStringW(device_.friendlyName.c_str(), k.key, L"missing", text, 32, file.Path().c_str());
        EXPECT_STREQ(text, k.value) << k.key;
    }
    CloseHandle(stop);
    CloseHandle(started);
}

TEST_F(ButtonPollTest, AStopAskedDuringACycleEndsTheThreadWhenThatCycleIsDone) {
    HANDLE stop = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    HANDLE started = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    device_.buttonsXml = Button(1, L"2", L"Short");
    device_.onCall = [&](DWORD code) {
        // The fake runs this hook before it answers, so the stop arrives while the cycle still
        // holds the lock.
        if (code == ccPollButtons) SetEvent(stop);
    };
    std::atomic<bool> ok{false};
    std::thread thread([&] { RunButtonThread(device_, stop, started, ok); });
    // This wait consumes the auto-reset start signal. The wait after the join can therefore
    // succeed only if the thread signals a second time.
    ASSERT_EQ(WaitForSingleObject(started, 60000), WAIT_OBJECT_0);
    EXPECT_TRUE(ok);
    // The thread uses the events, the flag and the device by reference, so it must have ended
    // before the counts are final and the handles are closed.
    thread.join();
    EXPECT_EQ(device_.Count(ccLockScanner), 1);
    EXPECT_EQ(device_.Count(ccUnlockScanner), 1) << "the device is not left locked";
    EXPECT_EQ(WaitForSingleObject(started, 0), WAIT_OBJECT_0) << "signalled again on the way out";
    CloseHandle(stop);
    CloseHandle(started);
}

}  // namespace
}  // namespace buttontest
