// Decisions of channel event handling: blocking failures, the leading channel, voiced levels and runs, following
// the list's end.
#include "app/core/live/channel_event_rules.h"

#include <gtest/gtest.h>

#include <vector>

namespace halvet {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

TEST(ChannelEventRules, BlockingErrors) {
    const std::vector<std::pair<std::string_view, bool>> cases{
        {"HTTP 401", true},
        {"403 Forbidden", true},
        {"Invalid API Key", true},
        {"missing api_key", true},
        {"token expired", true},
        {"Unauthorized", true},
        {"bad Access Key", true},
        {"unknown App ID", true},
        {"BlackHole 2ch missing", true},
        {"output device lost", true},
        {"connection reset by peer", false},
        {"timeout after 4010 ms", true},  // a plain substring test
        {"", false},
    };
    for (const auto& [message, blocking] : cases) {
        EXPECT_EQ(blocking_channel_error(message), blocking) << message;
    }
}

TEST(ChannelEventRules, LeadingChannel) {
    EXPECT_EQ(leading_channel(SessionMode::Translate), ChannelKind::System);
    EXPECT_EQ(leading_channel(SessionMode::RecordOnly), ChannelKind::System);
    EXPECT_EQ(leading_channel(SessionMode::Presenter), ChannelKind::Mic);
    EXPECT_EQ(leading_channel(SessionMode::FaceToFace), ChannelKind::Mic);
}

TEST(ChannelEventRules, VoicedRuns) {
    EXPECT_FALSE(voiced_level(0.3));
    EXPECT_FALSE(voiced_level(static_cast<double>(0.3f)));
    EXPECT_TRUE(voiced_level(0.31));

    const auto t0 = Clock::time_point(100s);
    VoicedRun run;
    note_voiced(run, t0);
    EXPECT_EQ(run.voiced_since, t0);
    note_voiced(run, t0 + 1500ms);  // 1.5 s apart: the same run
    EXPECT_EQ(run.voiced_since, t0);
    EXPECT_EQ(run.last_voiced_at, t0 + 1500ms);
    note_voiced(run, t0 + 3100ms);  // 1.6 s apart: a new run
    EXPECT_EQ(run.voiced_since, t0 + 3100ms);
    note_voiced(run, t0 + 3s);  // a clock that went backwards: the run goes on
    EXPECT_EQ(run.voiced_since, t0 + 3100ms);

    // A run cleared while the loudspeaker played restarts at the next voiced frame even within the gap.
    run.voiced_since.reset();
    note_voiced(run, t0 + 3500ms);
    EXPECT_EQ(run.voiced_since, t0 + 3500ms);
}

TEST(ChannelEventRules, FollowsEnd) {
    EXPECT_TRUE(follows_end({.content_height = 300, .view_height = 400, .distance_to_end = 0}));
    EXPECT_TRUE(follows_end({.content_height = 900, .view_height = 400, .distance_to_end = 99.5}));
    EXPECT_FALSE(follows_end({.content_height = 900, .view_height = 400, .distance_to_end = 100}));
}

}  // namespace
}  // namespace halvet
