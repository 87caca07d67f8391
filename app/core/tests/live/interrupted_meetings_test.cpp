// The start-up recovery of meetings a killed process left mid-recording: unfinished tracks in the store's folders,
// a real meeting database, and the tracks checked with the reference FLAC tools.
#include "app/core/live/interrupted_meetings.h"

#include "app/core/store/audio_dirs.h"
#include "app/core/store/sessions.h"
#include "app/core/tests/recording/recording_support.h"
#include "app/core/tests/session_io/session_io_support.h"
#include "app/core/tests/store_home_support.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

namespace halvet::test {
namespace {

namespace fs = std::filesystem;

TEST(InterruptedMeetingRules, RecordedTimeFromTheTracks) {
    struct Case {
        std::uint64_t samples;
        std::uint32_t stored;
        std::uint32_t expected;
    };
    const std::vector<Case> cases = {
        {0, 0, 0},        {1, 0, 1},         // a started second counts: new audio goes behind it
        {24000, 0, 1},                       // exactly one second
        {24001, 0, 2},    {360000, 20, 20},  // the record already held more (a snapshot after the last whole block)
        {360000, 14, 15}, {std::uint64_t{1} << 50, 0, 0xffffffffu},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(recovered_elapsed_secs(c.samples, c.stored), c.expected) << c.samples << " " << c.stored;
    }
}

class InterruptedMeetings : public StoreHomeTest {
protected:
    // A stored meeting that started at 10:00 and whose last snapshot held `elapsed_sec`.
    std::string stored_meeting(const std::string& title, std::uint32_t elapsed_sec) {
        PersistedSession record = meeting_record("0", title, 500);
        record.start = "10:00";
        record.elapsed_sec = elapsed_sec;
        auto id = db::insert_session(record, 500);
        EXPECT_TRUE(id.has_value()) << id.error();
        return std::to_string(id.value_or(0));
    }

    static bool any_part(const fs::path& dir) {
        for (const auto& entry : fs::directory_iterator(dir)) {
            if (entry.path().extension() == ".part") {
                return true;
            }
        }
        return false;
    }

    testing::RecordingLogSink log;
};

TEST_F(InterruptedMeetings, UnfinishedTracksBecomeTracksAndTheRecordGetsItsLength) {
    // Cut off after 3.5 s. The killed encoder had written whole blocks: 20 of the other side's track (3.41 s), 11 of
    // the own side's.
    const std::string short_id = stored_meeting("Short", 0);
    const fs::path short_dir = *db::private_audio_dir(short_id);
    fs::create_directories(short_dir);
    ASSERT_TRUE(write_unfinished(short_dir / "peer.flac.part", signal(1, 0, 84000)));
    ASSERT_TRUE(write_unfinished(short_dir / "self.flac.part", signal(2, 0, 48000)));
    const std::size_t peer_kept = 20 * kTrackBlockSize;
    const std::size_t self_kept = 11 * kTrackBlockSize;

    // A resumed meeting in Documents, cut off after 61.3 s; its last snapshot held more than the tracks kept.
    const std::string long_id = stored_meeting("Long", 62);
    const fs::path long_dir = m_documents / ("2026-03-01 Long #" + long_id);
    fs::create_directories(long_dir);
    ASSERT_TRUE(write_unfinished(long_dir / "peer.flac.part", signal(3, 0, 61 * 24000 + 7200)));

    // A meeting that ended normally, and a folder of a meeting the store does not hold.
    const std::string ended_id = stored_meeting("Ended", 125);
    const fs::path ended_dir = *db::private_audio_dir(ended_id);
    fs::create_directories(ended_dir);
    ASSERT_TRUE(recorder::encode_flac(ended_dir / "peer.flac", signal(4, 0, 24000)));
    const fs::path stray_dir = *db::private_audio_dir("9999");
    fs::create_directories(stray_dir);
    ASSERT_TRUE(write_unfinished(stray_dir / "peer.flac.part", signal(5, 0, 24000)));

    const auto recovered = recover_interrupted_meetings(&log);
    EXPECT_EQ(recovered, (std::vector<RecoveredMeeting>{{short_id, 4, 2}, {long_id, 62, 1}}));

    struct Expected {
        std::string id;
        std::uint32_t elapsed_sec;
        std::uint32_t duration_min;
        std::string end;
    };
    for (const Expected& e :
         {Expected{short_id, 4, 0, "10:00"}, Expected{long_id, 62, 1, "10:01"}, Expected{ended_id, 125, 0, ""}}) {
        auto record = db::load_session(e.id);
        ASSERT_TRUE(record.has_value() && record->has_value()) << e.id;
        EXPECT_EQ((*record)->elapsed_sec, e.elapsed_sec) << e.id;
        EXPECT_EQ((*record)->duration_min, e.duration_min) << e.id;
        EXPECT_EQ((*record)->end, e.end) << e.id;
    }
    EXPECT_FALSE(any_part(short_dir));
    EXPECT_FALSE(any_part(long_dir));
    EXPECT_TRUE(any_part(stray_dir)) << "a folder the store does not know is not ours to change";
    expect_independently_valid(short_dir / "peer.flac", peer_kept, m_root);
    expect_independently_valid(short_dir / "self.flac", self_kept, m_root);
    EXPECT_EQ(read_track(short_dir / "peer.flac"), signal(1, 0, peer_kept));

    const auto lines = log.lines();
    EXPECT_EQ(
        std::ranges::count_if(lines, [](const std::string& line) { return line.starts_with("recovered meeting"); }), 2)
        << ::testing::PrintToString(lines);

    // Done once: the next start-up finds nothing to do.
    EXPECT_TRUE(recover_interrupted_meetings(&log).empty());
}

}  // namespace
}  // namespace halvet::test
