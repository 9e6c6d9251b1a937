// Loads the built SkewFix library into the test process the way the engine
// binds it, by file and export name, so each test can unload it again.
#pragma once
#include "SkewFix.h"

#include <dlfcn.h>
#include <gtest/gtest.h>

class SkewLibrary {
public:
    SkewLibrary() {
        module_ = dlopen(SKEWFIX_LIBRARY, RTLD_NOW | RTLD_LOCAL);
        if (!module_) {
            ADD_FAILURE() << "cannot load " << SKEWFIX_LIBRARY << ": " << dlerror();
            return;
        }
        Initialize = reinterpret_cast<PFN_SKEW_INITIALIZE>(dlsym(module_, "Initialize"));
        Start = reinterpret_cast<PFN_SKEW_START>(dlsym(module_, "Start"));
        ProcessScanBuffer = reinterpret_cast<PFN_SKEW_PROCESSSCANBUFFER>(dlsym(module_, "ProcessScanBuffer"));
        UnInitialize = reinterpret_cast<PFN_SKEW_UNINITIALIZE>(dlsym(module_, "UnInitialize"));
        EXPECT_NE(Initialize, nullptr);
        EXPECT_NE(Start, nullptr);
        EXPECT_NE(ProcessScanBuffer, nullptr);
        EXPECT_NE(UnInitialize, nullptr);
    }
    ~SkewLibrary() { Unload(); }
    SkewLibrary(const SkewLibrary&) = delete;
    SkewLibrary& operator=(const SkewLibrary&) = delete;

    bool loaded() const { return module_ && Initialize && Start && ProcessScanBuffer && UnInitialize; }

    void Unload() {
        if (module_) dlclose(module_);
        module_ = nullptr;
        Initialize = nullptr;
        Start = nullptr;
        ProcessScanBuffer = nullptr;
        UnInitialize = nullptr;
    }

    // True while some part of the process still holds the library mapped.
    static bool IsMapped() {
        void* probe = dlopen(SKEWFIX_LIBRARY, RTLD_NOW | RTLD_NOLOAD);
        if (probe) dlclose(probe);
        return probe != nullptr;
    }

    PFN_SKEW_INITIALIZE Initialize = nullptr;
    PFN_SKEW_START Start = nullptr;
    PFN_SKEW_PROCESSSCANBUFFER ProcessScanBuffer = nullptr;
    PFN_SKEW_UNINITIALIZE UnInitialize = nullptr;

private:
    void* module_ = nullptr;
};
