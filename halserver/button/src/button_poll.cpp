// One polling cycle of the button thread and the thread's life around it.
#include "ButtonPoll.h"

#include <command_codes.h>
#include <device_settings_file.h>

#include <platform/objbase.h>

// Runs the button thread: after start-up, RunButtonThread calls Cycle each time its wait on the
// stop event times out, and Cycle returns the length of the next wait. A cycle first sees that the
// device is open, then polls buttons and paper sensor under the scanner lock, and starts the
// calibrator or sets events only after unlocking. What must last between cycles, such as the
// previous paper reading, is kept in the ButtonPoll object.
void ButtonPoll::TouchSkewSettings() {
    DeviceSettingsFile file(device_.FriendlyName());
    file.GetInt(L"SkewTolerance", 25);
    file.GetInt(L"SkewLimit", 13);
    file.GetInt(L"BckgLinesThInches", 150);
    file.GetInt(L"EnableSkewDetect", 0);
}

// The return value tells whether the device answered, *notCalibrated what it said. status starts
// with all bits set, so a call that succeeds without writing it does not pass for 0, not
// calibrated.
bool ButtonPoll::AskCalibrationNeeded(bool* notCalibrated) {
    DWORD unused = 0;
    DWORD status = DWORD(-1);
    size_t size = sizeof status;
    BSTR text = nullptr;
    const BOOL ok = device_.Control(ccGetCalibrationStatus, L"", &text, &unused, sizeof unused, &status, &size);
    SysFreeString(text);
    *notCalibrated = ok && status == 0;
    return ok != FALSE;
}

bool ButtonPoll::PollPaperPresent(DWORD* reading) {
    *reading = 0;
    size_t size = sizeof *reading;
    return device_.Control(ccPollSensor, kPaperPresentFrontSensor, nullptr, nullptr, 0, reading, &size) != FALSE;
}

// Opens the event but never creates it: when no program has made it, the result is false and the
// press goes unreported.
bool ButtonPoll::SetNamedEvent(const std::wstring& name) {
    HANDLE event = OpenEventW(EVENT_MODIFY_STATE, FALSE, name.c_str());
    if (!event) return false;
    SetEvent(event);
    CloseHandle(event);
    return true;
}

DeviceSettingsFile& ButtonPoll::Settings(const std::wstring& friendlyName) {
    // The cached object is replaced when the name changes or its file has gone, which ends any
    // reference returned earlier.
    if (!settings_ || settingsSection_ != friendlyName ||
        GetFileAttributesW(settings_->Path().c_str()) == INVALID_FILE_ATTRIBUTES) {
        settings_.emplace(friendlyName);
        settingsSection_ = friendlyName;
    }
    return *settings_;
}

const ButtonsReading& ButtonPoll::ReadButtons(const wchar_t* xml) {
    const std::wstring_view text = xml ? std::wstring_view(xml) : std::wstring_view();
    // Unchanged text is not parsed again. The flag keeps a null document apart from an empty one,
    // since both give an empty view.
    if (!lastButtonsValid_ || text != lastButtonsXml_) {
        lastButtons_ = ParseButtonsXml(xml);
        lastButtonsXml_.assign(text);
        lastButtonsValid_ = xml != nullptr;
    }
    return lastButtons_;
}

DWORD ButtonPoll::Cycle() {
    const std::wstring friendlyName = device_.FriendlyName();
    DeviceSettingsFile& settings = Settings(friendlyName);
    const int enablePaperIn = settings.GetInt(L"EnablePaperIn", 0);
    const int paperInFunction = settings.GetInt(L"PaperInFuncNumber", 0);

    if (device_.HasDeviceHandle() && device_.DeviceObjectLost()) device_.DropDevice();
    if (!device_.HasDeviceHandle()) {
        // The open at arrival can come before the multi-scanner service
        // serves requests, and a service that ended took the device object
        // with it: either way the device is opened again, not given up.
        const DWORD now = GetTickCount();
        // The first attempt is made at once, later ones are spaced out. Unsigned subtraction
        // survives the tick count's wrap: from 0xFFFFFF00 to 0x100 is 0x200, or 512 ms.
        if (!reopenTried_ || now - lastReopen_ >= kButtonPollReopenMs) {
            reopenTried_ = true;
            lastReopen_ = now;
            if (device_.ReopenDevice()) {
                lockOptions_ = 0;
                return kButtonPollIdleMs;
            }
        }
        Sleep(kButtonPollNoHandleSleepMs);
        lockOptions_ = 0;
        return kButtonPollIdleMs;
    }
    if (!device_.IsDeviceOpen()) return kButtonPollIdleMs;

    // The second word is 0 until a lock succeeds and 1 afterwards; a missing or reopened device
    // sets it back to 0.
    DWORD lock[2] = {kButtonPollIdleMs, lockOptions_};
    if (!device_.Control(ccLockScanner, nullptr, nullptr, lock, sizeof lock, nullptr, nullptr)) {
        // The device may be held by a client that has died.
        device_.SweepDeadClients();
        return kButtonPollIdleMs;
    }
    lockOptions_ = 1;

    // There is no return between here and the unlock, so a lock taken is also given back. A failed
    // question leaves calibrationRead_ false and is asked again next cycle.
    if (!calibrationRead_) {
        bool notCalibrated = false;
        calibrationRead_ = AskCalibrationNeeded(&notCalibrated);
        if (notCalibrated) calibratorPending_ = true;
    }

    ButtonsReading buttons;
    BSTR xml = nullptr;
    if (device_.Control(ccPollButtons, L"", &xml, nullptr, 0, nullptr, nullptr)) buttons = ReadButtons(xml);
    SysFreeString(xml);

    bool paperIn = false;
    int function = buttons.function;
    if (buttons.parsed && enablePaperIn != 0) {
        DWORD now = 0;
        if (PollPaperPresent(&now)) {
            DWORD last = now;
            // Only the change from no paper to paper fires: readings 0, then 1 confirmed by 1,
            // give one event, and a sheet left lying gives no more. A failed or zero second
            // reading is stored as 0, so the next cycle can try again.
            if (now != 0 && paperPresent_ == 0) {
                // A second reading keeps a sheet brushing the sensor from firing.
                DWORD again = 0;
                const bool read = PollPaperPresent(&again);
                last = read ? again : 0;
                if (read && again != 0) {
                    paperIn = true;
                    if (paperInFunction != 0) function = paperInFunction;
                }
            }
            paperPresent_ = last;
        }
    }

    device_.Control(ccUnlockScanner, nullptr, nullptr, nullptr, 0, nullptr, nullptr);

    // Stays pending until a launch reports success, so a failed one is repeated in a later cycle.
    if (calibratorPending_) calibratorPending_ = !device_.StartCalibrator();

    if (!paperIn && buttons.button == 0) return kButtonPollIdleMs;
    // Set before the button's event, so whoever wakes on that one finds the configure event
    // already set.
    if (buttons.longPress) SetNamedEvent(ConfigureEventName(friendlyName));
    const ButtonFeed feed = paperIn ? ButtonFeed::FrontFeed
                            : buttons.button == 2 ? ButtonFeed::Duplex
                                                  : ButtonFeed::Simplex;
    return SetNamedEvent(ButtonEventName(friendlyName, feed, function)) ? kButtonPollAfterEventMs
                                                                         : kButtonPollIdleMs;
}

DWORD RunButtonThread(ButtonPollDevice& device, HANDLE stopEvent, HANDLE startedEvent,
                      std::atomic<bool>& threadOK) {
    threadOK = false;
    const HRESULT com = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    {
        // The inner block destroys the poll while COM is still initialized on this thread.
        ButtonPoll poll(device);
        poll.TouchSkewSettings();
        device.SweepDeadClients();
        // Set before the event, so a waiter woken by it reads true.
        threadOK = true;
        SetEvent(startedEvent);
        DWORD wait = kButtonPollIdleMs;
        while (WaitForSingleObject(stopEvent, wait) == WAIT_TIMEOUT) wait = poll.Cycle();
    }
    SetEvent(startedEvent);
    if (SUCCEEDED(com)) CoUninitialize();
    return 0;
}
