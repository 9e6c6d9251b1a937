// The XML store on OLE Automation strings: what its string slots hand out.
#include <adapter_settings/msxml6_store_bstr.h>

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(MSXML6StoreBSTR, ReadsAndWritesThroughBstrs) {
    MSXML6StoreBSTR store;
    ASSERT_TRUE(store.LoadXML(L"<r a=\"1\"><v>  text  </v><e/></r>"));
    ASSERT_TRUE(store.MoveToRoot());
    ATL::CComBSTR out;
    ASSERT_TRUE(store.GetValue(L"v", out));
    EXPECT_EQ(std::wstring(out.c_str()), L"text");
    EXPECT_EQ(out.Length(), 4u);
    ASSERT_TRUE(store.GetAttribute(L"a", out));
    EXPECT_EQ(std::wstring(out.c_str()), L"1");
    // An element without text gives an empty text, which reads as "".
    ASSERT_TRUE(store.GetValue(L"e", out));
    EXPECT_EQ(out.Length(), 0u);
    EXPECT_EQ(std::wstring(out.c_str()), L"");
    ASSERT_TRUE(store.GetXML(out));
    EXPECT_EQ(std::wstring(out.c_str()), L"<r a=\"1\"><v>  text  </v><e/></r>");
}

TEST(MSXML6StoreBSTR, WritesNegativeNumbers) {
    MSXML6StoreBSTR store;
    ASSERT_TRUE(store.LoadXML(L"<r/>"));
    ASSERT_TRUE(store.MoveToRoot());
    ASSERT_TRUE(store.SetAttributeInt(L"n", -2147483647 - 1));
    ASSERT_TRUE(store.SetValueInt(L"m", -17));
    ATL::CComBSTR xml;
    ASSERT_TRUE(store.GetXML(xml));
    EXPECT_EQ(std::wstring(xml.c_str()), L"<r n=\"-2147483648\"><m>-17</m></r>");
}

TEST(MSXML6StoreBSTR, StringSlotsFollowBstrRules) {
    MSXML6StoreBSTR store;
    // A text with a null character inside is cut there.
    CBstrWrapper withNull;
    const wchar_t chars[] = {L'a', L'b', L'\0', L'c'};
    withNull.Assign(chars, 4);
    ATL::CComBSTR out(L"old");
    store.BSTRToString(out, withNull);
    EXPECT_EQ(out.Length(), 2u);
    EXPECT_EQ(std::wstring(out.c_str()), L"ab");
    // An empty wrapper gives a null string.
    CBstrWrapper empty;
    store.BSTRToString(out, empty);
    EXPECT_EQ(out.m_str, nullptr);
    ATL::CComBSTR same(L"keep");
    // The characters of a string are its BSTR itself; null stays null.
    bool mustFree = true;
    EXPECT_EQ(store.StringToChars(same, mustFree), same.m_str);
    EXPECT_FALSE(mustFree);
    ATL::CComBSTR nothing;
    EXPECT_EQ(store.StringToChars(nothing, mustFree), nullptr);
    // Integers are written into a BSTR that FreeString releases.
    wchar_t* buffer = nullptr;
    EXPECT_EQ(store.IntToString(buffer, -42), 3);
    ASSERT_NE(buffer, nullptr);
    EXPECT_EQ(SysStringLen(buffer), 32u);
    EXPECT_EQ(std::wstring(buffer), L"-42");
    store.FreeString(buffer);
    EXPECT_EQ(buffer, nullptr);
    CBstrWrapper copied;
    store.CharsToBSTR(copied, nullptr);
    EXPECT_TRUE(copied.Empty());
    store.StringToBSTR(copied, ATL::CComBSTR(L"xyz"));
    EXPECT_EQ(std::wstring(copied.Get()), L"xyz");
}

}  // namespace
