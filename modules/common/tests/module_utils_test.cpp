// The pipeline modules' shared helpers: category membership in the
// registry, the XML position guard and system error texts.
#include <module_utils/module_category.h>
#include <module_utils/system_error_text.h>
#include <module_utils/xml_context_guard.h>

#include <platform/comhelpers.h>
#include <platform/ocidl.h>
#include <platform/registry.h>

#include "../../../platform/tests/test_root.h"

#include <gtest/gtest.h>

namespace {

// {0B5B3C58-8C1E-4D5E-A0F1-5B7A6C2E9D11}: a class id that belongs to no one.
DEFINE_GUID(kTestClass, 0x0B5B3C58, 0x8C1E, 0x4D5E, 0xA0, 0xF1, 0x5B, 0x7A, 0x6C, 0x2E, 0x9D, 0x11);

// Checks the shared helpers by their visible effects. The category fixture initializes COM inside
// the base fixture's setup and reads membership back through ICatInformation, not the interface
// the helpers write with. The guard tests move an XML store within a scope and compare node names
// before and after it ends.
class ModuleCategory : public RootedTest {
protected:
    void SetUp() override {
        RootedTest::SetUp();
        ASSERT_EQ(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED), S_OK);
    }
    void TearDown() override {
        // COM closes before the base teardown, the reverse of SetUp. The test body's ComPtrs are
        // locals, so they are already released by then.
        CoUninitialize();
        RootedTest::TearDown();
    }
    platform::ComPtr<ICatInformation> info() {
        platform::ComPtr<ICatInformation> p;
        EXPECT_EQ(CoCreateInstance(CLSID_StdComponentCategoriesMgr, nullptr, CLSCTX_INPROC_SERVER, IID_PPV_ARGS(&p)),
                  S_OK);
        return p;
    }
    bool is_member(ICatInformation* cats) {
        CATID wanted[] = {KIRN_MODULE_CATEGORY_ID};
        // A required count of -1 leaves required categories out of the question. The result is
        // compared with S_OK because S_FALSE, the answer for a non-member, also passes SUCCEEDED.
        return cats->IsClassOfCategories(kTestClass, 1, wanted, static_cast<ULONG>(-1), nullptr) == S_OK;
    }
};

TEST_F(ModuleCategory, RegisteringListsTheClassUnderTheDescribedCategoryAndUnregisteringKeepsTheCategory) {
    ASSERT_EQ(RegisterPipelineModuleCategory(kTestClass), S_OK);
    auto cats = info();
    ASSERT_TRUE(cats);
    LPWSTR description = nullptr;
    ASSERT_EQ(cats->GetCategoryDesc(KIRN_MODULE_CATEGORY_ID, 1033, &description), S_OK);
    EXPECT_STREQ(description, L"A Lumeran Pipeline Module");
    CoTaskMemFree(description);
    EXPECT_TRUE(is_member(cats.Get()));

    // Registering twice changes nothing.
    ASSERT_EQ(RegisterPipelineModuleCategory(kTestClass), S_OK);
    EXPECT_TRUE(is_member(cats.Get()));

    ASSERT_EQ(UnregisterPipelineModuleCategory(kTestClass), S_OK);
    EXPECT_FALSE(is_member(cats.Get()));
    // The first string is already freed; if the next call failed without writing, the old pointer
    // would be freed again below.
    description = nullptr;
    EXPECT_EQ(cats->GetCategoryDesc(KIRN_MODULE_CATEGORY_ID, 1033, &description), S_OK);
    CoTaskMemFree(description);
}

TEST(XmlContextGuard, PutsTheStoreBackWhereItWasWhenTheScopeEnds) {
    MSXML6StoreSTL store;
    ASSERT_TRUE(store.LoadXML(L"<Root><A><B>1</B></A><C>2</C></Root>"));
    ASSERT_TRUE(store.Select(L"/Root/C"));
    {
        // Saves the position at C; the end of this block runs the destructor, which brings the
        // store back from B.
        XmlContextGuard guard(&store);
        ASSERT_TRUE(store.Select(L"/Root/A/B"));
        std::wstring inner;
        ASSERT_TRUE(store.GetNodeName(inner));
        EXPECT_EQ(inner, L"B");
    }
    std::wstring name;
    ASSERT_TRUE(store.GetNodeName(name));
    EXPECT_EQ(name, L"C");
}

TEST(XmlContextGuard, AGuardWithoutAStoreMovesNothingBackAndNestsInsideOneThatDoes) {
    MSXML6StoreSTL store;
    ASSERT_TRUE(store.LoadXML(L"<Root><A><B>1</B></A><C>2</C></Root>"));
    ASSERT_TRUE(store.Select(L"/Root/C"));
    std::wstring name;
    {
        XmlContextGuard outer(&store);
        {
            // Its saved context is null, so its destructor skips the restore and the store stays
            // at B until outer ends.
            XmlContextGuard none(nullptr);
            ASSERT_TRUE(store.Select(L"/Root/A/B"));
        }
        ASSERT_TRUE(store.GetNodeName(name));
        EXPECT_EQ(name, L"B") << "a guard without a store left the position where the scope put it";
    }
    ASSERT_TRUE(store.GetNodeName(name));
    EXPECT_EQ(name, L"C");
}

TEST(GetSystemErrorText, GivesTheSystemMessageOrNoError) {
    std::wstring known = GetSystemErrorText(2, 0);  // ERROR_FILE_NOT_FOUND
    EXPECT_NE(known, L"No Error");
    // The wording belongs to the system, so only one word of it is checked.
    EXPECT_NE(known.find(L"file"), std::wstring::npos);
    EXPECT_EQ(GetSystemErrorText(0x2A5B7, 0), L"No Error");
}

}  // namespace
