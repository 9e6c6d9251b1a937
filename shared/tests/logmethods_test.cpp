// The log-method set: lazy registration, most-derived naming, data files.
#include "shared_test_support.h"

#include <shared/logmethods.h>
#include <shared/win32utils.h>

#include <fstream>
#include <latch>
#include <thread>
#include <vector>
#include <sstream>

namespace {

// Exercises the methods that DECLARE_LOG_METHODS gives a class, through a base class and a class
// derived from it. A logger finds its feature word on first use, once a log object is published,
// and its level checks then read that word. Lines end up in a CaptureLog, while data files go to
// the LOGDATA folder below the test's private root. Feature words outlive a test, so a test that
// raises one sets it back to 0 at its end.
class BaseLogger {
    DECLARE_LOG_METHODS(BaseLogger)
public:
    virtual ~BaseLogger() = default;
    void Say() {
        // The level check comes first so that a silent feature costs no formatting. Levels 4 and 7
        // both carry the LEC_INFO bit and pass; 0 does not.
        if ((_getFeatureFlag() & LEC_INFO) && GetLogObject()) _LogFmtInfo(L"said %d", 1);
    }
};

class DerivedLogger : public BaseLogger {
    DECLARE_LOG_METHODS(DerivedLogger)
};

std::string slurp(const std::filesystem::path& p) {
    // Binary mode keeps the bytes as they were written, which the UTF-8 comparison needs. A file
    // that does not open gives an empty string.
    std::ifstream in(p, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

struct LogMethodsTest : RootedTest {
    std::filesystem::path LogData() { return drive_c() + "/ProgramData/Lumeran/Diagnostics/LOGDATA"; }
    void MakeLogData() {
        std::wstring folder;
        ASSERT_TRUE(GetCommonAppDataPath(L"Lumeran", L"Diagnostics\\LOGDATA", folder, true, false));
    }
};

}  // namespace

TEST_F(LogMethodsTest, WithoutLogObjectNothingRegistersUntilOneIsPublished) {
    // The logger is made before any log object exists and is used throughout, so its early empty
    // answers must not be remembered.
    BaseLogger logger;
    EXPECT_EQ(logger._getFeatureFlag(), 0u);
    EXPECT_EQ(logger.GetFeatureName(), L"");
    EXPECT_EQ(logger.GetLogObject(), nullptr);

    PublishedLog published;
    // Registering the name here returns the same word the logger will use, which lets the test
    // steer its level from outside.
    int* word = CLogInterface::RegisterFeature(L"BaseLogger");
    CLogInterface::StoreLevel(word, 0);
    EXPECT_EQ(logger._getFeatureFlag(), 0u);  // registers; the word is 0
    EXPECT_EQ(logger.GetFeatureName(), L"BaseLogger");
    EXPECT_EQ(logger.GetDataFeatureName(), L"BaseLogger.Data");
    // The logger sees the new level on its next read, with no further registration.
    CLogInterface::StoreLevel(word, 7);
    EXPECT_EQ(logger._getFeatureFlag(), 7u);
    logger.Say();
    auto lines = published.log.Lines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].feature, L"BaseLogger");
    EXPECT_EQ(lines[0].message, L"said 1");
    CLogInterface::StoreLevel(word, 0);
}

TEST_F(LogMethodsTest, AnObjectLogsUnderItsMostDerivedClass) {
    PublishedLog published;
    int* word = CLogInterface::RegisterFeature(L"DerivedLogger");
    CLogInterface::StoreLevel(word, 4);
    DerivedLogger logger;
    // Say is written in BaseLogger, so the line appears under the right name only if both level
    // and feature are looked up for the object's own class. Only DerivedLogger's word was raised.
    logger.Say();
    auto lines = published.log.Lines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].feature, L"DerivedLogger");
    CLogInterface::StoreLevel(word, 0);
}

// The first lines of an object often come from several threads at once (a
// service's apartment and its button thread): each line goes out under the
// class's feature, registered once. A thread sanitizer build sees any race.
TEST_F(LogMethodsTest, ThreadsLoggingFirstAtOnceShareOneRegistration) {
    PublishedLog published;
    int* word = CLogInterface::RegisterFeature(L"BaseLogger");
    CLogInterface::StoreLevel(word, 4);
    BaseLogger logger;
    constexpr int kThreads = 8;
    std::latch start(kThreads);
    std::vector<std::thread> threads;
    for (int i = 0; i < kThreads; ++i)
        threads.emplace_back([&] {
            // Holds each thread until all eight have arrived, so that their first calls overlap;
            // otherwise an early thread could finish the registration before the others start.
            start.arrive_and_wait();
            logger.Say();
        });
    for (auto& t : threads) t.join();
    auto lines = published.log.Lines();
    ASSERT_EQ(lines.size(), static_cast<size_t>(kThreads));
    for (const auto& line : lines) EXPECT_EQ(line.feature, L"BaseLogger");
    CLogInterface::StoreLevel(word, 0);
}

TEST_F(LogMethodsTest, SetLogObject2BindsAnotherHolder) {
    CaptureLog other;
    CLogInterfacePtr holder(&other);
    BaseLogger logger;
    logger.SetLogObject2(&holder);
    EXPECT_EQ(logger.GetLogObject(), &other);
    // No level is set here, yet the line is written: checking the level is left to the caller, as
    // Say does.
    logger._LogFmtWarn(L"w%s", L"!");
    holder.Set(nullptr);
    ASSERT_EQ(other.Lines().size(), 1u);
    EXPECT_EQ(other.Lines()[0].level, 2u);
    EXPECT_EQ(other.Lines()[0].message, L"w!");
}

TEST_F(LogMethodsTest, DataFilesAreNamedByTimeCounterFeatureAndName) {
    MakeLogData();
    PublishedLog published;
    BaseLogger logger;
    ASSERT_NE(logger.GetLogObject(), nullptr);
    logger._LogDataFileXML(L"Settings", L"<a>\u00e9</a>", LEC_INFO);
    logger._LogDataFile(L"Dump", L"text", LEC_WARNING);
    // Class 3 still produces its file and uses up a counter value; only the log line is left out.
    // That gives three files but two lines.
    logger._LogLargeFile(L"Quiet", L"x", L"bin", static_cast<LogEntryClass>(3));

    std::vector<std::string> names;
    for (auto& e : std::filesystem::directory_iterator(LogData())) names.push_back(e.path().filename().string());
    // A directory is listed in no fixed order. The names begin with time and counter, so sorting
    // restores the order of writing.
    std::sort(names.begin(), names.end());
    ASSERT_EQ(names.size(), 3u);
    // "YYYY-MM-DD hh.mm.ss-NNNN-Feature-Name.ext"
    EXPECT_EQ(names[0].substr(19), "-0000-BaseLogger-Settings.xml");
    // The stamp takes 10 + 1 + 8 = 19 characters, so the rest starts at the dash before the
    // counter, which rises by one per file.
    EXPECT_EQ(names[1].substr(19), "-0001-BaseLogger-Dump.txt");
    EXPECT_EQ(names[2].substr(19), "-0002-BaseLogger-Quiet.bin");
    EXPECT_EQ(names[0].substr(0, 19), names[1].substr(0, 19));
    // The single wide character U+00E9 becomes the two bytes C3 A9. Comparing the whole file also
    // shows that no byte order mark precedes the text.
    EXPECT_EQ(slurp(LogData() / names[0]), "<a>\xC3\xA9</a>");

    auto lines = published.log.Lines();
    ASSERT_EQ(lines.size(), 2u);  // class 3 writes no line
    EXPECT_EQ(lines[0].feature, L"BaseLogger.Data");
    EXPECT_EQ(lines[0].level, 4u);
    EXPECT_EQ(lines[0].message.substr(0, 11), L"LARGE FILE ");
    EXPECT_NE(lines[0].message.find(L"\\LOGDATA\\\\"), std::wstring::npos);
    EXPECT_EQ(lines[1].level, 2u);
}

TEST_F(LogMethodsTest, EmptyTextWritesNullStringAndALineWithoutFile) {
    MakeLogData();
    PublishedLog published;
    int* word = CLogInterface::RegisterFeature(L"BaseLogger");
    CLogInterface::StoreLevel(word, 4);
    BaseLogger logger;
    ASSERT_NE(logger.GetLogObject(), nullptr);
    // Empty text creates no file. It gives a <NULLSTRING> line under the plain feature, then a
    // LARGE FILE line whose path is empty and which keeps the level passed in.
    logger._LogDataFileXML(L"Empty", L"", LEC_ERROR);
    CLogInterface::StoreLevel(word, 0);
    auto lines = published.log.Lines();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0].message, L"<NULLSTRING>");
    EXPECT_EQ(lines[0].feature, L"BaseLogger");
    EXPECT_EQ(lines[1].message, L"LARGE FILE ");
    EXPECT_EQ(lines[1].level, 1u);
    EXPECT_TRUE(std::filesystem::is_empty(LogData()));
}

TEST_F(LogMethodsTest, MissingFolderWritesNoFileButStillTheLine) {
    PublishedLog published;
    BaseLogger logger;
    ASSERT_NE(logger.GetLogObject(), nullptr);
    // MakeLogData was not called, so the folder is missing. The file name is still built and
    // logged, with the counter at 0000 again for this new logger.
    logger._LogDataFile(L"Lost", L"data", LEC_INFO);
    auto lines = published.log.Lines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].message.find(L"-0000-BaseLogger-Lost.txt"), std::wstring::npos);
    EXPECT_FALSE(std::filesystem::exists(LogData()));
}

TEST_F(LogMethodsTest, TracingConventionFollowsTheLevels) {
    PublishedLog published;
    BaseLogger logger;
    {
        CFuncTraceHolder trace;
        // With the level at 0 no trace is created. The empty holder tests false and writes nothing
        // when it goes, so only the second block adds lines.
        trace.Reset(logger._getLogMethods().NewFuncTrace(L"Quiet"));
        EXPECT_FALSE(trace);
    }
    int* word = CLogInterface::RegisterFeature(L"BaseLogger");
    CLogInterface::StoreLevel(word, 4);
    {
        CFuncTraceHolder trace;
        trace.Reset(logger._getLogMethods().NewFuncTrace(L"Loud"));
        EXPECT_TRUE(trace);
    }
    CLogInterface::StoreLevel(word, 0);
    auto lines = published.log.Lines();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0].message, L"Loud Entered.");
    EXPECT_EQ(lines[1].message, L"Loud Exited.");
}
