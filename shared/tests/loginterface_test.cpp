// The feature registry, the formatter and the timestamp.
#include "shared_test_support.h"

// Checks the static side of CLogInterface: the registry that ties a feature name to one level
// word, and the helpers that build message text and timestamps. Registering returns a pointer to
// the word, and the tests compare such pointers to tell whether two registrations met the same
// entry. The registry outlives the tests, so each one uses names of its own.
TEST(FeatureRegistry, RegisteringAgainReturnsTheSameWordAndKeepsItsLevel) {
    int* word = CLogInterface::RegisterFeature(L"Registry.Same");
    CLogInterface::StoreLevel(word, 5);
    int* again = CLogInterface::RegisterFeature(L"Registry.Same");
    EXPECT_EQ(word, again);
    EXPECT_EQ(CLogInterface::ReadLevel(again), 5);
}

TEST(FeatureRegistry, NamesKeepFirstRegistrationOrder) {
    CLogInterface::RegisterFeature(L"Order.A");
    CLogInterface::RegisterFeature(L"Order.B");
    // The repeat must neither move the name behind Order.B nor add a second entry.
    CLogInterface::RegisterFeature(L"Order.A");
    std::vector<std::wstring> names = CLogInterface::GetFeatureNames();
    auto a = std::find(names.begin(), names.end(), L"Order.A");
    auto b = std::find(names.begin(), names.end(), L"Order.B");
    ASSERT_NE(a, names.end());
    ASSERT_NE(b, names.end());
    EXPECT_LT(a, b);
    EXPECT_EQ(std::count(names.begin(), names.end(), L"Order.A"), 1);
}

TEST(FeatureRegistry, WordsSurviveTheLastLogObjectAndALaterOneRegistersAgain) {
    int* word = nullptr;
    {
        CaptureLog first;
        word = first.RegisterChannel(L"Lifecycle.Feature");
        CLogInterface::StoreLevel(word, 4);
    }
    CaptureLog second;
    EXPECT_EQ(second.RegisterChannel(L"Lifecycle.Feature"), word);
    EXPECT_EQ(CLogInterface::ReadLevel(word), 4);
    EXPECT_NE(second.RegisterChannel(L"Lifecycle.Other"), word);
}

TEST(FeatureRegistry, ConcurrentRegistrationGivesOneWordPerName) {
    std::vector<std::thread> threads;
    std::vector<int*> words(8);
    for (int i = 0; i < 8; ++i) {
        // The index is captured by value because the loop goes on changing it; each thread writes
        // its own element, so the vector needs no lock.
        threads.emplace_back([i, &words] { words[i] = CLogInterface::RegisterFeature(L"Concurrent.Name"); });
    }
    for (auto& t : threads) t.join();
    for (int* w : words) EXPECT_EQ(w, words[0]);
}

TEST(LogFormatting, FormatsWithTheWideStringRuleAndEmptyFormatsGiveEmptyText) {
    // Starts with old text so that a call which leaves the output untouched would show.
    std::wstring out = L"old";
    EXPECT_EQ(CLogInterface::FormatString(nullptr, out, L"%s=%d", L"x", 7), L"x=7");
    EXPECT_EQ(CLogInterface::FormatString(nullptr, out, L"%s", L""), L"");
    EXPECT_EQ(CLogInterface::FormatString(nullptr, out, nullptr), L"");
}

TEST(LogFormatting, TimestampTable) {
    struct Case {
        // The third field is the day of the week, which the text leaves out: {2025, 3, 5, 7, ...}
        // is Friday, 7 March. Milliseconds fill three digits, so 42 becomes 042.
        SYSTEMTIME time;
        const wchar_t* expected;
    } cases[] = {
        {{2025, 3, 5, 7, 14, 5, 9, 42}, L"2025-03-07 14:05:09:042"},
        {{2024, 12, 2, 31, 23, 59, 59, 7}, L"2024-12-31 23:59:59:007"},
        {{2000, 1, 6, 1, 0, 0, 0, 999}, L"2000-01-01 00:00:00:999"},
    };
    for (const Case& c : cases) {
        std::wstring out;
        EXPECT_EQ(CLogInterface::FormatTimeStamp(c.time, out), c.expected);
    }
}

TEST(LogFormatting, CurrentTimestampHasTheFixedShape) {
    std::wstring out;
    CLogInterface::GetTimeStamp(nullptr, out);
    // 10 for the date, a space, 8 for the time, a colon and 3 for the milliseconds make 23.
    ASSERT_EQ(out.size(), 23u);
    EXPECT_EQ(out[4], L'-');
    EXPECT_EQ(out[10], L' ');
    EXPECT_EQ(out[19], L':');
}
