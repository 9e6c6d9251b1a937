// The module base: finding the scanner from the HAL class id, the firmware
// updater flag, the HAL road through the in-process HAL, the administrator
// checks, the host interfaces and the page-changed notice.
#include "support/bare_module.h"
#include "support/scripted_hal.h"
#include "test_machine.h"

#include "caller_token.h"

#include "JqScannerQTModule.h"

#include <platform/utf.h>

#include <QPixmap>

#include <cstddef>
#include <cstring>
#include <filesystem>
#include <fstream>

#include <grp.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

using namespace settingsui_test;

// Exercises the module base through a bare module on a prepared test machine. Registry tests
// install scanner instance keys first and then call setGuid, which fills the device key, friendly
// name, model and folder that later calls build on. HAL tests script the server's answer, send a
// control and look at the recorded calls; the script is shared state, so they reset it at the end.
// Further tests cover account checks, interface lookup, images, the change notice and file
// versions, and one pins the order of the virtual table, on which callers of the class depend.
class ModuleBase : public MachineTest {};

// The slot a virtual operation has in its class's table: in the Itanium C++
// ABI a pointer to a virtual member holds 1 + the slot's byte offset.
template <typename Member>
std::ptrdiff_t SlotOf(Member member) {
    // Mirrors the two words of a member pointer: the encoded slot or address, and the adjustment
    // of this.
    struct Raw {
        std::ptrdiff_t ptr;
        std::ptrdiff_t adj;
    };
    // Stops the build on an ABI whose member pointers have another size, where the copy below
    // would read the wrong bytes.
    static_assert(sizeof(Member) == sizeof(Raw));
    Raw raw;
    std::memcpy(&raw, &member, sizeof raw);
    // A plain function's address is even on the platforms this encoding serves, so a clear low bit
    // means the member is not virtual and the result has no meaning.
    EXPECT_EQ(raw.ptr & 1, 1) << "not a virtual operation";
    // With 8-byte pointers, a ptr of 25 gives (25 - 1) / 8 = slot 3.
    return (raw.ptr - 1) / static_cast<std::ptrdiff_t>(sizeof(void*));
}

// Three keys are searched: the same id in lower case, a key with no class id, and the exact id.
// Ending at 0002 shows that case counts and that a key without the value does not end the search.
TEST_F(ModuleBase, SetGuidFindsTheInstanceKeyWhoseClassIdMatchesInFullAndCase) {
    std::wstring lower = kHalClsid;
    // This works as a near miss only while kHalClsid contains at least one capital letter.
    for (auto& c : lower) c = towlower(c);
    InstallScanner(L"0000", lower, L"Other case", L"PX0000");
    SetString(HKEY_LOCAL_MACHINE, std::wstring(kClassKey) + L"\\0001", L"FriendlyName", L"No class id");
    InstallScanner(L"0002", kHalClsid, L"Paxline 4820 #2", L"PX4820");

    BareModule module;
    QString id = QString::fromWCharArray(kHalClsid);
    module.setGuid(id);
    EXPECT_EQ(module.m_deviceKeyPath, std::wstring(kClassKey) + L"\\0002");
    EXPECT_EQ(module.m_friendlyName, L"Paxline 4820 #2");
    EXPECT_EQ(module.m_model, L"PX4820");
    // The folder is built from the model name, and the path of HWProps.ini from the folder, so a
    // wrong model would send settings to another scanner's file.
    EXPECT_EQ(module.m_modelFolder, L"C:\\Program Files\\Lumeran\\PX4820\\");
    EXPECT_EQ(module.HWPropsPath(), L"C:\\Program Files\\Lumeran\\PX4820\\HWProps.ini");
}

TEST_F(ModuleBase, AnUnknownClassIdLeavesTheIdentityEmpty) {
    InstallScanner(L"0000", kHalClsid, L"Paxline 4820", L"PX4820");
    BareModule module;
    QString id = QStringLiteral("{00000000-0000-0000-0000-000000000000}");
    module.setGuid(id);
    EXPECT_TRUE(module.m_deviceKeyPath.empty());
    EXPECT_TRUE(module.m_friendlyName.empty());
    EXPECT_TRUE(module.m_model.empty());
    // Without a device key path the read gives an empty string instead of some other key's value.
    EXPECT_EQ(module.ReadDeviceKeyString(L"FriendlyName"), L"");
}

TEST_F(ModuleBase, AnEmptyClassIdSkipsInstanceKeysWithoutOneAndFindsAnEmptyOne) {
    SetString(HKEY_LOCAL_MACHINE, std::wstring(kClassKey) + L"\\0000", L"FriendlyName", L"Another maker's scanner");
    BareModule module;
    QString none;
    module.setGuid(none);
    // An empty id must not match a missing value, or the first foreign device in the class would
    // be taken for the scanner.
    EXPECT_TRUE(module.m_deviceKeyPath.empty()) << "a key without a class id is no scanner of ours";
    EXPECT_TRUE(module.m_friendlyName.empty());

    InstallScanner(L"0001", L"", L"Blank class id", L"PX4820");
    // The same module is bound a second time, so setGuid has to replace what the first search left
    // behind.
    module.setGuid(none);
    EXPECT_EQ(module.m_deviceKeyPath, std::wstring(kClassKey) + L"\\0001") << "an empty class id is still one";
    EXPECT_EQ(module.m_friendlyName, L"Blank class id");
}

TEST_F(ModuleBase, NotAskingIsKeptPerModelNameAndOnlyTwoMeansFalse) {
    struct NameCase {
        const wchar_t* friendlyName;
        const wchar_t* keyEnd;
    };
    // A unit number is cut off where " #" follows a name, so "Paxline 4820 #2" and "Paxline 4820"
    // share one key. "#1 Paxline" has nothing before the sign and "A#2" has no space, so both stay
    // whole.
    const NameCase names[] = {
        {L"Paxline 4820 #2", L"FWUpdater\\Paxline 4820"},
        {L"#1 Paxline", L"FWUpdater\\#1 Paxline"},
        {L"A#2", L"FWUpdater\\A#2"},
        {L"Paxline 4820", L"FWUpdater\\Paxline 4820"},
    };
    for (const NameCase& c : names) {
        // Reuses instance 0000 for each name. The last one, "Paxline 4820", stays installed and is
        // the scanner the rest of the test binds to.
        InstallScanner(L"0000", kHalClsid, c.friendlyName, L"PX4820");
        BareModule module;
        QString id = QString::fromWCharArray(kHalClsid);
        module.setGuid(id);
        EXPECT_EQ(module.FirmwareUpdaterKey(), std::wstring(L"Software\\Lumeran\\") + c.keyEnd);
    }

    BareModule module;
    QString id = QString::fromWCharArray(kHalClsid);
    module.setGuid(id);
    EXPECT_TRUE(module.getNotAsking());  // no key yet
    // 0 still reads as true: the value is a code, not a C++ boolean, and of those tried here 2
    // alone means false.
    const std::pair<int, bool> values[] = {{2, false}, {0, true}, {1, true}, {3, true}};
    for (auto [value, expected] : values) {
        module.setNotAsking(value);
        EXPECT_EQ(module.getNotAsking(), expected) << value;
    }
    // Written as a DWORD that the firmware updater reads.
    DWORD stored = 0, size = sizeof(stored), type = 0;
    HKEY key = nullptr;
    // Reads the registry directly, because the getter would hide a wrong value type or a changed
    // number.
    ASSERT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, L"Software\\Lumeran\\FWUpdater\\Paxline 4820", 0, KEY_READ, &key),
              ERROR_SUCCESS);
    EXPECT_EQ(RegQueryValueExW(key, L"NotAsking", nullptr, &type, reinterpret_cast<BYTE*>(&stored), &size),
              ERROR_SUCCESS);
    RegCloseKey(key);
    EXPECT_EQ(type, DWORD{REG_DWORD});
    // The last value set in the loop was 3, so the setter stores the number as given and does not
    // reduce it to the yes or no that the getter returns.
    EXPECT_EQ(stored, 3u);
}

TEST_F(ModuleBase, SendHALControlWithoutAHalAnswersNoInterface) {
    BareModule module;
    BSTR out = nullptr;
    EXPECT_EQ(module.SendHALControl(KIRNHAL_CC_GET_SUPPORTED, nullptr, &out, nullptr, nullptr), E_NOINTERFACE);
    // The output pointer is left null on failure, so the caller has nothing to free.
    EXPECT_EQ(out, nullptr);
}

TEST_F(ModuleBase, SendHALControlReachesTheServerThroughTheInProcessHal) {
    ScriptedHalConnection hal;
    ASSERT_NE(hal.InProc(), nullptr);
    BareModule module;
    module.setModule_Instance(hal.InProc());

    Script().answer = L"<Supported/>";
    BSTR in = SysAllocString(L"<Query/>");
    BSTR out = nullptr;
    EXPECT_EQ(module.SendHALControl(KIRNHAL_CC_GET_SUPPORTED, in, &out, nullptr, nullptr), S_OK);
    ASSERT_NE(out, nullptr);
    EXPECT_STREQ(out, L"<Supported/>");
    // The answer's string belongs to the caller, who has to free it, just as it frees the query
    // string it passed in.
    SysFreeString(out);
    ASSERT_EQ(Script().calls.size(), 1u);
    EXPECT_EQ(Script().calls[0].code, KIRNHAL_CC_GET_SUPPORTED);
    EXPECT_EQ(Script().calls[0].text, L"<Query/>");

    // No place for the answer: the text is asked for anyway and dropped;
    // a failure comes back as it is.
    Script().result = E_ACCESSDENIED;
    EXPECT_EQ(module.SendHALControl(KIRNHAL_CC_GET_SUPPORTED, in, nullptr, nullptr, nullptr), E_ACCESSDENIED);
    ASSERT_EQ(Script().calls.size(), 2u);
    // The server is still asked for the text when the caller passes no place for it, so the base
    // has to take the string and release it itself.
    EXPECT_TRUE(Script().calls[1].wantedText);
    SysFreeString(in);
    // Clears the scripted failure, which would otherwise answer the calls of a later test.
    Script() = HalScript{};
}

TEST_F(ModuleBase, AdministratorChecksFollowTheCallersAccount) {
    // Changing to other accounts needs root; any other starting account can't run the comparison.
    if (geteuid() != 0) GTEST_SKIP() << "needs to start as root to compare accounts";
    BareModule module;
    EXPECT_TRUE(module.IsUserAdmin());
    EXPECT_TRUE(module.IsUserInAdminGroup());
    // An ordinary account, and one of the administrators' group that is not
    // elevated (the filtered token of an administrator).
    struct Case {
        bool inSudoGroup;
        int expected;  // bit 0 elevated, bit 1 listed
    };
    const Case cases[] = {{false, 0}, {true, 2}};
    for (const Case& c : cases) {
        // Giving up all three user ids can't be undone, so each case does it in a child process
        // and the test itself stays root.
        pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            gid_t groups[1] = {0};
            int count = 0;
            if (c.inSudoGroup) {
                // The second case needs a group named sudo on the machine; without one, no group
                // is added and the child would answer 0 instead of 2.
                if (const group* sudo = getgrnam("sudo")) groups[count++] = sudo->gr_gid;
            }
            // The groups and the group id change first, while the child is still root; after
            // setresuid it would no longer be allowed to. The exit code 100 lies outside the 0 to
            // 3 that the checks can produce.
            if (setgroups(count, groups) != 0 || setresgid(65534, 65534, 65534) != 0 ||
                setresuid(65534, 65534, 65534) != 0)
                _exit(100);
            // _exit ends the child without running the test framework's clean-up or flushing
            // output buffers copied from the parent. Elevated but unlisted would give 1, listed
            // but not elevated gives 2.
            _exit((settingsui::CallerTokenIsElevatedAdmin() ? 1 : 0) |
                  (settingsui::CallerTokenListsAdminGroup() ? 2 : 0));
        }
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), c.expected) << "sudo group " << c.inSudoGroup;
    }
}

TEST_F(ModuleBase, AnswersTheHostInterfacesByNameAndId) {
    BareModule module;
    EXPECT_EQ(module.qt_metacast("CJqScannerQTModuleBase"), static_cast<void*>(&module));
    // With several base classes an interface may lie at another address than the module, so the
    // expected pointers come from casts. Returning the module's own address as void* would send
    // the host to the wrong table.
    void* base = static_cast<IZafModuleBase*>(&module);
    void* scanner = static_cast<IZafModuleScanner*>(&module);
    EXPECT_EQ(module.qt_metacast("IZafModuleBase"), base);
    EXPECT_EQ(module.qt_metacast("com.lumeran.QtPoC.IZafModule/1.1"), base);
    EXPECT_EQ(module.qt_metacast("IZafModuleScanner"), scanner);
    EXPECT_EQ(module.qt_metacast("com.lumeran.QtPoC.IZafModuleScanner/1.2"), scanner);
    // qobject_cast looks the interface up by its id string, so the text declared for it and the
    // text answered by qt_metacast must agree exactly.
    EXPECT_EQ(qobject_cast<IZafModuleScanner*>(&module), scanner);
    EXPECT_EQ(module.qt_metacast("QWidget"), static_cast<void*>(static_cast<QWidget*>(&module)));
    EXPECT_EQ(module.getModelCount(), 1);
    EXPECT_EQ(module.translateString(QStringLiteral("Calibrating")), QStringLiteral("Calibrating"));
    EXPECT_EQ(module.getScannerParameter(), 0);
}

TEST_F(ModuleBase, BaseImagesComeFromThePluginResourcesOrAreNull) {
    BareModule module;
    const std::pair<unsigned, bool> cases[] = {{0, false}, {1, true}, {2, true},  {3, true},
                                               {4, true},  {5, false}, {6, false}, {100, false}};
    for (auto [index, present] : cases) {
        // The caller owns the returned object even for an index without an image: the pointer is
        // not null, but the pixmap it points to is, so isNull is the test to use.
        QPixmap* image = module.getImage(index);
        ASSERT_NE(image, nullptr);
        EXPECT_EQ(!image->isNull(), present) << index;
        delete image;
    }
}

TEST_F(ModuleBase, PageChangedReachesTheHostOnlyThroughItsCallback) {
    struct Host {
        void* user = nullptr;
        int calls = 0;
        int value = 0;
    } host;
    auto callback = [](void* user, int changed) {
        auto* h = static_cast<Host*>(user);
        ++h->calls;
        h->value = changed;
    };
    // Made without a callback, as a form inside the plug-in's host; a notice then leaves even the
    // changed mark at 0.
    BareModule pluginForm;
    pluginForm.NotifyPageChanged();
    EXPECT_EQ(pluginForm.m_changed, 0);

    // The host's pointer is handed back unchanged as the callback's first argument, which lets a
    // captureless function reach the host's data.
    BareModule page(QTPropSheetConnector{}, nullptr, &host, 2, callback);
    EXPECT_EQ(page.m_changed, 0);
    page.NotifyPageChanged();
    EXPECT_EQ(page.m_changed, 1);
    EXPECT_EQ(host.calls, 1);
    EXPECT_EQ(host.value, 1);
}

// Callers through the class rely on each operation's slot: the file version
// comes right after the applications-page question and before the
// administrator checks, in the base and in the module alike.
TEST(ModuleSlots, TheBaseOperationsKeepTheirOrder) {
    using Base = CJqScannerQTModuleBase;
    // The other slots are measured from this one, so operations added ahead of it do not disturb
    // the test, while one inserted among them does.
    const std::ptrdiff_t first = SlotOf(&Base::IsAppsPanelUI);
    EXPECT_EQ(SlotOf(&Base::GetFileVersionString), first + 1);
    EXPECT_EQ(SlotOf(&Base::IsUserAdmin), first + 2);
    EXPECT_EQ(SlotOf(&Base::IsUserInAdminGroup), first + 3);
    EXPECT_EQ(SlotOf(&Base::SendHALControl), first + 4);
    EXPECT_EQ(SlotOf(&Base::getNotAsking), first + 5);
    EXPECT_EQ(SlotOf(&Base::setNotAsking), first + 6);
    EXPECT_EQ(SlotOf(&Base::UpdateAppsSettings), first + 7);
    // Compared with the base's slot on purpose: an override takes over that slot, whereas a
    // changed signature would add a new one and leave callers with the base's version.
    EXPECT_EQ(SlotOf(&JqScannerQTModule::GetFileVersionString), first + 1);
    EXPECT_EQ(SlotOf(&JqScannerQTModule::IsUserAdmin), first + 2);
}

// The file version of an installed library of the scanner's, by its Windows
// path and by its name; every file without one answers the placeholder, and
// no name makes the module fail.
TEST_F(ModuleBase, FileVersionIsTheInstalledFilesOrThePlaceholder) {
    namespace fs = std::filesystem;
    const std::string folder = drive_c() + "/Program Files/Common Files/Lumeran";
    fs::create_directories(folder);
    // Installed with the .so ending but asked for below as .dll and in lower case, so the lookup
    // has to translate the ending and ignore case.
    fs::copy_file(INPROC_LIBRARY, folder + "/PX4820IP.so");
    std::ofstream(folder + "/readme.txt") << "no version here";
    // A program with a library's ending but no version of its own, so the file name alone can't
    // yield a version.
    fs::copy_file(CHILD_PROGRAM, folder + "/child.so");

    JqScannerQTModule module;
    // Calls go through the base reference, as a caller that knows just the base class makes them,
    // and so depend on the override being reached.
    CJqScannerQTModuleBase& base = module;
    // The empty wide literal in front turns the narrow version macro into a wide string when the
    // two are joined.
    const std::wstring version = L"" PROJECT_FILE_VERSION;
    EXPECT_EQ(base.GetFileVersionString(L"C:\\Program Files\\Common Files\\Lumeran\\PX4820IP.dll"), version);
    EXPECT_EQ(base.GetFileVersionString(L"C:\\program files\\common files\\lumeran\\px4820ip.so"), version);

    const std::wstring placeholder = L"X, X, X, X";
    // 5007 characters in all, far past MAX_PATH (260). The bare name of 300 letters below exceeds
    // it as well, so a fixed-size path buffer must not overflow or make the call fail.
    const std::wstring tooLong = L"C:\\" + std::wstring(5000, L'a') + L".dll";
    for (const std::wstring& file :
         {std::wstring(L"C:\\Program Files\\Common Files\\Lumeran\\readme.txt"),
          std::wstring(L"C:\\Program Files\\Common Files\\Lumeran\\child.so"),
          std::wstring(L"C:\\Program Files\\Common Files\\Lumeran\\Missing.dll"), std::wstring(L"Missing.dll"),
          std::wstring(L"C:\\Program Files\\Common Files\\Lumeran"), tooLong, std::wstring(300, L'b'),
          std::wstring()})
        EXPECT_EQ(base.GetFileVersionString(file), placeholder) << platform::to_utf8(file.substr(0, 80));
}

}  // namespace
