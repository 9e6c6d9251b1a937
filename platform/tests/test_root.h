// Fixture that gives each test its own machine root in a temporary folder.
#pragma once
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

class RootedTest : public ::testing::Test {
protected:
    void SetUp() override {
        char tmpl[] = "/tmp/platform-test-XXXXXX";
        const char* dir = mkdtemp(tmpl);
        ASSERT_NE(dir, nullptr);
        root_ = dir;
        setenv("PLATFORM_ROOT", root_.c_str(), 1);
    }
    void TearDown() override {
        std::error_code ec;
        std::filesystem::remove_all(root_, ec);
    }
    const std::string& root() const { return root_; }
    std::string drive_c() const { return root_ + "/drive_c"; }

private:
    std::string root_;
};
