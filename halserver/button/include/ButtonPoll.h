// The service's button poll: the scanner's panel buttons and the front
// tray's paper sensor, read through the device adapter and turned into the
// named events the one-button application waits on, plus the one-time
// calibration check that starts the calibrator in the user's session.
#pragma once
#include <platform/windows.h>

#include <atomic>
#include <functional>
#include <optional>
#include <string>

#include <device_settings_file.h>

// The one-button plug-in's class id (without braces): the one-button
// application names its button events with it.
inline constexpr const wchar_t* kButtonEventClassId = L"354A979C-0D97-47F2-8A2E-D05989DAB563";

// What a button event was raised by, each with its feed word in the name.
enum class ButtonFeed { Simplex, Duplex, FrontFeed };
const wchar_t* FeedWord(ButtonFeed feed);
// Event index of a function number: SIMPLEX f-1, DUPLEX f+5, FRONT_FEED f+11.
int ButtonEventIndex(ButtonFeed feed, int function);
// "Global\{class id}!<friendly name>!<feed>:F<function>!<index>"
std::wstring ButtonEventName(const std::wstring& friendlyName, ButtonFeed feed, int function);
// "Global\{class id}!<friendly name>!Configure", raised besides on a long press.
std::wstring ConfigureEventName(const std::wstring& friendlyName);

// The adapter's buttons document as the poll reads it.
struct ButtonsReading {
    bool parsed = false;  // the document said all it has to say
    int button = 0;       // 1 or 2 once the button's ID was read, else 0
    bool longPress = false;
    int function = 1;     // selected function number
};
ButtonsReading ParseButtonsXml(const wchar_t* xml);

// The sensor the paper-in trigger watches.
inline constexpr const wchar_t* kPaperPresentFrontSensor =
    L"/Scanner/DocumentSources/List/Item[@ID=\"Tray\"]/Sensors/List/Item[@ID=\"PaperPresentFront\"]";

// What the poll needs of the scanner object it runs for.
class ButtonPollDevice {
public:
    virtual bool HasDeviceHandle() = 0;
    virtual bool IsDeviceOpen() = 0;
    // One adapter command on the object's device handle; the result document
    // is the device's business and freed here.
    virtual BOOL Control(DWORD code, const wchar_t* strIn, BSTR* pstrOut, void* pIn, size_t sizeIn, void* pOut,
                         size_t* pOutSize) = 0;
    virtual void SweepDeadClients() = 0;
    // Starts the calibrator for the device; false only when the launcher
    // could not be reached, so that it is tried again.
    virtual bool StartCalibrator() = 0;
    // The device's friendly name as the service knows it now.
    virtual std::wstring FriendlyName() = 0;
    // Whether the device object the open device goes through still exists:
    // when the process that made it ends, the scanner's buttons are no
    // longer read and the device must be opened anew.
    virtual bool DeviceObjectLost() { return false; }
    // Closes a device whose object is lost.
    virtual void DropDevice() {}
    // Opens the device again after an open that failed or a device that was
    // dropped; true once it is open.
    virtual bool ReopenDevice() { return false; }

protected:
    ~ButtonPollDevice() = default;
};

// The wait that follows each outcome of a cycle.
inline constexpr DWORD kButtonPollIdleMs = 500;
inline constexpr DWORD kButtonPollAfterEventMs = 2000;
inline constexpr DWORD kButtonPollNoHandleSleepMs = 100;
// How often a device that is not open is tried again.
inline constexpr DWORD kButtonPollReopenMs = 1000;

// One poll thread's state and its cycles.
class ButtonPoll {
public:
    explicit ButtonPoll(ButtonPollDevice& device) : device_(device) {}

    // The per-device options the adapter reads are written with their
    // defaults when missing, so the file shows them.
    void TouchSkewSettings();
    // One polling cycle; answers the time to wait before the next.
    DWORD Cycle();

private:
    bool AskCalibrationNeeded(bool* notCalibrated);
    bool PollPaperPresent(DWORD* reading);
    // The settings file of the device's section, made once and again only
    // when the name changes or the file has gone (which makes its folders
    // anew, as a fresh accessor does).
    DeviceSettingsFile& Settings(const std::wstring& friendlyName);
    // The buttons document read the same while nothing happens on the
    // panel; its reading is kept rather than parsed every cycle.
    const ButtonsReading& ReadButtons(const wchar_t* xml);
    // Sets the named event when it exists; answers whether it did.
    static bool SetNamedEvent(const std::wstring& name);

    ButtonPollDevice& device_;
    bool calibrationRead_ = false;
    bool calibratorPending_ = false;
    DWORD lockOptions_ = 0;  // 1 once locked: the adapter need not re-read the configuration
    DWORD paperPresent_ = 0;
    DWORD lastReopen_ = 0;
    bool reopenTried_ = false;
    std::optional<DeviceSettingsFile> settings_;
    std::wstring settingsSection_;
    std::wstring lastButtonsXml_;
    ButtonsReading lastButtons_;
    bool lastButtonsValid_ = false;
};

// The thread's whole life over a device: start-up (settings, sweep, thread-ok
// and the started signal), the first wait, the cycles until stopEvent is
// signalled, and the started signal once more on the way out.
DWORD RunButtonThread(ButtonPollDevice& device, HANDLE stopEvent, HANDLE startedEvent,
                      std::atomic<bool>& threadOK);

// The calibrator's command line for a device: its program in the maker's
// Common Files folder, quoted, and the device's symbolic name.
std::wstring CalibratorCommandLine(const std::wstring& symbolicName);
// Makes the session launcher through createInSession (class id, interface id,
// out pointer) and has it start the calibrator; false when the launcher could
// not be made.
bool LaunchCalibrator(const std::function<HRESULT(REFCLSID, REFIID, void**)>& createInSession,
                      const std::wstring& symbolicName);
// The object of a class made in the interactive session through the session
// moniker; the HRESULT of the first failing step or of the creation.
HRESULT CreateObjectInSession(REFCLSID clsid, REFIID iid, void** ppv);
// The display-name prefix of the session moniker on this system.
std::wstring SessionMonikerPrefix();

// Where the button thread learns the device's friendly name: the service
// module installs its source once it knows its identity (the name may be
// learnt after start-up). Without a source the name is empty.
using FriendlyNameSource = std::wstring (*)();
void SetButtonFriendlyNameSource(FriendlyNameSource source);
std::wstring ButtonFriendlyName();
