// Test fixture for the engine's tests: a private machine root per test and
// the driver log switched off again afterwards.
#pragma once
#include <gtest/gtest.h>

#include "debuglog.h"
#include "test_root.h"

#include <cstdlib>
#include <filesystem>
#include <string>

class EngineRootedTest : public RootedTest {
protected:
    void TearDown() override {
        InitDebugSettings(LLD_LOG_FILE_NAME, 0);
        RootedTest::TearDown();
    }
};
