// What a live meeting keeps of its speakers for a crash recovery, against real database files: kept and replaced
// whole, refused when its timeline does not build, and dropped by the end's save only.
#include "app/core/store/live_speaker_checkpoints.h"

#include "app/core/store/db.h"
#include "app/core/store/final_save.h"
#include "app/core/store/speaker_state.h"
#include "app/core/tests/store/speaker_support.h"
#include "app/core/tests/store/test_support.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace halvet::db {
namespace {

ReconciliationRunKey key(std::string audio_fingerprint) {
    auto made = ReconciliationRunKey::make(std::move(audio_fingerprint), "diarizer@0.8.5:model", "config",
                                           {ReconciliationTrack::Mic, ReconciliationClockBasis::SourceAudio});
    EXPECT_TRUE(made.has_value());
    return *made;
}

class LiveSpeakerCheckpoints : public test::StoreTest {
protected:
    static constexpr const char* kId = "42";

    std::optional<LiveSpeakerCheckpoint> kept() {
        auto c = conn();
        auto loaded = load_live_speaker_checkpoint_on(c, kId);
        EXPECT_TRUE(loaded.has_value()) << loaded.error();
        return loaded.value_or(std::nullopt);
    }
};

TEST_F(LiveSpeakerCheckpoints, TheLatestIsKeptWholeBesideTheStoredTimeline) {
    EXPECT_EQ(kept(), std::nullopt);
    const LiveSpeakerCheckpoint first{test::timeline(1), key("audio-1")};
    const LiveSpeakerCheckpoint later{test::timeline(3), key("audio-2")};
    ASSERT_TRUE(save_live_speaker_checkpoint(kId, first));
    ASSERT_TRUE(save_live_speaker_checkpoint(kId, later));
    EXPECT_EQ(kept(), later);
    EXPECT_EQ(load_speaker_timeline(kId).value_or(std::nullopt), std::nullopt)
        << "the meeting's stored timeline is left to the end and the recovery";

    const auto refused = save_live_speaker_checkpoint(kId, {test::overlapping_timeline(), key("audio-3")});
    ASSERT_FALSE(refused);
    EXPECT_NE(refused.error().find("validate speaker timeline"), std::string::npos) << refused.error();
    EXPECT_EQ(kept(), later);
    EXPECT_FALSE(save_live_speaker_checkpoint("007", first)) << "a meeting id no row can have";
}

// The end of the live meeting supersedes it; a later writer of the record (an extraction) does not.
TEST_F(LiveSpeakerCheckpoints, OnlyTheEndsSaveDropsIt) {
    for (const MissingSession missing : {MissingSession::Refuse, MissingSession::Insert}) {
        auto c = conn();
        test::insert_meeting(c, test::meeting_record(kId, "Weekly"));
        ASSERT_TRUE(save_live_speaker_checkpoint(kId, {test::timeline(1), key("audio-1")}));
        ASSERT_TRUE(save_session_full_with_speaker_data_and_reconciliation(
            test::meeting_record(kId, "Weekly"), test::turn_sets(1), nullptr, nullptr, nullptr, nullptr, missing));
        EXPECT_EQ(kept().has_value(), missing == MissingSession::Refuse);
        TearDown();
        SetUp();
    }
}

}  // namespace
}  // namespace halvet::db
