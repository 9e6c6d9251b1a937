// StringToDouble reads the leading decimal number in the "C" locale, whatever
// locale the process has chosen.
#include <module_utils/string_to_double.h>

#include <gtest/gtest.h>

#include <clocale>
#include <cmath>
#include <cstdlib>
#include <cwchar>
#include <filesystem>
#include <string>
#include <unistd.h>

namespace {

struct Case {
    const wchar_t* text;
    double expected;
};

const Case kCases[] = {
    {L"1.5", 1.5},        {L"4.0", 4.0},          {L"0.1", 0.1},     {L"128", 128.0},
    {L"-0.5", -0.5},      {L"+2", 2.0},           {L"   2.25", 2.25},  // leading blanks skipped
    {L"\t\n7", 7.0},      {L"4.25abc", 4.25},     {L"1.5 2.5", 1.5},  // stops at the first misfit
    {L"1,5", 1.0},        {L"12x", 12.0},         {L"abc", 0.0},     {L"", 0.0},
    {L".", 0.0},          {L"-", 0.0},            {L"1e3", 1000.0},  {L"0.0000005", 0.0000005},
    {L"65535", 65535.0},  {L"4320.000000", 4320.0},
};

TEST(StringToDouble, ReadsTheLeadingNumberOfEachText) {
    for (const Case& c : kCases) {
        EXPECT_DOUBLE_EQ(StringToDouble(c.text), c.expected) << "text \"" << std::string(c.text, c.text + wcslen(c.text)) << "\"";
    }
}

TEST(StringToDouble, NullTextGivesZero) { EXPECT_EQ(StringToDouble(nullptr), 0.0); }

// Builds a German locale (comma as decimal separator) in a private folder, so
// the test does not depend on which locales the machine has installed.
class CommaLocale : public ::testing::Test {
protected:
    void SetUp() override {
        dir_ = std::filesystem::temp_directory_path() / ("s2d-locale-" + std::to_string(getpid()));
        std::filesystem::create_directories(dir_);
        std::string cmd = "localedef -i de_DE -f UTF-8 '" + (dir_ / "de_DE.UTF-8").string() + "' >/dev/null 2>&1";
        if (std::system(cmd.c_str()) != 0) GTEST_SKIP() << "localedef cannot build de_DE";
        setenv("LOCPATH", dir_.c_str(), 1);
        if (!std::setlocale(LC_ALL, "de_DE.UTF-8")) GTEST_SKIP() << "de_DE cannot be selected";
        active_ = true;
    }
    void TearDown() override {
        if (active_) std::setlocale(LC_ALL, "C");
        unsetenv("LOCPATH");
        std::error_code ec;
        std::filesystem::remove_all(dir_, ec);
    }
    std::filesystem::path dir_;
    bool active_ = false;
};

TEST_F(CommaLocale, PointStaysTheDecimalSeparator) {
    // The process locale really reads a comma, so the checks below mean something.
    ASSERT_DOUBLE_EQ(std::wcstod(L"1,5", nullptr), 1.5);
    EXPECT_DOUBLE_EQ(StringToDouble(L"1.5"), 1.5);
    EXPECT_DOUBLE_EQ(StringToDouble(L"0.1"), 0.1);
    EXPECT_DOUBLE_EQ(StringToDouble(L"1,5"), 1.0);
}

}  // namespace
