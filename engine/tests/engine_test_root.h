// Test fixture for the engine's tests: a private machine root per test and
// the driver log switched off again afterwards.
#pragma once
#include <gtest/gtest.h>

#include "debuglog.h"

#include <cstdlib>
#include <filesystem>
#include <string>

class EngineRootedTest : public ::testing::Test {
protected:
    void SetUp() override {
        char tmpl[] = "/tmp/engine-test-XXXXXX";
        const char* dir = mkdtemp(tmpl);
        ASSERT_NE(dir, nullptr);
        root_ = dir;
        setenv("PLATFORM_ROOT", root_.c_str(), 1);
    }
    void TearDown() override {
        InitDebugSettings(LLD_LOG_FILE_NAME, 0);
        std::error_code ec;
        std::filesystem::remove_all(root_, ec);
    }
    const std::string& root() const { return root_; }

private:
    std::string root_;
};
