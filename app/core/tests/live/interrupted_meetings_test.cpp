// The start-up recovery of meetings a killed process left mid-recording: unfinished tracks in the store's folders,
// a real meeting database, and the tracks checked with the reference FLAC tools.
#include "app/core/live/interrupted_meetings.h"

#include "app/core/store/audio_dirs.h"
#include "app/core/store/db.h"
#include "app/core/store/live_speaker_checkpoints.h"
#include "app/core/store/reconciliation_jobs.h"
#include "app/core/store/sessions.h"
#include "app/core/store/speaker_state.h"
#include "app/core/store/speakers.h"
#include "app/core/store/turns.h"
#include "app/core/tests/recording/recording_support.h"
#include "app/core/tests/session_io/session_io_support.h"
#include "app/core/tests/store_home_support.h"
#include "app/core/view_model/speaker_labels.h"
#include "diarization/tests/timeline_fixtures.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <string>
#include <tuple>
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

    // What a kill during a meeting leaves: the row its start stored, the turns written as they were spoken, and an
    // unfinished track.
    std::string killed_meeting(SessionMode mode, SegmentationMode priority, const std::array<db::TurnSet, 2>& sets) {
        PersistedSession start = meeting_record("0", "Standup", 500);
        start.start = "10:00";
        start.mode = mode;
        start.priority = priority;
        auto inserted = db::insert_session(start, 500);
        EXPECT_TRUE(inserted.has_value()) << inserted.error();
        const std::string id = std::to_string(inserted.value_or(0));
        auto conn = db::open();
        EXPECT_TRUE(conn.has_value());
        if (conn) {
            EXPECT_TRUE(db::replace_turn_sets_on(*conn, id, sets, 500));
        }
        const fs::path dir = *db::private_audio_dir(id);
        fs::create_directories(dir);
        EXPECT_TRUE(write_unfinished(dir / "peer.flac.part", signal(1, 0, 48000)));
        return id;
    }

    static Turn spoken(std::uint32_t seq, std::string key, Role role, std::string text) {
        Turn t = turn(seq, std::move(key));
        t.role = role;
        t.source_text = std::move(text);
        return t;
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

// A Record-only meeting killed before any snapshot: its row holds only what the start stored (its mode and text
// priority), its turns were written as they were spoken. The recovery keeps the mode and takes the character counts
// and the speakers from the turns of the meeting's priority set; a speaker row a snapshot stored keeps its name and
// gets its count.
TEST_F(InterruptedMeetings, ARecordOnlyMeetingKeepsItsModeAndGetsItsCountsAndSpeakers) {
    const std::vector<Turn> source = {spoken(0, "A", Role::Peer, "Hello there"), spoken(1, "我", Role::Me, "你好吗"),
                                      spoken(2, "B", Role::Peer, "Hi"), spoken(3, "A", Role::Peer, "Bye")};
    const std::string id = killed_meeting(
        SessionMode::RecordOnly, SegmentationMode::Source,
        {db::TurnSet{SegmentationMode::Translation, {spoken(0, "A", Role::Peer, "not counted in this meeting")}},
         db::TurnSet{SegmentationMode::Source, source}});
    ASSERT_TRUE(db::save_speakers(id, {{.sid = "s1", .key = "B", .name = "Bea", .role = "peer", .color = 7}}));

    ASSERT_EQ(recover_interrupted_meetings(&log).size(), 1U);

    auto record = db::load_session(id);
    ASSERT_TRUE(record.has_value() && record->has_value());
    EXPECT_EQ((*record)->mode, SessionMode::RecordOnly);
    EXPECT_EQ((*record)->priority, SegmentationMode::Source);
    EXPECT_EQ((*record)->words_self, 3U) << "three CJK characters";
    EXPECT_EQ((*record)->words_peer, 16U);
    EXPECT_EQ((*record)->speaker_count, 3U);
    auto speakers = db::load_speakers(id);
    ASSERT_TRUE(speakers.has_value());
    std::vector<std::tuple<std::string, std::string, std::string, std::uint32_t, float>> rows;
    for (const PersistedSpeaker& row : *speakers) {
        rows.emplace_back(row.key, row.name, row.role, row.turns, row.talk_pct);
    }
    EXPECT_EQ(rows, (std::vector<std::tuple<std::string, std::string, std::string, std::uint32_t, float>>{
                        {"A", model::automatic_speaker_name("A"), "peer", 2, 0.5f},
                        {"B", "Bea", "peer", 1, 0.25f},
                        {"我", "我", "me", 1, 0.25f},
                    }));
}

// Killed before its first translation arrived: the meeting's figures come from what was said, not from an empty set.
TEST_F(InterruptedMeetings, AnInterpretedMeetingWithoutATranslationYetCountsItsSourceTurns) {
    Turn said = turn(0, "A");
    said.role = Role::Peer;
    said.source_text = "Hello there";
    const std::string id = killed_meeting(SessionMode::Translate, SegmentationMode::Translation,
                                          {db::TurnSet{SegmentationMode::Source, {said}}});

    ASSERT_EQ(recover_interrupted_meetings(&log).size(), 1U);

    auto record = db::load_session(id);
    ASSERT_TRUE(record.has_value() && record->has_value());
    EXPECT_EQ((*record)->mode, SessionMode::Translate);
    EXPECT_EQ((*record)->words_peer, 11U);
    EXPECT_EQ((*record)->speaker_count, 1U);
}

// What a killed meeting kept of its speakers: the live diarizer first heard one voice over the whole stretch, so
// every turn of the other side was stored as "A"; its timeline, kept while the meeting ran, gives the second and
// last turns' audio to spk-b ("B"). The user corrected the last turn back to "A".
struct KeptSpeakers {
    static constexpr std::uint32_t kCorrected = 3;
    std::vector<Turn> source = {spoken_turn(0, "A", Role::Peer, "Hello there"), spoken_turn(1, "A", Role::Peer, "Next"),
                                spoken_turn(2, "我", Role::Me, "你好"),
                                spoken_turn(kCorrected, "A", Role::Peer, "Last")};
    SpeakerTimelineSnapshot timeline{
        {revision(1, 0, 6000, {span(0, 2000, {"spk-a"}), span(2000, 6000, {"spk-b"})})},
        {{source_turn(0), {0, 2000}}, {source_turn(1), {2000, 4000}}, {source_turn(kCorrected), {4000, 6000}}}};
    ReconciliationRunKey key =
        *ReconciliationRunKey::make("audio-live", "halvet-diarizer@0.8.5:wespeaker-256", "config",
                                    {ReconciliationTrack::System, ReconciliationClockBasis::SourceAudio});
    std::vector<PersistedSpeaker> rows = {{.sid = "spk-a", .key = "A", .name = "Ann", .role = "peer", .color = 1},
                                          {.sid = "spk-b", .key = "B", .name = "Bo", .role = "peer", .color = 2}};

    static Turn spoken_turn(std::uint32_t seq, std::string key, Role role, std::string text) {
        Turn t = turn(seq, std::move(key));
        t.role = role;
        t.source_text = std::move(text);
        return t;
    }

    SpeakerOverrideSnapshot corrected() const {
        SpeakerOverrideSnapshot snapshot;
        snapshot.version = 2;
        snapshot.automatic.push_back({source_turn(kCorrected), "A", 1, "live"});
        snapshot.manual_overrides.push_back({source_turn(kCorrected), "A", 2, "user-speaker-correction", "op-1"});
        return snapshot;
    }
};

class InterruptedSpeakers : public InterruptedMeetings {
protected:
    // A killed Record-only meeting with the kept speakers, its rows and the user's correction stored.
    std::string killed_with(const KeptSpeakers& kept, const SpeakerTimelineSnapshot& timeline) {
        const std::string id = killed_meeting(
            SessionMode::RecordOnly, SegmentationMode::Source,
            {db::TurnSet{SegmentationMode::Translation, {}}, db::TurnSet{SegmentationMode::Source, kept.source}});
        EXPECT_TRUE(db::save_speakers(id, kept.rows));
        const auto corrected = db::save_and_materialize_speaker_overrides(id, kept.corrected());
        EXPECT_TRUE(corrected) << corrected.error();
        EXPECT_TRUE(db::save_live_speaker_checkpoint(id, {timeline, kept.key}));
        return id;
    }

    std::vector<std::string> source_speakers(const std::string& id) {
        auto conn = db::open();
        EXPECT_TRUE(conn.has_value());
        auto turns = db::load_turns_on(*conn, id, SegmentationMode::Source);
        std::vector<std::string> speakers;
        for (const Turn& t : turns.value_or(std::vector<Turn>{})) {
            speakers.push_back(t.speaker);
        }
        return speakers;
    }

    // The meeting's jobs as "status/attempts", and whether a later start would resume any.
    std::vector<std::string> jobs(const std::string& id) {
        auto conn = db::open();
        EXPECT_TRUE(conn.has_value());
        std::vector<std::string> out;
        auto stmt =
            conn->prepare("SELECT status || '/' || attempts FROM final_session_reconciliations WHERE session_id = ?1;");
        EXPECT_TRUE(stmt.has_value() && stmt->bind_all(db::sid_i64(id)).has_value());
        EXPECT_TRUE(stmt->each([&] { out.push_back(stmt->column_text(0)); }).has_value());
        auto retryable = db::load_retryable_final_session_reconciliations_on(*conn);
        EXPECT_TRUE(retryable.has_value() && retryable->empty()) << "a later start would run it again";
        return out;
    }

    std::map<std::string, std::uint32_t> turn_counts(const std::string& id) {
        std::map<std::string, std::uint32_t> counts;
        for (const PersistedSpeaker& row : db::load_speakers(id).value_or(std::vector<PersistedSpeaker>{})) {
            counts[row.key] = row.turns;
        }
        return counts;
    }
};

// The reconciliation runs once, at the restart, and what it settles reaches the stored turns and their counts.
TEST_F(InterruptedSpeakers, TheKeptTimelineIsReconciledOnceAndSettlesTheStoredTurns) {
    const KeptSpeakers kept;
    const std::string id = killed_with(kept, kept.timeline);

    ASSERT_EQ(recover_interrupted_meetings(&log).size(), 1U);

    EXPECT_EQ(source_speakers(id), (std::vector<std::string>{"A", "B", "我", "A"}))
        << "the second turn takes its audio's speaker; the user's own and the corrected turn keep theirs";
    EXPECT_EQ(turn_counts(id), (std::map<std::string, std::uint32_t>{{"A", 2}, {"B", 1}, {"我", 1}}));
    EXPECT_EQ(jobs(id), (std::vector<std::string>{"completed/1"}));
    auto stored = db::load_speaker_timeline(id);
    ASSERT_TRUE(stored.has_value() && stored->has_value());
    EXPECT_EQ((*stored)->revisions.back().source,
              "final-session-reconciliation/v1/system/source_audio/" + kept.key.run_id());
    auto conn = db::open();
    ASSERT_TRUE(conn.has_value());
    auto checkpoint = db::load_live_speaker_checkpoint_on(*conn, id);
    ASSERT_TRUE(checkpoint.has_value()) << checkpoint.error();
    EXPECT_FALSE(checkpoint->has_value()) << "spent by the recovery";

    EXPECT_TRUE(recover_interrupted_meetings(&log).empty());
    EXPECT_EQ(jobs(id), (std::vector<std::string>{"completed/1"}));
}

// A kept timeline that the reconciliation refuses (nothing the diarizer decided yet) leaves the turns as they were
// stored; the job is recorded failed and never resumed, and the meeting still gets its counts.
TEST_F(InterruptedSpeakers, ARefusedTimelineLeavesTheTurnsAsStored) {
    const KeptSpeakers kept;
    const std::string id = killed_with(kept, SpeakerTimelineSnapshot{});

    ASSERT_EQ(recover_interrupted_meetings(&log).size(), 1U);

    EXPECT_EQ(source_speakers(id), (std::vector<std::string>{"A", "A", "我", "A"}));
    EXPECT_EQ(turn_counts(id), (std::map<std::string, std::uint32_t>{{"A", 3}, {"B", 0}, {"我", 1}}));
    EXPECT_EQ(jobs(id), (std::vector<std::string>{"failed/1"}));
    const auto lines = log.lines();
    EXPECT_TRUE(std::ranges::any_of(lines, [&](const std::string& line) {
        return line.find("recover meeting " + id + " speakers: ") != std::string::npos;
    })) << ::testing::PrintToString(lines);
}

TEST(InterruptedMeetingRules, SpeakerRowsFromTheTurns) {
    Turn a = turn(0, "A");
    Turn me = turn(1, "我");
    me.role = Role::Me;
    Turn unnamed = turn(2, "");
    const auto rows = recovered_speaker_rows({}, {a, me, a, unnamed});
    ASSERT_EQ(rows.size(), 2U) << "a turn without a key names no speaker";
    EXPECT_EQ(rows[0].color, windows::shared::speaker_palette_color(0));
    EXPECT_EQ(rows[1].color, 0x4DA3FFFFu) << "the roster's colour of the user";
    EXPECT_EQ(rows[0].turns, 2U);
    EXPECT_FLOAT_EQ(rows[0].talk_pct, 0.5f);
    EXPECT_TRUE(recovered_speaker_rows({}, {}).empty());
}

}  // namespace
}  // namespace halvet::test
