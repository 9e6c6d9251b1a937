// The instance identity a copy of the HAL server takes from its file name.
#include "instance_identity.h"

#include <gtest/gtest.h>

namespace {

using kirnhal::CInstanceIdentity;

// One path and the identity expected from it. The instance number and device class key have no
// column because the loop builds them from digit and instanceKey.
struct IdentityCase {
    const wchar_t* path;
    const wchar_t* halName;
    const wchar_t* instanceKey;
    int digit;
    const wchar_t* clsid;
    const wchar_t* appId;
};

// The key is the four characters after the last underscore but one, counted over the whole path:
// drive_c/Drivers/PX4820HS_0012_0.BIN has three underscores and still gives 0012, not c/Dr.
TEST(HalInstanceIdentity, TheFileNameGivesNameKeyAndClass) {
    const IdentityCase cases[] = {
        {L"C:\\Drivers\\PX4820HS_0003_7.BIN", L"PX4820HS_0003_7", L"0003", 7,
         L"{08EF9D3A-B597-48D9-8908-54FB80D7B633}", L"{67FF2218-8159-4936-ADE4-FFEDB43A1FF7}"},
        {L"/tmp/root/drive_c/Drivers/PX4820HS_0012_0.BIN", L"PX4820HS_0012_0", L"0012", 0,
         L"{933EF573-62D0-436F-857C-228A70D3BAAE}", L"{5F3CE4D3-0237-4653-B167-87D2E89CDF92}"},
        // An underscore in a folder counts: the key is whatever follows it.
        {L"C:\\My_Dir\\PX4820HS_5.BIN", L"PX4820HS_5", L"Dir\\", 5, L"{247A1332-3E8B-4541-B5F2-8D024D2052F7}",
         L"{10670814-E60B-4471-8E2F-0E51D4015A6A}"},
        {L"C:\\Drivers\\PX4820HS_0001_9", L"PX4820HS_0001_9", L"0001", 9, L"{D062919D-8622-4D56-AA26-72E8FBA3199B}",
         L"{1B7BF88E-526E-4927-ADE1-9C1AC8EFFB72}"},
    };
    for (const IdentityCase& c : cases) {
        CInstanceIdentity id;
        ASSERT_TRUE(id.Derive(c.path)) << c.path;
        EXPECT_EQ(id.halName, c.halName);
        EXPECT_EQ(id.instanceKey, c.instanceKey);
        EXPECT_EQ(id.digit, c.digit);
        EXPECT_EQ(id.instanceNumber, std::wstring(1, wchar_t(L'0' + c.digit)));
        EXPECT_EQ(id.halClsidText, c.clsid);
        EXPECT_EQ(id.appId, c.appId);
        EXPECT_EQ(id.modulePath, c.path);
        // The comparison is case-sensitive, so the class GUID has to stay in lower case here.
        EXPECT_EQ(id.deviceClassKey,
                  std::wstring(L"SYSTEM\\CurrentControlSet\\Control\\Class\\{6bdd1fc6-810f-11d0-bec7-08002be2092f}\\") +
                      c.instanceKey);
    }
}

// PX4820HS_7.BIN fails because its path holds a single underscore; the same form under My_Dir
// passes above, as the folder supplies the second. The _x and _ endings have no digit after the
// last underscore.
TEST(HalInstanceIdentity, ANameWithoutTwoUnderscoresOrDigitServesNoInstance) {
    for (const wchar_t* path : {L"C:\\Drivers\\PX4820HS_7.BIN", L"C:\\Drivers\\PX4820HS_0003_x.BIN",
                                L"C:\\Drivers\\PX4820HS.BIN", L"C:\\Drivers\\PX4820HS_0003_.BIN"}) {
        CInstanceIdentity id;
        EXPECT_FALSE(id.Derive(path)) << path;
    }
}

// Only b_3, three characters, follows the last underscore but one. Derive still returns true, so
// success alone does not promise a key, a class key or a module path.
TEST(HalInstanceIdentity, FewerThanFourCharactersAfterTheUnderscoreLeaveTheKeyEmpty) {
    CInstanceIdentity id;
    ASSERT_TRUE(id.Derive(L"C:\\a_b_3"));
    EXPECT_EQ(id.instanceKey, L"");
    EXPECT_EQ(id.deviceClassKey, L"");
    EXPECT_EQ(id.modulePath, L"");
    EXPECT_EQ(id.digit, 3);
}

}  // namespace
