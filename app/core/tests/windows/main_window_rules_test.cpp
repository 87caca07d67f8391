// The main window's small rules: clock readings, the text-generation key check and the viewed meeting's anchors.
#include "app/core/live/meeting_end.h"
#include "app/core/shell/secrets.h"
#include "app/core/tests/prefs_test_support.h"
#include "app/core/windows/main/clock_texts.h"
#include "app/core/windows/main/llm_key.h"
#include "testing/recording_log_sink.h"

#include <gtest/gtest.h>

#include <ctime>

namespace halvet {
namespace {

// Unix milliseconds of a local time, whatever the machine's time zone.
std::int64_t local_unix_ms(int year, int month, int day, int hour, int minute, int second) {
    std::tm local{};
    // std::tm counts years from 1900 and months from 0, so March 2026 is stored as year 126 and
    // month 2.
    local.tm_year = year - 1900;
    local.tm_mon = month - 1;
    local.tm_mday = day;
    local.tm_hour = hour;
    local.tm_min = minute;
    local.tm_sec = second;
    // A negative value lets mktime work out whether daylight saving time applies on that date. A
    // fixed 0 could move the result by an hour in some time zones.
    local.tm_isdst = -1;
    return static_cast<std::int64_t>(std::mktime(&local)) * 1000;
}

TEST(MainWindowClock, LocalDateAndTimeAreZeroPadded) {
    // The added 999 ms put the clock at 09:07:59.999, the last moment of that minute. The expected
    // "09:07" shows that seconds are cut off and not rounded up.
    clock::ManualClock clock(local_unix_ms(2026, 3, 5, 9, 7, 59) + 999);
    EXPECT_EQ(windows::main::now_date_time(clock), (windows::main::LocalDateTime{"2026-03-05", "09:07"}));
    EXPECT_EQ(windows::main::local_date(clock), (windows::main::LocalDate{2026, 3, 5}));
    clock.set_unix_ms(local_unix_ms(2025, 12, 31, 23, 59, 0));
    EXPECT_EQ(windows::main::now_date_time(clock), (windows::main::LocalDateTime{"2025-12-31", "23:59"}));
}

TEST(MainWindowClock, EpochMillisIsZeroBefore1970) {
    clock::ManualClock clock(1'772'700'000'123);
    EXPECT_EQ(windows::main::epoch_millis(clock), 1'772'700'000'123u);
    // A time before the epoch is clamped to 0 and does not come back as a negative or wrapped
    // number.
    clock.set_unix_ms(-5'000);
    EXPECT_EQ(windows::main::epoch_millis(clock), 0u);
    clock.set_unix_ms(0);
    EXPECT_EQ(windows::main::epoch_millis(clock), 0u);
}

// The index key is the segmentation together with the turn number. Three rows therefore give two
// entries: for Source 4 the later 300 replaces 100, while Translation 4 keeps its own 200.
TEST(MainWindowAnchors, LaterRowOfTheSameTurnWins) {
    const auto row = [](SegmentationMode set, std::uint32_t seq, std::uint64_t at_ms) {
        return PersistedTurnTimingAnchors{
            .segmentation = set, .seq = seq, .anchors = {.anchors = {{.at_ms = at_ms, .transcribed_chars = 1}}}};
    };
    const TurnAnchorIndex index =
        anchor_index({row(SegmentationMode::Source, 4, 100), row(SegmentationMode::Translation, 4, 200),
                      row(SegmentationMode::Source, 4, 300)});
    ASSERT_EQ(index.size(), 2u);
    EXPECT_EQ(index.at({SegmentationMode::Source, 4}).anchors.front().at_ms, 300u);
    EXPECT_EQ(index.at({SegmentationMode::Translation, 4}).anchors.front().at_ms, 200u);
}

// Points the secrets at a private home for each test. The destructor's body runs before the
// members are destroyed, so the configuration no longer refers to home or log when they go.
class LlmKeyCheck : public ::testing::Test {
protected:
    LlmKeyCheck() { secrets::configure({.env = home.env(), .log = &log}); }
    ~LlmKeyCheck() override { secrets::configure({.env = testing_shell::homeless_env()}); }

    testing_shell::DataHome home;
    testing::RecordingLogSink log;
};

// In the two absent cases the other provider's key is the one stored, which shows that only the
// chosen provider's key counts in direct mode.
TEST_F(LlmKeyCheck, KeyOfTheChosenProviderOrCloudAccess) {
    struct Case {
        const char* what;
        ModelAccessMode mode;
        LLMProvider provider;
        bool openai_key;
        bool deepseek_key;
        bool missing;
    };
    const Case cases[] = {
        {"cloud needs no key", ModelAccessMode::SorviCloud, LLMProvider::DeepSeek, false, false, false},
        {"OpenAI key stored", ModelAccessMode::Direct, LLMProvider::OpenAI, true, false, false},
        {"OpenAI key absent", ModelAccessMode::Direct, LLMProvider::OpenAI, false, true, true},
        {"DeepSeek key stored", ModelAccessMode::Direct, LLMProvider::DeepSeek, false, true, false},
        {"DeepSeek key absent", ModelAccessMode::Direct, LLMProvider::DeepSeek, true, false, true},
    };
    for (const Case& c : cases) {
        // The secrets file carries over from one case to the next, so both keys are either set or
        // cleared each time.
        ASSERT_TRUE(c.openai_key ? secrets::set_api_key("sk-openai-1234") : secrets::clear_api_key());
        ASSERT_TRUE(c.deepseek_key ? secrets::set_deepseek_api_key("sk-deep-5678") : secrets::clear_deepseek_api_key());
        AppPreferences prefs = AppPreferences::defaults();
        prefs.model_access_mode = c.mode;
        prefs.llm_provider = c.provider;
        EXPECT_EQ(windows::main::llm_key_missing(prefs, windows::main::stored_llm_key), c.missing) << c.what;
    }
}

TEST_F(LlmKeyCheck, UnreadableSecretsCountAsNoKey) {
    std::filesystem::create_directories(home.app_dir());
    // The JSON breaks off after the colon, so the file exists but cannot be parsed.
    testing_shell::write_text(home.app_dir() / "secrets.json", "{\"openai_api_key\": ");
    secrets::configure({.env = home.env(), .log = &log});
    AppPreferences prefs = AppPreferences::defaults();
    prefs.model_access_mode = ModelAccessMode::Direct;
    // A file that cannot be parsed gives the same answer as a missing key: the warning shows in
    // direct mode. Cloud access stays without a warning, since it does not depend on a stored key.
    EXPECT_TRUE(windows::main::llm_key_missing(prefs, windows::main::stored_llm_key));
    prefs.model_access_mode = ModelAccessMode::SorviCloud;
    EXPECT_FALSE(windows::main::llm_key_missing(prefs, windows::main::stored_llm_key));
}

}  // namespace
}  // namespace halvet
