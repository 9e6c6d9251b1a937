/*
 * Builds a test machine on which the real calibrator program can run against a simulated scanner.
 * SetUp registers the in-process HAL and puts the settings plug-in in place; StartScanner then
 * attaches a scanner, fills in its class entry and starts the HAL service. After that
 * RunCalibrator starts the program and collects its exit code and output, and KillHalService lets
 * a test take the service away.
 */
#include "calibrator_machine.h"
#include "test_time.h"

#include <platform/devicebus.h>
#include <platform/registry.h>

#include <signal.h>
#include <sys/wait.h>

#include <chrono>
#include <filesystem>
#include <thread>

namespace calibratortest {

namespace {

// The size is in bytes and includes the terminator: "PX4820" is stored as seven wide characters.
void SetClassValue(const std::wstring& key, const wchar_t* name, const std::wstring& value) {
    ASSERT_EQ(RegSetKeyValueW(HKEY_LOCAL_MACHINE, key.c_str(), name, REG_SZ, value.c_str(),
                              DWORD((value.size() + 1) * sizeof(wchar_t))),
              ERROR_SUCCESS);
}

}  // namespace

void CalibratorMachine::SetUp() {
    HalServiceTest::SetUp();
    InstallAdapter();
    ASSERT_EQ(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED), S_OK);
    // Noted at once, since a later assertion can end SetUp early and TearDown must balance only a
    // call that succeeded.
    comInitialized_ = true;
    // The in-process HAL registers the file it was loaded from.
    inproc_ = LoadLibraryW(L"PX4820IP.dll");
    ASSERT_NE(inproc_, nullptr) << GetLastError();
    auto registerServer = reinterpret_cast<HRESULT(STDAPICALLTYPE*)()>(GetProcAddress(inproc_, "DllRegisterServer"));
    ASSERT_NE(registerServer, nullptr);
    ASSERT_EQ(registerServer(), S_OK);
    // The settings plug-in in the model's folder, as CONFIG_UI names it.
    const std::string folder = drive_c() + "/Program Files/Lumeran/PX4820";
    std::filesystem::create_directories(folder);
    std::filesystem::copy_file(SETTINGS_PLUGIN, folder + "/PX4820Wz.so",
                               std::filesystem::copy_options::overwrite_existing);
}

void CalibratorMachine::TearDown() {
    HalServiceTest::TearDown();
    if (inproc_) FreeLibrary(inproc_);
    if (comInitialized_) CoUninitialize();
}

void CalibratorMachine::StartUncalibrated(const std::string& serial) {
    StartScanner(serial, simulator::NvmPreset::Uncalibrated);
}

void CalibratorMachine::StartScanner(const std::string& serial, simulator::NvmPreset preset,
                                     const std::function<void(simulator::NvmImage&)>& edit) {
    simulator::ScannerConfig config;
    config.serial = serial;
    config.nvm = preset;
    scanner_ = std::make_shared<simulator::Scanner>(config);
    scanner_->set_trace_enabled(false);
    // The edit works on a copy that is written back before the scanner is attached.
    if (edit) {
        simulator::NvmImage image = scanner_->nvm();
        edit(image);
        scanner_->set_nvm(image);
    }
    path_ = AttachHere(platform::from_utf8(serial), scanner_);
    classKey_ = platform::device_class_key_path(path_);
    ASSERT_FALSE(classKey_.empty());
    SetClassValue(classKey_, L"HAL_MODEL", L"PX4820");
    SetClassValue(classKey_, L"FriendlyName", L"Quorval PX4820");
    // A vendor other than the maker, so the calibrator looks for a translation.
    SetClassValue(classKey_, L"Vendor", L"Quorval Incorporated");
    InstallAndStart();
    StartHalService();
}

ProgramRun CalibratorMachine::RunCalibrator(const std::vector<std::string>& args, int timeout_ms) {
    ProgramRun run;
    const std::string out = root() + "/calibrator.out";
    const pid_t pid = simtest::spawn_program(CALIBRATOR_PROGRAM, args, out, out);
    if (pid < 0) return run;
    int status = 0;
    const auto deadline =
        std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms) * testsupport::TestTimeScale();
    pid_t ended = 0;
    // WNOHANG gives 0 while the program still runs, so the loop looks every 20 ms until it ends or
    // the scaled deadline passes.
    while ((ended = waitpid(pid, &status, WNOHANG)) == 0 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    if (ended == 0) {
        kill(pid, SIGKILL);
        // Collects the killed program so that no zombie is left; -1000 marks the timeout, outside
        // the range of a signed char exit code.
        waitpid(pid, &status, 0);
        run.code = -1000;
    } else if (WIFEXITED(status)) {
        // The exit code as the program gave it (-1 and -2 arrive as 255, 254).
        run.code = static_cast<signed char>(WEXITSTATUS(status));
    }
    run.output = simtest::slurp(out);
    return run;
}

// SIGKILL gives the service no chance to shut down in order.
void CalibratorMachine::KillHalService() {
    const SERVICE_STATUS_PROCESS status = Status(halName_.c_str());
    ASSERT_NE(status.dwProcessId, 0u);
    ASSERT_EQ(kill(static_cast<pid_t>(status.dwProcessId), SIGKILL), 0);
}

}  // namespace calibratortest
