// What a refused or corrected request leaves in the log: the line names the
// setting's path so a support engineer can find it in the request.
#include "request_builder.h"
#include "settings_fixture.h"

#include <shared/loginterface.h>

#include <gtest/gtest.h>

#include <mutex>
#include <vector>

using namespace settings_test;

namespace {

// Keeps level, feature and message of a call and drops the other arguments. The texts are copied
// into strings, so they outlive the call, but neither pointer may be null.
class RecordingLog : public CLogInterface {
public:
    void Log(DWORD level, DWORD, DWORD, const wchar_t*, const wchar_t* feature, const wchar_t* message) override {
        std::lock_guard guard(lock);
        lines.push_back({level, feature, message});
    }
    struct Line {
        DWORD level;
        std::wstring feature;
        std::wstring message;
    };
    std::mutex lock;
    std::vector<Line> lines;
};

// The feature a diagnostics configuration switches the settings lines on by.
const std::wstring kFeature = L"CScannerSettings_MK_OEM LLD settings";

// Sends the output of the settings object to a RecordingLog. The level is set through static calls
// and so outlasts the fixture, which is why TearDown puts it back to 0.
class SettingsLogTest : public SettingsTest {
protected:
    void SetUp() override {
        // Must run first, because it creates the settings object that receives the log below.
        SettingsTest::SetUp();
        CLogInterface::StoreLevel(CLogInterface::RegisterFeature(kFeature), LEC_ERROR | LEC_INFO);
        holder_.Set(log_);
        // The object gets the address of the holder, not of the log, so holder_ has to stay in
        // place while settings are being logged.
        settings->SetLogObject2(&holder_);
    }
    void TearDown() override { CLogInterface::StoreLevel(CLogInterface::RegisterFeature(kFeature), 0); }
    // The level must match exactly, but the message only has to contain the text, so the settings
    // code may add words around it.
    bool Logged(DWORD level, const std::wstring& message) {
        for (const auto& line : log_->lines) {
            if (line.level == level && line.message.find(message) != std::wstring::npos) return true;
        }
        return false;
    }
    // Kept as a plain pointer for reading the lines back; after Set the holder owns the object, so
    // it must not be deleted here.
    RecordingLog* log_ = new RecordingLog;
    CLogInterfacePtr holder_;  // deletes log_
};

// The cases share one settings object without a reset, so a correction made by one case is still
// there for the next.
TEST_F(SettingsLogTest, EachRequestLeavesItsLine) {
    const std::wstring colour1 = StreamPath(kAdf, L"Front1", L"Color1");
    struct Case {
        std::wstring request;
        DWORD level;
        std::wstring line;
    } cases[] = {
        {L"<Scanner><Nothing><Enum><Value IsCurrent=\"true\">1</Value></Enum></Nothing></Scanner>", LEC_INFO,
         L"SetCurrent skipping /Scanner/Nothing/Enum"},
        {L"<Scanner><DocumentSources><List/></DocumentSources></Scanner>", LEC_ERROR,
         L"SetCurrent failed because of bad List (no items)- /Scanner/DocumentSources/List"},
        {L"<Scanner", LEC_ERROR, L"SetCurrent cannot parse strSettings"},
        {BuildRequest([] {
             // 300 lies above the maximum of 255. The value is corrected rather than refused, yet
             // the line is logged as an error.
             StreamChoice c;
             c.stream = L"Color1";
             c.streamExtra = L"<ImageQuality>" + RangeOf(L"Brightness", L"300") + L"</ImageQuality>";
             return c;
         }()),
         LEC_ERROR, L"SetCurrent failed because of bad Range (value out of range)- " + colour1 + L"/ImageQuality/Brightness/Range"},
        {BuildRequest([] {
             StreamChoice c;
             // The scanner does not offer 250, so no value ends up current, and that is how the
             // message words it.
             c.resolution = L"250";
             return c;
         }()),
         LEC_ERROR,
         L"SetCurrent failed because of bad Enum (no current value)- " + StreamPath(kAdf, L"Front1", L"Mono1") +
             L"/Resolutions/Enum"},
        {BuildRequest([] {
             StreamChoice c;
             // The message names the child, Frame.Top, while the path stops at the Frame element.
             c.frame = L"<Top>-5</Top><Left>0</Left><Width>8500</Width><Length>11000</Length>";
             return c;
         }()),
         LEC_ERROR, L"SetCurrent failed because of bad Frame.Top value - " + StreamPath(kAdf, L"Front1", L"Mono1") + L"/Frame"},
        {BuildRequest([] {
             StreamChoice c;
             // One token stands where 256 are needed. This message carries no path.
             c.streamExtra = L"<ImageQuality><Gamma><EightBit><Gray>0x00</Gray></EightBit></Gamma></ImageQuality>";
             return c;
         }()),
         LEC_ERROR, L"ParseGamma failed because of wrong string length"},
    };
    for (const Case& c : cases) {
        // The return code is left unchecked here; the validation tests cover the codes.
        settings->SetCurrent(c.request.c_str());
        EXPECT_TRUE(Logged(c.level, c.line)) << Narrow(c.line);
        for (const auto& line : log_->lines) EXPECT_EQ(line.feature, kFeature);
        // Without this, a line from an earlier case could satisfy a later one.
        log_->lines.clear();
    }
    EXPECT_EQ(settings->GetFeatureName(), kFeature);
    EXPECT_EQ(settings->GetDataFeatureName(), kFeature + L".Data");
}

}  // namespace
