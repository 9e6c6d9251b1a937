// The HAL server program across processes: its registration switches and
// what they write and remove, the refusal of a copy without an instance in
// its name, and the service under the service control manager following
// its device's attach and detach.
#include "hal_service_fixture.h"

#include "registration.h"

#include <platform/winsvc.h>

#include <gtest/gtest.h>
#include <platform/typelib.h>

namespace haltest {
namespace {

// Runs copies of the HAL program with its registration switches and compares the registry, the
// type library and the service entry with what each switch should leave, then runs the program as
// a service and watches its presence event. The fixture holds the shared state: the copy's path,
// the service name, the identity and the device's key. In the registration tests a scanner is
// attached first and InstallServerCopy then installs and registers the copy, so the checks can
// start right after it. Reads give a marker for a missing value, which keeps it apart from an
// empty one.
std::wstring ReadString(HKEY root, const std::wstring& key, const wchar_t* value) {
    wchar_t buffer[1024] = {};
    DWORD size = sizeof buffer;
    // A null value name reads the key's default value. A value of another type, or one longer than
    // the buffer, also counts as missing.
    if (RegGetValueW(root, key.c_str(), value, RRF_RT_REG_SZ, nullptr, buffer, &size) != ERROR_SUCCESS)
        return L"<missing>";
    return buffer;
}

// Any failure to open the key counts as absence, not just a key that is not there.
bool KeyExists(HKEY root, const std::wstring& key) {
    HKEY h = nullptr;
    if (RegOpenKeyExW(root, key.c_str(), 0, KEY_READ, &h) != ERROR_SUCCESS) return false;
    RegCloseKey(h);
    return true;
}

// Looks at the service's registry key, not at the manager, so a service marked for deletion still
// counts until the manager drops it.
bool ServiceInstalled(const std::wstring& name) {
    return KeyExists(HKEY_LOCAL_MACHINE, L"SYSTEM\\CurrentControlSet\\Services\\" + name);
}

class HalProgram : public HalServiceTest {};

// One full round for instance 7: registered, checked, registered again, unregistered and checked
// again. The instance number shows up in the class and ProgID names, as in KirnHALPX4820_7.
TEST_F(HalProgram, ServiceRegistrationWritesClassAppIdServiceAndDeviceValuesAndUnregistrationRemovesThem) {
    AttachScanner("HALREG1");
    InstallServerCopy(7);
    const std::wstring clsid = identity_.halClsidText, appid = identity_.appId;
    EXPECT_EQ(clsid, L"{08EF9D3A-B597-48D9-8908-54FB80D7B633}");
    const std::wstring clsKey = L"CLSID\\" + clsid;
    // The name without a version. Its CurVer leads to the same name with .1 added, and that one's
    // CLSID key leads back to the class.
    const std::wstring progId = L"KirnHALPX4820Service.KirnHALPX4820_7";
    EXPECT_EQ(ReadString(HKEY_CLASSES_ROOT, clsKey, nullptr), L"KirnHALPX4820_7 Class");
    EXPECT_EQ(ReadString(HKEY_CLASSES_ROOT, clsKey, L"AppID"), appid);
    EXPECT_EQ(ReadString(HKEY_CLASSES_ROOT, clsKey + L"\\LocalServer32", nullptr), copyWindowsPath_);
    EXPECT_EQ(ReadString(HKEY_CLASSES_ROOT, clsKey + L"\\ProgID", nullptr), progId + L".1");
    EXPECT_EQ(ReadString(HKEY_CLASSES_ROOT, clsKey + L"\\VersionIndependentProgID", nullptr), progId);
    EXPECT_EQ(ReadString(HKEY_CLASSES_ROOT, clsKey + L"\\TypeLib", nullptr), L"{44FB781B-A26C-40B6-84BB-A50022C5E4F8}");
    // The library the class names is registered, in the program itself, and
    // describes the class with IKirnHAL as its default interface.
    const std::wstring libKey = L"TypeLib\\{44FB781B-A26C-40B6-84BB-A50022C5E4F8}";
    EXPECT_EQ(ReadString(HKEY_CLASSES_ROOT, libKey + L"\\2.0", nullptr), L"KirnHALPX4820Service 2.0 Type Library");
    EXPECT_EQ(ReadString(HKEY_CLASSES_ROOT, libKey + L"\\2.0\\0\\win64", nullptr), copyWindowsPath_);
    {
        // The same identifier as in libKey, in binary form: the last eight bytes are the text's
        // final two groups, 84BB and A50022C5E4F8.
        const GUID libid = {0x44FB781B, 0xA26C, 0x40B6, {0x84, 0xBB, 0xA5, 0x00, 0x22, 0xC5, 0xE4, 0xF8}};
        ITypeLib* lib = nullptr;
        // Loads by identifier, version 2.0 and locale 0, so it goes through the registered entry
        // checked just above instead of naming the file.
        ASSERT_EQ(LoadRegTypeLib(libid, 2, 0, 0, &lib), S_OK);
        CLSID cls{};
        ASSERT_EQ(CLSIDFromString(clsid.c_str(), &cls), S_OK);
        ITypeInfo* coclass = nullptr;
        ASSERT_EQ(lib->GetTypeInfoOfGuid(cls, &coclass), S_OK);
        BSTR name = nullptr;
        // MEMBERID_NIL asks for the name of the class itself, not of a member. The returned string
        // belongs to the caller, who frees it.
        EXPECT_EQ(coclass->GetDocumentation(MEMBERID_NIL, &name, nullptr, nullptr, nullptr), S_OK);
        EXPECT_STREQ(name, L"KirnHALPX4820_7");
        SysFreeString(name);
        TYPEATTR* attr = nullptr;
        ASSERT_EQ(coclass->GetTypeAttr(&attr), S_OK);
        // Two interfaces are listed, at indexes 0 and 1. The one at index 1 must be the default
        // source, the interface through which the class calls back to its clients.
        EXPECT_EQ(attr->cImplTypes, 2);
        coclass->ReleaseTypeAttr(attr);
        INT flags = 0;
        EXPECT_EQ(coclass->GetImplTypeFlags(1, &flags), S_OK);
        EXPECT_EQ(flags, IMPLTYPEFLAG_FDEFAULT | IMPLTYPEFLAG_FSOURCE);
        coclass->Release();
        lib->Release();
    }
    // The category is expressed by the key's mere presence, so no value is read.
    EXPECT_TRUE(KeyExists(HKEY_CLASSES_ROOT,
                          clsKey + L"\\Implemented Categories\\{011892E1-ADAA-4936-865A-2DBDE9AB0CFC}"));
    EXPECT_EQ(ReadString(HKEY_CLASSES_ROOT, progId + L"\\CurVer", nullptr), progId + L".1");
    EXPECT_EQ(ReadString(HKEY_CLASSES_ROOT, progId + L".1\\CLSID", nullptr), clsid);
    EXPECT_EQ(ReadString(HKEY_CLASSES_ROOT, L"AppID\\" + appid, nullptr), halName_);
    // LocalService is what makes COM start the service for this AppID instead of launching the
    // program from LocalServer32.
    EXPECT_EQ(ReadString(HKEY_CLASSES_ROOT, L"AppID\\" + appid, L"LocalService"), halName_);
    EXPECT_EQ(ReadString(HKEY_CLASSES_ROOT, L"AppID\\" + halName_ + L".EXE", L"AppID"), appid);
    BYTE permission[256];
    DWORD size = sizeof permission;
    ASSERT_EQ(RegGetValueW(HKEY_CLASSES_ROOT, (L"AppID\\" + appid).c_str(), L"LaunchPermission", RRF_RT_REG_BINARY,
                           nullptr, permission, &size),
              ERROR_SUCCESS);
    std::vector<BYTE> expected;
    // The expected bytes come from the program's own builder, so this checks that the permission
    // is stored unchanged, not what it grants.
    ASSERT_TRUE(kirnhal::MakeLocalComPermissions(&expected));
    EXPECT_EQ(std::vector<BYTE>(permission, permission + size), expected);
    EXPECT_TRUE(ServiceInstalled(halName_));
    DWORD start = 0;
    // The previous read left the permission's length in size, so it is set again for the four-byte
    // value.
    size = sizeof start;
    EXPECT_EQ(RegGetValueW(HKEY_LOCAL_MACHINE, (L"SYSTEM\\CurrentControlSet\\Services\\" + halName_).c_str(), L"Start",
                           RRF_RT_REG_DWORD, nullptr, &start, &size),
              ERROR_SUCCESS);
    EXPECT_EQ(start, DWORD(SERVICE_AUTO_START));

    const struct {
        const wchar_t* name;
        std::wstring value;
    } device[] = {{L"HAL_CLSID", clsid},
                  {L"INPROC_CLSID", L"{135AD3E8-306B-4894-8006-50F8482F0911}"},
                  {L"CONFIG_UI", L"PX4820Wz.dll"},
                  {L"WIA_DRIVER", L"PX4820WIAT.DLL"},
                  {L"WIA_UI", L"PX4820WUI.DLL"},
                  {L"FIRMWARE_UPDATER", L"KirnFWUpd.exe"},
                  {L"COLOR_QA", L"ColorQA.xml"},
                  {L"IMAGE_PROCESSING", L"OEM1"}};
    for (const auto& v : device) EXPECT_EQ(ReadString(HKEY_LOCAL_MACHINE, classKey_, v.name), v.value) << v.name;
    // Starts at a value other than the expected 0, so a read that wrote nothing could not pass.
    DWORD sti = 7;
    size = sizeof sti;
    EXPECT_EQ(RegGetValueW(HKEY_LOCAL_MACHINE, classKey_.c_str(), L"STI_ESC", RRF_RT_REG_DWORD, nullptr, &sti, &size),
              ERROR_SUCCESS);
    EXPECT_EQ(sti, 0u);

    // Registering again leaves one service; unregistering removes what
    // registration wrote but the device's values.
    EXPECT_EQ(RunProgram({"-Service"}, copy_), 0);
    EXPECT_TRUE(ServiceInstalled(halName_));
    EXPECT_EQ(RunProgram({"/UnregServer"}, copy_), 0);
    // The checks name the top key of each branch: with that gone, none of the subkeys checked
    // earlier can remain.
    EXPECT_FALSE(KeyExists(HKEY_CLASSES_ROOT, clsKey));
    EXPECT_FALSE(KeyExists(HKEY_CLASSES_ROOT, progId));
    EXPECT_FALSE(KeyExists(HKEY_CLASSES_ROOT, progId + L".1"));
    EXPECT_FALSE(KeyExists(HKEY_CLASSES_ROOT, L"AppID\\" + appid));
    EXPECT_FALSE(KeyExists(HKEY_CLASSES_ROOT, L"AppID\\" + halName_ + L".EXE"));
    EXPECT_FALSE(KeyExists(HKEY_CLASSES_ROOT, libKey));
    // The parent shared by all classes has to survive; removal must stop at the program's own key.
    EXPECT_TRUE(KeyExists(HKEY_CLASSES_ROOT, L"CLSID"));
    // The manager drops a deleted service once its last handle is closed.
    EXPECT_TRUE(Eventually([&] { return !ServiceInstalled(halName_); }));
    EXPECT_EQ(ReadString(HKEY_LOCAL_MACHINE, classKey_, L"HAL_CLSID"), clsid);
}

TEST_F(HalProgram, LocalServerRegistrationNamesNoService) {
    AttachScanner("HALREG2");
    InstallServerCopy(2);
    // InstallServerCopy has registered the copy as a service, so this run has to turn that into a
    // plain local server: LocalService and the service go, while the class still names the
    // program's path.
    EXPECT_EQ(RunProgram({"-regserver"}, copy_), 0);
    EXPECT_EQ(ReadString(HKEY_CLASSES_ROOT, L"AppID\\" + identity_.appId, L"LocalService"), L"<missing>");
    // The manager drops a deleted service once its last handle is closed.
    EXPECT_TRUE(Eventually([&] { return !ServiceInstalled(halName_); }));
    EXPECT_EQ(ReadString(HKEY_CLASSES_ROOT, L"CLSID\\" + identity_.halClsidText + L"\\LocalServer32", nullptr),
              copyWindowsPath_);
}

TEST_F(HalProgram, PerUserRegistrationWritesAndRemovesTheUsersClassesOnly) {
    AttachScanner("HALREG3");
    InstallServerCopy(4);
    // Clears the machine-wide registration first, so that what is found afterwards can only come
    // from the per-user switch.
    ASSERT_EQ(RunProgram({"/UnregServer"}, copy_), 0);
    const std::wstring user = L"Software\\Classes\\";
    const std::wstring clsKey = L"CLSID\\" + identity_.halClsidText;
    ASSERT_EQ(RunProgram({"-RegServerPerUser"}, copy_), 0);
    EXPECT_EQ(ReadString(HKEY_CURRENT_USER, user + clsKey + L"\\LocalServer32", nullptr), copyWindowsPath_);
    EXPECT_EQ(ReadString(HKEY_CURRENT_USER, user + L"AppID\\" + identity_.appId, nullptr), halName_);
    // Asks the machine's hive directly, since HKEY_CLASSES_ROOT merges it with the user's classes
    // and would show the user's key too.
    EXPECT_FALSE(KeyExists(HKEY_LOCAL_MACHINE, L"Software\\Classes\\" + clsKey));
    ASSERT_EQ(RunProgram({"-UnregServerPerUser"}, copy_), 0);
    EXPECT_FALSE(KeyExists(HKEY_CURRENT_USER, user + clsKey));
    EXPECT_FALSE(KeyExists(HKEY_CURRENT_USER, user + L"AppID\\" + identity_.appId));
}

TEST_F(HalProgram, ACopyWhoseNameCarriesNoInstanceEndsWithMinusOneAndRegistersNothing) {
    // Three refused forms: a single digit, four digits followed by more text, and no number at
    // all.
    for (const char* name : {"PX4820HS_7.BIN", "PX4820HS_0003_x.BIN", "PX4820HS.BIN"}) {
        const std::string copy = drive_c() + "/Drivers/" + name;
        std::filesystem::copy_file(HAL_PROGRAM, copy, std::filesystem::copy_options::overwrite_existing);
        // An exit code of -1 reaches the parent as its low eight bits, 255.
        EXPECT_EQ(RunProgram({"-Service"}, copy), 255) << name;
        EXPECT_EQ(RunProgram({}, copy), 255) << name;
    }
    // The whole AppID key must be missing, which is stricter than looking for one entry and covers
    // all three names at once.
    EXPECT_FALSE(KeyExists(HKEY_CLASSES_ROOT, L"AppID"));
}

class HalService : public HalServiceTest {};

TEST_F(HalService, PresenceEventFollowsTheDeviceWhileTheServiceRuns) {
    InstallAdapter();
    AttachScanner("HALPRES");
    InstallAndStart();
    StartHalService();
    HANDLE presence = OpenPresence();
    ASSERT_NE(presence, nullptr) << GetLastError();
    // A wait of 0 only reads the state. There is no polling here, so the event must already be set
    // when StartHalService returns.
    EXPECT_EQ(WaitForSingleObject(presence, 0), DWORD(WAIT_OBJECT_0));
    EXPECT_NE(EventLog().find("Service started"), std::string::npos) << EventLog();

    ASSERT_FALSE(daemons_.empty());
    daemons_.clear();  // the daemon ends: the device is removed
    // The service hears of a removal or an arrival some time after it happens, so the state is
    // polled from here on. The same handle serves throughout, which shows that the event is kept
    // and only changes state.
    EXPECT_TRUE(Eventually([&] { return WaitForSingleObject(presence, 0) == WAIT_TIMEOUT; }));
    // The same serial brings back the same device, so the event already open must be set again.
    AttachScanner("HALPRES");
    EXPECT_TRUE(Eventually([&] { return WaitForSingleObject(presence, 0) == WAIT_OBJECT_0; }));

    // The service stops: its presence event goes with it.
    CloseHandle(presence);
    ASSERT_TRUE(Control(SERVICE_CONTROL_STOP, halName_.c_str()));
    // Accepting the stop request does not mean the service has ended, so the stopped state is
    // awaited before the event is looked for.
    ASSERT_TRUE(HalState(SERVICE_STOPPED));
    EXPECT_EQ(OpenPresence(), nullptr);
}

TEST_F(HalService, AStartWithoutItsDeviceLeavesThePresenceEventUnset) {
    InstallAdapter();
    AttachScanner("HALGONE");
    daemons_.clear();
    // Waits until the removal has taken effect; a service started earlier could still find the
    // device and set the event.
    ASSERT_TRUE(Eventually([&] { return !kirnhal::IsDevicePresent(path_); }));
    StartHalService();
    HANDLE presence = OpenPresence();
    // The event has to exist even without the device: clients can open it and read the absence
    // from its unset state.
    ASSERT_NE(presence, nullptr);
    EXPECT_EQ(WaitForSingleObject(presence, 0), DWORD(WAIT_TIMEOUT));
    CloseHandle(presence);
}

}  // namespace
}  // namespace haltest
