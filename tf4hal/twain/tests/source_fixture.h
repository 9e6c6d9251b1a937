// Tests against the data-source stand-in: each test gets the loaded source
// with a fresh script, a thread message queue, a driven sleep, and a check
// that no memory handle of the session or the source outlives the test.
#pragma once

#include <tf4hal/TWAINwrap.h>
#include <twainds/script.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

namespace tf4hal::testing {

inline std::wstring Wide(const char* s) { return std::wstring(s, s + strlen(s)); }

// Counts the waits of the TWAIN side instead of sleeping.
struct DrivenClock {
    DWORD sleptMs = 0;
    int sleeps = 0;
    static void Hook(DWORD ms, void* self) {
        auto* c = static_cast<DrivenClock*>(self);
        c->sleptMs += ms;
        ++c->sleeps;
    }
};

class SourceTest : public ::testing::Test {
protected:
    void SetUp() override {
        dsPath_ = Wide(TWAIN_DS_FILE);
        module_ = LoadLibraryW(dsPath_.c_str());
        ASSERT_NE(module_, nullptr);
        auto get = reinterpret_cast<twainds::Script* (*)()>(GetProcAddress(module_, "TwainDSScript"));
        ASSERT_NE(get, nullptr);
        script_ = get();
        script_->Reset();
        MSG msg;
        while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
        }
        SetTFSleepHook(&DrivenClock::Hook, &clock_);
        handlesBefore_ = CTWAINSession::LiveMemoryHandles();
    }
    void TearDown() override {
        SetTFSleepHook(nullptr, nullptr);
        EXPECT_TRUE(SessionMap::Sessions().empty()) << "a session was left open";
        EXPECT_EQ(CTWAINSession::LiveMemoryHandles(), handlesBefore_) << "a memory handle was not freed";
        if (module_) FreeLibrary(module_);
    }

    // The calls the source got since the last clear, of one data argument.
    std::vector<twainds::Call> CallsOf(TW_UINT16 dat) const {
        std::vector<twainds::Call> out;
        for (const auto& c : script_->log)
            if (c.dat == dat) out.push_back(c);
        return out;
    }
    // The values set for a capability, one entry per set.
    std::vector<std::vector<int64_t>> SetsOf(TW_UINT16 cap) const {
        std::vector<std::vector<int64_t>> out;
        for (const auto& c : script_->log)
            if (c.dat == DAT_CAPABILITY && c.msg == MSG_SET && c.cap == cap) out.push_back(c.values);
        return out;
    }

    static twainds::Page MakePage(uint32_t number, uint16_t side, int32_t width, int32_t length, int16_t pixelType,
                                  int16_t bits, uint8_t seed) {
        twainds::Page p;
        p.pageNumber = number;
        p.side = side;
        p.width = width;
        p.length = length;
        p.pixelType = pixelType;
        p.bitsPerPixel = bits;
        p.data.resize(size_t(p.BytesPerLine()) * length);
        for (size_t i = 0; i < p.data.size(); ++i) p.data[i] = static_cast<uint8_t>(seed + i);
        return p;
    }
    void AddPage(twainds::Page p) { static_cast<twainds::ScriptedPages*>(script_->pages.get())->Add(std::move(p)); }

    std::wstring dsPath_;
    HMODULE module_ = nullptr;
    twainds::Script* script_ = nullptr;
    DrivenClock clock_;
    long handlesBefore_ = 0;
};

// One machine root for the whole test program (the registry is read by the
// tone-curve switch).
class RootEnvironment : public ::testing::Environment {
public:
    void SetUp() override {
        char tmpl[] = "/tmp/tf4hal-twain-XXXXXX";
        const char* dir = mkdtemp(tmpl);
        ASSERT_NE(dir, nullptr);
        root_ = dir;
        setenv("PLATFORM_ROOT", root_.c_str(), 1);
    }
    void TearDown() override {
        std::error_code ec;
        std::filesystem::remove_all(root_, ec);
    }

private:
    std::string root_;
};

}  // namespace tf4hal::testing
