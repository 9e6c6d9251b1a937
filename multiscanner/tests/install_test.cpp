// The program's switches against the service control manager: what an
// install writes into the service database, start, stop and removal, the
// second model chosen by a renamed copy, and a machine without a log folder.
#include "service_fixture.h"

#include "loopback_device.h"

namespace mstest {
namespace {

// Reads back what the program wrote to the registry. A value that can't be read comes back as a
// marker, so a comparison fails showing it.
class ServiceInstall : public ServiceTest {
protected:
    static constexpr wchar_t kKey[] = L"SYSTEM\\CurrentControlSet\\Services\\PX4820MultiScanner";

    static bool KeyExists(const wchar_t* key) {
        HKEY k = nullptr;
        if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, key, 0, KEY_READ, &k) != ERROR_SUCCESS) return false;
        RegCloseKey(k);
        return true;
    }
    static std::wstring String(const wchar_t* key, const wchar_t* name) {
        wchar_t buf[1024];
        DWORD size = sizeof buf;
        // RRF_RT_REG_SZ refuses other value types, and RegGetValueW guarantees the terminator, so
        // buf can be returned as a string. The size is in bytes, not characters.
        if (RegGetValueW(HKEY_LOCAL_MACHINE, key, name, RRF_RT_REG_SZ, nullptr, buf, &size) != ERROR_SUCCESS)
            return L"<missing>";
        return buf;
    }
    static DWORD Dword(const wchar_t* key, const wchar_t* name) {
        // The preset is what a missing value returns; it equals none of the constants the tests
        // expect.
        DWORD v = 0xFFFFFFFF, size = sizeof v;
        RegGetValueW(HKEY_LOCAL_MACHINE, key, name, RRF_RT_REG_DWORD, nullptr, &v, &size);
        return v;
    }
};

TEST_F(ServiceInstall, ServiceInstallsAndStartsAnAutoStartServiceOnce) {
    InstallAndStart();
    // The stored path carries its quotes, which keep a program path with spaces in one piece.
    EXPECT_EQ(String(kKey, L"ImagePath"), L"\"" + platform::from_utf8(MULTISCANNER_PROGRAM) + L"\"");
    EXPECT_EQ(String(kKey, L"DisplayName"), L"PX4820MultiScanner");
    // This is the type in the database, 0x110; the running service reports SERVICE_WIN32, 0x30, in
    // its status record.
    EXPECT_EQ(Dword(kKey, L"Type"), DWORD(SERVICE_WIN32_OWN_PROCESS | SERVICE_INTERACTIVE_PROCESS));
    EXPECT_EQ(Dword(kKey, L"Start"), DWORD(SERVICE_AUTO_START));
    EXPECT_EQ(Dword(kKey, L"ErrorControl"), DWORD(SERVICE_ERROR_NORMAL));
    const DWORD pid = Status().dwProcessId;
    // Installing again changes nothing and starts nothing; the exit code stays 0.
    EXPECT_EQ(RunProgram({"/SERVICE"}), 0);
    // The same process id shows that the running service was neither replaced nor restarted.
    EXPECT_EQ(Status().dwProcessId, pid);
    EXPECT_EQ(Status().dwCurrentState, DWORD(SERVICE_RUNNING));
}

TEST_F(ServiceInstall, StopStartAndUnregServerWithEitherSwitchForm) {
    EXPECT_EQ(RunProgram({"/regserver"}), 0);
    ASSERT_TRUE(WaitState(SERVICE_RUNNING));
    EXPECT_EQ(RunProgram({"-stop"}), 0);
    EXPECT_TRUE(WaitState(SERVICE_STOPPED));
    EXPECT_EQ(RunProgram({"/Start"}), 0);
    EXPECT_TRUE(WaitState(SERVICE_RUNNING));
    EXPECT_EQ(RunProgram({"-UnregServer"}), 0);
    // Polled, because the service control manager removes a deleted service's key only after the
    // service has stopped and its open handles are closed.
    EXPECT_TRUE(Eventually([] { return !KeyExists(kKey); }));
    // Nothing left to stop or start; still exit code 0.
    EXPECT_EQ(RunProgram({"-Stop"}), 0);
    EXPECT_EQ(RunProgram({"-Start"}), 0);
}

TEST_F(ServiceInstall, ACopyNamedGlint700ServesTheOtherModelUnderItsOwnNames) {
    const std::string copy = root() + "/Glint700MultiScanner";
    std::filesystem::copy_file(MULTISCANNER_PROGRAM, copy);
    InstallEngine();  // the PX4820 engine only: Glint700.dll is not part of the system
    const std::wstring glint = AttachHere(L"GLINT01", std::make_shared<LoopbackDevice>(
                                                          platform::UsbDeviceDescriptor{0x0F3C, 0x0A20, 0x0606, 0x0409}));
    const std::wstring px = AttachDaemon("PXNOTSERVED");
    ASSERT_EQ(RunProgram({"-Service"}, copy), 0);
    ASSERT_TRUE(WaitState(SERVICE_RUNNING, L"Glint700MultiScanner"));
    // The copy registered under its own name only; the PX4820 key was not written.
    EXPECT_FALSE(KeyExists(kKey));

    Requester requester(L"GLINT700", multiscanner::InstanceIdFromPath(glint));
    // Failed rather than unserved: the service did take the request for this device, and only its
    // engine library was absent.
    EXPECT_EQ(requester.Create(), Answer::kFailed);
    EXPECT_TRUE(Logged("Glint700.dll")) << Log();
    // The attached PX4820 scanner has no request events under either prefix, so the copy passes
    // over devices of the other model.
    EXPECT_EQ(RequesterFor(px)->Create(), Answer::kUnserved);
    Requester other_prefix(L"GLINT700", multiscanner::InstanceIdFromPath(px));
    EXPECT_EQ(other_prefix.Create(), Answer::kUnserved);
}

TEST_F(ServiceInstall, WithoutALogFolderTheServiceWorksAndWritesNothing) {
    // Removed before the service is installed, so the folder is absent for its whole run.
    std::filesystem::remove_all(drive_c() + "/Log");
    InstallEngine();
    const std::wstring path = AttachDaemon("MSNOLOG1");
    InstallAndStart();
    auto requester = RequesterFor(path);
    EXPECT_EQ(requester->Create(), Answer::kOk);
    EXPECT_EQ(requester->Delete(), Answer::kOk);
    // The service is stopped before the last check, so anything it might write while stopping is
    // covered as well.
    EXPECT_EQ(RunProgram({"-Stop"}), 0);
    EXPECT_TRUE(WaitState(SERVICE_STOPPED));
    EXPECT_FALSE(std::filesystem::exists(drive_c() + "/Log"));
}

}  // namespace
}  // namespace mstest
