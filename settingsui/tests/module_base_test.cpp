// The module base: finding the scanner from the HAL class id, the firmware
// updater flag, the HAL road through the in-process HAL, the administrator
// checks, the host interfaces and the page-changed notice.
#include "support/bare_module.h"
#include "support/scripted_hal.h"
#include "test_machine.h"

#include "caller_token.h"

#include <QPixmap>

#include <grp.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

using namespace settingsui_test;

class ModuleBase : public MachineTest {};

TEST_F(ModuleBase, SetGuidFindsTheInstanceKeyWhoseClassIdMatchesInFullAndCase) {
    std::wstring lower = kHalClsid;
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
    EXPECT_EQ(module.ReadDeviceKeyString(L"FriendlyName"), L"");
}

TEST_F(ModuleBase, AnEmptyClassIdSkipsInstanceKeysWithoutOneAndFindsAnEmptyOne) {
    SetString(HKEY_LOCAL_MACHINE, std::wstring(kClassKey) + L"\\0000", L"FriendlyName", L"Another maker's scanner");
    BareModule module;
    QString none;
    module.setGuid(none);
    EXPECT_TRUE(module.m_deviceKeyPath.empty()) << "a key without a class id is no scanner of ours";
    EXPECT_TRUE(module.m_friendlyName.empty());

    InstallScanner(L"0001", L"", L"Blank class id", L"PX4820");
    module.setGuid(none);
    EXPECT_EQ(module.m_deviceKeyPath, std::wstring(kClassKey) + L"\\0001") << "an empty class id is still one";
    EXPECT_EQ(module.m_friendlyName, L"Blank class id");
}

TEST_F(ModuleBase, NotAskingIsKeptPerModelNameAndOnlyTwoMeansFalse) {
    struct NameCase {
        const wchar_t* friendlyName;
        const wchar_t* keyEnd;
    };
    const NameCase names[] = {
        {L"Paxline 4820 #2", L"FWUpdater\\Paxline 4820"},
        {L"#1 Paxline", L"FWUpdater\\#1 Paxline"},
        {L"A#2", L"FWUpdater\\A#2"},
        {L"Paxline 4820", L"FWUpdater\\Paxline 4820"},
    };
    for (const NameCase& c : names) {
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
    const std::pair<int, bool> values[] = {{2, false}, {0, true}, {1, true}, {3, true}};
    for (auto [value, expected] : values) {
        module.setNotAsking(value);
        EXPECT_EQ(module.getNotAsking(), expected) << value;
    }
    // Written as a DWORD that the firmware updater reads.
    DWORD stored = 0, size = sizeof(stored), type = 0;
    HKEY key = nullptr;
    ASSERT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, L"Software\\Lumeran\\FWUpdater\\Paxline 4820", 0, KEY_READ, &key),
              ERROR_SUCCESS);
    EXPECT_EQ(RegQueryValueExW(key, L"NotAsking", nullptr, &type, reinterpret_cast<BYTE*>(&stored), &size),
              ERROR_SUCCESS);
    RegCloseKey(key);
    EXPECT_EQ(type, DWORD{REG_DWORD});
    EXPECT_EQ(stored, 3u);
}

TEST_F(ModuleBase, SendHALControlWithoutAHalAnswersNoInterface) {
    BareModule module;
    BSTR out = nullptr;
    EXPECT_EQ(module.SendHALControl(KIRNHAL_CC_GET_SUPPORTED, nullptr, &out, nullptr, nullptr), E_NOINTERFACE);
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
    SysFreeString(out);
    ASSERT_EQ(Script().calls.size(), 1u);
    EXPECT_EQ(Script().calls[0].code, KIRNHAL_CC_GET_SUPPORTED);
    EXPECT_EQ(Script().calls[0].text, L"<Query/>");

    // No place for the answer: the text is asked for anyway and dropped;
    // a failure comes back as it is.
    Script().result = E_ACCESSDENIED;
    EXPECT_EQ(module.SendHALControl(KIRNHAL_CC_GET_SUPPORTED, in, nullptr, nullptr, nullptr), E_ACCESSDENIED);
    ASSERT_EQ(Script().calls.size(), 2u);
    EXPECT_TRUE(Script().calls[1].wantedText);
    SysFreeString(in);
    Script() = HalScript{};
}

TEST_F(ModuleBase, AdministratorChecksFollowTheCallersAccount) {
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
        pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            gid_t groups[1] = {0};
            int count = 0;
            if (c.inSudoGroup) {
                if (const group* sudo = getgrnam("sudo")) groups[count++] = sudo->gr_gid;
            }
            if (setgroups(count, groups) != 0 || setresgid(65534, 65534, 65534) != 0 ||
                setresuid(65534, 65534, 65534) != 0)
                _exit(100);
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
    void* base = static_cast<IZafModuleBase*>(&module);
    void* scanner = static_cast<IZafModuleScanner*>(&module);
    EXPECT_EQ(module.qt_metacast("IZafModuleBase"), base);
    EXPECT_EQ(module.qt_metacast("com.lumeran.QtPoC.IZafModule/1.1"), base);
    EXPECT_EQ(module.qt_metacast("IZafModuleScanner"), scanner);
    EXPECT_EQ(module.qt_metacast("com.lumeran.QtPoC.IZafModuleScanner/1.2"), scanner);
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
    BareModule pluginForm;
    pluginForm.NotifyPageChanged();
    EXPECT_EQ(pluginForm.m_changed, 0);

    BareModule page(QTPropSheetConnector{}, nullptr, &host, 2, callback);
    EXPECT_EQ(page.m_changed, 0);
    page.NotifyPageChanged();
    EXPECT_EQ(page.m_changed, 1);
    EXPECT_EQ(host.calls, 1);
    EXPECT_EQ(host.value, 1);
}

}  // namespace
